// Warp of quadrilaterals, hexahedron faces and prism side faces.
#include "quality/face_warp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace gridbrick {
namespace {

// Checks warp as the cosine and the angle between the normals of the two triangles a quadrilateral
// is split into, then as the worst face of a hexahedron and of the sides of a prism. Corners are
// in tensor order, where 0-1 and 2-3 are opposite edges. A flat face gives cosine 1 and angle 0,
// and a face folded back on itself gives -1 and 180 degrees.
struct warp_case {
  const char* name;
  vec3 p[4];  // tensor order
  double cosine;
  double angle;
};

TEST(QuadWarp, WorkedValues) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const warp_case cases[] = {
      {"planar square", {vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 1, 0), vec3(1, 1, 0)}, 1.0, 0.0},
      {"corner lifted", {vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 1, 0), vec3(1, 1, 0.3)}, 0.91743119, 23.4466},
      {"corner lowered", {vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 1, 0), vec3(1, 1, -0.3)}, 0.91743119, 23.4466},
      {"three collinear corners", {vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 1, 0), vec3(2, 0, 0)}, 0.0, 90.0},
      {"folded over a diagonal", {vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 1, 0), vec3(-1, -1, 0)}, -1.0, 180.0},
      {"nan coordinate", {vec3(0, 0, 0), vec3(1, nan, 0), vec3(0, 1, 0), vec3(1, 1, 0)}, 0.0, 90.0},
  };
  // For a corner lifted by 0.3 one diagonal gives 1/sqrt(1.18) = 0.9206 and the other 1/1.09 =
  // 0.9174, so the worse split is reported. Degenerate and NaN quadrilaterals answer cosine 0,
  // hence 90 degrees.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(quad_warp_cosine(&c.p[0], &c.p[1], &c.p[2], &c.p[3]), c.cosine, 1e-8);
    EXPECT_NEAR(quad_warp_angle(&c.p[0], &c.p[1], &c.p[2], &c.p[3]), c.angle, 1e-4);
  }
}

TEST(QuadWarp, SplitCosineCarriesSign) {
  // The first vector is the shared diagonal. Edges on opposite sides of it give +1, edges on the
  // same side give -1, and an edge parallel to it leaves a zero normal and gives 0.
  EXPECT_DOUBLE_EQ(split_normal_cos2(vec3(1, 1, 0), vec3(0, 1, 0), vec3(1, 0, 0)), 1.0);
  EXPECT_EQ(split_normal_cos2(vec3(1, 0, 0), vec3(2, 0, 0), vec3(0, 1, 0)), 0.0);
  EXPECT_DOUBLE_EQ(split_normal_cos2(vec3(1, 0, 0), vec3(0, 1, 0), vec3(0, 1, 0)), -1.0);
}

TEST(HexaFaceWarp, UnitCubeAndCyclicOrder) {
  vec3 t[8];
  for (int k = 0; k < 8; ++k) t[k] = vec3(k & 1, (k >> 1) & 1, (k >> 2) & 1);
  EXPECT_EQ(hexa_face_warp(t), 1.0);
  EXPECT_EQ(hexa_max_warp_angle(t), 0.0);
  // Cyclic input read as tensor order crosses the edges of the bottom and top faces, so the cosine
  // turns negative.
  vec3 cyclic[8] = {t[0], t[1], t[3], t[2], t[4], t[5], t[7], t[6]};
  EXPECT_LT(hexa_face_warp(cyclic), 0.0);
  // Raising corner 7 keeps it in the planes of both side faces it belongs to, so just the top face
  // warps, with the same 1/1.09 as the single quadrilateral.
  t[7][2] = 1.3;
  EXPECT_NEAR(hexa_face_warp(t), 0.91743119, 1e-8);
}

TEST(PrismSideWarp, RightPrismAndSelectors) {
  vec3 p[6] = {vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 1, 0), vec3(0, 0, 2), vec3(1, 0, 3), vec3(0, 1, 1.5)};
  // The lateral edges differ in length but stay parallel, so the side faces are planar for each
  // selector, the whole-prism -1 and the out-of-range 6 included.
  for (int node = -1; node <= 6; ++node) EXPECT_EQ(prism_side_warp(p, node), 1.0) << node;
  EXPECT_EQ(prism_max_warp_angle(p), 0.0);
  double len[4];
  EXPECT_DOUBLE_EQ(prism_lateral_lengths(p, len), 6.5 / 3.0);
  EXPECT_EQ(len[0], 2.0);
  EXPECT_EQ(len[1], 3.0);
  EXPECT_EQ(len[2], 1.5);
  // Warping side face 0 (nodes 0, 1, 3, 4): node 2 and 5 do not see it.
  p[4] = vec3(1, 0.3, 3);
  EXPECT_LT(prism_side_warp(p, 0), 1.0);
  EXPECT_LT(prism_side_warp(p, 4), 1.0);
  // Nodes 2 and 5 end the same lateral edge and so must give the same answer.
  EXPECT_EQ(prism_side_warp(p, 2), prism_side_warp(p, 5));
  EXPECT_LT(prism_side_warp(p, -1), 1.0);
}

}  // namespace
}  // namespace gridbrick
