// Loops closed in parameter space: (u,v) points joined across the seam, loops winding round a
// closed direction twice split into two, and gaps closed by merging loops or walking the box.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "geometry/loop_closing.h"
#include "geometry/param_surface.h"
#include "geometry/trim_setup.h"
#include "model_test_support.h"

namespace gridbrick {
namespace {

std::string fixture(const char* name) { return std::string(GB_TEST_DATA_DIR) + "/geodef/" + name; }

class LoopClosing : public FreshModelTest {
 protected:
  param_surface* load(const char* name) {
    pj_delete_model(0);
    clear_family_table();
    set_triangulation_tolerance(0.0f, 1);
    g_out.clear();
    EXPECT_EQ(read_model(fixture(name).c_str(), 0.0, capture, 0, 0, 0, nullptr), 0) << g_out;
    return as_param_surface(pj_surface(0));
  }
};

// Gives the surface loops of curve-less coedges with the given pcurves (one list a loop).
void set_loops(surface_record* s, const std::vector<std::vector<std::vector<double>>>& loops) {
  loop_list out;
  for (const auto& l : loops) {
    auto lp = std::make_unique<loop>();
    lp->surface = s;
    for (const auto& pts : l) {
      auto c = std::make_unique<coedge>();
      c->lp = lp.get();
      c->p_curve = std::make_unique<pcurve>();
      c->p_curve->pnts = pts;
      lp->coedges.push_back(std::move(c));
    }
    out.push_back(std::move(lp));
  }
  surface_set_loops(s, std::move(out));
}

std::vector<std::vector<double>> pcurves_of(const loop& lp) {
  std::vector<std::vector<double>> out;
  for (const auto& c : lp.coedges) out.push_back(c->p_curve->pnts);
  return out;
}

TEST_F(LoopClosing, PointsAreJoinedAcrossTheSeamAndMovedOntoIt) {
  param_surface* s = load("trimmed_cylinder.geodef");  // closed in u over [0, 1], v over [0, 2]
  ASSERT_NE(s, nullptr);
  const double lo[2] = {0, 0}, hi[2] = {1, 2};
  struct join_case {
    const char* what;
    double a[2], b[2];
    int joined;
    double a_after[2], b_after[2];
  };
  const join_case cases[] = {
      {"the two sides of the seam", {0, 0.5}, {1, 0.5}, 1, {0, 0.5}, {1, 0.5}},
      {"a hair off the seam is moved onto it", {1e-9, 0.5}, {1, 0.5}, 1, {0, 0.5}, {1, 0.5}},
      {"apart on the surface", {0.25, 0.5}, {0.75, 0.5}, 0, {0.25, 0.5}, {0.75, 0.5}},
      {"the same inner point", {0.3, 0.5}, {0.3, 0.5}, 1, {0.3, 0.5}, {0.3, 0.5}},
  };
  for (const join_case& c : cases) {
    double a[2] = {c.a[0], c.a[1]}, b[2] = {c.b[0], c.b[1]}, d = -1;
    EXPECT_EQ(uv_points_joined(a, b, s, 0.01, &d, lo, hi), c.joined) << c.what;
    EXPECT_GE(d, 0.0) << c.what;
    for (int k = 0; k < 2; ++k) {
      EXPECT_NEAR(a[k], c.a_after[k], 1e-12) << c.what;
      EXPECT_NEAR(b[k], c.b_after[k], 1e-12) << c.what;
    }
  }
  double a[2] = {0, 0.5}, b[2] = {1, 0.5}, d;
  EXPECT_EQ(uv_points_joined(a, b, s, 0.0, &d, lo, hi), 0);  // no tolerance, no join
}

TEST_F(LoopClosing, ALoopWindingRoundTwiceBecomesTwoLoops) {
  param_surface* s = load("trimmed_cylinder.geodef");
  ASSERT_NE(s, nullptr);
  set_loops(s, {{{0.25, 0.6, 1.0, 0.6}, {0.0, 0.6, 0.25, 0.6}, {0.25, 1.4, 0.0, 1.4}, {1.0, 1.4, 0.25, 1.4}}});
  close_loops_in_parameter_space(s, 0.0);
  ASSERT_EQ(s->n_loops, 2);
  EXPECT_EQ(pcurves_of(*s->loops[0]), (std::vector<std::vector<double>>{{0.25, 0.6, 1.0, 0.6}, {0.0, 0.6, 0.25, 0.6}}));
  EXPECT_EQ(pcurves_of(*s->loops[1]), (std::vector<std::vector<double>>{{0.25, 1.4, 0.0, 1.4}, {1.0, 1.4, 0.25, 1.4}}));
  for (int l = 0; l < 2; ++l)
    for (const auto& c : s->loops[l]->coedges) EXPECT_EQ(c->lp, s->loops[l]);
}

TEST_F(LoopClosing, GapsAreClosedByMergingLoopsOrAlongTheBox) {
  param_surface* s = load("trimmed_plate_hole.geodef");
  ASSERT_NE(s, nullptr);
  // The second loop continues the first: it is merged in.
  set_loops(s, {{{0, 0, 1, 0, 1, 1}}, {{1, 1, 0, 1, 0, 0}}});
  close_loops_in_parameter_space(s, 0.0);
  ASSERT_EQ(s->n_loops, 1);
  EXPECT_EQ(pcurves_of(*s->loops[0]), (std::vector<std::vector<double>>{{0, 0, 1, 0, 1, 1}, {1, 1, 0, 1, 0, 0}}));
  EXPECT_EQ(s->loops[0]->coedges[1]->lp, s->loops[0]);
  // A gap from the right side round the corner to the top: closed along the box.
  set_loops(s, {{{0, 0, 1, 0, 1, 0.8}, {0.2, 1, 0, 1, 0, 0}}});
  close_loops_in_parameter_space(s, 0.0);
  ASSERT_EQ(s->n_loops, 1);
  EXPECT_EQ(pcurves_of(*s->loops[0]),
            (std::vector<std::vector<double>>{{0, 0, 1, 0, 1, 0.8}, {1, 0.8, 1, 1}, {1, 1, 0.2, 1}, {0.2, 1, 0, 1, 0, 0}}));
  EXPECT_NEAR(trim_loop_signed_area(*s->loops[0]), 1.0, 1e-12);
}

}  // namespace
}  // namespace gridbrick
