// The "Determinant" metric, which picks the Jacobian measure of each element type, and the
// quality of a 10-node tetrahedron that the tetrahedral smoothers and edits call directly.
#pragma once

#include "quality/metric_contract.h"

namespace gridbrick {

int determinant_metric(const vec3* nodes, int type, double* value, diag_context* context);

// The smaller of the corner shape quality and a ramp of the curved determinant quality (0.1 at
// 0, 1 at 1, towards 1.09 above, towards 0 below zero). nodes: the ten nodes in element order.
double tet10_quality(const vec3* nodes);
// Writes tet10_quality; answers 0.
int tet10_metric(const vec3* nodes, double* value);
// tetra_det_quality of the first 4 (TETRA_4) or 10 nodes.
double tet_corner_det(int type, const vec3* nodes);

}  // namespace gridbrick
