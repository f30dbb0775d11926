// Kernel hot paths: building and querying the search tree over n boxes, and the per-vertex
// small solves (3x3 Cramer solve, raw 3x3 Gauss-Jordan inverse, tvMatrix 3x3 inverse).
// Usage: bench_geoprim [n]. Prints the wall time of each in milliseconds.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "geoprim/park_miller.h"
#include "geoprim/point_ops.h"
#include "geoprim/search_tree.h"
#include "geoprim/tv_matrix.h"

using namespace gridbrick;

namespace {

// Fills a vector with random boxes, builds one search tree over pointers to them and queries it
// with n further random boxes, then runs three small 3x3 solvers n times each. The tree sees
// opaque items: box_of turns an item back into its bounds during the build, and count_hit adds up
// the hits through the user pointer. The items point into the box vector, so that vector must not
// be resized while the tree is in use.
struct box {
  float mn[3], mx[3];
};

void box_of(search_item item, float mn[3], float mx[3]) {
  const box* b = static_cast<const box*>(item);
  for (int k = 0; k < 3; k++) {
    mn[k] = b->mn[k];
    mx[k] = b->mx[k];
  }
}

void count_hit(search_item, void* data) { ++*static_cast<long*>(data); }

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  long n = argc > 1 ? std::atol(argv[1]) : 1000000;
  // The upper bound keeps n within int, which the tree build takes; text that is not a number
  // parses as 0 and is rejected here.
  if (n <= 0 || n > 100000000) {
    std::fprintf(stderr, "bench_geoprim: count must be in 1 .. 100000000\n");
    return 1;
  }
  park_miller rng(12345);
  auto u = [&] { return float(rng.next()) / 32767.0f; };
  std::vector<box> boxes(static_cast<std::size_t>(n));
  std::vector<search_item> items(static_cast<std::size_t>(n));
  for (long i = 0; i < n; i++) {
    box& b = boxes[std::size_t(i)];
    for (int k = 0; k < 3; k++) {
      b.mn[k] = u() * 100.0f;
      b.mx[k] = b.mn[k] + u() * 0.5f;
    }
    items[std::size_t(i)] = &b;
  }
  auto t0 = std::chrono::steady_clock::now();
  search_tree tree;
  tree.build(int(n), items.data(), box_of);
  double build_ms = ms_since(t0);
  t0 = std::chrono::steady_clock::now();
  long hits = 0;
  // The random numbers are drawn inside the timed loop, so their cost is part of the query time.
  for (long q = 0; q < n; q++) {
    float mn[3], mx[3];
    for (int k = 0; k < 3; k++) {
      mn[k] = u() * 100.0f;
      mx[k] = mn[k] + 0.5f;
    }
    tree.query(mn, mx, count_hit, &hits);
  }
  double query_ms = ms_since(t0);

  double M[9] = {4, 1, 2, 0.5, 3, 1, 2, 1, 5}, b[3] = {1, 2, 3}, x[3], sum = 0;
  t0 = std::chrono::steady_clock::now();
  for (long i = 0; i < n; i++) {
    b[0] = double(i & 1023);
    (void)mat3_solve(M, b, x);
    // The sum is printed at the end, which gives the solves a visible result and keeps them from
    // being dropped as dead code.
    sum += x[0];
  }
  double solve_ms = ms_since(t0);
  t0 = std::chrono::steady_clock::now();
  for (long i = 0; i < n; i++) {
    double a[9], r[9] = {0};
    for (int k = 0; k < 9; k++) a[k] = M[k];
    // The first entry runs from 4 to 11, so the determinant is 44.5 + 14 * (i & 7), between 44.5
    // and 142.5, and the matrix is never singular.
    a[0] += double(i & 7);
    (void)gauss_jordan(a, 3, r, 3);
    sum += a[0];
  }
  double gj_ms = ms_since(t0);
  t0 = std::chrono::steady_clock::now();
  for (long i = 0; i < n; i++) {
    tvMatrix m(3, M), inv;
    *m.at(0, 0) += double(i & 7);
    (void)m.inverse(inv);
    sum += inv.get(0, 0);
  }
  double inv_ms = ms_since(t0);
  std::printf("n %ld\nsearch_tree build %.1f ms\nsearch_tree %ld queries %.1f ms (%ld hits)\n", n, build_ms, n,
              query_ms, hits);
  std::printf("mat3_solve %.1f ms\ngauss_jordan 3x3 %.1f ms\ntvMatrix 3x3 inverse %.1f ms\n(checksum %g)\n", solve_ms,
              gj_ms, inv_ms, sum);
  return 0;
}
