/*
 * Checks how the interpreter turns script text into commands: it joins continued lines,
 * substitutes variables and bracketed commands, splits the line into words and dispatches on the
 * first one. The early tests do this with whole scripts, where a failing line stops the run with
 * 1. Others use command frames with their own registrations, or call the word splitter, the name
 * matcher and the wrapping printer directly. Frames, variables and the printer's settings are
 * global, so these tests put back what they change.
 */
#include "utils/command_interp.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "command_test_support.h"

namespace gridbrick {
namespace {

using command_test::run_script;

TEST(CommandInterp, BackslashNewlineJoinsLines) {
  // The script holds a backslash and a real newline between a and b. Both vanish and no blank
  // takes their place, so x becomes ab.
  auto r = run_script("set x a\\\nb\nprint 0 {%s\\n} $x\n");
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, "ab\n");
}

TEST(CommandInterp, PlainWordsAreSubstitutedQuotedAndBraceWordsAreNot) {
  // Double quotes protect $x just as braces do, unlike in a Unix shell; only the bare word becomes
  // 5.
  auto r = run_script("set x 5\nprint 0 {%s\\n} $x\nprint 0 {$x\\n}\nprint 0 \"$x\\n\"\n");
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, "5\n$x\n$x\n");
}

TEST(CommandInterp, SubstitutedValueIsExpandedAgain) {
  // The braces store the text $b in a. Using $a gives $b, which is expanded once more to 7.
  auto r = run_script("set b 7\nset a {$b}\nprint 0 {%s\\n} $a\n");
  EXPECT_EQ(r.out, "7\n");
}

TEST(CommandInterp, SelfReferringVariableFailsInsteadOfLooping) {
  // Each expansion adds an x, so this value would grow without end. The second script's {$a}
  // expands to itself and stays the same length, so a limit on length alone would not stop it.
  auto r = run_script("set a {x$a}\nprint 0 {%s\\n} $a\nprint 0 {not reached\\n}\n");
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.out.find("not reached"), std::string::npos);
  r = run_script("set a {$a}\nprint 0 {%s\\n} $a\n");
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.out.find("not reached"), std::string::npos);
}

TEST(CommandInterp, UndefinedVariableFailsTheLine) {
  // The dot belongs to the variable name, so nosuch.x is looked up, while pre in front of the $ is
  // plain text.
  auto r = run_script("print 0 {%s\\n} pre$nosuch.x\n");
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.out.find("variable nosuch.x undefined\n"), std::string::npos);
}

TEST(CommandInterp, CommentLinesRunBracketsButSlashSlashDoesNot) {
  // The bracket in the # line runs and sets z to 9, and the one in the // line does not.
  // $undefined in a # line does not fail, so variables are not substituted there.
  auto r = run_script(
      "# note [ set z 9 ]\n"
      "// note [ set w_by_comment 1 ]\n"
      "#$undefined\n"
      "print 0 {%s\\n} $z\n"
      "display_variables w_by_comment\n");
  EXPECT_EQ(r.rc, 0);
  // the empty line of display_variables vanishes in the wrapping printer
  EXPECT_EQ(r.out, "9\n");
}

TEST(CommandInterp, CommentWithUnbalancedQuoteFails) {
  // A # line is still scanned for quotes, so an open quote fails it and stops the script.
  auto r = run_script("# \"unbalanced\nprint 0 {after\\n}\n");
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.out, "newline in string\n");
}

TEST(CommandInterp, BraceAndQuoteWords) {
  auto r = run_script("print 0 {%s|\\n} {a {b c} d}\nprint 0 {%s|\\n} \"x\\\"y\"\nprint 0 {%s|\\n} \"\"\n");
  EXPECT_EQ(r.rc, 0);
  // Only the outer braces are removed, an escaped quote becomes a plain one, and "" still counts
  // as a word, which gives the last lone bar.
  EXPECT_EQ(r.out, "a {b c} d|\nx\"y|\n|\n");
}

TEST(CommandInterp, UnknownEscapeFailsTheLine) {
  auto r = run_script("print 0 {\\q}\n");
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.out.find("unknown escape \\q"), std::string::npos);
}

TEST(CommandInterp, EmptyLinesAndReturn) {
  auto r = run_script("\n\nprint 0 {a\\n}\nreturn\nprint 0 {b\\n}\n");
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, "a\n");
}

TEST(CommandInterp, LastLineWithoutNewlineStillRuns) {
  auto r = run_script("print 0 {last\\n}");
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, "last\n");
}

TEST(CommandInterp, UnknownCommandStopsAFile) {
  auto r = run_script("frobnicate 1\nprint 0 {b\\n}\n");
  EXPECT_EQ(r.rc, 1);
  // An unknown command gives this one message. A command that runs and fails, as in the next test,
  // prints its own message first and then the interpreter adds its line.
  EXPECT_EQ(r.out, "no such command: frobnicate\n");
}

