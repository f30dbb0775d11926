/*
 * Runs short scripts through the command interpreter and compares the return code and the printed
 * text, or reads back the files that the commands wrote. A failing line ends a script with 1, so
 * several scripts put a print after it to show that nothing more runs. Some tests call a command
 * function directly, with their own argv and the say printer. Variables, command frames and the
 * quit request outlive a script, so tests that depend on them set them up or clear them
 * themselves.
 */
#include "utils/builtins.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "command_test_support.h"
#include "utils/command_interp.h"

namespace gridbrick {
namespace {

using command_test::data_dir;
using command_test::run_script;
using command_test::run_script_path;

// A file that cannot be opened reads as "", so a missing output file fails the comparison with its
// expected text.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool file_exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// A private scratch directory per test.
class Builtins : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X's in place, so the template must be a writable array.
    char tmpl[] = "/tmp/gb_builtins_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    std::string cmd_dir = dir;
    // rmdir removes only an empty directory, so this list has to name the files the tests create:
    // a new file name must be added here or its directory stays behind. Removing a name that was
    // not created does nothing.
    for (const char* f : {"out.txt", "doc.txt", "doc.html", "pic.ps", "copy.txt"}) std::remove((cmd_dir + "/" + f).c_str());
    rmdir(cmd_dir.c_str());
  }
  std::string path(const char* name) const { return dir + "/" + name; }
  std::string dir;
};

TEST_F(Builtins, NumberedFilesOpenPrintClose) {
  // The doubled backslash reaches the script as \n, which print turns into a newline. The second
  // close must fail, which shows that the first one released the number.
  auto r = run_script("open " + path("out.txt") + " 1 w\nprint 1 {%s=%s\\n} a 7\nclose 1\nclose 1\n");
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(read_file(path("out.txt")), "a=7\n");
  EXPECT_NE(r.out.find("file number 1 is not open"), std::string::npos);
  // Number 0 is standard output and open from the start, so open may not take it.
  r = run_script("open x 0 w\n");
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.out.find("file number 0 is already open"), std::string::npos);
  r = run_script("print 0 {hi\\n}\nprint 20 x\n");
  EXPECT_EQ(r.rc, 1);
  // The first line has already printed when the second one fails, so its text comes before the
  // error.
  EXPECT_EQ(r.out.rfind("hi\nfile number 20 out of range", 0), 0u);
}

TEST_F(Builtins, PrintAcceptsOnlyStringConversions) {
  // "{%s %s}" is refused because one argument follows for two conversions, and "{%10s}" because of
  // its width, although it converts a string.
  for (const char* fmt : {"{%n}", "{%x}", "{%d}", "{%s %s}", "{%10s}"}) {
    auto r = run_script(std::string("print 0 ") + fmt + " a\n");
    EXPECT_EQ(r.rc, 1) << fmt;
    // nothing is printed before the refusal
    EXPECT_EQ(r.out.rfind("print: ", 0), 0u) << r.out;
  }
  auto r = run_script("print 0 {100%% %s\\n} sure\n");
  EXPECT_EQ(r.out, "100% sure\n");
}

TEST_F(Builtins, LoopsFixture) {
  auto r = run_script_path(data_dir() + "/scripts/loops.cmd");
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, "i=0\ni=1\ni=2\nv=a\nv=b\nv=c\nbetween\nw=x\nw=y\nafter continue y\n");
}

TEST_F(Builtins, ForThatWouldNotRunFails) {
  // The condition 0 > 5 is false at the start. A for loop treats this as an error and does not
  // skip its body, unlike the empty foreach in the next test.
  auto r = run_script("for {set i 0} {$i > 5} {set i $i + 1}\nprint 0 {body\\n}\nendfor\n");
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.out.find("loop must be executed at least once"), std::string::npos);
  EXPECT_EQ(r.out.find("body"), std::string::npos);
}

TEST_F(Builtins, EmptyForeachLeavesTheBodyToBeReadAsLines) {
  // There is no endforeach: with no values no loop is started, and the next line runs once as an
  // ordinary command.
  auto r = run_script("foreach v {}\nprint 0 {body\\n}\n");
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, "body\n");
}

TEST_F(Builtins, SetStoresExpressionsAndTexts) {
  // set evaluates when the expression comes as separate words: 2 * 3 gives 6 and 1 / 3 gives
  // 0.333333. The single word 2*3 is stored as text, and string without a value stores an empty
  // text.
  auto r = run_script(
      "set bx 2 * 3\nset by 2*3\nset bz 1 / 3\n"
      "print 0 {%s %s %s\\n} $bx $by $bz\n"
      "string bs\nstring bt hello\nprint 0 {[%s] %s\\n} $bs $bt\n"
      "unset bt\n");
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, "6 2*3 0.333333\n[] hello\n");
  EXPECT_EQ(get_variable("bt"), nullptr);
}

