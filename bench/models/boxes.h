// Axis-aligned boxes: one with each side cut into a grid of triangles and any side left open (a
// model with a hole, for leak and open-model runs), and one closed box on its eight corners (the
// outer wall around several bodies).
#pragma once

#include "triangle_soup.h"

namespace bench_models {

// Each side cut into n x n squares of two triangles, facing outwards; open_side in 0..5 (x-, x+,
// y-, y+, z-, z+) leaves that side out. Every side has its own points.
inline void add_box(triangle_soup& s, const double lo[3], const double hi[3], int family, int open_side = -1,
                    int n = 1) {
  for (int k = 0; k < 6; ++k) {
    if (k == open_side) continue;
    const int d = k / 2, u = (d + 1) % 3, w = (d + 2) % 3;
    const int base = s.n_points();
    for (int i = 0; i <= n; ++i) {
      for (int j = 0; j <= n; ++j) {
        double p[3];
        p[d] = (k & 1) ? hi[d] : lo[d];
        p[u] = lo[u] + (hi[u] - lo[u]) * i / n;
        p[w] = lo[w] + (hi[w] - lo[w]) * j / n;
        s.add_point(p[0], p[1], p[2]);
      }
    }
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) {
        const int a = base + i * (n + 1) + j;
        s.add_tri(a, a + n + 1, a + n + 2, family);
        s.add_tri(a, a + n + 2, a + 1, family);
      }
    }
  }
}

// The cube [lo, hi]^3 as twelve triangles on eight shared corners.
inline void add_welded_cube(triangle_soup& s, double lo, double hi, int family) {
  int v[8];
  for (int c = 0; c < 8; ++c) v[c] = s.add_point(c & 1 ? hi : lo, c & 2 ? hi : lo, c & 4 ? hi : lo);
  static constexpr int q[6][4] = {{0, 2, 6, 4}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 5, 7, 6}};
  for (const auto& f : q) {
    s.add_tri(v[f[0]], v[f[1]], v[f[2]], family);
    s.add_tri(v[f[0]], v[f[2]], v[f[3]], family);
  }
}

}  // namespace bench_models
