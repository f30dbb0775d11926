// Regularisation of trimmed surfaces: names of cut pieces, a plate cut in two by a curve across
// it, reorientation of a lone loop, and a surface whose loops all prune away.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "geometry/curve.h"
#include "geometry/regularize_surface.h"
#include "geometry/surface.h"
#include "geometry/trim_loop.h"
#include "geometry/trim_setup.h"

#include "model_test_support.h"

namespace gridbrick {
namespace {

class Regularize : public FreshModelTest {
 protected:
  int read_text(const std::string& text) {
    return read_model_text(scratch_, "set_triangulation_tolerance 0.001\n" + text);
  }
  scratch_directory scratch_{"gb_regularize"};
};

std::string unit_plate(const char* name, const std::string& loops, int n_loops) {
  return std::string("define_surface name ") + name + "\ntrim_surface n_loops " + std::to_string(n_loops) + "\n" +
         loops + "bspline\n2,2,2,2,0\n0,0,1,1\n0,0,1,1\n0,0,0\n1,0,0\n0,1,0\n1,1,0\n";
}

std::string polyline_loop(const std::vector<std::vector<double>>& pieces) {
  std::string s = "loop n_curves " + std::to_string(pieces.size()) + "\n";
  for (const auto& p : pieces) {
    s += "polyline n_points " + std::to_string(p.size() / 2) + "\n";
    for (size_t k = 0; k < p.size(); k += 2) s += std::to_string(p[k]) + " " + std::to_string(p[k + 1]) + "\n";
  }
  return s;
}

TEST_F(Regularize, CutPieceNames) {
  ASSERT_EQ(read_text(unit_plate("plate", polyline_loop({{0, 0, 1, 0, 1, 1, 0, 1, 0, 0}}), 1) +
                      unit_plate("plate.cut.0", polyline_loop({{0, 0, 1, 0, 1, 1, 0, 1, 0, 0}}), 1) +
                      unit_plate("part.cut.3", polyline_loop({{0, 0, 1, 0, 1, 1, 0, 1, 0, 0}}), 1)),
            0)
      << g_out;
  struct {
    const char* name;
    const char* piece;
  } cases[] = {{"plate", "plate.cut.1"}, {"wing", "wing.cut.0"}, {"part.cut.3", "part.cut.4"}, {"part.cut.7", "part.cut.7"},
               {"cut.2", "cut.2"}};
  for (const auto& c : cases) {
    char out[1000];
    cut_surface_name(c.name, out);
    EXPECT_STREQ(out, c.piece) << c.name;
  }
  char base[1000];
  int n = -1;
  EXPECT_EQ(parse_cut_suffix("a.cut.12", base, &n), 1);
  EXPECT_STREQ(base, "a.cut");
  EXPECT_EQ(n, 12);
  EXPECT_EQ(parse_cut_suffix("a.cut.", base, &n), 0);
  EXPECT_EQ(parse_cut_suffix("a.12", base, &n), 0);
}

TEST_F(Regularize, PlateCutAcrossByACurveBecomesTwoSurfaces) {
  // The plate's boundary of six curve-less coedges meets the cut's ends at (0.5, 0) and (0.5, 1).
  ASSERT_EQ(read_text("define_curve name cut\nunstruct_curve n_points 2 n_edges 1\n0.5 0 0\n0.5 1 0\n0 1\n" +
                      unit_plate("plate",
                                 polyline_loop({{0, 0, 0.5, 0},
                                                {0.5, 0, 1, 0},
                                                {1, 0, 1, 1},
                                                {1, 1, 0.5, 1},
                                                {0.5, 1, 0, 1},
                                                {0, 1, 0, 0}}),
                                 1)),
            0)
      << g_out;
  surface_record* s = pj_surface(pj_surface_index("plate"));
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->n_loops, 1);
  // The cut as an embedded curve loop.
  loop_list loops = surface_copy_loops(s, s);
  auto lp = std::make_unique<loop>();
  lp->first_word = 0;
  auto c = std::make_unique<coedge>();
  c->p_curve = std::make_unique<pcurve>();
  c->p_curve->pnts = {0.5, 0, 0.5, 1};
  coedge_link_curve(*c, pj_curve(pj_curve_index("cut")));
  c->lp = lp.get();
  lp->coedges.push_back(std::move(c));
  loops.push_back(std::move(lp));
  surface_set_loops(s, std::move(loops));

