// The option parser: one table of command lines with the settings and messages they lead to.
#include <gtest/gtest.h>

#include <cstdarg>
#include <functional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/singletons.h"
#include "cartesian/cart_mesh.h"
#include "smoothing/smooth/smooth_command.h"
#include "utils/messages.h"
#include "utils/params.h"

namespace gridbrick {
namespace {

// Text printed through message_print_fn since the last clear. SetUp clears it, and OptionTable
// clears it again before each row; parse() does not, so a test that parses twice sees the messages
// of both calls.
std::string g_captured;

// Has printf's signature so that it can stand in message_print_fn, where TearDown puts std::printf
// back. One call keeps at most 8191 characters: vsnprintf cuts the rest and still ends the buffer
// with a null. The returned count is the uncut length, as printf would answer.
int capture_printer(const char* format, ...) {
  char buf[8192];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  // Appended, not assigned, so a message printed in several calls can be searched as one text.
  g_captured += buf;
  return n;
}

// Gives each test its own set of singletons and sends the program's messages to g_captured.
// OptionTable calls init_singletons again for each row without setting the printer again, so it
// relies on that call leaving message_print_fn alone.
class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    init_singletons();
    message_print_fn = &capture_printer;
    g_captured.clear();
  }
  // The printer goes back to std::printf so that tests run afterwards in the same program do not
  // write into g_captured. It is switched last, so whatever free_singletons prints is still
  // captured.
  void TearDown() override {
    free_singletons();
    message_print_fn = &std::printf;
  }
  // Takes the words by value because it puts the program name in front, where the parser expects
  // argv[0]. The array of pointers ends with this call, while the strings stay the caller's;
  // unlike main's argv, the array has no null pointer after its last word, so the count is the
  // only limit.
  int parse(std::vector<const char*> words) {
    words.insert(words.begin(), "gridbrick");
    return parse_command_line(static_cast<int>(words.size()), words.data());
  }
};

// One row of OptionTable: a command line without the program name, the parser's return code (0
// accepted, 1 refused), and what must hold afterwards.
struct option_case {
  const char* name;
  std::vector<const char*> words;
  int rc;
  const char* message;  // a text the parser must print; empty: no message at all
  // Reads the settings the row leads to; nullptr makes an empty function, which the loop skips.
  std::function<void()> check;
};

// Goes through cart_mesh at each call instead of keeping a reference, so a row's check reads the
// settings in place after that row's init_singletons.
const mesher_settings& S() { return cart_mesh->settings; }

