// The grid definition commands read from a model file: stations per direction with their limits
// and order, the grid type with its flag, the origin and the skipped axes lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "geometry/grid_commands.h"
#include "geometry/read_model.h"
#include "model_test_support.h"

namespace gridbrick {
namespace {

// Feeds command text to the model reader through an in-memory stream, then checks the captured
// messages and the state the grid queries return. Each read clears g_out first, so a message check
// sees only the latest read. Grid state carries over between reads within a test, so later
// expectations depend on the order of the earlier commands.
class GridCommands : public FreshModelTest {
 protected:
  int read(const std::string& text) {
    g_out.clear();
    // The stream reads directly from text's buffer, so text must outlive it; mode "r" never writes
    // through the cast pointer.
    FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    const int r = read_model_stream(f, 0.001f, 0, 0, capture);
    std::fclose(f);
    return r;
  }
};

TEST_F(GridCommands, StationsAreCheckedAndAFailedDirectionStaysUndefined) {
  int n = -1;
  (void)read("define_grid i 0\n");
  EXPECT_NE(g_out.find("number of grid points illegal"), std::string::npos) << g_out;
  EXPECT_EQ(pj_grid_stations(0, &n), nullptr);
  (void)read("define_grid i 3\n0\n2\n1\n");
  // The index counts from zero: in 0, 2, 1 the station at index 2 drops from 2 to 1.
  EXPECT_NE(g_out.find("i-mesh value at 2 decreasing"), std::string::npos) << g_out;
  EXPECT_EQ(pj_grid_stations(0, &n), nullptr);
  EXPECT_EQ(n, 0);
  // Direction i can be defined here only because both failed attempts left it undefined; after
  // this success a further definition is refused.
  ASSERT_EQ(read("define_grid i 3\n0\n1\n2.5\ndefine_grid k 2\n-1\n1\n"), 0) << g_out;
  const float* s = pj_grid_stations(0, &n);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(s[2], 2.5f);
  ASSERT_NE(pj_grid_stations(2, &n), nullptr);
  EXPECT_EQ(n, 2);
  // Directions are numbered i = 0, j = 1, k = 2, and j has no stations yet.
  EXPECT_EQ(pj_grid_stations(1, &n), nullptr);
  (void)read("define_grid i 2\n0\n1\n");
  EXPECT_NE(g_out.find("grid already defined in i"), std::string::npos) << g_out;
  (void)read("define_grid x 2\n");
  EXPECT_NE(g_out.find("Usage: define_grid i|j|k number"), std::string::npos) << g_out;
  (void)read("define_grid j 20000\n");
  EXPECT_NE(g_out.find("number of grid points illegal"), std::string::npos) << g_out;
  (void)read("define_grid j 2\n0\n");
  // Two stations are announced but one is given, so index 1 is missing.
  EXPECT_NE(g_out.find("couldn't read 1th mesh point in j"), std::string::npos) << g_out;
}

TEST_F(GridCommands, TypeOriginAndAxes) {
  ASSERT_EQ(read("set_grid_type slant coarse_intersection\n"), 0) << g_out;
  EXPECT_EQ(pj_grid_type(), 3);
  EXPECT_EQ(pj_grid_coarse_intersection(), 1);
  ASSERT_EQ(read("set_grid_type cartesian\n"), 0);
  EXPECT_EQ(pj_grid_type(), 0);
  // Leaving out the flag word resets the 1 set by the previous command.
  EXPECT_EQ(pj_grid_coarse_intersection(), 0);
  (void)read("set_grid_type polar\n");
  EXPECT_NE(g_out.find("Usage: set_grid_type { cartesian | cylindrical | slant } [coarse_intersection]"),
            std::string::npos);
  ASSERT_EQ(read("set_origin 1 2.5 -3\n"), 0);
  float o[3];
  pj_grid_origin(o);
  EXPECT_EQ(o[1], 2.5f);
  EXPECT_EQ(o[2], -3.0f);
  (void)read("set_origin 4 x 5\n");
  EXPECT_NE(g_out.find("error reading origin"), std::string::npos);
  pj_grid_origin(o);
  EXPECT_EQ(o[0], 4.0f);  // read before the failure
  // Parsing stopped at x, so this is still the 2.5 of the earlier set_origin: a failed command
  // keeps its partial change.
  EXPECT_EQ(o[1], 2.5f);
  // The three axes lines are skipped, so the keyword after them is read.
  ASSERT_EQ(read("set_axes\n1 0 0\n0 1 0\n0 0 1\nset_grid_type cylindrical\n"), 0) << g_out;
  EXPECT_EQ(pj_grid_type(), 1);
  (void)read("set_axes\n1 0 0\n");
  EXPECT_NE(g_out.find("error reading axis"), std::string::npos) << g_out;
}

}  // namespace
}  // namespace gridbrick
