// The gbsmooth command-line entry.
#include "smoothing/smooth/gbsmooth_program.h"
#include "utils/stop_signals.h"

// Sets up the stop handling before the program proper receives the arguments.
int main(int argc, char** argv) {
  gridbrick::install_stop_handlers("gbsmooth");
  return gridbrick::gbsmooth_main(argc, argv);
}
