// Conversion of the refined Cartesian grid into an unstructured mesh (in memory or straight to a
// domain file), and the small element passes that reuse the conversion's node table or mark
// elements for the meshing modes.
#pragma once

#include "cartesian/cart_mesh.h"
#include "cartesian/uns_node_table.h"
#include "mesh/element.h"
#include "smoothing/hexa_repair/repair_elements.h"

namespace gridbrick {

// Family of the best-aligned triangle of the face's cells, or -1.
int boundary_face_family(const CartMesh* mesh, int f, int d);
// A HEXA_8 in the current mesh for every cell with a non-zero mark, from the node table.
int create_tagged_hexas(CartMesh* mesh);

// Element callbacks.
void count_family_volume_elements(element* e, void* family);
int face_touches_hexa(base_vertex** nodes, int n, void* flag);

// The number of the next element of current_uns_mesh (called right after its allocation): a
// counter that only grows, so numbers never repeat after deletions.
int next_element_number();

extern int hexcore_volume_count;
extern int hexcore_hexa_count;

}  // namespace gridbrick
