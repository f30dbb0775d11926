// The facing of the X6 square (its triangles run counter-clockwise seen from +z) and polygon
// normals, with the degenerate inputs that give no direction.
#include <gtest/gtest.h>

#include <vector>

#include "geometry/tri_facing.h"

#include "x6_support.h"

namespace gridbrick {
namespace {

using SurfaceFacing = X6Test;

TEST_F(SurfaceFacing, CountsTrianglesFacingAwayFromADirection) {
  const double up[3] = {0, 0, 1}, down[3] = {0, 0, -1}, side[3] = {1, 0, 0};
  EXPECT_EQ(unstruct_surface_faces_away(sq, up), 0);
  EXPECT_EQ(unstruct_surface_faces_away(sq, down), 1);
  EXPECT_EQ(unstruct_surface_faces_away(sq, side), 0);
  // Five of the eight turned round: most face away from +z now.
  for (int t = 0; t < 5; ++t) std::swap(sq->root.tris[3 * t + 1], sq->root.tris[3 * t + 2]);
  EXPECT_EQ(unstruct_surface_faces_away(sq, up), 1);
  sq->root.n_triangles = 0;
  EXPECT_EQ(unstruct_surface_faces_away(sq, down), 0);
}

TEST(PolygonNormal, GivesTheUnitNormalOrNoDirection) {
  const std::vector<double> square = {0, 0, 0, 2, 0, 0, 2, 2, 0, 0, 2, 0};
  double n[3];
  ASSERT_EQ(polygon_normal(square.data(), 4, n), 0);
  EXPECT_DOUBLE_EQ(n[2], 1.0);
  const std::vector<double> reversed = {0, 2, 0, 2, 2, 0, 2, 0, 0, 0, 0, 0};
  ASSERT_EQ(polygon_normal(reversed.data(), 4, n), 0);
  EXPECT_DOUBLE_EQ(n[2], -1.0);
  const std::vector<double> line = {0, 0, 0, 1, 1, 1, 2, 2, 2};
  EXPECT_EQ(polygon_normal(line.data(), 3, n), -1);
  EXPECT_EQ(n[0], 0.0);
  EXPECT_EQ(polygon_normal(nullptr, 0, n), -1);
}

}  // namespace
}  // namespace gridbrick
