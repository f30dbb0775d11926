// The body-fitted mode (-bodyfit): a body-fitted Cartesian mesh from the refined grid.
#pragma once

#include "cartesian/cart_mesh.h"

namespace gridbrick {

// 0 on success; 1 after a message when the mode could not mesh.
[[nodiscard]] int run_bodyfit(CartMesh& mesh);

class element;

// A QUAD_4 whose sides 0 and 1, or else 1 and 3, see one and the same single neighbouring shell
// family takes that family; counter grows when the family changed.
void reset_shell_family_by_neighbours(element* quad, int& counter);

}  // namespace gridbrick