  g_out.clear();
  regularize_surface(s, capture, 0.001f, nullptr, 1);
  EXPECT_EQ(g_out, "splitting plate into plate and plate.cut.0\n");
  const int a = pj_surface_index("plate"), b = pj_surface_index("plate.cut.0");
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  for (int id : {a, b}) {
    surface_record* r = pj_surface(id);
    ASSERT_EQ(r->n_loops, 1) << id;
    EXPECT_EQ(r->loops[0]->ncoedges(), 4) << id;
    EXPECT_GT(trim_loop_signed_area(*r->loops[0]), 0.49) << id;
    EXPECT_LT(trim_loop_signed_area(*r->loops[0]), 0.51) << id;
    EXPECT_EQ(r->split_piece, 1);
    // The cut bounds each piece once, one way in each.
    int on_cut = 0;
    for (const auto& e : r->loops[0]->coedges) on_cut += e->curve && std::string(e->curve->name) == "cut";
    EXPECT_EQ(on_cut, 1) << id;
  }
}

TEST_F(Regularize, LoneClockwiseLoopIsTurnedRound) {
  ASSERT_EQ(read_text(unit_plate("plate", polyline_loop({{0, 0, 0, 1}, {0, 1, 1, 1}, {1, 1, 1, 0}, {1, 0, 0, 0}}), 1)),
            0)
      << g_out;
  surface_record* s = pj_surface(pj_surface_index("plate"));
  // Turn it clockwise again should the reader have oriented it.
  if (trim_loop_signed_area(*s->loops[0]) > 0) loop_reverse(*s->loops[0], 0);
  ASSERT_LT(trim_loop_signed_area(*s->loops[0]), 0);
  g_out.clear();
  regularize_surface(s, capture, 0.001f, nullptr, 1);
  EXPECT_EQ(g_out, "");
  ASSERT_EQ(s->n_loops, 1);
  EXPECT_GT(trim_loop_signed_area(*s->loops[0]), 0);
}

TEST_F(Regularize, ExteriorLoopOfNegativeAreaIsTurnedWithTheLoopsInsideIt) {
  ASSERT_EQ(read_text(unit_plate("plate",
                                 polyline_loop({{0, 0, 1, 0, 1, 1, 0, 1, 0, 0}}) +
                                     polyline_loop({{0.25, 0.25, 0.25, 0.75, 0.75, 0.75, 0.75, 0.25, 0.25, 0.25}}),
                                 2)),
            0)
      << g_out;
  surface_record* s = pj_surface(pj_surface_index("plate"));
  ASSERT_EQ(s->n_loops, 2);
  // Both turned the wrong way round: the outer loop clockwise, the hole counter-clockwise.
  for (int i = 0; i < 2; ++i) loop_reverse(*s->loops[i], 0);
  ASSERT_LT(trim_loop_signed_area(*s->loops[0]), 0);
  ASSERT_GT(trim_loop_signed_area(*s->loops[1]), 0);
  testing::internal::CaptureStdout();
  regularize_surface(s, capture, 0.001f, nullptr, 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("warning plate has exterior loop 0 with negative area\n"), std::string::npos) << out;
  ASSERT_EQ(s->n_loops, 2);
  double outer = 0, hole = 0;
  for (int i = 0; i < 2; ++i) {
    const double a = trim_loop_signed_area(*s->loops[i]);
    (std::fabs(a) > 0.5 ? outer : hole) = a;
  }
  EXPECT_GT(outer, 0);
  EXPECT_LT(hole, 0);
}

TEST_F(Regularize, SurfaceWhoseLoopsAllPruneAwayIsDeleted) {
  ASSERT_EQ(read_text(unit_plate("plate", polyline_loop({{0, 0, 1, 0, 1, 1, 0, 1, 0, 0}}), 1)), 0) << g_out;
  surface_record* s = pj_surface(pj_surface_index("plate"));
  for (auto& e : s->loops[0]->coedges) e->p_curve->pnts.resize(2);  // one point each
  regularize_surface(s, capture, 0.001f, nullptr, 1);
  EXPECT_EQ(pj_surface_index("plate"), -1);
}

}  // namespace
}  // namespace gridbrick
