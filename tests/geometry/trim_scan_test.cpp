// Scanning of trimmed B-spline surfaces: the first lines of a direction, the evaluation of refined
// grids, the halving of cells crowded with trim points and the refinement where the surface bends.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "geometry/line_hits.h"
#include "geometry/param_surface.h"
#include "geometry/trim_scan.h"
#include "geometry/trim_setup.h"
#include "model_test_support.h"

namespace gridbrick {
namespace {

struct lines_case {
  const char* name;
  int order;
  std::vector<double> knots;  // full knot vector
  std::vector<double> lines;
  std::vector<int> creases;
};

TEST(TrimScan, FirstLinesFollowTheKnotsTheirCreasesAndMidpoints) {
  const lines_case cases[] = {
      // Three lines are too few: four at fixed fractions of the range take their place.
      {"order 2, knots 0 1 2", 2, {0, 0, 1, 2, 2}, {0, 0.6, 1.4, 2}, {0, 0, 0, 0}},
      {"order 2, knots 0 1 2 3", 2, {0, 0, 1, 2, 3, 3}, {0, 1, 2, 3}, {1, 1, 1, 1}},
      {"single cubic span", 4, {0, 0, 0, 0, 1, 1, 1, 1}, {0, 0.3, 0.7, 1}, {0, 0, 0, 0}},
      // A triple knot of a cubic is a crease: midpoints go between it and the ends.
      {"cubic, triple knot", 4, {0, 0, 0, 0, 0.5, 0.5, 0.5, 1, 1, 1, 1}, {0, 0.25, 0.5, 0.75, 1}, {1, 0, 1, 0, 1}},
      // A double knot is an ordinary line.
      {"cubic, double knot", 4, {0, 0, 0, 0, 0.25, 0.5, 0.5, 0.75, 1, 1, 1, 1}, {0, 0.25, 0.5, 0.75, 1}, {1, 0, 0, 0, 1}},
  };
  for (const lines_case& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = static_cast<int>(c.knots.size()) - c.order;
    const BSplineDir d(c.order, n, c.knots.data());
    std::vector<double> lines;
    std::vector<int> creases;
    scan_initial_lines(d, c.knots.front(), c.knots.back(), lines, creases);
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(creases, c.creases);
  }
}

TEST(TrimScan, ManyKnotsAreThinnedToAtMostTheLineLimit) {
  std::vector<double> knots = {0, 0, 0};
  for (int k = 0; k <= 3000; ++k) knots.push_back(k);
  knots.insert(knots.end(), {3000, 3000, 3000});
  const BSplineDir d(4, static_cast<int>(knots.size()) - 4, knots.data());
  std::vector<double> lines;
  std::vector<int> creases;
  scan_initial_lines(d, 0, 3000, lines, creases);
  EXPECT_LE(static_cast<int>(lines.size()), k_scan_max_lines);
  EXPECT_GT(static_cast<int>(lines.size()), k_scan_max_lines / 2);
  EXPECT_EQ(lines.front(), 0.0);
  EXPECT_EQ(lines.back(), 3000.0);
}

// A bicubic single-span patch bulging in z.
BSpline bulge() {
  const double k[8] = {0, 0, 0, 0, 1, 1, 1, 1};
  BSpline b(3, 4, 4, 4, 4, k, k);
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) {
      double* c = b.coefs.data() + 3 * (i + 4 * j);
      c[0] = i / 3.0, c[1] = j / 3.0, c[2] = (i == 1 || i == 2) && (j == 1 || j == 2) ? 0.5 : 0.0;
    }
  b.error = 1e-12;
  return b;
}

TEST(TrimScan, ARefinedGridReusesTheOldNodesAndMatchesTheSpline) {
  const BSpline b = bulge();
  const std::vector<double> u0 = {0, 0.3, 0.7, 1}, v0 = {0, 0.3, 0.7, 1};
  const std::vector<double> u1 = {0, 0.15, 0.3, 0.7, 1}, v1 = {0, 0.3, 0.5, 0.7, 0.85, 1};
  std::vector<float> g0(3 * 16), g1(3 * u1.size() * v1.size());
  const scan_degenerate_sides none;
  ASSERT_EQ(scan_surface_eval_grid(b, 0, 0, nullptr, nullptr, nullptr, 4, 4, u0.data(), v0.data(), g0.data(), none), 0);
  ASSERT_EQ(scan_surface_eval_grid(b, 4, 4, u0.data(), v0.data(), g0.data(), 5, 6, u1.data(), v1.data(), g1.data(), none), 0);
  for (size_t j = 0; j < v1.size(); ++j)
    for (size_t i = 0; i < u1.size(); ++i) {
      const double uv[2] = {u1[i], v1[j]};
      double p[3];
      eval_surface(b, uv, p, nullptr, 0);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(g1[3 * (i + j * u1.size()) + k], p[k], 1e-6) << i << " " << j;
    }
  // Old nodes are copied as they were.
  EXPECT_EQ(g1[3 * (2 + 3 * u1.size()) + 2], g0[3 * (1 + 2 * 4) + 2]);
}

TEST(TrimScan, GridsThatAreNoRefinementFail) {
  const BSpline b = bulge();
  const scan_degenerate_sides none;
  struct fail_case {
    const char* name;
    std::vector<double> old_u, new_u;
    const char* message;
  };
  const fail_case cases[] = {
      {"zero-width range", {}, {0.5, 0.5, 0.5, 0.5}, "params identical"},
      {"old line dropped", {0, 0.3, 0.7, 1}, {0, 0.3, 0.6, 1}, "params not a subset"},
  };
  const std::vector<double> v = {0, 0.3, 0.7, 1};
  std::vector<float> old(3 * 16, 0.0f), out(3 * 16);
  for (const fail_case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStdout();
    const int on = static_cast<int>(c.old_u.size());
    const int rc = scan_surface_eval_grid(b, on, on ? 4 : 0, c.old_u.data(), v.data(), old.data(), 4, 4, c.new_u.data(),
                                          v.data(), out.data(), none);
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, 1);
    EXPECT_NE(said.find(c.message), std::string::npos) << said;
  }
}