TEST(CommandInterp, FailedCommandReportsAndStops) {
  auto r = run_script("lindex {a b} 5\nprint 0 {b\\n}\n");
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.out, "index out of range\nerror executing command: lindex\n");
}

TEST(CommandInterp, BracketsSubstituteCapturedOutput) {
  // The inner bracket gives 2, and element 2 of {p [ q } is q, since the [ inside braces opens
  // nothing. The newline that lindex prints is dropped from the captured text.
  auto r = run_script("set w [ lindex {a b c} 1 ]\nprint 0 {%s\\n} $w\nprint 0 {%s\\n} [ lindex {p [ q } [ eval 1 + 1 ] ]\n");
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, "b\nq\n");
}

TEST(CommandInterp, UnbalancedBracketFails) {
  auto r = run_script("print 0 {%s\\n} [ lindex {a} 0\n");
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.out.rfind("unbalanced bracket", 0), 0u);
}

// Records the word count of a call that got through, so the length of seen_argc also tells how
// many lines were dispatched.
std::vector<int> seen_argc;
int record_argc(int argc, char**, FILE*, printer_fn) {
  seen_argc.push_back(argc);
  return 0;
}
int custom_lindex(int argc, char**, FILE*, printer_fn printer) {
  if (argc <= 0) return 1;
  printer("custom\n");
  return 0;
}

TEST(CommandInterp, NewerRegistrationWinsDispatch) {
  FILE* f = std::tmpfile();
  std::fputs("lindex {a b} 0\n", f);
  std::rewind(f);
  // The frame holds the second lindex only for this test. Both registrations match the word, and
  // the newer one must run.
  push_command_frame("t> ");
  register_command("lindex", &custom_lindex, 1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(run_commands(f, nullptr, 0, 0), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "custom\n");
  pop_command_frame();
  std::fclose(f);
}

TEST(CommandInterp, LineLimits) {
  std::string many = "define_subset";
  for (int i = 0; i < command_line_words + 5; ++i) many += " 1";
  // "define_subset" has 13 characters, so substr(13) keeps just the arguments: both lines are
  // equally long and differ only in the command name.
  std::string plain = "other" + many.substr(13);
  std::string huge = "set x " + std::string(command_line_chars + 10, 'y');
  FILE* f = std::tmpfile();
  std::fprintf(f, "%s\n%s\n", many.c_str(), plain.c_str());
  std::rewind(f);
  push_command_frame("t> ");
  register_command("define_subset|other", &record_argc, 1);
  seen_argc.clear();
  testing::internal::CaptureStdout();
  int rc = run_commands(f, nullptr, 0, 0);
  std::string out = testing::internal::GetCapturedStdout();
  pop_command_frame();
  std::fclose(f);
  EXPECT_EQ(rc, 1);
  // Both names lead to record_argc, but only define_subset gets there, cut to command_line_words
  // words with a warning. The other line fails before dispatch and ends the run with 1.
  ASSERT_EQ(seen_argc.size(), 1u);
  EXPECT_EQ(seen_argc[0], command_line_words);
  EXPECT_NE(out.find("Warning : subset definition is too long.\n"), std::string::npos);
  EXPECT_NE(out.find("too many fields in command\n"), std::string::npos);

  // Needs a run of its own, because the first script has already stopped at its second line.
  auto r = run_script(huge + "\nprint 0 {b\\n}\n");
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.out, "command too long\n");
}

TEST(CommandInterp, PopWithoutFrameChangesNothing) {
  // Earlier frames are popped first so that the next pop finds none. The depth is read once,
  // before the loop, because popping changes it.
  int depth = command_frame_depth();
  for (int i = 0; i < depth; ++i) pop_command_frame();
  testing::internal::CaptureStdout();
  pop_command_frame();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "can't pop command frame\n");
}

TEST(CommandInterp, FramesRestoreTheOuterTable) {
  push_command_frame("outer> ");
  register_command("only_outer", &record_argc, 1);
  int outer_count = command_count();
  set_include_directory("somewhere");
  push_command_frame("inner> ");
  EXPECT_EQ(include_directory(), nullptr);
  // A new frame starts with the built-in commands alone, without only_outer. Adding or removing a
  // built-in command changes this number.
  EXPECT_EQ(command_count(), 22);
  pop_command_frame();
  EXPECT_EQ(command_count(), outer_count);
  EXPECT_STREQ(include_directory(), "somewhere");
  pop_command_frame();
}

