/*
 * Covers building planes from points, intersecting them with lines and other planes, and
 * classifying or slicing boxes and cones. A plane is an origin and a normal, and the normal's sign
 * matters in the side tests, so expected normals are compared with direction included. Degenerate
 * input has its own outcome in each case: a fallback normal, a message, an exception or a line of
 * zero length. Simple axis-aligned planes keep the expected points easy to check by hand.
 */
#include "geoprim/plane.h"

#include <gtest/gtest.h>

#include "utils/gridbrick_error.h"

using namespace gridbrick;

namespace {
// Compares each component separately, so one mismatch does not hide the others.
void expect_vec(const vec3& a, const vec3& b, double tol = 1e-12) {
  EXPECT_NEAR(a[0], b[0], tol);
  EXPECT_NEAR(a[1], b[1], tol);
  EXPECT_NEAR(a[2], b[2], tol);
}
}  // namespace

TEST(Plane, ThroughPointsTriesEverySecondPoint) {
  vec3 col[4] = {vec3(0, 0, 0), vec3(1, 0, 0), vec3(2, 0, 0), vec3(0, 1, 1)};
  testing::internal::CaptureStderr();
  plane3 p = plane_through_points(col, 4);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Points 0, 1 and 2 are collinear. The expected normal is (0, 0, 1) with nothing printed,
  // although points 0, 1 and 3 would span a tilted plane.
  expect_vec(p.normal, vec3(0, 0, 1));
  vec3 good[4] = {vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 1, 1), vec3(2, 0, 0)};
  p = plane_through_points(good, 4);
  // The sign fixes the order of the cross product: (0, 1, 1) x (1, 0, 0) = (0, 1, -1).
  expect_vec(p.normal, vec3_unit(vec3(0, 1, -1)));
}

TEST(Plane, ThroughEqualPointsPrintsAndFallsBack) {
  vec3 same[3] = {vec3(1, 1, 1), vec3(1, 1, 1), vec3(1, 1, 1)};
  testing::internal::CaptureStderr();
  plane3 p = plane_through_points(same, 3);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Can't form plane!\n");
  expect_vec(p.normal, vec3(0, 0, 1));
  // Fewer than three points is an error and throws, unlike three coincident ones.
  EXPECT_THROW(plane_through_points(same, 2), GridbrickError);
}

TEST(Plane, OutwardNormalIgnoresOrder) {
  // The same three points at z = 1 in both windings; the normal has to point away from the origin
  // either way.
  plane3 a = plane3_from_three_points_outward(vec3(0, 0, 1), vec3(1, 0, 1), vec3(0, 1, 1));
  plane3 b = plane3_from_three_points_outward(vec3(0, 0, 1), vec3(0, 1, 1), vec3(1, 0, 1));
  expect_vec(a.normal, vec3(0, 0, 1));
  expect_vec(b.normal, vec3(0, 0, 1));
}

TEST(Plane, IntersectPlanesAndParallel) {
  plane3 z0(vec3(0, 0, 0), vec3(0, 0, 1)), x0(vec3(0, 0, 0), vec3(1, 0, 0));
  line3 l;
  z0.intersect_plane(x0, l);
  expect_vec(l.p0, vec3(0, 0, 0));
  // The second point is the first plus the cross product of the normals, z x x = y.
  expect_vec(l.p1, vec3(0, 1, 0));
  plane3 z1(vec3(0, 0, 1), vec3(0, 0, 1));
  z0.intersect_plane(z1, l);
  // Parallel planes yield two equal points, so a caller can recognise the missing intersection by
  // the zero length.
  expect_vec(l.p0, vec3());
  expect_vec(l.p1, vec3());
  vec3 p;
  plane3_three_plane_point(plane3(vec3(0, 2, 0), vec3(0, 1, 0)), plane3(vec3(3, 0, 0), vec3(1, 0, 0)),
                           plane3(vec3(0, 0, 4), vec3(0, 0, 1)), p);
  expect_vec(p, vec3(3, 2, 4));
}

