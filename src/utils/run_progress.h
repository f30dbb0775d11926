// The progress lines and the host's stop requests of one run, held by the run so that a pass
// reports how far it got and asks whether to stop through the run it is given.
#pragma once

struct Tcl_Interp;

namespace gridbrick {

struct Params;

struct run_progress {
  // Where the -show_progress lines are counted and printed; null: the run prints none.
  Params* lines = nullptr;
  // The interpreter of the host that may stop the run; null: nothing stops it.
  Tcl_Interp* host = nullptr;

  // Adds step to the running percentage (capped at cap when not 0, and at 100) and prints the
  // line "@@@<percent> <text>" when progress lines are on.
  void report(int step, const char* text, int cap = 0) const;
  // Opens a loop's stop checks with the host, and closes them.
  void begin_checks() const;
  void end_checks() const;
  // Tells the host how far the loop is (done of total) and answers whether it asked to stop.
  [[nodiscard]] bool interrupted(int done, int total, const char* text) const;
};

}  // namespace gridbrick
