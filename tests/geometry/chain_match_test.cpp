// Matching of chain pairs along model curves: the side with fewer points is re-sampled at the
// other side's arc-length fractions, and pairs that do not fold back are left alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "geometry/chain_match.h"
#include "geometry/curve.h"
#include "geometry/param_surface.h"
#include "geometry/projection.h"
#include "geometry/trim_loop.h"
#include "geometry/trim_setup.h"
#include "model_test_support.h"

namespace gridbrick {
namespace {

// A unit plate with an outer polyline loop and a straight mesh curve "slit" across it at v 0.5.
const char* k_plate_with_slit =
    "set_triangulation_tolerance 0.001\n"
    "define_curve family WALL name slit\nunstruct_curve n_points 2 n_edges 1\n0.2 0.5 0\n0.8 0.5 0\n0 1\n"
    "define_surface name plate family WALL\ntrim_surface n_loops 1\nloop n_curves 1\npolyline n_points 5\n"
    "0 0\n1 0\n1 1\n0 1\n0 0\nbspline\n2,2,2,2,0\n0,0,1,1\n0,0,1,1\n0,0,0\n1,0,0\n0,1,0\n1,1,0\nreturn\n";

uv_chain chain_at(const std::vector<double>& u) {
  uv_chain c;
  c.loop_index = 0;
  for (double x : u) c.pnts.insert(c.pnts.end(), {x, 0.5});
  return c;
}

class ChainMatch : public FreshModelTest {
 protected:
  param_surface* load() {
    pj_delete_model(0);
    clear_family_table();
    set_triangulation_tolerance(0.0f, 1);
    g_out.clear();
    EXPECT_EQ(read_model_text(dir_, k_plate_with_slit), 0) << g_out;
    for (int i = 0; i < pj_n_surfaces(); ++i)
      if (param_surface* p = as_param_surface(pj_surface(i))) return p;
    return nullptr;
  }
  scratch_directory dir_{"chain_match_test"};
};

TEST_F(ChainMatch, FiveAndNinePointsAlongOneCurveEndAsNineAndNineAtMirroredFractions) {
  param_surface* s = load();
  ASSERT_NE(s, nullptr);
  param_subsurface piece;
  piece.owner = s;
  const std::vector<double> back = {0.8, 0.75, 0.7, 0.6, 0.5, 0.45, 0.4, 0.3, 0.2};
  piece.edit().loops.push_back(chain_at({0.2, 0.3, 0.5, 0.6, 0.8}));
  piece.edit().loops.push_back(chain_at(back));
  const int mode_before = pj_projection_mode();
  chain_match_replaced replaced;
  chain_strip strip;
  ASSERT_EQ(match_chain_pair(s, &piece, 0, 2, &replaced, &strip, 0), 1);
  EXPECT_EQ(pj_projection_mode(), mode_before);  // the model's setting never changed
  ASSERT_EQ(piece.loops()[0].npnts(), 9);
  ASSERT_EQ(piece.loops()[1].npnts(), 9);
  EXPECT_EQ(replaced.old_count[0], 5);
  EXPECT_EQ(replaced.pnts[0].size(), 10u);
  EXPECT_EQ(piece.loops()[1].pnts[0], 0.8);  // the longer side stays as it was
  for (int k = 0; k < 9; ++k) {
    EXPECT_NEAR(piece.loops()[0].pnts[2 * k], back[8 - k], 1e-6) << k;
    EXPECT_NEAR(piece.loops()[0].pnts[2 * k + 1], 0.5, 1e-9) << k;
  }
  ASSERT_EQ(strip.triangles.size(), 3u * 2 * 8);
  // Every strip triangle has corners on both chains and a positive (u,v) area.
  for (size_t t = 0; t < strip.triangles.size(); t += 3) {
    double p[3][2];
    for (int k = 0; k < 3; ++k) {
      const vertex_ref r = strip.triangles[t + static_cast<size_t>(k)];
      ASSERT_TRUE(r.chain == 0 || r.chain == 1);
      ASSERT_GE(r.point, 0);
      ASSERT_LT(r.point, 9);
      p[k][0] = piece.loops()[static_cast<size_t>(r.chain)].pnts[2 * static_cast<size_t>(r.point)];
      p[k][1] = piece.loops()[static_cast<size_t>(r.chain)].pnts[2 * static_cast<size_t>(r.point) + 1];
    }
    EXPECT_GE((p[1][0] - p[0][0]) * (p[2][1] - p[0][1]) - (p[1][1] - p[0][1]) * (p[2][0] - p[0][0]), -1e-12);
  }
  EXPECT_NEAR(strip.boxes[0][0], 0.2, 1e-6);  // the curve's points are single precision
  EXPECT_NEAR(strip.boxes[1][2], 0.8, 1e-6);
}

TEST_F(ChainMatch, PairsThatDoNotFoldBackOrHaveNoPartnerAreLeftAlone) {
  param_surface* s = load();
  ASSERT_NE(s, nullptr);
  struct pair_case {
    const char* what;
    std::vector<double> a, b;
    int pair_size;
  };
  const pair_case cases[] = {
      {"the second goes on the way the first went", {0.2, 0.3, 0.5}, {0.5, 0.6, 0.65, 0.7, 0.8}, 2},
      {"a single chain", {0.2, 0.3, 0.5}, {0.5, 0.4, 0.35, 0.3, 0.2}, 1},
      {"a chain of one point", {0.5}, {0.5, 0.4, 0.35, 0.3, 0.2}, 2},
  };
  for (const pair_case& c : cases) {
    param_subsurface piece;
    piece.owner = s;
    piece.edit().loops.push_back(chain_at(c.a));
    piece.edit().loops.push_back(chain_at(c.b));
    chain_strip strip;
    EXPECT_EQ(match_chain_pair(s, &piece, 0, c.pair_size, nullptr, &strip, 0), 0) << c.what;
    EXPECT_EQ(piece.loops()[0].pnts, chain_at(c.a).pnts) << c.what;
    EXPECT_EQ(piece.loops()[1].pnts, chain_at(c.b).pnts) << c.what;
    EXPECT_TRUE(strip.triangles.empty()) << c.what;
  }
}

TEST_F(ChainMatch, APairThatWandersAwayFromTheCurveIsLeftAlone) {
  param_surface* s = load();
  ASSERT_NE(s, nullptr);
  param_subsurface piece;
  piece.owner = s;
  piece.edit().loops.push_back(chain_at({0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8}));
  uv_chain away = chain_at({0.8, 0.7, 0.6, 0.5, 0.4, 0.35, 0.3, 0.25, 0.2});
  // Back along the slit, but one point in the middle lies well off it.
  away.pnts[7] = 0.6;
  piece.edit().loops.push_back(away);
  EXPECT_EQ(match_chain_pair(s, &piece, 0, 2, nullptr, nullptr, 0), 0);
  EXPECT_EQ(piece.loops()[0].npnts(), 7);
  EXPECT_EQ(piece.loops()[1].pnts, away.pnts);
}

TEST_F(ChainMatch, AChainOutAlongOneCurveAndBackAlongAnotherIsMatchedWithItself) {
  const std::string curves =
      "define_curve family WALL name out\nunstruct_curve n_points 2 n_edges 1\n0.2 0.5 0\n0.8 0.5 0\n0 1\n"
      "define_curve family WALL name back\nunstruct_curve n_points 2 n_edges 1\n0.8 0.5 0\n0.2 0.5 0\n0 1\n";
  pj_delete_model(0);
  clear_family_table();
  set_triangulation_tolerance(0.0f, 1);
  ASSERT_EQ(read_model_text(dir_, curves + k_plate_with_slit), 0) << g_out;
  param_surface* s = nullptr;
  for (int i = 0; i < pj_n_surfaces() && !s; ++i) s = as_param_surface(pj_surface(i));
  ASSERT_NE(s, nullptr);
  // The trim loop: out and back along the two curves, their pcurves holding the chain's points.
  const std::vector<double> out_u = {0.2, 0.35, 0.5, 0.65, 0.8}, back_u = {0.8, 0.75, 0.7, 0.6, 0.5, 0.4, 0.3, 0.25, 0.2};
  loop_list loops;
  auto lp = std::make_unique<loop>();
  for (const auto& [name, u] : {std::pair{"out", out_u}, std::pair{"back", back_u}}) {
    auto c = std::make_unique<coedge>();
    c->lp = lp.get();
    c->p_curve = std::make_unique<pcurve>();
    c->p_curve->pnts = chain_at(u).pnts;
    coedge_link_curve(*c, pj_curve(pj_curve_index(name)));
    lp->coedges.push_back(std::move(c));
  }
  loops.push_back(std::move(lp));
  surface_set_loops(s, std::move(loops));
  param_subsurface piece;
  piece.owner = s;
  // Out from 0.5 to 0.8, back to 0.2 and out again to 0.35: the out side (0.35 .. 0.8) and the
  // back side (0.75 .. 0.2) each stop short of the other's end.
  piece.edit().loops.push_back(chain_at({0.5, 0.65, 0.8, 0.75, 0.7, 0.6, 0.5, 0.4, 0.3, 0.25, 0.2, 0.35}));
  chain_match_replaced replaced;
  ASSERT_EQ(match_chain_pair(s, &piece, 0, 1, &replaced, nullptr, 0), 1);
  EXPECT_EQ(replaced.old_count[0], 12);
  const uv_chain& c = piece.loops()[0];
  // Each side first reaches as far as the other (the out side down to 0.2, the back side up to
  // 0.8); then the out side gets the back side's 9 points at mirrored fractions.
  ASSERT_EQ(c.npnts(), 18);
  const std::vector<double> back_side = {0.8, 0.75, 0.7, 0.6, 0.5, 0.4, 0.3, 0.25, 0.2};
  for (int k = 0; k < 9; ++k) {
    EXPECT_NEAR(c.pnts[2 * static_cast<size_t>(k)], back_side[static_cast<size_t>(8 - k)], 1e-6) << k;
    EXPECT_NEAR(c.pnts[2 * static_cast<size_t>(9 + k)], back_side[static_cast<size_t>(k)], 1e-6) << k;
  }
  // On one curve only, nothing to match.
  piece.edit().loops[0] = chain_at({0.5, 0.65, 0.8});
  EXPECT_EQ(match_chain_pair(s, &piece, 0, 1, nullptr, nullptr, 0), 0);
}

TEST_F(ChainMatch, AStumblingPieceMatchesItsPairAndTakesTheStripBetweenThem) {
  param_surface* s = load();
  ASSERT_NE(s, nullptr);
  ASSERT_GE(s->grid_nu, 4);
  ASSERT_GE(s->grid_nv, 4);
  // Out along the slit and back inside one cell, the way back starting a hair from where the way
  // out ended: neither chain reaches the border, so the ring walk stumbles. A pair is matched to
  // equal counts and its strip becomes the piece's triangles; a third chain forbids the matching,
  // and the open chains inside the box, which wind as a hole, leave the box itself as the ring.
  struct piece_case {
    const char* what;
    int chains;
    int triangles;
    int counts[3];
  };
  const piece_case cases[] = {{"a pair", 2, 2 * 4, {5, 5, 0}}, {"a pair and one more", 3, 2, {4, 5, 3}}};
  for (const piece_case& c : cases) {
    SCOPED_TRACE(c.what);
    param_subsurface piece;
    piece.owner = s;
    piece.index_lo[0] = piece.index_lo[1] = 1;
    piece.index_hi[0] = piece.index_hi[1] = 2;
    const double lo = s->grid_u[1], hi = s->grid_u[2];
    ASSERT_LT(lo, 0.35);
    ASSERT_GT(hi, 0.65);
    piece.edit().loops.push_back(chain_at({0.35, 0.45, 0.55, 0.65}));
    piece.edit().loops.push_back(chain_at({0.65 + 1e-9, 0.6, 0.5, 0.4, 0.35 + 1e-9}));
    if (c.chains == 3) {
      uv_chain off = chain_at({0.4, 0.5, 0.6});
      for (size_t k = 1; k < off.pnts.size(); k += 2) off.pnts[k] = 0.45;
      piece.edit().loops.push_back(off);
    }
    int error = 0;
    g_out.clear();
    (void)triangulate_trimmed_piece(s, &piece, 0, &error);
    EXPECT_EQ(piece.n_triangles(), c.triangles);
    EXPECT_EQ(piece.no_triangles() != 0, c.triangles == 0);
    ASSERT_EQ(piece.n_loops(), c.chains);
    for (int k = 0; k < c.chains; ++k) EXPECT_EQ(piece.loops()[static_cast<size_t>(k)].npnts(), c.counts[k]) << k;
    // Every corner names a point of the matched chains.
    for (int t = 0; t < piece.n_triangles(); ++t)
      for (int k = 0; k < 3; ++k) EXPECT_NE(get_point(piece.corner(t, k), &piece, nullptr), nullptr);
    EXPECT_EQ(error, 1);  // the stumble was said once
  }
}

TEST(ResamplePolyline, PlacesPointsAtArcLengthFractions) {
  const double pts[] = {0, 0, 0, 1, 0, 0, 1, 2, 0};  // lengths 1 and 2
  const double f[] = {0, 1.0 / 6, 0.5, 1};
  double out[12];
  resample_polyline_by_fractions(f, pts, out, 3, 4);
  const double expect[] = {0, 0, 0, 0.5, 0, 0, 1, 0.5, 0, 1, 2, 0};
  for (int k = 0; k < 12; ++k) EXPECT_NEAR(out[k], expect[k], 1e-12) << k;
  const double same[] = {1, 1, 1, 1, 1, 1};
  resample_polyline_by_fractions(f, same, out, 2, 3);
  for (int k = 0; k < 9; ++k) EXPECT_EQ(out[k], 1.0) << k;
}

}  // namespace
}  // namespace gridbrick
