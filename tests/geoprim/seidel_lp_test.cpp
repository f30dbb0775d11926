/*
 * Tests a linear program solver that works in homogeneous coordinates, along with the random
 * number source. Half-spaces are rows of d + 1 floats whose product with (x, w) must be at least
 * 0, and the real point is x / w. Lp::solve sets up the linked visiting order and the work array
 * before calling the solver, and leaves the solution in opt. Result 1 comes with an optimum, 0
 * means infeasible, and 3 appears where the objective cannot tell points apart.
 */
#include "geoprim/seidel_lp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "geoprim/park_miller.h"

using namespace gridbrick;

namespace {

struct Lp {
  int d;
  std::vector<float> h;
  std::vector<int> next, prev;
  std::vector<float> work;
  // Holds d + 1 values, so d may be at most 3.
  float opt[4] = {0, 0, 0, 0};

  int solve(const std::vector<float>& n, const std::vector<float>& w) {
    // Derived from the row width: 12 floats with d = 2 make 4 half-spaces.
    int m = int(h.size()) / (d + 1);
    next.assign(std::size_t(m + 1), 0);
    prev.assign(std::size_t(m + 1), 0);
    seidel_lp_identity_order(m, next.data(), prev.data());
    // The extra element keeps the array from being empty when the size is 0.
    work.assign(std::size_t(seidel_lp_work_size(d, m) + 1), 0.0f);
    return seidel_lp(h.data(), 0, m, n.data(), w.data(), d, opt, work.data(), next.data(), prev.data(), m);
  }
};

const float r = float(std::sqrt(0.5));

}  // namespace

TEST(SeidelLp, OneDimensionalCases) {
  // For {0, 1, 1, -1} the rows say w >= 0 and x >= w. Minimising x gives x / w = 1, returned at
  // unit length as (r, r).
  struct Case {
    std::vector<float> h, n;
    int result;
    float x, w;
  } cases[] = {
      {{}, {1, 0}, 1, -1, 0},
      {{0, 1, 1, -1}, {1, 0}, 1, r, r},
      {{0, 1, -1, 1, 1, 1}, {1, 0}, 1, -r, r},
      {{0, 1, -1, 1, 1, 1}, {-1, 0}, 1, r, r},
      {{1, 0, -1, 1, -1, -1}, {1, 0}, 0, 0, 0},
      {{1, 0, -1, 0}, {1, 0}, 1, 0, 1},
      {{1, 0, -1, 0}, {0, 1}, 3, 0, 0},
      {{1, -1}, {1, 0}, 1, 1, 0},
  };
  for (const Case& c : cases) {
    Lp lp{1, c.h, {}, {}, {}};
    int res = lp.solve(c.n, {0, 1});
    EXPECT_EQ(res, c.result);
    // The solution is compared only for result 1.
    if (res == 1) {
      EXPECT_NEAR(lp.opt[0], c.x, 1e-6);
      EXPECT_NEAR(lp.opt[1], c.w, 1e-6);
    }
  }
}

TEST(SeidelLp, UnconstrainedDegenerateObjective) {
  float n[2] = {0, 1}, w[2] = {0, 1}, opt[2];
  // The objective equals the denominator, so the ratio is 1 everywhere and no point is better; opt
  // must still hold a usable one.
  EXPECT_EQ(seidel_lp_unconstrained(1, n, w, opt), 3);
  EXPECT_NEAR(opt[0], 0.0f, 1e-7);
  EXPECT_EQ(opt[1], 1.0f);
}

TEST(SeidelLp, MoveToFrontKeepsIndexZeroFirst) {
  int next[4], prev[4];
  seidel_lp_identity_order(3, next, prev);
  EXPECT_EQ(seidel_lp_move_to_front(0, next, prev), 0);
  EXPECT_EQ(next[0], 1);
  // The list 0, 1, 2 becomes 0, 2, 1, and the return value is the old predecessor, 1. Entry 3
  // marks the end. A repeated call finds 2 already behind 0, moves nothing and returns 2 itself.
  EXPECT_EQ(seidel_lp_move_to_front(2, next, prev), 1);
  EXPECT_EQ(next[0], 2);
  EXPECT_EQ(next[2], 1);
  EXPECT_EQ(next[1], 3);
  EXPECT_EQ(seidel_lp_move_to_front(2, next, prev), 2);
}

