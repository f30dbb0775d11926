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
#include <vector>

#include "cartesian/cart_mesh.h"
#include "utils/messages.h"

using namespace gridbrick;

namespace {

struct soup {
  std::vector<vec3> points;
  std::vector<FacetTriangle> tris;
  int point(double x, double y, double z) {
    vec3 p;
    p.pt[0] = x;
    p.pt[1] = y;
    p.pt[2] = z;
    points.push_back(p);
    return static_cast<int>(points.size()) - 1;
  }
};

// A lat-long sphere of about n triangles.
void sphere(soup& s, const double c[3], double r, int n, int family) {
  const double pi = 3.14159265358979323846;
  int n_lat = static_cast<int>(std::sqrt(n / 4.0));
  if (n_lat < 3) n_lat = 3;
  const int n_lon = 2 * n_lat;
  const int north = s.point(c[0], c[1], c[2] + r);
  const int first = static_cast<int>(s.points.size());
  for (int i = 1; i < n_lat; ++i)
    for (int j = 0; j < n_lon; ++j) {
      const double th = pi * i / n_lat, ph = 2 * pi * j / n_lon;
      s.point(c[0] + r * std::sin(th) * std::cos(ph), c[1] + r * std::sin(th) * std::sin(ph), c[2] + r * std::cos(th));
    }
  const int south = s.point(c[0], c[1], c[2] - r);
  auto at = [&](int ring, int j) { return first + ring * n_lon + (j % n_lon); };
  auto tri = [&](int a, int b, int d) { s.tris.push_back(FacetedGeometry::new_triangle(a, b, d, family)); };
  for (int j = 0; j < n_lon; ++j) tri(north, at(0, j), at(0, j + 1));
  for (int i = 0; i + 1 < n_lat - 1; ++i)
    for (int j = 0; j < n_lon; ++j) {
      tri(at(i, j), at(i + 1, j), at(i + 1, j + 1));
      tri(at(i, j), at(i + 1, j + 1), at(i, j + 1));
    }
  for (int j = 0; j < n_lon; ++j) tri(south, at(n_lat - 2, j + 1), at(n_lat - 2, j));
}

void box(soup& s, double lo, double hi, int family) {
  int v[8];
  for (int c = 0; c < 8; ++c) v[c] = s.point(c & 1 ? hi : lo, c & 2 ? hi : lo, c & 4 ? hi : lo);
  static constexpr int q[6][4] = {{0, 2, 6, 4}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 5, 7, 6}};
  for (const auto& f : q) {
    s.tris.push_back(FacetedGeometry::new_triangle(v[f[0]], v[f[1]], v[f[2]], family));
    s.tris.push_back(FacetedGeometry::new_triangle(v[f[0]], v[f[2]], v[f[3]], family));
  }
}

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
  fix_refinement_range(cart_mesh->settings);
  soup s;
  if (n_spheres == 1) {
    const double c[3] = {0.0, 0.0, 0.0};
    sphere(s, c, 1.0, n_tris, 1);
  } else {
    // Spheres on a line inside a box that encloses them all.
    const double r = 0.8 / n_spheres;
    for (int k = 0; k < n_spheres; ++k) {
      const double c[3] = {-1.0 + (2 * k + 1) * (2.0 / (2 * n_spheres)), 0.05 * k, 0.0};
      sphere(s, c, r, n_tris / n_spheres, 2 + k);
    }
    box(s, -1.2, 1.2, 1);
  }
  FacetedGeometry& g = cart_mesh->geometry;
  g.install(std::move(s.points), std::move(s.tris), 0);
  if (g.compute_bbox() != 0) return 1;
  g.compute_triangle_bboxes();
  g.build_tree();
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
  if (cart_mesh->make_initial_grid(1) != 0 || cart_mesh->refine() != 0) {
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
