// The shrink-wrap mode (-shrinkwrap): a mesh wrapped onto the model from the cells of the grid.
#pragma once

#include "cartesian/cart_mesh.h"

namespace gridbrick {

// Refines, converts the border faces of the cut cells, builds and smooths the envelope in
// current_uns_mesh; the run driver writes it to -out. 0 on success, the failing step's code otherwise
// (1 when interrupted).
[[nodiscard]] int run_shrinkwrap(CartMesh& mesh);

}  // namespace gridbrick
