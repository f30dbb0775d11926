/*
 * Runs vector, power, 3x3 matrix, rotation and distance routines on small inputs whose results can
 * be worked by hand. The tests share no state: each fills stack arrays, calls a routine that
 * writes into them, and compares. Exact comparison is used where the arithmetic is exact, a
 * tolerance where trigonometry or elimination rounds.
 */
#include "geoprim/point_ops.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace gridbrick;

TEST(PointOps, NormalizeThresholds) {
  double v[3] = {1e-300, 0, 0}, out[3];
  EXPECT_EQ(vec3_normalize(v, out), 0);
  EXPECT_DOUBLE_EQ(out[0], 1.0);
  // This variant refuses the vector the plain one just accepted, and it must overwrite the 1.0
  // left in out with zero.
  EXPECT_EQ(vec3_normalize_flt_tol(v, out), 1);
  EXPECT_EQ(out[0], 0.0);
}

TEST(PointOps, FloatNormalizeOfInfiniteLeavesOutput) {
  // The 7s tell an untouched output from a zeroed one.
  float v[3] = {INFINITY, 0, 0}, out[3] = {7, 7, 7};
  EXPECT_EQ(vec3f_normalize(v, out), 1);
  EXPECT_EQ(out[0], 7.0f);
}

TEST(PointOps, Normalize2dToleranceIsStrict) {
  double v[2] = {1, 0}, out[2];
  EXPECT_EQ(vec2_normalize_tol(v, out, 0.5), 0);
  EXPECT_EQ(out[0], 1.0);
  // A length of 1 passes at 0.5 but fails at 0.6, so the tolerance is not compared with the plain
  // length.
  EXPECT_EQ(vec2_normalize_tol(v, out, 0.6), 1);
  EXPECT_EQ(out[0], 0.0);
}

TEST(PointOps, IntegerPowers) {
  EXPECT_EQ(double_powi(2, -3), 0.125);
  EXPECT_EQ(double_powi(0, 0), 1.0);
  EXPECT_EQ(double_powi(3, 5), 243.0);
  EXPECT_EQ(float_powi(2.0f, 10), 1024.0f);
}

TEST(PointOps, SolveRowsVersusColumns) {
  const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  double b[3] = {1, 2, 3}, x[3];
  ASSERT_EQ(mat3_solve(I, b, x), 0);
  EXPECT_EQ(x[2], 3.0);
  // Read by rows, x1 = 2 and x0 = 1 - 2 * 2 = -3; read by columns, as mat3_solve_rel does, x0 = 1
  // and x1 = 2 - 2 = 0.
  const double M[9] = {1, 2, 0, 0, 1, 0, 0, 0, 1};
  double c[3] = {1, 2, 0};
  ASSERT_EQ(mat3_solve_rel(M, c, x), 0);
  EXPECT_DOUBLE_EQ(x[0], 1.0);
  EXPECT_DOUBLE_EQ(x[1], 0.0);
  ASSERT_EQ(mat3_solve(M, c, x), 0);
  EXPECT_DOUBLE_EQ(x[0], -3.0);
  EXPECT_DOUBLE_EQ(x[1], 2.0);
  EXPECT_DOUBLE_EQ(mat3_solve_det(M, c, x), 1.0);
  const double S[9] = {1, 2, 3, 2, 4, 6, 0, 0, 1};
  // A marker value: a singular system must leave x as it was.
  x[0] = 42;
  EXPECT_EQ(mat3_solve(S, c, x), 1);
  EXPECT_EQ(x[0], 42.0);
  EXPECT_EQ(mat3_solve_rel(S, c, x), 1);
}

TEST(PointOps, InvertSingularAndGeneral) {
  const float Z[9] = {0, 1, 2, 0, 3, 4, 0, 5, 7};
  const float E[9] = {1, 2, 3, 1, 2, 3, 0, 1, 1};
  float out[9];
  EXPECT_EQ(mat3f_invert(Z, out), 1);
  EXPECT_EQ(mat3f_invert(E, out), 1);
  // The leading zero rules out elimination that takes its first pivot without exchanging rows.
  const double M[9] = {0, 2, 1, 1, 0, 3, 4, 1, 0};
  double inv[9];
  ASSERT_EQ(mat3_invert(M, inv), 0);
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) {
      double s = 0;
      for (int k = 0; k < 3; k++) s += M[3 * i + k] * inv[3 * k + j];
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-14);
    }
}

TEST(PointOps, AxisRotationAboutZ) {
  double axis[3] = {0, 0, 1}, c[3] = {0, 0, 0}, R[9], t[3], Ri[9], ti[3];
  vec3_axis_rotation_no_shift(axis, c, M_PI / 2, R, t, Ri, ti);
  double p[3] = {1, 0, 0}, q[3];
  vec3_transform(p, R, t, q);
  EXPECT_NEAR(q[0], 0.0, 1e-15);
  EXPECT_NEAR(q[1], 1.0, 1e-15);
  double back[3];
  vec3_transform(q, Ri, ti, back);
  EXPECT_NEAR(back[0], 1.0, 1e-15);
  EXPECT_NEAR(back[1], 0.0, 1e-15);
}

TEST(PointOps, AxisRotationAboutOffsetPointWithShift) {
  // The axis has length 3, so it must be normalised. Relative to c the point is (1, 0, 0); half a
  // turn gives (-1, 0, 0), then c and the shift give (0, 1, 5).
  double axis[3] = {0, 0, 3}, c[3] = {1, 1, 0}, s[3] = {0, 0, 5}, R[9], t[3], Ri[9], ti[3];
  vec3_axis_rotation(axis, c, M_PI, s, R, t, Ri, ti);
  double p[3] = {2, 1, 0}, q[3];
  vec3_transform(p, R, t, q);
  EXPECT_NEAR(q[0], 0.0, 1e-15);
  EXPECT_NEAR(q[1], 1.0, 1e-15);
  EXPECT_NEAR(q[2], 5.0, 1e-15);
}

TEST(PointOps, SegmentParallelToLineGivesStart) {
  // Each point of the segment is equally far from the line, so the tie must go to a.
  float p[3] = {0, 0, 0}, d[3] = {1, 0, 0}, a[3] = {0, 1, 0}, b[3] = {2, 1, 0}, q[3], dist2, u;
  vec3f_segment_line_closest(p, d, a, b, &dist2, &u, q);
  EXPECT_EQ(u, 0.0f);
  EXPECT_EQ(q[0], 0.0f);
  EXPECT_EQ(dist2, 1.0f);
}

TEST(PointOps, PerpendicularAndDistances) {
  double v[3] = {0, 0, 2}, out[3];
  vec3_perpendicular(v, out);
  EXPECT_EQ(out[0] * v[0] + out[1] * v[1] + out[2] * v[2], 0.0);
  double a[3] = {0, 0, 0}, b[3] = {3, 4, 0};
  EXPECT_EQ(vec3_dist(a, b), 5.0);
  float fa[3] = {0, 0, 0}, fb[3] = {3, 4, 0};
  EXPECT_EQ(vec3f_dist_precise(fa, fb), 5.0f);
}
