/*
 * Checks the one-dimensional maximiser max_line, its helpers for the minimum of several functions
 * and for line crossings, and the search for a direction that has a positive dot product with
 * several vectors. The single-objective tests pass a probe through the user pointer; record logs
 * the sampled t there before it evaluates the function, so they can check where the search looked
 * as well as what it found. max_line returns the best t and writes the values at 0 and at that t
 * through pointers.
 */
#include "smoothing/optimiser/max_line.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace gridbrick {
namespace {

struct probe {
  std::vector<double> ts;
  double (*f)(double);
};

double record(int index, double t, void* user) {
  auto* p = static_cast<probe*>(user);
  EXPECT_EQ(index, 0);
  p->ts.push_back(t);
  return p->f(t);
}

TEST(MaxLine, GrowingObjectiveExtrapolatesBeyondTheBracket) {
  probe p{{}, [](double t) { return t; }};
  double at_zero = -1, best = -1;
  // The first three samples are the ends and the middle of the bracket [0, 1]; since the objective
  // still rises at 1, the search goes on to 2 and 3.5.
  double t = max_line(0, 1, &at_zero, &best, 0.001, 0, 1, &record, &p);
  ASSERT_GE(p.ts.size(), 5u);
  EXPECT_EQ(p.ts[0], 0.0);
  EXPECT_EQ(p.ts[1], 0.5);
  EXPECT_EQ(p.ts[2], 1.0);
  EXPECT_EQ(p.ts[3], 2.0);
  EXPECT_EQ(p.ts[4], 3.5);
  EXPECT_EQ(at_zero, 0.0);
  EXPECT_GT(t, 3.5);
  EXPECT_EQ(best, t);
}

TEST(MaxLine, ConstantObjectiveStopsAtOnceAtMint) {
  probe p{{}, [](double) { return 2.0; }};
  double at_zero = 0, best = 0;
  // The bracket starts at 0.25 and does not contain 0, so the value at 0 costs a sample of its
  // own.
  double t = max_line(0.25, 1, &at_zero, &best, 0.001, 0, 1, &record, &p);
  EXPECT_EQ(t, 0.25);
  EXPECT_EQ(best, 2.0);
  EXPECT_EQ(p.ts.size(), 4u);  // three samples and the extra one at 0
  EXPECT_EQ(p.ts.back(), 0.0);
}

TEST(MaxLine, FindsAnInteriorPeakAndNeverGoesBelowMint) {
  probe p{{}, [](double t) { return 1.0 - (t - 0.3) * (t - 0.3); }};
  double at_zero = 0, best = 0;
  double t = max_line(0, 1, &at_zero, &best, 1e-6, 0, 1, &record, &p);
  EXPECT_NEAR(t, 0.3, 1e-3);
  EXPECT_NEAR(best, 1.0, 1e-5);
  for (double s : p.ts) EXPECT_GE(s, 0.0);
  probe q{{}, [](double t) { return -t; }};
  t = max_line(0, 1, &at_zero, &best, 1e-6, 0, 1, &record, &q);
  EXPECT_EQ(t, 0.0);
  for (double s : q.ts) EXPECT_GE(s, 0.0);
}

// Minimum of two lines crossing at t = 0.6.
double two_lines(int index, double t, void*) { return index == 0 ? t : 1.2 - t; }

TEST(MaxLine, MinimumOfSeveralFunctionsPeaksAtTheirCrossing) {
  double at_zero = 0, best = 0;
  double t = max_line(0, 1, &at_zero, &best, 1e-6, 0, 2, &two_lines, nullptr);
  EXPECT_NEAR(t, 0.6, 1e-4);
  EXPECT_NEAR(best, 0.6, 1e-4);
  int active = -1;
  EXPECT_EQ(line_min_value(2, &two_lines, nullptr, 0.25, &active), 0.25);
  EXPECT_EQ(active, 0);
  // The lines run through (0, 0), (1, 1) and through (1, 0.2), (2, -0.8), which are t and 1.2 - t
  // again.
  EXPECT_NEAR(line_crossing(0, 0, 1, 1, 1, 0.2, 2, -0.8), 0.6, 1e-6);
  EXPECT_EQ(line_crossing(0, 0, 1, 1, 2, 2, 3, 3), 1.5);  // parallel: midpoint of t1, t2
}

TEST(CommonDirection, TableOfCases) {
  float d[3];
  EXPECT_FALSE(best_common_direction(0, nullptr, d));
  EXPECT_EQ(d[0], 0.0f);
  vec3f one[1] = {{0, 3, 0}};
  EXPECT_TRUE(best_common_direction(1, one, d));
  EXPECT_FLOAT_EQ(d[1], 1.0f);
  // No direction has a positive dot product with both of these vectors.
  vec3f opposite[2] = {{1, 0, 0}, {-1, 0, 0}};
  EXPECT_FALSE(best_common_direction(2, opposite, d));
  vec3f pair[2] = {{1, 0, 0}, {0, 1, 0}};
  EXPECT_TRUE(best_common_direction(2, pair, d));
  EXPECT_NEAR(d[0], std::sqrt(0.5f), 1e-6);
  EXPECT_NEAR(d[1], std::sqrt(0.5f), 1e-6);
  vec3f axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  EXPECT_TRUE(best_common_direction(3, axes, d));
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(d[i], 1.0f / std::sqrt(3.0f), 1e-6);
  float out[3];
  // Two equal vectors leave the direction undetermined, which is reported by a nonzero return.
  EXPECT_NE(equal_dot_direction(axes[0], axes[0], axes[1], out), 0);
}

}  // namespace
}  // namespace gridbrick
