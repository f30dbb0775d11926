// Benchmark of the (u,v) kernels of trimmed surfaces: point classification against the chains of
// a piece (a circle of n points with a square hole), and the triangulation of a ring of n nodes
// with a hole. Prints the queries (or triangles) a second, medians of the runs.
//
//   bench_trim_kernels [n_points [queries [runs]]]   (defaults 2000 1000000 5)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "geometry/trim_classify.h"
#include "geometry/uv_triangulate.h"

using namespace gridbrick;

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int count_triangle(void*, void*, void*, void* user) {
  ++*static_cast<long*>(user);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 2000;
  const long queries = argc > 2 ? std::atol(argv[2]) : 1000000;
  const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
  if (n < 8 || queries < 1 || runs < 1) {
    std::fprintf(stderr, "usage: %s [n_points >= 8 [queries [runs]]]\n", argv[0]);
    return 2;
  }
  const double pi = 3.14159265358979323846;
  // Chains: the outer circle counter-clockwise, the hole clockwise.
  std::vector<uv_chain> chains(2);
  for (int i = 0; i <= n; ++i) {
    const double a = 2 * pi * i / n;
    chains[0].pnts.push_back(0.5 + 0.5 * std::cos(a));
    chains[0].pnts.push_back(0.5 + 0.5 * std::sin(a));
  }
  chains[1].pnts = {0.4, 0.4, 0.4, 0.6, 0.6, 0.6, 0.6, 0.4, 0.4, 0.4};
  std::vector<double> classify_rates, triangle_rates;
  long inside = 0;
  for (int r = 0; r < runs; ++r) {
    // A fixed stream of query points (a low-discrepancy walk over the unit square).
    inside = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (long q = 0; q < queries; ++q) {
      const double uv[2] = {std::fmod(q * 0.6180339887498949, 1.0), std::fmod(q * 0.7548776662466927, 1.0)};
      inside += classify_point_in_chains(nullptr, uv, 0.0f, nullptr, nullptr, 2, chains.data(), nullptr, nullptr);
    }
    auto t1 = std::chrono::steady_clock::now();
    classify_rates.push_back(double(queries) / std::chrono::duration<double>(t1 - t0).count());

    std::vector<uv_node> nodes(static_cast<size_t>(n) + 4);
    for (int i = 0; i < n; ++i) {
      const double a = 2 * pi * i / n;
      nodes[static_cast<size_t>(i)].u = 0.5 + 0.5 * std::cos(a);
      nodes[static_cast<size_t>(i)].v = 0.5 + 0.5 * std::sin(a);
      nodes[static_cast<size_t>(i)].next = &nodes[static_cast<size_t>((i + 1) % n)];
    }
    const double hole[8] = {0.4, 0.4, 0.4, 0.6, 0.6, 0.6, 0.6, 0.4};
    for (int i = 0; i < 4; ++i) {
      uv_node& h = nodes[static_cast<size_t>(n + i)];
      h.u = hole[2 * i];
      h.v = hole[2 * i + 1];
      h.next = &nodes[static_cast<size_t>(n + (i + 1) % 4)];
    }
    uv_node* heads[2] = {&nodes[0], &nodes[static_cast<size_t>(n)]};
    int count = 2, ntri = 0, removed = 0;
    long emitted = 0;
    auto t2 = std::chrono::steady_clock::now();
    const int rc = triangulate_loops(&count, heads, &ntri, &removed, count_triangle, &emitted);
    auto t3 = std::chrono::steady_clock::now();
    if (rc != 0) {
      std::fprintf(stderr, "triangulation failed with %d\n", rc);
      return 1;
    }
    triangle_rates.push_back(double(emitted) / std::chrono::duration<double>(t3 - t2).count());
    std::printf("run %d: %ld of %ld inside, %.3g queries/s; %ld triangles, %.3g triangles/s\n", r, inside, queries,
                classify_rates.back(), emitted, triangle_rates.back());
  }
  std::printf("median: %.3g classifications/s over %d chain points, %.3g triangles/s for a ring of %d nodes\n",
              median(classify_rates), n + 5, median(triangle_rates), n);
  return 0;
}