TEST(SeidelLp, TwoDimensionalOptimumOfTriangle) {
  // w >= 0, y0 >= 0, y1 >= 0, y0 + y1 <= 1; minimise -y0 - 2 y1: the corner (0, 1).
  Lp lp{2, {0, 0, 1, 1, 0, 0, 0, 1, 0, -1, -1, 1}, {}, {}, {}};
  ASSERT_EQ(lp.solve({-1, -2, 0}, {0, 0, 1}), 1);
  // Checked first because the next lines divide by it.
  ASSERT_GT(lp.opt[2], 0.0f);
  EXPECT_NEAR(lp.opt[0] / lp.opt[2], 0.0f, 1e-5);
  EXPECT_NEAR(lp.opt[1] / lp.opt[2], 1.0f, 1e-5);
  // Minimising y0 + y1 - 0.5 y0 puts the optimum at the origin.
  Lp lp2{2, lp.h, {}, {}, {}};
  ASSERT_EQ(lp2.solve({1, 1, 0}, {0, 0, 1}), 1);
  EXPECT_NEAR(lp2.opt[0] / lp2.opt[2], 0.0f, 1e-5);
  EXPECT_NEAR(lp2.opt[1] / lp2.opt[2], 0.0f, 1e-5);
}

TEST(SeidelLp, TwoDimensionalInfeasibleAndUnbounded) {
  // y0 >= 1 and y0 <= 0 with |y1| <= 1, so that no direction at infinity is admissible either.
  Lp bad{2, {0, 0, 1, 0, 1, 1, 0, -1, 1, 1, 0, -1, -1, 0, 0}, {}, {}, {}};
  // The rows force y0 >= w >= 0 and y0 <= 0, so y0 = w = 0, and then |y1| <= w leaves nothing but
  // the zero vector.
  EXPECT_EQ(bad.solve({0, 1, 0}, {0, 0, 1}), 0);
  // y0 >= 0, y1 >= 0, minimise -y0: the optimum lies at infinity along +y0 (w . x = 0).
  Lp open{2, {0, 0, 1, 1, 0, 0, 0, 1, 0}, {}, {}, {}};
  ASSERT_EQ(open.solve({-1, 0, 0}, {0, 0, 1}), 1);
  // Compares opt directly, because w is 0 here and x / w does not exist.
  EXPECT_NEAR(open.opt[0], 1.0f, 1e-5);
  EXPECT_NEAR(open.opt[2], 0.0f, 1e-5);
}

TEST(SeidelLp, ThreeDimensionalPointInsideCube) {
  // Unit cube faces as half-spaces; minimise x + y + z: the corner (0, 0, 0).
  Lp lp{3, {0, 0, 0, 1, 1, 0, 0, 0, -1, 0, 0, 1, 0, 1, 0, 0, 0, -1, 0, 1, 0, 0, 1, 0, 0, 0, -1, 1}, {}, {}, {}};
  ASSERT_EQ(lp.solve({1, 1, 1, 0}, {0, 0, 0, 1}), 1);
  for (int i = 0; i < 3; i++) EXPECT_NEAR(lp.opt[i] / lp.opt[3], 0.0f, 1e-5);
  Lp hi{3, lp.h, {}, {}, {}};
  // Negating the objective sends the optimum to the opposite corner, (1, 1, 1).
  ASSERT_EQ(hi.solve({-1, -1, -1, 0}, {0, 0, 0, 1}), 1);
  for (int i = 0; i < 3; i++) EXPECT_NEAR(hi.opt[i] / hi.opt[3], 1.0f, 1e-5);
}

TEST(ParkMiller, ReproducibleBoundedSequence) {
  int a = 42, b = 42;
  for (int i = 0; i < 1000; i++) {
    // The seed is advanced in place, so a and b stay equal while both take the same number of
    // steps.
    int x = park_miller_next(a);
    EXPECT_GE(x, 0);
    EXPECT_LE(x, 32767);
    EXPECT_EQ(x, park_miller_next(b));
  }
  EXPECT_EQ(a, b);
  park_miller g(42), h(42);
  EXPECT_EQ(g.next(), h.next());
  int perm[1];
  int seed = 7;
  random_permutation(1, perm, seed);
  EXPECT_EQ(perm[0], 0);
  int p10[10];
  g.permutation(10, p10);
  // Ten distinct values with least 0 and greatest 9 can only be a permutation of 0 to 9.
  std::set<int> seen(p10, p10 + 10);
  EXPECT_EQ(seen.size(), 10u);
  EXPECT_EQ(*seen.begin(), 0);
  EXPECT_EQ(*seen.rbegin(), 9);
}
