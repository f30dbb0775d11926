/*
 * Checks closest points, intersections, distances, tetrahedron and box measures, and two routines
 * that thin out point sets. Most cases lie on the axes or in the unit triangle, so parameters and
 * coordinates can be read off directly. Each geometric idea is tried in its regular form and then
 * at its limits: parallel lines, zero lengths, points beyond an edge or corner. Results arrive
 * through the return value and through output pointers, some of which may be null.
 */
#include "geoprim/primitives.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

using namespace gridbrick;

TEST(Primitives, ClosestPointOnSegmentClampsAndGuardsZeroLength) {
  float out[3];
  // The projection falls at 3, so the parameter is clamped to 1 and out becomes the end point.
  EXPECT_EQ(vec3f_closest_point_on_segment(0, 0, 0, 1, 0, 0, 3, 1, 0, out), 1.0f);
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(vec3f_closest_point_on_segment(0, 0, 0, 1, 0, 0, 0.25f, 5, 0, out), 0.25f);
  // Both ends coincide, so there is no direction to project on; the parameter is 0 and out is the
  // start.
  EXPECT_EQ(vec3f_closest_point_on_segment(2, 2, 2, 2, 2, 2, 0, 0, 0, out), 0.0f);
  EXPECT_EQ(out[0], 2.0f);
  // This one does not clamp: 3 / 2 = 1.5 lies past the end.
  EXPECT_EQ(vec3_segment_param(0, 0, 0, 2, 0, 0, 3, 0, 0), 1.5);
}

TEST(Primitives, ClosestPointsOfLinesParallelAndSkew) {
  float p0[3] = {0, 0, 0}, p1[3] = {1, 0, 0}, q0[3] = {0.5f, -1, 1}, q1[3] = {0.5f, 1, 1}, A[3], B[3], s, t;
  vec3f_closest_points(p0, p1, q0, q1, A, B, 1, &s, &t);
  EXPECT_FLOAT_EQ(s, 0.5f);
  EXPECT_FLOAT_EQ(t, 0.5f);
  EXPECT_FLOAT_EQ(B[2], 1.0f);
  float r0[3] = {0, 1, 0}, r1[3] = {1, 1, 0};
  // Parallel lines have no single closest pair, so the expected choice is the start of the first,
  // s = 0, with its partner at y = 1.
  vec3f_closest_points(p0, p1, r0, r1, A, B, 1, &s, &t);
  EXPECT_EQ(s, 0.0f);
  EXPECT_EQ(B[1], 1.0f);
  double d0[3] = {0, 0, 0}, d1[3] = {1, 0, 0}, e0[3] = {3, -1, 0}, e1[3] = {3, 1, 0}, DA[3], DB[3], ds, dt;
  // With the first flag 0, s may leave the segment and reaches the true crossing at x = 3; with it
  // set to 1 below, s stops at 1.
  vec3_closest_points_ex(d0, d1, e0, e1, DA, DB, 0, 1, &ds, &dt);
  EXPECT_EQ(ds, 3.0);
  EXPECT_EQ(dt, 0.5);
  vec3_closest_points_ex(d0, d1, e0, e1, DA, DB, 1, 1, &ds, &dt);
  EXPECT_EQ(ds, 1.0);
}

TEST(Primitives, SegmentIntersectXyTouchingCounts) {
  double a[2] = {0, 0}, b[2] = {1, 0}, c[2] = {1, 0}, d[2] = {1, 1}, out[2];
  EXPECT_EQ(segment_intersect_xy(a, b, c, d, out), 1);
  EXPECT_EQ(out[0], 1.0);
  // This segment crosses the line through a and b at x = 2, past b, so it is no hit.
  double e[2] = {2, -1}, f[2] = {2, 1};
  EXPECT_EQ(segment_intersect_xy(a, b, e, f, out), 0);
  double g[2] = {0, 1}, h[2] = {1, 1};
  EXPECT_EQ(segment_intersect_xy(a, b, g, h, out), 0);
}

