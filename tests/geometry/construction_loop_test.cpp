// Loops in the parameter plane of closed and pole-capped surfaces: the signed area (seam jumps,
// jumps at a pole, gaps, loops on one curve), the winding round a seam, and the chains that
// regularisation joins (connection without vertices, join, closedness, overlapping uses).
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "geometry/construction_loop.h"
#include "geometry/curve.h"
#include "geometry/surface.h"
#include "model_test_support.h"
#include "trimmed_sphere_text.h"

namespace gridbrick {
namespace {

class ConstructionLoops : public FreshModelTest {
 protected:
  void SetUp() override {
    FreshModelTest::SetUp();
    std::ifstream in(std::string(GB_TEST_DATA_DIR) + "/geodef/trimmed_cylinder.geodef");
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    text = text.substr(0, text.find("return"));
    text += trimmed_unit_sphere_text("WALL");
    text += "define_curve name line family WALL\nunstruct_curve n_points 2 n_edges 1\n1 0 0.5\n1 0 1.5\n0 1\n";
    ASSERT_EQ(read_model_text(scratch_, text), 0) << g_out;
  }
  // A curve-less coedge on the points (on the curve named, when given).
  coedge* make(const std::vector<double>& pts, const char* curve = nullptr, int sense = 0) {
    auto c = std::make_unique<coedge>();
    c->p_curve = std::make_unique<pcurve>();
    c->p_curve->pnts = pts;
    if (curve) coedge_link_curve(*c, pj_curve(pj_curve_index(curve)));
    c->sense = sense;
    made_.push_back(std::move(c));
    return made_.back().get();
  }
  surface_record* surface(const char* name) { return pj_surface(pj_surface_index(name)); }