TEST(TrimScan, ACollapsedSideIsOnePoint) {
  // The v end row of a bicubic patch pinched to nearly one point: the side told collapsed is
  // made one point exactly.
  BSpline b = bulge();
  for (int i = 0; i < 4; ++i) {
    double* c = b.coefs.data() + 3 * (i + 4 * 3);
    c[0] = 0.1 * (1 + 1e-5 * i), c[1] = 1.0 / 3.0, c[2] = 0.7;
  }
  const std::vector<double> u = {0, 0.1, 0.3, 0.7, 0.9, 1}, v = {0, 0.3, 0.7, 1};
  std::vector<float> g(3 * u.size() * v.size());
  scan_degenerate_sides sides;
  sides.side[3] = true;
  ASSERT_EQ(scan_surface_eval_grid(b, 0, 0, nullptr, nullptr, nullptr, 6, 4, u.data(), v.data(), g.data(), sides), 0);
  for (size_t i = 1; i < u.size(); ++i)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(g[3 * (i + 3 * u.size()) + k], g[3 * (3 * u.size()) + k]) << i;
}

TEST(TrimScan, MeasuresOfBendAndWarp) {
  const float a[3] = {0, 0, 0}, b[3] = {1, 1, 0}, c[3] = {2, 0, 0};
  // A parabola through the three at equal steps bulges by its middle point's distance.
  EXPECT_FLOAT_EQ(three_point_deviation(a, b, c, 0, 1, 2), 1.0f);
  // Off-centre parameters scale up the bulge.
  EXPECT_FLOAT_EQ(three_point_deviation(a, b, c, 0, 0.5, 2), 1.0f / 0.75f);
  EXPECT_EQ(three_point_deviation(a, b, c, 1, 1, 1), 0.0f);
  const float p0[3] = {0, 0, 0}, p1[3] = {1, 0, 0}, p2[3] = {1, 1, 1}, p3[3] = {0, 1, 0};
  EXPECT_NEAR(quad_warp(p0, p1, p2, p3), 0.5f / std::sqrt(6.0f), 1e-6f);
  const float q2[3] = {1, 1, 0};
  EXPECT_EQ(quad_warp(p0, p1, q2, p3), 0.0f);
}

