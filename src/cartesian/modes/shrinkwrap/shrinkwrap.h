// The shrink-wrap mode (-shrinkwrap): a mesh wrapped onto the model from the cells of the grid.
#pragma once

#include "cartesian/cart_mesh.h"

namespace gridbrick {

// 0 on success; 1 after a message when the mode could not mesh.
[[nodiscard]] int run_shrinkwrap(CartMesh& mesh);

}  // namespace gridbrick
