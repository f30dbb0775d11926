// The dual blocking of a hexahedral mesh (-bodyfit with -uns): every hexahedron of the input
// becomes one vertex (on the geometry when its edges cross it), every interior vertex one element
// on the vertices of the hexahedra around it.
#pragma once

#include <vector>

#include "cartesian/cart_mesh.h"
#include "cartesian/dual/edge_crossings.h"

namespace gridbrick {

class base_vertex;
class element;

// Reads the file into a new current mesh, dualises it there and answers 0; the run driver writes
// it. The reader's failure, or a file without HEXA_8 (a message names it), answers 1.
[[nodiscard]] int run_blocking(CartMesh& mesh, const char* uns_file);
[[nodiscard]] int create_dual_blocking(CartMesh& mesh, const char* path);

// The state of one blocking: the mesh edges met so far (by vertex numbers) with their crossings,
// the dual vertex of every hexahedron (its external number is the index here) with the place the
// geometry gives it, and the first vertex around which the mesh is not hexahedral.
struct blocking_state {
  unstruct_mesh* mesh = nullptr;  // the mesh the blocks are made in
  dual_edge_table edges;
  std::vector<base_vertex*> duals;
  std::vector<vec3> fitted;
  int family = 0;
  base_vertex* not_hexahedral = nullptr;
};

// The HEXA_8 around a volume vertex: their number, in the corner order of a HEXA_8 (8) or PENTA_6
// (6) for those counts, in incidence order for the others; 0 for a vertex not of dim 3, one with
// more than eight, or one without a usable start edge; -1 when a face around it is not between
// two hexahedra (hanging nodes, other elements). When the walk finds fewer than counted it
// answers how many it found.
[[nodiscard]] int neighbor_hexas_inorder(base_vertex* v, element* out[8]);
// The place of the dual vertex of one hexahedron: the QEF point of its edges' crossings, or its
// centroid.
[[nodiscard]] vec3 hexa_dual_position(CartMesh& mesh, blocking_state& state, element* hexa);
// The dual vertex of one hexahedron at that place.
void create_hexa_dual_vertex(CartMesh& mesh, blocking_state& state, element* hexa);
// A new vertex at the position (the centroid when null), dim 3, mark 0, as the hexa's dual.
base_vertex* add_hexa_dual_vertex(blocking_state& state, element* hexa, const vec3* position);
// The element of one marked volume vertex: HEXA_8, PENTA_6 or TETRA_4 for 8, 6 or 4 hexahedra
// (null for none; a vertex whose mesh is not hexahedral is kept in state.not_hexahedral).
element* create_vertex_dual_block(blocking_state& state, base_vertex* v);
// 1 when every corner tetrahedron of the volume element is positive by the exact predicate.
[[nodiscard]] bool dual_block_positive(const element* e);
// The dual mesh of the refined grid in its body-fitted setting, then its hexahedra blocked once
// more around their vertices. 0, or the first failing step's result.
[[nodiscard]] int bodyfit_dual_blocking(CartMesh& mesh);

}  // namespace gridbrick
