// Sector volumes: the share of an element's volume that belongs to each node when the element
// is divided by its edge midpoints, face centres and centre; the kernels of the linear solids,
// the slot sub-boxes of the quadratic parents, and the "Max sector volume", "Min sector volume"
// and "Mesh expansion factor" metrics that report them to the vertices.
#pragma once

#include "quality/metric_contract.h"

namespace gridbrick {

// nodes in element order (hexahedron corners cyclic); node 0 .. node count - 1 (anything else
// is a broken invariant). Each answers 0. The apex sector of a pyramid is what its four base
// sectors leave of its volume, so the five sum to the volume.
int tetra_sector_volume(const vec3* nodes, int node, double& volume);
int hexa_sector_volume(const vec3* nodes, int node, double& volume);
int prism_sector_volume(const vec3* nodes, int node, double& volume);
int pyramid_sector_volume(const vec3* nodes, int node, double& volume);

// The three order-3 abscissae mapped into the slot's sub-box, per direction: points[d][i].
// 1, or 4 when the slot lies beyond the parent (7 linear, 26 quadratic) or the type has no
// parent hexahedron.
[[nodiscard]] int sector_gauss_points(const double abscissae[3], double points[3][3], int slot, int type);
// |det J| over the slot's sub-box of a quadratic parent node array; 0 for a refused slot.
double quadratic_sector_volume(const vec3* slots, int type, int slot);

// mode 0 the largest sector, 1 the smallest, 2 the constant 1 (the per-vertex records are the
// product). With a context naming an element each node's sector goes to the vertex
// node_map[node] (quadratic solids: the sum of the sub-boxes filled by that node). 1 with the
// value untouched for a type without sectors.
[[nodiscard]] int element_sector_volumes(const vec3* nodes, int type, double* value, int mode,
                                         const diag_context* context);

int max_sector_volume_metric(const vec3* nodes, int type, double* value, diag_context* context);
int min_sector_volume_metric(const vec3* nodes, int type, double* value, diag_context* context);
int mesh_expansion_factor_metric(const vec3* nodes, int type, double* value, diag_context* context);

}  // namespace gridbrick
