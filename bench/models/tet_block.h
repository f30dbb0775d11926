// A jittered block of N^3 cells split into positive tetrahedra (oriented on the unjittered grid,
// inner vertices moved by at most `jitter` of a cell, fixed seed), as point and index arrays.
#pragma once

#include <random>
#include <utility>
#include <vector>

#include "geoprim/coords.h"
#include "geoprim/orient_predicates.h"
#include "mesh/element_split.h"

namespace bench_models {

struct tet_block {
  int n;
  std::vector<gridbrick::vec3> pts;
  std::vector<int> tets;  // four point indices per tetrahedron

  int index(int i, int j, int k) const { return (k * (n + 1) + j) * (n + 1) + i; }
  long n_tets() const { return long(tets.size() / 4); }

  tet_block(int cells, double jitter, unsigned seed = 12345) : n(cells) {
    using namespace gridbrick;
    pts.reserve(std::size_t(n + 1) * (n + 1) * (n + 1));
    for (int k = 0; k <= n; ++k)
      for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) pts.push_back(vec3(i, j, k));
    static constexpr int cyclic[8] = {0, 1, 3, 2, 4, 5, 7, 6};
    tets.reserve(std::size_t(n) * n * n * 24);
    for (int k = 0; k < n; ++k)
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
          int ids[8], out[4 * 12];
          for (int c = 0; c < 8; ++c)
            ids[c] = index(i + (cyclic[c] & 1), j + (cyclic[c] >> 1 & 1), k + (cyclic[c] >> 2 & 1));
          const int nt = split_hexa(ids, nullptr, out);
          for (int t = 0; t < nt; ++t) {
            int* q = out + 4 * t;
            if (orient3d(pts[q[0]], pts[q[1]], pts[q[2]], pts[q[3]]) < 0) std::swap(q[2], q[3]);
            tets.insert(tets.end(), q, q + 4);
          }
        }
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-jitter, jitter);
    for (int k = 1; k < n; ++k)
      for (int j = 1; j < n; ++j)
        for (int i = 1; i < n; ++i)
          for (double& c : pts[std::size_t(index(i, j, k))].pt) c += u(rng);
  }
};

}  // namespace bench_models
