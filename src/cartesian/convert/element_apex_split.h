// Splitting a volume element into pieces towards one apex: a tetrahedron or pyramid on each face
// (or on the triangles of a face cut on a diagonal), every piece of positive volume. The graded
// dual mesh cuts quads its new tetrahedra meet this way; a folded element of the dual mesh is
// replaced by such pieces.
#pragma once

#include <cstddef>

#include "geoprim/coords.h"
#include "mesh/element.h"

namespace gridbrick {

// A quad face of an element that must be cut on the diagonal that misses its first corner: the
// outward cycle as corners of the element, the fine cell's vertex first.
struct quad_cut {
  element* e = nullptr;
  int corner[4] = {-1, -1, -1, -1};
  std::size_t node = 0;  // the node that needs the cut
};

// The element's faces as outward cycles of corners.
struct face_cycles {
  int n = 0;
  int size[6] = {};
  int corner[6][4] = {};
};
face_cycles element_face_cycles(element* e);

// The volume elements holding all of the given vertices (all are counted, at most max stored).
int elements_holding(base_vertex* const* v, int n, element** out, int max);

// The pieces an element becomes: a tetrahedron or pyramid on each face towards one apex, each
// face an outward cycle of the element's corners (a fourth corner of -1: a triangle). The apex is
// one of the element's corners (the faces through it make no piece) or, with apex_corner -1, a new
// vertex.
struct split_plan {
  int faces[12][4] = {};  // six faces, each cut in two at most
  int n_faces = 0;
  int apex_corner = -1;
  vec3 apex;
};

// The first plan with every piece positive (a pyramid in both of its base's diagonal splits)
// that cuts the given quads on their diagonals: a pyramid keeps its apex; a hexahedron or prism
// tries a new vertex at its centroid, then half-way from the centroid to each corner, then each
// corner.
[[nodiscard]] bool choose_split(element* e, const quad_cut* cuts, int n_cuts, split_plan& plan);

// The first plan with every piece positive for an element that is folded: a quad no other
// element holds may also be cut on either diagonal, and the new apex is also tried a quarter and
// three quarters of the way from the centroid to each corner.
[[nodiscard]] bool choose_unfolding_split(element* e, split_plan& plan);

// The quads through a corner apex that other elements hold: outward cycles of the element's
// corners. The pieces beside them cut them on their diagonals through the apex.
struct apex_quads {
  int n = 0;
  int corner[6][4] = {};
};

// The plan towards one of e's corners, as choose_unfolding_split makes it, when every piece is
// positive; the quads through the apex that a neighbour holds are listed in shared (the
// neighbour must be cut to match before the plan is applied).
[[nodiscard]] bool plan_corner_split(element* e, int apex_corner, split_plan& plan, apex_quads& shared);

// Replaces e by the plan's pieces (a tetrahedron on each triangle, a pyramid on each quad), which
// keep its family and mark.
void apply_split(element* e, const split_plan& plan);

}  // namespace gridbrick