TEST(Primitives, PointLineDistanceAndRadius) {
  double a[3] = {0, 0, 0}, b[3] = {2, 0, 0}, c[3] = {1, 1, 0}, r;
  EXPECT_DOUBLE_EQ(vec3_point_line_dist(a, b, c, &r), 1.0);
  // The radius is that of the circle through the three points: centre (1, 0, 0), so 1. Collinear
  // points have no such circle, and the radius is then capped at FLT_MAX even in this double
  // version.
  EXPECT_DOUBLE_EQ(r, 1.0);
  double on[3] = {1, 0, 0};
  vec3_point_line_dist(a, b, on, &r);
  EXPECT_EQ(r, double(FLT_MAX));
  float fa[3] = {0, 0, 0}, fc[3] = {3, 4, 0};
  // The line has no length here, so the distance to its single point is expected: 3-4-5.
  EXPECT_FLOAT_EQ(vec3f_point_line_dist(fa, fa, fc), 5.0f);
  EXPECT_EQ(chord_deviation(a, b, c, 1.0, 1.5, 1.0), 0.0);
  // The middle number 0.5 lies halfway from 0 to 1, which matches the chord point (1, 0, 0), 1
  // away from c. When the first and last numbers are equal, the result is 0.
  EXPECT_DOUBLE_EQ(chord_deviation(a, b, c, 0.0, 0.5, 1.0), 1.0);
  EXPECT_EQ(chord_deviation_xy(a, b, c, 2.0, 2.0, 2.0), 0.0);
}

TEST(Primitives, ClosestPointOnTriangleInteriorAndBeyondCorner) {
  double p[3], n[3], s, t;
  closest_point_on_triangle(0, 0, 0, 1, 0, 0, 0, 1, 0, 0.25, 0.25, 3, p, n, &s, &t);
  EXPECT_DOUBLE_EQ(p[0], 0.25);
  EXPECT_DOUBLE_EQ(p[2], 0.0);
  EXPECT_EQ(n[2], 1.0);
  EXPECT_DOUBLE_EQ(s, 0.25);
  EXPECT_DOUBLE_EQ(t, 0.25);
  // The normal may be left out by passing null.
  closest_point_on_triangle(0, 0, 0, 1, 0, 0, 0, 1, 0, 5, -0.1, 0, p, nullptr, &s, &t);
  EXPECT_EQ(p[0], 1.0);
  EXPECT_EQ(s, 1.0);
  EXPECT_EQ(t, 0.0);
  // Beyond the hypotenuse and beyond the left edge: parameters still describe the point.
  struct Q {
    double x, y;
  } qs[] = {{2, 2}, {-1, 0.5}, {-1, 3}, {0.6, -2}};
  // The legs are unit axes, so p must equal (s, t, 0). The nearest points are (0.5, 0.5), (0,
  // 0.5), (0, 1) and (0.6, 0).
  for (const Q& q : qs) {
    closest_point_on_triangle(0, 0, 0, 1, 0, 0, 0, 1, 0, q.x, q.y, 1, p, nullptr, &s, &t);
    EXPECT_NEAR(p[0], s, 1e-15);
    EXPECT_NEAR(p[1], t, 1e-15);
    EXPECT_GE(s, 0.0);
    EXPECT_GE(t, 0.0);
    EXPECT_LE(s + t, 1.0 + 1e-15);
  }
}

TEST(Primitives, TriangleProjectTolerance) {
  double p[3] = {9, 9, 9}, s, t;
  // A slightly negative s is accepted: p is pulled back to the edge, while s keeps the raw -0.1.
  // Codes 1, 2 and 3 name the limit that is broken too far: s, t, or s + t (0.7 + 0.7 = 1.4).
  EXPECT_EQ(triangle_project_tol(0, 0, 0, 1, 0, 0, 0, 1, 0, -0.1, 0.5, 0, p, &s, &t), 0);
  EXPECT_EQ(p[0], 0.0);
  EXPECT_DOUBLE_EQ(p[1], 0.5);
  EXPECT_DOUBLE_EQ(s, -0.1);
  EXPECT_EQ(triangle_project_tol(0, 0, 0, 1, 0, 0, 0, 1, 0, -0.3, 0.5, 0, p, &s, &t), 1);
  EXPECT_EQ(triangle_project_tol(0, 0, 0, 1, 0, 0, 0, 1, 0, 0.5, -0.3, 0, p, &s, &t), 2);
  EXPECT_EQ(triangle_project_tol(0, 0, 0, 1, 0, 0, 0, 1, 0, 0.7, 0.7, 0, p, &s, &t), 3);
}

