// Test meshes of the volume smoother: a box of n^3 cubes, each split into six tetrahedra around
// its lowest-highest diagonal, with the box faces as TRI_3 (two per square on the matching
// diagonal); interior vertices optionally perturbed by a seeded generator.
#pragma once

#include <string>
#include <vector>

#include "geoprim/park_miller.h"
#include "mesh/element.h"
#include "mesh/unstruct_mesh.h"
#include "smoothing/smoother_mesh/tet_quality_ops.h"

namespace gridbrick::test {

struct tet_box {
  std::vector<base_vertex*> verts;
  int n = 0;
  base_vertex* at(int i, int j, int k) const { return verts[std::size_t((k * (n + 1) + j) * (n + 1) + i)]; }
};

// Fills an empty mesh (tetrahedra family 2, triangles family 1). jitter: fraction of the cell
// size by which interior vertices move (each coordinate uniform in [-jitter, jitter] h).
inline tet_box make_tet_block(unstruct_mesh& m, int n, double jitter, int seed, double h = 1.0,
                                 bool with_surface = true) {
  tet_box b;
  b.n = n;
  park_miller rng(seed);
  int number = 0;
  for (int k = 0; k <= n; ++k)
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i) {
        base_vertex* v = m.new_vertex();
        double x = i * h, y = j * h, z = k * h;
        const bool inner = i > 0 && j > 0 && k > 0 && i < n && j < n && k < n;
        if (inner && jitter > 0.0) {
          x += jitter * h * (2.0 * (rng.next() / 32767.0) - 1.0);
          y += jitter * h * (2.0 * (rng.next() / 32767.0) - 1.0);
          z += jitter * h * (2.0 * (rng.next() / 32767.0) - 1.0);
        }
        v->set_position(vec3(x, y, z));
        v->set_dim(inner ? 3 : 2);
        b.verts.push_back(v);
      }
  static constexpr int perms[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  int en = 0;
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        auto corner = [&](int bits) { return b.at(i + (bits & 1), j + ((bits >> 1) & 1), k + ((bits >> 2) & 1)); };
        for (const auto& p : perms) {
          const int c1 = 1 << p[0], c2 = c1 | (1 << p[1]);
          base_vertex* t[4] = {corner(0), corner(c1), corner(c2), corner(7)};
          vec3 q[4];
          for (int a = 0; a < 4; ++a) t[a]->get_double(q[a]);
          if (vec3_tet_volume6(q[0], q[1], q[2], q[3]) < 0.0) std::swap(t[2], t[3]);
          m.new_element(TETRA_4)->connect(t, en++, 2);
        }
      }
  // Box faces: the square's diagonal from its lowest to its highest corner.
  auto square = [&](base_vertex* a, base_vertex* b1, base_vertex* c, base_vertex* d) {
    base_vertex* t1[3] = {a, b1, d};
    base_vertex* t2[3] = {a, d, c};
    m.new_element(TRI_3)->connect(t1, en++, 1);
    m.new_element(TRI_3)->connect(t2, en++, 1);
  };
  for (int u = 0; u < n && with_surface; ++u)
    for (int w = 0; w < n; ++w) {
      for (int s : {0, n}) {
        square(b.at(s, u, w), b.at(s, u + 1, w), b.at(s, u, w + 1), b.at(s, u + 1, w + 1));
        square(b.at(u, s, w), b.at(u + 1, s, w), b.at(u, s, w + 1), b.at(u + 1, s, w + 1));
        square(b.at(u, w, s), b.at(u + 1, w, s), b.at(u, w + 1, s), b.at(u + 1, w + 1, s));
      }
    }
  (void)number;
  return b;
}

}  // namespace gridbrick::test
