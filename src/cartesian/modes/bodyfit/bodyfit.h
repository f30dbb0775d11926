// The body-fitted mode (-bodyfit): a body-fitted Cartesian mesh from the refined grid.
#pragma once

#include "cartesian/cart_mesh.h"

namespace gridbrick {

// 0 on success; 1 after a message when the mode could not mesh.
[[nodiscard]] int run_bodyfit(CartMesh& mesh);

}  // namespace gridbrick
