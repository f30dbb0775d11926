// Whether the model asks for a smaller cell: the reach of size rules, the model's largest size,
// gaps between plates with the declarations that excuse them, curves, the hull tests under them
// and the merge pairs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "geometry/curve.h"
#include "geometry/model.h"
#include "geometry/pre_point.h"
#include "geometry/read_model.h"
#include "geometry/size_queries.h"
#include "geometry/surface.h"
#include "geometry/thin_cut.h"
#include "geometry/trim_loop.h"
#include "utils/family_table.h"

#include "model_test_support.h"

namespace gridbrick {
namespace {

// A plate [0,1]^2 at height z of n by n squares.
std::string plate(const char* name, const char* family, double z, int n, const char* options = "") {
  std::ostringstream o;
  o << "define_surface name " << name << " family " << family << " " << options << "\n";
  o << "unstruct_mesh n_points " << (n + 1) * (n + 1) << " n_triangles " << 2 * n * n << "\n";
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) o << double(i) / n << " " << double(j) / n << " " << z << "\n";
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const int a = j * (n + 1) + i, b = a + 1, c = a + n + 2, d = a + n + 1;
      o << a << " " << b << " " << c << "\n" << a << " " << c << " " << d << "\n";
    }
  return o.str();
}

// A straight curve along x at height z, from x 0 to 1 in 10 segments.
std::string rail(const char* name, double z, const char* options) {
  std::ostringstream o;
  o << "define_curve name " << name << " family R " << options << "\n";
  o << "unstruct_curve n_points 11 n_edges 10\n";
  for (int i = 0; i <= 10; ++i) o << i / 10.0 << " 0.5 " << z << "\n";
  for (int i = 0; i < 10; ++i) o << i << " " << i + 1 << "\n";
  return o.str();
}

// The eight corners of a cube with side e and lowest corner (x, y, z).
std::vector<float> cube(float x, float y, float z, float e) {
  std::vector<float> p;
  for (int c = 0; c < 8; ++c) {
    p.push_back(x + ((c & 1) ? e : 0));
    p.push_back(y + ((c & 2) ? e : 0));
    p.push_back(z + ((c & 4) ? e : 0));
  }
  return p;
}

int classify(const std::vector<float>& pts) { return pj_classify_cell(static_cast<int>(pts.size() / 3), pts.data(), 0); }

