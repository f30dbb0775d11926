/*
 * Checks scalar, integer, angle and vector helpers, with emphasis on what they return where plain
 * arithmetic would break down. Divisions by almost nothing, vectors without length and lines
 * without direction have fixed fallback results, and these are compared exactly. Several helpers
 * write to their inputs, so the tests look at the arguments after the call as well as at the
 * result. The shuffle is tested for being repeatable and for leaving std::rand alone.
 */
#include "geoprim/sl_helpers.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <vector>

using namespace gridbrick;

TEST(SlHelpers, GuardedDivisions) {
  // The true quotient is 2e15, but a divisor this small gives the fixed 1e14. SL_ratio_or_zero
  // accepts the same divisor and returns 0 for a tiny numerator instead.
  EXPECT_EQ(SL_safe_divide(1, 5e-16), 1e14);
  EXPECT_EQ(SL_safe_divide(1, 4), 0.25);
  EXPECT_DOUBLE_EQ(SL_ratio_or_zero(1, 5e-16), 2e15);
  EXPECT_EQ(SL_ratio_or_zero(1e-17, 5), 0.0);
  // A negative divisor is handled like a vanishing one here: 1e14, or 0 in the second form.
  EXPECT_EQ(SL_divide_pos(1, -2), 1e14);
  EXPECT_EQ(SL_divide_pos_or_zero(1, -2), 0.0);
  EXPECT_EQ(SL_ratio_max_min(2, 8), 4.0);
}

TEST(SlHelpers, RoundingParity) {
  // For positive x the result is the nearest integer of the wanted parity: 4.2 gives odd 5, which
  // is 0.8 away, and not 3, which is 1.2 away.
  struct Case {
    double x;
    int odd, even;
  } cases[] = {{4.2, 5, 4}, {3.7, 3, 4}, {3.2, 3, 4}, {2.9, 3, 2}, {-2.5, -2, -3}};
  for (const Case& c : cases) {
    EXPECT_EQ(SL_round_odd(c.x), c.odd) << c.x;
    EXPECT_EQ(SL_round_even(c.x), c.even) << c.x;
  }
  EXPECT_EQ(SL_mod2(-3), -1);
}

TEST(SlHelpers, ExtremesAndDigits) {
  EXPECT_EQ(SL_max4(1, 4, 4, 2), 4.0);
  EXPECT_EQ(SL_min4(3, 1, 2, 1), 1.0);
  EXPECT_EQ(SL_imax4(1, 9, 3, 2), 9);
  EXPECT_EQ(SL_imin4(1, 9, -3, 2), -3);
  EXPECT_EQ(SL_max5(1, 2, 3, 4, 5), 5.0);
  EXPECT_EQ(SL_num_digits(0), 1);
  EXPECT_EQ(SL_num_digits(10), 2);
  EXPECT_EQ(SL_num_digits(-500), 1);
  EXPECT_EQ(SL_num_digits(123456), 6);
}

TEST(SlHelpers, SortHandlesExtremeValues) {
  // Comparing by subtraction would overflow on INT_MAX and INT_MIN, so these values check that the
  // order is found another way.
  int a[5] = {INT_MAX, -5, INT_MIN, 0, 7};
  SL_sort_ints(a, 5);
  EXPECT_EQ(a[0], INT_MIN);
  EXPECT_EQ(a[4], INT_MAX);
  SL_reverse_ints(5, a);
  EXPECT_EQ(a[0], INT_MAX);
  int x = 5, y = 3;
  SL_order_ints(&x, &y);
  EXPECT_EQ(x, 3);
}

TEST(SlHelpers, ShuffleIsRepeatable) {
  std::vector<int> a(10), b(10);
  SL_shuffle(10, a.data());
  std::rand();  // the runtime generator's state plays no part in the order
  SL_shuffle(10, b.data());
  EXPECT_EQ(a, b);
  // Sorting a copy back to 0 to 9 shows that no value was lost or repeated, without fixing the
  // order itself.
  std::vector<int> sorted = a;
  SL_sort_ints(sorted.data(), 10);
  for (int i = 0; i < 10; i++) EXPECT_EQ(sorted[std::size_t(i)], i);
}

TEST(SlHelpers, NormalizeAndProject) {
  double v[3] = {1e-16, 0, 0}, out[3] = {9, 9, 9};
  EXPECT_EQ(SL_normalize(v, out), 1);
  EXPECT_EQ(out[0], 0.0);
  double w[3] = {0, 3, 4};
  // Input and output are the same array, which must work: 4 / 5 = 0.8.
  EXPECT_EQ(SL_normalize(w, w), 0);
  EXPECT_DOUBLE_EQ(w[2], 0.8);
  double u[3] = {1, 1, 0}, axis[3] = {2, 0, 0};
  // The axis is overwritten with the projection: the factor is 2 / 4 = 0.5, so (2, 0, 0) becomes
  // (1, 0, 0).
  SL_project_onto(u, axis);
  EXPECT_EQ(axis[0], 1.0);
  double a[3] = {0, 0, 0}, b[3] = {0, 0, 0}, c[3] = {1, 1, 0};
  // a and b coincide, so no line exists and the result is the same 1e14 as for a guarded division.
  EXPECT_EQ(SL_point_line_dist(a, b, c), 1e14);
}

