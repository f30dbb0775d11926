// Edge cases of the line choice, the final passes and the quality report: a line chosen twice in
// a row, the split of a quadrilateral from its widest corner, a node with two neighbours only,
// equilateral triangles and a skewed quadrilateral in the report.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "quadmesh/sl_context.h"
#include "quadmesh/sl_final.h"
#include "quadmesh/sl_input.h"
#include "quadmesh/sl_params.h"
#include "quadmesh/sl_steps.h"
#include "sl_test_support.h"

namespace gridbrick {
namespace {

using namespace sltest;

struct list_of {
  int ne = 0;
  int** el = nullptr;
  void add(const std::vector<int>& nodes) {
    el = static_cast<int**>(std::realloc(el, sizeof(int*) * std::size_t(ne + 1)));
    el[ne] = static_cast<int*>(std::malloc(sizeof(int) * (nodes.size() + 1)));
    el[ne][0] = int(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); i++) el[ne][i + 1] = nodes[i];
    ne++;
  }
  std::vector<int> entry(int e) const { return std::vector<int>(el[e] + 1, el[e] + 1 + el[e][0]); }
  ~list_of() { SL_free_list(ne, el); }
};

struct defaults {
  SL_params p = SL_default_params();
};

TEST(SlPassesTable, WideCornerIsSplitFromThatCorner) {
  // The corner at node 3 is about 152.6 degrees: with the limit 150 it is split from there.
  node_table t({{0, 0}, {2, 0}, {2, 1}, {1, 0.8}});
  list_of list;
  list.add({0, 1, 2, 3});
  SL_run_flags flags;
  SL_split_quads(&list.ne, &list.el, t.xyz, 150, &flags);
  ASSERT_EQ(list.ne, 2);
  EXPECT_EQ(list.entry(0), (std::vector<int>{3, 0, 1}));
  EXPECT_EQ(list.entry(1), (std::vector<int>{1, 2, 3}));
  // With the limit 160 the corner is not wide enough.
  list_of kept;
  kept.add({0, 1, 2, 3});
  SL_split_quads(&kept.ne, &kept.el, t.xyz, 160, &flags);
  EXPECT_EQ(kept.ne, 1);
}

TEST(SlPassesTable, NodeWithTwoNeighboursIsReportedAndStillMoved) {
  node_table t({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.3, 0.6}});
  list_of list;
  list.add({0, 1, 2, 4});
  list.add({2, 3, 0, 4});
  defaults d;
  d.p.print_level = 1;
  d.p.smoothing_type = 1;
  SL_run_flags flags;
  std::string out;
  captured([&] { SL_smooth(4, 5, t.xyz, list.ne, list.el, &d.p, 1, nullptr, &flags); }, &out);
  EXPECT_NE(out.find("node 4 has two neighbors only"), std::string::npos) << out;
  EXPECT_NEAR(t.xyz[4][0], 0.5, 1e-12);
  EXPECT_NEAR(t.xyz[4][1], 0.5, 1e-12);
}

TEST(SlPassesTable, QualityOfEquilateralTrianglesAndASkewedQuadrilateral) {
  defaults d;
  d.p.quality_form = 3;
  d.p.message_level = 1;
  {
    const double h = std::sqrt(3.0) / 2;
    node_table t({{0, 0}, {1, 0}, {0.5, h}, {1.5, h}});
    list_of list;
    list.add({0, 1, 2});
    list.add({1, 3, 2});
    SL_run_flags flags;
    std::string out;
    captured([&] { SL_quality(t.xyz, list.ne, list.el, &d.p, 1, nullptr, 0, &flags); }, &out);
    EXPECT_NE(out.find("quality of 1. mesh = 1.0, tri/quad = 2/0"), std::string::npos) << out;
    EXPECT_NE(out.find("(skew = 1.0, skew4 = 0.0, skew3 = 1.0, warp = 0.0, ratio = 0.0)"), std::string::npos)
        << out;
  }
  {
    // Corners of 135, 75, 75 and 75 degrees: the skew sums to 90 degrees, penalty 4.
    const double r = M_PI / 180;
    double u1[2] = {std::cos(105 * r), std::sin(105 * r)}, u2[2] = {std::cos(210 * r), std::sin(210 * r)},
           u3[2] = {std::cos(315 * r), std::sin(315 * r)};
    // B + u1 + L2 u2 + L3 u3 = A with A = (0, 0), B = (1, 0).
    double bx = -1 - u1[0], by = -u1[1];
    double det = u2[0] * u3[1] - u2[1] * u3[0];
    double L2 = (bx * u3[1] - by * u3[0]) / det, L3 = (u2[0] * by - u2[1] * bx) / det;
    ASSERT_GT(L2, 0);
    ASSERT_GT(L3, 0);
    double C[2] = {1 + u1[0], u1[1]};
    double D[2] = {C[0] + L2 * u2[0], C[1] + L2 * u2[1]};
    node_table t({{0, 0}, {1, 0}, {C[0], C[1]}, {D[0], D[1]}});
    list_of list;
    list.add({0, 1, 2, 3});
    SL_run_flags flags;
    std::string out;
    captured([&] { SL_quality(t.xyz, list.ne, list.el, &d.p, 1, nullptr, 0, &flags); }, &out);
    EXPECT_NE(out.find("skew4 = 4.0"), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace gridbrick


namespace gridbrick {
namespace {

using namespace sltest;

TEST(SlChoiceTable, SameLineTwiceInARowIsStale) {
  node_table t;
  for (int i = 0; i < 4; i++) t.add(i / 4.0, 0);
  for (int i = 0; i < 4; i++) t.add(1, i / 4.0);
  for (int i = 0; i < 4; i++) t.add(1 - i / 4.0, 1);
  for (int i = 0; i < 4; i++) t.add(0, 1 - i / 4.0);
  loop_list loop(iota_nodes(16));
  SL_context ctx;
  SL_context_init(&ctx);
  ctx.p.print_level = 1;
  int last_pair[2] = {-1, -1};
  double normal[3] = {0, 0, 0}, diameter = -1;
  int distorted = 0;
  auto choose = [&](int* ns, std::string* out) {
    int* sl = static_cast<int*>(std::malloc(2 * sizeof(int)));
    sl[0] = 2;
    sl[1] = 10;
    *ns = 1;
    int nnc = 0, pattern = 0, status = 0;
    captured([&] {
      SL_choose_line(loop.get(), t.xyz, ns, &sl, &ctx, &nnc, &pattern, nullptr, &status, 1, 0, 0, 0, &diameter,
                     &distorted, last_pair, normal);
    }, out);
    std::free(sl);
    return nnc;
  };
  int ns = 0;
  std::string out;
  EXPECT_EQ(choose(&ns, &out), 3) << out;  // three new nodes across the unit square
  EXPECT_EQ(ns, 1);
  choose(&ns, &out);
  EXPECT_EQ(ns, 0);
  EXPECT_NE(out.find("stale splitting line"), std::string::npos) << out;
}

}  // namespace
}  // namespace gridbrick
