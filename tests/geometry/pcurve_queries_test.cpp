// Where a 3D point lies on a pcurve, the bridges inserted between pcurves along a seam, and the
// small curve and surface queries of topology building.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "geometry/curve.h"
#include "geometry/param_surface.h"
#include "geometry/pcurve_queries.h"
#include "model_test_support.h"

namespace gridbrick {
namespace {

// Checks pcurve and curve queries against answers worked out by hand on small model files. Each
// test calls load, which drops the current model, reads a file and hands back surface 0, so
// pointers and ids from an earlier load no longer hold. The seam cases go further: they build
// two-coedge loops of their own on the loaded cylinder, let close_seam_gap change them in place
// and then look at the coedges left in the loop.
std::string fixture(const char* name) { return std::string(GB_TEST_DATA_DIR) + "/geodef/" + name; }

class PcurveQueries : public FreshModelTest {
 protected:
  // A failed read is reported with EXPECT, since a fatal gtest assertion can't be used in a method
  // that returns a value. The test carries on after it, so callers check the pointer before using
  // it.
  param_surface* load(const char* name) {
    pj_delete_model(0);
    clear_family_table();
    set_triangulation_tolerance(0.0f, 1);
    g_out.clear();
    EXPECT_EQ(read_model(fixture(name).c_str(), 0.0, capture, 0, 0, 0, nullptr), 0) << g_out;
    return as_param_surface(pj_surface(0));
  }
};

// The points are flat u, v pairs. The coedge only points back at its loop, so the loop must
// outlive it and stay at the same address.
std::unique_ptr<coedge> coedge_with(loop* lp, std::vector<double> pts) {
  auto c = std::make_unique<coedge>();
  c->lp = lp;
  c->p_curve = std::make_unique<pcurve>();
  c->p_curve->pnts = std::move(pts);
  return c;
}

TEST_F(PcurveQueries, APointIsLocatedOnTheSegmentOfThePcurveUnderIt) {
  param_surface* s = load("trimmed_plate_hole.geodef");
  ASSERT_NE(s, nullptr);
  const loop& outer = *s->loops[0];
  const pcurve& pc = *outer.coedges[0]->p_curve;  // 0 0, 1 0, 1 1, 0 1, 0 0 on the plate x = u, y = v
  struct locate_case {
    float p[3];
    int result, segment;
    double q;
  };
  // The parameter q is the fraction along the segment: (1, 0.25) lies on segment 1, from (1, 0) to
  // (1, 1), at q = 0.25. The cases with result 1 still expect a segment and a q.
  const locate_case cases[] = {
      {{0.5f, 0.0f, 0.0f}, 0, 0, 0.5},
      {{1.0f, 0.25f, 0.0f}, 0, 1, 0.25},
      {{0.5f, 0.0f, 1.5f}, 1, 0, 0.5},  // above the pcurve by more than the plate's size
      {{0.0f, 0.0f, 0.0f}, 1, 0, 0.0},  // the very start says nothing
  };
  for (const locate_case& c : cases) {
    int seg = -1;
    double q = -1, uv[2];
    EXPECT_EQ(locate_point_on_pcurve(c.p, pc, outer, &seg, &q, uv), c.result) << c.p[0] << " " << c.p[1] << " " << c.p[2];
    EXPECT_EQ(seg, c.segment) << c.p[0] << " " << c.p[1];
    EXPECT_NEAR(q, c.q, 1e-6) << c.p[0] << " " << c.p[1];
  }
}

TEST_F(PcurveQueries, AGapAtTheSeamIsBridgedAlongTheSeamSide) {
  param_surface* s = load("trimmed_cylinder.geodef");  // closed in u over [0, 1], v over [0, 2]
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(param_surface_closed_u(s));
  const double box[4] = {0, 0, 1, 2};
  struct gap_case {
    const char* what;
    std::vector<double> a, b;
    int inserted;
    std::vector<double> bridge;
  };
  // A bridge needs one end on u = 0 or u = 1 and the other close to that side. In the fourth case
  // the ends are just 0.05 apart, yet 0.05 and 0.1 are both off the seam.
  const gap_case cases[] = {
      {"a ends on the seam, b starts near it", {0.5, 0.5, 0.0, 0.5}, {0.1, 0.5, 0.5, 1.0}, 1, {0.0, 0.5, 0.1, 0.5}},
      {"b starts on the seam, a ends near its far side", {0.5, 0.5, 0.9, 0.5}, {1.0, 0.5, 1.0, 1.0}, 1, {0.9, 0.5, 1.0, 0.5}},
      {"the other end lies far from the seam", {0.5, 0.5, 0.0, 0.5}, {0.5, 0.5, 0.5, 1.0}, 0, {}},
      {"neither end on the seam", {0.2, 0.5, 0.05, 0.5}, {0.1, 0.5, 0.5, 1.0}, 0, {}},
      {"a gap in v on a surface open in v", {0.3, 0.5, 0.3, 0.0}, {0.3, 0.1, 0.5, 1.0}, 0, {}},
  };
  for (const gap_case& c : cases) {
    loop lp;
    lp.surface = s;
    lp.coedges.push_back(coedge_with(&lp, c.a));
    lp.coedges.push_back(coedge_with(&lp, c.b));
    EXPECT_EQ(close_seam_gap(lp, 0, s, box), c.inserted) << c.what;
    // Fatal, because coedges 1 and 2 are indexed below.
    ASSERT_EQ(lp.ncoedges(), 2 + c.inserted) << c.what;
    if (!c.inserted) continue;
    // The bridge goes in at index 1 and pushes b to index 2 with its points unchanged.
    const coedge& bridge = *lp.coedges[1];
    EXPECT_EQ(bridge.curve, nullptr);
    EXPECT_EQ(bridge.lp, &lp);
    EXPECT_EQ(bridge.p_curve->pnts, c.bridge) << c.what;
    EXPECT_EQ(lp.coedges[2]->p_curve->pnts, c.b) << c.what;
  }
}

TEST_F(PcurveQueries, TheSurfacesOfACurveComeWithTheSensesOfItsCoedges) {
  ASSERT_NE(load("x3_plate_hole_curves.geodef"), nullptr);
  int plate = -1;
  for (int i = 0; i < pj_n_surfaces(); ++i)
    if (pj_surface(i) && pj_surface(i)->type == PARAM_SURFACE_TYPE) plate = i;
  ASSERT_GE(plate, 0);
  struct use_case {
    const char* curve;
    int sense;
  };
  // Sense 1 marks a coedge that runs against its curve.
  for (const use_case& c : {use_case{"c1", 0}, use_case{"c3", 1}, use_case{"c8", 1}}) {
    int ids[4] = {-1, -1, -1, -1}, senses[4] = {-1, -1, -1, -1};
    const int id = pj_curve_index(c.curve);
    ASSERT_GE(id, 0) << c.curve;
    EXPECT_EQ(pj_curve_surfaces(id, 4, ids, senses, 0), 1) << c.curve;
    EXPECT_EQ(ids[0], plate) << c.curve;
    EXPECT_EQ(senses[0], c.sense) << c.curve;
    EXPECT_EQ(pj_curve_n_surfaces(id), 1) << c.curve;
  }
  EXPECT_EQ(pj_curve_n_surfaces(999), 0);
}

TEST_F(PcurveQueries, CreasesBetweenSurfacesAndUnsetPoints) {
  // One bad coordinate is enough, and the limit of 1e10 itself counts as unset in either sign,
  // while 9.9e9 is still a position.
  const double unset[][3] = {{1e10, 0, 0}, {0, -1e10, 0}, {0, 0, NAN}, {0, 0, INFINITY}};
  for (const auto& p : unset) EXPECT_EQ(point_is_unset(p), 1) << p[0] << " " << p[1] << " " << p[2];
  const double set[3] = {9.9e9, -9.9e9, 0};
  EXPECT_EQ(point_is_unset(set), 0);
  ASSERT_NE(load("trimmed_plate_hole.geodef"), nullptr);
  const float p[3] = {0.5f, 0.5f, 0.0f};
  EXPECT_EQ(is_feature_between_surfaces(p, 0, 7, 0.5f), 1);  // no surface 7
}

}  // namespace
}  // namespace gridbrick
