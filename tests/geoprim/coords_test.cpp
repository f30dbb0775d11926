/*
 * Pins down the conventions of the vector, frame, parsing and angle helpers: where limits are
 * strict, how ties resolve, which way rotations turn and how matrices are laid out. Degenerate
 * input is covered beside ordinary values, since the helpers answer it in different ways: a zero
 * vector, a zero return code, NaN or an exception. Results of trigonometry and normalisation are
 * compared within a tolerance, while selected or copied components must match exactly.
 */
#include "geoprim/coords.h"

#include <gtest/gtest.h>

#include <cmath>

#include "utils/gridbrick_error.h"

using namespace gridbrick;

TEST(NearZero, BoundsAreStrictAndNaNIsNotZero) {
  // The limit itself is outside: a magnitude of exactly 1e-60 already counts as nonzero.
  EXPECT_FALSE(almostZero(1e-60));
  EXPECT_FALSE(almostZero(-1e-60));
  EXPECT_TRUE(almostZero(9.9e-61));
  // NaN must not pass as zero, or an invalid value would be handled as a harmless degenerate one.
  EXPECT_FALSE(almostZero(std::nan("")));
  EXPECT_FALSE(almostZeroSq(std::nan("")));
  EXPECT_TRUE(vec3(1e-61, 0, 0).is_zero());
  EXPECT_FALSE(vec3(1e-60, 0, 0).is_zero());
}

TEST(Vec3, UnitOfTinyVectorIsZero) {
  // A vector below the zero limit yields the zero vector instead of being scaled up to length 1,
  // so callers cannot assume a unit result.
  vec3 u = vec3_unit(vec3(1e-61, 0, 0));
  EXPECT_EQ(u.length2(), 0.0);
  u = vec3_unit(vec3(3, 0, 4));
  EXPECT_DOUBLE_EQ(u[0], 0.6);
  EXPECT_DOUBLE_EQ(u[2], 0.8);
}

TEST(Vec3, MinMaxTiesTakeArgument) {
  vec3 a(1, 2, 3);
  vec3 b(1, 0, 5);
  vec3 mn = a.min(b), mx = a.max(b);
  EXPECT_EQ(mn[0], 1);
  EXPECT_EQ(mn[1], 0);
  EXPECT_EQ(mx[2], 5);
  EXPECT_EQ(mx[1], 2);
}

TEST(Vec3, ComponentRejectsBadIndex) {
  double p[3] = {1, 2, 3};
  EXPECT_EQ(*vec3_component(p, 2), 3);
  // Valid indices are 0 to 2; anything that would point past the triple throws.
  EXPECT_THROW(vec3_component(p, 3), GridbrickError);
}

TEST(Vec3, FrameOfZAxisAndOfZero) {
  vec3 e1, e2;
  // The input need not be unit length. For +z the frame is e1 = +y and e2 = -x.
  ASSERT_EQ(vec3_frame(vec3(0, 0, 5), &e1, &e2), 1);
  EXPECT_NEAR(e1[1], 1.0, 1e-15);
  EXPECT_NEAR(e2[0], -1.0, 1e-15);
  // The input, e1 and e2 form a right-handed set: (0, 0, 5) x (0, 1, 0) = (-5, 0, 0), which points
  // along e2.
  EXPECT_GT(vec3(0, 0, 5).cross(e1).dot(e2), 0);
  // A zero vector has no direction to build on, so the return code is 0.
  EXPECT_EQ(vec3_frame(vec3(), &e1, nullptr), 0);
}

TEST(Vec3, UnitPerpendicularIsPerpendicular) {
  vec3 v(1, 2, 0.5);
  vec3 p = vec3_unit_perpendicular(v);
  EXPECT_NEAR(p.dot(v), 0.0, 1e-15);
  EXPECT_NEAR(p.length(), 1.0, 1e-15);
}

TEST(Vec3, DominantAndMinorAxesTieLow) {
  // Magnitudes are compared, not signed values, and equal ones resolve to the lowest axis.
  EXPECT_EQ(vec3_dominant_axis(vec3(1, -1, 1)), 0);
  EXPECT_EQ(vec3_dominant_axis(vec3(1, -3, 2)), 1);
  EXPECT_EQ(vec3_dominant_axis(vec3(1, -3, 4)), 2);
  // The minor axis is that of the smallest extent between two points, again with ties going to the
  // lowest axis.
  EXPECT_EQ(vec3_minor_axis(vec3(), vec3(2, 2, 2)), 0);
  EXPECT_EQ(vec3_minor_axis(vec3(), vec3(2, 1, 3)), 1);
  EXPECT_EQ(vec3_minor_axis(vec3(), vec3(2, 1, 0.5)), 2);
}

