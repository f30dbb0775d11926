// The switches of the surface mesher's command line that turn on its optional steps (projection,
// offset layer, interpolation surface, cone unrolling, structured and external meshing) and the
// quality report, and the one-line explanation of a run's result code.
#pragma once

#include "quadmesh/sl_context.h"

namespace gridbrick {

// Switches read from the front of a command line.
struct SL_switches {
  const char* geodef = nullptr;  // model whose surfaces -project uses
  int first = 1;                 // index of the first argument after the switches
};

// Reads the switches at argv[1..] into context (as fixed parameters); answers 0, or 2 after a
// message when a switch is incomplete or its value is not a number in range.
int SL_take_switches(int argc, char** argv, SL_context* context, SL_switches* out);
// The switch lines of the usage text.
void SL_switch_usage(const char* name);
// The meaning of a run's result code, in words.
const char* SL_result_meaning(int code);

}  // namespace gridbrick
