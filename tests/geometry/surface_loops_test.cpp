// Loops of parametric surfaces in topology building: corner splits of one-coedge loops, the loop
// of the parameter box (a pole left out), and curves made for curve-less coedges.
#include <gtest/gtest.h>

#include <string>

#include "geometry/curve.h"
#include "geometry/curve_ops.h"
#include "geometry/param_surface.h"
#include "geometry/surface.h"
#include "geometry/surface_loops.h"
#include "geometry/trim_loop.h"

#include "model_test_support.h"

namespace gridbrick {
namespace {

class SurfaceLoops : public FreshModelTest {
 protected:
  int read_text(const std::string& text) {
    return read_model_text(scratch_, "set_triangulation_tolerance 0.001\n" + text);
  }
  scratch_directory scratch_{"gb_surface_loops"};
};

// An untrimmed bilinear patch over the four corner points given.
std::string patch(const char* name, const char* c00, const char* c10, const char* c01, const char* c11) {
  return std::string("define_surface name ") + name + "\ntrim_surface n_loops 0\nbspline\n2,2,2,2,0\n0,0,1,1\n0,0,1,1\n" +
         c00 + "\n" + c10 + "\n" + c01 + "\n" + c11 + "\n";
}

TEST_F(SurfaceLoops, OneCoedgeLoopSplitsAtItsCorners) {
  struct {
    std::vector<double> pts;
    int pieces;
  } cases[] = {
      {{0, 0, 1, 0, 1, 1, 0, 1, 0, 0}, 4},                   // a rectangle: three interior corners
      {{0, 0, 1, 0, 1.0 + 0.8660254, 0.5}, 1},               // bends by 30 degrees: one piece
      {{0, 0, 1, 0, 1, 1}, 2},                               // a right angle
  };
  for (const auto& c : cases) {
    loop lp;
    auto e = std::make_unique<coedge>();
    e->p_curve = std::make_unique<pcurve>();
    e->p_curve->pnts = c.pts;
    e->lp = &lp;
    lp.coedges.push_back(std::move(e));
    loop_split_at_corners(lp);
    ASSERT_EQ(lp.ncoedges(), c.pieces);
    // The pieces run on from each other and cover the pcurve.
    EXPECT_EQ(lp.coedges.front()->p_curve->pnts[0], c.pts[0]);
    EXPECT_EQ(lp.coedges.back()->p_curve->pnts.back(), c.pts.back());
    for (int k = 0; k + 1 < lp.ncoedges(); ++k) {
      const auto& a = lp.coedges[static_cast<size_t>(k)]->p_curve->pnts;
      const auto& b = lp.coedges[static_cast<size_t>(k + 1)]->p_curve->pnts;
      EXPECT_EQ(a[a.size() - 2], b[0]);
      EXPECT_EQ(a.back(), b[1]);
      EXPECT_EQ(lp.coedges[static_cast<size_t>(k)]->curve, nullptr);
    }
  }
}

TEST_F(SurfaceLoops, NaturalBoundaryLoopHasFourSidesOrThreeWithAPole) {
  ASSERT_EQ(read_text(patch("square", "0,0,0", "1,0,0", "0,1,0", "1,1,0") +
                      patch("fan", "0,0,0", "1,0,0", "0.5,1,0", "0.5,1,0")),
            0)
      << g_out;
  struct {
    const char* name;
    int sides;
  } cases[] = {{"square", 4}, {"fan", 3}};
  for (const auto& c : cases) {
    surface_record* s = pj_surface(pj_surface_index(c.name));
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->n_loops, 0) << c.name;
    add_natural_boundary_loop(s, 0.001, 0);
    ASSERT_EQ(s->n_loops, 1) << c.name;
    EXPECT_EQ(s->loops[0]->ncoedges(), c.sides) << c.name;
    EXPECT_EQ(s->loops[0]->first_word, 1);
    EXPECT_EQ(s->regularized, 1);
    // A surface that has its outer loop keeps it.
    add_natural_boundary_loop(s, 0.001, 0);
    EXPECT_EQ(s->n_loops, 1) << c.name;
  }
}

TEST_F(SurfaceLoops, CurvesMadeForTheSidesOfThePatch) {
  ASSERT_EQ(read_text(patch("plate", "0,0,0", "2,0,0", "0,1,0", "2,1,0")), 0) << g_out;
  surface_record* s = pj_surface(pj_surface_index("plate"));
  int ids[8], unfit = 0;
  EXPECT_EQ(param_surface_build_loops(s, 0.001, capture, 8, ids, -1, 1, &unfit), 4);
  EXPECT_EQ(unfit, 0);
  double total = 0;
  for (int k = 0; k < 4; ++k) {
    const curve_record* c = pj_curve(ids[k]);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(std::string(c->name).rfind("platee", 0), 0u) << c->name;
    ASSERT_NE(c->coedges, nullptr);
    EXPECT_EQ(c->coedges->lp, s->loops[0]);
    float mn[3], mx[3];
    ASSERT_TRUE(pj_curve_bbox(ids[k], mn, mx));
    total += (mx[0] - mn[0]) + (mx[1] - mn[1]);
  }
  EXPECT_NEAR(total, 6.0, 1e-5);  // the perimeter of the 2 x 1 plate
  // A side whose image is shorter than t gives no curve.
  coedge tiny;
  tiny.p_curve = std::make_unique<pcurve>();
  tiny.p_curve->pnts = {0.5, 0.0, 0.5001, 0.0};
  EXPECT_EQ(curve_from_coedge(s, tiny, -1, 0.01, capture, &unfit), nullptr);
}

}  // namespace
}  // namespace gridbrick
