// Hexahedron face measures (face aspect, distortion, opposite-face area ratio and parallelism),
// the graded "Ford" score of triangles and quadrilaterals, element stretch and prism thickness.
#pragma once

#include "quality/metric_contract.h"

namespace gridbrick {

// Corners in tensor order (corner i + 2j + 4k), coordinates split by axis. selector 0 computes
// all four measures, 1 the aspect, 2 the distortion, 3 the area ratio, 4 the parallelism; a
// measure is written only when its flag (flags[selector - 1], all four for 0) comes back 1.
// orientation 0 negates the face area vectors and the volume. Any other selector clears the
// flags and computes nothing.
void hexa_face_metrics(int selector, int orientation, const double x[8], const double y[8], const double z[8],
                       double* aspect, double* distortion, double* area_ratio, double* parallelism, int flags[4]);
// 0.25 (Q4 - Q1) x (Q3 - Q2), negated for orientation 0: half the area of a flat parallelogram.
void quad_area_vector(int orientation, const vec3& q1, const vec3& q2, const vec3& q3, const vec3& q4, vec3& area);
// Signed volume of the trilinear hexahedron on the tensor-order corners.
double hexa_divergence_volume(int orientation, const double x[8], const double y[8], const double z[8]);

int hexa_face_aspect_ratio_metric(const vec3* nodes, int type, double* value, diag_context* context);
int hexa_face_distortion_metric(const vec3* nodes, int type, double* value, diag_context* context);
int opposite_face_area_ratio_metric(const vec3* nodes, int type, double* value, diag_context* context);
int opposite_face_parallelism_metric(const vec3* nodes, int type, double* value, diag_context* context);

// 32 minus a graded score of the corner angles (and for QUAD_4 the diagonal folds and the side
// ratio); 31 for the ideal triangle or square.
int ford_metric(const vec3* nodes, int type, double* value, diag_context* context);
// Inscribed size over the longest extent, 1 for the regular linear shapes.
int element_stretch_metric(const vec3* nodes, int type, double* value, diag_context* context);
// Mean length of a prism's lateral edges.
int prism_thickness_metric(const vec3* nodes, int type, double* value, diag_context* context);

// Angle at b between a - b and c - b in radians; with d given, reflex when d lies beyond one of
// the two edge lines.
double ford_corner_angle(const vec3& a, const vec3& b, const vec3& c, const vec3* d);
// The larger fold across the two diagonals of a-b-c-d in degrees; 0 for a flat convex one.
double quad_diagonal_fold_angle(const vec3& a, const vec3& b, const vec3& c, const vec3& d);

}  // namespace gridbrick
