// Triangulated shapes the end-to-end tests write into their model files: a latitude-longitude
// sphere and an axis-aligned box, as points and triangles facing outwards.
#pragma once

#include <array>
#include <cmath>
#include <vector>

#include "geoprim/coords.h"

namespace gridbrick::test {

// The sphere of radius r about c: 24 rings of 48 points between the two poles.
inline void add_lat_long_sphere(const double c[3], double r, std::vector<vec3>& pts,
                                std::vector<std::array<int, 3>>& tris) {
  const int n = 24, m = 48;
  const int base = static_cast<int>(pts.size());
  pts.emplace_back(c[0], c[1], c[2] + r);
  for (int i = 1; i < n; ++i)
    for (int j = 0; j < m; ++j) {
      const double th = M_PI * i / n, ph = 2 * M_PI * j / m;
      pts.emplace_back(c[0] + r * std::sin(th) * std::cos(ph), c[1] + r * std::sin(th) * std::sin(ph),
                       c[2] + r * std::cos(th));
    }
  pts.emplace_back(c[0], c[1], c[2] - r);
  auto at = [&](int i, int j) { return base + 1 + (i - 1) * m + (j % m); };
  for (int j = 0; j < m; ++j) tris.push_back({base, at(1, j), at(1, j + 1)});
  for (int i = 1; i < n - 1; ++i)
    for (int j = 0; j < m; ++j) {
      tris.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      tris.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  const int last = base + 1 + (n - 1) * m;
  for (int j = 0; j < m; ++j) tris.push_back({at(n - 1, j), last, at(n - 1, j + 1)});
}

// The box of half side r about c, two triangles a side; open_side (0..5 in the order z-, z+,
// y-, y+, x-, x+) leaves that side out, -1 none.
inline void add_box(const double c[3], double r, std::vector<vec3>& pts, std::vector<std::array<int, 3>>& tris,
                    int open_side = -1) {
  static constexpr int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  const int base = static_cast<int>(pts.size());
  for (int k = 0; k < 8; ++k)
    pts.emplace_back(c[0] + ((k & 1) ? r : -r), c[1] + ((k & 2) ? r : -r), c[2] + ((k & 4) ? r : -r));
  for (int q = 0; q < 6; ++q) {
    if (q == open_side) continue;
    tris.push_back({base + quads[q][0], base + quads[q][1], base + quads[q][2]});
    tris.push_back({base + quads[q][0], base + quads[q][2], base + quads[q][3]});
  }
}

}  // namespace gridbrick::test
