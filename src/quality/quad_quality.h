// Single-precision measures of one quadrilateral (largest and smallest corner angle, corner-area
// ratio, aspect ratio, warp angle, bimedian skew), the skewness of a triangle, and the combined
// quadrilateral quality that maps the six measures through desirability ramps.
#pragma once

#include "geoprim/coords.h"

namespace gridbrick {

// Quadrilaterals: four points in cyclic order. corner 0..3 leaves out the opposite corner
// (corner + 2) mod 4 in the angle, corner-area and aspect measures; any other value (-1) takes
// all four. The warp and skew measures ignore it.
float quad_max_angle_f(const vec3f pts[4], int corner);
float quad_min_angle_f(const vec3f pts[4], int corner);
// Smallest corner area over the mean: 1 parallelogram, negative concave or folded.
float quad_corner_area_ratio_f(const vec3f pts[4], int corner);
// Smallest (shorter side / longer side) * sin(angle) over the corners: 1 square, 0 with
// coincident corners.
float quad_aspect_ratio_f(const vec3f pts[4], int corner);
// Warp angle in degrees of the face (0 planar).
float quad_warp_angle_f(const vec3f pts[4], int corner);
// Angle between the bimedians over 90 degrees: 1 for rectangles.
float quad_skew_f(const vec3f pts[4], int corner);

// Largest / smallest corner angle in degrees of a polygon of count (at most 4) points in
// cyclic order, leaving out corner skip (-1: none). With no corner (or a NaN point): 0 / 180.
float polygon_max_angle_f(int count, const vec3f* pts, int skip);
float polygon_min_angle_f(int count, const vec3f* pts, int skip);

// Area against the equilateral triangle in the same circumcircle: 1 equilateral, 0 flat,
// collinear or with a NaN coordinate.
float triangle_skewness_f(const vec3f pts[3]);

// r[0] range low, r[1] lowest acceptable, r[2] lowest desired, r[3] ideal (not read), r[4]
// highest desired, r[5] highest acceptable, r[6] range high.
struct desirability_ramp {
  float r[7];
};
// 1 in the desired range, falling to 0.1 at the acceptable ends and to 0 at the range ends;
// 0 outside the range and for NaN.
float desirability(float x, const desirability_ramp& ramp);

using quad_measure_fn = float (*)(const vec3f pts[4], int corner);
struct combined_quality_row {
  quad_measure_fn measure;
  desirability_ramp ramp;
  float unused;
};
extern const combined_quality_row combined_quality_table[6];

// The smallest desirability of the six measures; in [0, 1].
float combined_element_quality(const vec3f pts[4], int corner);

}  // namespace gridbrick
