// The gbcut command-line entry.
#include "cutter/gbcut_program.h"

int main(int argc, char** argv) { return gridbrick::gbcut_main(argc, argv); }
