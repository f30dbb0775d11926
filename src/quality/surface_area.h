// Line and surface elements moved into frames of their own (so that their one- and
// two-dimensional Jacobians measure true lengths and areas), the Gauss area of quadratic faces,
// and the "Surface area" metric.
#pragma once

#include "quality/metric_contract.h"

namespace gridbrick {

// Rewrites the parent nodes of a BAR_2/3 (along the first axis) or TRI_3/6, QUAD_4/8/9 (in the
// plane z = 0, the tangent frame at a sample point beside each node) in place. Answers 1 when
// the sample normals turn by more than a right angle (folded), else 0; other types are left
// alone. Zero frames print "Illegal normal vector!" / "Illegal r/s plane!" and give that node
// the origin.
int flatten_element_nodes(vec3* nodes, int type);

// Area of a TRI_6 (parent layout 0 1 2 2 3 4 2 5), QUAD_8, QUAD_9 or of every face of TETRA_10,
// HEXA_20/27, PENTA_15/18, PYRA_13/14 (element order), by 4x4 Gauss points on each face moved
// into its own plane. 1 (area 0) for another type.
[[nodiscard]] int quadratic_surface_area(const vec3* nodes, int type, double& area);

int surface_area_metric(const vec3* nodes, int type, double* value, diag_context* context);

}  // namespace gridbrick