TEST(SlHelpers, GuardedAngles) {
  double a[3] = {1, 0, 0}, b[3] = {0, 0, 0}, c[3] = {-1, 0, 0}, d[3] = {0, 1, 0};
  EXPECT_EQ(SL_vertex_angle(b, b, c), 0.0);
  EXPECT_EQ(SL_vertex_angle(a, b, c), std::acos(-1.0));
  EXPECT_DOUBLE_EQ(SL_vertex_angle(a, b, d), std::acos(0.0));
  // Lines have no direction, so opposite vectors give 0 and not pi.
  EXPECT_EQ(SL_line_angle(a, c), 0.0);
  EXPECT_EQ(SL_line_angle(a, d), std::acos(0.0));
  // A zero vector yields this rounded literal, not acos(0), so the constant has to match digit for
  // digit.
  EXPECT_EQ(SL_line_angle(a, b), 1.5707963);
  double e[3] = {0, -1, 0};
  EXPECT_NEAR(SL_angle_xy(a, b, d), M_PI / 2, 1e-15);
  EXPECT_NEAR(SL_angle_xy(d, b, a), 6.283185307 - M_PI / 2, 1e-15);
  double p[3] = {1, 0, 0};
  // With the last argument 1, p is negated in place before measuring, turning an angle of 0 into
  // pi.
  EXPECT_NEAR(SL_vector_angle_xy(p, a, 1), M_PI, 1e-15);
  EXPECT_EQ(p[0], -1.0);
  // Reflex: d on the far side of both in-plane normals.
  double ref[3] = {-1, -1, 0};
  // The reference point picks the side: (-1, -1, 0) lies behind both arms, so the angle is the
  // long way round, while c lies behind one arm and leaves it at a quarter turn.
  EXPECT_NEAR(SL_vertex_angle_reflex(a, b, d, ref), 6.283185307 - M_PI / 2, 1e-12);
  EXPECT_NEAR(SL_vertex_angle_reflex(a, b, d, c), M_PI / 2, 1e-12);
  double z[3] = {0, 0, 1};
  EXPECT_NEAR(SL_angle_about_axis(a, b, d, z), M_PI / 2, 1e-12);
  EXPECT_NEAR(SL_angle_about_axis(a, b, e, z), 6.283185307 - M_PI / 2, 1e-12);
}

TEST(SlHelpers, PseudoAngle) {
  EXPECT_EQ(SL_pseudo_angle(1, 0), 0.0);
  EXPECT_EQ(SL_pseudo_angle(0, 1), 1.0);
  EXPECT_EQ(SL_pseudo_angle(-1, 0), 2.0);
  EXPECT_EQ(SL_pseudo_angle(0, -1), 3.0);
  // The range runs from 0 to 4 in place of 0 to 2 pi. A direction just below the x axis rounds to
  // 4 and does not wrap to 0.
  EXPECT_EQ(SL_pseudo_angle(1, -1e-17), 4.0);
  EXPECT_LT(SL_pseudo_angle(1, 1), SL_pseudo_angle(-1, 1));
}

TEST(SlHelpers, VectorArithmetic) {
  double p[3] = {2, 2, 2}, q[3] = {0, 0, 0}, out[3];
  // The factor weights the first point: 0.25 * 2 + 0.75 * 0 = 0.5.
  SL_lerp(0.25, p, q, out);
  EXPECT_EQ(out[0], 0.5);
  float fp[3] = {2, 2, 2}, fq[3] = {0, 0, 0}, fo[3];
  SL_lerp_f(1.0, fp, fq, fo);
  EXPECT_EQ(fo[0], 2.0f);
  double v[3] = {0, 0, 2};
  // Also normalises v itself, so the caller's vector changes from length 2 to 1.
  SL_set_length(3, v, out);
  EXPECT_EQ(v[2], 1.0);
  EXPECT_EQ(out[2], 3.0);
  double a[3] = {1, 0, 0}, b[3] = {0, 0, 0}, c[3] = {0, 1, 0}, n[3];
  SL_inplane_normal(a, b, c, n);
  EXPECT_NEAR(n[1], 1.0, 1e-15);
  EXPECT_EQ(SL_plane_dist(c, n, b), 1.0);
  EXPECT_EQ(SL_edge_dot(a, b, c), 0.0);
  EXPECT_EQ(SL_dist2_xy(a, c), 2.0);
}

namespace gridbrick {
namespace {

TEST(SlHelpers, ShuffleLeavesTheRuntimeGeneratorAlone) {
  // Takes the first draw after seeding, then seeds again; if the shuffle used std::rand, the draw
  // after it would normally differ.
  std::srand(5);
  int expected = std::rand();
  std::srand(5);
  std::vector<int> a(50);
  SL_shuffle(50, a.data());
  EXPECT_EQ(std::rand(), expected);
  std::vector<int> identity(50);
  for (int i = 0; i < 50; i++) identity[std::size_t(i)] = i;
  EXPECT_NE(a, identity);
}

}  // namespace
}  // namespace gridbrick
