// Quadrilateral face quality and angle quality (tensor corner order).
#include "quality/quad_face_quality.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace gridbrick {
namespace {

// Checks quadrilateral measures from whole-face quality down to the helpers for corner angle, area
// ratio, diagonal skew and signed area. The table and the folded case pass corners in tensor
// order, while the helper tests pass them in order round the outline, so corners 2 and 3 change
// places between the two. Helpers return some results through reference arguments and report
// trouble through integer flags.
struct quad_case {
  const char* name;
  vec3 p[4];  // tensor order
  double face;
  double angle;  // NaN: not checked
};

TEST(QuadFaceQuality, WorkedValues) {
  const double unchecked = std::numeric_limits<double>::quiet_NaN();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double s5 = std::sin(5.0 * M_PI / 180), c5 = std::cos(5.0 * M_PI / 180);
  // The second row is the first with its last two corners exchanged, and it drops from 1 to -1.
  // The 5 degree rhombus keeps a face quality of 1, since it is a parallelogram, and only the
  // angle quality falls below 0. Equal points and NaN both give -1.
  const quad_case cases[] = {
      {"unit square", {vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 1, 0), vec3(1, 1, 0)}, 1.0, 0.99947368},
      {"square in cyclic order", {vec3(0, 0, 0), vec3(1, 0, 0), vec3(1, 1, 0), vec3(0, 1, 0)}, -1.0, -1.0},
      {"2 x 1 rectangle", {vec3(0, 0, 0), vec3(2, 0, 0), vec3(0, 1, 0), vec3(2, 1, 0)}, 1.0, 0.79947368},
      {"trapezoid", {vec3(0, 0, 0), vec3(2, 0, 0), vec3(0.5, 1, 0), vec3(1.5, 1, 0)}, 0.5, unchecked},
      {"lifted corner", {vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 1, 0), vec3(1, 1, 0.3)}, 0.84745763, unchecked},
      {"5 degree rhombus", {vec3(0, 0, 0), vec3(1, 0, 0), vec3(c5, s5, 0), vec3(1 + c5, s5, 0)}, 1.0, -0.00026316},
      {"four equal points", {vec3(1, 2, 3), vec3(1, 2, 3), vec3(1, 2, 3), vec3(1, 2, 3)}, -1.0, -1.0},
      {"nan coordinate", {vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 1, nan), vec3(1, 1, 0)}, -1.0, -1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(quad_face_quality(c.p), c.face, 1e-8);
    if (!std::isnan(c.angle)) {
      EXPECT_NEAR(quad_angle_quality(c.p), c.angle, 1e-8);
    }
  }
}

TEST(QuadFaceQuality, FoldedQuadrilateralIsNegative) {
  // c11 pulled across the diagonal: the patch folds over itself.
  vec3 p[4] = {vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 1, 0), vec3(-0.5, -0.5, 0)};
  double f = quad_face_quality(p);
  EXPECT_LT(f, 0.0);
  EXPECT_GE(f, -1.0);
  EXPECT_EQ(quad_angle_quality(p), -1.0);
}

