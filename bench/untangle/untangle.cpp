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

#include "../models/hex_block.h"

using namespace gridbrick;

namespace {

int quiet(const char*, ...) { return 0; }

// Outer vertices of dimension 0 (fixed: the block has no model to project onto).
struct block : bench_models::hex_block {
  explicit block(int size) : hex_block(size, 0, false) {}
};

using bench_models::median_seconds;

// A fingerprint of the results: every vertex position and every hexahedron's queued ratio and
// aspect, so a faster build can be checked to give the same mesh bit for bit.
struct fingerprint {
  unsigned long long h = 1469598103934665603ull;
  void add(const void* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) h = (h ^ static_cast<const unsigned char*>(p)[i]) * 1099511628211ull;
  }
};

unsigned long long mesh_fingerprint(std_mesh& mesh) {
  fingerprint f;
  (void)mesh.enumerate_vertices(
      [](base_vertex* v, void* u) {
        vec3 p;
        float s[3];
        v->get_double(p);
        v->get_single(s);
        static_cast<fingerprint*>(u)->add(&p, sizeof p);
        static_cast<fingerprint*>(u)->add(s, sizeof s);
      },
      &f, 1);
  (void)mesh.enumerate_elements(
      HEXA_8,
      [](element* e, void* u) {
        const double r = element_ratio(e);
        const float a = cached_hexa_aspect(e);
        static_cast<fingerprint*>(u)->add(&r, sizeof r);
        static_cast<fingerprint*>(u)->add(&a, sizeof a);
      },
      &f, 1);
  return f.h;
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
  std::printf("results after smoothing: %016llx\n", mesh_fingerprint(b.mesh));
  report("Laplace sweep", verts, median_seconds([&] { laplace_smooth_mesh(b.mesh, 1, nullptr, 0, 0, nullptr); }),
         "vertices");
  std::printf("results after Laplace:   %016llx\n", mesh_fingerprint(b.mesh));
  remove_mesh_queues(&b.mesh);
  return 0;
}
