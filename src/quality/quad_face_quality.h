// Face quality (flatness, taper, folding of the bilinear patch) and angle quality (area,
// corner triangles, diagonal skew, corner angles) of one quadrilateral, in double precision.
#pragma once

#include "geoprim/coords.h"

namespace gridbrick {

// p in tensor order c00, c10, c01, c11 (round the face: p0, p1, p3, p2). 1 for a planar
// parallelogram, lower when tapered or warped, negative when folded, -1 when degenerate or
// when a coordinate is NaN.
double quad_face_quality(const vec3 p[4]);
// p in tensor order; -1 when the face quality is negative, else the cyclic angle quality
// (0.99947368 for a square).
double quad_angle_quality(const vec3 p[4]);

// The angle stage on corners in cyclic order.
void quad_angle_quality_cyclic(const vec3* l0, const vec3* l1, const vec3* l2, const vec3* l3, double& quality);
// Signed area over the mean squared edge length (K * 4 / S): 1 for a square, -1 on failure.
void quad_area_ratio(const vec3* l0, const vec3* l1, const vec3* l2, const vec3* l3, double& ratio);
// Bilinear area by 2x2 Gauss points, the sign of each point taken against the centre normal;
// failed is set unless all four point measures share one strict sign.
double quad_signed_area(const double xyz[12], int& failed);
// Diagonal skew, triangle shapes and corner-angle penalties; 1 on failure.
[[nodiscard]] int quad_angle_score(const vec3 l[4], const vec3 n[4], double& score);
// Angle at b between a and c, measured in the plane perpendicular to the unit normal n.
void quad_corner_angle(const vec3& a, const vec3& b, const vec3& c, const vec3& n, double& angle, int& failed,
                       int& turned);
// Gap between the two diagonal lines over the shorter diagonal; found is 0 for parallel ones.
double quad_diagonal_skew(const vec3 l[4], int& found, vec3& x1, vec3& x2, double& ratio);
// 1 for an equilateral triangle, 0.866 for a right isosceles one, 0 for coincident points.
double triangle_shape_quality(const vec3& a, const vec3& b, const vec3& c, double& value);

}  // namespace gridbrick
