// The hexa-core mode (-hexcore): a core of hexahedra with the rest of the domain left to an external filler.
#pragma once

#include "cartesian/cart_mesh.h"

namespace gridbrick {

// 0 on success; 1 after a message when the mode could not mesh.
[[nodiscard]] int run_hexcore(CartMesh& mesh);

}  // namespace gridbrick
