// The generated marching-cubes and marching-tetrahedra tables checked by their properties: every
// case closes within the cell or on its faces, lattices of cells with any signs give closed,
// consistently oriented surfaces, rotations of the cube map cases onto each other, complements
// of unambiguous cases reverse their surface, and case 1 is the triangle of edges 0, 8, 3.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "cartesian/modes/marching_cubes/marching_cubes.h"
#include "cartesian/modes/marching_cubes/mc_tables.h"

namespace gridbrick {
namespace {

// Cube corner positions in the table's numbering.
constexpr int corner_pos[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};

int corner_at(int x, int y, int z) {
  for (int c = 0; c < 8; ++c)
    if (corner_pos[c][0] == x && corner_pos[c][1] == y && corner_pos[c][2] == z) return c;
  return -1;
}

int edge_of(int a, int b) {
  for (int e = 0; e < 12; ++e)
    if ((cube_edge_corners[e][0] == a && cube_edge_corners[e][1] == b) ||
        (cube_edge_corners[e][0] == b && cube_edge_corners[e][1] == a))
      return e;
  return -1;
}

// The cube face (0..5: x low, x high, y low, y high, z low, z high) that holds both edges, or -1.
int common_face(int e, int f) {
  for (int axis = 0; axis < 3; ++axis)
    for (int side = 0; side < 2; ++side) {
      auto on = [&](int edge) {
        return corner_pos[cube_edge_corners[edge][0]][axis] == side && corner_pos[cube_edge_corners[edge][1]][axis] == side;
      };
      if (on(e) && on(f)) return 2 * axis + side;
    }
  return -1;
}

bool edge_on_face(int e, int face) {
  const int axis = face / 2, side = face % 2;
  return corner_pos[cube_edge_corners[e][0]][axis] == side && corner_pos[cube_edge_corners[e][1]][axis] == side;
}

std::vector<std::array<int, 3>> triangles(unsigned c) {
  std::vector<std::array<int, 3>> out;
  const int8_t* row = mc_tri_table[c];
  for (int t = 0; t < 15 && row[t] >= 0; t += 3) out.push_back({row[t], row[t + 1], row[t + 2]});
  return out;
}

// The directed segments of a case's surface that lie on the cube's faces (surface edges that only
// one triangle of the case has).
std::set<std::pair<int, int>> face_segments(unsigned c) {
  std::map<std::pair<int, int>, int> directed;
  for (const auto& t : triangles(c))
    for (int k = 0; k < 3; ++k) ++directed[{t[k], t[(k + 1) % 3]}];
  std::set<std::pair<int, int>> out;
  for (const auto& [d, n] : directed)
    if (!directed.count({d.second, d.first})) out.insert(d);
  return out;
}

TEST(MarchingCubesTables, CaseOneIsTheTriangleOfEdgesZeroEightThree) {
  const auto t = triangles(1);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0], (std::array<int, 3>{0, 8, 3}));
}

TEST(MarchingCubesTables, EveryCaseUsesItsCutEdgesAndClosesOnTheCellFaces) {
  for (unsigned c = 0; c < 256; ++c) {
    SCOPED_TRACE(c);
    unsigned used = 0;
    std::map<std::pair<int, int>, int> directed;
    for (const auto& t : triangles(c)) {
      for (int k = 0; k < 3; ++k) {
        used |= 1u << t[k];
        ++directed[{t[k], t[(k + 1) % 3]}];
      }
    }
    EXPECT_EQ(used, mc_edge_table[c]);
    for (int e = 0; e < 12; ++e) {
      const bool cut = ((c >> cube_edge_corners[e][0]) & 1u) != ((c >> cube_edge_corners[e][1]) & 1u);
      EXPECT_EQ(cut, ((mc_edge_table[c] >> e) & 1u) != 0) << "edge " << e;
    }
    for (const auto& [d, n] : directed) {
      EXPECT_EQ(n, 1) << "a directed surface edge twice";
      // An edge of the surface is shared in the other direction, or runs on a face of the cell.
      if (!directed.count({d.second, d.first})) {
        EXPECT_GE(common_face(d.first, d.second), 0) << d.first << "-" << d.second;
      }
    }
    // Every face with cut edges gets segments through exactly those.
    for (const auto& [a, b] : face_segments(c)) {
      EXPECT_TRUE((mc_edge_table[c] >> a) & 1u);
      EXPECT_TRUE((mc_edge_table[c] >> b) & 1u);
    }
  }
}