// Collects the output of commands that are called directly. It only appends, so said is cleared
// before a call whose text is compared.
std::string said;
int say(const char* format, ...) {
  char buf[4096];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  said += buf;
  return n;
}

TEST_F(Builtins, DisplayVariables) {
  (void)set_variable("dv_a", "1");
  char w0[] = "display_variables", w1[] = "nosuch_var", w2[] = "dv_a";
  char* argv1[] = {w0, w1, nullptr};
  said.clear();
  EXPECT_EQ(display_variables_command(2, argv1, nullptr, &say), 0);
  // A single undefined name gives just an empty line; with two names, as below, a line starts with
  // the name and says whether it is defined.
  EXPECT_EQ(said, "\n");
  char* argv2[] = {w0, w2, w1, nullptr};
  said.clear();
  EXPECT_EQ(display_variables_command(3, argv2, nullptr, &say), 0);
  EXPECT_EQ(said, "dv_a - \t 1\nnosuch_var - \t not defined\n");
  unset_variable("dv_a");
}

TEST_F(Builtins, UsageAndMan) {
  auto r = run_script("usage quit\n");
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, "Usage: quit\n");
  r = run_script("man quit\n");
  EXPECT_EQ(r.rc, 0);
  // man shows the full list of names the command is registered under, while usage above repeats
  // only the name that was asked for.
  EXPECT_EQ(r.out, "quit|stop|exit|logout|end\n\t\tUsage: quit|stop|exit|logout|end\n\t\tSummary: stop selvar grid program\n");
  r = run_script("man\n");
  EXPECT_EQ(r.out.rfind("Utility commands:\n", 0), 0u);
  EXPECT_NE(r.out.find("//*|#*"), std::string::npos);
  EXPECT_NE(r.out.find("Custom commands:"), std::string::npos);
  r = run_script("man nosuch\n");
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.out.rfind("command nosuch not found", 0), 0u);
}

// With argc 0 it prints its summary, otherwise its usage. The test below looks for the summary
// text to tell this command from the built-in one.
int custom_command(int argc, char** argv, FILE*, printer_fn printer) {
  if (argc == 0) {
    printer("a custom command");
    return 1;
  }
  printer("Usage: %s thing", argv[0]);
  return 1;
}

TEST_F(Builtins, ManDocumentsTheFirstOfTwoRegistrations) {
  // The extra frame keeps the second lindex out of the outer command table; popping it drops the
  // registration. man describes the built-in lindex, the earlier of the two, although running the
  // command would pick the newer one.
  push_command_frame("t> ");
  register_command("lindex", &custom_command, 1);
  char w0[] = "man", w1[] = "lindex";
  char* argv[] = {w0, w1, nullptr};
  said.clear();
  EXPECT_EQ(man_command(2, argv, nullptr, &say), 0);
  pop_command_frame();
  EXPECT_NE(said.find("get a token out of a list"), std::string::npos);
  EXPECT_EQ(said.find("a custom command"), std::string::npos);
}

