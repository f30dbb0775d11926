// The gbsmooth command-line entry.
#include "smoothing/smooth/gbsmooth_program.h"

int main(int argc, char** argv) { return gridbrick::gbsmooth_main(argc, argv); }
