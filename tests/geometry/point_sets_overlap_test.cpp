// The convex-set test: a point against the nodes of a tetrahedron and of a hexahedron (inside, on
// a face, an edge or a corner, just outside), two small sets that overlap or lie apart, a flat
// set, and empty sets.
#include <gtest/gtest.h>

#include <vector>

#include "geometry/point_sets_overlap.h"

namespace gridbrick {
namespace {

const std::vector<double> k_tetra = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};

std::vector<double> unit_cube(double shift) {
  std::vector<double> c;
  for (int k = 0; k < 8; ++k)
    for (int a = 0; a < 3; ++a) c.push_back(((k >> a) & 1) + (a == 0 ? shift : 0.0));
  return c;
}

TEST(PointSetsOverlap, APointAgainstTheNodesOfAnElement) {
  const std::vector<double> cube = unit_cube(0);
  struct point_case {
    const char* name;
    const std::vector<double>* set;
    double p[3];
    int inside;
  } cases[] = {
      {"inside the tetrahedron", &k_tetra, {0.1, 0.2, 0.3}, 1},
      {"on its slanted face", &k_tetra, {0.25, 0.25, 0.5}, 1},
      {"on an edge", &k_tetra, {0.5, 0, 0}, 1},
      {"on a corner", &k_tetra, {0, 0, 1}, 1},
      {"just past the slanted face", &k_tetra, {0.25, 0.25, 0.5 + 1e-12}, 0},
      {"below it", &k_tetra, {0.2, 0.2, -1e-9}, 0},
      {"inside the cube", &cube, {0.5, 0.9, 0.1}, 1},
      {"on a cube face", &cube, {1, 0.3, 0.7}, 1},
      {"just outside the cube", &cube, {0.5, 0.5, 1 + 1e-12}, 0},
      {"far away", &cube, {5, 5, 5}, 0},
  };
  for (const point_case& c : cases) {
    const int n = static_cast<int>(c.set->size() / 3);
    EXPECT_EQ(point_sets_overlap(1, c.p, n, c.set->data(), 0.0, 1234), c.inside) << c.name;
    // The order of the two sets does not matter.
    EXPECT_EQ(point_sets_overlap(n, c.set->data(), 1, c.p, 0.0, 1234), c.inside) << c.name;
  }
}

TEST(PointSetsOverlap, TwoSetsMeetOrLieApart) {
  const std::vector<double> cube = unit_cube(0), overlapping = unit_cube(0.5), apart = unit_cube(1.5);
  for (int seed : {1, 1234, 99}) {
    EXPECT_EQ(point_sets_overlap(8, cube.data(), 8, overlapping.data(), 0.0, seed), 1) << seed;
    EXPECT_EQ(point_sets_overlap(8, cube.data(), 8, apart.data(), 0.0, seed), 0) << seed;
    // Half a unit apart: a tolerance of a full unit takes them as meeting.
    EXPECT_EQ(point_sets_overlap(8, cube.data(), 8, apart.data(), 1.0, seed), 1) << seed;
    EXPECT_EQ(point_sets_overlap(4, k_tetra.data(), 8, apart.data(), 0.0, seed), 0) << seed;
  }
}

TEST(PointSetsOverlap, FlatAndEmptySets) {
  // A unit square in the plane z = 0: a point on it meets it, a point above does not.
  const std::vector<double> square = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
  const double on[3] = {0.5, 0.5, 0}, above[3] = {0.5, 0.5, 0.5};
  EXPECT_EQ(point_sets_overlap(1, on, 4, square.data(), 0.0, 1234), 1);
  EXPECT_EQ(point_sets_overlap(1, above, 4, square.data(), 0.0, 1234), 0);
  EXPECT_EQ(point_sets_overlap(0, nullptr, 4, square.data(), 0.0, 1234), 0);
  EXPECT_EQ(point_sets_overlap(1, on, 0, nullptr, 0.0, 1234), 0);
}

}  // namespace
}  // namespace gridbrick
