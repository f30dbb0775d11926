// Closed spheres for the benches and tests: the latitude-longitude sphere (poles and rings, the
// cheapest model of any size), the subdivided octahedron and the subdivided icosahedron (near-equal
// triangles).
#pragma once

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "geoprim/coords.h"
#include "triangle_soup.h"

namespace bench_models {

// The number of rings that gives a latitude-longitude sphere (2 n_lat longitudes) about n_tris
// triangles, and at least `least`.
inline int lat_rings_for(int n_tris, int least = 3) {
  const int n_lat = static_cast<int>(std::sqrt(n_tris / 4.0));
  return n_lat < least ? least : n_lat;
}

// A latitude-longitude sphere of radius r about c: the north pole, n_lat - 1 rings of n_lon points
// (2 n_lat when n_lon is 0), the south pole; 2 n_lon (n_lat - 1) triangles facing outwards.
inline void add_lat_long_sphere(triangle_soup& s, const double c[3], double r, int n_lat, int family, int n_lon = 0) {
  const double pi = 3.14159265358979323846;
  if (n_lon <= 0) n_lon = 2 * n_lat;
  const int north = s.add_point(c[0], c[1], c[2] + r);
  const int first = s.n_points();
  for (int i = 1; i < n_lat; ++i) {
    const double th = pi * i / n_lat;
    for (int j = 0; j < n_lon; ++j) {
      const double ph = 2 * pi * j / n_lon;
      s.add_point(c[0] + r * std::sin(th) * std::cos(ph), c[1] + r * std::sin(th) * std::sin(ph),
                  c[2] + r * std::cos(th));
    }
  }
  const int south = s.add_point(c[0], c[1], c[2] - r);
  auto at = [&](int ring, int j) { return first + ring * n_lon + (j % n_lon); };
  for (int j = 0; j < n_lon; ++j) s.add_tri(north, at(0, j), at(0, j + 1), family);
  for (int i = 0; i + 1 < n_lat - 1; ++i) {
    for (int j = 0; j < n_lon; ++j) {
      s.add_tri(at(i, j), at(i + 1, j), at(i + 1, j + 1), family);
      s.add_tri(at(i, j), at(i + 1, j + 1), at(i, j + 1), family);
    }
  }
  for (int j = 0; j < n_lon; ++j) s.add_tri(south, at(n_lat - 2, j + 1), at(n_lat - 2, j), family);
}

// An octahedron whose faces are cut into 4^n triangles each and pushed onto the unit sphere
// (8 * 4^n triangles). Every face keeps its own points, so its edges are not welded.
inline void add_octahedral_sphere(triangle_soup& s, int n, int family) {
  using gridbrick::vec3;
  const vec3 oct[6] = {vec3(1, 0, 0), vec3(-1, 0, 0), vec3(0, 1, 0), vec3(0, -1, 0), vec3(0, 0, 1), vec3(0, 0, -1)};
  const int faces[8][3] = {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4}, {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};
  const int m = 1 << n;
  std::vector<int> index(static_cast<std::size_t>((m + 1) * (m + 1)), -1);
  for (const auto& f : faces) {
    const vec3 a = oct[f[0]], b = oct[f[1]], c = oct[f[2]];
    // Points of the face lattice (i, j) with i + j <= m.
    for (int i = 0; i <= m; ++i) {
      for (int j = 0; i + j <= m; ++j) {
        vec3 p = a * (double(m - i - j) / m) + b * (double(i) / m) + c * (double(j) / m);
        p = p * (1.0 / p.length());
        index[static_cast<std::size_t>(i * (m + 1) + j)] = s.add_point(p.pt[0], p.pt[1], p.pt[2]);
      }
    }
    auto at = [&](int i, int j) { return index[static_cast<std::size_t>(i * (m + 1) + j)]; };
    for (int i = 0; i < m; ++i) {
      for (int j = 0; i + j < m; ++j) {
        s.add_tri(at(i, j), at(i + 1, j), at(i, j + 1), family);
        if (i + j + 1 < m) s.add_tri(at(i + 1, j), at(i + 1, j + 1), at(i, j + 1), family);
      }
    }
  }
}

// An icosahedron whose triangles are cut into four `levels` times, every new point pushed onto the
// unit sphere as it is made, then scaled by r about c: 20 * 4^levels triangles on shared points.
inline void add_icosphere(triangle_soup& s, const double c[3], double r, int levels, int family) {
  const double g = (1.0 + std::sqrt(5.0)) / 2.0;
  std::vector<double> v = {-1, g, 0, 1, g, 0, -1, -g, 0, 1, -g, 0, 0, -1, g, 0, 1, g,
                           0, -1, -g, 0, 1, -g, g, 0, -1, g, 0, 1, -g, 0, -1, -g, 0, 1};
  std::vector<int> tris = {0, 11, 5, 0, 5, 1, 0, 1, 7, 0, 7, 10, 0, 10, 11, 1, 5, 9, 5, 11, 4, 11, 10, 2, 10, 7, 6, 7, 1, 8,
                           3, 9, 4, 3, 4, 2, 3, 2, 6, 3, 6, 8, 3, 8, 9, 4, 9, 5, 2, 4, 11, 6, 2, 10, 8, 6, 7, 9, 8, 1};
  auto unit = [&](int i) {
    double* p = &v[3 * static_cast<std::size_t>(i)];
    const double l = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    for (int k = 0; k < 3; ++k) p[k] /= l;
  };
  for (int i = 0; i < 12; ++i) unit(i);
  for (int l = 0; l < levels; ++l) {
    std::map<std::pair<int, int>, int> mid;
    auto midpoint = [&](int a, int b) {
      const auto key = std::make_pair(std::min(a, b), std::max(a, b));
      const auto it = mid.find(key);
      if (it != mid.end()) return it->second;
      const int n = static_cast<int>(v.size() / 3);
      for (std::size_t k = 0; k < 3; ++k) v.push_back(0.5 * (v[3 * std::size_t(a) + k] + v[3 * std::size_t(b) + k]));
      unit(n);
      mid[key] = n;
      return n;
    };
    std::vector<int> next;
    next.reserve(4 * tris.size());
    for (std::size_t t = 0; t < tris.size(); t += 3) {
      const int a = tris[t], b = tris[t + 1], d = tris[t + 2];
      const int ab = midpoint(a, b), bd = midpoint(b, d), da = midpoint(d, a);
      next.insert(next.end(), {a, ab, da, b, bd, ab, d, da, bd, ab, bd, da});
    }
    tris.swap(next);
  }
  const int base = s.n_points();
  for (std::size_t i = 0; i < v.size(); i += 3) s.add_point(c[0] + r * v[i], c[1] + r * v[i + 1], c[2] + r * v[i + 2]);
  for (std::size_t t = 0; t < tris.size(); t += 3) s.add_tri(base + tris[t], base + tris[t + 1], base + tris[t + 2], family);
}

}  // namespace bench_models
