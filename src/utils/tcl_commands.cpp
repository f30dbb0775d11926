// The small Tcl command procedures.
#include "utils/tcl_commands.h"

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "utils/threads.h"
#include "utils/windows_layer.h"

namespace gridbrick {

namespace {

// Appends to the result rather than replacing it, so a caller that has already let Tcl_GetInt
// write its own message there must reset the result first. Returning TCL_ERROR lets callers end
// with a single return statement.
int wrong_args(Tcl_Interp* interp) {
  Tcl_AppendResult(interp, "wrong number of args", static_cast<char*>(nullptr));
  return TCL_ERROR;
}

// Counts processor time used by the process, not wall time, and the integer division drops the
// fraction: 2.9 seconds of work gives 2.
long processor_seconds() { return static_cast<long>(std::clock() / CLOCKS_PER_SEC); }

}  // namespace

int pointer_size_cmd(ClientData, Tcl_Interp* interp, int argc, const char*[]) {
  // argc includes the command name, so 1 means the command was called without arguments.
  if (argc != 1) return wrong_args(interp);
  Tcl_AppendResult(interp, std::to_string(sizeof(void*)).c_str(), static_cast<char*>(nullptr));
  return TCL_OK;
}

int clock_time_cmd(ClientData, Tcl_Interp* interp, int argc, const char*[]) {
  if (argc != 1) return wrong_args(interp);
  const std::time_t t = processor_seconds();
  std::tm parts{};
  localtime_r(&t, &parts);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%d %d %d %d %d %d", parts.tm_year % 100, parts.tm_mon, parts.tm_mday,
                parts.tm_hour, parts.tm_min, parts.tm_sec);
  Tcl_AppendResult(interp, buf, static_cast<char*>(nullptr));
  return TCL_OK;
}

int clock_seconds_cmd(ClientData, Tcl_Interp* interp, int argc, const char*[]) {
  if (argc != 1) return wrong_args(interp);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%ld", processor_seconds());
  Tcl_AppendResult(interp, buf, static_cast<char*>(nullptr));
  return TCL_OK;
}

// The argument is checked first, so a bad call gets the usage message; a well-formed call still
// ends in TCL_ERROR, whatever the level.
int malloc_debug_cmd(ClientData, Tcl_Interp* interp, int argc, const char* argv[]) {
  int level = 0;
  if (argc != 2 || Tcl_GetInt(interp, argv[1], &level) != TCL_OK) {
    // Tcl_GetInt leaves its own message in the result on a bad number; without the reset the two
    // texts would run together.
    Tcl_ResetResult(interp);
    return wrong_args(interp);
  }
  Tcl_AppendResult(interp, "this machine doesn't have malloc debugging", static_cast<char*>(nullptr));
  return TCL_ERROR;
}

int noop_cmd(ClientData, Tcl_Interp*, int, const char*[]) { return TCL_OK; }

// Only the count is checked: "noop_two_ints a b" has argc 3 and succeeds, since neither word is
// parsed as a number.
int two_int_noop_cmd(ClientData, Tcl_Interp* interp, int argc, const char*[]) {
  return argc == 3 ? TCL_OK : wrong_args(interp);
}

int process_alive_cmd(ClientData, Tcl_Interp* interp, int argc, const char* argv[]) {
  int pid = 0;
  if (argc != 2 || Tcl_GetInt(interp, argv[1], &pid) != TCL_OK) {
    Tcl_ResetResult(interp);
    return wrong_args(interp);
  }
  bool alive = false;
  // Zero and negative ids would address process groups in waitpid and kill, so they are answered
  // with "0" without a call.
  if (pid > 0) {
    // A child that has exited but was not yet waited for counts as gone.
    int status = 0;
    // WNOHANG keeps this from blocking: 0 means a child still running, the pid means a child that
    // has ended and is reaped here, which discards its status, and -1 typically means the process
    // is not our child.
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == 0) {
      alive = true;
    } else if (w < 0) {
      // Signal 0 delivers nothing and only tests for existence; EPERM still proves that the
      // process exists, under another user.
      alive = kill(pid, 0) == 0 || errno == EPERM;
    }
  }
  Tcl_AppendResult(interp, alive ? "1" : "0", static_cast<char*>(nullptr));
  return TCL_OK;
}

int drives_cmd(ClientData, Tcl_Interp* interp, int argc, const char*[]) {
  if (argc != 1) return wrong_args(interp);
  // Each name is appended as a list element, quoted where needed, so a script can walk the result
  // with foreach.
  for (const auto& d : logical_drives()) Tcl_AppendElement(interp, d.c_str());
  return TCL_OK;
}

int volume_name_cmd(ClientData, Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 2) return wrong_args(interp);
  Tcl_AppendResult(interp, volume_name(argv[1]).c_str(), static_cast<char*>(nullptr));
  return TCL_OK;
}

int short_path_cmd(ClientData, Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 2) return wrong_args(interp);
  Tcl_AppendResult(interp, short_path_name(argv[1]).c_str(), static_cast<char*>(nullptr));
  return TCL_OK;
}

// Tcl's env array takes precedence: an optional new value goes there first, then whatever the
// array holds is copied to the process environment, and the answer is read back from that. An
// unset variable and an empty one both give an empty result.
int environment_cmd(ClientData, Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc != 2 && argc != 3) return wrong_args(interp);
  const char* name = argv[1];
  if (argc == 3) Tcl_SetVar2(interp, "env", name, argv[2], TCL_GLOBAL_ONLY);
  if (const char* v = Tcl_GetVar2(interp, "env", name, TCL_GLOBAL_ONLY)) setenv(name, v, 1);
  const char* value = std::getenv(name);
  Tcl_AppendResult(interp, value ? value : "", static_cast<char*>(nullptr));
  return TCL_OK;
}

int processor_count_cmd(ClientData, Tcl_Interp* interp, int argc, const char*[]) {
  if (argc != 1) return wrong_args(interp);
  Tcl_AppendResult(interp, std::to_string(number_of_processors()).c_str(), static_cast<char*>(nullptr));
  return TCL_OK;
}

// The null name is what stops the registration loop, so new entries go before it.
const tcl_command_entry frame_tcl_commands[] = {
    {"pointer_size", pointer_size_cmd},   {"clock_time", clock_time_cmd},
    {"clock_seconds", clock_seconds_cmd}, {"malloc_debug", malloc_debug_cmd},
    {"noop", noop_cmd},                   {"noop_two_ints", two_int_noop_cmd},
    {"process_alive", process_alive_cmd}, {"drives", drives_cmd},
    {"volume_name", volume_name_cmd},     {"short_path", short_path_cmd},
    {"environment", environment_cmd},     {"processor_count", processor_count_cmd},
    {nullptr, nullptr},
};

void register_frame_tcl_commands(Tcl_Interp* interp) {
  for (const tcl_command_entry* e = frame_tcl_commands; e->name; ++e) {
    // The commands get no client data and no delete procedure because they keep no state of their
    // own. A command already registered under the same name is replaced.
    Tcl_CreateCommand(interp, e->name, e->proc, nullptr, nullptr);
  }
}

}  // namespace gridbrick
