// Entry of the cavfill program.
#include <cstdio>
#include <exception>

#include "filler/cavity.h"

int main(int argc, char** argv) {
  try {
    return gridbrick::run_cavfill(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cavfill: %s\n", e.what());
    return 1;
  }
}
