// Entry of the cavfill program.
#include <cstdio>
#include <exception>

#include "filler/cavity.h"
#include "utils/stop_signals.h"

int main(int argc, char** argv) {
  gridbrick::install_stop_handlers("cavfill");
  // cavfill works for the program that started it: when that one is killed outright, cavfill
  // stops too (its handler ends TetGen and removes its private directory).
  if (gridbrick::stop_with_parent() != 0) return 1;
  try {
    return gridbrick::run_cavfill(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cavfill: %s\n", e.what());
    return 1;
  }
}