  std::vector<std::unique_ptr<coedge>> made_;
  scratch_directory scratch_{"gb_construction_loops"};
};

TEST_F(ConstructionLoops, TheSignedAreaOnClosedAndPoleCappedSurfaces) {
  struct area_case {
    const char* what;
    const char* surface;
    std::vector<std::vector<double>> pcurves;
    const char* curve;  // every coedge on this curve when set
    int result;
    double area;
  };
  const area_case cases[] = {
      {"a square on the band", "cylinder", {{0.1, 0.5, 0.9, 0.5, 0.9, 1.5, 0.1, 1.5, 0.1, 0.5}}, nullptr, 1, 0.8},
      {"the square turned round", "cylinder", {{0.1, 0.5, 0.1, 1.5, 0.9, 1.5, 0.9, 0.5, 0.1, 0.5}}, nullptr, -1, -0.8},
      {"an inner step across the whole period is a jump across the seam", "cylinder",
       {{0, 0.5, 1, 0.5, 1, 1.5, 0, 1.5, 0, 0.5}}, nullptr, 0, 0.0},
      {"a rim winding round the cylinder", "cylinder", {{0, 0.5, 0.5, 0.5, 1, 0.5}}, nullptr, 0, 0.0},
      {"two coedges on one curve", "cylinder", {{0.1, 0.5, 0.1, 1.5}, {0.1, 1.5, 0.1, 0.5}}, "line", 0, 0.0},
      {"a zero sum counts as positive", "cylinder", {{0.2, 1, 0.4, 1, 0.2, 1}}, nullptr, 1, 0.0},
      {"a gap above a quarter of the length", "cylinder", {{0.1, 0.5, 0.2, 0.5}, {0.3, 1.2, 0.4, 1.2}}, nullptr, 0, 0.0},
      {"a jump across the seam counts on the cylinder", "cylinder",
       {{0, 0.8, 1, 0.8}, {1, 0.8, 1, 0.5}, {0, 0.5, 0, 0.8}}, nullptr, 0, 0.0},
      {"the same jump at the pole of the sphere does not", "WALL_sphere",
       {{0, 0.3, 1, 0.3}, {1, 0.3, 1, 0}, {0, 0, 0, 0.3}}, nullptr, -1, -0.3},
  };
  for (const area_case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<coedge*> list;
    for (const auto& p : c.pcurves) list.push_back(make(p, c.curve, list.size() % 2 ? 1 : 0));
    double area = 99.0;
    EXPECT_EQ(loop_area(surface(c.surface), static_cast<int>(list.size()), list.data(), &area), c.result);
    EXPECT_NEAR(area, c.area, 1e-12);
  }
}

TEST_F(ConstructionLoops, ChainsWindConnectJoinAndClose) {
  const trim_frame f(surface("cylinder"));
  ASSERT_TRUE(f.parametric);
  ASSERT_TRUE(f.closed[0]);
  // The rims of the band wind round it, each way.
  struct wind_case {
    std::vector<double> rim;
    int winds;
  };
  for (const wind_case& w : {wind_case{{0, 0.5, 0.5, 0.5, 1, 0.5}, 1}, wind_case{{1, 1.5, 0.5, 1.5, 0, 1.5}, -1}}) {
    ConstructionLoop rim;
    rim.coedges.push_back(make(w.rim));
    double mean = 0.0;
    EXPECT_EQ(rim.is_closed(f), 1);
    EXPECT_EQ(rim.seam_crossings(f, 0, &mean, -1), w.winds);
    EXPECT_DOUBLE_EQ(mean, w.rim[1]);
    EXPECT_EQ(rim.seam_crossings(f, 1, nullptr, -1), 0);
  }
  // Without vertices the ends are compared on the surface.
  int live = 0;
  {
    ConstructionLoop p(&live), q(&live), far(&live);
    EXPECT_EQ(live, 3);
    p.coedges.push_back(make({0.2, 0.5, 0.4, 0.5}));
    q.coedges.push_back(make({0.4, 0.5, 0.4, 1.0}));
    far.coedges.push_back(make({0.7, 1.2, 0.8, 1.2}));
    int code = 0;
    EXPECT_EQ(p.connection(&q, &code, f, 0, nullptr), 2);
    EXPECT_EQ(q.connection(&p, &code, f, 0, nullptr), -2);
    EXPECT_EQ(code, -2);
    EXPECT_EQ(p.connection(&far, &code, f, 0, nullptr), 0);
    EXPECT_EQ(p.is_closed(f), 0);
    ConstructionLoop* cands[] = {&q, &far};
    ConstructionLoop* before = nullptr;
    ConstructionLoop* after = nullptr;
    EXPECT_EQ(p.find_neighbours(2, cands, &before, &after, f), 0);
    EXPECT_EQ(before, nullptr);
    EXPECT_EQ(after, &q);
    EXPECT_EQ(p.join(&q, f, 0), 1);
    ASSERT_EQ(p.ncoedges(), 2);
    EXPECT_EQ(q.ncoedges(), 0);
    // Two sides of a triangle: too far from closing (1/100 of the longest coedge) to be closed.
    std::vector<std::unique_ptr<coedge>> closing;
    EXPECT_EQ(close_construction_loop(&p, f, &closing), 1);
    EXPECT_TRUE(closing.empty());
    // A third side that almost meets the start is closed by a coedge of two points.
    ConstructionLoop r(&live);
    r.coedges.push_back(make({0.4, 1.0, 0.2 + 1e-4, 0.5}));
    EXPECT_EQ(p.join(&r, f, 0), 1);
    EXPECT_EQ(p.is_closed(f), 2);
    EXPECT_EQ(close_construction_loop(&p, f, &closing), 0);
    EXPECT_EQ(p.area_sign(f), 1);
  }
  EXPECT_EQ(live, 0);
}

TEST_F(ConstructionLoops, TwoUsesOfACurveTheSameWayOverlap) {
  ConstructionLoop a, b, c;
  a.coedges.push_back(make({0.1, 0.5, 0.1, 1.5}, "line", 0));
  b.coedges.push_back(make({0.1, 0.5, 0.1, 1.5}, "line", 0));
  c.coedges.push_back(make({0.3, 1.5, 0.3, 0.5}, "line", 1));
  testing::internal::CaptureStdout();
  EXPECT_EQ(a.overlaps(&b), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("internal error in ConstructionLoop::overlaps"), std::string::npos) << out;
  EXPECT_EQ(a.overlaps(&c), 0);
  ConstructionLoop pair;
  pair.coedges = {a.coedges[0], c.coedges[0]};
  EXPECT_EQ(pair.is_slit_pair(), 1);
}

}  // namespace
}  // namespace gridbrick
