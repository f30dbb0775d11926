// Tetrahedron shape quality in both precisions and the orientation test about an axis.
#include "quality/tet_quality.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace gridbrick {
namespace {

// Checks the signed tetrahedron score, its wrappers and the circumsphere behind it, then the tests
// that compare a tetrahedron's orientation in Cartesian and cylindrical coordinates. Each score
// case runs through the double and float versions, and the wrappers must match their base function
// exactly. The periodic tests reach the axis through a query registered with
// set_periodic_axis_query. That query is shared state, so each test that sets it puts null back at
// its end.
struct tet_case {
  const char* name;
  vec3 p[4];
  double expected;
};

// The scoring function takes an array of pointers to points, so the addresses are gathered first;
// they stay valid because the caller owns the array.
double quality_of(const vec3 (&p)[4]) {
  const vec3* pp[4] = {&p[0], &p[1], &p[2], &p[3]};
  return tet_shape_quality(pp);
}

// Rounds the points to float before scoring, so a difference from quality_of includes the loss in
// the coordinates as well as in the arithmetic.
float quality_f_of(const vec3 (&p)[4]) {
  float f[4][3];
  for (int i = 0; i < 4; ++i) p[i].to_float(f[i]);
  const float* pp[4] = {f[0], f[1], f[2], f[3]};
  return tet_shape_quality_f(pp);
}

TEST(TetShapeQuality, WorkedValuesInBothPrecisions) {
  // A NaN coordinate has to score 0.0; a NaN result would fail EXPECT_NEAR whatever the tolerance.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const tet_case cases[] = {
      {"regular", {vec3(1, 1, 1), vec3(1, -1, -1), vec3(-1, 1, -1), vec3(-1, -1, 1)}, -0.99999984},
      {"regular swapped", {vec3(1, -1, -1), vec3(1, 1, 1), vec3(-1, 1, -1), vec3(-1, -1, 1)}, 0.99999984},
      {"planar", {vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 1, 0), vec3(1, 1, 0)}, 0.0},
      {"two equal points", {vec3(0, 0, 0), vec3(1, 0, 0), vec3(1, 0, 0), vec3(0, 0, 1)}, 0.0},
      {"nan coordinate", {vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, nan, 0), vec3(0, 0, 1)}, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const vec3* pp[4] = {&c.p[0], &c.p[1], &c.p[2], &c.p[3]};
    // The bound is tight enough to tell 0.99999984 from 1.0, which differ by 1.6e-7. The float
    // check below allows 1e-6 and cannot.
    EXPECT_NEAR(tet_shape_quality(pp), c.expected, 1e-8);
    EXPECT_EQ(tet_shape_quality4(pp[0], pp[1], pp[2], pp[3]), tet_shape_quality(pp));
    EXPECT_EQ(tet_shape_quality_cb(pp), tet_shape_quality(pp));
    // The absolute variants drop the orientation, so the regular tetrahedron and its swapped twin
    // get the same score.
    EXPECT_EQ(tet_shape_quality_abs_d(pp), std::fabs(tet_shape_quality(pp)));
    float f[4][3];
    for (int i = 0; i < 4; ++i) c.p[i].to_float(f[i]);
    const float* fp[4] = {f[0], f[1], f[2], f[3]};
    EXPECT_NEAR(tet_shape_quality_f(fp), c.expected, 1e-6);
    EXPECT_EQ(tet_shape_quality_float4(f[0], f[1], f[2], f[3]), tet_shape_quality_f(fp));
    EXPECT_EQ(tet_shape_quality_abs(fp), std::fabs(tet_shape_quality_f(fp)));
    EXPECT_EQ(tet_shape_quality_abs4(f[0], f[1], f[2], f[3]), std::fabs(tet_shape_quality_f(fp)));
  }
}

