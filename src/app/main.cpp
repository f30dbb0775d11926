// The gridbrick command-line entry.
#include "app/gridbrick.h"
#include "utils/available_memory.h"
#include "utils/stop_signals.h"

// Prepares memory mapping and stop handlers before any meshing starts, then returns
// gridbrick_main's exit status.
int main(int argc, char** argv) {
  gridbrick::map_large_blocks_apart();
  gridbrick::install_stop_handlers("gridbrick");
  return gridbrick::gridbrick_main(argc, argv);
}