TEST(CommandInterp, VariablesKeepOrderAndUnsetMovesLast) {
  (void)set_variable("v_one", "1");
  (void)set_variable("v_two", "2");
  (void)set_variable("v_three", "3");
  (void)set_variable("v_one", "uno");
  EXPECT_STREQ(get_variable("v_one"), "uno");
  // Removes the variable that was set first; v_three, set after it, must still be found. Unsetting
  // a name that was never defined does nothing.
  unset_variable("v_one");
  unset_variable("never_defined");
  EXPECT_EQ(get_variable("v_one"), nullptr);
  EXPECT_STREQ(get_variable("v_three"), "3");
  unset_variable("v_two");
  unset_variable("v_three");
}

TEST(CommandInterp, BreakLineSplitsGroupsInPlace) {
  char text[] = "a {b {c} d} \"e f\" g {open";
  // With a null array the words are only counted and the text stays whole, so the next call can
  // still split it. That call makes the words point into text, which must be writable and outlive
  // them.
  EXPECT_EQ(break_line(text, nullptr, 0), 5);
  char* words[5];
  ASSERT_EQ(break_line(text, words, 5), 5);
  EXPECT_STREQ(words[0], "a");
  EXPECT_STREQ(words[1], "b {c} d");
  EXPECT_STREQ(words[2], "e f");
  EXPECT_STREQ(words[3], "g");
  // An unclosed brace group at the end still counts as a word.
  EXPECT_STREQ(words[4], "open");
  char text2[] = "{x} {y}";
  char* one[1];
  // Two words do not fit into an array of one, which gives -1 instead of a shortened list.
  EXPECT_EQ(break_line(text2, one, 1), -1);
}

TEST(CommandInterp, NameMatching) {
  struct {
    const char* word;
    const char* pattern;
    int matches;
  } cases[] = {
      {"ff", "ff|flood_fill", 1},        {"flood_fill", "ff|flood_fill", 1}, {"flood", "ff|flood_fill", 0},
      {"//x", "//*|#*", 1},              {"#", "//*|#*", 1},                 {"/x", "//*|#*", 0},
      {"quit", "quit|stop|exit|logout|end", 1}, {"quitter", "quit|stop|exit|logout|end", 0},
      {"a|end", "quit|end", 1},          {"abcbc", "a*bc", 1},               {"abcb", "a*bc", 0},
  };
  // The word may list alternatives too: a|end matches quit|end through end. For abcbc the * has to
  // reach past the first bc to match the last one; abcb does not end in bc and fails.
  for (const auto& c : cases) EXPECT_EQ(match_command_name(c.word, c.pattern), c.matches) << c.word << " " << c.pattern;
  // The last argument decides about case: 0 ignores it and 1 compares it.
  EXPECT_EQ(wildcard_match("WALL", "w*", 0), 1);
  EXPECT_EQ(wildcard_match("WALL", "w*", 1), 0);
}

std::string sink_text;
int sink_printer(const char* format, ...) {
  char buf[2048];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  sink_text += buf;
  return n;
}

TEST(CommandInterp, WrappingPrinterBreaksAtBlanksAndIndents) {
  FILE* saved = wrap_file();
  // Without a file the wrapped text goes to the sink, where it can be compared.
  set_wrap_file(nullptr);
  set_wrap_sink(&sink_printer);
  set_wrap_width(20);
  sink_text.clear();
  wrapping_printer("   one two three four five six seven\n\n");
  // A line breaks at the first blank once the width is reached: after four it has 18 columns,
  // after five 23. The leading blanks and the empty line are dropped.
  EXPECT_EQ(sink_text, "one two three four five\nsix seven\n");
  sink_text.clear();
  set_wrap_indent(1);
  wrapping_printer("aaaa bbbb cccc dddd\n");
  // The indent counts towards the width: with the tab taken as eight columns, the line has 8 + 14
  // = 22 after cccc, so dddd moves down.
  EXPECT_EQ(sink_text, "\taaaa bbbb cccc\n\tdddd\n");
  // These settings are global, so they are reset for the tests that print after this one.
  set_wrap_indent(0);
  set_wrap_width(60);
  set_wrap_sink(nullptr);
  set_wrap_file(saved);
}

TEST(CommandInterp, JoinedPathThatDoesNotFitIsAnError) {
  char out[16];
  sink_text.clear();
  EXPECT_EQ(join_dir_path("dir", "name", out, sizeof out, &sink_printer), 0);
  EXPECT_STREQ(out, "dir/name");
  // "directory/longname" needs 18 characters and a null, more than the 16 bytes of out. The join
  // reports this through the printer and answers 1 instead of handing back a cut path as a
  // success.
  EXPECT_EQ(join_dir_path("directory", "longname", out, sizeof out, &sink_printer), 1);
  EXPECT_EQ(sink_text, "path too long: directory/longname\n");
}

}  // namespace
}  // namespace gridbrick
