// Volume elements flattened to nothing, which no move and no filled cavity mends: a zero-area
// shell triangle (a node on the opposite edge of its face) leaves no room for any piece on it,
// and a cell pressed into the plane of its shells has positive corners but no thickness, which a
// solver refuses by its aspect ratio. Such an element goes by one of two local edits, each
// checked before the mesh changes: a flat element on the boundary is given up (its shells go, its
// faces on other elements become the boundary, which stays where it was), or a collapsed element
// with a short edge is merged away at that edge (one end joins the other and the elements on the
// edge go, their neighbours staying sound).
#pragma once

#include <vector>

#include "mesh/element.h"
#include "mesh/unstruct_mesh.h"

namespace gridbrick {

// The aspect ratio a finite-volume solver's mesh check gives a volume element alone (its own
// faces, area vectors from the triangles about each face's mean point): the larger of the ratio
// of its largest to its smallest summed face-area component and a sixth of the summed components
// over the volume to the power 2/3. 1 for a cube; huge for a cell pressed flat.
[[nodiscard]] double element_solver_aspect(const element* e);
// The aspect ratio past which the solver's check refuses a cell.
constexpr double k_solver_aspect_bar = 1000;

// Volume elements (linear, no node of a hanging-node coupling) that are collapsed by the audit's
// measure or past the solver's aspect bar, in the mesh's element order (the same list at any
// count of worker threads).
[[nodiscard]] std::vector<element*> degenerate_volume_elements(unstruct_mesh& uns, int threads = 1);

struct degenerate_mend_counts {
  int given_up = 0;   // flat boundary elements deleted, their inner faces made the boundary
  int collapsed = 0;  // elements merged away at a short edge
  int removed = 0;    // volume elements the merges deleted (the listed ones with them)
};

// Each listed element still in the mesh is given up when it lies on the boundary flat (its shells
// one sheet, its faces on the other elements one sheet facing the other way, so the new boundary
// lies on the old one and no volume to speak of goes), else merged away at its shortest edge that
// is short against the element (a quarter of its longest at most): one end node joins the other
// (the one on fewer dimensions: a boundary node stays where it is) where every element keeping it
// stays sound and no flatter than the solver's bar, and the link of the edge is all the two ends
// share. The tetrahedra and triangles on the edge go; a pyramid whose base holds it becomes a
// tetrahedron and a shell quad a triangle (hexahedra and prisms on it stop the merge). Nothing
// changes for an element neither edit can take.
degenerate_mend_counts mend_degenerate_elements(unstruct_mesh& uns, const std::vector<element*>& elements);

}  // namespace gridbrick
