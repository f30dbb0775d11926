// Marching Cubes 33 cell tiling.
#include "cartesian/modes/marching_cubes/marching_cubes.h"

#include "utils/messages.h"

namespace gridbrick {

void marching_cubes33(CartMesh&) {
  message_printer()("Marching Cubes 33 is not available in this build of gridbrick\n");
}

}  // namespace gridbrick
