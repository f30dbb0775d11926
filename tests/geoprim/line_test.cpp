/*
 * Exercises closest-point, clipping and intersection routines on lines and segments, both as
 * two-point arrays and as line3 objects. The inputs are small enough to solve by hand, and they
 * pair an ordinary case with a parallel, zero-length or missing one. Several routines treat the
 * same two points either as an infinite line or as a bounded segment, and the tests contrast the
 * two readings. Results come back through output arguments, so the checks cover the points and
 * parameters as well as the returned distance or hit count.
 */
#include "geoprim/line.h"

#include <gtest/gtest.h>

#include <cmath>

#include "utils/gridbrick_error.h"

using namespace gridbrick;

namespace {
void expect_vec(const vec3& a, const vec3& b, double tol = 1e-12) {
  EXPECT_NEAR(a[0], b[0], tol);
  EXPECT_NEAR(a[1], b[1], tol);
  EXPECT_NEAR(a[2], b[2], tol);
}
}  // namespace

// The line runs along y, so x and z cannot supply a parameter; y gives 1/2 = 0.5 even though the
// point is off the line. With no usable axis the result is 0.
TEST(Line, ParamOfUsesFirstNonDegenerateAxis) {
  line3 l(vec3(0, 0, 0), vec3(0, 2, 0));
  EXPECT_EQ(l.param_of(vec3(5, 1, 7)), 0.5);
  EXPECT_EQ(line3(vec3(1, 1, 1), vec3(1, 1, 1)).param_of(vec3(3, 3, 3)), 0.0);
}

TEST(Line, PointAtAxisRejectsFlatAxis) {
  line3 l(vec3(0, 0, 0), vec3(2, 4, 0));
  // x = 1 is halfway from 0 to 2, so y is half of 4. The z extent is zero, hence the throw below.
  vec3 p = l.point_at_x(1.0);
  EXPECT_EQ(p[0], 1.0);
  EXPECT_EQ(p[1], 2.0);
  EXPECT_THROW(l.point_at_z(1.0), GridbrickError);
}

TEST(Line, SegmentPointDistanceClampsAndHandlesDegenerate) {
  vec3 s[2] = {vec3(0, 0, 0), vec3(1, 0, 0)};
  vec3 c;
  // The unclamped parameter would be 3; clamping to the end (1, 0, 0) leaves the offset (2, 1, 0)
  // and the distance sqrt(5).
  EXPECT_DOUBLE_EQ(segment_point_dist(s, vec3(3, 1, 0), &c), std::sqrt(5.0));
  expect_vec(c, s[1]);
  vec3 d[2] = {vec3(1, 1, 1), vec3(1, 1, 1)};
  EXPECT_DOUBLE_EQ(segment_point_dist(d, vec3(1, 1, 3), &c), 2.0);
  expect_vec(c, d[0]);
}

TEST(Line, ClosestParamsParallelAndDegenerate) {
  // Parallel and zero-length input both return 0, but the parameters tell them apart: 0, 0 for
  // parallel lines and -1, -1 for a zero-length one.
  struct Case {
    vec3 p[2], q[2];
    int result;
    double s, t;
  } cases[] = {
      {{vec3(0, 0, 0), vec3(1, 0, 0)}, {vec3(0, 1, 0), vec3(2, 1, 0)}, 0, 0, 0},
      {{vec3(0, 0, 0), vec3(0, 0, 0)}, {vec3(0, 1, 0), vec3(2, 1, 0)}, 0, -1, -1},
      {{vec3(0, 0, 0), vec3(2, 0, 0)}, {vec3(1, -1, 1), vec3(1, 1, 1)}, 1, 0.5, 0.5},
  };
  for (const Case& c : cases) {
    // Neither 9 is an expected value, so the rows returning 0 also prove that both parameters are
    // written.
    double s = 9, t = 9;
    EXPECT_EQ(line_closest_params(c.p, c.q, &s, &t), c.result);
    EXPECT_DOUBLE_EQ(s, c.s);
    EXPECT_DOUBLE_EQ(t, c.t);
  }
}

