/*
 * Tests 3x3 and 4x4 matrix construction, inversion and point transformation, plus a closest-point
 * query on triangle edges. Matrices are flat arrays in which elements 12 to 14 hold the
 * translation, and a point's x multiplies elements 0 to 2. Builders are checked against
 * hand-worked elements or against each other, and inverses by multiplying back or by exact
 * comparison. Singular input has to leave outputs as they were, so those tests preset the output
 * and capture stderr around the call.
 */
#include "geoprim/mat4.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace gridbrick;

// The return value says whether the matrix is orthonormal, not whether inversion worked: D returns
// 0 yet its inverse is written, and singular Z also returns 0.
TEST(Mat4, Invert3dOrthonormalFlagAndSingular) {
  const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const double D[9] = {2, 0, 0, 0, 2, 0, 0, 0, 2};
  // A swap of x and y has determinant -1 and is its own inverse; it still counts as orthonormal.
  const double P[9] = {0, 1, 0, 1, 0, 0, 0, 0, 1};
  const double Z[9] = {0, 1, 2, 0, 3, 4, 0, 5, 6};
  double out[9];
  EXPECT_EQ(invert3d(out, I), 1);
  EXPECT_EQ(out[4], 1.0);
  EXPECT_EQ(invert3d(out, D), 0);
  EXPECT_EQ(out[0], 0.5);
  EXPECT_EQ(out[8], 0.5);
  EXPECT_EQ(invert3d(out, P), 1);
  for (int i = 0; i < 9; i++) EXPECT_EQ(out[i], P[i]);
  // Presets the output so that the singular call can be seen to write nothing.
  for (double& v : out) v = 7;
  testing::internal::CaptureStderr();
  EXPECT_EQ(invert3d(out, Z), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "invert3d(): SINGULAR!\n");
  EXPECT_EQ(out[0], 7.0);
}

