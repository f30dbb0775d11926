// Benchmark of the edits of surface triangulations: a triangulated unit square of n x n cells (two
// triangles a cell; n = 317 gives about 200,000 triangles) gets its point index, then points
// inserted on cell diagonals and inside triangles (about half each, in the left half of the square;
// an attempt whose diagonal is no longer an edge or whose triangle lies right is not counted),
// then the other diagonal of distinct cells of the right half recovered as an edge by swaps.
// Prints the counts, the seconds of each phase and the peak resident memory.
//
//   bench_surface_edits [cells_per_side [insertions [edges]]]   (defaults 317 10000 10000)
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "geometry/model.h"
#include "geometry/proj_malloc.h"
#include "geometry/surface.h"
#include "geometry/tri_insert.h"
#include "geometry/tri_point_index.h"

using namespace gridbrick;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

long peak_rss_bytes() {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss * 1024L;
}

// A fixed linear congruential sequence: the same edits every run.
struct sequence {
  uint64_t state = 0x2545F4914F6CDD1Dull;
  uint32_t next(uint32_t n) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>((state >> 33) % n);
  }
};

int point_of(int n, int i, int j) { return j * (n + 1) + i; }

unstruct_surface* square(int n) {
  auto* s = proj_make<unstruct_surface>();
  s->npnts = (n + 1) * (n + 1);
  s->pnts = static_cast<float*>(proj_malloc(sizeof(float) * 3 * static_cast<uint64_t>(s->npnts)));
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) {
      float* p = s->pnts + 3 * point_of(n, i, j);
      p[0] = float(i) / float(n);
      p[1] = float(j) / float(n);
      p[2] = 0.0f;
    }
  const int m = 2 * n * n;
  int* t = static_cast<int*>(proj_malloc(sizeof(int) * 3 * static_cast<uint64_t>(m)));
  int k = 0;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const int a = point_of(n, i, j), b = point_of(n, i + 1, j), c = point_of(n, i + 1, j + 1), d = point_of(n, i, j + 1);
      const int q[6] = {a, b, c, a, c, d};
      for (int x : q) t[k++] = x;
    }
  unstruct_surface_set_triangles(s, m, t);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 317;
  const int insertions = argc > 2 ? std::atoi(argv[2]) : 10000;
  const int edges = argc > 3 ? std::atoi(argv[3]) : 10000;
  if (n < 4 || insertions < 0 || edges < 0 || static_cast<long>(edges) > static_cast<long>(n / 2) * n) {
    std::fprintf(stderr, "usage: bench_surface_edits [cells_per_side >= 4 [insertions [edges <= n/2 * n]]]\n");
    return 1;
  }
  pj_set_current_model(pj_new_model());
  unstruct_surface* s = square(n);
  const int triangles0 = s->n_tris();

  auto t0 = std::chrono::steady_clock::now();
  (void)unstruct_surface_build_point_index(s);
  const double index_seconds = seconds_since(t0);

  sequence rng;
  const int left = n / 2;
  int inserted = 0;
  long attempts = 0;
  t0 = std::chrono::steady_clock::now();
  for (int k = 0; inserted < insertions && attempts < 20L * insertions; ++k, ++attempts) {
    const int i = static_cast<int>(rng.next(static_cast<uint32_t>(left)));
    const int j = static_cast<int>(rng.next(static_cast<uint32_t>(n)));
    if (k % 2 == 0) {
      // A point on the diagonal of the cell, wherever earlier splits left it.
      const int a = point_of(n, i, j), c = point_of(n, i + 1, j + 1);
      int on[4];
      if (unstruct_surface_triangles_with_edge(s, a, c, 4, on) == 0) continue;
      const float f = 0.25f + 0.5f * float(rng.next(1000)) / 1000.0f;
      float p[3];
      for (int q = 0; q < 3; ++q) p[q] = s->pnts[3 * a + q] + f * (s->pnts[3 * c + q] - s->pnts[3 * a + q]);
      inserted += insert_point(s, a, c, p) >= 0;
    } else {
      // A point inside a triangle of the left half taken at random from the current list.
      const int t = static_cast<int>(rng.next(static_cast<uint32_t>(s->n_tris())));
      const int* q = s->root.tris + 3 * t;
      const float* A = s->pnts + 3 * q[0];
      if (A[0] > 0.5f) continue;
      const int corners[3] = {q[0], q[1], q[2]};
      float p[3];
      for (int d = 0; d < 3; ++d) p[d] = (s->pnts[3 * q[0] + d] + s->pnts[3 * q[1] + d] + s->pnts[3 * q[2] + d]) / 3.0f;
      inserted += insert_point_in_triangle(s, corners, p) >= 0;
    }
  }
  const double insert_seconds = seconds_since(t0);

  // Distinct cells of the right half: every cell of a column block once.
  int recovered = 0;
  t0 = std::chrono::steady_clock::now();
  for (int k = 0; k < edges; ++k) {
    const int i = left + k % (n - left);
    const int j = (k / (n - left)) % n;
    recovered += include_edge(s, point_of(n, i + 1, j), point_of(n, i, j + 1), 0);
  }
  const double edge_seconds = seconds_since(t0);

  std::printf("square %d x %d cells: %d triangles, %d points\n", n, n, triangles0, (n + 1) * (n + 1));
  std::printf("point index: %.3f s\n", index_seconds);
  std::printf("insertions: %d (%ld attempts) in %.3f s\n", inserted, attempts, insert_seconds);
  std::printf("edges recovered: %d of %d in %.3f s\n", recovered, edges, edge_seconds);
  std::printf("total edits: %.3f s; now %d triangles, %d points\n", insert_seconds + edge_seconds, s->n_tris(), s->npnts);
  std::printf("peak resident memory: %.1f MB\n", double(peak_rss_bytes()) / (1024.0 * 1024.0));
  proj_destroy(s);
  pj_delete_model(0);
  return 0;
}
