// Conversion of the refined Cartesian grid into an unstructured mesh (in memory or straight to a
// domain file), and the small element passes that reuse the conversion's node table or mark
// elements for the meshing modes.
#pragma once

#include "cartesian/cart_mesh.h"
#include "cartesian/octree/uns_node_table.h"
#include "mesh/element.h"
#include "smoothing/hexa_repair/repair_elements.h"

namespace gridbrick {

// Family of the best-aligned triangle of the face's cells, or -1.
[[nodiscard]] int boundary_face_family(const CartMesh* mesh, int f, int d);
// A HEXA_8 in the run's mesh for every cell with a non-zero mark, from the node table.
[[nodiscard]] int create_tagged_hexas(CartMesh* mesh);

// Element callbacks.
[[nodiscard]] int face_touches_hexa(base_vertex** nodes, int n, void* flag);

// Counts a volume element of the family in the run's hexcore_volume_count and a HEXA_8 in its
// hexcore_hexa_count.
void count_family_volume_elements(CartMesh& mesh, element* e, int family);

}  // namespace gridbrick
