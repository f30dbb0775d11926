// Circumcentres, in-centres, inspheres, the circle-and-point sphere and the tensor volume.
#include "quality/element_centres.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quality/hexa_volume.h"

namespace gridbrick {
namespace {

// Checks the centres and radii of circles and spheres fitted to triangles, tetrahedra and a circle
// with a point, in double precision and, for several of them, in float. Expected values come from
// closed formulas or from the defining property, such as equal distance to the corners. Degenerate
// input must return the failure value and leave defined outputs, so those tests preset the outputs
// to something else. The last test ties the volume in tensor corner order to the one in cyclic
// order.
TEST(TriangleCircumcenter, RightTriangleCentreIsHypotenuseMidpoint) {
  vec3 tri[3] = {vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 1, 0)};
  vec3 c;
  EXPECT_EQ(triangle_circumcenter(tri, c), 0);
  EXPECT_DOUBLE_EQ(c[0], 0.5);
  EXPECT_DOUBLE_EQ(c[1], 0.5);
  EXPECT_DOUBLE_EQ(c[2], 0.0);

  vec3f trif[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  vec3f cf;
  EXPECT_EQ(triangle_circumcenter_f(trif, cf), 0);
  EXPECT_FLOAT_EQ(cf[0], 0.5f);
  EXPECT_FLOAT_EQ(cf[1], 0.5f);
  EXPECT_FLOAT_EQ(cf[2], 0.0f);
}

TEST(TriangleCircumcenter, CollinearAndNanPointsGiveOriginAndOne) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  vec3 cases[][3] = {{vec3(0, 0, 0), vec3(1, 0, 0), vec3(2, 0, 0)},
                     {vec3(1, 1, 1), vec3(1, 1, 1), vec3(3, 0, 0)},
                     {vec3(0, 0, 0), vec3(nan, 0, 0), vec3(0, 1, 0)}};
  // Each case runs through both precisions. The centre starts at (5, 5, 5), so the zeros prove
  // that a failing call resets it.
  for (auto& tri : cases) {
    vec3 c(5, 5, 5);
    EXPECT_EQ(triangle_circumcenter(tri, c), 1);
    EXPECT_EQ(c[0], 0.0);
    EXPECT_EQ(c[1], 0.0);
    EXPECT_EQ(c[2], 0.0);
    vec3f tf[3];
    for (int i = 0; i < 3; ++i) tri[i].to_float(tf[i]);
    vec3f cf = {5, 5, 5};
    EXPECT_EQ(triangle_circumcenter_f(tf, cf), 1);
    EXPECT_EQ(cf[0], 0.0f);
  }
}

TEST(TriangleCircumcenter, CentreIsEquidistantInSpace) {
  vec3 tri[3] = {vec3(0.3, -1, 2), vec3(4, 0.5, 1), vec3(-1, 2, 0.25)};
  vec3 c;
  // There is no closed value to compare with here, so the defining property is tested instead;
  // ASSERT stops the test because a failed call has no usable centre.
  ASSERT_EQ(triangle_circumcenter(tri, c), 0);
  EXPECT_NEAR(c.dist(tri[0]), c.dist(tri[1]), 1e-12);
  EXPECT_NEAR(c.dist(tri[0]), c.dist(tri[2]), 1e-12);
}

TEST(TriangleIncircle, RightTriangleAndCollinearPoints) {
  vec3 a(0, 0, 0), b(1, 0, 0), c(0, 1, 0);
  vec3 centre;
  double r = -1;
  EXPECT_FLOAT_EQ(triangle_incircle(&a, &b, &c, centre, r), 0.25f);
  // For legs 1 and 1 the inradius is (1 + 1 - sqrt 2)/2 = 0.29289, and the centre lies that far
  // from both legs.
  EXPECT_NEAR(centre[0], 0.29289322, 1e-8);
  EXPECT_NEAR(centre[1], 0.29289322, 1e-8);
  EXPECT_NEAR(r, 0.29289322, 1e-8);

  vec3 d(2, 0, 0);
  EXPECT_EQ(triangle_incircle(&a, &b, &d, centre, r), 0.0f);
  // The centre is the mean of the corners weighted by the opposite side lengths: with sides 1, 2
  // and 1 it is (1*0 + 2*1 + 1*2)/4 = 1, which stays defined although the area is zero.
  EXPECT_DOUBLE_EQ(centre[0], 1.0);
  EXPECT_EQ(r, 0.0);

  float af[3] = {0, 0, 0}, bf[3] = {1, 0, 0}, cf[3] = {0, 1, 0};
  vec3f centref;
  float rf = -1;
  EXPECT_FLOAT_EQ(triangle_incircle_f(af, bf, cf, centref, rf), 0.25f);
  EXPECT_NEAR(rf, 0.29289322f, 1e-7);
}

TEST(TetInsphere, RegularAndCornerTetrahedra) {
  vec3 p[4] = {vec3(1, 1, 1), vec3(1, -1, -1), vec3(-1, 1, -1), vec3(-1, -1, 1)};
  vec3 c;
  double r = 0;
  ASSERT_EQ(tet_insphere(&p[0], &p[1], &p[2], &p[3], c, r), 0);
  EXPECT_NEAR(c.length(), 0.0, 1e-12);
  // The edge is 2 sqrt 2, and the inradius of a regular tetrahedron is edge/(2 sqrt 6) = 1/sqrt 3.
  EXPECT_NEAR(r, 0.57735027, 1e-8);
  // Another order, the other orientation: the same sphere.
  ASSERT_EQ(tet_insphere(&p[1], &p[0], &p[3], &p[2], c, r), 0);
  EXPECT_NEAR(c.length(), 0.0, 1e-12);
  EXPECT_NEAR(r, 0.57735027, 1e-8);

  vec3 q[4] = {vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 1, 0), vec3(0, 0, 1)};
  ASSERT_EQ(tet_insphere(&q[0], &q[1], &q[2], &q[3], c, r), 0);
  // A centre (r, r, r) touches the slanted face x + y + z = 1 when (1 - 3r)/sqrt 3 = r, so r =
  // 1/(3 + sqrt 3) = 0.21132.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(c[i], 0.21132487, 1e-8);
  EXPECT_NEAR(r, 0.21132487, 1e-8);

