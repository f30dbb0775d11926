// The viewer's commands: which surfaces they show or erase, their messages and usage lines, the
// picks that never come, and the displays of polyhedra, material and prescribed points.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "geometry/csystem.h"
#include "geometry/display_commands.h"
#include "geometry/read_model.h"
#include "geometry/surface.h"
#include "model_test_support.h"
#include "utils/command_interp.h"

namespace gridbrick {
namespace {

// Runs the viewer's commands from word lists against a small model and checks the return code, the
// text in g_out and what is on display. SetUp writes and reads a model of three one-triangle
// surfaces, a prescribed point and a cylindrical system; run chooses the procedure by the first
// word, and shown lists the surfaces holding a display handle. Displays and g_out carry over
// between calls in one test, so the order of calls matters and g_out is cleared before a fresh
// comparison.
class DisplayCommands : public FreshModelTest {
 protected:
  void SetUp() override {
    FreshModelTest::SetUp();
    std::string t = "set_triangulation_tolerance 0.001\n";
    const char* fam[3] = {"WALL", "WALL", "INLET"};
    for (int k = 0; k < 3; ++k) {
      // k serves as surface number, name suffix and height, so s1 is surface 1 at z = 1.
      const std::string z = std::to_string(k);
      t += std::string("define_surface name s") + z + " family " + fam[k] +
           "\nunstruct_mesh n_points 3 n_triangles 1\n0 0 " + z + "\n1 0 " + z + "\n0 1 " + z + "\n0 1 2\n";
    }
    t += "prescribed_point 0 0 0 family WALL name P0\n"
         "define_coordinate_system name cyl type cylindrical origin 0 0 0 zaxis 0 0 1 xaxis 1 0 0\n";
    const std::string p = scratch_.path() + "/m.geodef";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before read_model opens it.
    std::ofstream(p) << t;
    ASSERT_EQ(read_model(p.c_str(), 0.0, capture, 0, 0, 0, nullptr), 0) << g_out;
    // Drops what reading the model printed, since some tests compare the whole of g_out.
    g_out.clear();
  }
  int run(std::vector<const char*> words) {
    std::vector<char*> w;
    for (const char* x : words) w.push_back(const_cast<char*>(x));
    // The closing null is not counted in argc, which comes from words.
    w.push_back(nullptr);
    const int argc = static_cast<int>(words.size());
    command_proc proc = nullptr;
    const std::string k = words[0];
    // The plural matches display_surfaces, erase_surfaces and show_surfaces, but not
    // select_surface, which has its own branch. A new command needs a branch too, because proc
    // starts null and is called unconditionally.
    if (k.find("surfaces") != std::string::npos || k == "show")
      proc = display_surfaces_command;
    else if (k == "select_surface")
      proc = select_surface_command;
    else if (k == "orient")
      proc = orient_command;
    else if (k == "dd")
      proc = display_density_poly_command;
    else if (k == "display_materials")
      proc = display_materials_command;
    else if (k == "dp")
      proc = display_points_command;
    else if (k == "sc")
      proc = select_curve_command;
    return proc(argc, w.data(), nullptr, capture);
  }
  std::vector<int> shown() {
    std::vector<int> out;
    for (int i = 0; i < pj_n_surfaces(); ++i)
      if (pj_surface(i)->display_handle) out.push_back(i);
    return out;
  }
  scratch_directory scratch_{"display_test"};
};

TEST_F(DisplayCommands, SurfacesAreShownAndErasedByFamilyPatternAndLevel) {
  EXPECT_EQ(run({"display_surfaces"}), 0);
  EXPECT_EQ(shown(), (std::vector<int>{0, 1, 2}));
  // s0 and s1 belong to WALL, so only the INLET surface 2 remains.
  EXPECT_EQ(run({"erase_surfaces", "WALL"}), 0);
  EXPECT_EQ(shown(), std::vector<int>{2});
  // Showing erases what was shown first, unless asked not to.
  EXPECT_EQ(run({"display_surfaces", "s0", "simpler", "color", "red"}), 0);
  EXPECT_EQ(shown(), std::vector<int>{0});
  // The word "simpler" sets level 2, and red is colour number 1.
  EXPECT_EQ(surface_display_level(0), 2);
  EXPECT_EQ(surface_display_colour(0), 1);
  EXPECT_EQ(run({"display_surfaces", "no_erase", "s*", "level_of_detail", "4"}), 0);
  EXPECT_EQ(shown(), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(surface_display_level(1), 4);
  // A word that is neither a family nor a surface name shows nothing.
  EXPECT_EQ(run({"display_surfaces", "nothing_like_it"}), 0);
  EXPECT_TRUE(shown().empty());
  // With no_families, WALL is matched against surface names only, and no surface has that name.
  EXPECT_EQ(run({"display_surfaces", "no_families", "WALL"}), 0);
  EXPECT_TRUE(shown().empty());
}

TEST_F(DisplayCommands, BadWordsGiveTheirMessages) {
  struct bad_case {
    std::vector<const char*> words;
    const char* message;
  };
  // Each message is searched for as a fragment, so two display_surfaces rows can check different
  // stretches of a usage text.
  const bad_case cases[] = {
      {{"show_surfaces"}, "show_surfaces must be invoked with display or erase"},
      {{"display_surfaces", "level_of_detail"}, "Usage: display_surfaces [color color]"},
      {{"display_surfaces", "color", "purple"}, " [simpler] [full] [indices] [level_of_detail <lvl>]"},
      {{"display_surfaces", "sizes", ">"}, "missing value for limit"},
      {{"display_surfaces", "sizes", ">", "x"}, "error scanning limit"},
      {{"orient", "+q"}, "Usage: orient {+|-}{x|y|z}|iso|{x y z}"},
      {{"dd", "now"}, "Usage: dd"},
      {{"dp", "nobody"}, "Usage dp [erase] [ fam1_name/num fam2_name/num... ] [as_dots]"},
      {{"select_surface", "1", "x", "3"}, "error scanning location"},
  };
  for (const bad_case& c : cases) {
    // Without this, a message left by an earlier row could satisfy the search.
    g_out.clear();
    EXPECT_EQ(run(c.words), 1) << c.words[0];
    EXPECT_NE(g_out.find(c.message), std::string::npos) << c.words[0] << " -> " << g_out;
  }
}

TEST_F(DisplayCommands, PicksEndAtOnceAndPointsFindTheirSurface) {
  // The point is over the inside of the triangles, 0.1 from s1 at z = 1 and 0.9 from s2 at z = 2.
  EXPECT_EQ(run({"select_surface", "0.2", "0.2", "1.1"}), 0);
  EXPECT_EQ(g_out, "s1\n");
  g_out.clear();
  // Without coordinates there is no point to search from; the command still succeeds and leaves a
  // bare line end.
  EXPECT_EQ(run({"select_surface"}), 0);
  EXPECT_EQ(g_out, "\n");
  g_out.clear();
  EXPECT_EQ(run({"sc"}), 0);
  EXPECT_EQ(g_out, "\n");
  g_out.clear();
  EXPECT_EQ(run({"orient", "-z"}), 0);
  EXPECT_EQ(g_out, "");
  ASSERT_EQ(set_variable("coordinate_system", "cyl"), 0);
  EXPECT_EQ(run({"orient", "+x"}), 0);
  // Unset before the comparison, so the cylindrical system does not outlast the one command that
  // needs it.
  unset_variable("coordinate_system");
  EXPECT_EQ(g_out, "coorinate system is not cartesian\naligning in global system\n");
}

TEST_F(DisplayCommands, PolyhedraMaterialAndPrescribedPointsAreShownAndErased) {
  EXPECT_EQ(run({"dd"}), 0);
  EXPECT_TRUE(density_polys_displayed());
  EXPECT_EQ(run({"dd", "erase"}), 0);
  EXPECT_FALSE(density_polys_displayed());
  EXPECT_EQ(run({"display_materials"}), 0);
  EXPECT_TRUE(material_points_displayed());
  EXPECT_EQ(run({"display_materials", "erase"}), 0);
  EXPECT_FALSE(material_points_displayed());
  // WALL is the point's family and P0 its name, so both words select the same point.
  EXPECT_EQ(run({"dp", "WALL", "P0", "as_dots"}), 0);
  EXPECT_TRUE(pre_points_displayed());
  // An unknown word is accepted together with erase, whereas "dp nobody" alone is a usage error.
  EXPECT_EQ(run({"dp", "erase", "nobody"}), 0);
  EXPECT_FALSE(pre_points_displayed());
}

}  // namespace
}  // namespace gridbrick
