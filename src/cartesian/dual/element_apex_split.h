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

// The faces with, for each quad, whether no other element holds it: what every plan of one
// element reads, found once.
struct element_faces {
  face_cycles cycles;
  bool free[6] = {};
};
element_faces faces_of(element* e);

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

// The quads of a split that other elements hold and that the split cuts on a diagonal: outward
// cycles of the element's corners, each started at a corner off its cut diagonal (as quad_cut).
struct apex_quads {
  int n = 0;
  int corner[6][4] = {};
};

// The k-th apex choose_unfolding_split tries (k from 0): the centroid, then half-way, a quarter
// and three quarters of the way to each corner, then each corner (apex_corner not -1). False
// past the last.
[[nodiscard]] bool unfolding_apex(const element* e, int k, int& apex_corner, vec3& apex);

// The plan towards the apex (a corner, or a new vertex at apex with apex_corner -1) with every
// piece positive, free quads cut as choose_unfolding_split cuts them and quads that neighbours
// hold cut as well where their pyramid would not be positive (or through a corner apex); those
// are listed in shared: each neighbour must be cut to match before the plan is applied. A cut
// that is given (may be null) is made as choose_split makes it and is not listed.
[[nodiscard]] bool plan_unfolding_split(element* e, const element_faces& faces, const quad_cut* cut, int apex_corner,
                                        const vec3& apex, split_plan& plan, apex_quads& shared);

// A split that cuts the given quads (those a neighbour needs cut): the plan of choose_split when
// there is one, else one over the apexes of unfolding_apex with the free quads cut where their
// pyramids would not be positive.
[[nodiscard]] bool choose_matching_split(element* e, const quad_cut* cuts, int n_cuts, split_plan& plan);

// Replaces e by the plan's pieces (a tetrahedron on each triangle, a pyramid on each quad), which
// keep its family and mark.
void apply_split(unstruct_mesh& uns, element* e, const split_plan& plan);

}  // namespace gridbrick