TEST(MarchingCubesTables, LatticesOfAnySignsGiveClosedOrientedSurfaces) {
  // n^3 cells on (n+1)^3 nodes with pseudo-random signs; surface vertices are named by their
  // lattice edge. Every directed surface edge inside the lattice must meet its reverse once.
  constexpr int n = 4;
  uint32_t state = 12345;
  for (int trial = 0; trial < 200; ++trial) {
    SCOPED_TRACE(trial);
    int sign[n + 1][n + 1][n + 1];
    for (auto& plane : sign)
      for (auto& row : plane)
        for (int& s : row) {
          state = state * 1664525u + 1013904223u;
          s = (state >> 16) & 1;
        }
    auto node_id = [](int x, int y, int z) { return (x * (n + 1) + y) * (n + 1) + z; };
    std::map<std::pair<std::pair<int, int>, std::pair<int, int>>, int> directed;
    std::set<std::pair<int, int>> boundary_vertices;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        for (int k = 0; k < n; ++k) {
          unsigned c = 0;
          int ids[8];
          for (int q = 0; q < 8; ++q) {
            const int x = i + corner_pos[q][0], y = j + corner_pos[q][1], z = k + corner_pos[q][2];
            ids[q] = node_id(x, y, z);
            if (sign[x][y][z]) c |= 1u << q;
          }
          auto vertex = [&](int e) {
            const int a = ids[cube_edge_corners[e][0]], b = ids[cube_edge_corners[e][1]];
            return std::make_pair(std::min(a, b), std::max(a, b));
          };
          for (const auto& t : triangles(c))
            for (int q = 0; q < 3; ++q) ++directed[{vertex(t[q]), vertex(t[(q + 1) % 3])}];
        }
    auto on_lattice_boundary = [&](const std::pair<int, int>& v) {
      for (int id : {v.first, v.second}) {
        const int z = id % (n + 1), y = (id / (n + 1)) % (n + 1), x = id / ((n + 1) * (n + 1));
        if (x == 0 || x == n || y == 0 || y == n || z == 0 || z == n) return true;
      }
      return false;
    };
    for (const auto& [d, count] : directed) {
      ASSERT_EQ(count, 1);
      if (on_lattice_boundary(d.first) && on_lattice_boundary(d.second)) continue;
      ASSERT_EQ(directed.count({d.second, d.first}), 1u);
    }
  }
}

// The 24 rotations of the cube as corner permutations.
std::vector<std::array<int, 8>> cube_rotations() {
  auto apply = [](const std::array<int, 8>& p, int axis) {
    // A quarter turn about the axis through the cube's centre.
    std::array<int, 8> out{};
    for (int c = 0; c < 8; ++c) {
      int x = corner_pos[c][0], y = corner_pos[c][1], z = corner_pos[c][2], nx = x, ny = y, nz = z;
      if (axis == 0) {
        ny = 1 - z;
        nz = y;
      } else if (axis == 1) {
        nx = z;
        nz = 1 - x;
      } else {
        nx = 1 - y;
        ny = x;
      }
      out[c] = p[corner_at(nx, ny, nz)];
    }
    return out;
  };
  std::set<std::array<int, 8>> seen;
  std::vector<std::array<int, 8>> todo = {{0, 1, 2, 3, 4, 5, 6, 7}};
  while (!todo.empty()) {
    const auto p = todo.back();
    todo.pop_back();
    if (!seen.insert(p).second) continue;
    for (int a = 0; a < 3; ++a) todo.push_back(apply(p, a));
  }
  return {seen.begin(), seen.end()};
}

TEST(MarchingCubesTables, RotationsMapCasesOntoEachOther) {
  const auto rotations = cube_rotations();
  ASSERT_EQ(rotations.size(), 24u);
  for (const auto& r : rotations) {
    // r sends corner c to corner r[c]; an edge goes with its corners.
    int edge_map[12];
    for (int e = 0; e < 12; ++e) edge_map[e] = edge_of(r[cube_edge_corners[e][0]], r[cube_edge_corners[e][1]]);
    for (unsigned c = 0; c < 256; ++c) {
      unsigned rc = 0;
      for (int q = 0; q < 8; ++q)
        if ((c >> q) & 1u) rc |= 1u << r[q];
      std::set<std::pair<int, int>> mapped;
      for (const auto& [a, b] : face_segments(c)) mapped.insert({edge_map[a], edge_map[b]});
      ASSERT_EQ(mapped, face_segments(rc)) << "case " << c;
      ASSERT_EQ(triangles(c).size(), triangles(rc).size()) << "case " << c;
    }
  }
}

TEST(MarchingCubesTables, ComplementOfAnUnambiguousCaseReversesItsSurface) {
  int checked = 0;
  for (unsigned c = 0; c < 256; ++c) {
    bool ambiguous = false;
    for (int face = 0; face < 6 && !ambiguous; ++face) {
      int cuts = 0;
      for (int e = 0; e < 12; ++e)
        if (((mc_edge_table[c] >> e) & 1u) && edge_on_face(e, face)) ++cuts;
      ambiguous = cuts == 4;
    }
    if (ambiguous) continue;
    ++checked;
    std::set<std::pair<int, int>> reversed;
    for (const auto& [a, b] : face_segments(c)) reversed.insert({b, a});
    EXPECT_EQ(reversed, face_segments(255u - c)) << "case " << c;
  }
  EXPECT_GT(checked, 100);
}

TEST(MarchingCubesTables, TetrahedronCasesCutTheirEdgesOnce) {
  for (unsigned c = 0; c < 16; ++c) {
    SCOPED_TRACE(c);
    unsigned used = 0;
    int tris = 0;
    for (int t = 0; t < 6 && mt_tri_table[c][t] >= 0; t += 3, ++tris)
      for (int k = 0; k < 3; ++k) used |= 1u << mt_tri_table[c][t + k];
    EXPECT_EQ(used, mt_edge_table[c]);
    const int inside = __builtin_popcount(c);
    EXPECT_EQ(tris, inside == 0 || inside == 4 ? 0 : (inside == 2 ? 2 : 1));
  }
}

}  // namespace
}  // namespace gridbrick
