// Marching Cubes 33 by construction: the face test at its zero, the subcases of a case-6 cell
// (6.1.1, 6.1.2 with its tunnel of 7 triangles, 6.2), and lattices of random corner values that
// give closed, consistently oriented surfaces with their tunnels and centre vertices.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "cartesian/modes/marching_cubes/marching_cubes.h"
#include "cartesian/modes/marching_cubes/marching_cubes33.h"
#include "cartesian/modes/marching_cubes/mc_tables.h"

namespace gridbrick {
namespace {

constexpr int corner_pos[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};

TEST(MarchingCubes33, FaceTestIsTrueAtAZeroDeterminantForEitherCode) {
  // Face 1 is (c0, c4, c5, c1): P R - Q T = 1 * 1 - (-1) * (-1) = 0.
  const double c[8] = {1, -1, 0.5, 0.5, -1, 1, 0.5, 0.5};
  EXPECT_TRUE(mc33_test_face(c, 1));
  EXPECT_TRUE(mc33_test_face(c, -1));
  // Away from zero the code's sign decides.
  const double d[8] = {2, -1, 0.5, 0.5, -1, 1, 0.5, 0.5};
  EXPECT_NE(mc33_test_face(d, 1), mc33_test_face(d, -1));
}

TEST(MarchingCubes33, CaseSixSubcases) {
  struct row {
    const char* name;
    double c[8];
    std::size_t triangles;
  };
  // Corners 0 and 1 (an edge) and 6 inside; face x = 1 (corners 1, 2, 6, 5) is ambiguous.
  const row rows[] = {
      // Face separates corner 6 (1 < 1.1 * 1.1) and the field is high in the middle: a tube joins
      // the edge's region to corner 6 through the cell.
      {"6.1.2", {5, 1, -1.1, -0.1, -0.1, -1.1, 1, -0.1}, 7},
      // The same face, low in the middle: a quad and a triangle.
      {"6.1.1", {1, 1, -1.1, -3, -3, -1.1, 1, -3}, 3},
      // The face joins corner 6 to corner 1: one loop of seven edges.
      {"6.2", {1, 2, -0.5, -3, -3, -0.5, 2, -3}, 5},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<std::array<int, 3>> t;
    mc33_tile(r.c, t);
    EXPECT_EQ(t.size(), r.triangles);
    for (const auto& tri : t)
      for (int e : tri) EXPECT_NE(e, mc33_centre) << "no centre vertex";
  }
}

TEST(MarchingCubes33, LatticesOfRandomValuesGiveClosedOrientedSurfaces) {
  constexpr int n = 4;
  uint32_t state = 777;
  auto next_value = [&]() {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / static_cast<double>(1u << 24) * 2.0 - 1.0;
  };
  int tunnels_or_centres = 0;
  for (int trial = 0; trial < 300; ++trial) {
    SCOPED_TRACE(trial);
    double value[n + 1][n + 1][n + 1];
    for (auto& plane : value)
      for (auto& row : plane)
        for (double& v : row) v = next_value();
    // Vertices: a lattice edge (two node ids) or the centre of a cell (id -1 - cell).
    using vertex = std::pair<int, int>;
    std::map<std::pair<vertex, vertex>, int> directed;
    auto node_id = [](int x, int y, int z) { return (x * (n + 1) + y) * (n + 1) + z; };
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        for (int k = 0; k < n; ++k) {
          double c[8];
          int ids[8];
          for (int q = 0; q < 8; ++q) {
            const int x = i + corner_pos[q][0], y = j + corner_pos[q][1], z = k + corner_pos[q][2];
            c[q] = value[x][y][z];
            ids[q] = node_id(x, y, z);
          }
          std::vector<std::array<int, 3>> tris;
          mc33_tile(c, tris);
          unsigned inside = 0;
          for (int q = 0; q < 8; ++q)
            if (c[q] >= 3e-7) inside |= 1u << q;
          std::size_t classic = 0;
          while (classic < 5 && mc_tri_table[inside][3 * classic] >= 0) ++classic;
          if (tris.size() != classic) ++tunnels_or_centres;
          auto vert = [&](int e) -> vertex {
            if (e == mc33_centre) return {-1 - node_id(i, j, k), 0};
            const int a = ids[cube_edge_corners[e][0]], b = ids[cube_edge_corners[e][1]];
            return {std::min(a, b), std::max(a, b)};
          };
          for (const auto& t : tris)
            for (int q = 0; q < 3; ++q) ++directed[{vert(t[q]), vert(t[(q + 1) % 3])}];
        }
    auto on_boundary = [&](const vertex& v) {
      if (v.first < 0) return false;
      for (int id : {v.first, v.second}) {
        const int z = id % (n + 1), y = (id / (n + 1)) % (n + 1), x = id / ((n + 1) * (n + 1));
        if (x == 0 || x == n || y == 0 || y == n || z == 0 || z == n) return true;
      }
      return false;
    };
    for (const auto& [d, count] : directed) {
      ASSERT_EQ(count, 1);
      if (on_boundary(d.first) && on_boundary(d.second)) continue;
      ASSERT_EQ(directed.count({d.second, d.first}), 1u);
    }
  }
  EXPECT_GT(tunnels_or_centres, 0) << "the lattices reach tunnels and centre vertices";
}

}  // namespace
}  // namespace gridbrick
