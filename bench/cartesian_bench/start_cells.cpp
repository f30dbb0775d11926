// The start of the default run on its dense model, at 1, 2, 4 and 8 threads: the tree of the
// triangle boxes (built anew each pass) and the start cells' triangle lists (the tree query of
// every start cell). Prints per thread count and stage the median seconds over several passes,
// the speed-up against one thread, and a digest of the lists (which must be the same on every
// line: the tree and the lists do not depend on the thread count).
//
//   bench_start_cells [-tris N] [-divisions D] [-passes P]
//
// The default run itself starts from one cell, whose list is the whole surface; many start cells
// come from -grid files, keypoint splits and aspect ratios.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "cartesian/cart_mesh.h"
#include "cartesian/octree/initial_grid.h"
#include "utils/messages.h"

#include "../models/dense_body.h"
#include "../models/faceted.h"

using namespace gridbrick;

namespace {

constexpr double pi = 3.14159265358979323846;

uint64_t lists_digest(const CartMesh& m) {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](uint64_t v) { h = (h ^ v) * 1099511628211ull; };
  for (int i = 0; i < m.n_cells; ++i) {
    const Hex* c = m.cells[i];
    mix(static_cast<uint64_t>(c->n_triangles));
    mix(static_cast<uint64_t>(c->mark()));
    for (int32_t t = 0; t < c->n_triangles; ++t) mix(static_cast<uint64_t>(c->triangles[t]));
  }
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  int n_tris = 500000, divisions = 33, passes = 7;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "-tris")) n_tris = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "-divisions")) divisions = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "-passes")) passes = std::atoi(argv[i + 1]);
    else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 1;
    }
  }
  if (n_tris < 1000 || divisions < 2 || divisions > 129 || passes < 1) {
    std::fprintf(stderr, "usage: bench_start_cells [-tris N >= 1000] [-divisions 2..129] [-passes P >= 1]\n");
    return 1;
  }
  set_messages_enabled(0);
  create_cart_mesh();
  CartMesh& m = *cart_mesh;
  fix_refinement_range(m);
  bench_models::triangle_soup s;
  bench_models::uniform_sequence jitter(0x243f6a8885a308d3ull);
  bench_models::add_bumpy_body(s, jitter, n_tris * 7 / 10, 1);
  const int fin = static_cast<int>(std::sqrt(n_tris * 3.0 / 10.0 / 48.0));
  for (int k = 0; k < 4; ++k) bench_models::add_fin(s, jitter, k * pi / 2 + 0.3, fin < 2 ? 2 : fin, 2 + k);
  if (bench_models::install_with_tree(m.geometry, std::move(s)) != 0) return 1;
  for (int a = 0; a < 3; ++a) {
    m.settings.bbox[0][a] = m.geometry.bbox_min[a] - 0.1;
    m.settings.bbox[1][a] = m.geometry.bbox_max[a] + 0.1;
    m.settings.start_divisions[a] = divisions;
  }
  m.settings.bbox_given = 1;
  m.settings.max_refinement = 1;
  m.settings.min_size = 1e9f;
  if (make_initial_grid(m, 1) != 0) {
    std::fprintf(stderr, "start grid failed\n");
    return 1;
  }
  int listed = 0;
  for (int i = 0; i < m.n_cells; ++i) listed += m.cells[i]->n_triangles > 0 ? 1 : 0;
  std::printf("triangles %d  start cells %d  listing cells %d  passes %d\n", m.geometry.n_tris(), m.n_cells, listed,
              passes);
  std::printf("%-8s %11s %9s %11s %9s %18s\n", "threads", "tree s", "speed-up", "lists s", "speed-up", "digest");
  double one[2] = {0.0, 0.0};
  for (const int threads : {1, 2, 4, 8}) {
    m.n_threads = threads;
    std::vector<double> t[2];
    for (int p = 0; p < passes; ++p) {
      const auto t0 = std::chrono::steady_clock::now();
      m.geometry.build_tree(threads);
      t[0].push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    // The lists after the tree's passes, as a run makes them once the tree is built.
    for (int p = 0; p < passes; ++p) {
      const auto t0 = std::chrono::steady_clock::now();
      m.intersect_initial_cells();
      t[1].push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    double median[2];
    for (int k = 0; k < 2; ++k) {
      std::sort(t[k].begin(), t[k].end());
      median[k] = t[k][t[k].size() / 2];
      if (threads == 1) one[k] = median[k];
    }
    std::printf("%-8d %11.4f %9.2f %11.4f %9.2f %18llx\n", threads, median[0], median[0] > 0 ? one[0] / median[0] : 0.0,
                median[1], median[1] > 0 ? one[1] / median[1] : 0.0, static_cast<unsigned long long>(lists_digest(m)));
  }
  delete cart_mesh;
  cart_mesh = nullptr;
  return 0;
}
