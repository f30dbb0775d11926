// Benchmark of the untangler and the hexahedral smoothers on an N x N x N block of HEXA_8, every
// inner vertex jittered (fixed seed) and one in 512 pushed along its diagonal until hexahedra
// turn over. Prints the median of three runs of: the untangler's vertex sweep with nothing
// marked, the patches untangled in a sweep over the marked hexahedra, one pass of the
// common-step gradient smoother and one Laplace sweep.
//
//   bench_untangle [N]     (N = 100 by default: a million hexahedra)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "mesh/element_type.h"
#include "mesh/std_mesh.h"
#include "smoothing/hexa_repair/inverted_hexas.h"
#include "smoothing/optimiser/untangle_vertex.h"
#include "smoothing/smooth/hexa_smoothing.h"
#include "smoothing/smooth/laplace_smoothing.h"
#include "smoothing/smoother_mesh/quality_queues.h"
#include "utils/messages.h"

using namespace gridbrick;

namespace {

int quiet(const char*, ...) { return 0; }

struct block {
  std_mesh mesh;
  int n;
  std::vector<base_vertex*> v;
  base_vertex* at(int i, int j, int k) const { return v[(std::size_t(k) * (n + 1) + j) * (n + 1) + i]; }

  explicit block(int size) : n(size) {
    std::mt19937 random(12345);
    std::uniform_real_distribution<double> jitter(-0.05, 0.05);
    v.reserve(std::size_t(n + 1) * (n + 1) * (n + 1));
    for (int k = 0; k <= n; ++k)
      for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
          base_vertex* w = mesh.new_vertex();
          const bool inner = i > 0 && j > 0 && k > 0 && i < n && j < n && k < n;
          // Outer vertices are fixed (dimension 0): the block has no model to project onto.
          w->set_dim(inner ? 3 : 0);
          w->set_position(inner ? vec3(i + jitter(random), j + jitter(random), k + jitter(random)) : vec3(i, j, k));
          v.push_back(w);
        }
    for (int k = 0; k < n; ++k)
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
          base_vertex* c[8];
          for (int q = 0; q < 8; ++q) c[q] = at(i + (q & 1), j + ((q >> 1) & 1), k + ((q >> 2) & 1));
          element* e = mesh.new_element(HEXA_8);
          e->connect(c, e->number(), 1);
        }
    for (int k = 2; k < n - 1; k += 8)
      for (int j = 2; j < n - 1; j += 8)
        for (int i = 2; i < n - 1; i += 8) {
          vec3 p;
          at(i, j, k)->get_double(p);
          at(i, j, k)->set_position(p + vec3(0.36, 0.36, 0.36));
        }
  }
};

template <class F>
double median_seconds(F&& f) {
  double t[3];
  for (double& s : t) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  std::sort(t, t + 3);
  return t[1];
}

void report(const char* what, double count, double seconds, const char* unit) {
  std::printf("%-36s %10.0f %s in %8.4f s: %8.3f million %s/s\n", what, count, unit, seconds, count / seconds / 1e6,
              unit);
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 100;
  if (n < 4 || n > 400) {
    std::fprintf(stderr, "usage: bench_untangle [N], 4 <= N <= 400\n");
    return 1;
  }
  message_print_fn = &quiet;
  block b(n);
  const double hexas = b.mesh.n_elements(HEXA_8), verts = b.mesh.n_vertices();
  std::printf("block %d^3: %.0f hexahedra, %.0f vertices, %d inverted\n", n, hexas, verts, count_inverted_hexas(b.mesh));
  optsm_context* context = nullptr;
  if (optsm_create(3, -1, -1, -1.0, &context) != 0) return 1;
  (void)b.mesh.enumerate_elements(0, [](element* e, void*) { e->set_mark(0); }, nullptr, 1);
  report("untangle sweep, nothing marked", verts,
         median_seconds([&] { (void)b.mesh.enumerate_vertices(untangle_vertex_cb, context, 1); }), "vertices");
  (void)count_inverted_hexas(b.mesh);
  int marked = 0;
  (void)b.mesh.enumerate_vertices(
      [](base_vertex* v, void* u) {
        element* e;
        for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i))
          if (e->mark()) {
            ++*static_cast<int*>(u);
            return;
          }
      },
      &marked, 1);
  // A relaxation of 0 computes every patch but moves nothing, so the three runs see one mesh.
  untangle_relaxation = 0.0f;
  report("patches untangled (marked vertices)", marked,
         median_seconds([&] { (void)b.mesh.enumerate_vertices(untangle_vertex_cb, context, 1); }), "patches");
  (void)optsm_release(context);
  // The queues are set up once outside the timing (the first smoothing call would do it).
  (void)init_element_ratios(&b.mesh, quiet, nullptr, nullptr, nullptr, 1.0f, nullptr, 0);
  report("hex_aspect_smooth_mesh, one pass", hexas, median_seconds([&] { hex_aspect_smooth_mesh(b.mesh, 1, 0); }),
         "hexahedra");
  report("Laplace sweep", verts, median_seconds([&] { laplace_smooth_mesh(b.mesh, 1, nullptr, 0, 0, nullptr); }),
         "vertices");
  remove_mesh_queues(&b.mesh);
  return 0;
}
