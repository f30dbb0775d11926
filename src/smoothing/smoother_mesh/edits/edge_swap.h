// Edge swap: the tetrahedra around an edge (v1, v2) are replaced by the fan of its ring polygon
// from one ring vertex, each fan triangle joined to v1 and to v2; two boundary triangles on the
// edge are flipped to the new boundary edge. With no tetrahedra the triangle pair alone flips.
#pragma once

#include "mesh/find_edge_neighbors.h"

namespace gridbrick {

class unstruct_mesh;

// ring: n_tets + open_loop vertices, tetrahedron k between ring[k] and ring[k + 1]. n_tris is 0
// or 2 (TRI_3 on the edge). Refusals ("open_loop parameter out of range", "index parameter out
// of range", "too many tets in do_edge_swap", "internal error in do_edge_swap", the "cell already
// exists" block, an element that would be flat) leave the mesh untouched: everything is decided
// before the first change. A ring of ten-node tetrahedra is swapped into ten-node tetrahedra: the
// mid nodes of the edges that stay are kept, the old edge's mid node moves to the first new edge
// and further new edges get new vertices (dimension 3, mark 1, external number -1); an unused old
// mid node is freed.
int do_edge_swap(int n_tets, int open_loop, int start, base_vertex* const ends[2], base_vertex* const* ring,
                 element* const* tets, int n_tris, element* const* tris, unstruct_mesh* mesh, int push, int extra);
// Flips the shared edge of two triangles; 1 when done. Without push no new normal may oppose an
// old one; with push only a growing fold is refused.
int swap_triangle_pair(element* const* tris, int push);

}  // namespace gridbrick
