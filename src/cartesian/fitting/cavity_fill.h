// Delete-and-fill of volume elements no move mends: the element, and the elements around it when
// it alone leaves no room, go, and the cavity they leave is filled from one new vertex inside it
// with a tetrahedron on each of its triangles and a pyramid on each of its quads, every piece of
// positive volume. The cavity's faces stay where they were: the faces of the elements around it
// and the shells on the geometry (a shell quad may be cut on a diagonal into two triangles), so
// the volume and the boundary are kept and the mesh stays closed. A cavity no one vertex sees
// whole may go to the tetrahedral filler, on the same faces.
#pragma once

#include <vector>

#include "cartesian/fitting/cavity_tetra_fill.h"
#include "mesh/element.h"
#include "mesh/unstruct_mesh.h"

namespace gridbrick {

// A face of a volume element as the closed cycle of its corners, facing out of the element.
struct face_cycle {
  base_vertex* v[4] = {};
  int n = 0;
};

// The faces of a volume element that have three or four corners (at most six), each facing out
// of the element.
struct outward_face_cycles {
  int n = 0;
  face_cycle f[6];
};
[[nodiscard]] outward_face_cycles outward_faces_of(const element* e);

struct cavity_fill_counts {
  int cavities = 0;  // cavities filled
  int removed = 0;   // volume elements they held
  int pieces = 0;    // tetrahedra and pyramids made
  int by_filler = 0;  // of the cavities, those the tetrahedral filler filled
};

// Each element of the list (volume elements of the mesh) that is still there is replaced with a
// filled cavity: itself, then with its face neighbours, then with every element at its corners,
// up to `rings` growths. A cavity holds elements of one family, none at a node of a hanging-node
// coupling, no shell inside it, and its faces close; an element no cavity mends is left as it is
// and written to `left` when given. With a filler, the elements no one vertex mends go through
// the growths again, each cavity filled by the filler where its pieces are sound (the cavity's
// faces stay: a quad face gets a pyramid, a shell quad split in two keeps its triangles); those
// faces take their turn from the elements beyond them, so a folded element whose corners run the
// other way round still bounds a cavity.
struct cavity_fill_options {
  // A face of an element on nothing (no element beyond it, no shell) opens onto a void that the
  // cavity fills as well, when its elements close round it; without, such an element bounds no
  // cavity.
  bool open_inside = false;
};
cavity_fill_counts fill_element_cavities(unstruct_mesh& uns, const std::vector<element*>& elements, int rings,
                                         std::vector<element*>* left = nullptr, const cavity_filler* filler = nullptr,
                                         const cavity_fill_options& options = {});

// For enumerate_couplings: appends the coupling's coarse and fine vertices to the
// std::vector<base_vertex*> at user (a vertex of several couplings once per coupling).
void collect_coupled(coupling_info* ci, void* user);
// Whether the element holds every one of the n nodes.
bool holds_all(const element* e, base_vertex* const* nodes, int n);
// A shell (a face element) over exactly these n nodes, or null.
element* shell_on(base_vertex* const* nodes, int n);

}  // namespace gridbrick