class CellSize : public FreshModelTest {
 protected:
  void load(const std::string& text) {
    const std::string p = scratch_.path() + "/m.geodef";
    FILE* f = std::fopen(p.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(("set_triangulation_tolerance 0.001\n" + text).c_str(), f);
    std::fclose(f);
    ASSERT_EQ(read_model(p.c_str(), 0.0, capture, 0, 0, 0, nullptr), 0) << g_out;
  }
  scratch_directory scratch_{"cell_size_test"};
};

TEST_F(CellSize, TheReachOfASizeRuleGrowsWithItsRatio) {
  // Size 0.1, width 2, ratio 1.2: a cell of size 1 is reached within 0.2 + 0.1 (1.2^12 - 1) / 0.2.
  EXPECT_NEAR(size_rule_growth(1.2f, 0.1f, 1.0f), 0.1 * (std::pow(1.2, 12) - 1) / 0.2, 1e-4);
  EXPECT_EQ(size_rule_growth(1.0f, 0.1f, 1.0f), 0.0f);   // no growth at ratio 1
  EXPECT_EQ(size_rule_growth(1.2f, 0.1f, 0.11f), 0.0f);  // the cell is within one growth step
  EXPECT_EQ(size_rule_growth(1.2f, 0.0f, 1.0f), 0.0f);
  load(plate("p", "P", 0.0, 4, "tetra_size 0.1 width 2 size_ratio 1.2"));
  const struct {
    float gap;
    int code;
  } cases[] = {{0.5f, 2}, {4.0f, 2}, {5.0f, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gap);
    EXPECT_EQ(classify(cube(0, 0, c.gap, 1.0f)), c.code);
    // A tetrahedron is measured by its longest edge: a regular one of edge 1 has the same reach.
    const float g = c.gap;
    const std::vector<float> tet = {0, 0, g, 1, 0, g, 0.5f, 0.8660254f, g, 0.5f, 0.2886751f, g + 0.8164966f};
    EXPECT_EQ(classify(tet), c.code);
  }
  // A cell no larger than the surface's size is never refined by it.
  EXPECT_EQ(classify(cube(0.2f, 0.2f, -0.04f, 0.08f)), 0);
}

TEST_F(CellSize, ACellLargerThanTheModelsLargestSizeIsRefinedAnywhere) {
  load(plate("p", "P", 0.0, 2) + "define_model 3\n");
  EXPECT_EQ(classify(cube(100, 100, 100, 4.0f)), 4);
  EXPECT_EQ(classify(cube(100, 100, 100, 2.0f)), 0);
  // Bad input is refused with a message, never read past.
  testing::internal::CaptureStdout();
  const float one[3] = {0, 0, 0};
  EXPECT_EQ(pj_classify_cell(9, one, 0), 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("1 to 8 corner points"), std::string::npos);
}

TEST_F(CellSize, AGapBetweenPlatesIsRefinedUnlessItIsExcused) {
  // Plates 0.6 apart with natural size 0.1; a cell of 0.4 between them, enlarged twice, sees both.
  const std::string plates = plate("a", "A", 0.0, 4) + plate("b", "B", 0.6, 4);
  const struct {
    const char* what;
    std::string extra;
    bool refined;
  } cases[] = {
      {"a gap", "define_model 10 natural_size 0.1 n_cells_in_gap 2\n", true},
      {"merged families", "merge_surface A B\ndefine_model 10 natural_size 0.1 n_cells_in_gap 2\n", false},
      {"a thin cut", "define_thin_cut A B\ndefine_model 10 natural_size 0.1 n_cells_in_gap 2\n", false},
      {"wall thickness ignored", "define_model 10 natural_size 0.1 n_cells_in_gap 2 ignore_wall_thickness\n", false},
      {"no natural size", "define_model 10 n_cells_in_gap 2\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    pj_delete_model(0);
    clear_family_table();
    pj_set_current_model(pj_new_model());
    load(plates + c.extra);
    const int code = classify(cube(0.3f, 0.3f, 0.1f, 0.4f));
    if (c.refined) EXPECT_EQ(code % 8, 2) << code;
    else EXPECT_EQ(code, 0);
  }
}

TEST_F(CellSize, CurvesRefineWithinTheirWidthAndWidthZeroOnlyWhereTouched) {
  load(rail("wide", 0.0, "tetra_size 0.1 width 2") + rail("thin", 3.0, "tetra_size 0.1"));
  const struct {
    const char* what;
    std::vector<float> cell;
    int code;
  } cases[] = {
      {"within the width", cube(0.4f, 0.4f, 0.15f, 0.2f), 8 * 0 + 1},
      {"beyond the width", cube(0.4f, 0.4f, 0.5f, 0.2f), 0},
      {"touching the thin curve", cube(0.4f, 0.4f, 2.9f, 0.2f), 8 * 1 + 1},
      {"near the thin curve", cube(0.4f, 0.4f, 3.05f, 0.2f), 0},
      {"small as the curve's size", cube(0.46f, 0.46f, -0.04f, 0.08f), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(classify(c.cell), c.code) << c.what;
}

TEST_F(CellSize, TheNaturalSizeReachesCurvesAndTheGapBetweenThem) {
  // Two rails 0.12 apart; the natural size, cut by a curve's own minimum, is each curve's natural
  // size and the model's smallest, and a cell across the gap is refined by it.
  const struct {
    const char* what;
    const char* options;
    const char* model;
    float curve_natural, model_natural;
    int gap_code;
  } cases[] = {
      {"natural size", "tetra_size 1", "define_model 10 natural_size 0.1 n_cells_in_gap 2\n", 0.1f, 0.1f, 1},
      {"a smaller curve minimum", "tetra_size 1 min 0.04", "define_model 10 natural_size 0.1 n_cells_in_gap 2\n",
       0.04f, 0.04f, 1},
      // Without a natural size the curves keep their own (-1: not compared).
      {"no natural size", "tetra_size 1", "define_model 10 n_cells_in_gap 2\n", -1.0f, 0.0f, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    pj_delete_model(0);
    clear_family_table();
    pj_set_current_model(pj_new_model());
    load(rail("a", 0.0, c.options) + rail("b", 0.12, c.options) + c.model);
    // A cell of 0.2 holding both rails, above the natural size and below the curves' own sizes.
    EXPECT_EQ(classify(cube(0.4f, 0.4f, -0.04f, 0.2f)) % 8, c.gap_code);
    EXPECT_FLOAT_EQ(pj_current_model()->min_natural_size, c.model_natural);
    if (c.curve_natural >= 0) {
      for (int i = 0; i < 2; ++i) EXPECT_FLOAT_EQ(pj_curve(i)->natural_size, c.curve_natural);
    }
  }
}

TEST_F(CellSize, HullTestsAndThePointInsideAHexahedron) {
  const std::vector<float> box = cube(0, 0, 0, 1);
  const float near_pt[3] = {1.5f, 0.5f, 0.5f}, inside[3] = {0.5f, 0.5f, 0.5f}, corner_pt[3] = {1, 1, 1};
  EXPECT_EQ(hulls_within(1, near_pt, 8, box.data(), 0.6f, 7, 0), 1);
  EXPECT_EQ(hulls_within(1, near_pt, 8, box.data(), 0.4f, 7, 0), 0);
  EXPECT_EQ(hulls_within(1, inside, 8, box.data(), 0.0f, 7, 1), 1);
  EXPECT_EQ(hulls_within(1, near_pt, 8, box.data(), 0.0f, 7, 1), 0);
  EXPECT_EQ(hulls_within(1, corner_pt, 8, box.data(), 0.0f, 7, 0), 1);
  double d = -5;
  hull_distance_points(1, near_pt, 8, box.data(), &d);
  EXPECT_NEAR(d, 0.5, 1e-6);
  size_query_box cell;
  cell.from_points(8, box.data());
  const float t0[3] = {0.5f, 0.5f, 2}, t1[3] = {1.5f, 0.5f, 2}, t2[3] = {0.5f, 1.5f, 2};
  const float c0[3] = {0.5f, 0.5f, -1}, c1[3] = {0.5f, 0.5f, 2}, c2[3] = {0.6f, 0.6f, 0.5f};
  EXPECT_EQ(cell_near_triangle(cell, t0, t1, t2, 0.0f, 3), 0);
  EXPECT_EQ(cell_near_triangle(cell, t0, t1, t2, 1.5f, 3), 1);
  EXPECT_EQ(cell_near_triangle(cell, c0, c1, c2, 0.0f, 3), 1);
}

TEST_F(CellSize, TheFamilyWarningComesOncePerUnorderedPair) {
  for (const char* f : {"F1", "F2", "F3", "F4", "F5", "F6", "F7"}) (void)family_number(f, capture, 1);
  const int a = family_number("F7", capture, 0), b = family_number("F3", capture, 0);
  testing::internal::CaptureStdout();
  warn_close_families(a, b);
  warn_close_families(b, a);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string line = "distance between families F7 and F3 is smaller than natural size\n";
  EXPECT_EQ(out, line);
}

TEST_F(CellSize, MergePairsAreKeptAsGivenAndWrittenBack) {
  load(plate("p", "A", 0.0, 1) + "prescribed_point 0 0 0 family B name Q\nprescribed_point 1 0 0 family C name R\n" +
       "merge_surface A B\nmerge_surface B A\n");
  ASSERT_EQ(pj_n_merge_pairs(), 2);
  int p[2];
  pj_merge_pair(1, p);
  EXPECT_EQ(p[0], std::min(family_number("A", capture, 0), family_number("B", capture, 0)));
  EXPECT_EQ(pj_families_merged(family_number("B", capture, 0), family_number("A", capture, 0)), 1);
  // Entities by kind (0 point, 1 curve, 2 surface): merged through their families, never with
  // themselves; another kind has no family.
  const int plate_id = pj_surface_index("p"), q = pj_pre_point_index("Q"), r = pj_pre_point_index("R");
  EXPECT_EQ(pj_entities_merged(0, q, 2, plate_id), 1);
  EXPECT_EQ(pj_entities_merged(0, r, 2, plate_id), 0);
  EXPECT_EQ(pj_entities_merged(2, plate_id, 2, plate_id), 0);
  EXPECT_EQ(pj_entities_merged(3, plate_id, 2, plate_id), 0);
  testing::internal::CaptureStdout();
  pj_merge_pair(2, p);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("merge family out of range"), std::string::npos);
  EXPECT_EQ(p[0], -1);
  const std::string path = scratch_.path() + "/out.geodef";
  ASSERT_EQ(pj_write_geodef(path.c_str(), "test", 100), 0);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  const std::string written = text.str();
  const size_t first = written.find("merge_surface A B\n");
  ASSERT_NE(first, std::string::npos) << written;
  EXPECT_NE(written.find("merge_surface A B\n", first + 1), std::string::npos) << written;
  g_out.clear();
  char w0[] = "merge_surface", w1[] = "A";
  char* argv[] = {w0, w1};
  EXPECT_EQ(merge_surface_command(2, argv, nullptr, capture), 1);
  EXPECT_NE(g_out.find("Usage: merge_surface family1 family2"), std::string::npos);
}

// A quadrilateral of two triangles through four corners.
std::string quad(const char* name, const std::vector<double>& c) {
  std::ostringstream o;
  o << "define_surface name " << name << " family W\nunstruct_mesh n_points 4 n_triangles 2\n";
  for (int k = 0; k < 4; ++k) o << c[3 * k] << " " << c[3 * k + 1] << " " << c[3 * k + 2] << "\n";
  o << "0 1 2\n0 2 3\n";
  return o.str();
}

// One loop on the surface with one coedge on the curve.
void edge_loop(int surface, int curve) {
  surface_record* s = pj_surface(surface);
  loop_list loops;
  loops.push_back(std::make_unique<loop>());
  auto e = std::make_unique<coedge>();
  e->lp = loops[0].get();
  coedge_link_curve(*e, pj_curve(curve));
  loops[0]->coedges.push_back(std::move(e));
  surface_set_loops(s, std::move(loops));
}

TEST_F(CellSize, CoplanarSurfacesAcrossAGapFaceItThroughTheNeighboursOfTheirEdges) {
  load(quad("a", {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}) + quad("b", {1.1, 0, 0, 2.1, 0, 0, 2.1, 1, 0, 1.1, 1, 0}) +
       quad("na", {1, 0, 0, 1, 1, 0, 1, 1, -1, 1, 0, -1}) + quad("nb", {1.1, 0, 0, 1.1, 1, 0, 1.1, 1, -1, 1.1, 0, -1}) +
       "define_curve name ea family R\nunstruct_curve n_points 2 n_edges 1\n1 0 0\n1 1 0\n0 1\n"
       "define_curve name eb family R\nunstruct_curve n_points 2 n_edges 1\n1.1 0 0\n1.1 1 0\n0 1\n");
  const int a = pj_surface_index("a"), b = pj_surface_index("b");
  const double c[3] = {1.05, 0.5, 0.0};
  // Without edges neither surface faces the gap between them.
  EXPECT_EQ(parallel_surfaces(pj_surface(a), pj_surface(b), c), 1);
  edge_loop(a, pj_curve_index("ea"));
  edge_loop(pj_surface_index("na"), pj_curve_index("ea"));
  EXPECT_EQ(parallel_surfaces(pj_surface(a), pj_surface(b), c), 1);  // b has no edge yet
  edge_loop(b, pj_curve_index("eb"));
  edge_loop(pj_surface_index("nb"), pj_curve_index("eb"));
  EXPECT_EQ(parallel_surfaces(pj_surface(a), pj_surface(b), c), 0);
}

}  // namespace
}  // namespace gridbrick
