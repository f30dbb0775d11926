// Clean-up of trim loops: spikes, stretches that turn back and small loops where a polyline
// crosses itself leave the loop, by themselves and in the chains of a plate read from a model.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "geometry/loop_normalize.h"
#include "geometry/param_surface.h"
#include "geometry/surface.h"
#include "geometry/surface_interior.h"
#include "geometry/trim_setup.h"
#include "model_test_support.h"

namespace gridbrick {
namespace {

struct cleanup_case {
  const char* what;
  std::vector<double> ring;      // the unit square's boundary with a fault on its right side
  std::vector<double> expected;  // the ring after the clean-up
};

const cleanup_case k_cases[] = {
    {"a spike out and back", {0, 0, 1, 0, 1, 0.5, 1.5, 0.5, 1, 0.5, 1, 1, 0, 1, 0, 0},
     {0, 0, 1, 0, 1, 0.5, 1, 1, 0, 1, 0, 0}},
    {"a stretch that turns back along itself", {0, 0, 1, 0, 0.5, 0, 1, 0, 1, 1, 0, 1, 0, 0},
     {0, 0, 0.5, 0, 1, 0, 1, 1, 0, 1, 0, 0}},
    {"a small loop where the polyline crosses itself", {0, 0, 1, 0, 1, 0.6, 1.1, 0.5, 0.95, 0.5, 1, 1, 0, 1, 0, 0},
     {0, 0, 1, 0, 1, 0.5, 0.95, 0.5, 1, 1, 0, 1, 0, 0}},
    {"a repeated point", {0, 0, 1, 0, 1, 0, 1, 1, 0, 1, 0, 0}, {0, 0, 1, 0, 1, 1, 0, 1, 0, 0}},
    {"a clean square is kept", {0, 0, 1, 0, 1, 1, 0, 1, 0, 0}, {0, 0, 1, 0, 1, 1, 0, 1, 0, 0}},
};

TEST(LoopCleanup, SpikesTurnBacksAndSmallLoopsLeaveARing) {
  const double scale[2] = {1, 1};
  for (const cleanup_case& c : k_cases) {
    SCOPED_TRACE(c.what);
    std::vector<double> p = c.ring;
    const int n = simplify_uv_points(p, nullptr, scale, 1, 5e-5, nullptr, nullptr);
    EXPECT_EQ(n, static_cast<int>(c.expected.size() / 2));
    ASSERT_EQ(p.size(), c.expected.size());
    for (size_t k = 0; k < p.size(); ++k) EXPECT_NEAR(p[k], c.expected[k], 1e-12) << k;
  }
}

TEST(LoopCleanup, PointsOnTheWrapBoxStay) {
  // The spike's tip lies on the box side u = 1.5: it is neither dropped nor moved.
  const double scale[2] = {1, 1}, lo[2] = {-1, -1}, hi[2] = {1.5, 2};
  std::vector<double> p = k_cases[0].ring;
  (void)simplify_uv_points(p, nullptr, scale, 1, 5e-5, lo, hi);
  EXPECT_EQ(p, k_cases[0].ring);
}

class LoopCleanupRead : public FreshModelTest {
 protected:
  scratch_directory scratch_{"gb_loop_cleanup"};
};

TEST_F(LoopCleanupRead, TheChainsOfAPlateHoldNoFaultOfItsLoop) {
  for (const cleanup_case& c : k_cases) {
    SCOPED_TRACE(c.what);
    pj_delete_model(0);
    pj_set_current_model(pj_new_model());
    std::string text = "set_triangulation_tolerance 0.001\ndefine_surface name plate\ntrim_surface n_loops 1\n"
                       "loop n_curves 1\npolyline n_points " +
                       std::to_string(c.ring.size() / 2) + "\n";
    for (size_t k = 0; k < c.ring.size(); k += 2) text += std::to_string(c.ring[k]) + " " + std::to_string(c.ring[k + 1]) + "\n";
    // The plate spans [0, 2] x [0, 2] in (u,v): the faults lie on it.
    text += "bspline\n2,2,2,2,0\n0,0,2,2\n0,0,2,2\n0,0,0\n2,0,0\n0,2,0\n2,2,0\n";
    ASSERT_EQ(read_model_text(scratch_, text), 0) << g_out;
    param_surface* s = as_param_surface(pj_surface(pj_surface_index("plate")));
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->root.loops().size(), 1u);
    const std::vector<double>& p = s->root.loops()[0].pnts;
    double umax = 0.0;
    for (size_t k = 0; k < p.size(); k += 2) umax = std::max(umax, p[k]);
    EXPECT_LE(umax, 1.0 + 1e-9);
    EXPECT_EQ(p.size(), c.expected.size());
  }
}

TEST_F(LoopCleanupRead, ALaterStraightLoopOnNoCurveTrimsNothingAndGoes) {
  // A plate's boundary, then a loop of one two-point pcurve on no curve: out and back along a
  // segment, it encloses nothing. A later loop on a curve would be that curve in the face.
  const std::string text =
      "set_triangulation_tolerance 0.001\ndefine_surface name plate\ntrim_surface n_loops 2\n"
      "loop n_curves 1\npolyline n_points 5\n0 0\n1 0\n1 1\n0 1\n0 0\n"
      "loop n_curves 1\npolyline n_points 2\n0.2 0.5\n0.8 0.5\n"
      "bspline\n2,2,2,2,0\n0,0,1,1\n0,0,1,1\n0,0,0\n1,0,0\n0,1,0\n1,1,0\n";
  ASSERT_EQ(read_model_text(scratch_, text), 0) << g_out;
  param_surface* s = as_param_surface(pj_surface(pj_surface_index("plate")));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->n_loops, 1);
  EXPECT_EQ(s->root.loops().size(), 1u);
  const int id = s->id;
  EXPECT_NEAR(surfaces_total_area(1, &id), 1.0, 1e-6);
}

}  // namespace
}  // namespace gridbrick