TEST(TetShapeQuality, RegularTetrahedronDeterminantAndRadius) {
  // These are the edges from (1, 1, 1) to the other corners of the regular case above. The corners
  // lie at distance sqrt(3) from the origin, which is therefore the centre, and the determinant is
  // -8 - 8 = -16.
  vec3 e1(0, -2, -2), e2(-2, 0, -2), e3(-2, -2, 0);
  double m[9] = {e1[0], e1[1], e1[2], e2[0], e2[1], e2[2], e3[0], e3[1], e3[2]};
  vec3 c;
  double r = 0, det = 0;
  ASSERT_EQ(tet_circumsphere(m, c, r, det), 0);
  EXPECT_DOUBLE_EQ(det, -16.0);
  EXPECT_NEAR(r, std::sqrt(3.0), 1e-15);
  // The three edges have z = 0, so the determinant is 0 and no sphere exists. The call reports 1
  // and sets the radius to 0.
  double flat[9] = {1, 0, 0, 0, 1, 0, 1, 1, 0};
  EXPECT_EQ(tet_circumsphere(flat, c, r, det), 1);
  EXPECT_EQ(r, 0.0);
}

TEST(TetShapeQuality, SliverScoresNearZeroAndScaleDoesNotMatter) {
  // Four corners of a unit square with the last lifted by 1e-4: the determinant is 1e-4, so the
  // score must be tiny yet keep its positive sign.
  vec3 sliver[4] = {vec3(0, 0, 0), vec3(1, 0, 0), vec3(1, 1, 0), vec3(0, 1, 1e-4)};
  double q = quality_of(sliver);
  EXPECT_GT(q, 0.0);
  EXPECT_LT(q, 1e-3);
  vec3 t[4] = {vec3(0, 0, 0), vec3(1, 0.1, 0), vec3(0.2, 1, 0.1), vec3(0.3, 0.2, 0.9)};
  vec3 moved[4];
  // Scaling by 250 multiplies the determinant by 250^3 = 15,625,000, which the score has to divide
  // out again; the shift must cancel in the edges.
  for (int i = 0; i < 4; ++i) moved[i] = t[i] * 250.0 + vec3(-3, 7, 11);
  EXPECT_NEAR(quality_of(moved), quality_of(t), 1e-12);
  EXPECT_NEAR(quality_f_of(t), quality_of(t), 1e-6);
}

TEST(TetPeriodicOrientation, NoPeriodicModelGivesZero) {
  vec3 t[4] = {vec3(10, 0, 0), vec3(11, 0, 0), vec3(10, 1, 0), vec3(10, 0, 1)};
  const vec3* pp[4] = {&t[0], &t[1], &t[2], &t[3]};
  set_periodic_axis_query(nullptr);
  EXPECT_EQ(tet_periodic_orientation(pp), 0);
  // A query that returns 0 says there is no axis, and must give the same answer as no query at
  // all.
  set_periodic_axis_query([](vec3f, vec3f, float*) { return 0; });
  EXPECT_EQ(tet_periodic_orientation(pp), 0);
  set_periodic_axis_query(nullptr);
}

TEST(TetPeriodicOrientation, UsesTheRegisteredAxis) {
  // The query hands back the axis through its arguments, here the z axis through the origin, and
  // returns 1 to say that they are filled in.
  set_periodic_axis_query([](vec3f base, vec3f dir, float* angle) {
    base[0] = base[1] = base[2] = 0.0f;
    dir[0] = 0.0f;
    dir[1] = 0.0f;
    dir[2] = 1.0f;
    *angle = 30.0f;
    return 1;
  });
  vec3 t[4] = {vec3(10, 0, 0), vec3(10.5, 0, 0), vec3(10, 0.5, 0), vec3(10, 0, 0.5)};
  const vec3* pp[4] = {&t[0], &t[1], &t[2], &t[3]};
  EXPECT_EQ(tet_periodic_orientation(pp), 1);
  float f[4][3];
  for (int i = 0; i < 4; ++i) t[i].to_float(f[i]);
  const float* fp[4] = {f[0], f[1], f[2], f[3]};
  EXPECT_EQ(tet_periodic_orientation_f(fp), 1);
  set_periodic_axis_query(nullptr);
}

