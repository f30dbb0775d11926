// Message routes, progress lines and the interrupt protocol spoken to a real Tcl interpreter.
#include <gtest/gtest.h>
#include <tcl.h>

#include <cstdarg>
#include <string>

#include "utils/interrupt.h"
#include "utils/messages.h"
#include "utils/params.h"
#include "utils/run_progress.h"
#include "utils/threads.h"

namespace gridbrick {
namespace {

// Checks where message text ends up and what the interrupt calls send to a host. Progress tests
// swap `message_print_fn` for `capture`, which appends to `g_out`, and put the old printer back at
// the end. Interpreter tests use the `TclRoute` fixture, whose scripted `interrupt` and `puts`
// commands store what they receive in Tcl globals that the tests read back. The printer, the
// muting flag, the active worker count and the interpreter pointers are process-wide, so a test
// that changes one has to restore it for the next.
std::string g_out;

// Has the variadic signature of `message_print_fn`, so it can stand in for it. Output is appended,
// so two reports without a `g_out.clear()` between them show up as two lines in one string.
int capture(const char* format, ...) {
  char buf[1024];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  g_out += buf;
  return n;
}

// An interpreter whose "interrupt" command records every call as a list element of ::calls and
// answers ::answer; "puts" appends its last word to ::printed.
class TclRoute : public ::testing::Test {
 protected:
  Tcl_Interp* interp = nullptr;
  // Builds a new interpreter for each test, so `::calls`, `::answer` and `::printed` start out
  // empty, 0 and empty.
  void SetUp() override {
    Tcl_FindExecutable(nullptr);
    interp = Tcl_CreateInterp();
    // `lappend` stores a call's words as one list element, so an empty argument reads back as `{}`
    // and a text with blanks comes back in braces. The expected strings below depend on that form.
    ASSERT_EQ(Tcl_Eval(interp,
                       "set ::calls {}; set ::answer 0; set ::printed {}\n"
                       "proc interrupt {args} { lappend ::calls $args; return $::answer }\n"
                       "rename puts _puts\n"
                       "proc puts {args} { append ::printed [lindex $args end] }\n"),
              TCL_OK);
    // The last count given to `InterruptCheck` outlives a call. Without this reset a negative
    // count could repeat a number left by an earlier test.
    interrupt_reset_memory();
  }
  void TearDown() override {
    // Cleared before the interpreter is deleted, so that no later message is sent to a dead one.
    message_interp = nullptr;
    Tcl_DeleteInterp(interp);
  }
  std::string var(const char* name) { return Tcl_GetVar(interp, name, TCL_GLOBAL_ONLY); }
  // Reads the newest recorded call. The result is copied into `r` before the reset, because the
  // pointer Tcl returns belongs to the interpreter and is not valid after it.
  std::string last_call() {
    Tcl_Eval(interp, "lindex $::calls end");
    std::string r = Tcl_GetStringResult(interp);
    Tcl_ResetResult(interp);
    return r;
  }
  int call_count() {
    Tcl_Eval(interp, "llength $::calls");
    int n = std::atoi(Tcl_GetStringResult(interp));
    Tcl_ResetResult(interp);
    return n;
  }
};

// The flag holds the opposite of the argument: enabling with 0 sets `messages_muted` to 1, and
// `message_printer()` then answers the silent printer instead of the current one.
TEST(Messages, MutedPrinterIsSilentAndNegatesItsArgument) {
  set_messages_enabled(0);
  EXPECT_EQ(messages_muted, 1);
  EXPECT_EQ(message_printer(), &silent_printer);
  set_messages_enabled(1);
  EXPECT_EQ(messages_muted, 0);
  EXPECT_EQ(message_printer(), message_print_fn);
}

// The step is added to `progress_percent`, then limited by the third argument if that is not 0,
// and by 100 in any case.
TEST(Progress, PercentIsCappedAtLimitAndAtHundred) {
  Params p;
  p.show_progress = 1;
  printer_fn saved = message_print_fn;
  message_print_fn = &capture;
  g_out.clear();
  p.report_progress(60, "a", 0);
  // 60 + 60 makes 120, which is printed as 100.
  p.report_progress(60, "b", 0);
  EXPECT_EQ(g_out, "@@@60 a\n@@@100 b\n");
  g_out.clear();
  p.progress_percent = 35;
  // 35 + 10 makes 45, held down to the cap of 40.
  p.report_progress(10, "c", 40);
  EXPECT_EQ(g_out, "@@@40 c\n");
  g_out.clear();
  // Muting and a cleared `show_progress` are tested one at a time, so each of them is shown to
  // suppress the line by itself.
  messages_muted = 1;
  p.report_progress(1, "muted", 0);
  messages_muted = 0;
  p.show_progress = 0;
  p.report_progress(1, "off", 0);
  EXPECT_EQ(g_out, "");
  message_print_fn = saved;
}

// A run's progress lines are counted in the record it holds, and a run without one prints none
// even while the process-wide record would print.
TEST(Progress, RunPrintsThroughTheRecordItHolds) {
  struct line_case {
    int step;
    int cap;
    const char* expected;
  };
  // The rows share one record and must run in this order. 30 + 30 is capped to 50; the next row
  // prints 40, so a lower cap can take the percentage back down; 90 more passes 100 and is cut
  // there.
  const line_case cases[] = {
      {0, 0, "@@@0 t\n"},     {30, 0, "@@@30 t\n"},  {30, 50, "@@@50 t\n"},
      {5, 40, "@@@40 t\n"},   {90, 0, "@@@100 t\n"}, {1, 0, "@@@100 t\n"},
  };
  Params own;
  own.show_progress = 1;
  Params* saved_params = params;
  Params process_wide;
  process_wide.show_progress = 1;
  params = &process_wide;
  printer_fn saved = message_print_fn;
  message_print_fn = &capture;
  // Holds neither a record nor a host, so it must stay silent although `params` points at a record
  // that has progress switched on.
  const run_progress silent;
  const run_progress run{&own, nullptr};
  for (const line_case& c : cases) {
    g_out.clear();
    silent.report(c.step, "t", c.cap);
    EXPECT_EQ(g_out, "") << "step " << c.step;
    run.report(c.step, "t", c.cap);
    EXPECT_EQ(g_out, c.expected) << "step " << c.step << " cap " << c.cap;
  }
  // Still 0 after all the rows, which shows that neither run counted its steps in the process-wide
  // record.
  EXPECT_EQ(process_wide.progress_percent, 0);
  message_print_fn = saved;
  params = saved_params;
}

TEST(Progress, ParamsConstructorClearsMuting) {
  messages_muted = 1;
  Params p;
  EXPECT_EQ(messages_muted, 0);
}

TEST_F(TclRoute, LongMessageReachesTheInterpreterWholeAndKeepsTheResult) {
  message_interp = interp;
  // A message may be printed while a command's result is already set, so printing must leave that
  // result as it was.
  Tcl_SetObjResult(interp, Tcl_NewStringObj("kept", -1));
  std::string text(700, 'x');
  // Pasted into a script unquoted, the open brace, bracket and dollar sign would break parsing or
  // trigger substitution. The text has to arrive as one plain word.
  text += " {unbalanced [brace $var";
  EXPECT_EQ(myprintf("%s", text.c_str()), static_cast<int>(text.size()));
  EXPECT_EQ(var("::printed"), text);
  EXPECT_STREQ(Tcl_GetStringResult(interp), "kept");
}

// A Tcl interpreter may only be used from the thread that created it. With more than one active
// worker the text therefore goes to stdout, even though `message_interp` is set.
TEST_F(TclRoute, MessagesAreDroppedWhileWorkersRun) {
  message_interp = interp;
  set_active_workers(4);
  va_list none{};
  (void)none;
  testing::internal::CaptureStdout();
  myprintf("from a worker\n");
  std::string out = testing::internal::GetCapturedStdout();
  // Back to the count of a process with no workers running, or later tests would also bypass the
  // interpreter.
  set_active_workers(1);
  EXPECT_EQ(out, "from a worker\n");
  EXPECT_EQ(var("::printed"), "");
}

TEST_F(TclRoute, CheckAtTheEndSendsFinishingUp) {
  // Done equal to total is not sent as 5 of 5: the host gets 99 of 100 with a text of its own.
  EXPECT_EQ(InterruptCheck(interp, 5, 5, nullptr, nullptr, 0), 0);
  EXPECT_EQ(last_call(), "check 99 100 {Finishing up} {}");
}

TEST_F(TclRoute, NegativeDoneRepeatsTheLastCount) {
  // Nothing has been counted since the reset in `SetUp`, so a negative count has nothing to
  // repeat; it answers 0 without calling the host.
  EXPECT_EQ(InterruptCheck(interp, -1, 10, "a", nullptr, 0), 0);
  EXPECT_EQ(call_count(), 0);
  (void)InterruptCheck(interp, 3, 10, "a", nullptr, 0);
  (void)InterruptCheck(interp, -1, 10, "b", "x", 0);
  EXPECT_EQ(last_call(), "check 3 10 b x");
}

TEST_F(TclRoute, CheckAnswersTheInterpretersValueAndFailureStops) {
  Tcl_Eval(interp, "set ::answer 1");
  EXPECT_EQ(InterruptCheck(interp, 1, 10, "t", nullptr, 0), 1);
  // Renaming a command to the empty name deletes it, so the next check fails inside Tcl. The
  // failure is written to stderr and answered with 1, the same value as a request to stop.
  Tcl_Eval(interp, "rename interrupt {}");
  testing::internal::CaptureStderr();
  EXPECT_EQ(InterruptCheck(interp, 2, 10, "t", nullptr, 0), 1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("ERROR: InterruptCheck: "), std::string::npos);
}

TEST_F(TclRoute, TextsWithBracesAndBracketsArriveAsOneWord) {
  (void)InterruptCheck(interp, 1, 4, "a} [exit 3] {b", nullptr, 0);
  // Word 3 of the recorded call is the text, after `check` and the two counts. Had the brackets
  // been evaluated, `exit 3` would have ended the test process.
  Tcl_Eval(interp, "lindex [lindex $::calls end] 3");
  EXPECT_STREQ(Tcl_GetStringResult(interp), "a} [exit 3] {b");
}

// The number after `@@@` selects the translation. The order of the calls matters, since code 20
// reuses the label set by code 1.
TEST_F(TclRoute, ProgressCodesTranslate) {
  (void)InterruptCheckProgress(interp, "@@@ 11: 0.4567");
  // 0.4567 is scaled to 456.7 of 1000 and cut, not rounded, to 456.
  EXPECT_EQ(last_call(), "check 456 1000 {} {}");
  (void)InterruptCheckProgress(interp, "@@@ 1: Meshing");
  EXPECT_EQ(last_call(), "check 0 0 Meshing black");
  (void)InterruptCheckProgress(interp, "@@@ 20: 3 of 7");
  // `Meshing` comes from the earlier code 1 line; this line brings only the `3 of 7`.
  EXPECT_EQ(last_call(), "check 0 0 {Meshing (3 of 7)} {}");
  (void)InterruptCheckProgress(interp, "@@@ 13: 0.5");
  EXPECT_EQ(last_call(), "add_message 0 0 {Target orthogonality: 0.500000} {}");
  (void)InterruptCheckProgress(interp, "plain");
  EXPECT_EQ(last_call(), "check 0 0 {} {}");
  // Code 99 ends the protocol and answers 1, although the scripted `interrupt` returns 0.
  EXPECT_EQ(InterruptCheckProgress(interp, "@@@ 99: done"), 1);
  EXPECT_EQ(last_call(), "finish");
}

TEST_F(TclRoute, InitAnswersTwoInBatchMode) {
  EXPECT_EQ(InterruptInit(interp), 0);
  EXPECT_EQ(last_call(), "init");
  // Until this command exists the init answers 0; once it exists and returns 1, the answer becomes
  // 2.
  Tcl_Eval(interp, "proc mk_batch_mode {} { return 1 }");
  EXPECT_EQ(InterruptInit(interp), 2);
  EXPECT_EQ(InterruptInit(nullptr), 1);  // no interpreter at all: skipped
}

// A run asks the host it holds whether to stop, never the process-wide one.
TEST_F(TclRoute, RunAsksOnlyTheHostItHolds) {
  Tcl_Eval(interp, "set ::answer 1");
  // Set on purpose while `alone` runs: a run that fell back to the process-wide host would record
  // calls and, with the answer at 1, report an interruption.
  host_interp = interp;
  const run_progress alone;
  alone.begin_checks();
  EXPECT_FALSE(alone.interrupted(1, 10, "x"));
  alone.end_checks();
  EXPECT_EQ(call_count(), 0);
  host_interp = nullptr;
  const run_progress run{nullptr, interp};
  run.begin_checks();
  EXPECT_EQ(last_call(), "init");
  EXPECT_TRUE(run.interrupted(3, 10, "Smoothing"));
  EXPECT_EQ(last_call(), "check 3 10 Smoothing {}");
  Tcl_Eval(interp, "set ::answer 0");
  EXPECT_FALSE(run.interrupted(4, 10, "Smoothing"));
  run.end_checks();
  EXPECT_EQ(last_call(), "finish");
  // One init, two checks and one finish.
  EXPECT_EQ(call_count(), 4);
}

TEST_F(TclRoute, HostHooksTalkToTheHostInterpreterOnly) {
  host_holder holder;
  // With no host interpreter set, the check answers 0, meaning go on, and sends nothing.
  EXPECT_EQ(host_interrupt_check(&holder, 1, 10, "x"), 0);
  EXPECT_EQ(call_count(), 0);
  host_interp = interp;
  Tcl_Eval(interp, "set ::answer 1");
  host_interrupt_init(&holder);
  EXPECT_EQ(host_interrupt_check(&holder, 1, 10, "Refining"), 1);
  EXPECT_EQ(last_call(), "check 1 10 Refining {}");
  host_interrupt_finish(&holder);
  EXPECT_EQ(last_call(), "finish");
  {
    // Destroying any holder clears `host_interp`, even while the outer `holder` is still alive.
    host_holder other;
  }
  EXPECT_EQ(host_interp, nullptr);
}

}  // namespace
}  // namespace gridbrick
