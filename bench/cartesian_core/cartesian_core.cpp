// Benchmark of the mesher core on a faceted sphere: building the tree of triangle boxes, box
// queries with the exact triangle/box filter over a grid of cells, cell splits, and the inside
// test. Usage: bench_cartesian_core [subdivisions (default 7)] [cells per axis (default 64)]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "cartesian/cart_mesh.h"
#include "cartesian/geometry/predicates.h"
#include "utils/messages.h"

#include "../models/faceted.h"
#include "../models/spheres.h"

using namespace gridbrick;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int subdivisions = argc > 1 ? std::atoi(argv[1]) : 7;
  const int cells = argc > 2 ? std::atoi(argv[2]) : 64;
  if (subdivisions < 0 || subdivisions > 11 || cells < 1 || cells > 512) {
    std::fprintf(stderr, "usage: bench_cartesian_core [subdivisions 0..11] [cells per axis 1..512]\n");
    return 1;
  }
  set_messages_enabled(0);
  FacetedGeometry g;
  bench_models::triangle_soup s;
  bench_models::add_octahedral_sphere(s, subdivisions, 0);
  if (bench_models::install(g, std::move(s)) != 0) return 1;
  g.compute_triangle_bboxes();

  auto t0 = std::chrono::steady_clock::now();
  g.build_tree();
  const double t_build = seconds_since(t0);

  // Every cell of a cells^3 grid over the box: candidates from the tree, then the exact test.
  t0 = std::chrono::steady_clock::now();
  long long candidates = 0, hits = 0, cut_cells = 0;
  box_item_list list;
  const double lo = -1.0, step = 2.0 / cells;
  for (int i = 0; i < cells; ++i) {
    for (int j = 0; j < cells; ++j) {
      for (int k = 0; k < cells; ++k) {
        const double box[6] = {lo + i * step, lo + j * step, lo + k * step,
                               lo + (i + 1) * step, lo + (j + 1) * step, lo + (k + 1) * step};
        list.clear();
        g.query_tree(box, list);
        candidates += list.size();
        int cut = 0;
        for (int64_t t : list) cut += triangle_box_overlap(g, g.tris[t], box);
        hits += cut;
        cut_cells += cut > 0;
      }
    }
  }
  const double t_query = seconds_since(t0);
  const double n_cells = double(cells) * cells * cells;

  // Splits: every cell of a fresh mesh split along x, y and z (ratio 2) until 8^3 x 8 cells.
  create_cart_mesh();
  CartMesh* mesh = cart_mesh;
  t0 = std::chrono::steady_clock::now();
  const int r = mesh->resolved.axis_extent[0] / 64;
  for (int i = 0; i < 64; ++i) {
    for (int j = 0; j < 64; ++j) {
      for (int k = 0; k < 64; ++k) {
        const int ijk[3] = {i * r, j * r, k * r}, size[3] = {r, r, r};
        Hex* h = new_hex(mesh, ijk, size);
        const int32_t few[4] = {1, 2, 3, 4};
        h->set_triangles(mesh, few, 4);
        mesh->add_cell(h);
      }
    }
  }
  for (int axis = 0; axis < 3; ++axis) {
    const int n = mesh->n_cells;
    for (int c = 0; c < n; ++c) mesh->cells[c]->split(mesh, axis, 1);
  }
  const double t_split = seconds_since(t0);
  const int n_split = mesh->n_cells;

  // The inside test from points on a line through the sphere.
  t0 = std::chrono::steady_clock::now();
  int inside = 0;
  const int n_points = 2000;
  for (int p = 0; p < n_points; ++p) {
    const double q[3] = {-1.2 + 2.4 * (p + 0.5) / n_points, 0.013, 0.021};
    inside += g.point_inside(q) == 3;
  }
  const double t_inside = seconds_since(t0);

  std::printf("triangles %d, tree build %.3f s (%.0f triangles/s)\n", g.n_tris(), t_build, g.n_tris() / t_build);
  std::printf("cells %.0f, candidates %lld, overlaps %lld, cut cells %lld, query+filter %.3f s (%.0f cells/s)\n",
              n_cells, candidates, hits, cut_cells, t_query, n_cells / t_query);
  std::printf("splits to %d cells, %.3f s (%.0f cells/s)\n", n_split, t_split, (n_split - 262144) / t_split);
  std::printf("inside tests %d (%d inside), %.3f s (%.0f points/s)\n", n_points, inside, t_inside, n_points / t_inside);
  delete cart_mesh;
  return 0;
}
