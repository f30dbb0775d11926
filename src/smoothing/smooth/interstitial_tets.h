// Interstitial tetrahedra at prism layers: a tetrahedron all of whose corners are prism base
// vertices is wedged into the layer at the wall and cannot be mended by moving vertices. It is
// removed by changing the prism stack above it: the three prism columns around one of its corners
// merge into one (the column's top vertex joins an outer top vertex, or the tetrahedron moves to
// the top of the stack), or a diagonal is flipped through every layer of a two-prism stack and
// the tetrahedron moves to its top.
#pragma once

#include "utils/messages.h"

namespace gridbrick {

class base_vertex;
class element;
class unstruct_mesh;

// The most prism layers one column or stack walk follows; a taller stack is left as it is.
inline constexpr int max_prism_layers = 100;

// Runs the repair over the elements (tetrahedra of the pass); nothing without PENTA_6 in the
// mesh. Prints "%d interstitial tets up to the tetra mesh\n" and "%d interstitial tets remain\n"
// (each only when not 0). display and limit are not consulted.
void fix_interstitial_tets(unstruct_mesh* mesh, int count, element* const* elements, int display, printer_fn printer,
                           float limit);

// 1 when some PENTA_6 has v at local index 0, 1 or 2.
[[nodiscard]] int prism_base_vertex(base_vertex* v);

// Rebuilds the open ring of tetrahedra around d-e (with exactly two prisms on the edge) as the fan
// from the ring's first vertex plus the tetrahedron (d, e, r0, rn), which it answers (it still has
// the edge); null with the mesh unchanged when neither ring direction gives a valid fan.
element* retriangulate_top_diagonal(base_vertex* d, base_vertex* e, unstruct_mesh* mesh);

}  // namespace gridbrick
