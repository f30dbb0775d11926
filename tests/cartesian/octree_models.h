// Small closed triangle models for the octree tests: a lat-long sphere and an axis-aligned box
// (optionally with one side left open), installed as the faceted geometry with the box tree.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cartesian/cart_mesh.h"

namespace gridbrick {
namespace test_models {

struct soup {
  std::vector<vec3> points;
  std::vector<FacetTriangle> tris;
  int add_point(double x, double y, double z) {
    vec3 p;
    p.pt[0] = x;
    p.pt[1] = y;
    p.pt[2] = z;
    points.push_back(p);
    return static_cast<int>(points.size()) - 1;
  }
  void add_tri(int a, int b, int c, int family) { tris.push_back(FacetedGeometry::new_triangle(a, b, c, family)); }
};

inline void add_sphere(soup& s, const double c[3], double r, int n_lat, int family) {
  const double pi = 3.14159265358979323846;
  const int n_lon = 2 * n_lat;
  const int north = s.add_point(c[0], c[1], c[2] + r);
  const int first = static_cast<int>(s.points.size());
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

// An axis-aligned box with each side cut into n x n squares of two triangles; open_side in
// 0..5 (x-, x+, y-, y+, z-, z+) leaves that side out.
inline void add_box(soup& s, const double lo[3], const double hi[3], int family, int open_side = -1, int n = 1) {
  for (int k = 0; k < 6; ++k) {
    if (k == open_side) continue;
    const int d = k / 2, u = (d + 1) % 3, w = (d + 2) % 3;
    const int base = static_cast<int>(s.points.size());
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

// Makes s the faceted geometry of the run (as from a domain file: owners are families) with its
// tree.
inline void install(CartMesh& mesh, soup& s) {
  FacetedGeometry& g = mesh.geometry;
  g.reset();
  g.install(std::move(s.points), std::move(s.tris), 0);
  EXPECT_EQ(g.compute_bbox(mesh.settings.hexcore), 0);
  g.compute_triangle_bboxes();
  g.build_tree();
}

}  // namespace test_models
}  // namespace gridbrick
