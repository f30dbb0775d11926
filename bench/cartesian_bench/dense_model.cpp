// The dense model of the default-run benchmark: a bumpy closed body of small irregular triangles
// with four detached thin fins (sharp edges), written as a domain file of triangles, as a CAD
// export of a vehicle part would be: the triangles far smaller than the finest cells.
//
//   bench_dense_model -tris N -write PATH
#include <cmath>
#include <cstdint>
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
  uint64_t state = 0x243f6a8885a308d3ull;
  // Uniform in [0, 1), the same on every run and platform.
  double jitter() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(state >> 11) * 0x1.0p-53;
  }
  int point(double x, double y, double z) {
    vec3 p;
    p.pt[0] = x;
    p.pt[1] = y;
    p.pt[2] = z;
    points.push_back(p);
    return static_cast<int>(points.size()) - 1;
  }
  // A quad as two triangles, split on a random diagonal so the triangles are irregular.
  void quad(int a, int b, int c, int d, int family) {
    if (jitter() < 0.5) {
      tris.push_back(FacetedGeometry::new_triangle(a, b, c, family));
      tris.push_back(FacetedGeometry::new_triangle(a, c, d, family));
    } else {
      tris.push_back(FacetedGeometry::new_triangle(a, b, d, family));
      tris.push_back(FacetedGeometry::new_triangle(b, c, d, family));
    }
  }
};

constexpr double pi = 3.14159265358979323846;

double bumps(double th, double ph) {
  return 1.0 + 0.08 * std::sin(5 * th) * std::cos(7 * ph) + 0.03 * std::sin(17 * th + 3 * ph) +
         0.01 * std::cos(41 * ph - 13 * th);
}

// A lat-long body of about n triangles with jittered rings and meridians.
void body(soup& s, int n, int family) {
  int n_lat = static_cast<int>(std::sqrt(n / 4.0));
  if (n_lat < 4) n_lat = 4;
  const int n_lon = 2 * n_lat;
  const int north = s.point(0, 0, bumps(0, 0));
  const int first = static_cast<int>(s.points.size());
  for (int i = 1; i < n_lat; ++i)
    for (int j = 0; j < n_lon; ++j) {
      const double th = pi * (i + 0.35 * (s.jitter() - 0.5)) / n_lat;
      const double ph = 2 * pi * (j + 0.35 * (s.jitter() - 0.5)) / n_lon;
      const double r = bumps(th, ph);
      s.point(r * std::sin(th) * std::cos(ph), r * std::sin(th) * std::sin(ph), r * std::cos(th));
    }
  const int south = s.point(0, 0, -bumps(pi, 0));
  auto at = [&](int ring, int j) { return first + ring * n_lon + (j % n_lon); };
  for (int j = 0; j < n_lon; ++j) s.tris.push_back(FacetedGeometry::new_triangle(north, at(0, j), at(0, j + 1), family));
  for (int i = 0; i + 1 < n_lat - 1; ++i)
    for (int j = 0; j < n_lon; ++j) s.quad(at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1), family);
  for (int j = 0; j < n_lon; ++j)
    s.tris.push_back(FacetedGeometry::new_triangle(south, at(n_lat - 2, j + 1), at(n_lat - 2, j), family));
}

// A thin closed slab (a fin) turned by angle about z, each face a jittered grid of m x m quads.
void fin(soup& s, double angle, int m, int family) {
  const double lo[3] = {1.25, -0.012, -0.45}, hi[3] = {1.9, 0.012, 0.45};
  const double c = std::cos(angle), sn = std::sin(angle);
  // The six faces as (fixed axis, side, first free axis, second free axis), outward by the order.
  static constexpr int faces[6][4] = {{0, 0, 2, 1}, {0, 1, 1, 2}, {1, 0, 0, 2}, {1, 1, 2, 0}, {2, 0, 1, 0}, {2, 1, 0, 1}};
  std::vector<int> grid(static_cast<std::size_t>((m + 1) * (m + 1)));
  for (const auto& f : faces) {
    for (int u = 0; u <= m; ++u)
      for (int v = 0; v <= m; ++v) {
        double p[3];
        p[f[0]] = f[1] ? hi[f[0]] : lo[f[0]];
        // Jitter only inside the face, so the slab's edges stay straight and shared.
        const double ju = (u > 0 && u < m) ? 0.3 * (s.jitter() - 0.5) : 0.0;
        const double jv = (v > 0 && v < m) ? 0.3 * (s.jitter() - 0.5) : 0.0;
        p[f[2]] = lo[f[2]] + (hi[f[2]] - lo[f[2]]) * (u + ju) / m;
        p[f[3]] = lo[f[3]] + (hi[f[3]] - lo[f[3]]) * (v + jv) / m;
        grid[static_cast<std::size_t>(u * (m + 1) + v)] = s.point(c * p[0] - sn * p[1], sn * p[0] + c * p[1], p[2]);
      }
    for (int u = 0; u < m; ++u)
      for (int v = 0; v < m; ++v) {
        auto g = [&](int a, int b) { return grid[static_cast<std::size_t>(a * (m + 1) + b)]; };
        s.quad(g(u, v), g(u + 1, v), g(u + 1, v + 1), g(u, v + 1), family);
      }
  }
}

}  // namespace

int main(int argc, char** argv) {
  int n_tris = 500000;
  const char* write_path = nullptr;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "-tris")) n_tris = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "-write")) write_path = argv[i + 1];
    else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 1;
    }
  }
  if (n_tris < 1000 || !write_path) {
    std::fprintf(stderr, "usage: bench_dense_model -tris N (at least 1000) -write PATH\n");
    return 1;
  }
  set_messages_enabled(0);
  soup s;
  body(s, n_tris * 7 / 10, 1);
  // The fins take the rest: 4 fins of 6 faces of m x m quads (the shared slab edges are not
  // welded: the duplicates are coincident, as on many exports).
  const int m = static_cast<int>(std::sqrt(n_tris * 3.0 / 10.0 / 48.0));
  for (int k = 0; k < 4; ++k) fin(s, k * pi / 2 + 0.3, m < 2 ? 2 : m, 2 + k);
  FacetedGeometry geometry;
  const std::size_t n = s.tris.size();
  geometry.install(std::move(s.points), std::move(s.tris), 0);
  if (geometry.compute_bbox() != 0) return 1;
  if (geometry.write_domain_file(write_path) != 0) return 1;
  std::printf("triangles %zu\n", n);
  return 0;
}
