// The gridbrick command-line entry.
#include "app/gridbrick.h"
#include "utils/stop_signals.h"

int main(int argc, char** argv) {
  gridbrick::install_stop_handlers("gridbrick");
  return gridbrick::gridbrick_main(argc, argv);
}
