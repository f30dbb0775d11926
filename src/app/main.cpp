// The gridbrick command-line entry.
#include "app/gridbrick.h"

int main(int argc, char** argv) { return gridbrick::gridbrick_main(argc, argv); }
