/*
 * Checks angles, local coordinates, containment tests and quad clipping on shapes whose answers
 * follow from plain geometry. The coordinate routines return a status and write weights, so the
 * tests look at both, and for harder shapes they rebuild the point from the weights instead of
 * fixing each weight. Degenerate input (zero vectors, repeated corners, collinear edges) is mixed
 * in with the regular cases. The clipping tests use one array of eight points, with two index
 * quads choosing the shapes.
 */
#include "geoprim/polygon.h"

#include <gtest/gtest.h>

#include <cmath>

#include "utils/gridbrick_error.h"

using namespace gridbrick;

TEST(Polygon, SignedAngleAndZeroVector) {
  vec3 x(1, 0, 0), y(0, 1, 0), z(0, 0, 1);
  // The axis gives the angle its sign: x to y is counterclockwise about z, and swapping the two
  // vectors negates the result.
  EXPECT_NEAR(vec3_signed_angle(x, y, &z), M_PI / 2, 1e-15);
  EXPECT_NEAR(vec3_signed_angle(y, x, &z), -M_PI / 2, 1e-15);
  EXPECT_NEAR(vec3_signed_angle(x, vec3(-1, 1, 0), &z), 3 * M_PI / 4, 1e-15);
  EXPECT_NEAR(vertex_angle(vec3(0, 0, 0), vec3(1, 0, 0), vec3(1, 1, 0)), M_PI / 4, 1e-15);
  // A zero vector has no direction, so the call reports on stderr and returns 0; capturing the
  // stream lets the exact message be compared.
  testing::internal::CaptureStderr();
  EXPECT_EQ(vec3_signed_angle(vec3(), y), 0.0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: can't compute angle\n");
}

TEST(Polygon, TriangleLocalCoordinates) {
  vec3 a(0, 0, 0), b(1, 0, 0), c(0, 1, 0);
  double w[3];
  EXPECT_EQ(triangle_local_coords(vec3(1.0 / 3, 1.0 / 3, 0), a, b, c, w), 0);
  for (double x : w) EXPECT_NEAR(x, 1.0 / 3, 1e-15);
  // The point lies past the edge from b to c. The weights describe its nearest point on that edge,
  // (0.5, 0.5, 0), so a gets nothing and b and c share 1.
  EXPECT_EQ(triangle_local_coords(vec3(1, 1, 0), a, b, c, w), 1);
  EXPECT_NEAR(w[0], 0.0, 1e-15);
  EXPECT_NEAR(w[1] + w[2], 1.0, 1e-15);
  EXPECT_EQ(triangle_local_coords(vec3(-0.5, 0.2, 0), a, b, c, w), -1);
  // With the three corners in one place the weights fall back to equal thirds, and the status
  // tells whether the point is at that place.
  EXPECT_EQ(triangle_local_coords(vec3(5, 5, 5), a, a, a, w), 1);
  EXPECT_EQ(w[0], 1.0 / 3);
  EXPECT_EQ(triangle_local_coords(a, a, a, a, w), 0);
  // Edges in opposite directions (g = 0): X beyond b only.
  EXPECT_EQ(triangle_local_coords(vec3(2, 0, 0), a, b, vec3(-1, 0, 0), w), 1);
  // The flattened triangle spans x from -1 to 1, so the point nearest to x = 2 is b, which takes
  // the full weight.
  EXPECT_EQ(w[1], 1.0);
  EXPECT_EQ(w[2], 0.0);
  EXPECT_EQ(w[0], 0.0);
}

TEST(Polygon, QuadBilinearCoordinates) {
  vec3 a(0, 0, 0), b(1, 0, 0), c(1, 1, 0), d(0, 1, 0);
  double w[4];
  EXPECT_EQ(quad_bilinear_coords(vec3(0.5, 0.5, 0), a, b, c, d, w), 0);
  for (double x : w) EXPECT_DOUBLE_EQ(x, 0.25);
  // Outside the quad the weights move to the nearest edge: here b and c share 1, and for the point
  // below the square a and b do.
  EXPECT_EQ(quad_bilinear_coords(vec3(2, 0.5, 0), a, b, c, d, w), 1);
  EXPECT_DOUBLE_EQ(w[1] + w[2], 1.0);
  EXPECT_EQ(quad_bilinear_coords(vec3(0.5, -1, 0), a, b, c, d, w), -1);
  EXPECT_DOUBLE_EQ(w[0] + w[1], 1.0);
  // A trapezoid: the quadratic branch.
  vec3 e(2, 0, 0), f(1.5, 1, 0), g(0.5, 1, 0);
  // Equal weights of a quarter rebuild this point: x = (0 + 2 + 1.5 + 0.5) / 4 = 1 and y = (0 + 0
  // + 1 + 1) / 4 = 0.5.
  ASSERT_EQ(quad_bilinear_coords(vec3(1, 0.5, 0), a, e, f, g, w), 0);
  vec3 back = a * w[0] + e * w[1] + f * w[2] + g * w[3];
  EXPECT_NEAR(back[0], 1.0, 1e-14);
  EXPECT_NEAR(back[1], 0.5, 1e-14);
  // a and b coincide: the triangle d, a, c.
  ASSERT_EQ(quad_bilinear_coords(vec3(0.5, 0.75, 0), a, a, c, d, w), 0);
  // The first two corners are the same point, so only the sum of their weights matters to the
  // position.
  vec3 tri = a * (w[0] + w[1]) + c * w[2] + d * w[3];
  EXPECT_NEAR(tri[0], 0.5, 1e-14);
  EXPECT_NEAR(tri[1], 0.75, 1e-14);
}

TEST(Polygon, PrismTests) {
  vec3 n(0, 0, 1), c0(0, 0, 0), c1(1, 0, 0), c2(0, 1, 0), c3(1, 1, 0);
  // The prism has no end along n, so the height of 7 plays no part.
  EXPECT_EQ(point_in_triangle_prism(vec3(0.2, 0.2, 7), n, c0, c1, c2), 1);
  EXPECT_EQ(point_in_triangle_prism(vec3(0.8, 0.8, 7), n, c0, c1, c2), 0);
  // A point on an edge counts as inside.
  EXPECT_EQ(point_in_triangle_prism(vec3(0.5, 0, 0), n, c0, c1, c2), 1);
  EXPECT_EQ(point_in_triangle_prism(vec3(0.2, 0.2, 0), n, c0, c0, c2), 0);
  EXPECT_EQ(point_in_quad_prism(vec3(0.5, 0.5, 1), n, c0, c1, c3, c2), 1);
  EXPECT_EQ(point_in_quad_prism(vec3(0.2, 0.2, 1), n, c0, c1, c2, c2), 1);  // one degenerate edge
  // With c2 repeated the shape is a triangle, and 0.8 + 0.8 > 1 puts the point past its slanted
  // side although the unit square would hold it.
  EXPECT_EQ(point_in_quad_prism(vec3(0.8, 0.8, 1), n, c0, c1, c2, c2), 0);
  EXPECT_EQ(point_in_quad_prism(vec3(0.2, 0.2, 1), n, c0, c0, c2, c2), 0);  // two
}

TEST(Polygon, PointInPolygonWindingAndConvex) {
  const vec3 sq[4] = {vec3(0, 0, 0), vec3(1, 0, 0), vec3(1, 1, 0), vec3(0, 1, 0)};
  vec3 N(0, 0, 1);
  EXPECT_EQ(point_in_polygon(vec3(0.5, 0.5, 3), sq, 4, N, 0), 1);
  EXPECT_EQ(point_in_polygon(vec3(1, 1, 0), sq, 4, N, 0), 1);
  EXPECT_EQ(point_in_polygon(vec3(2, 0.5, 0), sq, 4, N, 0), 0);
  EXPECT_EQ(point_in_polygon(vec3(0.5, 0.5, 0), sq, 4, N, 1), 1);
  EXPECT_EQ(point_in_polygon(vec3(2, 0.5, 0), sq, 4, N, 1), 0);
  const vec3* ptrs[4] = {&sq[0], &sq[1], &sq[2], &sq[3]};
  EXPECT_EQ(point_in_convex_polygon(vec3(0.5, 0, 0), ptrs, 4, N, 1), 1);
  EXPECT_EQ(point_in_convex_polygon(vec3(0.5, -1, 0), ptrs, 4, N, 1), 0);
  // The convex routine refuses a final argument of 0 by throwing, where point_in_polygon accepts
  // both 0 and 1.
  EXPECT_THROW((void)point_in_convex_polygon(vec3(), ptrs, 4, N, 0), GridbrickError);
}

TEST(Polygon, AxisCylinderFrameAndSide) {
  EXPECT_EQ(point_near_axis(vec3(0.5, 0, 9), vec3(0, 0, 0), 1.0, vec3(0, 0, 1)), 1);
  EXPECT_EQ(point_near_axis(vec3(1.5, 0, 9), vec3(0, 0, 0), 1.0, vec3(0, 0, 1)), 0);
  vec3 out;
  // The offset from the origin is (2, 3, 4). Results are multiples of the axis vectors, not
  // lengths: 2 along (2, 0, 0) gives 1, and 3 along (0, 3, 0) gives 1.
  frame_coords(vec3(3, 4, 5), out, vec3(1, 1, 1), vec3(2, 0, 0), vec3(0, 3, 0), vec3(0, 0, 1));
  EXPECT_EQ(out[0], 1.0);
  EXPECT_EQ(out[1], 1.0);
  EXPECT_EQ(out[2], 4.0);
  double p0[2] = {0, 0}, p1[2] = {1, 0}, left[2] = {0.5, 1}, right[2] = {0.5, -1}, on[2] = {3, 1e-4};
  EXPECT_EQ(side_of_line_xy(p0, p1, left, 1e-6), 1);
  EXPECT_EQ(side_of_line_xy(p0, p1, right, 1e-6), -1);
  // The point is 1e-4 off the line, more than 1e-6, yet counts as on it, so the tolerance is not a
  // plain distance. It also lies past p1, so the line is not cut off at its end points.
  EXPECT_EQ(side_of_line_xy(p0, p1, on, 1e-6), 0);
}

TEST(Polygon, ClipEqualSquaresGivesTheSquare) {
  const vec3 pts[8] = {vec3(0, 0, 0), vec3(1, 0, 0), vec3(1, 1, 0), vec3(0, 1, 0),
                       vec3(0, 0, 2), vec3(1, 0, 2), vec3(1, 1, 2), vec3(0, 1, 2)};
  const int qa[4] = {0, 1, 2, 3}, qb[4] = {4, 5, 6, 7};
  // Two convex quads can meet in a polygon of at most eight corners, hence the size of both
  // arrays.
  int idx[8];
  vec3 out[8];
  ASSERT_EQ(clip_quad_by_quad(pts, qa, qb, idx, out, 1e-12), 4);
  for (int i = 0; i < 4; i++) {
    // Where corners of both quads coincide, the index reported is the one from qb.
    EXPECT_EQ(idx[i], qb[i]);
    EXPECT_EQ(out[i][2], 0.0);  // in the axis plane through qa's first point
  }
}

TEST(Polygon, ClipSquareByTurnedSquareGivesOctagon) {
  // Half the diagonal of a unit square, about 0.707. The second square is the first turned by 45
  // degrees, so its corners stick out by h - 0.5 and cut each side twice, giving 4 * 2 = 8 points.
  double h = std::sqrt(0.5);
  const vec3 pts[8] = {vec3(0, 0, 0),       vec3(1, 0, 0),       vec3(1, 1, 0),       vec3(0, 1, 0),
                       vec3(0.5, 0.5 - h, 0), vec3(0.5 + h, 0.5, 0), vec3(0.5, 0.5 + h, 0), vec3(0.5 - h, 0.5, 0)};
  const int qa[4] = {0, 1, 2, 3}, qb[4] = {4, 5, 6, 7};
  int idx[8];
  vec3 out[8];
  ASSERT_EQ(clip_quad_by_quad(pts, qa, qb, idx, out, 1e-12), 8);
  for (int i = 0; i < 8; i++) {
    // An index of -1 marks a corner made by two edges crossing, as opposed to an input point.
    EXPECT_EQ(idx[i], -1);
    EXPECT_NEAR(vec3(out[i][0] - 0.5, out[i][1] - 0.5, 0).length(), std::sqrt(0.25 + (h - 0.5) * (h - 0.5)), 1e-12);
  }
}

TEST(Polygon, ClipDisjointSquaresIsEmpty) {
  const vec3 pts[8] = {vec3(0, 0, 0), vec3(1, 0, 0), vec3(1, 1, 0), vec3(0, 1, 0),
                       vec3(3, 0, 0), vec3(4, 0, 0), vec3(4, 1, 0), vec3(3, 1, 0)};
  const int qa[4] = {0, 1, 2, 3}, qb[4] = {4, 5, 6, 7};
  int idx[8];
  vec3 out[8];
  EXPECT_EQ(clip_quad_by_quad(pts, qa, qb, idx, out, 1e-12), 0);
}

TEST(Polygon, ClipOverlappingSquaresKeepsInsideCorner) {
  const vec3 pts[8] = {vec3(0, 0, 0),       vec3(1, 0, 0),       vec3(1, 1, 0),       vec3(0, 1, 0),
                       vec3(0.5, 0.5, 0), vec3(1.5, 0.5, 0), vec3(1.5, 1.5, 0), vec3(0.5, 1.5, 0)};
  const int qa[4] = {0, 1, 2, 3}, qb[4] = {4, 5, 6, 7};
  int idx[8];
  vec3 out[8];
  int n = clip_quad_by_quad(pts, qa, qb, idx, out, 1e-12);
  ASSERT_EQ(n, 4);
  int kept = 0;
  double area = 0;
  // Sums the cross products of neighbouring corners, which is twice the signed area; fabs below
  // makes the check independent of the direction of travel. The overlap is 0.5 by 0.5, so 0.25.
  for (int i = 0; i < n; i++) {
    if (idx[i] == 4) kept++;
    const vec3& p = out[i];
    const vec3& q = out[(i + 1) % n];
    area += p[0] * q[1] - q[0] * p[1];
  }
  EXPECT_EQ(kept, 1);
  EXPECT_NEAR(std::fabs(area) / 2, 0.25, 1e-12);
}
