// Slivers on the material's boundary: live tetrahedra with two or more faces on the orphan side
// and a poor shape, counted by display_degen_boundary and taken out of the material by
// remove_degen_boundary.
#pragma once

#include <cstdio>

#include "utils/messages.h"

namespace gridbrick {

class element;
class smoother_mesh;

using degen_action_fn = void (*)(element* tet, int face_family, void* data);
// Calls action for every degenerate boundary tetrahedron (shape quality at most threshold). Every
// tetrahedron is tested before the first action runs: a boundary face without its face element
// prints "missing face" and answers 1 with no action taken; else 0.
[[nodiscard]] int for_degenerate_boundary_tets(smoother_mesh& mesh, float threshold, degen_action_fn action,
                                               void* data);
// Makes the tetrahedron unreached and closes the material over its faces (family face_family).
void remove_degenerate_tet(element* tet, int face_family, void* data);

[[nodiscard]] int display_degen_boundary_command(int argc, char** argv, FILE* input, printer_fn printer);
[[nodiscard]] int remove_degen_boundary_command(int argc, char** argv, FILE* input, printer_fn printer);

}  // namespace gridbrick
