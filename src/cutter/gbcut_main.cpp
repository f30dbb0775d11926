// The gbcut command-line entry.
#include "cutter/gbcut_program.h"
#include "utils/stop_signals.h"

int main(int argc, char** argv) {
  gridbrick::install_stop_handlers("gbcut");
  return gridbrick::gbcut_main(argc, argv);
}
