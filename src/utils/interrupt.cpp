// The interrupt protocol over a Tcl interpreter and the host interrupt hooks.
#include "utils/interrupt.h"

#include <tcl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "utils/threads.h"

namespace gridbrick {

// Turns progress reports from long loops into "interrupt" commands for a Tcl interpreter and turns
// the command's result into a stop or continue answer. Each protocol function first calls pick,
// which chooses the interpreter or declines, then eval_words runs the command, and check_answer or
// simple_command reads or discards the result and resets the interpreter. The checks share
// remembered counts, a throttle time and a phase text, which last across calls until
// interrupt_reset_memory. The host hooks are thin wrappers that use host_interp alone.
Tcl_Interp* host_interp = nullptr;
host_holder* the_host_holder = nullptr;

host_holder::~host_holder() { host_interp = nullptr; }

namespace {

int g_last_done = -1;
int g_last_total = -1;
bool g_throttle_taken = false;
long long g_last_check_ms = 0;
std::string g_phase;
bool g_phase_known = false;

long long monotonic_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

Tcl_Interp* pick(Tcl_Interp* interp) {
  if (!interp) interp = message_interp;
  // Declining while several workers run keeps the interpreter to one thread. The checks call this
  // before they touch the remembered counts, so those need no lock.
  if (!interp || active_workers() > 1) return nullptr;
  return interp;
}

std::string fixed6(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%f", v);
  return buf;
}

// Evaluates one command made of the given words. Answers the Tcl code; the result stays in the
// interpreter for the caller to read.
int eval_words(Tcl_Interp* interp, const std::vector<std::string>& words) {
  std::vector<Tcl_Obj*> objs;
  objs.reserve(words.size());
  for (const auto& w : words) {
    Tcl_Obj* o = Tcl_NewStringObj(w.data(), static_cast<int>(w.size()));
    // Tcl_EvalObjv needs every word to hold a reference while the command runs; a new object
    // starts with none. The matching release after the call frees the words.
    Tcl_IncrRefCount(o);
    objs.push_back(o);
  }
  int rc = Tcl_EvalObjv(interp, static_cast<int>(objs.size()), objs.data(), TCL_EVAL_GLOBAL);
  for (Tcl_Obj* o : objs) Tcl_DecrRefCount(o);
  return rc;
}

void report_error(Tcl_Interp* interp, const char* what) {
  std::fprintf(stderr, "ERROR: %s: %s\n", what, Tcl_GetStringResult(interp));
}

// The answer of a check: the integer value of the result, 1 when the evaluation failed.
int check_answer(Tcl_Interp* interp, int rc) {
  // A failing script counts as a request to stop, so a broken host command cannot leave a loop
  // running without control. A result that is not an integer counts as 0, which means continue.
  if (rc != TCL_OK) {
    report_error(interp, "InterruptCheck");
    Tcl_ResetResult(interp);
    return 1;
  }
  int value = 0;
  if (Tcl_GetIntFromObj(nullptr, Tcl_GetObjResult(interp), &value) != TCL_OK) value = 0;
  Tcl_ResetResult(interp);
  return value;
}

void simple_command(Tcl_Interp* interp, const std::vector<std::string>& words, const char* what) {
  int rc = eval_words(interp, words);
  // A null what keeps a failure quiet, as InterruptUnset does. The result is cleared either way so
  // that nothing leaks into the caller's script.
  if (rc != TCL_OK && what) report_error(interp, what);
  Tcl_ResetResult(interp);
}

// The text after a code of given length, or empty when the text is shorter.
const char* after(const char* text, std::size_t n) { return std::strlen(text) >= n ? text + n : ""; }

}  // namespace

void interrupt_reset_memory() {
  g_last_done = -1;
  g_last_total = -1;
  g_throttle_taken = false;
  g_last_check_ms = 0;
  g_phase.clear();
  g_phase_known = false;
}

int InterruptInit(Tcl_Interp* interp) {
  interp = pick(interp);
  if (!interp) return 1;
  if (eval_words(interp, {"interrupt", "init"}) != TCL_OK) report_error(interp, "InterruptInit");
  Tcl_ResetResult(interp);
  int answer = 0;
  // A failure of the init command is only reported; the batch query still runs. The answer is 2
  // when mk_batch_mode gives exactly 1, and 0 when it gives something else or fails.
  if (eval_words(interp, {"mk_batch_mode"}) == TCL_OK) {
    int value = 0;
    if (Tcl_GetIntFromObj(nullptr, Tcl_GetObjResult(interp), &value) == TCL_OK && value == 1) answer = 2;
  }
  Tcl_ResetResult(interp);
  return answer;
}

void InterruptInitTitled(Tcl_Interp* interp, const char* title, const char* text, int n) {
  interp = pick(interp);
  if (!interp) return;
  simple_command(interp, {"interrupt", "init", title ? title : "", text ? text : "", std::to_string(n)},
                 "InterruptInit");
}

void InterruptBegin(Tcl_Interp* interp, const char* title, const char* text, double fraction) {
  interp = pick(interp);
  if (!interp) return;
  simple_command(interp, {"interrupt", "begin", title ? title : "", text ? text : "", fixed6(fraction)},
                 "InterruptBegin");
}

int InterruptCheck(Tcl_Interp* interp, int done, int total, const char* text, const char* extra,
                   double seconds) {
  interp = pick(interp);
  if (!interp) return 0;
  if (seconds > 0) {
    const long long now = monotonic_ms();
    // The first throttled call only starts the clock and answers 0. With seconds at 0.2, calls at
    // 0 and 150 ms return without asking and one at 200 ms asks. The clock is shared by all
    // callers.
    if (!g_throttle_taken) {
      g_throttle_taken = true;
      g_last_check_ms = now;
    }
    if (static_cast<double>(now - g_last_check_ms) < seconds * 1000.0) return 0;
    g_last_check_ms = now;
  }
  // A negative count means the one from an earlier call; with none remembered there is nothing to
  // report and the loop goes on. Calls held back by the throttle do not update these counts.
  if (done < 0) {
    if (g_last_done < 0) return 0;
    done = g_last_done;
  } else {
    g_last_done = done;
  }
  if (total < 0) {
    if (g_last_total < 0) return 0;
    total = g_last_total;
  } else {
    g_last_total = total;
  }
  std::string t = text ? text : "";
  // A finished count is shown as 99 of 100, so 50 of 50 does not reach the end before
  // InterruptFinish is called. The remembered counts keep their real values.
  if (done >= total) {
    done = 99;
    total = 100;
    if (t.empty()) t = "Finishing up";
  }
  int rc = eval_words(interp, {"interrupt", "check", std::to_string(done), std::to_string(total), t,
                               extra ? extra : ""});
  return check_answer(interp, rc);
}

int InterruptCheckProgress(Tcl_Interp* interp, const char* progress_text) {
  interp = pick(interp);
  if (!interp) return 0;
  if (!progress_text) return check_answer(interp, eval_words(interp, {"interrupt", "check"}));
  std::string verb = "check";
  int done = 0;
  int total = 0;
  std::string text;
  std::string colour;
  if (std::strncmp(progress_text, "@@@", 3) == 0) {
    const char* code = progress_text + 3;
    static const char* const targets[] = {"Target determinant: %lf", "Target orthogonality: %lf",
                                          "Target warpage: %lf",     "Target quality: %lf",
                                          "Target skewness: %lf",    "Target aspect ratio: %lf"};
    // Code 99 closes the display and answers 1 without sending a check.
    if (std::strncmp(code, " 99:", 4) == 0) {
      InterruptFinish(interp);
      return 1;
    } else if (std::strncmp(code, " 2: ", 4) == 0) {
      text = after(progress_text, 7);
      colour = "red";
    } else if (std::strncmp(code, " 11: ", 5) == 0) {
      double v = std::atof(after(progress_text, 8));
      double scaled = v * 1000.0;
      // The fraction becomes thousandths, clamped before the cast: 0.25 gives 250 of 1000 and 1.7
      // gives 1000.
      done = scaled <= 0 ? 0 : (scaled >= 1000 ? 1000 : static_cast<int>(scaled));
      total = 1000;
    } else if (std::strncmp(code, " 1", 2) == 0 && code[2] >= '2' && code[2] <= '7' &&
               std::strncmp(code + 3, ": ", 2) == 0) {
      verb = "add_message";
      char buf[128];
      // Codes 12 to 17 select targets[0] to targets[5] by their second digit, so the range test
      // above must match the table's length.
      std::snprintf(buf, sizeof buf, targets[code[2] - '2'], std::atof(after(progress_text, 8)));
      text = buf;
    } else if (std::strncmp(code, " 20: ", 5) == 0) {
      const char* rest = after(progress_text, 8);
      // The detail is attached to the last phase text: "@@@ 3: Smoothing" followed by "@@@ 20:
      // pass 2" shows "Smoothing (pass 2)". The phase itself is left unchanged for the next
      // detail.
      text = g_phase_known ? g_phase + " (" + rest + ")" : std::string("(") + rest + ")";
    } else {
      text = after(progress_text, 7);
      colour = "black";
      g_phase = text;
      g_phase_known = true;
    }
  }
  int rc = eval_words(interp, {"interrupt", verb, std::to_string(done), std::to_string(total), text, colour});
  return check_answer(interp, rc);
}

int InterruptUpdate(Tcl_Interp* interp, double fraction, const char* text) {
  interp = pick(interp);
  if (!interp) return 0;
  int rc = eval_words(interp, {"interrupt", "update", fixed6(fraction), text ? text : ""});
  return check_answer(interp, rc);
}

void InterruptFinish(Tcl_Interp* interp) {
  interp = pick(interp);
  if (!interp) return;
  simple_command(interp, {"interrupt", "finish"}, "InterruptFinish");
}

void InterruptUnset(Tcl_Interp* interp) {
  interp = pick(interp);
  if (!interp) return;
  simple_command(interp, {"interrupt", "unset"}, nullptr);
}

int InterruptCheckf(int done, const char* format, ...) {
  char text[201];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return InterruptCheck(nullptr, done, 100, text, nullptr, 0.2);
}

void host_interrupt_init(host_holder*) {
  if (host_interp) (void)InterruptInit(host_interp);
}

int host_interrupt_check(host_holder*, int done, int total, const char* text) {
  // Without this test a null host_interp would make pick fall back to message_interp.
  if (!host_interp) return 0;
  return InterruptCheck(host_interp, done, total, text, nullptr, 0);
}

void host_interrupt_finish(host_holder*) {
  if (host_interp) InterruptFinish(host_interp);
}

}  // namespace gridbrick
