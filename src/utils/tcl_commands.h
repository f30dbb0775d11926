// Small Tcl command procedures a host may register in its interpreter (the program registers
// none). Each answers TCL_OK, or TCL_ERROR with the message in the interpreter's result.
#pragma once

#include <tcl.h>

namespace gridbrick {

[[nodiscard]] int pointer_size_cmd(ClientData, Tcl_Interp* interp, int argc, const char* argv[]);
[[nodiscard]] int clock_time_cmd(ClientData, Tcl_Interp* interp, int argc, const char* argv[]);
[[nodiscard]] int clock_seconds_cmd(ClientData, Tcl_Interp* interp, int argc, const char* argv[]);
[[nodiscard]] int malloc_debug_cmd(ClientData, Tcl_Interp* interp, int argc, const char* argv[]);
[[nodiscard]] int noop_cmd(ClientData, Tcl_Interp* interp, int argc, const char* argv[]);
[[nodiscard]] int two_int_noop_cmd(ClientData, Tcl_Interp* interp, int argc, const char* argv[]);
[[nodiscard]] int process_alive_cmd(ClientData, Tcl_Interp* interp, int argc, const char* argv[]);
[[nodiscard]] int drives_cmd(ClientData, Tcl_Interp* interp, int argc, const char* argv[]);
[[nodiscard]] int volume_name_cmd(ClientData, Tcl_Interp* interp, int argc, const char* argv[]);
[[nodiscard]] int short_path_cmd(ClientData, Tcl_Interp* interp, int argc, const char* argv[]);
[[nodiscard]] int environment_cmd(ClientData, Tcl_Interp* interp, int argc, const char* argv[]);
[[nodiscard]] int processor_count_cmd(ClientData, Tcl_Interp* interp, int argc, const char* argv[]);

struct tcl_command_entry {
  const char* name;
  Tcl_CmdProc* proc;
};
// The procedures above under the names a host registers them with; ends with a null name.
extern const tcl_command_entry frame_tcl_commands[];
// Registers every entry of frame_tcl_commands in the interpreter.
void register_frame_tcl_commands(Tcl_Interp* interp);

}  // namespace gridbrick
