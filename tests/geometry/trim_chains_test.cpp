// Point preparation of trim chains (grid-line crossings, nearly straight points) and the grid
// evaluation of trimmed surfaces.
#include <gtest/gtest.h>

#include <vector>

#include "geometry/param_subsurface.h"
#include "geometry/param_surface.h"
#include "geometry/trim_chains.h"

namespace gridbrick {
namespace {

// A surface with only a grid: u lines 0 1 2 3, v lines 0 1 2, the point of (u, v) (u, v, u v).
void grid_only(param_surface& s) {
  s.grid_u = {0, 1, 2, 3};
  s.grid_v = {0, 1, 2};
  s.grid_nu = 4, s.grid_nv = 3;
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 4; ++i) s.grid_points.insert(s.grid_points.end(), {float(i), float(j), float(i * j)});
}

TEST(TrimChains, ChainsGetAPointExactlyOnEveryGridLineTheyCross) {
  param_surface s;
  grid_only(s);
  struct refine_case {
    const char* name;
    std::vector<double> chain, expect;
    std::vector<int> src;
  };
  const refine_case cases[] = {
      // Three lines in one segment, in the order met.
      {"diagonal", {0.5, 0.5, 2.5, 1.5}, {0.5, 0.5, 1, 0.75, 1.5, 1, 2, 1.25, 2.5, 1.5}, {0, 0, 0, 0, 0}},
      // Ending on a line and leaving it again adds nothing.
      {"along a line's foot", {2.5, 1.5, 2, 1.5, 1.5, 1.5}, {2.5, 1.5, 2, 1.5, 1.5, 1.5}, {0, 0, 1}},
      {"inside one cell", {0.2, 0.2, 0.8, 0.4}, {0.2, 0.2, 0.8, 0.4}, {0, 0}},
      // Back across a line the chain came over.
      {"there and back", {0.5, 0.5, 1.5, 0.5, 0.5, 0.5}, {0.5, 0.5, 1, 0.5, 1.5, 0.5, 1, 0.5, 0.5, 0.5}, {0, 0, 0, 1, 1}},
  };
  for (const refine_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> out;
    std::vector<int> src;
    const int n = refine_chain_at_grid_lines(&s, static_cast<int>(c.chain.size() / 2), c.chain.data(), &out, &src);
    EXPECT_EQ(n, static_cast<int>(c.expect.size() / 2));
    EXPECT_EQ(out, c.expect);
    EXPECT_EQ(src, c.src);
  }
}

TEST(TrimChains, AChainRunningThroughAnotherChainsStartIsCutThere) {
  struct cut_case {
    const char* name;
    std::vector<double> through, other;
    int cuts;
    std::vector<double> head, tail;
  };
  const cut_case cases[] = {
      {"on the start", {0.1, 0.5, 0.5, 0.5, 0.9, 0.5}, {0.5, 0.5, 0.5, 0.9}, 1, {0.1, 0.5, 0.5, 0.5}, {0.5, 0.5, 0.9, 0.5}},
      {"within a thousandth", {0.1, 0.5, 0.5, 0.5, 0.9, 0.5}, {0.5004, 0.5, 0.5, 0.9}, 1, {0.1, 0.5, 0.5, 0.5}, {0.5, 0.5, 0.9, 0.5}},
      {"off by more", {0.1, 0.5, 0.5, 0.5, 0.9, 0.5}, {0.502, 0.5, 0.5, 0.9}, 0, {0.1, 0.5, 0.5, 0.5, 0.9, 0.5}, {}},
      // The other chain's first segment is short: the tolerance shrinks with it.
      {"short segment", {0.1, 0.5, 0.5, 0.5, 0.9, 0.5}, {0.5004, 0.5, 0.5006, 0.5}, 0, {0.1, 0.5, 0.5, 0.5, 0.9, 0.5}, {}},
  };
  for (const cut_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uv_chain> chains(2);
    chains[0].pnts = c.through;
    chains[0].loop_index = 3;
    chains[1].pnts = c.other;
    EXPECT_EQ(cut_chains_at_starts(chains, 1.0, 1.0), c.cuts);
    EXPECT_EQ(chains[0].pnts, c.head);
    ASSERT_EQ(chains.size(), size_t(2 + c.cuts));
    if (c.cuts) {
      EXPECT_EQ(chains[2].pnts, c.tail);
      EXPECT_EQ(chains[2].loop_index, 3);
    }
  }
}

TEST(TrimChains, NearlyStraightPointsAreDropped) {
  struct simplify_case {
    const char* name;
    std::vector<double> chain, expect;
    double sine;
  };
  const simplify_case cases[] = {
      {"straight run", {0, 0, 1, 0, 2, 0, 3, 0}, {0, 0, 3, 0}, 0.1},
      {"slight bend", {0, 0, 1, 0.05, 2, 0}, {0, 0, 2, 0}, 0.1},
      {"right angle", {0, 0, 1, 0, 1, 1}, {0, 0, 1, 0, 1, 1}, 0.1},
      {"turning back", {0, 0, 2, 0, 1, 0}, {0, 0, 2, 0, 1, 0}, 0.1},
      {"bend above the limit", {0, 0, 1, 0.5, 2, 0}, {0, 0, 1, 0.5, 2, 0}, 0.1},
      {"two points", {0, 0, 1, 1}, {0, 0, 1, 1}, 0.1},
  };
  for (const simplify_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> pts = c.chain;
    const int n = simplify_chain(static_cast<int>(pts.size() / 2), pts.data(), c.sine);
    pts.resize(2 * static_cast<size_t>(n));
    EXPECT_EQ(pts, c.expect);
  }
}

TEST(TrimChains, GridEvaluationIsBilinearAndExtrapolatesFromTheOuterCells) {
  param_surface s;
  grid_only(s);
  struct eval_case {
    double u, v;
    float x, y, z;
  };
  const eval_case cases[] = {
      {1.5, 0.5, 1.5f, 0.5f, 0.75f},  // bilinear: u v is exact on a cell
      {2, 1, 2, 1, 2},                // a grid node
      {3.5, 1.5, 3.5f, 1.5f, 5.25f},  // beyond the last u line: the last cell carried on
      {-1, -1, -1, -1, 1},
  };
  for (const eval_case& c : cases) {
    const double uv[2] = {c.u, c.v};
    float p[3];
    ASSERT_EQ(surface_grid_eval(uv, &s, p, 1), 1);
    EXPECT_FLOAT_EQ(p[0], c.x) << c.u << " " << c.v;
    EXPECT_FLOAT_EQ(p[1], c.y);
    EXPECT_FLOAT_EQ(p[2], c.z);
  }
  // Without a spline there is nothing to evaluate exactly.
  const double uv[2] = {0.5, 0.5};
  float p[3];
  EXPECT_EQ(surface_grid_eval(uv, &s, p, 0), 0);
}

}  // namespace
}  // namespace gridbrick
