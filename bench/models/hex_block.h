// A jittered N x N x N block of HEXA_8 for the hexahedral benches, with a few inner vertices pushed
// far enough along the diagonal to turn corners over, and the median of three timed runs.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <random>
#include <vector>

#include "mesh/element_type.h"
#include "mesh/std_mesh.h"

namespace bench_models {

// Builds a structured block of unit cells in one constructor pass: vertices first, then the
// hexahedra that join them, then optional face quads, and last the pushed vertices. Everything
// after the first step finds its vertices through the lattice lookup, which relies on the order in
// which they were created, i running fastest. A separate helper times a callable.
struct hex_block {
  gridbrick::std_mesh mesh;
  int n;
  std::vector<gridbrick::base_vertex*> v;
  gridbrick::base_vertex* at(int i, int j, int k) const { return v[(std::size_t(k) * (n + 1) + j) * (n + 1) + i]; }

  // outer_dim: the dimension of the block's outer vertices (0 fixes them); boundary_quads: a QUAD_4
  // on every outer face.
  hex_block(int size, int outer_dim, bool boundary_quads) : n(size) {
    using namespace gridbrick;
    // The fixed seed repeats the same jitter on each run, as long as the vertices are visited in
    // the same order.
    std::mt19937 random(12345);
    std::uniform_real_distribution<double> jitter(-0.05, 0.05);
    v.reserve(std::size_t(n + 1) * (n + 1) * (n + 1));
    for (int k = 0; k <= n; ++k)
      for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
          base_vertex* w = mesh.new_vertex();
          const bool inner = i > 0 && j > 0 && k > 0 && i < n && j < n && k < n;
          w->set_dim(inner ? 3 : outer_dim);
          // Outer vertices keep exact lattice positions, so the block's sides stay flat.
          w->set_position(inner ? vec3(i + jitter(random), j + jitter(random), k + jitter(random)) : vec3(i, j, k));
          v.push_back(w);
        }
    for (int k = 0; k < n; ++k)
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
          base_vertex* c[8];
          // The bits of q are the i, j and k offsets: q = 5 gives (i + 1, j, k + 1).
          for (int q = 0; q < 8; ++q) c[q] = at(i + (q & 1), j + ((q >> 1) & 1), k + ((q >> 2) & 1));
          element* e = mesh.new_element(HEXA_8);
          e->connect(c, e->number(), 1);
        }
    if (boundary_quads) {
      auto quad = [&](base_vertex* a, base_vertex* b, base_vertex* c, base_vertex* d) {
        base_vertex* q[4] = {a, b, c, d};
        element* e = mesh.new_element(QUAD_4);
        e->connect(q, e->number(), 2);
      };
      for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b) {
          // Corners go in lattice order, first index fastest as in the hexahedra, not around the
          // perimeter.
          quad(at(0, a, b), at(0, a + 1, b), at(0, a, b + 1), at(0, a + 1, b + 1));
          quad(at(n, a, b), at(n, a + 1, b), at(n, a, b + 1), at(n, a + 1, b + 1));
          quad(at(a, 0, b), at(a + 1, 0, b), at(a, 0, b + 1), at(a + 1, 0, b + 1));
          quad(at(a, n, b), at(a + 1, n, b), at(a, n, b + 1), at(a + 1, n, b + 1));
          quad(at(a, b, 0), at(a + 1, b, 0), at(a, b + 1, 0), at(a + 1, b + 1, 0));
          quad(at(a, b, n), at(a + 1, b, n), at(a, b + 1, n), at(a + 1, b + 1, n));
        }
    }
    // Needs n of at least 4 to push anything; n = 12 gives indices 2 and 10.
    for (int k = 2; k < n - 1; k += 8)
      for (int j = 2; j < n - 1; j += 8)
        for (int i = 2; i < n - 1; i += 8) {
          vec3 p;
          at(i, j, k)->get_double(p);
          // Without jitter, the cell on the far side has corner determinant 1 - 3 * 0.36 = -0.08,
          // hence inverted.
          at(i, j, k)->set_position(p + vec3(0.36, 0.36, 0.36));
        }
  }
};

// Calls f three times, so any state it changes carries into the next run.
template <class F>
double median_seconds(F&& f) {
  double t[3];
  for (double& s : t) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  // After sorting, one slow outlier cannot affect the result: 5, 2, 3 gives 3.
  std::sort(t, t + 3);
  return t[1];
}

}  // namespace bench_models
