// The marching-cubes mode (-marching_cubes): a surface mesh from the cells of the grid.
#pragma once

#include "cartesian/cart_mesh.h"

namespace gridbrick {

// 0 on success; 1 after a message when the mode could not mesh.
[[nodiscard]] int run_marching_cubes(CartMesh& mesh);

}  // namespace gridbrick
