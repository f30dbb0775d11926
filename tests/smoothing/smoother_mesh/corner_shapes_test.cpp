#include "smoothing/smoother_mesh/corner_shapes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

#include "quality/tet_quality.h"

namespace gridbrick {
namespace {

uint64_t bits_of(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}


struct tet_case {
  const char* name;
  vec3 p[4];
};

// The edits take a rating from corner_shape where they took tet_shape_quality4, and their meshes
// must not move by a bit: every kind of tetrahedron, the degenerate ones included, rates alike.
TEST(CornerShapes, RateEveryTetrahedronAsTheShapeQualityToTheBit) {
  const double tiny = 1e-110;  // a determinant of about 1e-330: below the smallest normal double
  const tet_case cases[] = {
      {"regular", {vec3(1, 1, 1), vec3(1, -1, -1), vec3(-1, 1, -1), vec3(-1, -1, 1)}},
      {"inverted", {vec3(1, 1, 1), vec3(1, -1, -1), vec3(-1, -1, 1), vec3(-1, 1, -1)}},
      {"corner of a cube", {vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 1, 0), vec3(0, 0, 1)}},
      {"needle", {vec3(0, 0, 0), vec3(1e-7, 0, 0), vec3(0, 1e-7, 0), vec3(0.3, 0.2, 50)}},
      {"sliver", {vec3(0, 0, 0), vec3(1, 0, 0), vec3(1, 1, 1e-9), vec3(0, 1, 0)}},
      {"flat", {vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 1, 0), vec3(1, 1, 0)}},
      {"coincident corners", {vec3(2, 3, 4), vec3(2, 3, 4), vec3(2, 3, 4), vec3(2, 3, 4)}},
      {"below the normal range", {vec3(0, 0, 0), vec3(tiny, 0, 0), vec3(0, tiny, 0), vec3(0, 0, tiny)}},
      {"far from the origin", {vec3(1e6, 2e6, 3e6), vec3(1e6 + 0.5, 2e6, 3e6), vec3(1e6, 2e6 + 0.7, 3e6),
                               vec3(1e6 + 0.1, 2e6 + 0.2, 3e6 + 0.9)}},
      {"huge", {vec3(0, 0, 0), vec3(1e200, 0, 0), vec3(0, 1e200, 0), vec3(0, 0, 1e200)}},
  };
  for (const tet_case& c : cases) {
    const double want = tet_shape_quality4(&c.p[0], &c.p[1], &c.p[2], &c.p[3]);
    EXPECT_EQ(bits_of(shape_of_points(c.p[0], c.p[1], c.p[2], c.p[3])), bits_of(want)) << c.name;
  }
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> coord(-3.0, 3.0);
  for (int t = 0; t < 20000; ++t) {
    vec3 p[4];
    for (vec3& x : p) x = vec3(coord(rng), coord(rng), coord(rng));
    // Every third one nearly flat: the fourth corner close to the plane of the others.
    if (t % 3 == 0) p[3] = p[0] + (p[1] - p[0]) * 0.3 + (p[2] - p[0]) * 0.4 + vec3(0, 0, 1e-12 * coord(rng));
    const double want = tet_shape_quality4(&p[0], &p[1], &p[2], &p[3]);
    ASSERT_EQ(bits_of(shape_of_points(p[0], p[1], p[2], p[3])), bits_of(want)) << "random tetrahedron " << t;
  }
}

TEST(CornerShapes, FiniteTestFindsANaNInTheCornerOrAnyPoint) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const vec3 points[3] = {vec3(1, 0, 0), vec3(0, 1, 0), vec3(0, 0, 1)};
  EXPECT_TRUE(corner_points_finite(vec3(0, 0, 0), points, 3));
  EXPECT_FALSE(corner_points_finite(vec3(0, nan, 0), points, 3));
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) {
      vec3 bad[3] = {points[0], points[1], points[2]};
      bad[i].pt[k] = nan;
      EXPECT_FALSE(corner_points_finite(vec3(0, 0, 0), bad, 3)) << "point " << i << " coordinate " << k;
      // Only the first n points are read.
      EXPECT_EQ(corner_points_finite(vec3(0, 0, 0), bad, i), true);
    }
}

}  // namespace
}  // namespace gridbrick