TEST(Plane, SegmentPointAndProjection) {
  plane3 z0(vec3(0, 0, 0), vec3(0, 0, 1));
  vec3 X;
  plane3_segment_point(z0, X, vec3(0, 0, 1), vec3(0, 0, 2));
  // Both ends lie above the plane, so the second end is returned instead of an extension down to z
  // = 0.
  expect_vec(X, vec3(0, 0, 2));
  plane3_segment_point(z0, X, vec3(0, 0, 1), vec3(0, 0, -1));
  expect_vec(X, vec3(0, 0, 0));
  plane3_project_point(z0, X, vec3(3, 4, 5));
  expect_vec(X, vec3(3, 4, 0));
  EXPECT_EQ(z0.parallel_to(line3(vec3(0, 0, 1), vec3(1, 0, 1))), 1);
}

TEST(Plane, BoxClassification) {
  vec3 lo(0, 0, 0), hi(1, 1, 1);
  struct Case {
    plane3 pl;
    // side is 1 or -1 when the box lies clear of the plane and 0 when it is cut or merely touched.
    // center is 1 if the box centre is on the normal's side, otherwise 0: for the plane at z =
    // 0.25 the centre at 0.5 gives 1.
    int side, center;
  } cases[] = {
      {plane3(vec3(0, 0, -1), vec3(0, 0, 1)), 1, 1},
      {plane3(vec3(0, 0, 2), vec3(0, 0, 1)), -1, 0},
      {plane3(vec3(0, 0, 0.25), vec3(0, 0, 1)), 0, 1},
      {plane3(vec3(0, 0, 0), vec3(0, 0, 1)), 0, 1},  // touches a face
      {plane3(vec3(1, 1, 1), vec3_unit(vec3(1, 1, 1))), 0, 0},  // touches one corner
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plane3_box_side(c.pl, lo, hi), c.side);
    EXPECT_EQ(plane3_box_center_side(c.pl, lo, hi), c.center);
  }
}

TEST(Plane, BoxFractionMovesPlane) {
  plane3 p(vec3(0, 0, 0.25), vec3(0, 0, 1));
  // A null pointer only reads the position, 0.25 of the way through the box; passing a fraction
  // moves the plane there.
  EXPECT_DOUBLE_EQ(plane3_box_fraction(p, vec3(0, 0, 0), vec3(1, 1, 1), nullptr), 0.25);
  double f = 0.5;
  plane3_box_fraction(p, vec3(0, 0, 0), vec3(1, 1, 1), &f);
  expect_vec(p.origin, vec3(0, 0, 0.5));
  plane3 flat(vec3(0, 0, 0), vec3(0, 0, 1));
  // The box has no thickness along the normal, so there is nothing to divide by; the result and
  // the caller's fraction both become 0.
  EXPECT_EQ(plane3_box_fraction(flat, vec3(0, 0, 1), vec3(1, 1, 1), &f), 0.0);
  EXPECT_EQ(f, 0.0);
}

TEST(Plane, BoxAxisPointsAndConeSection) {
  plane3 p(vec3(0, 0, 0.5), vec3(0, 0, 1));
  vec3 q[4];
  // The four points go round the section in order, from the low corner along y, then x.
  plane3_box_axis_points(p, vec3(0, 0, 0), vec3(1, 2, 1), q[0], q[1], q[2], q[3]);
  expect_vec(q[0], vec3(0, 0, 0.5));
  expect_vec(q[1], vec3(0, 2, 0.5));
  expect_vec(q[2], vec3(1, 2, 0.5));
  expect_vec(q[3], vec3(1, 0, 0.5));
  plane3 y0(vec3(0, 0, 0), vec3(0, 1, 0));
  vec3 out[3];
  // The plane contains the axis, so the section is a straight side: the radius grows from 1 to 2
  // over height 2, giving 1.5 halfway. The points lie on the +x side, as does (10, 0, 1).
  ASSERT_EQ(plane3_cone_section(y0, vec3(0, 0, 0), vec3(0, 0, 2), 1.0, 2.0, 0.0, 2.0, vec3(10, 0, 1), 3, out), 1);
  expect_vec(out[0], vec3(1, 0, 0));
  expect_vec(out[1], vec3(1.5, 0, 1));
  expect_vec(out[2], vec3(2, 0, 2));
}