  float qf[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  vec3f cf;
  float rf = 0;
  ASSERT_EQ(tet_insphere_f(qf[0], qf[1], qf[2], qf[3], cf, rf), 0);
  EXPECT_NEAR(rf, 0.21132487f, 1e-7);
}

TEST(TetInsphere, FlatOrNanTetrahedronIsSingular) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  vec3 flat[4] = {vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 1, 0), vec3(1, 1, 0)};
  vec3 bad[4] = {vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, nan, 0), vec3(0, 0, 1)};
  // Coplanar corners enclose no sphere and a NaN spoils the solution; both must return 1 and
  // replace the preset radius 7 by 0.
  for (vec3* p : {flat, bad}) {
    vec3 c;
    double r = 7;
    EXPECT_EQ(tet_insphere(&p[0], &p[1], &p[2], &p[3], c, r), 1);
    EXPECT_EQ(r, 0.0);
  }
}

TEST(CirclePointSphere, PointAboveUnitCircle) {
  vec3 c;
  double r = 0;
  ASSERT_EQ(circle_point_sphere(vec3(0, 0, 2), vec3(0, 0, 0), vec3(0, 0, 1), 1.0, c, r), 0);
  // A centre at height h is equally far from the circle and the point when 1 + h^2 = (2 - h)^2, so
  // h = 0.75 and the radius is 2 - 0.75 = 1.25.
  EXPECT_DOUBLE_EQ(c[2], 0.75);
  EXPECT_DOUBLE_EQ(r, 1.25);
  // A point in the plane of the circle but off it lies on no sphere through the circle, so the
  // call fails.
  EXPECT_EQ(circle_point_sphere(vec3(3, 1, 0), vec3(0, 0, 0), vec3(0, 0, 1), 1.0, c, r), 1);
}

TEST(HexaVolumeTensor, MatchesCyclicVolumeAndLeavesInputAlone) {
  vec3 t[8];
  for (int k = 0; k < 8; ++k) t[k] = vec3(k & 1, (k >> 1) & 1, (k >> 2) & 1);
  // Two corners are moved off the cube so that the volume depends on the corner order, which a
  // plain cube could hide.
  t[7] = vec3(1.3, 1.2, 1.5);
  t[2] = vec3(-0.1, 0.9, 0.2);
  vec3 copy[8];
  for (int k = 0; k < 8; ++k) copy[k] = t[k];
  // Tensor order numbers a corner by its coordinate bits; exchanging 2 with 3 and 6 with 7 makes
  // each face run round its edge.
  vec3 cyclic[8] = {t[0], t[1], t[3], t[2], t[4], t[5], t[7], t[6]};
  EXPECT_EQ(hexa_volume_tensor(t), hexa_volume(cyclic));
  const vec3* table = hexa_tensor_to_cyclic(t);
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(table[k][0], cyclic[k][0]);
    EXPECT_EQ(table[k][2], cyclic[k][2]);
    EXPECT_EQ(t[k][0], copy[k][0]);
  }
}

}  // namespace
}  // namespace gridbrick
