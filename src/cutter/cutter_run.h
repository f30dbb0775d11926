// The cutter's entry: a batch run of the standard cutting sequence, or the console of its 44
// commands, on the mesh of the options.
#pragma once

#include <cstdio>

#include "cutter/cutter_state.h"

namespace gridbrick {

// 0 on success, 1 when the flood fill failed; warning is 1 when the automatic orphan search ran
// out of iterations (or could not run).
[[nodiscard]] int cutter_run(cutter_options& options, int* warning);
// Registers the console's commands in the current frame, in their fixed order.
void register_cutter_commands();
// The stream the console reads (standard input when none is set; a script file otherwise).
void set_cutter_console_input(FILE* input);
FILE* cutter_console_input();
// The number of console commands.
inline constexpr int cutter_command_count = 44;

}  // namespace gridbrick
