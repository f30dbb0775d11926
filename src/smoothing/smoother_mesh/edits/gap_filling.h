// Small repairs the edge and face recovery makes room with: closing the open ring of tetrahedra
// around an edge with one more tetrahedron, removing flat tetrahedra that lie on the shell, and
// freeing a curve vertex of the point and bar elements that keep it from being removed.
#pragma once

namespace gridbrick {

class base_vertex;
class element;
class unstruct_mesh;

// The new tetrahedron (r0, rn, e0, e1) that closes the open chain of tetrahedra around the edge
// when its dihedral sum exceeds max(min_angle, pi + 0.1), nothing overlaps it and its quality is
// above 0.01; null otherwise. Flat shell tetrahedra at the ends and in the way are removed first,
// and stay removed when the gap is then not closed. The new tetrahedron is made positive.
element* fill_edge_gap(base_vertex* e0, base_vertex* e1, float min_angle, int periodic_flag, unstruct_mesh* mesh);
// remove_flat_tet on each tetrahedron at v; true at the first removal.
bool remove_flat_tet_at(base_vertex* v, unstruct_mesh* mesh);
// Removes (disconnects and frees) the open ring of flat tetrahedra around an edge of tet when all
// its vertices lie on the shell, every ring tetrahedron rates at most 0.01 and the ring folds
// back on itself at every ring pair; true when it did.
bool remove_flat_tet(element* tet);
// Frees v of its point elements and, for a curve or point vertex without exactly two bars, of its
// bars (it becomes a surface vertex).
void free_vertex_for_removal(base_vertex* v, unstruct_mesh* mesh);

}  // namespace gridbrick
