// Metrics of how far an element departs from flat, even and straight shapes: face warp,
// taper of opposite sides or faces, and the deviation of quadratic mid nodes from the edge.
#pragma once

#include "quality/metric_contract.h"

namespace gridbrick {

// Largest face warp in degrees of hexahedra, quadrilaterals, prisms and pyramid bases. A
// hexahedron warped beyond 90 degrees sets the record's aux to 1. A value that is not finite
// (non-finite coordinates) is undefined.
int max_warp_metric(const vec3* nodes, int type, double* value, diag_context* context);
// The same through the solid fold kernel; quadrilaterals by their two diagonal splits.
int max_warpgls_metric(const vec3* nodes, int type, double* value, diag_context* context);
// Largest ratio of opposite face areas (hexahedra) or opposite side lengths (quadrilaterals).
int taper_metric(const vec3* nodes, int type, double* value, diag_context* context);
// Largest distance of a BAR_3 or TRI_6 mid node from its straight edge over the edge length.
int quadratic_dev_metric(const vec3* nodes, int type, double* value, diag_context* context);

// Warp angle of four points in cyclic order, in degrees in [0, 90]: the angle between the
// normals of the diagonal split that disagrees most; -1 when a split triangle is degenerate.
double quad_triangle_warp_angle(const vec3& a, const vec3& b, const vec3& c, const vec3& d);
// Distance of m from the line through a and b over |ab|; 1000 when |ab| is near zero.
double quadratic_edge_deviation(const vec3& a, const vec3& b, const vec3& m);

}  // namespace gridbrick