TEST(Line, SegmentSegmentClosestSkewTouchingAndParallel) {
  vec3 P[2] = {vec3(0, 0, 0), vec3(2, 0, 0)};
  vec3 skew[2] = {vec3(1, -1, 1), vec3(1, 1, 1)};
  vec3 a, b;
  EXPECT_DOUBLE_EQ(segment_segment_closest(P, skew, &a, &b), 1.0);
  expect_vec(a, vec3(1, 0, 0));
  expect_vec(b, vec3(1, 0, 1));
  vec3 touching[2] = {vec3(2, 0, 0), vec3(3, 5, 0)};
  EXPECT_DOUBLE_EQ(segment_segment_closest(P, touching, &a, &b), 0.0);
  // The infinite lines cross at (3.5, 0, 0), outside both segments, so the answer falls to the end
  // pair (2, 0, 0) and (4, 1, 0).
  vec3 beyond[2] = {vec3(4, 1, 0), vec3(5, 3, 0)};
  EXPECT_DOUBLE_EQ(segment_segment_closest(P, beyond, &a, &b), std::sqrt(5.0));
  expect_vec(a, P[1]);
  expect_vec(b, beyond[0]);
  // Parallel and overlapping: q0 against P is the first endpoint candidate at distance 1;
  // p1 against Q ties with it later and does not replace it.
  vec3 par[2] = {vec3(1, 1, 0), vec3(3, 1, 0)};
  EXPECT_DOUBLE_EQ(segment_segment_closest(P, par, &a, &b), 1.0);
  expect_vec(a, vec3(1, 0, 0));
  expect_vec(b, vec3(1, 1, 0));
}

TEST(Line, LineLineAndSegmentLineClosest) {
  vec3 P[2] = {vec3(0, 0, 0), vec3(1, 0, 0)};
  vec3 Q[2] = {vec3(5, -1, 2), vec3(5, 1, 2)};
  vec3 a, b;
  // Both inputs count as infinite here, so the closest point on P may lie at x = 5, well past its
  // end.
  EXPECT_DOUBLE_EQ(line_line_closest(P, Q, &a, &b), 2.0);
  expect_vec(a, vec3(5, 0, 0));
  line3 L(Q[0], Q[1]);
  // Now P is bounded: its point stops at x = 1, and the gap of 4 in x and 2 in z gives sqrt(20). L
  // remains unbounded.
  EXPECT_DOUBLE_EQ(segment_line_closest(P, L, &a, &b), std::sqrt(16.0 + 4.0));
  expect_vec(a, vec3(1, 0, 0));
  expect_vec(b, vec3(5, 0, 2));
  vec3 out;
  // The output sits between the line and the segment in the argument list, and receives the point
  // on the segment.
  segment_closest_to_line(L, out, P);
  expect_vec(out, vec3(1, 0, 0));
}

TEST(Line, ClipToBoxParallelOutsideAndDiagonal) {
  vec3 lo(0, 0, 0), hi(1, 1, 1), e, x;
  // The line is parallel to x at y = 2, outside the box's y range, so no parameter can bring it
  // in.
  EXPECT_EQ(line3_clip_to_box(line3(vec3(-1, 2, 0.5), vec3(3, 2, 0.5)), lo, hi, e, x), 0);
  ASSERT_EQ(line3_clip_to_box(line3(vec3(-1, -1, -1), vec3(3, 3, 3)), lo, hi, e, x), 1);
  expect_vec(e, lo);
  expect_vec(x, hi);
  line3 out;
  // Clipping here follows the x bounds alone: x = -1 + 4t reaches 0 at t = 0.25 and 1 at t = 0.5,
  // giving y = 2 and y = 4, both beyond the box's y limit.
  ASSERT_EQ(line3_clip_to_box_axis(line3(vec3(-1, 0, 0), vec3(3, 8, 0)), lo, hi, out), 1);
  expect_vec(out.p0, vec3(0, 2, 0));
  expect_vec(out.p1, vec3(1, 4, 0));
}

TEST(Line, IntersectXyAndSegmentHit) {
  vec3 X;
  double t;
  // The crossing is found in x and y only; z = 2 and t = 0.5 belong to the first line, as the
  // second one stays at z = 0.
  ASSERT_EQ(line3_intersect_xy(line3(vec3(0, 0, 0), vec3(2, 2, 4)), line3(vec3(0, 2, 0), vec3(2, 0, 0)), X, &t), 1);
  expect_vec(X, vec3(1, 1, 2));
  EXPECT_DOUBLE_EQ(t, 0.5);
  EXPECT_EQ(line3_intersect_xy(line3(vec3(0, 0, 0), vec3(1, 1, 0)), line3(vec3(0, 1, 0), vec3(1, 2, 0)), X), 0);
  line3 L(vec3(0.5, 0.5, -1), vec3(0.5, 0.5, 1));
  // The vector (1, -1, 0) is normal to the plane x = y, which holds both L and the segment.
  ASSERT_EQ(line3_segment_hit(L, line3(vec3(0, 0, 0), vec3(1, 1, 0)), vec3(1, -1, 0), &X), 1);
  expect_vec(X, vec3(0.5, 0.5, 0));
  EXPECT_EQ(line3_segment_hit(L, line3(vec3(2, 2, 0), vec3(3, 3, 0)), vec3(1, -1, 0), &X), 0);
}