TEST(QuadAngleQuality, AreaRatioOfRectangleAndCornerTurn) {
  // Listed round the outline, as the pointer-taking helpers need.
  vec3 l[4] = {vec3(0, 0, 0), vec3(2, 0, 0), vec3(2, 1, 0), vec3(0, 1, 0)};
  double r = 0;
  quad_area_ratio(&l[0], &l[1], &l[2], &l[3], r);
  // For sides 2 and 1 the value equals 2 * 2 * 1 / (4 + 1) = 0.8; the same expression gives 1 for
  // a square.
  EXPECT_NEAR(r, 0.8, 1e-15);
  double q = 0;
  quad_angle_quality_cyclic(&l[0], &l[1], &l[2], &l[3], q);
  // The offset 0.01 / 19 is about 0.000526, the same amount by which the unit square in the table
  // stays below 1.
  EXPECT_NEAR(q, 0.8 - 0.01 / 19, 1e-9);
  // A corner bent against its normal raises the turn flag.
  vec3 n(0, 0, 1);
  double a = 0;
  int failed = 0, turned = 0;
  // The second point is the corner and the other two are its neighbours. Going from (0, 0, 0) over
  // (1, 0, 0) to (1, 1, 0) turns left about n, so the flag stays 0; the next call walks the same
  // path backwards.
  quad_corner_angle(vec3(0, 0, 0), vec3(1, 0, 0), vec3(1, 1, 0), n, a, failed, turned);
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(turned, 0);
  EXPECT_NEAR(a, M_PI / 2, 1e-15);
  quad_corner_angle(vec3(1, 1, 0), vec3(1, 0, 0), vec3(0, 0, 0), n, a, failed, turned);
  EXPECT_EQ(turned, 1);
  // Two points coinciding with the corner: no angle.
  quad_corner_angle(vec3(1, 0, 0), vec3(1, 0, 0), vec3(1, 0, 0), n, a, failed, turned);
  EXPECT_EQ(failed, 1);
}

TEST(QuadAngleQuality, DiagonalSkewAndTriangleShape) {
  vec3 l[4] = {vec3(0, 0, 0), vec3(1, 0, 0), vec3(1, 1, 0), vec3(0, 1, 0)};
  int found = 0;
  vec3 x1, x2;
  double r = 0;
  EXPECT_EQ(quad_diagonal_skew(l, found, x1, x2, r), 0.0);
  EXPECT_EQ(found, 1);
  // The diagonals of the unit square cross at its centre, so both closest points are there and the
  // gap is 0.
  EXPECT_NEAR(x1[0], 0.5, 1e-15);
  // The second diagonal lifted by 1: gap 1 over the diagonal length sqrt 2.
  l[1][2] = 1;
  l[3][2] = 1;
  quad_diagonal_skew(l, found, x1, x2, r);
  EXPECT_NEAR(r, 1 / std::sqrt(2.0), 1e-12);
  // Diagonals 0-2 and 1-3 both lie along x, so there is no single closest pair and found becomes
  // 0.
  vec3 par[4] = {vec3(0, 0, 0), vec3(5, 0, 0), vec3(1, 0, 0), vec3(6, 0, 0)};
  quad_diagonal_skew(par, found, x1, x2, r);
  EXPECT_EQ(found, 0);
  double t = 0;
  EXPECT_NEAR(triangle_shape_quality(vec3(0, 0, 0), vec3(1, 0, 0), vec3(0.5, std::sqrt(0.75), 0), t), 1.0, 1e-9);
  // Area 0.5 and squared sides 1 + 1 + 2 give 4 * sqrt(3) * 0.5 / 4 = 0.866; the same formula
  // gives 1 for the equilateral triangle.
  EXPECT_NEAR(triangle_shape_quality(vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 1, 0), t), 0.866025404, 1e-9);
  EXPECT_EQ(triangle_shape_quality(vec3(2, 2, 2), vec3(2, 2, 2), vec3(2, 2, 2), t), 0.0);
}

TEST(QuadSignedArea, MixedSignsFail) {
  // A deep dart: the Jacobian changes sign between the Gauss points.
  double xyz[12] = {0, 0, 0, 3, 0, 0, 0.3, 0.3, 0, 0, 3, 0};
  int failed = 0;
  quad_signed_area(xyz, failed);
  EXPECT_EQ(failed, 1);
  // The same dart as above; the area ratio turns the mixed signs into -1.
  vec3 l[4] = {vec3(0, 0, 0), vec3(3, 0, 0), vec3(0.3, 0.3, 0), vec3(0, 3, 0)};
  double r = 0;
  quad_area_ratio(&l[0], &l[1], &l[2], &l[3], r);
  EXPECT_EQ(r, -1.0);
  double sq[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  // failed still holds 1 from the dart, so the check after this also shows that the function
  // clears the flag on success.
  EXPECT_NEAR(quad_signed_area(sq, failed), 1.0, 1e-12);
  EXPECT_EQ(failed, 0);
}

}  // namespace
}  // namespace gridbrick