TEST(Mat4, InverseTransformPointTellsSingularFromNonOrthonormal) {
  const double D[9] = {2, 0, 0, 0, 4, 0, 0, 0, 8};
  double src[3] = {2, 4, 8}, dst[3] = {0, 0, 0};
  // Unlike invert3d, 1 here means success, although D is not orthonormal.
  ASSERT_EQ(mat3_inverse_transform_point(D, src, dst), 1);
  EXPECT_EQ(dst[0], 1.0);
  EXPECT_EQ(dst[2], 1.0);
  // The second row is twice the first, so the determinant is 0.
  const double S[9] = {1, 2, 3, 2, 4, 6, 0, 0, 1};
  dst[0] = 42;
  testing::internal::CaptureStderr();
  EXPECT_EQ(mat3_inverse_transform_point(S, src, dst), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(dst[0], 42.0);
  mat4 sing = {0};
  double p[3] = {1, 2, 3};
  testing::internal::CaptureStderr();
  EXPECT_EQ(mat4_inverse_transform_point(sing, p), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(p[0], 1.0);
}

TEST(Mat4, Invert4dOfTranslation) {
  mat4 t, inv, expect;
  mat4_translation_xyz(t, 1, 2, 3);
  ASSERT_EQ(invert4d(inv, t), 1);
  mat4_translation_xyz(expect, -1, -2, -3);
  EXPECT_EQ(mat4_equal(inv, expect, 0.0), 1);
  mat4 r, rinv, prod, id;
  mat4_rotation_about_point(r, vec3(1, 2, 3), vec3(1, 1, 0), 0.7);
  ASSERT_EQ(invert4d(rinv, r), 1);
  mat4_mul(r, rinv, prod);
  mat4_identity(id);
  EXPECT_EQ(mat4_equal(prod, id, 1e-14), 1);
  // Source and destination may be the same array; zero tolerance demands the identical result to
  // the separate-output call.
  ASSERT_EQ(invert4d(r, r), 1);
  EXPECT_EQ(mat4_equal(r, rinv, 0.0), 1);
}

TEST(Mat4, RotationAxisAndCoordAxisAgree) {
  mat4 m, c;
  mat4_rotation_axis(m, vec3(0, 0, 1), M_PI / 2);
  EXPECT_NEAR(m[1], -1.0, 1e-15);
  EXPECT_NEAR(m[4], 1.0, 1e-15);
  double p[3] = {1, 0, 0};
  mat4_transform_point(m, p);
  EXPECT_NEAR(p[0], 0.0, 1e-15);
  // The y result is 1 * m[1] = -1, so a positive angle about +z turns +x towards -y under this
  // multiplication order.
  EXPECT_NEAR(p[1], -1.0, 1e-15);
  mat4_rotation_coord_axis(c, 2, 1.5707963267948966);
  // The cosine of this double is about 6e-17, so exact zeros require the coordinate-axis builder
  // to snap them; the general builder is held only to 1e-15.
  EXPECT_EQ(c[0], 0.0);
  EXPECT_EQ(c[5], 0.0);
  EXPECT_EQ(c[1], -1.0);
  EXPECT_EQ(c[4], 1.0);
  EXPECT_EQ(mat4_equal(m, c, 1e-15), 1);
}

TEST(Mat4, QuaternionIdentityAndClamp) {
  mat4 m, id;
  mat4_identity(id);
  mat4_from_quaternion(m, vec3(0, 0, 0), 1.0);
  EXPECT_EQ(mat4_equal(m, id, 0.0), 1);
  // A scalar part above 1 yields the identity even though the vector part is not zero.
  mat4_from_quaternion(m, vec3(0.3, 0, 0), 1.5);
  EXPECT_EQ(mat4_equal(m, id, 0.0), 1);
}

TEST(Mat4, TransformPointsClampsHugeComponents) {
  mat4 s;
  mat4_scale_xyz(s, 1e30, 1, 1);
  double p[6] = {1, 2, 3, 1e-20, 5, 6};
  mat4_transform_points(s, p, 2);
  // An oversized component (1e30) is replaced by 0, not cut to a limit, while 1e-20 * 1e30 = 1e10
  // passes through.
  EXPECT_EQ(p[0], 0.0);
  EXPECT_EQ(p[1], 2.0);
  EXPECT_EQ(p[3], 1e10);
}

TEST(Mat4, UnprojectIdentity) {
  mat4 id;
  mat4_identity(id);
  double point[3], dir[3];
  // Pixel (50, 50) is the middle of a 100 by 100 window, hence x = 0.
  mat4_unproject(id, 50, 50, point, dir, 100, 100);
  EXPECT_EQ(point[0], 0.0);
  EXPECT_EQ(point[2], 0.0);
  EXPECT_EQ(dir[2], 1.0);
  EXPECT_EQ(dir[0], 0.0);
}

TEST(Mat4, DeterminantsAndOrthonormalize) {
  mat4 m;
  mat4_scale_xyz(m, 2, 3, 4);
  EXPECT_EQ(mat4_det(m), 24.0);
  EXPECT_EQ(mat4_det3(m), 24.0);
  // Makes columns 0 and 1 skew, with dot product 2 * 1 = 2, so scaling alone cannot pass the
  // column check below.
  m[1] = 1.0;
  ASSERT_EQ(mat4_orthonormalize(m), 1);
  for (int a = 0; a < 3; a++)
    for (int b = 0; b < 3; b++) {
      double d = 0;
      for (int i = 0; i < 3; i++) d += m[4 * i + a] * m[4 * i + b];
      EXPECT_NEAR(d, a == b ? 1.0 : 0.0, 1e-15);
    }
  mat4 z;
  mat4_scale_xyz(z, 1, 0, 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(mat4_orthonormalize(z), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "can't orthonormalize singular matrix\n");
}

TEST(Mat4, ReflectionAndLookAt) {
  mat4 r;
  // Mirrors in the plane z = 2, taking z = 0 to 4. The zero normal further down gives the
  // identity.
  mat4_reflection(r, 0, 0, 1, 2);
  double p[3] = {1, 1, 0};
  mat4_transform_point(r, p);
  EXPECT_EQ(p[2], 4.0);
  mat4_reflection(r, 0, 0, 0, 1);
  mat4 id;
  mat4_identity(id);
  EXPECT_EQ(mat4_equal(r, id, 0.0), 1);
  mat4 v;
  EXPECT_EQ(mat4_look_at(v, vec3(0, 0, 5), vec3(0, 0, 0), vec3(0, 1, 0)), 1);
  EXPECT_EQ(v[10], 1.0);
  // The eye at z = 5 must land on the origin: 5 * 1 - 5 = 0.
  EXPECT_EQ(v[14], -5.0);
}

TEST(Mat4, ClosestPointOnTriangleEdges) {
  double p0[3] = {0, 0, 0}, p1[3] = {1, 0, 0}, p2[3] = {0, 1, 0}, q[3] = {2, -1, 0}, out[3], s, t;
  closest_point_on_triangle_edges(p0, p1, p2, q, out, &s, &t);
  EXPECT_EQ(out[0], 1.0);
  EXPECT_EQ(out[1], 0.0);
  // s runs along p0 to p1 and t along p0 to p2, so s = 1, t = 0 names corner p1.
  EXPECT_EQ(s, 1.0);
  EXPECT_EQ(t, 0.0);
  double q2[3] = {-1, 0.5, 0};
  closest_point_on_triangle_edges(p0, p1, p2, q2, out, &s, &t);
  EXPECT_EQ(out[1], 0.5);
  EXPECT_EQ(t, 0.5);
}
