// Splitting-line searches of the surface mesher and the loop geometry they rest on.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "geoprim/sl_helpers.h"
#include "quadmesh/sl_context.h"
#include "quadmesh/sl_loop_geometry.h"
#include "quadmesh/sl_search.h"
#include "sl_test_support.h"

namespace gridbrick {
namespace {

using namespace sltest;
using line_list = std::vector<std::pair<int, int>>;

// Appends n nodes evenly spaced on a circle behind those already in t, so a second call continues
// the node numbering. The clockwise flag only negates the angle: node 0 stays at (cx + r, cy) and
// the rest are visited in the opposite direction, as an inner loop needs.
void polygon(node_table& t, int n, double r = 1, double cx = 0, double cy = 0, bool clockwise = false) {
  for (int i = 0; i < n; i++) {
    double a = 2 * M_PI * i / n * (clockwise ? -1 : 1);
    t.add(cx + r * std::cos(a), cy + r * std::sin(a), 0);
  }
}

// Six corners have 6 * 3 / 2 = 9 pairs that are not neighbours. {0, 5} is missing because the loop
// closes from 5 back to 0. The pairs stand in ascending order since the comparisons below are
// sensitive to order.
const line_list all_hexagon_lines = {{0, 2}, {0, 3}, {0, 4}, {1, 3}, {1, 4}, {1, 5}, {2, 4}, {2, 5}, {3, 5}};
const line_list opposite_hexagon_lines = {{0, 3}, {1, 4}, {2, 5}};

// Holds the context and result of one search. The search allocates sl and the destructor releases
// it with free, so a fixture must not be copied: both copies would free the same array.
struct search_fixture {
  SL_context ctx;
  int ns = 0;
  int* sl = nullptr;
  search_fixture() { SL_context_init(&ctx); }
  ~search_fixture() { std::free(sl); }
  line_list lines() const { return pairs(ns, sl); }
};

// Takes the list by value, so the caller's order is left alone. Only the hidden-line result goes
// through it; the other searches have to deliver their lines in ascending order themselves.
line_list sorted(line_list v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(SlSearch, ConvexHexagonGivesEveryLineBetweenNonNeighbours) {
  node_table t;
  polygon(t, 6);
  loop_list loop(iota_nodes(6));
  // With the setting at 0 a hexagon yields its nine lines, with 1 just the three between opposite
  // corners. Each search below gets a fresh fixture, so no result or changed parameter carries
  // over to the next one.
  for (double six : {0.0, 1.0}) {
    const line_list& want = six != 0 ? opposite_hexagon_lines : all_hexagon_lines;
    {
      search_fixture f;
      f.ctx.p.six_node_patterns = six;
      int status = 0;
      double ratio = 0;
      EXPECT_EQ(SL_general_search(loop.get(), t.xyz, &f.ns, &f.sl, nullptr, &f.ctx, 0, 0, &ratio, &status, nullptr, 0),
                0);
      EXPECT_EQ(f.lines(), want) << "general, p[68] = " << six;
    }
    {
      search_fixture f;
      f.ctx.p.six_node_patterns = six;
      int status = 0;
      double ratio = 0;
      EXPECT_EQ(SL_fast_search(loop.get(), t.xyz, &f.ns, &f.sl, &f.ctx, &ratio, &status), 0);
      EXPECT_EQ(f.lines(), want) << "fast, p[68] = " << six;
      // The diameter is 2 and the farthest node lies sqrt(3)/2 off it, so the ratio is 2 /
      // (sqrt(3)/2) = 4/sqrt(3), about 2.309.
      EXPECT_NEAR(ratio, 4 / std::sqrt(3.0), 1e-9);  // flat: diameter along x, height across it
    }
    {
      search_fixture f;
      f.ctx.p.six_node_patterns = six;
      int status = 0;
      double ratio = 0;
      SL_fast_search2(loop.get(), t.xyz, &f.ns, &f.sl, &f.ctx, &ratio, &status);
      EXPECT_EQ(f.lines(), want) << "fast II, p[68] = " << six;
    }
    {
      search_fixture f;
      f.ctx.p.six_node_patterns = six;
      SL_convex_search(loop.get(), t.xyz, &f.ns, &f.sl, &f.ctx.p);
      EXPECT_EQ(f.lines(), want) << "convex, p[68] = " << six;
    }
    {
      search_fixture f;
      f.ctx.p.six_node_patterns = six;
      int err = 0;
      SL_hidden_line_search(loop.get(), t.xyz, &f.ns, &f.sl, &f.ctx.p, &err);
      EXPECT_EQ(err, 0);
      // The hidden-line search is held to the same set of lines but not to their order.
      EXPECT_EQ(sorted(f.lines()), want) << "hidden-line, p[68] = " << six;
    }
    // The dispatcher has to give the same lines whichever of these methods is chosen. Its messages
    // are caught so that they can be shown with a failed comparison.
    for (double method : {0.0, 2.0, 3.0, 4.0, 5.0}) {
      search_fixture f;
      f.ctx.p.six_node_patterns = six;
      f.ctx.p.search_method = method;
      int general = 0, status = 0;
      double ratio = 0;
      std::string out;
      captured([&] { SL_find_lines(loop.get(), t.xyz, &f.ctx, &f.ns, &f.sl, nullptr, 0, &general, &ratio, &status, nullptr); },
               &out);
      EXPECT_EQ(f.lines(), want) << "method " << method << ", p[68] = " << six << ": " << out;
      // Among these methods only 4 reports through the flag that the general search was used.
      EXPECT_EQ(general, method == 4 ? 1 : 0) << method;
    }
  }
}

TEST(SlSearch, ConcaveCornerBlocksLinesThatLeaveTheLoop) {
  // An L-shaped loop of 8 nodes: the line between the two arm tips runs outside.
  node_table t({{0, 0}, {2, 0}, {4, 0}, {4, 2}, {2, 2}, {2, 4}, {0, 4}, {0, 2}});
  loop_list loop(iota_nodes(8));
  search_fixture general, fast;
  int status = 0;
  double ratio = 0;
  SL_general_search(loop.get(), t.xyz, &general.ns, &general.sl, nullptr, &general.ctx, 0, 0, &ratio, &status, nullptr, 0);
  SL_fast_search(loop.get(), t.xyz, &fast.ns, &fast.sl, &fast.ctx, &ratio, &status);
  // Only the two telling lines are counted instead of comparing whole lists, so the test does not
  // depend on which other lines the searches return.
  for (const line_list& got : {general.lines(), fast.lines()}) {
    EXPECT_EQ(std::count(got.begin(), got.end(), std::pair{3, 5}), 0);  // (4,2)-(2,4) crosses the notch
    EXPECT_EQ(std::count(got.begin(), got.end(), std::pair{0, 4}), 1);  // the diagonal to the corner
  }
  search_fixture convex;
  SL_convex_search(loop.get(), t.xyz, &convex.ns, &convex.sl, &convex.ctx.p);
  // The convex search is no substitute here: for this loop it answers with zero lines, not with a
  // partial list.
  EXPECT_EQ(convex.ns, 0);
}

// Five nodes are an odd number, so by default the loop is turned down with a message that states
// its size. Once single triangles are allowed, the same loop gives its 5 * 2 / 2 = 5 diagonals.
TEST(SlSearch, LoopSizeAndParityDecideWhetherToSearch) {
  node_table t;
  polygon(t, 5);
  loop_list five(iota_nodes(5));
  search_fixture f;
  int general = 0, status = 0;
  double ratio = 0;
  std::string out;
  captured([&] { SL_find_lines(five.get(), t.xyz, &f.ctx, &f.ns, &f.sl, nullptr, 0, &general, &ratio, &status, nullptr); },
           &out);
  EXPECT_EQ(f.ns, 0);
  EXPECT_NE(out.find("** number of nodes = 5\n"), std::string::npos);
  // The fixture is kept for the second call, so this parameter is the only thing that differs
  // between the refusal and the successful search.
  f.ctx.p.single_triangles = 1;
  captured([&] { SL_find_lines(five.get(), t.xyz, &f.ctx, &f.ns, &f.sl, nullptr, 0, &general, &ratio, &status, nullptr); },
           &out);
  EXPECT_EQ(f.lines(), (line_list{{0, 2}, {0, 3}, {1, 3}, {1, 4}, {2, 4}}));
}

TEST(SlSearch, PrescribedPointCountsAsTwoSides) {
  node_table t;
  polygon(t, 6);
  int centre = t.add(0.1, 0.05, 0);
  std::vector<int> nodes = iota_nodes(6);
  nodes.push_back(centre);
  loop_list seven(nodes);
  // The first entry is the number of inner parts and the sizes follow. Here that is one part of a
  // single node, which sits at the end of the loop list at position 6.
  int ho[2] = {1, 1};
  search_fixture f;
  int general = 0, status = 0;
  double ratio = 0;
  std::string out;
  captured([&] { SL_find_lines(seven.get(), t.xyz, &f.ctx, &f.ns, &f.sl, ho, 0, &general, &ratio, &status, nullptr); },
           &out);
  ASSERT_GT(f.ns, 0) << out;
  // Lines are stored with the lower position first, so b == 6 means that the line ends at the
  // prescribed point. No line may join two boundary nodes while the point is still unconnected.
  for (auto [a, b] : f.lines()) EXPECT_EQ(b, 6) << a;
  EXPECT_EQ(general, 1);

  // The counterpart for parity: seven boundary nodes plus two sides for the point make 9, which is
  // odd, although the list itself holds eight nodes. In the first case 6 + 2 = 8 was even and the
  // search ran.
  node_table t7;
  polygon(t7, 7);
  int c7 = t7.add(0, 0, 0);
  std::vector<int> n8 = iota_nodes(7);
  n8.push_back(c7);
  loop_list eight(n8);
  search_fixture g;
  captured([&] { SL_find_lines(eight.get(), t7.xyz, &g.ctx, &g.ns, &g.sl, ho, 0, &general, &ratio, &status, nullptr); },
           &out);
  EXPECT_EQ(g.ns, 0);
  EXPECT_NE(out.find("** odd number of nodes\n"), std::string::npos);
}

TEST(SlSearch, CoarseningKeepsEveryKthNodeAndSharpCorners) {
  node_table circle;
  polygon(circle, 40, 10);
  loop_list loop(iota_nodes(40));
  SL_params p = SL_default_params();
  // Forty nodes reduced to eight give the factor 40 / 8 = 5. The turning limit of 1000 degrees is
  // out of reach for the circle's nodes, which turn by 9 degrees, so spacing alone decides what
  // stays.
  p.coarsening_loop_size = 8;
  p.coarsening_turn_angle = 1000;
  int* coarse = nullptr;
  int* map = nullptr;
  int factor = 0;
  SL_coar(loop.get(), &coarse, circle.xyz, 0, nullptr, &p, &map, &factor, 0, 0, -1);
  EXPECT_EQ(factor, 5);
  ASSERT_EQ(coarse[0], 8);
  for (int i = 0; i < 8; i++) EXPECT_EQ(coarse[1 + i], 5 * i);
  int lines[2] = {1, 4};
  // With 1 as the mode the call goes the other way: coarse positions become positions in the full
  // loop, 1 to 5 * 1 = 5 and 4 to 5 * 4 = 20. The factor drops to 0, so the coarsening is used up
  // and a further call of this kind stops with code 4.
  SL_coar(loop.get(), &coarse, circle.xyz, 1, lines, &p, &map, &factor, 1, 0, -1);
  EXPECT_EQ(lines[0], 5);
  EXPECT_EQ(lines[1], 20);
  EXPECT_EQ(factor, 0);
  EXPECT_EQ(stop_code([&] { SL_coar(loop.get(), &coarse, circle.xyz, 1, lines, &p, &map, &factor, 1, 0, -1); }), 4);

  // A square of ten nodes a side, started three nodes before a corner.
  node_table square;
  for (int i = 0; i < 40; i++) {
    // The shift by three puts node 0 at (3,0) and the corners at i = 7, 17, 27 and 37. For
    // example, i = 7 gives k = 10, side 1, s = 0, which is the point (10,0).
    int k = (i + 3) % 40, side = k / 10, s = k % 10;
    double x[4] = {double(s), 10, 10 - double(s), 0}, y[4] = {0, double(s), 10, 10 - double(s)};
    square.add(x[side], y[side], 0);
  }
  p.coarsening_turn_angle = 45;
  SL_coar(loop.get(), &coarse, square.xyz, 0, nullptr, &p, &map, &factor, 0, 0, -1);
  std::vector<int> kept(coarse + 1, coarse + 1 + coarse[0]);
  // The multiples of five stay as before. The four corners turn by 90 degrees, above the limit of
  // 45, and are added between them, which makes 8 + 4 = 12 nodes instead of the 8 asked for.
  EXPECT_EQ(kept, (std::vector<int>{0, 5, 7, 10, 15, 17, 20, 25, 27, 30, 35, 37}));
  SL_coar(loop.get(), &coarse, square.xyz, 0, nullptr, &p, &map, &factor, 1, 0, -1);
}

TEST(SlGeometry, ReferencePlaneStatuses) {
  node_table t({{0, 0, 0}, {1, 0, 0}, {2, 0, 1e-8}, {1, 1, 0}});
  // The third node is lifted by only 1e-8, so the loop still counts as flat. The diameter joins
  // nodes 0 and 2, and node 3 lies at height 1 above it.
  int e[4] = {0, 1, 2, 3};
  double N[3], X[3], Y[3], d = 0, h = 0;
  int kind = 0;
  EXPECT_EQ(SL_reference_plane(4, e, t.xyz, X, Y, 3, &d, &h, &kind, 0), 0);
  EXPECT_EQ(kind, 3);
  EXPECT_NEAR(X[0], 1, 1e-7);  // flat: the diameter runs from the smallest to the largest x
  EXPECT_NEAR(d, 2, 1e-7);
  EXPECT_NEAR(h, 1, 1e-7);
  // This path runs out to node 3 and returns through node 2, so it encloses no area and has no
  // normal. The mode decides what follows: 0 and 3 return status 2 to the caller, while 1 and 2
  // stop with code 4.
  int back[4] = {1, 2, 3, 2};
  EXPECT_EQ(SL_reference_plane(4, back, t.xyz, N, nullptr, 0, nullptr, nullptr, nullptr, 0), 2);
  EXPECT_EQ(N[0], 0);
  EXPECT_EQ(SL_reference_plane(4, back, t.xyz, X, Y, 3, nullptr, nullptr, nullptr, 0), 2);
  std::string out;
  EXPECT_EQ(captured([&] { SL_reference_plane(4, back, t.xyz, N, nullptr, 1, nullptr, nullptr, nullptr, 0); }, &out),
            4);
  EXPECT_NE(out.find("can't define reference plane (loop = curve)"), std::string::npos);
  EXPECT_EQ(stop_code([&] { SL_reference_plane(4, back, t.xyz, X, Y, 2, nullptr, nullptr, nullptr, 0); }), 4);
  // Only two distinct nodes remain here, which is told apart from the folded path above by status
  // 3.
  int line[3] = {0, 1, 0};
  EXPECT_EQ(SL_reference_plane(3, line, t.xyz, N, nullptr, 0, nullptr, nullptr, nullptr, 0), 3);
  // The normal follows the direction of travel.
  node_table ccw;
  polygon(ccw, 6);
  int hex[6] = {0, 1, 2, 3, 4, 5};
  SL_loop_normal(6, hex, ccw.xyz, N, 0);
  EXPECT_NEAR(N[2], 1, 1e-12);
  SL_reverse_ints(6, hex);
  SL_loop_normal(6, hex, ccw.xyz, N, 0);
  EXPECT_NEAR(N[2], -1, 1e-12);
}

TEST(SlGeometry, LineEndsAndInnerParts) {
  node_table t;
  polygon(t, 6, 4);
  polygon(t, 5, 1, 0, 0, true);
  // The list holds the boundary at positions 0 to 5, the clockwise pentagon at 6 to 10 and the
  // single point at 11, which matches the sizes 5 and 1 in ho.
  int point = t.add(2, 0.5, 0);
  std::vector<int> nodes = iota_nodes(11);
  nodes.push_back(point);
  loop_list loop(nodes);
  int ho[3] = {2, 5, 1};
  const double *A, *Ap, *An, *B, *Bp, *Bn;
  // Position 11, the single point, is one end in both calls that answer 2. The predecessor of
  // position 0 is 5, not 11: neighbours wrap within the part that holds the end, not over the
  // whole list.
  EXPECT_EQ(SL_line_ends(0, 11, loop.get(), t.xyz, ho, &A, &Ap, &An, &B, &Bp, &Bn), 2);
  EXPECT_EQ(Ap, t.xyz[5]);
  EXPECT_EQ(An, t.xyz[1]);
  EXPECT_EQ(SL_line_ends(6, 11, loop.get(), t.xyz, ho, &A, &Ap, &An, &B, &Bp, &Bn), 2);
  EXPECT_EQ(Ap, t.xyz[10]);  // neighbours wrap inside the inner loop
  // The output pointers may be null when only the status is wanted. This line joins the hexagon to
  // the pentagon and gets 0.
  EXPECT_EQ(SL_line_ends(2, 7, loop.get(), t.xyz, ho, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  std::string out;
  // With inner parts present a line must connect two different parts. Two ends in the pentagon,
  // two on the boundary, or one position given twice all stop with code 4.
  EXPECT_EQ(captured([&] { SL_line_ends(6, 8, loop.get(), t.xyz, ho, &A, &Ap, &An, &B, &Bp, &Bn); }, &out), 4);
  EXPECT_NE(out.find("sl inside inner loop not supported"), std::string::npos);
  EXPECT_EQ(captured([&] { SL_line_ends(1, 3, loop.get(), t.xyz, ho, &A, &Ap, &An, &B, &Bp, &Bn); }, &out), 4);
  EXPECT_NE(out.find("sl inside boundary loop not supported"), std::string::npos);
  EXPECT_EQ(stop_code([&] { SL_line_ends(3, 3, loop.get(), t.xyz, ho, &A, &Ap, &An, &B, &Bp, &Bn); }), 4);
  int pa = 0, fa = 0, la = 0, pb = 0, fb = 0, lb = 0;
  // The six boundary nodes come first, so the pentagon starts at 6 and ends at 6 + 5 - 1 = 10.
  EXPECT_EQ(SL_locate_part(6, 8, ho, 12, &pa, &fa, &la, &pb, &fb, &lb, 0), 2);
  EXPECT_EQ(fa, 6);
  EXPECT_EQ(la, 10);
  // A tip: the same node before and after an end.
  node_table tip({{0, 0}, {2, 0}, {1, 1}, {1, 2}});
  // The path goes from node 2 to node 3 and straight back, so node 2 is both neighbour positions
  // of position 3. That tip is reported as 7.
  loop_list slit({0, 1, 2, 3, 2});
  EXPECT_EQ(SL_line_ends(0, 3, slit.get(), tip.xyz, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 7);
}

TEST(SlGeometry, InnerLoopsRunAgainstTheBoundary) {
  node_table t;
  polygon(t, 6, 4);
  polygon(t, 4, 1);  // same direction as the boundary: must be reversed
  std::vector<int> nodes = iota_nodes(10);
  loop_list loop(nodes);
  int ho[2] = {1, 4};
  int fail = 0;
  SL_orient_holes(loop.get(), t.xyz, ho, &fail, 0);
  EXPECT_EQ(fail, 0);
  // The nodes begin at entry 1 of the list, so positions 6 to 9 are entries 7 to 10. The second
  // call below must leave them as they are: orienting twice may not turn the loop back.
  EXPECT_EQ(std::vector<int>(loop.get() + 7, loop.get() + 11), (std::vector<int>{9, 8, 7, 6}));
  SL_orient_holes(loop.get(), t.xyz, ho, &fail, 0);
  EXPECT_EQ(std::vector<int>(loop.get() + 7, loop.get() + 11), (std::vector<int>{9, 8, 7, 6}));
  // The loop here is just the hexagon, nodes 0 to 5, whose six corners turn by 60 degrees each.
  EXPECT_NEAR(SL_loop_turning(loop_list(iota_nodes(6)).get(), t.xyz), 360, 1e-4);
}

// A star with alternating radii: concave at every other node.
void star(node_table& t, int n, double r1, double r2) {
  for (int i = 0; i < n; i++) {
    // Odd nodes take r2. The radii alternate across the closing edge only for even n. With 40
    // nodes, 8 is less than 10 * cos(9 degrees), about 9.88, so the odd nodes lie inside the chord
    // of their neighbours.
    double a = 2 * M_PI * i / n, r = i % 2 ? r2 : r1;
    t.add(r * std::cos(a), r * std::sin(a), 0);
  }
}

TEST(SlSearch, ThreadCountDoesNotChangeTheLines) {
  node_table t;
  star(t, 40, 10, 8);
  loop_list loop(iota_nodes(40));
  line_list reference;
  // One thread has to come first, since its result is the reference for the others. The lists are
  // compared unsorted, so the order of the lines must not depend on the threads either. The size
  // check keeps two empty results from passing.
  for (int threads : {1, 3, 4}) {
    search_fixture f;
    f.ctx.p.search_threads = threads;
    f.ctx.p.min_thread_nodes = 3;
    int status = 0;
    double ratio = 0;
    SL_general_search(loop.get(), t.xyz, &f.ns, &f.sl, nullptr, &f.ctx, 0, 0, &ratio, &status, nullptr, 0);
    if (threads == 1) {
      reference = f.lines();
      EXPECT_GT(reference.size(), 40u);
    } else {
      EXPECT_EQ(f.lines(), reference) << threads;
    }
  }
}

TEST(SlSearch, PerforatedSearchIsTheSameOnAnyThreadCount) {
  node_table t;
  polygon(t, 24, 10);
  polygon(t, 4, 1, -4, 0, true);
  polygon(t, 4, 1.5, 4, 0, true);
  int point = t.add(0, 5, 0);
  std::vector<int> nodes = iota_nodes(32);
  nodes.push_back(point);
  loop_list loop(nodes);
  // Three inner parts of 4, 4 and 1 nodes follow 24 boundary nodes, 33 in all. Both squares are
  // built clockwise because this test does not call SL_orient_holes.
  int ho[4] = {3, 4, 4, 1};
  line_list reference;
  for (int threads : {1, 3}) {
    search_fixture f;
    f.ctx.p.search_threads = threads;
    f.ctx.p.min_thread_nodes = 3;
    int status = 0;
    double ratio = 0;
    SL_general_search(loop.get(), t.xyz, &f.ns, &f.sl, ho, &f.ctx, 0, 9, &ratio, &status, nullptr, 0);
    line_list got = f.lines();
    if (threads == 1) {
      reference = got;
      ASSERT_GT(reference.size(), 0u);
      double shortest = 1e300, longest = 0;
      for (auto [a, b] : got) {
        double q = std::hypot(t.xyz[nodes[std::size_t(a)]][0] - t.xyz[nodes[std::size_t(b)]][0],
                              t.xyz[nodes[std::size_t(a)]][1] - t.xyz[nodes[std::size_t(b)]][1]);
        shortest = std::min(shortest, q);
        longest = std::max(longest, q);
      }
      // Three is the square root of the 9 passed to the search, so that argument acts on squared
      // lengths. The small addend absorbs rounding.
      EXPECT_LE(longest, 3 * shortest + 1e-9);
    } else {
      EXPECT_EQ(got, reference);
    }
  }
}

TEST(SlSearch, RepeatedNodeStopsTheHiddenLineSearch) {
  node_table t({{0, 0}, {1, -1}, {2, 0}, {-2, 0}, {-1, -1}});
  // Node 0 appears at positions 0 and 3, where two triangles touch. The hidden-line search stops
  // with code 4 on such a loop instead of returning an error through err.
  loop_list loop({0, 1, 2, 0, 3, 4});
  search_fixture f;
  int err = 0;
  std::string out;
  EXPECT_EQ(captured([&] { SL_hidden_line_search(loop.get(), t.xyz, &f.ns, &f.sl, &f.ctx.p, &err); }, &out), 4);
  EXPECT_NE(out.find("selected algorithm doesn't allow non-simple nodes"), std::string::npos);
}

TEST(SlSearch, CandidateMarksIndexLongLoopsWithoutOverflow) {
  // 46500 squared is 2162250000, above the INT_MAX of 2147483647, so a mark index that grows with
  // the square of the loop size needs 64 bits.
  int n = 46500;
  std::int64_t t = SL_mark_index(n, n - 3, n - 1);
  EXPECT_GT(t, std::int64_t(INT_MAX));
  int a = 0, b = 0;
  SL_mark_decode(n, t, &a, &b);
  EXPECT_EQ(a, n - 3);
  EXPECT_EQ(b, n - 1);
  // The two pairs are the extremes among non-neighbours: n - 3 with n - 1 at the end, and 0 with n
  // - 2, since n - 1 is the neighbour of 0.
  SL_mark_decode(n, SL_mark_index(n, 0, n - 2), &a, &b);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, n - 2);
}

TEST(SlSearch, AngleBoundSkipsCrookedLines) {
  node_table t;
  polygon(t, 6);
  loop_list loop(iota_nodes(6));
  search_fixture all, bounded;
  // The pattern setting must be off in both fixtures. With it on, the search would return the
  // three long lines anyway and the bound would show no effect.
  all.ctx.p.six_node_patterns = bounded.ctx.p.six_node_patterns = 0;
  int status = 0;
  double ratio = 0;
  // A bound of 0 means no bound: the nine lines come back although their angle terms are greater
  // than 0.
  SL_general_search(loop.get(), t.xyz, &all.ns, &all.sl, nullptr, &all.ctx, 0, 0, &ratio, &status, nullptr, 0);
  // Lines between opposite corners meet the boundary at 60 degrees on every side (angle term
  // 1/3), the short ones at 30 and 90 (5/6 with the small-angle penalty): a bound between the two
  // keeps only the long ones.
  SL_general_search(loop.get(), t.xyz, &bounded.ns, &bounded.sl, nullptr, &bounded.ctx, 0.5, 0, &ratio, &status,
                    nullptr, 0);
  EXPECT_EQ(all.ns, 9);
  EXPECT_EQ(bounded.lines(), opposite_hexagon_lines);
}

}  // namespace
}  // namespace gridbrick