TEST_F(Builtins, DocumentWritesPlainTextAndHtml) {
  // One script writes both forms: the word html selects HTML, and without it document writes plain
  // text.
  auto r = run_script("open " + path("doc.html") + " 2 w\ndocument 2 html\nclose 2\nopen " + path("doc.txt") +
                      " 3 w\ndocument 3\nclose 3\n");
  ASSERT_EQ(r.rc, 0) << r.out;
  std::string html = read_file(path("doc.html"));
  EXPECT_EQ(html.rfind("<!doctype html public \"-//w3c//dtd html 4.0", 0), 0u) << html.substr(0, 200);
  for (const char* piece : {"<html>\n<head>\n", "content=\"text/html; charset=iso-8859-1\">", "Documentator\">",
                            "</head>\n", "alink=\"#FF0000\">", "<h4>//*|#*</h4>", "<h4>lindex</h4>",
                            "\t\t<tt>Usage: lindex string index</tt>", "<b>Summary:</b> get a token out of a list",
                            "</body>\n</html>\n"})
    EXPECT_NE(html.find(piece), std::string::npos) << piece;
  std::string text = read_file(path("doc.txt"));
  EXPECT_NE(text.find("lindex\n\t\tUsage: lindex string index\n\t\tSummary: get a token out of a list\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("<h4>"), std::string::npos);
}

TEST_F(Builtins, PrintUntilCopiesRawLines) {
  // Lines are copied without substitution, so $x and the brackets stay as they are, and so does
  // the empty line before EOT. The EOT line itself is not copied.
  auto r = run_script("open " + path("copy.txt") + " 4 w\nprint_until EOT 4\nraw $x [ y ] {z}\n\nEOT\nclose 4\n");
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_EQ(read_file(path("copy.txt")), "raw $x [ y ] {z}\n\n");
  // The input ends before an EOT line, which is an error and not an early end of the copy.
  r = run_script("print_until EOT 0\nline");
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.out.find("unexpected EOF"), std::string::npos);
}

TEST_F(Builtins, IncludeLearnsItsDirectory) {
  // The working directory belongs to the whole process, so it is saved here and restored before
  // the results are checked.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir((data_dir() + "/scripts").c_str()), 0);
  // Variables survive from earlier scripts; unsetting both means that "yes" can come only from
  // this run.
  unset_variable("part_seen");
  unset_variable("other_seen");
  auto r = run_script_path("include_dir.cmd");
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_STREQ(get_variable("part_seen"), "yes");
  EXPECT_STREQ(get_variable("other_seen"), "yes");
  r = run_script("include /nonexistent/x.cmd\n");
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.out.find("couldn't open input file /nonexistent/x.cmd"), std::string::npos);
}

TEST_F(Builtins, LindexAndPlot) {
  // The index counts from zero, and a brace group is one element that loses its outer braces.
  auto r = run_script("lindex {a {b c} d} 1\n");
  EXPECT_EQ(r.out, "b c\n");
  r = run_script("lindex {a b} x\n");
  EXPECT_NE(r.out.find("error scanning index"), std::string::npos);
  r = run_script("plot " + path("pic.ps") + " color -shade flat -frame 3\n");
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_TRUE(file_exists(path("pic.ps")));
  r = run_script("plot\n");
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.out.find("Usage: plot file_name [color]"), std::string::npos);
}

TEST_F(Builtins, OutsideInputRefusesWritingFiles) {
  const std::string out = path("out.txt");
  struct {
    std::string line;
    const char* command;
  } cases[] = {{"open " + out + " 1 w\n", "open"},
               {"print_until EOT 0\nx\nEOT\n", "print_until"},
               {"plot " + out + "\n", "plot"},
               {"document 0\n", "document"}};
  for (const auto& c : cases) {
    // The argument true marks the script as outside input. The refusal depends on the command, not
    // on the target: print_until and document are refused even for file number 0.
    auto r = run_script(c.line, true);
    EXPECT_EQ(r.rc, 1) << c.line;
    EXPECT_NE(r.out.find(std::string(c.command) + ": writing files is not allowed"), std::string::npos) << r.out;
    // The file must not exist afterwards, so the refusal has to come before anything is opened.
    EXPECT_FALSE(file_exists(out)) << c.line;
  }
  // reading stays allowed, and print to standard output too
  auto r = run_script("print 0 {fine\\n}\n", true);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, "fine\n");
}

TEST_F(Builtins, QuitInsideAModelFileFailsTheRead) {
  auto r = run_script("quit\nprint 0 {after\\n}\n", true);
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.out.find("quit inside a model or grid file"), std::string::npos);
  EXPECT_EQ(r.out.find("after"), std::string::npos);
  // The refused quit leaves no request behind, so outside input cannot end the program that reads
  // it.
  EXPECT_EQ(quit_requested(), 0);
}

TEST_F(Builtins, QuitElsewhereEndsEveryRunLoop) {
  FILE* f = std::tmpfile();
  // exit runs in the first of three passes. It has to end the loop as well as the lines after it,
  // so neither a second pass nor the print may follow.
  std::fputs("foreach v {1 2 3}\nexit\nendforeach\nprint 0 {after\\n}\n", f);
  std::rewind(f);
  push_command_frame("t> ");
  testing::internal::CaptureStdout();
  int rc = run_commands(f, nullptr, 0, 0);
  std::string out = testing::internal::GetCapturedStdout();
  pop_command_frame();
  std::fclose(f);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(quit_requested(), 1);
  EXPECT_EQ(quit_status(), 0);
  EXPECT_EQ(out, "");
  // The request is global and would otherwise still be set when later tests run their scripts.
  clear_quit_request();
}

}  // namespace
}  // namespace gridbrick