TEST(TetAxisOrientation, SmallTetAwayFromAxisKeepsOrientationEitherWay) {
  vec3 base(0, 0, 0), axis(0, 0, 1);
  vec3 t[4] = {vec3(10, 0, 0), vec3(10.5, 0, 0), vec3(10, 0.5, 0), vec3(10, 0, 0.5)};
  const vec3* pp[4] = {&t[0], &t[1], &t[2], &t[3]};
  EXPECT_EQ(tet_axis_orientation(pp, base, axis), 1);
  // Exchanging two nodes makes the Cartesian volume negative, yet the answer stays 1. The result
  // says that the cylindrical orientation agrees with the Cartesian one, not which sign they have.
  const vec3* swapped[4] = {&t[1], &t[0], &t[2], &t[3]};
  EXPECT_EQ(tet_axis_orientation(swapped, base, axis), 1);
}

TEST(TetAxisOrientation, UndecidedAndWrappedCases) {
  vec3 base(0, 0, 0), axis(0, 0, 1);
  // A point on the axis.
  vec3 on_axis[4] = {vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 1, 0), vec3(0, 0, 1)};
  const vec3* p1[4] = {&on_axis[0], &on_axis[1], &on_axis[2], &on_axis[3]};
  // The first node has radius 0 and so no angle, which leaves the cylindrical orientation
  // undecided.
  EXPECT_EQ(tet_axis_orientation(p1, base, axis), 0);
  // Flat in Cartesian space.
  vec3 flat[4] = {vec3(5, 0, 0), vec3(6, 0, 0), vec3(5, 1, 0), vec3(6, 1, 0)};
  const vec3* p2[4] = {&flat[0], &flat[1], &flat[2], &flat[3]};
  EXPECT_EQ(tet_axis_orientation(p2, base, axis), 0);
  // Spread all round the axis with no gap above pi: cannot be unwrapped.
  vec3 around[4] = {vec3(1, 0, 0), vec3(0, 1, 0.5), vec3(-1, 0, 0), vec3(0, -1, 1)};
  const vec3* p3[4] = {&around[0], &around[1], &around[2], &around[3]};
  // The angles are 0, 90, 180 and 270 degrees, so every gap is 90 degrees. The Cartesian
  // determinant is 3, so flatness is not what stops the test, and -1 keeps this case apart from
  // the undecided 0.
  EXPECT_EQ(tet_axis_orientation(p3, base, axis), -1);
  vec3 bad[4] = {vec3(10, 0, 0), vec3(10.5, 0, 0), vec3(10, std::numeric_limits<double>::quiet_NaN(), 0),
                 vec3(10, 0, 0.5)};
  const vec3* p4[4] = {&bad[0], &bad[1], &bad[2], &bad[3]};
  // A NaN coordinate counts as undecided and must not pass for either orientation.
  EXPECT_EQ(tet_axis_orientation(p4, base, axis), 0);
}

TEST(CylindricalTetOrientation, RadialSpreadAboveThousandIsUndecided) {
  // The radii run from 0.001 to 3, a ratio of 3000, which is over the limit of 1000.
  double q0[3] = {0.001, 0, 0}, q1[3] = {2, 0.1, 0}, q2[3] = {2, 0, 1}, q3[3] = {3, 0.2, 0.5};
  EXPECT_EQ(cylindrical_tet_orientation(q0, q1, q2, q3, 1.0), 0);
  // The first two components are 0, so there is no angle to compute and the call returns 1.
  double l[3] = {0, 0, 4}, c[3];
  EXPECT_EQ(cylindrical_coords(l, c), 1);
}

}  // namespace
}  // namespace gridbrick
