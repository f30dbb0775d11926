// How well the mid nodes of quadratic elements sit on their edges, the "Tetra Special" edge
// over height ratio and the Jacobian distortion of hexahedra and quadrilaterals.
#pragma once

#include "quality/metric_contract.h"

namespace gridbrick {

// 1 when every mid node halves its edge, 0 when one lies on an end node.
int mid_node_metric(const vec3* nodes, int type, double* value, diag_context* context);
// Largest angle in degrees at an edge's end between the straight edge and its mid node.
int mid_node_angle_metric(const vec3* nodes, int type, double* value, diag_context* context);
// Longest edge of a tetrahedron over its smallest height; sqrt(3/2) when regular.
int tetra_special_metric(const vec3* nodes, int type, double* value, diag_context* context);
// Smallest Jacobian magnitude over the mean, sampled at the record's sample order.
int distortion_metric(const vec3* nodes, int type, double* value, diag_context* context);
// Sine of the angle at b; -1 when a or c coincides with b.
double corner_sine(const vec3& a, const vec3& b, const vec3& c);

}  // namespace gridbrick