class TrimScanModel : public FreshModelTest {
 protected:
  int read_text(const std::string& text) {
    pj_delete_model(0);
    clear_family_table();
    g_out.clear();
    testing::internal::CaptureStdout();
    const int rc = read_model_text(dir_, text);
    out_ = testing::internal::GetCapturedStdout() + g_out;
    return rc;
  }
  scratch_directory dir_{"trim_scan_test"};
  std::string out_;
};

// A flat order-2 plate over [0, 3]^2 (knot lines 0 1 2 3, all creases) trimmed by its border,
// whose bottom edge carries `crowd` points in the cell at the origin (the loop's first and last
// point make two more).
std::string crowded_plate(int crowd) {
  std::string t = "set_triangulation_tolerance 0.001\ndefine_surface name plate family WALL\ntrim_surface n_loops 1\n";
  t += "loop n_curves 1\npolyline n_points " + std::to_string(crowd + 5) + "\n0 0\n";
  for (int k = 1; k <= crowd; ++k) t += std::to_string(0.9 * k / crowd) + " 0\n";
  t += "3 0\n3 3\n0 3\n0 0\n";
  t += "bspline\n4,4,2,2,0\n0,0,1,2,3,3\n0,0,1,2,3,3\n";
  for (int j = 0; j <= 3; ++j)
    for (int i = 0; i <= 3; ++i) t += std::to_string(i) + "," + std::to_string(j) + ",0\n";
  return t + "return\n";
}

TEST_F(TrimScanModel, ACellWithMoreThanAHundredTrimPointsIsHalvedBothWays) {
  struct crowd_case {
    int crowd;
    std::vector<double> lines;
  };
  const crowd_case cases[] = {
      {98, {0, 1, 2, 3}},       // 100 points in the cell
      {99, {0, 0.5, 1, 2, 3}},  // 101
  };
  for (const crowd_case& c : cases) {
    SCOPED_TRACE(c.crowd);
    ASSERT_EQ(read_text(crowded_plate(c.crowd)), 0) << out_;
    const param_surface* s = as_param_surface(pj_surface(0));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->grid_u, c.lines);
    EXPECT_EQ(s->grid_v, c.lines);
    EXPECT_EQ(s->grid_nu, static_cast<int>(c.lines.size()));
  }
}

// A plate with a step: the interior knot u = 1 has the order's multiplicity, which the reader
// mends to two knots 1e-7 apart, so the surface climbs one unit within that span. No grid of
// lines resolves the step; the scan stops after a bounded number of rounds instead of adding the
// two lines beside the step, round after round, up to the line limit.
TEST_F(TrimScanModel, AStepTheLinesCannotResolveEndsTheScanInBoundedRounds) {
  std::string t = "set_triangulation_tolerance 0.001\ndefine_surface name step family WALL\ntrim_surface n_loops 1\n";
  t += "loop n_curves 1\npolyline n_points 5\n0 0\n2 0\n2 1\n0 1\n0 0\n";
  t += "bspline\n4,2,2,2,0\n0,0,1,1,2,2\n0,0,1,1\n";
  for (int j = 0; j <= 1; ++j) t += "0," + std::to_string(j) + ",0\n1," + std::to_string(j) + ",0\n1," +
                                   std::to_string(j) + ",1\n2," + std::to_string(j) + ",1\n";
  t += "return\n";
  (void)read_text(t);
  const param_surface* s = as_param_surface(pj_surface(0));
  ASSERT_NE(s, nullptr) << out_;
  EXPECT_LE(s->grid_nu, 2 * k_scan_max_rounds) << out_;
  EXPECT_GT(s->grid_nu, 4);
}

}  // namespace
}  // namespace gridbrick
