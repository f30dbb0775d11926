// Every solid element as a parent hexahedron with repeated nodes, the Gauss volume of the
// quadratic solids, and the "Volume", "Volume change" and "Volume/Area/Length" metrics.
#pragma once

#include "quality/metric_contract.h"

namespace gridbrick {

// Fills the parent hexahedron slots (see shape_functions.h) from an element's nodes in element
// order (hexahedron corners cyclic: 0-3 one face, 4 + k joined to k). The linear solids fill
// slots 0-7, TETRA_10, HEXA_20, PENTA_15, PYRA_13 0-19, HEXA_27, PENTA_18, PYRA_14 all 27
// (computed face and body centres where the element has no node). Reads only the type's own
// nodes. 0 for the eleven solid types, 1 with nothing written otherwise.
[[nodiscard]] int collapsed_hexa_nodes(const vec3* nodes, int type, vec3 parent[27]);

// For each slot the element node placed there, -1 for a computed slot; null for a type
// collapsed_hexa_nodes does not cover. *count receives the number of slots used.
const signed char* collapsed_hexa_slot_map(int type, int* count);

// Unsigned volume by 4x4x4 Gauss points of |det J| over the collapsed parent; 1 (volume 0)
// when the type is not a solid.
[[nodiscard]] int gauss_volume(const vec3* nodes, int type, double& volume);

int volume_metric(const vec3* nodes, int type, double* value, diag_context* context);
// The same value as "Volume"; the two registry rows differ only in their ranges.
int volume_change_metric(const vec3* nodes, int type, double* value, diag_context* context);

}  // namespace gridbrick
