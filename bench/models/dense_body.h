// The dense model of the default-run benchmark: a bumpy closed body of small irregular triangles
// with thin detached fins (sharp edges), as a CAD export of a vehicle part would be, the
// triangles far smaller than the finest cells. Jitter comes from the caller's sequence, so a
// model is the same on every run.
#pragma once

#include <cmath>
#include <vector>

#include "triangle_soup.h"

namespace bench_models {

// A quad as two triangles, split on a random diagonal so the triangles are irregular.
inline void add_jittered_quad(triangle_soup& s, uniform_sequence& jitter, int a, int b, int c, int d, int family) {
  if (jitter.next() < 0.5) {
    s.add_tri(a, b, c, family);
    s.add_tri(a, c, d, family);
  } else {
    s.add_tri(a, b, d, family);
    s.add_tri(b, c, d, family);
  }
}

constexpr double dense_pi = 3.14159265358979323846;

inline double bumps(double th, double ph) {
  return 1.0 + 0.08 * std::sin(5 * th) * std::cos(7 * ph) + 0.03 * std::sin(17 * th + 3 * ph) +
         0.01 * std::cos(41 * ph - 13 * th);
}

// A lat-long body of about n triangles with jittered rings and meridians.
inline void add_bumpy_body(triangle_soup& s, uniform_sequence& jitter, int n, int family) {
  int n_lat = static_cast<int>(std::sqrt(n / 4.0));
  if (n_lat < 4) n_lat = 4;
  const int n_lon = 2 * n_lat;
  const int north = s.add_point(0, 0, bumps(0, 0));
  const int first = s.n_points();
  for (int i = 1; i < n_lat; ++i)
    for (int j = 0; j < n_lon; ++j) {
      const double th = dense_pi * (i + 0.35 * (jitter.next() - 0.5)) / n_lat;
      const double ph = 2 * dense_pi * (j + 0.35 * (jitter.next() - 0.5)) / n_lon;
      const double r = bumps(th, ph);
      s.add_point(r * std::sin(th) * std::cos(ph), r * std::sin(th) * std::sin(ph), r * std::cos(th));
    }
  const int south = s.add_point(0, 0, -bumps(dense_pi, 0));
  auto at = [&](int ring, int j) { return first + ring * n_lon + (j % n_lon); };
  for (int j = 0; j < n_lon; ++j) s.add_tri(north, at(0, j), at(0, j + 1), family);
  for (int i = 0; i + 1 < n_lat - 1; ++i)
    for (int j = 0; j < n_lon; ++j) add_jittered_quad(s, jitter, at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1), family);
  for (int j = 0; j < n_lon; ++j)
    s.add_tri(south, at(n_lat - 2, j + 1), at(n_lat - 2, j), family);
}

// A thin closed slab (a fin) turned by angle about z, each face a jittered grid of m x m quads.
inline void add_fin(triangle_soup& s, uniform_sequence& jitter, double angle, int m, int family) {
  const double lo[3] = {1.25, -0.012, -0.45}, hi[3] = {1.9, 0.012, 0.45};
  const double c = std::cos(angle), sn = std::sin(angle);
  // The six faces as (fixed axis, side, first free axis, second free axis), outward by the order.
  static constexpr int faces[6][4] = {{0, 0, 2, 1}, {0, 1, 1, 2}, {1, 0, 0, 2}, {1, 1, 2, 0}, {2, 0, 1, 0}, {2, 1, 0, 1}};
  std::vector<int> grid(static_cast<std::size_t>((m + 1) * (m + 1)));
  for (const auto& f : faces) {
    for (int u = 0; u <= m; ++u)
      for (int v = 0; v <= m; ++v) {
        double p[3];
        p[f[0]] = f[1] ? hi[f[0]] : lo[f[0]];
        // Jitter only inside the face, so the slab's edges stay straight and shared.
        const double ju = (u > 0 && u < m) ? 0.3 * (jitter.next() - 0.5) : 0.0;
        const double jv = (v > 0 && v < m) ? 0.3 * (jitter.next() - 0.5) : 0.0;
        p[f[2]] = lo[f[2]] + (hi[f[2]] - lo[f[2]]) * (u + ju) / m;
        p[f[3]] = lo[f[3]] + (hi[f[3]] - lo[f[3]]) * (v + jv) / m;
        grid[static_cast<std::size_t>(u * (m + 1) + v)] = s.add_point(c * p[0] - sn * p[1], sn * p[0] + c * p[1], p[2]);
      }
    for (int u = 0; u < m; ++u)
      for (int v = 0; v < m; ++v) {
        auto g = [&](int a, int b) { return grid[static_cast<std::size_t>(a * (m + 1) + b)]; };
        add_jittered_quad(s, jitter, g(u, v), g(u + 1, v), g(u + 1, v + 1), g(u, v + 1), family);
      }
  }
}

}  // namespace bench_models