TEST(Line, SphereChordStartingInsideKeepsLargerRootFirst) {
  vec3 s[2] = {vec3(0, 0, 0), vec3(2, 0, 0)};
  // The segment is overwritten by its chord. The roots are t = 0.5 and t = -0.5; the larger comes
  // first as (1, 0, 0), and the negative one is cut back to the start point, so the direction is
  // reversed.
  ASSERT_EQ(segment_sphere_chord(s, vec3(0, 0, 0), 1.0, 1), 1);
  expect_vec(s[0], vec3(1, 0, 0));
  expect_vec(s[1], vec3(0, 0, 0));
  vec3 far[2] = {vec3(5, 0, 0), vec3(6, 0, 0)};
  EXPECT_EQ(segment_sphere_chord(far, vec3(0, 0, 0), 1.0, 1), 0);
}

TEST(Line, IntersectSphereCountsSegmentRoots) {
  line3 l(vec3(0, 0, 0), vec3(2, 0, 0));
  vec3 a, b;
  EXPECT_EQ(l.intersect_sphere(1.0, vec3(0, 0, 0), &a, &b, 0), 2);
  expect_vec(a, vec3(1, 0, 0));
  expect_vec(b, vec3(-1, 0, 0));
  // A last argument of 1 restricts the roots to the segment, which drops t = -0.5; with 0 both
  // count.
  EXPECT_EQ(l.intersect_sphere(1.0, vec3(0, 0, 0), &a, &b, 1), 1);
  expect_vec(a, vec3(1, 0, 0));
  EXPECT_EQ(l.intersect_sphere(1.0, vec3(0, 5, 0), &a, &b, 0), 0);
}

TEST(Line, CrossesPolygonSquareAndOutside) {
  vec3 sq[4] = {vec3(0, 0, 0), vec3(1, 0, 0), vec3(1, 1, 0), vec3(0, 1, 0)};
  vec3 X;
  ASSERT_EQ(line3(vec3(0.5, 0.5, -1), vec3(0.5, 0.5, 1)).crosses_polygon(4, sq, &X), 1);
  expect_vec(X, vec3(0.5, 0.5, 0));
  EXPECT_EQ(line3(vec3(2, 0.5, -1), vec3(2, 0.5, 1)).crosses_polygon(4, sq), 0);
  // An L-shaped (non-convex) hexagon: inside the arm and in the notch.
  vec3 ell[6] = {vec3(0, 0, 0), vec3(2, 0, 0), vec3(2, 1, 0), vec3(1, 1, 0), vec3(1, 2, 0), vec3(0, 2, 0)};
  EXPECT_EQ(line3(vec3(0.5, 1.5, -1), vec3(0.5, 1.5, 1)).crosses_polygon(6, ell), 1);
  EXPECT_EQ(line3(vec3(1.5, 1.5, -1), vec3(1.5, 1.5, 1)).crosses_polygon(6, ell), 0);
}

TEST(Line, ZeroCrossingAndOverlap) {
  double hi, lo;
  ASSERT_EQ(line3(vec3(0, -1, 0), vec3(2, 1, 0)).zero_crossing_x(hi, lo), 1);
  EXPECT_DOUBLE_EQ(hi, 1.0);
  EXPECT_EQ(line3(vec3(0, 1, 0), vec3(2, 3, 0)).zero_crossing_x(hi, lo), 0);
  // A line lying wholly on y = 0 reports its x extent, ordered by value and not by endpoint.
  ASSERT_EQ(line3(vec3(3, 0, 0), vec3(-2, 0, 0)).zero_crossing_x(hi, lo), 1);
  EXPECT_EQ(hi, 3.0);
  EXPECT_EQ(lo, -2.0);
  // The first interval is given backwards and still counts as [0, 3]. The outputs are lo then hi,
  // the reverse of zero_crossing_x.
  EXPECT_TRUE(interval_overlap(3, 0, 1, 5, &lo, &hi));
  EXPECT_EQ(lo, 1.0);
  EXPECT_EQ(hi, 3.0);
  EXPECT_STREQ(line3_format(line3_from_coords(1, 2, 3, 4, 5, 6)), "1, 2, 3  ->  4, 5, 6");
}

TEST(Line, PairDistanceSameParamDegenerate) {
  vec3 P[2] = {vec3(0, 0, 0), vec3(0, 0, 0)};
  vec3 Q[2] = {vec3(0, 1, 0), vec3(2, 1, 0)};
  // Both segments are evaluated at one shared parameter: the squared gap is 4t^2 + 1, smallest at
  // t = 0.
  EXPECT_DOUBLE_EQ(segment_pair_dist_same_param(P, Q), 1.0);
  vec3 A[2] = {vec3(0, 0, 0), vec3(1, 0, 0)};
  vec3 B[2] = {vec3(0, 2, 0), vec3(1, 2, 0)};
  // The gap stays (0, 2, 0) at every parameter, so there is no unique minimum to solve for.
  EXPECT_DOUBLE_EQ(segment_pair_dist_same_param(A, B), 2.0);
}