TEST(Primitives, PointInTetraWithAutomaticTolerance) {
  float a[3] = {0, 0, 0}, b[3] = {1, 0, 0}, c[3] = {0, 1, 0}, d[3] = {0, 0, 1};
  float in[3] = {0.1f, 0.1f, 0.1f}, near[3] = {0.2f, 0.2f, -0.005f}, out[3] = {0.2f, 0.2f, -0.05f}, worst;
  EXPECT_EQ(vec3f_point_in_tetra(a, b, c, d, in, &worst, 0.0f), 1);
  EXPECT_EQ(worst, 0.0f);
  // A tolerance of 0 asks for the automatic one, which lets 0.005 pass and stops 0.05; the
  // explicit 1e-4 below is stricter and rejects the same point.
  EXPECT_EQ(vec3f_point_in_tetra(a, b, c, d, near, &worst, 0.0f), 1);
  EXPECT_NEAR(worst, 0.005f, 1e-6f);
  EXPECT_EQ(vec3f_point_in_tetra(a, b, c, d, out, &worst, 0.0f), 0);
  EXPECT_EQ(vec3f_point_in_tetra(a, b, c, d, near, nullptr, 1e-4f), 0);
  double da[3] = {0, 0, 0}, db[3] = {1, 0, 0}, dc[3] = {0, 1, 0}, dd[3] = {0, 0, 1}, dq[3] = {0.2, 0.2, 0.2};
  EXPECT_EQ(vec3_point_in_tetra(da, db, dc, dd, dq, nullptr, 1e-6f), 1);
  EXPECT_FLOAT_EQ(vec3f_tetra_signed_volume(a, b, c, d), 1.0f / 6.0f);
  // Swapping two corners reverses the orientation and so the sign.
  EXPECT_FLOAT_EQ(vec3f_tetra_signed_volume(a, c, b, d), -1.0f / 6.0f);
}

TEST(Primitives, QuadWarpAndBoxDistances) {
  float a[3] = {0, 0, 0}, b[3] = {1, 0, 0}, c[3] = {1, 1, 0}, d[3] = {0, 1, 0}, e[3] = {0, 1, 1};
  EXPECT_EQ(vec3f_quad_warp(a, b, c, d), 0.0f);
  EXPECT_GT(vec3f_quad_warp(a, b, c, e), 0.0f);
  float amn[3] = {0, 0, 0}, amx[3] = {1, 1, 1}, bmn[3] = {2, 3, 0}, bmx[3] = {3, 4, 1};
  // The gaps are 1 in x, 2 in y and none in z, so 1 + 4 = 5.
  EXPECT_EQ(box_box_dist2_f(amn, amx, bmn, bmx), 5.0f);
  EXPECT_EQ(box_box_dist2_f(amn, amx, amn, amx), 0.0f);
  double p[3] = {2, 0.5, -1}, mn[3] = {0, 0, 0}, mx[3] = {1, 1, 1};
  EXPECT_EQ(vec3_box_dist2(p, mn, mx), 2.0);
  EXPECT_EQ(vec3_box_dist2_f(p, amn, amx), 2.0f);
  // Measured to the farthest corner, (0, 0 or 1, 1): 2 in x, 0.5 in y and 2 in z, each squared.
  EXPECT_EQ(vec3_box_max_dist2_f(p, amn, amx), 4.0f + 0.25f + 4.0f);
}

TEST(Primitives, MergeCoincidentPointsChainsDoNotMerge) {
  // Keys in the order P, Q, R along (1, 2, 3); Q within x of P, R within x of Q only.
  float pts[9] = {0, 0, 0, 0, 0, 0.08f, 0, 0, 0.16f};
  int map[3];
  EXPECT_EQ(merge_coincident_points_f(3, pts, map, 0.1f), 2);
  EXPECT_EQ(map[0], 0);
  EXPECT_EQ(map[1], 0);
  // R is 0.08 from Q, but Q has already gone into P, and P is 0.16 away, over 0.1. The map holds
  // original indices, so R maps to 2 although two points remain.
  EXPECT_EQ(map[2], 2);
}

TEST(Primitives, RemovePointsNearByDistanceFromOrigin) {
  float A[9] = {1, 0, 0, 0, 5, 0, 0, 0, 10};
  float B[3] = {0, 5.01f, 0};
  // The pair is about 0.01 apart, more than 0.001, and is still removed, so the tolerance is not a
  // plain distance. Survivors are packed in place, which brings the third point's z to A[5].
  EXPECT_EQ(remove_points_near(A, 3, B, 1, 0.001f), 2);
  EXPECT_EQ(A[0], 1.0f);
  EXPECT_EQ(A[5], 10.0f);
  EXPECT_EQ(remove_points_near(A, 0, B, 1, 0.1f), 0);
}
