// The smooth command's argument vector: options, defaults, errors and the run plan.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "mesh/std_mesh.h"
#include "smoothing/smooth/pyramids.h"
#include "smoothing/smooth/smooth_command.h"
#include "smoothing/smoother_mesh/element_selector.h"
#include "smoothing/smoother_mesh/quality_queues.h"
#include "smooth/tet_block.h"
#include "utils/family_table.h"

namespace gridbrick {
namespace {

// Runs the smooth and create_pyramids commands from lists of words, as a command line would, and
// checks the return code, the settings, the element selector and the printed text. Most tests go
// through parse(), which only reads the arguments and needs no mesh. The last two run whole
// commands on a small tetrahedral block, handed over through the global smooth_target_mesh, which
// they reset to null before deleting the mesh. Output is collected in one static string that is
// cleared before each run whose text is checked.
std::string& captured() {
  static std::string out;
  return out;
}
// Passed as the printer of the settings and of the commands. A message is cut at 2047 characters
// in the buffer, but the returned length is that of the full text.
int capture(const char* fmt, ...) {
  char buf[2048];
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  captured() += buf;
  return n;
}

// What one parse leaves behind. own is the selector handed to the parser, and active is the one
// the parser chose, which -selector_address can make a different object.
struct parsed {
  int rc = 0;
  std::unique_ptr<smooth_settings> s = std::make_unique<smooth_settings>();
  element_selector own;
  element_selector* active = nullptr;
  std::string out;
};

// The result lives on the heap so that the address of own, which the parser receives, stays valid
// after the return.
std::unique_ptr<parsed> parse(const std::vector<std::string>& words) {
  auto r = std::make_unique<parsed>();
  // argv needs writable characters and the caller's words are const, so the pointers go into this
  // copy.
  std::vector<std::string> w = words;
  std::vector<char*> argv;
  for (std::string& x : w) argv.push_back(x.data());
  // Ends the array with a null pointer as main's argv does; the count passed to the parser leaves
  // it out.
  argv.push_back(nullptr);
  captured().clear();
  // Set before parsing, since the error messages go through this printer.
  r->s->printer = &capture;
  // Prisms start out frozen, so a test can tell whether a word changed their mode: it stays 0 with
  // rmax alone and becomes 2 after "smooth PENTA_6".
  r->own.freeze_type(PENTA_6);
  r->rc = parse_smooth_arguments(int(w.size()), argv.data(), r->s.get(), &r->own, &r->active);
  r->out = captured();
  return r;
}

TEST(SmoothCommand, DefaultsWithOnlyRmax) {
  auto r = parse({"smooth", "0.25"});
  ASSERT_EQ(r->rc, 0);
  EXPECT_FLOAT_EQ(r->s->rmax, 0.25f);
  EXPECT_EQ(r->s->iterations, 1);
  // 1048576 is 0x100000, a single bit.
  EXPECT_EQ(r->s->flags, 1048576);
  EXPECT_EQ(r->own.type_mode(PENTA_6), 0) << "prisms are frozen";
  // Mode 2 is the smooth mode and 0 the frozen one, as the freeze and smooth words in the tests
  // below show.
  EXPECT_EQ(r->own.type_mode(TETRA_4), 2);
  EXPECT_FLOAT_EQ(r->s->prism_warp_weight, 0.5f);
  EXPECT_FLOAT_EQ(r->s->fraction, 0.0f);
  EXPECT_EQ(r->s->max_degree, 0);
}

TEST(SmoothCommand, OptionsAndTheirValues) {
  (void)add_family(41, "SMA", &silent_printer);
  (void)add_family(42, "SMB", &silent_printer);
  // Both family names must be in the table before this call, because the parser looks the words up
  // there to find where the list ends. "3" is no family, so it becomes the iteration count.
  auto r = parse({"smooth", ".2", "fix_families", "SMA", "SMB", "3", "violate_geometry", "relative", "0.1",
                  "no_collapse", "refine", "laplace", "no_swap", "nproc", "0", "prism_det", "all_elements"});
  ASSERT_EQ(r->rc, 0) << r->out;
  EXPECT_EQ(r->own.family_mode(41), 0);
  EXPECT_EQ(r->own.family_mode(42), 0);
  EXPECT_EQ(r->s->iterations, 3) << "the word after the families is read as the next argument";
  // The sign carries the word "relative": a distance of 0.1 is stored as -0.1.
  EXPECT_FLOAT_EQ(r->s->violate, -0.1f);
  EXPECT_EQ(r->s->flags, SMOOTH_REFINE | SMOOTH_LAPLACE | SMOOTH_NO_SWAP) << "no_swap keeps the earlier bits";
  EXPECT_EQ(r->s->max_degree, 36);
  EXPECT_EQ(r->s->metric_kind, 6);
  EXPECT_EQ(r->s->nproc, 1) << "nproc below 1 is 1";
  EXPECT_FLOAT_EQ(r->s->prism_warp_weight, 0.01f);
  EXPECT_FLOAT_EQ(r->s->fraction, 1.0f);
  // The second "smooth" is an option that takes a type, not the command name. The custom_diag
  // value is one single argument: a name, an element type and five key and value pairs inside the
  // braces.
  auto m = parse({"smooth", "0.3", "smooth", "PENTA_6", "float", "HEXA_8", "fix_surface", "only_prisms", "laplace_edge",
                  "custom_diag", "{Aspect TRI_3 acc_min 0.1 acc_max 1 des_min 0.2 des_max 1 ideal 1}"});
  ASSERT_EQ(m->rc, 0) << m->out;
  // only_prisms comes after "smooth PENTA_6" and leaves prisms at 2 while tetrahedra go to 0.
  EXPECT_EQ(m->own.type_mode(PENTA_6), 2);
  EXPECT_EQ(m->own.type_mode(TETRA_4), 0);
  EXPECT_EQ(m->s->laplace_edge, 1);
  EXPECT_EQ(m->s->metric_kind, 7);
  ASSERT_EQ(m->s->n_metrics, 1);
  EXPECT_EQ(m->s->metrics[0].type, 8);
  EXPECT_DOUBLE_EQ(m->s->metrics[0].des_min, 0.2);
}

TEST(SmoothCommand, ErrorsPrintTheirMessageAndAnswerOne) {
  struct cs {
    std::vector<std::string> words;
    const char* message;
  };
  // Covers missing values, unreadable numbers, unknown types, options and selectors, and malformed
  // metrics. The message is the text to look for, which need not repeat the option as typed:
  // -min_edge_len is reported as min_edge_length.
  const std::vector<cs> cases = {
      {{"smooth"}, "Usage: smooth rmax"},
      {{"smooth", "x"}, "Usage: smooth rmax"},
      {{"smooth", "0.2", "freeze"}, "missing type for freeze"},
      {{"smooth", "0.2", "smooth", "TETRA_5"}, "unrecognized element type TETRA_5"},
      {{"smooth", "0.2", "nproc", "x"}, "error scanning nproc"},
      {{"smooth", "0.2", "nproc"}, "Usage: smooth rmax"},
      {{"smooth", "0.2", "max_degree", "q"}, "error scanning max_degree"},
      {{"smooth", "0.2", "-min_edge_len", "q"}, "error scanning min_edge_length"},
      {{"smooth", "0.2", "-residual_sf", "q"}, "error scanning residual_sf"},
      {{"smooth", "0.2", "-residual_vl", "q"}, "error scanning residual_vl"},
      {{"smooth", "0.2", "violate_geometry"}, "missing argument distance to violate_geometry"},
      {{"smooth", "0.2", "violate_geometry", "relative", "x"}, "error scanning violate distance"},
      {{"smooth", "0.2", "prism_warp_weight", "w"}, "Usage: smooth rmax"},
      {{"smooth", "0.2", "0"}, "number of iterations must be > 0"},
      {{"smooth", "0.2", "bogus"}, "Usage: smooth rmax"},
      {{"smooth", "0.2", "-selector_address", "0x7ffd1234"}, "unknown selector 0x7ffd1234"},
      {{"smooth", "0.2", "custom_diag", "{a TRI_3 acc_min 1}"}, "error parsing weights"},
      {{"smooth", "0.2", "custom_diag", "{a HEXA_8 acc_min 1 acc_max 1 des_min 1 des_max 1 ideal 1}"},
       "unknown type for metric"},
      {{"smooth", "0.2", "custom_diag", "{a QUAD_4 acc_min x acc_max 1 des_min 1 des_max 1 ideal 1}"},
       "error parsing value"},
      {{"smooth", "0.2", "custom_diag", "{a QUAD_4 acc_min 1 acc_max 1 des_min 1 des_max 1 perfect 1}"},
       "error parsing weighted metric"},
  };
  for (const cs& c : cases) {
    auto r = parse(c.words);
    EXPECT_EQ(r->rc, 1) << c.message;
    // A substring search, because the output may hold more than the expected words, such as the
    // rest of the usage text.
    EXPECT_NE(r->out.find(c.message), std::string::npos) << c.message << " / " << r->out;
  }
  // quiet stands before the bad word, so the call still answers 1 but prints nothing.
  auto q = parse({"smooth", "0.2", "quiet", "freeze", "BOGUS"});
  EXPECT_EQ(q->rc, 1);
  EXPECT_TRUE(q->out.empty()) << "quiet silences later errors";
}

TEST(SmoothCommand, ARegisteredSelectorReplacesTheActiveOne) {
  // The parser hands back this very address, so the name must be unregistered before the local
  // selector goes out of scope.
  element_selector mine;
  ASSERT_EQ(register_smooth_selector("host_selection", &mine), 0);
  EXPECT_EQ(register_smooth_selector("host_selection", &mine), 1) << "names are unique";
  // The freeze comes after the selector is named and therefore lands in mine; own keeps pyramids
  // at 2.
  auto r = parse({"smooth", "0.2", "-selector_address", "host_selection", "freeze", "PYRA_5"});
  ASSERT_EQ(r->rc, 0);
  EXPECT_EQ(r->active, &mine);
  EXPECT_EQ(mine.type_mode(PYRA_5), 0) << "later mode options change the registered selector";
  EXPECT_EQ(r->own.type_mode(PYRA_5), 2);
  unregister_smooth_selector("host_selection");
  // Once unregistered, the name is unknown again and the same option is an error.
  EXPECT_EQ(parse({"smooth", "0.2", "-selector_address", "host_selection"})->rc, 1);
}

TEST(SmoothCommand, RunsDispatchByTheSelectedTypes) {
  std_mesh* m = std_mesh_create();
  (void)test::make_tet_block(*m, 2, 0.3, 9);
  smooth_target_mesh = m;
  // With tetrahedra and surface both fixed, nothing in the block is left to smooth. That is
  // reported in the output but is no error: the command still answers 0.
  std::vector<std::string> w = {"smooth", "0.3", "2", "fix_tets", "fix_surface"};
  std::vector<char*> argv;
  for (std::string& x : w) argv.push_back(x.data());
  captured().clear();
  EXPECT_EQ(smooth(int(argv.size()), argv.data(), nullptr, &capture), 0);
  EXPECT_NE(captured().find("no elements selected for smoothing\n"), std::string::npos) << captured();
  w = {"smooth", "0.3", "2"};
  // Assigning new words to w can free or rewrite the old strings, so the pointers must be
  // collected again.
  argv.clear();
  for (std::string& x : w) argv.push_back(x.data());
  captured().clear();
  EXPECT_EQ(smooth(int(argv.size()), argv.data(), nullptr, &capture), 0);
  EXPECT_NE(captured().find("number of processors = 1\n"), std::string::npos) << captured();
  EXPECT_NE(captured().find("beginning iteration\n"), std::string::npos);
  captured().clear();
  // With no arguments the command prints its one-line description and answers 1. The text is
  // compared letter for letter, including the space at its end.
  EXPECT_EQ(smooth(0, nullptr, nullptr, &capture), 1);
  EXPECT_EQ(captured(), "improve the aspect ratio of the elements with apect ratio below the given value ");
  // The queues belong to this mesh, so they go while it still exists.
  remove_mesh_queues(m);
  smooth_target_mesh = nullptr;
  std_mesh_delete(m);
}

TEST(CreatePyramids, WordsAndAMeshWithoutFreeQuads) {
  std_mesh* m = std_mesh_create();
  (void)test::make_tet_block(*m, 2, 0.0, 1);
  smooth_target_mesh = m;
  struct cs {
    std::vector<std::string> words;
    int rc;
  };
  // Only the first list is valid, and it succeeds although the block has no quads to work on. The
  // others lack a number, give "x" for one, have a letter after the digit in "3x", or name an
  // unknown option.
  for (const cs& c : std::vector<cs>{{{"create_pyramids", "-no_smooth", "-freeze_sfmesh"}, 0},
                                     {{"create_pyramids", "-n_smoothing_steps"}, 1},
                                     {{"create_pyramids", "-n_smoothing_steps", "x"}, 1},
                                     {{"create_pyramids", "-get_best_ratio", "3x"}, 1},
                                     {{"create_pyramids", "-bogus"}, 1}}) {
    std::vector<std::string> w = c.words;
    std::vector<char*> argv;
    for (std::string& x : w) argv.push_back(x.data());
    captured().clear();
    EXPECT_EQ(create_pyramids(int(argv.size()), argv.data(), nullptr, &capture), c.rc) << c.words.back();
    // The usage text is expected on failure only; what the successful run prints is not checked.
    if (c.rc == 1) {
      EXPECT_EQ(captured(),
                "Usage: create_pyramids [-graphics] [-no_smooth] [-sm_before]  [-collapse_apexes]  [-freeze_sfmesh]"
                " [-get_best_ratio <n> ] [-n_smoothing_steps <n> ]");
    }
  }
  // The block is made of tetrahedra with triangles on its surface, so there is no quad to collect.
  EXPECT_TRUE(collect_interface_quads(m).empty());
  smooth_target_mesh = nullptr;
  std_mesh_delete(m);
}

}  // namespace
}  // namespace gridbrick
