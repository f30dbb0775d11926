// Refinement of the octree around a closed triangulated sphere, or several spheres in a box, of
// any triangle count: prints cells, faces, wall time, cells per second and peak resident memory
// per cell. Also writes the model as a domain file of triangles with -write PATH.
//
//   bench_refine [-tris N] [-spheres K] [-ref L] [-ratio R] [-lay N] [-write PATH]
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "cartesian/cart_mesh.h"
#include "cartesian/octree/initial_grid.h"
#include "utils/messages.h"

#include "../models/bodies.h"
#include "../models/faceted.h"

using namespace gridbrick;

namespace {

long peak_rss_kb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  int n_tris = 20000, n_spheres = 1, ref = 7, ratio = 2, layers = 1;
  const char* write_path = nullptr;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "-tris")) n_tris = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "-spheres")) n_spheres = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "-ref")) ref = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "-ratio")) ratio = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "-lay")) layers = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "-write")) write_path = argv[i + 1];
    else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 1;
    }
  }
  if (n_tris < 16 || n_spheres < 1 || ref < 0 || (ratio != 2 && ratio != 3) || layers < 0) {
    std::fprintf(stderr, "bad arguments\n");
    return 1;
  }
  set_messages_enabled(0);
  create_cart_mesh();
  cart_mesh->settings.transition_ratio = ratio;
  fix_refinement_range(*cart_mesh);
  bench_models::triangle_soup s;
  bench_models::add_spheres_in_box(s, n_tris, n_spheres);
  FacetedGeometry& g = cart_mesh->geometry;
  if (bench_models::install_with_tree(g, std::move(s)) != 0) return 1;
  if (write_path && g.write_domain_file(write_path) != 0) return 1;
  for (int a = 0; a < 3; ++a) {
    cart_mesh->settings.bbox[0][a] = g.bbox_min[a] - 0.5;
    cart_mesh->settings.bbox[1][a] = g.bbox_max[a] + 0.5;
  }
  cart_mesh->settings.bbox_given = 1;
  cart_mesh->settings.max_refinement = ref;
  cart_mesh->settings.min_size = 1e9f;
  cart_mesh->settings.n_buffer_layers = layers;
  const long rss0 = peak_rss_kb();
  const auto t0 = std::chrono::steady_clock::now();
  if (make_initial_grid(*cart_mesh, 1) != 0 || cart_mesh->refine() != 0) {
    std::fprintf(stderr, "refinement failed\n");
    return 1;
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const long rss = peak_rss_kb();
  const int cells = cart_mesh->n_cells;
  std::printf("triangles %d  levels %d  ratio %d  cells %d  faces %d  edges %d\n", g.n_tris(), ref,
              ratio, cells, cart_mesh->total_faces(), cart_mesh->n_edges);
  std::printf("wall %.3f s  cells/s %.0f  peak RSS %ld kB  bytes/cell %.1f (above start %.1f)\n", secs,
              cells / (secs > 0 ? secs : 1e-9), rss, cells ? rss * 1024.0 / cells : 0.0,
              cells ? (rss - rss0) * 1024.0 / cells : 0.0);
  delete cart_mesh;
  return 0;
}
