// The display_curves command: its usage errors, erasing first unless "no_erase", the selection by
// number, family and name, and the classes of curves by the number of surfaces using them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "geometry/curve.h"
#include "geometry/display_curves.h"
#include "geometry/surface.h"
#include "geometry/trim_loop.h"
#include "utils/family_table.h"

#include "model_test_support.h"

namespace gridbrick {
namespace {

// Checks which curves display_curves leaves on display for a given word list, and its messages for
// bad words. SetUp reads two surfaces and links three curves into their loops so that none, single
// and twice are used by zero, one and two surfaces. run adds the command word and clears g_out;
// shown then gives one digit per curve in that same order. Displays last from one run to the next
// within a test, which the no_erase test relies on.
class DisplayCurves : public FreshModelTest {
 protected:
  int none = -1, single = -1, twice = -1;
  scratch_directory dir_{"display_curves_test"};

  void SetUp() override {
    FreshModelTest::SetUp();
    ASSERT_EQ(read_model_text(dir_,
                              "set_triangulation_tolerance 0.001\n"
                              "define_surface name s0 family W\nunstruct_mesh n_points 3 n_triangles 1\n"
                              "0 0 0\n1 0 0\n0 1 0\n0 1 2\n"
                              "define_surface name s1 family W\nunstruct_mesh n_points 3 n_triangles 1\n"
                              "0 0 1\n1 0 1\n0 1 1\n0 1 2\n"),
              0)
        << g_out;
    // All three curves share this one segment, so they differ only in name, family and number of
    // uses.
    const float pts[] = {0, 0, 0, 1, 0, 0};
    const int e[] = {0, 1};
    none = define_mesh_curve("free", 0, 2, 1, pts, e, 0);
    single = define_mesh_curve("edge_one", family_number("RIM", nullptr, 1), 2, 1, pts, e, 0);
    // The curve bears the name of an option word, so that one word can act as both.
    twice = define_mesh_curve("no_erase", 0, 2, 1, pts, e, 0);
    put_loop(0, {single, twice});
    put_loop(1, {twice});
  }
  static void put_loop(int surface, const std::vector<int>& curves) {
    loop_list loops;
    loops.push_back(std::make_unique<loop>());
    for (int c : curves) {
      auto ce = std::make_unique<coedge>();
      // The loop is held by unique_ptr, so this raw back pointer stays valid when the list moves
      // into the surface.
      ce->lp = loops[0].get();
      coedge_link_curve(*ce, pj_curve(c));
      loops[0]->coedges.push_back(std::move(ce));
    }
    surface_set_loops(pj_surface(surface), std::move(loops));
  }
  static int run(std::vector<std::string> words) {
    // The first word is the command's own name, which the usage text repeats as "Usage: dc".
    words.insert(words.begin(), "dc");
    std::vector<char*> argv;
    // These pointers aim into the strings of words, which must not be resized or changed before
    // the call ends.
    for (auto& w : words) argv.push_back(w.data());
    g_out.clear();
    return display_curves(static_cast<int>(argv.size()), argv.data(), nullptr, capture);
  }
  std::string shown() const {
    std::string s;
    for (int id : {none, single, twice}) s += curve_display_handle(id) ? '1' : '0';
    return s;
  }
};

TEST_F(DisplayCurves, UsageErrorsAndHelp) {
  const std::string usage =
      "Usage: dc [curve_no] [erase] [color color] [sizes] [numbers] [names] [segnos]"
      " [control_points] [-singles] [-doubles] [-multis]";
  // The colour is missing, missing after another word, unknown, or in the wrong case: colour names
  // are case-sensitive.
  for (auto words : {std::vector<std::string>{"color"}, {"names", "color"}, {"color", "mauve"}, {"color", "Red"}}) {
    EXPECT_EQ(run(words), 1) << words.back();
    EXPECT_EQ(g_out, usage) << words.back();
  }
  EXPECT_EQ(run({"color", "cyan", "sizes"}), 0);
  EXPECT_EQ(g_out, "");
  g_out.clear();
  // With argc 0 there is not even a command name, and a different message comes out.
  EXPECT_EQ(display_curves(0, nullptr, nullptr, capture), 1);
  EXPECT_EQ(g_out, "display a given curve or all curve\n");
  EXPECT_EQ(color_number("black"), 0);
  EXPECT_EQ(color_number("yellow"), 3);
  EXPECT_EQ(color_number("white"), 7);
  EXPECT_EQ(color_number("grey"), -1);
}

TEST_F(DisplayCurves, SelectionsAndClasses) {
  struct Case {
    std::vector<std::string> words;
    const char* shown;  // free, edge_one, no_erase
  } cases[] = {
      {{}, "111"},
      {{"-singles"}, "010"},
      {{"-doubles"}, "001"},
      {{"-multis"}, "000"},
      {{"-singles", "-doubles"}, "011"},
      {{"1"}, "010"},
      {{"7"}, "111"},  // out of range: ignored, so nothing was selected
      {{"RIM"}, "010"},
      {{"edge*"}, "010"},
      {{"-doubles", "*"}, "001"},
      {{"0", "erase", "0"}, "000"},
  };
  // No row uses no_erase, so each starts from an empty display. In "-doubles *" the pattern
  // matches all three curves and the class keeps only twice, giving 001.
  for (const Case& k : cases) {
    std::string what;
    for (auto& w : k.words) what += w + " ";
    EXPECT_EQ(run(k.words), 0) << what;
    EXPECT_EQ(shown(), k.shown) << what;
  }
}

TEST_F(DisplayCurves, NoEraseKeepsWhatIsShownAndSelectsByThatName) {
  EXPECT_EQ(run({"free"}), 0);
  EXPECT_EQ(shown(), "100");
  // The word keeps "free" on display and also selects the curve called no_erase, hence 101.
  EXPECT_EQ(run({"no_erase"}), 0);
  EXPECT_EQ(shown(), "101");
  // Without it everything is erased first.
  EXPECT_EQ(run({"edge_one"}), 0);
  EXPECT_EQ(shown(), "010");
  // A dormant curve selected by name is erased ("no_erase" itself selects its namesake).
  pj_curve(single)->dormant = 1;
  // single is on display from the previous run and would be kept, so its digit drops to 0 only
  // because the curve is dormant.
  EXPECT_EQ(run({"no_erase", "edge_one"}), 0);
  EXPECT_EQ(shown(), "001");
}

}  // namespace
}  // namespace gridbrick
