// Folded elements mended by moving their corners. A mesh whose vertices were placed on the
// geometry (the dual vertices of cut cells) folds where cells on both sides of a thin part or a
// crease put their vertices past each other. Every corner tetrahedron of the elements around a
// vertex is linear in that vertex: the places where all of them are positive are the inside of a
// set of half-spaces, which the vertex is projected into from where it is (so it moves as little as
// the projection allows). A move is kept only when fewer elements around the vertex are
// non-positive afterwards, by the same exact test the mesh audit applies, so the count of folded
// elements never grows.
#pragma once

#include <unordered_map>

#include "geoprim/coords.h"

namespace gridbrick {

class element;
class unstruct_mesh;
class base_vertex;

// Where a vertex may go back to when no nearer place mends its elements: the middle of its grid
// cell, where the dual of the grid is sound.
using vertex_homes = std::unordered_map<const base_vertex*, vec3>;

struct untangle_counts {
  int folded_before = 0;  // non-positive volume elements found at the start
  int moved = 0;          // vertex moves kept
  int folded_after = 0;   // non-positive volume elements left
};

// Whether a volume element (TETRA_4, PYRA_5, PENTA_6, HEXA_8) is positive as the written file
// will hold it: positive signed volume and every corner tetrahedron positive.
[[nodiscard]] bool volume_element_positive(const element* e);

// Each pass below finds the mesh's non-positive elements with the corner tests on up to `threads`
// workers; what it finds, and so what it does, is the same at any thread count.

// Moves the corners of the non-positive volume elements of the mesh, round after round until a
// round mends nothing more; prints "Num. of folded elements untangled = %d" when that is not 0.
// With homes, a corner that no place of its own mends is tried part of the way home, and then the
// corners of a folded element (and, failing that, of the elements around it) go back together.
// The limits hold the walls (vertices of dimension below 3) on or near the geometry.
struct untangle_limits {
  bool walls_stay = false;  // only inner vertices (of dimension 3) move
  double wall_move = 0;     // when above 0, a wall vertex moves at most this share of the
                            // distance to its nearest corner
};
untangle_counts untangle_folded_elements(unstruct_mesh& mesh, int threads, const vertex_homes* homes = nullptr,
                                         const untangle_limits& limits = {});

// Folded elements that a move cannot mend, mended by what they enclose together:
// - two elements on one set of corners, one the other turned over (a closed pocket: every face
//   of each is on the other alone) both go;
// - two pyramids on one base quad (on them alone) whose apexes lie on one side of it, one of
//   them turned over, become the four tetrahedra between the two apexes over the base's edges,
//   when those are all positive.
// Answers the elements removed or replaced.
int mend_folded_pairs(unstruct_mesh& mesh, int threads);

// A folded element none of whose faces is a face of another volume element lies loose on the
// walls (a flat cap left over a thin part): it fills nothing and holds no neighbour, so it goes,
// with the vertices it alone used. Answers the elements removed; prints
// "Num. of loose folded elements removed = %d" when that is not 0.
int remove_loose_folded_elements(unstruct_mesh& mesh, int threads);

// What no move mends, at the walls, is cut out: a folded element none of whose corners can be
// placed where its elements are positive lies where the geometry is thinner than the cells (a
// keel, a fin, a fork). It goes with every element at its corners, when one of those has a face
// on the walls: the walls then run round the cut, a dent of about one cell, where a void in the
// volume would be a wall the geometry does not have (such an element stays, and is refused).
// Prints "Num. of folded elements cut out at the walls = %d (%d elements removed)".
struct folded_cut {
  int folded = 0;   // folded elements cut out
  int removed = 0;  // elements removed with them (themselves included)
};
folded_cut cut_out_folded_at_walls(unstruct_mesh& mesh, int threads);

}  // namespace gridbrick