// The rows pin how options act on each other as well as their own values. The refinement limit
// depends on the ratio (20 at ratio 2, 13 at ratio 3), and -ref 14 with -tratio 3 is refused in
// either order, so the limit has to hold for the final pair. At ratio 3 and level 13 the axis
// extent is 3^13 = 1594323.
TEST_F(CommandLine, OptionTable) {
  const std::vector<option_case> cases = {
      {"geodef", {"-geodef", "m.geodef"}, 0, "",
       [] { EXPECT_STREQ(params->geometry_file, "m.geodef"); EXPECT_EQ(params->input_type, 1); }},
      {"stl refused", {"-stl", "a.stl"}, 1, "stl input not supported yet\n", nullptr},
      {"uns", {"-uns", "a.uns"}, 0, "", [] { EXPECT_EQ(params->input_type, 3); }},
      {"ref 21 fails at ratio 2", {"-geodef", "m", "-ref", "21"}, 1, "Max ref. allowed = 20\n", nullptr},
      {"ref 20 accepted", {"-geodef", "m", "-ref", "20"}, 0, "", [] { EXPECT_EQ(S().max_refinement, 20); }},
      {"ratio 3 then ref 14", {"-tratio", "3", "-ref", "14"}, 1, "Max ref. allowed = 13\n", nullptr},
      {"ref 14 then ratio 3", {"-ref", "14", "-tratio", "3"}, 1, "Max ref. allowed = 13\n", nullptr},
      {"ratio 3 ref 13", {"-tratio", "3", "-ref", "13"}, 0, "",
       [] { EXPECT_EQ(cart_mesh->resolved.max_level_allowed, 13); EXPECT_EQ(cart_mesh->resolved.axis_extent[0], 1594323); }},
      {"ratio 1 is uniform 2", {"-tratio", "1"}, 0, "",
       [] { EXPECT_EQ(S().transition_ratio, 2); EXPECT_EQ(S().uniform, 1); }},
      {"ratio 0 refused", {"-tratio", "0"}, 1, "Error in parsing transition ratio\n", nullptr},
      {"ref not a number", {"-ref", "x"}, 1, "Error in parsing max. ref\n", nullptr},
      {"ref with trailing junk", {"-ref", "12x"}, 1, "Error in parsing max. ref\n", nullptr},
      {"minsize negative", {"-minsize", "-3"}, 0, "", [] { EXPECT_EQ(S().min_size, 0.0f); }},
      {"minsize huge", {"-minsize", "1e12"}, 0, "", [] { EXPECT_EQ(S().min_size, 0.0f); }},
      {"minsize value", {"-minsize", "0.25"}, 0, "", [] { EXPECT_EQ(S().min_size, 0.25f); }},
      {"minsize last word", {"-minsize"}, 1, "Error in parsing min. size\n", nullptr},
      {"out", {"-out", "o.uns"}, 0, "", [] { EXPECT_STREQ(params->out_file, "o.uns"); }},
      {"kpt_tol", {"-kpt_tol", "q"}, 1, "Error in parsing keypoint_tol\n", nullptr},
      {"start", {"-start", "3", "4", "5"}, 0, "",
       [] { EXPECT_EQ(S().start_divisions[2], 5); }},
      {"start short", {"-start", "3", "4"}, 1, "Error in parsing start grid divs\n", nullptr},
      {"aspect ratio also sets start", {"-aspect_ratio", "2", "1", "3"}, 0, "",
       [] {
         // The three numbers of -aspect_ratio land in two places, the start divisions and the
         // aspect ratio, so both are read back.
         EXPECT_EQ(S().start_divisions[0], 2); EXPECT_EQ(S().start_divisions[1], 1);
         EXPECT_EQ(S().start_divisions[2], 3); EXPECT_EQ(S().aspect_ratio[2], 3);
         // This flag lies on cart_mesh itself and not in its settings, so S() does not reach it.
         EXPECT_EQ(cart_mesh->use_aspect_ratio, 1);
       }},
      {"aspect ratio zero", {"-aspect_ratio", "2", "0", "3"}, 1,
       "Error: aspect ratio val must be > 0 and an integer\n", nullptr},
      {"aspect ratio unreadable", {"-aspect_ratio", "2", "a", "3"}, 1, "Error in parsing aspect ratio values\n",
       nullptr},
      {"type 2", {"-type", "2"}, 0, "", [] { EXPECT_EQ(S().mesh_type, 2); }},
      {"type 4 refused", {"-type", "4"}, 1, "Error in parsing mesh type\n", nullptr},
      {"type -1 refused", {"-type", "-1"}, 1, "Error in parsing mesh type\n", nullptr},
      {"bbox", {"-bbox", "0", "1", "2", "3", "4", "5"}, 0, "",
       [] { EXPECT_EQ(S().bbox[1][2], 5.0); EXPECT_EQ(S().bbox_given, 1); }},
      {"bbox short", {"-bbox", "0", "1", "2", "3", "4"}, 1, "Error in parsing mesh region\n", nullptr},
      {"symmetry bits", {"-symx", "-symz"}, 0, "", [] { EXPECT_EQ(S().symmetry_flags, 5); }},
      {"volfrac out of range", {"-volfrac", "1.5"}, 1, "Error: volume fraction must be in range [0.0, 1.0]\n",
       nullptr},
      {"volfrac unreadable", {"-volfrac", "x"}, 1, "", nullptr},
      {"volfrac", {"-volfrac", "0.3"}, 0, "",
       [] { EXPECT_EQ(S().volume_fraction, 0.3f); EXPECT_EQ(S().volume_fraction_given, 1); }},
      {"lay capped", {"-lay", "9"}, 0, "Maximum blayers supported = 6\n",
       [] { EXPECT_EQ(S().n_buffer_layers, 6); }},
      {"tet2hex", {"-tet2hex", "FLUID"}, 0, "",
       [] { EXPECT_STREQ(S().tet2hex_family, "FLUID"); EXPECT_EQ(S().hexcore, 1); EXPECT_EQ(params->input_type, 3); }},
      {"geowrap", {"-geowrap"}, 0, "", [] { EXPECT_EQ(S().wrap_mode, 1); EXPECT_EQ(S().pure_cart, 1); }},
      {"shrinkwrap", {"-shrinkwrap"}, 0, "", [] { EXPECT_EQ(S().wrap_mode, 2); EXPECT_EQ(S().mesh_type, 0); }},
      {"xcut then option", {"-xcut", "1.5", "2.5", "-out", "o.uns"}, 0, "",
       [] {
         // Index 0 is the x axis. The count is asserted first because the second position means
         // something only if two were read; a failed ASSERT leaves just this lambda, and the table
         // goes on.
         ASSERT_EQ(params->n_cuts[0], 2); EXPECT_EQ(params->cuts[0][1], 2.5);
         // The list of positions ends at the first word that is no number. That word must still be
         // read as an option, or -out would be lost.
         EXPECT_STREQ(params->out_file, "o.uns");
       }},
      {"xcut twice replaces", {"-xcut", "1", "2", "3", "-xcut", "4"}, 0, "",
       [] { ASSERT_EQ(params->n_cuts[0], 1); EXPECT_EQ(params->cuts[0][0], 4.0); }},
      {"csys missing", {"-csys"}, 1, "Error in parsing csys\n", nullptr},
      {"csys", {"-csys", "local"}, 0, "", [] { EXPECT_STREQ(cart_mesh->csys_name, "local"); }},
      {"rhisto", {"-rhisto", "7"}, 0, "", [] { EXPECT_EQ(cart_mesh->histogram_ranges, 7); }},
      {"rhisto below 1", {"-rhisto", "0"}, 1, "Error: the ratio histogram needs at least 1 range\n", nullptr},
      {"ncpus unreadable", {"-ncpus", "many"}, 1, "Error in parsing num. cpus\n", nullptr},
      {"ncpus 1 is serial", {"-ncpus", "1"}, 0, "",
       [] {
         // One thread has to mean serial everywhere: the mesher's count, the parallel switch and
         // the smoother's own default, which is a separate variable.
         EXPECT_EQ(cart_mesh->n_threads, 1); EXPECT_EQ(parallel_enabled(), 0);
         EXPECT_EQ(smoother_default_nproc, 1);
       }},
      {"ncpus reaches the smoothing", {"-ncpus", "3"}, 0, "",
       [] { EXPECT_EQ(cart_mesh->n_threads, 3); EXPECT_EQ(smoother_default_nproc, 3); }},
      {"ncpus capped", {"-ncpus", "1000"}, 0, "",
       [] {
         // 1000 is cut to 256 without a word, since the row's empty message demands silence; -lay
         // 9, by contrast, is cut to 6 with a message.
         EXPECT_EQ(cart_mesh->n_threads, 256); EXPECT_EQ(parallel_enabled(), 1);
         EXPECT_EQ(smoother_default_nproc, 256);
       }},
      {"hexcore makes uns input", {"-hexcore", "-geodef", "m"}, 0, "", [] { EXPECT_EQ(params->input_type, 3); }},
      {"bodyfit brings back geodef", {"-hexcore", "-geodef", "m", "-bodyfit"}, 0, "",
       [] { EXPECT_EQ(params->input_type, 1); }},
      {"uniform bodyfit is pure cart", {"-uniform", "-bodyfit"}, 0, "", [] { EXPECT_EQ(S().pure_cart, 1); }},
      {"conformal warns at ratio 3", {"-conformal", "-tratio", "3"}, 0,
       "Warning: Resolve refinement is supported only for 2-to-1 type refinement\n", nullptr},
      {"ratio 4 refused", {"-tratio", "4"}, 1, "Error in parsing transition ratio\n", nullptr},
      {"ref -1 refused", {"-ref", "-1"}, 1, "-ref takes a whole number from 0 on, not -1\n", nullptr},
      {"lay -1 refused", {"-lay", "-1"}, 1, "Error in parsing num. of boundary layers type\n", nullptr},
      {"nsmooth -5 refused", {"-nsmooth", "-5"}, 1, "-nsmooth takes a whole number from 0 on, not -5\n", nullptr},
      {"nuntangle -1 refused", {"-nuntangle", "-1"}, 1, "Error in parsing number of untangle iterations\n", nullptr},
      {"mtype 5 refused", {"-mtype", "5"}, 1, "-mtype takes a whole number from 0 to 2, not 5\n", nullptr},
      {"mtype 2", {"-mtype", "2"}, 0, "", [] { EXPECT_EQ(cart_mesh->surface_mesh_type, 2); }},
      {"ncpus -1 refused", {"-ncpus", "-1"}, 1, "Error in parsing num. cpus\n", nullptr},
      {"inflate 3 refused", {"-inflate", "3"}, 1, "-inflate takes a whole number from 0 to 2, not 3\n", nullptr},
      {"xcut without value", {"-xcut", "-out", "o.uns"}, 1,
       "Error in parsing -xcut positions: a number must follow -xcut\n", nullptr},
      {"zcut last word", {"-zcut"}, 1, "Error in parsing -zcut positions", nullptr},
      {"geowrap with shrinkwrap", {"-geodef", "m", "-geowrap", "-shrinkwrap"}, 1,
       "Error: -geowrap and -shrinkwrap cannot be used together; choose one meshing mode\n", nullptr},
      {"geowrap with bodyfit", {"-geodef", "m", "-geowrap", "-bodyfit"}, 1, "-geowrap and -bodyfit cannot", nullptr},
      {"bodyfit shrinkwrap pure_cart", {"-geodef", "m", "-bodyfit", "-shrinkwrap", "-pure_cart"}, 1,
       "-shrinkwrap and -bodyfit cannot", nullptr},
      {"out over the model", {"-geodef", "m.geodef", "-out", "m.geodef"}, 1,
       "Error: -out m.geodef is also the -geodef input; writing it would destroy the input\n", nullptr},
      {"cart over the surface mesh", {"-uns", "s.uns", "-pure_cart", "-cart", "s.uns"}, 1,
       "Error: -cart s.uns is also the -uns input", nullptr},
      {"pure_cart writing nothing", {"-geodef", "m", "-pure_cart", "-out", "o.uns"}, 1,
       "Error: -pure_cart writes its mesh to the -cart file", nullptr},
      {"pure_cart to -out with cart_uns", {"-geodef", "m", "-pure_cart", "-cart_uns", "-out", "o.uns"}, 0, "", nullptr},
      {"uns dropped for geodef is named", {"-uns", "a.uns", "-geodef", "g.geodef"}, 0,
       "Note: both -geodef and -uns are given: the mesh is made from the model g.geodef; the -uns file a.uns is not "
       "read\n",
       [] { EXPECT_EQ(params->input_type, 1); }},
      {"domain is unknown", {"-domain", "d.uns"}, 1, "unknown argument: -domain\n", nullptr},
      {"case matters", {"-GEODEF", "m"}, 1, "unknown argument: -GEODEF\n", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp ran once for the whole table, so each row needs its own fresh start; otherwise the
    // options of earlier rows would still be set.
    init_singletons();
    g_captured.clear();
    // Keeps anything written straight to stdout out of the test log. That text is dropped, and
    // only g_captured is judged.
    testing::internal::CaptureStdout();
    int rc = parse(c.words);
    // Ends the capture before the first check and before the next row, as googletest allows one
    // stdout capture at a time.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, c.rc);
    // Looks at the first character, so message must be "" and never null when no text is expected.
    if (*c.message) {
      // A search for a part of the output: a row may give only the start of a message, as the
      // -zcut row does.
      EXPECT_NE(g_captured.find(c.message), std::string::npos) << g_captured;
    } else {
      // Silence is checked for refused lines too: "-volfrac x" must answer 1 and print nothing.
      EXPECT_EQ(g_captured, "");
    }
    // Calling an empty std::function would throw, hence the test.
    if (c.check) c.check();
  }
}

// The state init_singletons leaves before any option is read.
TEST_F(CommandLine, DefaultsAfterStartUp) {
  EXPECT_EQ(S().transition_ratio, 2);
  // -1 means no -ref was given; it cannot be mistaken for a user's value, as -ref accepts numbers
  // from 0 on.
  EXPECT_EQ(S().max_refinement, -1);
  EXPECT_EQ(cart_mesh->resolved.max_level_allowed, 20);
  // The default ratio 2 at its highest level 20 gives 2^20 = 1048576.
  EXPECT_EQ(cart_mesh->resolved.axis_extent[1], 1048576);
  EXPECT_EQ(S().start_divisions[0], 2);
  EXPECT_EQ(S().mesh_type, 3);
  EXPECT_EQ(S().fix_multiple, 1);
  EXPECT_EQ(S().n_smooth, 5);
  EXPECT_EQ(S().proj_factor, 0.75f);
}

// Pins the limit from both sides: 300 characters are refused, and exactly 255 are taken.
TEST_F(CommandLine, FileNameLongerThanTheFieldIsRefused) {
  std::string name(300, 'a');
  EXPECT_EQ(parse({"-out", name.c_str()}), 1);
  EXPECT_NE(g_captured.find("longer than 255"), std::string::npos);
  std::string fits(255, 'b');
  EXPECT_EQ(parse({"-out", fits.c_str()}), 0);
  // Compares the whole string, so a name cut short on its way into the field would show.
  EXPECT_EQ(std::string(params->out_file), fits);
}

// A count of 1 is the program name alone, with no option to act on.
TEST_F(CommandLine, FewerThanTwoWordsFails) {
  const char* argv[] = {"gridbrick"};
  EXPECT_EQ(parse_command_line(1, argv), 1);
}

// Goes through run_command_line, which adds the usage text to the parser's own message when
// parsing fails.
TEST_F(CommandLine, BadOptionPrintsUsageAndAnswersOne) {
  const char* argv[] = {"gridbrick", "-nonsense"};
  EXPECT_EQ(run_command_line(2, argv), 1);
  EXPECT_NE(g_captured.find("unknown argument: -nonsense\n"), std::string::npos);
  EXPECT_NE(g_captured.find("Usage: gridbrick -geodef|-stl|-uns infile -out outfile -minsize size [options]\n"),
            std::string::npos);
}

// Checks the usage text twice: first some rows word for word, then the option names alone, each at
// the start of a line. A change to the wording or order of the usage has to be made here as well.
TEST_F(CommandLine, UsageTextRowsInOrder) {
  const std::string u = usage_text();
  // rfind with position 0 can match only at the very start, so this is a "begins with" test.
  EXPECT_EQ(u.rfind("Usage: gridbrick -geodef|-stl|-uns infile -out outfile -minsize size [options]\n", 0), 0u);
  const char* rows[] = {
      "-tratio 1|2|3 - refinement size ratio\n",
      "-domain domainfile - read unstruct mesh file\n",
      "-inflate 1|2- create offset layer on selected(1) or all(2) family for wrapfit mesh\n",
      "-type 0|1|2|3 - cart mesh type\n\t\t 0 - only intersected cells for shrinkwrap\n"
      "\t\t 1 - external volume+intersected cells\n\t\t 2 - internal volume+intersected cells\n\t\t 3 - default\n",
      "-fix_multiple - fix multiple edges for shrinkwrap (ON by default)\n",
      "-force_load - load the given geodef file pushing the one already loaded\n\tfor part by part meshing\n",
      "-xcut x1 x2... - save x=const cut plane mesh\n",
      "-volfrac value - volume fration for material marking pure cartesian mesh\n",
      "-mtype 0|1] - mesh type for surface meshing\n\t 0 - QUAD DOMINANT\n\t 1 - ALL TRI\n\t 2 - ALL QUAD\n",
      "-morvik_atr - called from atrium\n",
      "-ncpus [0|1|n] - multi-threaded parallelization\n\t 0 - max. number of cpus available\n"
      "\t 1 - default, serial mode\n\t n - use specified number of cpus\n",
  };
  // Where the previous row was found; a later row may not begin before it.
  std::size_t at = 0;
  for (const char* r : rows) {
    std::size_t found = u.find(r);
    // Must be an ASSERT: npos is the largest size_t, and stored in at it would make the order
    // check of every later row fail.
    ASSERT_NE(found, std::string::npos) << r;
    EXPECT_GE(found, at) << r;
    at = found;
  }
  EXPECT_EQ(u.find("-use_pm_cavfill"), std::string::npos);
  const char* order[] = {"-tratio", "-cart", "-grid", "-feature_split", "-kpt_tol", "-domain", "-bg_mesh",
                         "-start", "-aspect_ratio", "-bbox", "-ref", "-lay", "-inflate", "-infproj", "-bodyfit",
                         "-type", "-hexcore", "-uniform", "-conformal", "-pure_cart", "-geowrap", "-shrinkwrap",
                         "-fix_multiple", "-smooth", "-nsmooth", "-nuntangle", "-proj", "-tet2hex", "-fill_holes",
                         "-cleanup", "-force_load", "-cart_uns", "-xcut", "-ycut", "-zcut", "-volfrac",
                         "-create_faces", "-create_edges", "-write_vof", "-marching_cubes", "-volfam",
                         "-create_pyramids", "-split_degen", "-mtype", "-csys", "-blocking", "-graphics",
                         "-show_progress", "-rhisto", "-morvik_atr", "-ncpus"};
  std::vector<std::string> lines;
  // Cuts the text at each newline: "a\nb\n" gives "a" and "b". Text after the last newline would
  // be left out.
  for (std::size_t b = 0, e; (e = u.find('\n', b)) != std::string::npos; b = e + 1) lines.push_back(u.substr(b, e - b));
  std::size_t line = 1;
  for (const char* name : order) {
    // The space ends the name, so that "-cart" does not match the row of "-cart_uns".
    const std::string head = std::string(name) + " ";
    while (line < lines.size() && lines[line].rfind(head, 0) != 0) ++line;
    // The search only moves forward. A missing name uses up all the lines and makes every name
    // after it fail too, so the first failure reported is the one to look at.
    EXPECT_LT(line, lines.size()) << name << " missing or out of order";
    // Steps past the matched line so that the next name has to be found on a later one.
    ++line;
  }
}

}  // namespace
}  // namespace gridbrick
