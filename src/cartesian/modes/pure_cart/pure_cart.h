// The pure Cartesian mode (-pure_cart), and its body-fitted variant when -bodyfit is set too; it
// writes its own output.
#pragma once

#include "cartesian/cart_mesh.h"

namespace gridbrick {

// 0 on success; 1 after a message when the mode could not mesh.
[[nodiscard]] int run_pure_cart(CartMesh& mesh);

}  // namespace gridbrick
