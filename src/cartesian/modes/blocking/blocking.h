// The body-fitted dual blocking (-bodyfit with -uns): built from the unstructured input file.
#pragma once

#include "cartesian/cart_mesh.h"

namespace gridbrick {

// 0 on success; 1 after a message when the mode could not mesh.
[[nodiscard]] int run_blocking(CartMesh& mesh, const char* uns_file);

}  // namespace gridbrick
