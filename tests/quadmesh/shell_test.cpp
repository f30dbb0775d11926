// Command line, help texts, parameters, messages and the library entry of the surface mesher.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cfloat>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "quadmesh/sl_driver.h"
#include "quadmesh/sl_params.h"
#include "quadmesh/sl_shell.h"
#include "sl_test_support.h"
#include <unistd.h>

namespace gridbrick {
namespace {

using namespace sltest;

// Taking the arguments by value lets the tests write them as a brace list. The return value is the
// exit code and the printed text goes to out.
int run_main(std::vector<std::string> args, std::string* out) { return run_sl_main(std::move(args), out); }

// Counts the lines that begin with prefix. Searching backwards from position 0 can match only at
// the start of the line, so a bracket further along does not count.
int count_lines(const std::string& s, const std::string& prefix) {
  std::istringstream in(s);
  std::string line;
  int n = 0;
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) n++;
  return n;
}

TEST(SlShell, DefaultsListEveryParameterAndAnswerZero) {
  std::string out;
  EXPECT_EQ(run_main({"-d"}, &out), 0);
  EXPECT_EQ(out.rfind("Defaults:\n", 0), 0u);
  // The parameters run from [00] to [121], which makes 122 lines. Adding a parameter changes this
  // count and the last index checked below.
  EXPECT_EQ(count_lines(out, "["), 122);
  EXPECT_NE(out.find("[00] 0.5\n"), std::string::npos);
  // Values are printed with six significant digits, so 2147483647 appears as 2.14748e+09 and the
  // largest double as 1.79769e+308.
  EXPECT_NE(out.find("[28] 2.14748e+09\n"), std::string::npos);
  EXPECT_NE(out.find("[29] 1.79769e+308\n"), std::string::npos);
  EXPECT_NE(out.find("[121] 50\n"), std::string::npos);
  EXPECT_EQ(out.find('\a'), std::string::npos);
}

TEST(SlShell, HelpOptionsAnswerZeroWithoutTheBell) {
  struct row {
    const char* option;
    const char* text;
  } rows[] = {{"-r", "8, if bad mesh\n"},  {"-v", "Version:\n\n<slmesh>\n"}, {"-g", "Guide:\n\n"},
              {"-help", "Help:\n\n"},      {"-c", "Copyright:"},            {"-n", "README.md"}};
  // Asking for help is not an error: each of these options answers 0 and the output contains no
  // bell character, unlike the usage errors tested below.
  for (const row& r : rows) {
    std::string out;
    EXPECT_EQ(run_main({r.option}, &out), 0) << r.option;
    EXPECT_NE(out.find(r.text), std::string::npos) << r.option << ": " << out;
    EXPECT_EQ(out.find('\a'), std::string::npos) << r.option;
  }
  std::string out;
  run_main({"-h"}, &out);
  EXPECT_NE(out.find("(To get a brief introduction, type \"slmesh -g\").\n\n"), std::string::npos);
  EXPECT_NE(out.find("slmesh -t(rigrid) \"trigrid-file\"\n"), std::string::npos) << out;
  EXPECT_NE(out.find("-offset f"), std::string::npos) << out;
}

TEST(SlShell, UsageErrorsShowWhatWasUsed) {
  std::string out;
  // One file name is too few, so the program shows the usage text, repeats the command and ends
  // with the bell and code 2.
  EXPECT_EQ(run_main({"a.nodes"}, &out), 2);
  EXPECT_NE(out.find("Usage:\n\nslmesh \"input\" \"output\"\nslmesh -q(uadin) \"quadin\"\n"), std::string::npos);
  EXPECT_NE(out.find("(Just used: slmesh a.nodes)\n\n\a"), std::string::npos);
  // An empty command line also answers 2, but there is nothing to repeat and no bell is rung.
  EXPECT_EQ(run_main({}, &out), 2);
  EXPECT_NE(out.find("Usage:"), std::string::npos);
  EXPECT_EQ(out.find("Just used"), std::string::npos);
  EXPECT_EQ(out.find('\a'), std::string::npos);
  // The option is recognised but refused, so the message names the reason while the code stays
  // that of a usage error.
  EXPECT_EQ(run_main({"-quadin", "x"}, &out), 2);
  EXPECT_NE(out.find("** quadin files are not read by this program"), std::string::npos);
}

TEST(SlShell, TrigridFormWritesBesideTheInputAndPlainFormKeepsItsName) {
  // The output name replaces whatever follows the last slash of the input. Without a slash it is
  // the bare name, so the file goes to the current directory.
  for (auto [path, expect] : {std::pair{"dir/sub/grid.tri", "dir/sub/tessel"}, std::pair{"grid.tri", "tessel"}}) {
    // The argument vector needs writable char pointers, so the words live in named strings that
    // outlast the parse. The closing null is not part of the count of 3.
    std::string p0 = "slmesh", p1 = "-t", p2 = path;
    char* argv[] = {p0.data(), p1.data(), p2.data(), nullptr};
    char** names = nullptr;
    SL_out_names out;
    int kind = 0;
    SL_parse_args(3, argv, &names, &out, &kind);
    EXPECT_EQ(kind, SL_KIND_TRIGRID);
    EXPECT_STREQ(names[0], path);
    EXPECT_STREQ(out.tessel, expect);
    EXPECT_EQ(out.domain, nullptr);
    SL_free_out_names(out);
  }
}

// Runs the installed program as a separate process and returns its exit code, so the code is the
// one a shell would see.
int exit_status(std::vector<std::string> args) {
  // The program path becomes argv[0]. It has to go in before the pointers are collected, because
  // inserting moves the strings and would leave earlier pointers dangling.
  args.insert(args.begin(), SLMESH_EXE);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // No terminal on standard input, nothing on standard output.
    if (!std::freopen("/dev/null", "r", stdin) || !std::freopen("/dev/null", "w", stdout)) _exit(126);
    // execv returns only if it fails, so reaching the next line means the program could not be
    // started. The codes 126 for a failed redirection and 127 here lie outside those the tests
    // expect. _exit leaves the child without flushing stdio buffers copied from the test process.
    execv(SLMESH_EXE, argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal has no exit code. The -1 cannot be confused with one, as exit codes
  // run from 0 to 255.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SlShell, InstalledProgramAnswersItsCodes) {
  for (const char* option : {"-d", "-r", "-v", "-g", "-h", "-c"}) EXPECT_EQ(exit_status({option}), 0) << option;
  EXPECT_EQ(exit_status({}), 2);
  EXPECT_EQ(exit_status({"a.nodes"}), 2);
  EXPECT_EQ(exit_status({"-q", "x"}), 2);
  // A well-formed command whose input does not exist answers 1, which keeps it apart from the
  // usage errors with 2.
  EXPECT_EQ(exit_status({"/nonexistent/a.nodes", "out"}), 1);
}

std::string file_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The output is renamed over its target: naming the input there is refused before anything is
// read, and a run that fails never replaces a file the user already had.
TEST(SlShell, NeverWritesOverAFileItShouldKeep) {
  // mkdtemp writes the final name over the X characters, so this must be a writable array and dir
  // can be built only after the call.
  char tmpl[] = "/tmp/gb_slmesh_keep_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl, in = dir + "/tiny.nod", out = dir + "/tiny.tes";
  // Twelve boundary nodes of a loop too small to mesh (1e-300 across): the run does not complete.
  {
    std::ofstream f(in);
    // The nodes go once around a rectangle of 2e-300 by 1e-300: five along the bottom, one on the
    // right, five along the top and one on the left. An area of that size is about 1e-600, which a
    // double can only hold as zero.
    f << "12\n0.0 0.0 0\n5e-301 0.0 0\n1e-300 0.0 0\n1.5e-300 0.0 0\n2e-300 0.0 0\n2e-300 5e-301 0\n"
         "2e-300 1e-300 0\n1.5e-300 1e-300 0\n1e-300 1e-300 0\n5e-301 1e-300 0\n0.0 1e-300 0\n0.0 5e-301 0\n";
  }
  const std::string nodes = file_text(in);
  // Input and output are the same path, so the run is refused with the usage code and the file
  // must keep its text.
  EXPECT_EQ(exit_status({in, in}), 2);
  EXPECT_EQ(file_text(in), nodes);
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // program starts.
  std::ofstream(out) << "the user's tessel file";
  const int code = exit_status({in, out});
  // Any failing code will do. What matters is that the existing output file still has its old text
  // afterwards.
  EXPECT_NE(code, 0);
  EXPECT_EQ(file_text(out), "the user's tessel file") << code;
  unlink(in.c_str());
  unlink(out.c_str());
  // rmdir removes only an empty directory, so both files have to be unlinked first.
  rmdir(dir.c_str());
}

// ---- parameters ----

struct param_case {
  // One row of the correction table. The two last members have defaults, so a row may end after
  // its message when it needs no second parameter; -1 marks that case.
  const char* what;
  int index;
  double value;
  int prod;
  double expect;
  const char* message;  // expected in the output, or null for silence
  int other = -1;       // an extra parameter set first
  double other_value = 0;
};

// A bad value is corrected or merely remarked on, not fatal, so the check returns normally in each
// row. The product matters: geometry 2 survives for products 2 and 4 but becomes -3 for 0, 1, 3
// and 5.
TEST(SlParams, CorrectionsFollowTheTable) {
  const param_case cases[] = {
      {"smoothing 1.5 kept", 34, 1.5, 0, 1.5, nullptr},
      {"smoothing 0.5", 34, 0.5, 0, 0, "no smoothing"},
      {"smoothing 3", 34, 3, 0, 0, "no smoothing"},
      {"projection 2, product 4, geometry", 22, 2, 4, 2, nullptr, 27, 2},
      {"projection 2, product 4, no geometry", 22, 2, 4, 1, "error: reset p[22] = 1", 27, 0},
      {"projection 2, product 2", 22, 2, 2, 1, "error: reset p[22] = 1", 27, 2},
      {"geometry 2, product 0", 27, 2, 0, -3, "error: reset p[27] = -3"},
      {"geometry 2, product 1", 27, 2, 1, -3, "error: reset p[27] = -3"},
      {"geometry 2, product 3", 27, 2, 3, -3, "error: reset p[27] = -3"},
      {"geometry 2, product 5", 27, 2, 5, -3, "error: reset p[27] = -3"},
      {"geometry 2, product 2", 27, 2, 2, 2, nullptr},
      {"geometry 2, product 4", 27, 2, 4, 2, nullptr},
      {"geometry 5", 27, 5, 0, 0, "don't use geometry"},
      {"refinement 0.9 kept", 6, 0.9, 0, 0.9, "refinement factor > 0.8 makes no sense!"},
      {"refinement 0.6 kept", 6, 0.6, 0, 0.6, "refinement factor > 0.5 is very careless!"},
      {"refinement 2", 6, 2, 0, 0.2, "use 0.2 as refinement factor"},
      {"spacing 7", 4, 7, 0, 4, "use geometrical spacing"},
      {"hidden-line kept", 9, 1, 0, 1, " * use hidden-line algorithm at your own risk"},
      {"large angle", 7, 200, 0, DBL_MAX, "creation of large interior angles not suppressed"},
      {"element kind 5", 15, 5, 0, 4, "create 4-node elements"},
  };
  for (const param_case& c : cases) {
    // The check writes its corrections into p, so each row starts from new defaults.
    SL_params p = SL_default_params();
    // The second parameter must be in place before the check, because the rule for one may read
    // the other: projection 2 with product 4 stays if p[27] is 2 and falls to 1 if p[27] is 0.
    if (c.other >= 0) p.number(c.other) = c.other_value;
    p.number(c.index) = c.value;
    std::string out;
    EXPECT_EQ(captured([&] { SL_check_params(&p, c.prod); }, &out), 0) << c.what;
    EXPECT_EQ(p.number(c.index), c.expect) << c.what;
    if (c.message) {
      EXPECT_NE(out.find(c.message), std::string::npos) << c.what << ": " << out;
    } else {
      // A row without a message demands complete silence, not just the absence of one text.
      EXPECT_EQ(out, "") << c.what;
    }
  }
}

TEST(SlParams, DefaultsPassTheirOwnCheckSilently) {
  SL_params p = SL_default_params();
  std::string out;
  captured([&] { SL_check_params(&p, 0); }, &out);
  EXPECT_EQ(out, "");
  // The last valid index is 121, so 122 is the first one past the end and stops with code 4.
  EXPECT_EQ(stop_code([] { SL_default(122); }), 4);
}

// Base values for the products that take 32 of them. Slots not set here stay 0, and the tests
// overwrite a few before mapping them.
std::vector<double> library_values() {
  std::vector<double> u(32, 0.0);
  u[0] = 4;     // element kind
  u[3] = 10;    // smoothing iterations
  u[4] = 0.01;  // convergence
  u[5] = 0.05;  // surface deviation
  u[6] = 100;   // time limit
  u[7] = 5000;  // element limit
  u[27] = 1;
  u[30] = 2;
  u[31] = 40;
  return u;
}

TEST(SlParams, UserValuesMapByProduct) {
  {
    SL_params p = SL_default_params();
    std::vector<double> u = library_values();
    // A preferred size in slot 10 does more than fill preferred_size: the spacing law is expected
    // to be 3 as well.
    u[10] = 0.25;  // preferred size
    u[22] = 1.3;
    u[1] = 1;  // geometry on
    std::string out;
    EXPECT_EQ(captured([&] { SL_user_params(32, u.data(), &p, 1); }, &out), 0) << out;
    EXPECT_EQ(p.spacing_law, 3);
    EXPECT_EQ(p.preferred_size, 0.25);
    EXPECT_EQ(p.growth_factor, 1.3);
    // Switching geometry on ends at -3 for product 1, the same value the correction table gives
    // that product in place of 2.
    EXPECT_EQ(p.geometry_use, -3);
    EXPECT_EQ(p.coarsening_loop_size, 36);
    EXPECT_EQ(p.quality_form, 4);
    EXPECT_EQ(p.time_limit, 100);
    EXPECT_EQ(p.max_elements, 5000);
    EXPECT_EQ(p.refinement_steps, 3);
    EXPECT_EQ(p.search_threads, 2);
    EXPECT_EQ(p.min_thread_nodes, 40);
  }
  {
    // Triangles without smoothing.
    SL_params p = SL_default_params();
    std::vector<double> u = library_values();
    // Asking for three-node elements changes several settings together: the triangle options go on
    // and the six-node patterns go off. Smoothing is switched off separately by the -1 in slot 2.
    u[0] = 3;
    u[2] = -1;
    std::string out;
    captured([&] { SL_user_params(32, u.data(), &p, 1); }, &out);
    EXPECT_EQ(p.element_kind, 3);
    EXPECT_EQ(p.smoothing_type, 0);
    EXPECT_EQ(p.no_intervals, 1);
    EXPECT_EQ(p.single_triangles, 2);
    EXPECT_EQ(p.all_triangles, 1);
    EXPECT_EQ(p.six_node_patterns, 0);
  }
  {
    SL_params p = SL_default_params();
    // Product 2 passes 15 values in a layout of its own. The time limit, for instance, comes from
    // slot 13 here but from slot 6 for product 1.
    std::vector<double> u(15, 0.0);
    u[0] = 1;
    u[2] = 0.3;
    u[3] = 1;
    u[4] = 1;  // geometry: geometry_use = 2 u[4] - 1 = 1, doubled for product 2
    u[7] = 4;
    u[8] = 1;
    u[13] = 50;
    u[14] = 1;
    std::string out;
    captured([&] { SL_user_params(15, u.data(), &p, 2); }, &out);
    EXPECT_EQ(p.spacing_law, 1);
    EXPECT_EQ(p.refinement_factor, 0.3);
    EXPECT_EQ(p.geometry_use, 2);
    EXPECT_EQ(p.time_limit, 50);
    EXPECT_EQ(p.external_meshing, 3);
    EXPECT_EQ(p.search_method, 0);
  }
  {
    // Product 5 maps like product 1 but keeps the coarsening and limits.
    SL_params p = SL_default_params();
    std::vector<double> u = library_values();
    std::string out;
    captured([&] { SL_user_params(32, u.data(), &p, 5); }, &out);
    // The same values gave product 1 a coarsening size of 36 and a limit of 5000 elements. Here
    // both stay at 1000 and 2147483647, while the smoothing iterations and thread settings are
    // still taken over.
    EXPECT_EQ(p.coarsening_loop_size, 1000);
    EXPECT_EQ(p.max_elements, 2147483647);
    EXPECT_EQ(p.smoothing_iterations, 10);
    EXPECT_EQ(p.search_threads, 2);
  }
  {
    SL_params p = SL_default_params();
    // Ten values are fewer than the 32 that product 5 expects, which is reported in a message.
    std::vector<double> u(10, 0.0);
    std::string out;
    captured([&] { SL_user_params(10, u.data(), &p, 5); }, &out);
    EXPECT_NE(out.find(" * can't find all 32 user defined meshing parameters"), std::string::npos);
    // An unknown product is fatal, even when there are no values to map.
    EXPECT_EQ(captured([&] { SL_user_params(0, nullptr, &p, 7); }, &out), 4);
    EXPECT_NE(out.find("unknown product (prod = 7)"), std::string::npos);
  }
}

// ---- messages ----

TEST(SlMessages, CollectingKeepsPrefixesAndDropsProgress) {
  // 90 starts collecting, 92 hands out the text and 93 ends the collection, so the text has to be
  // fetched before 93. The caller frees it.
  SL_collect(90);
  SL_prnt(2, "warned %d\n", 1);
  SL_prnt(3, "failed\n");
  SL_prnt(9, "progress %d%%", 50);
  SL_prnt(7, "guide");
  SL_prnt(8, "%s", "");
  char* text = SL_collect(92);
  SL_collect(93);
  ASSERT_NE(text, nullptr);
  // Kind 2 gets a star and kind 3 two stars, kind 7 is indented, and kind 9 leaves no trace. The
  // empty message of kind 8 adds nothing, not even a line break.
  EXPECT_STREQ(text, " * warned 1\n** failed\n           guide\n");
  std::free(text);
  EXPECT_EQ(stop_code([] { SL_prnt(11, "x"); }), 4);
  std::string out;
  // The collection was closed above, so there is nothing for 91 to work on and it stops with code
  // 4.
  EXPECT_EQ(captured([] { SL_collect(91); }, &out), 4);
  EXPECT_NE(out.find("empty message buffer"), std::string::npos);
}

TEST(SlMessages, LongCollectedMessagesAreCut) {
  SL_collect(90);
  std::string long_text(500, 'x');
  SL_prnt(0, "%s", long_text.c_str());
  char* text = SL_collect(92);
  SL_collect(93);
  // One collected message is cut to 199 characters, which with the terminator fill 200 bytes.
  EXPECT_EQ(std::strlen(text), 199u);
  std::free(text);
}

TEST(SlMessages, ExitRingsTheBellAndTurnsZeroIntoFour) {
  std::string out;
  // A stop without an error status would look like success, so 0 is turned into 4 and announced
  // with the bell. A negative status is silent and loses its sign: -2 answers 2.
  EXPECT_EQ(captured([] { SL_exit(0); }, &out), 4);
  EXPECT_EQ(out, "\a** no error status within SL_exit\n");
  EXPECT_EQ(captured([] { SL_exit(-2); }, &out), 2);
  EXPECT_EQ(out, "");
}

TEST(SlLite, AFilledMessageSlotIsAUsageError) {
  char* mes = SL_strdup("left over");
  // SL_lite puts its own text into the slot, so the old pointer is remembered here. Both strings
  // are then freed separately.
  char* old = mes;
  int nn = 0, ne = 0;
  double** xyz = nullptr;
  int** el = nullptr;
  int code = SL_lite(&nn, &xyz, &ne, &el, 1, nullptr, nullptr, &mes);
  EXPECT_EQ(code, 2);
  ASSERT_NE(mes, nullptr);
  std::string text = mes;
  EXPECT_GE(text.size(), std::strlen("** mes != NULL when calling SL_lite\n"));
  // Only the end of the text is compared, which leaves room for other output before the message.
  EXPECT_EQ(text.substr(text.size() - std::strlen("** mes != NULL when calling SL_lite\n")),
            "** mes != NULL when calling SL_lite\n");
  std::free(mes);
  std::free(old);
  // The extended entry answers 10 after any fatal stop.
  mes = SL_strdup("again");
  old = mes;
  // The same mistake through the longer argument list answers 10 instead of 2, so callers of that
  // form cannot tell the fatal causes apart by the code.
  EXPECT_EQ(SL_lite(&nn, &xyz, &ne, &el, 1, nullptr, nullptr, &mes, 0, nullptr, 0, 1, 0, nullptr, 1), 10);
  std::free(mes);
  std::free(old);
}

// ---- allocation and strings ----

TEST(SlBase, AllocationAndStrings) {
  std::string out;
  EXPECT_EQ(captured([] { SL_iloc(0); }, &out), 4);
  EXPECT_NE(out.find("size < 1 within SL_iloc"), std::string::npos);
  // The last argument chooses whether a dot goes between name and number. The ten-digit number
  // below checks that long numbers are not cut.
  char* a = SL_name("mesh", 12, 1);
  char* b = SL_name("mesh", 0, 0);
  char* c = SL_name("m", 1000000000, 0);
  EXPECT_STREQ(a, "mesh.12");
  EXPECT_STREQ(b, "mesh0");
  EXPECT_STREQ(c, "m1000000000");
  std::free(a);
  std::free(b);
  std::free(c);
  EXPECT_EQ(stop_code([] { SL_name("x", -1, 0); }), 4);
  EXPECT_EQ(stop_code([] { SL_name("x", 1, 2); }), 4);
  char* f = nullptr;
  SL_file_name("a/b/c.tri", "tessel", &f);
  EXPECT_STREQ(f, "a/b/tessel");
  std::free(f);
  SL_file_name("c.tri", "tessel", &f);
  EXPECT_STREQ(f, "tessel");
  std::free(f);
  int r[5] = {1, 2, 3, 4, 5};
  // Rotating by 0 or by the full length leaves the array as it was. Rotating by 2 moves entry 2 to
  // the front and the first two entries to the end.
  SL_rotate(0, 5, r);
  SL_rotate(5, 5, r);
  EXPECT_EQ(r[0], 1);
  SL_rotate(2, 5, r);
  EXPECT_EQ(std::vector<int>(r, r + 5), (std::vector<int>{3, 4, 5, 1, 2}));
}

TEST(SlBase, ExalcCapsTheText) {
  char* text = SL_strdup(std::string(1994, 'a').c_str());
  // The text stops growing at 1994 + 4 = 1998 characters: the line break does not fit any more,
  // and the mark " ..." takes its place.
  SL_exalc(&text, "\n");
  EXPECT_EQ(std::strlen(text), 1998u);
  EXPECT_EQ(std::string(text).substr(1994), " ...");
  SL_exalc(&text, "more");
  EXPECT_EQ(std::strlen(text), 1998u);  // nothing fits any more: unchanged
  std::free(text);
  // A null pointer counts as an empty text, so a message can be built up without allocating first.
  char* small = nullptr;
  SL_exalc(&small, "ab");
  SL_exalc(&small, "cd");
  EXPECT_STREQ(small, "abcd");
  std::free(small);
}

TEST(SlBase, BoundedPrintCutsAtTheBuffer) {
  char buffer[8];
  std::string big(5000, 'z');  // longer than the formatting buffer itself
  // The return value is the number of characters stored, 7 beside the terminator, not the 5000
  // that the full text would need.
  EXPECT_EQ(SL_bounded_print(buffer, 8, "%s", big.c_str()), 7);
  EXPECT_STREQ(buffer, "zzzzzzz");
}

TEST(SlBase, NumericHelpers) {
  double a[3] = {0, 0, 0}, b[3] = {2, 0, 0}, c[3] = {0, 2, 0}, centre[2];
  // The right angle is at a, so the hypotenuse from b to c is a diameter: its length is 2 *
  // sqrt(2), the radius sqrt(2) and the centre (1,1).
  EXPECT_NEAR(SL_circumcircle(a, b, c, centre), std::sqrt(2.0), 1e-12);
  EXPECT_NEAR(centre[0], 1, 1e-12);
  // This point lies on the line through a and b. Three such points have no circle, and the radius
  // 0 tells the caller so.
  double d[3] = {4, 0, 0};
  EXPECT_EQ(SL_circumcircle(a, b, d, centre), 0);
  EXPECT_EQ(SL_power(2, 3), 8);
  EXPECT_EQ(stop_code([] { SL_power(-1, 2); }), 4);
}

}  // namespace
}  // namespace gridbrick
