// The wrapfit mode (-inflate 1|2): offset layers built on the current unstructured mesh, and the
// per-cell vertex map the mode keeps.
#pragma once

#include "cartesian/cart_mesh.h"

namespace gridbrick {

// 0 on success; 1 after a message when the mode could not mesh.
[[nodiscard]] int run_wrapfit(CartMesh& mesh);

}  // namespace gridbrick