TEST(Vec3, ParseNumbersColoursAndRejects) {
  vec3 v;
  // A single number fills all three components.
  ASSERT_EQ(vec3_parse("2", v), 1);
  EXPECT_EQ(v[0], 2);
  EXPECT_EQ(v[2], 2);
  ASSERT_EQ(vec3_parse("1 2.5 -3", v), 1);
  EXPECT_EQ(v[1], 2.5);
  ASSERT_EQ(vec3_parse("#ff0000", v), 1);
  EXPECT_EQ(v[0], 1.0);
  EXPECT_EQ(v[1], 0.0);
  // Each hex pair is divided by 255, so 80 becomes 128 / 255, slightly more than one half.
  ASSERT_EQ(vec3_parse("#ff8000", v), 1);
  EXPECT_EQ(v[1], 128 / 255.0);
  ASSERT_EQ(vec3_parse("", v), 1);
  EXPECT_EQ(v.length2(), 0.0);
  EXPECT_EQ(vec3_parse("abc", v), 0);
}

TEST(Vec3, FormatTexts) {
  EXPECT_STREQ(vec3_format(vec3(1, 2.5, -3)), "1, 2.5, -3");
  // Seventeen significant digits are enough for a double to read back unchanged, which is why 0.1
  // shows its rounding tail.
  EXPECT_STREQ(vec3_format_exact(vec3(0.1, 0, 1)), "0.10000000000000001 0 1");
}

TEST(Vec3, RotateAboutUnnormalisedAxis) {
  // The axis length of 2 must not scale the result. A positive angle takes +x to -y here,
  // clockwise when seen from +z, so the sign matters to callers.
  vec3 r = vec3_rotate(vec3(1, 0, 0), vec3(0, 0, 2), M_PI / 2);
  EXPECT_NEAR(r[0], 0.0, 1e-15);
  EXPECT_NEAR(r[1], -1.0, 1e-15);
  EXPECT_NEAR(r[2], 0.0, 1e-15);
}

TEST(Vec3, FrameMatrixHasVectorsAsColumns) {
  mat4 m;
  frame_matrix(vec3(1, 2, 3), vec3(4, 5, 6), vec3(7, 8, 9), m);
  // Storage is row by row: m[0], m[1] and m[2] hold the x components of the three vectors, and the
  // last row is 0, 0, 0, 1.
  EXPECT_EQ(m[0], 1);
  EXPECT_EQ(m[1], 4);
  EXPECT_EQ(m[2], 7);
  EXPECT_EQ(m[4], 2);
  EXPECT_EQ(m[15], 1);
  EXPECT_EQ(m[12], 0);
}

TEST(Vec3, AngleWrapIntoRange) {
  EXPECT_NEAR(angle_wrap_2pi(-M_PI / 2), 3 * M_PI / 2, 1e-15);
  // The range is half open, so a full turn wraps to 0.
  EXPECT_EQ(angle_wrap_2pi(2 * M_PI), 0.0);
  EXPECT_TRUE(std::isnan(angle_wrap_2pi(std::nan(""))));
  // Neighbouring doubles near 1e300 lie much further apart than a full turn, so only the range is
  // checked.
  double big = angle_wrap_2pi(1e300);
  EXPECT_GE(big, 0.0);
  EXPECT_LT(big, 2 * M_PI);
  EXPECT_TRUE(std::isnan(angle_wrap_2pi(INFINITY)));
}

TEST(Vec3, RandomPointsStayInsideBox) {
  vec3 lo(0, 0, 0), hi(1, 2, 3), p;
  for (int i = 0; i < 50; i++) {
    vec3_random_in_box(lo, hi, p);
    for (int k = 0; k < 3; k++) {
      // Both bounds are exclusive: a point may not land on a face of the box.
      EXPECT_GT(p[k], lo[k]);
      EXPECT_LT(p[k], hi[k]);
    }
  }
  vec3 d;
  vec3_random_direction(d, 2.0);
  EXPECT_NEAR(d.length(), 2.0, 1e-12);
  // Directions come from the half space with x not negative, so a vector and its opposite are not
  // both drawn, except possibly at x = 0.
  EXPECT_GE(d[0], 0.0);
}
