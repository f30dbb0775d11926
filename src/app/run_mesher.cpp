// The run driver.
#include "app/run_mesher.h"

#include "utils/messages.h"

namespace gridbrick {

int run_mesher() {
  // stand-in: the run driver (input, grid, meshing modes, output) is not built yet
  message_printer()("meshing is not available in this build of gridbrick\n");
  return 1;
}

}  // namespace gridbrick
