// Benchmark of the hexahedral repair passes and of the untangler on an N x N x N block of HEXA_8
// with its boundary QUAD_4, every inner vertex jittered (fixed seed) and one in 500 pushed along
// its diagonal until hexahedra turn over. Prints elements (or vertices) per second of each pass,
// the median of three runs.
//
//   bench_hexa_repair [N]     (N = 100 by default: a million hexahedra)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "cartesian/cart_mesh.h"
#include "cartesian/classify/material_regions.h"
#include "cartesian/geometry/adt.h"
#include "cartesian/geometry/faceted_geometry.h"
#include "geometry/material_point.h"
#include "geometry/model.h"
#include "mesh/element_type.h"
#include "mesh/hexa_side_table.h"
#include "mesh/std_mesh.h"
#include "smoothing/hexa_repair/bad_hexas.h"
#include "smoothing/hexa_repair/hexa_repair.h"
#include "smoothing/hexa_repair/inverted_hexas.h"
#include "smoothing/hexa_repair/quad_splits.h"
#include "smoothing/hexa_repair/ysplit.h"
#include "smoothing/optimiser/untangle_vertex.h"
#include "utils/family_table.h"
#include "utils/messages.h"

#include "../models/hex_block.h"

using namespace gridbrick;

namespace {

int quiet(const char*, ...) { return 0; }

// Outer vertices of dimension 2, with a quad on every outer face.
struct block : bench_models::hex_block {
  explicit block(int size) : hex_block(size, 2, true) {}
};

using bench_models::median_seconds;

void report(const char* what, double count, double seconds, const char* unit) {
  std::printf("%-34s %10.0f %s in %8.4f s: %8.2f million %s/s\n", what, count, unit, seconds, count / seconds / 1e6,
              unit);
}

// A fresh block cut by a wall of two model triangles at x = n / 2, with a material point on each
// side: the seconds of cut_material_regions alone, the median of three blocks.
double material_regions_seconds(int n) {
  if (!pj_model_ensure()) return 0;
  const int fluid = family_number("FLUID", silent_printer, 1), solid = family_number("SOLID", silent_printer, 1);
  const float left[3] = {0.5f, 0.5f, 0.5f}, right[3] = {static_cast<float>(n) - 0.5f, 0.5f, 0.5f};
  (void)pj_new_material_point(left, fluid, "fluid", -1);
  (void)pj_new_material_point(right, solid, "solid", -1);
  create_cart_mesh();
  FacetedGeometry& g = cart_mesh->geometry;
  const double x = n / 2.0, lo = -1.0, hi = n + 1.0;
  std::vector<vec3> points = {vec3(x, lo, lo), vec3(x, hi, lo), vec3(x, lo, hi), vec3(x, hi, hi)};
  std::vector<FacetTriangle> tris = {FacetedGeometry::new_triangle(0, 1, 3, 3), FacetedGeometry::new_triangle(0, 3, 2, 3)};
  g.install(std::move(points), std::move(tris), 0);
  (void)g.compute_bbox();
  g.compute_triangle_bboxes();
  g.build_tree();
  double t[3];
  for (double& s : t) {
    block b(n);
    material_region_settings settings;
    settings.surface_projection_factor = 0;
    const auto t0 = std::chrono::steady_clock::now();
    (void)cut_material_regions(b.mesh, settings);
    s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  delete cart_mesh;
  cart_mesh = nullptr;
  pj_delete_model(0);
  std::sort(t, t + 3);
  return t[1];
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 100;
  if (n < 4 || n > 400) {
    std::fprintf(stderr, "usage: bench_hexa_repair [N], 4 <= N <= 400\n");
    return 1;
  }
  message_print_fn = &quiet;
  block b(n);
  const double hexas = b.mesh.n_elements(HEXA_8), quads = b.mesh.n_elements(QUAD_4), verts = b.mesh.n_vertices();
  std::printf("block %d^3: %.0f hexahedra, %.0f quads, %.0f vertices, %d inverted\n", n, hexas, quads, verts,
              count_inverted_hexas(b.mesh));
  report("hexa_side_table (build)", hexas, median_seconds([&] { const hexa_side_table t(b.mesh); }), "hexahedra");
  report("count_inverted_hexas", hexas, median_seconds([&] { (void)count_inverted_hexas(b.mesh); }), "hexahedra");
  // The untangler's vertex sweep: no hexahedron marked, then the marks of the inverted count.
  optsm_context* context = nullptr;
  if (optsm_create(3, -1, -1, -1.0, &context) != 0) return 1;
  (void)b.mesh.enumerate_elements(0, [](element* e, void*) { e->set_mark(0); }, nullptr, 1);
  report("untangle sweep, nothing marked", verts,
         median_seconds([&] { (void)b.mesh.enumerate_vertices(untangle_vertex_cb, context, 1); }), "vertices");
  const int inverted = count_inverted_hexas(b.mesh);
  int marked_vertices = 0;
  (void)b.mesh.enumerate_vertices(
      [](base_vertex* v, void* u) {
        element* e;
        for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i))
          if (e->mark()) {
            ++*static_cast<int*>(u);
            return;
          }
      },
      &marked_vertices, 1);
  const double untangle_s = median_seconds([&] { (void)b.mesh.enumerate_vertices(untangle_vertex_cb, context, 1); });
  std::printf("untangle sweep: %d inverted hexahedra, %d vertices with a marked hexahedron\n", inverted,
              marked_vertices);
  report("  patches untangled", marked_vertices, untangle_s, "patches");
  (void)optsm_release(context);
  report("diagonal sweep (diagonal_smooth_hexa)", hexas,
         median_seconds([&] { (void)b.mesh.enumerate_elements(HEXA_8, diagonal_smooth_hexa, nullptr, 1); }), "hexahedra");
  report("delete_bad_hexas", hexas, median_seconds([&] { (void)delete_bad_hexas(b.mesh); }), "hexahedra");
  report("split_bad_quads", quads, median_seconds([&] { (void)split_bad_quads(b.mesh); }), "quads");
  report("ysplit_hexas", quads + verts, median_seconds([&] { (void)ysplit_hexas(b.mesh); }), "elements");
  report("fix_inverted_hexas (whole repair)", hexas, median_seconds([&] { fix_inverted_hexas(b.mesh); }), "hexahedra");
  std::printf("inverted after: %d\n", count_inverted_hexas(b.mesh));
  report("cut_material_regions (two regions)", hexas, material_regions_seconds(n), "hexahedra");
  return 0;
}
