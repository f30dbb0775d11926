// The small Tcl command procedures, registered in a real interpreter.
#include "utils/tcl_commands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace gridbrick {
namespace {

// Runs the small Tcl commands as a script would, in an interpreter made for each test and filled
// by `register_frame_tcl_commands`. The `eval` helper checks the return code, copies the result or
// error text, then resets the interpreter so that one command's text cannot leak into the next
// check.
class TclCommands : public ::testing::Test {
 protected:
  Tcl_Interp* interp = nullptr;
  void SetUp() override {
    Tcl_FindExecutable(nullptr);
    interp = Tcl_CreateInterp();
    register_frame_tcl_commands(interp);
  }
  void TearDown() override { Tcl_DeleteInterp(interp); }
  std::string eval(const char* script, int expect = TCL_OK) {
    EXPECT_EQ(Tcl_Eval(interp, script), expect) << script;
    std::string r = Tcl_GetStringResult(interp);
    Tcl_ResetResult(interp);
    return r;
  }
};

TEST_F(TclCommands, AnswersAndArgumentCounts) {
  // The expected 8 holds for a build with 64-bit pointers.
  EXPECT_EQ(eval("pointer_size"), "8");
  EXPECT_EQ(eval("pointer_size x", TCL_ERROR), "wrong number of args");
  EXPECT_EQ(eval("malloc_debug 1", TCL_ERROR), "this machine doesn't have malloc debugging");
  EXPECT_EQ(eval("noop_two_ints 1 2"), "");
  EXPECT_EQ(eval("noop_two_ints 1", TCL_ERROR), "wrong number of args");
  EXPECT_EQ(eval("drives"), "");
  // The C++ literal yields one backslash, and the Tcl braces keep it from being substituted.
  EXPECT_EQ(eval("short_path {a\\b}"), "a/b");
  EXPECT_GE(std::atoi(eval("processor_count").c_str()), 1);
  EXPECT_EQ(eval(("process_alive " + std::to_string(getpid())).c_str()), "1");
  EXPECT_EQ(eval("llength [clock_time]"), "6");
}

TEST_F(TclCommands, EnvironmentReachesTheProcess) {
  EXPECT_EQ(eval("environment GRIDBRICK_TCL_TEST hello"), "hello");
  // Looks past Tcl at the C environment, because the command must change the process itself and
  // not just a Tcl variable.
  ASSERT_NE(std::getenv("GRIDBRICK_TCL_TEST"), nullptr);
  EXPECT_STREQ(std::getenv("GRIDBRICK_TCL_TEST"), "hello");
  unsetenv("GRIDBRICK_TCL_TEST");
}

}  // namespace
}  // namespace gridbrick
