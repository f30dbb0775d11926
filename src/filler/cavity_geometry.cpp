// Crossing tests on exact orientation signs, the crossing parity and the triangle grid.
#include "filler/cavity_geometry.h"

#include <algorithm>
#include <cmath>

#include "geoprim/orient_predicates.h"

namespace gridbrick {

namespace {

int sign(double x) { return (x > 0) - (x < 0); }

}  // namespace

vec3 polygon_normal(const cavity& c, const int* nodes, int n) {
  vec3 s;
  for (int i = 0; i < n; ++i) {
    const vec3& a = c.nodes[static_cast<size_t>(nodes[i])];
    const vec3& b = c.nodes[static_cast<size_t>(nodes[(i + 1) % n])];
    s += vec3((a[1] - b[1]) * (a[2] + b[2]), (a[2] - b[2]) * (a[0] + b[0]), (a[0] - b[0]) * (a[1] + b[1]));
  }
  return s;
}

int segment_crosses_triangle(const vec3& p, const vec3& q, const vec3& a, const vec3& b, const vec3& c) {
  const int sp = sign(orient3d(a, b, c, p)), sq = sign(orient3d(a, b, c, q));
  // Both ends on one side, or the segment in the plane: no crossing.
  if (sp == sq) return 0;
  const int s1 = sign(orient3d(p, q, a, b)), s2 = sign(orient3d(p, q, b, c)), s3 = sign(orient3d(p, q, c, a));
  const int nonzero = (s1 != 0) + (s2 != 0) + (s3 != 0);
  const int sum = s1 + s2 + s3;
  if (nonzero == 0 || (sum != nonzero && sum != -nonzero)) return 0;
  // Through an edge or a corner, or an end in the plane: a touch, not a crossing.
  if (sp == 0 || sq == 0 || nonzero < 3) return -1;
  return 1;
}

int point_inside_shells(const cavity& c, const vec3& p) {
  vec3 lo = p, hi = p;
  for (const vec3& v : c.nodes) {
    lo = lo.min(v);
    hi = hi.max(v);
  }
  const double reach = 2.0 * (hi - lo).length() + 1.0;
  // Directions unlikely to run along a grid plane; a ray through an edge or a corner, or an end on
  // a wall, is tried again along the next one.
  static const double directions[][3] = {{0.5377, 0.3187, 0.7809}, {-0.6121, 0.7135, 0.3411}, {0.2246, -0.8512, 0.4745},
                                         {0.7071, 0.0123, -0.7070}, {-0.3333, -0.5555, -0.7615}};
  int count = 0;
  for (const auto& d : directions) {
    const vec3 q = p + vec3(d[0], d[1], d[2]) * reach;
    count = 0;
    bool degenerate = false;
    for (const cavity_wall& w : c.walls) {
      if (w.kind != wall_kind::shell) continue;
      const int tris[2][3] = {{0, 1, 2}, {0, 2, 3}};
      for (int t = 0; t < (w.n == 4 ? 2 : 1) && !degenerate; ++t) {
        const int r = segment_crosses_triangle(p, q, c.nodes[static_cast<size_t>(w.nodes[tris[t][0]])],
                                               c.nodes[static_cast<size_t>(w.nodes[tris[t][1]])],
                                               c.nodes[static_cast<size_t>(w.nodes[tris[t][2]])]);
        if (r < 0) degenerate = true;
        if (r == 1) ++count;
      }
      if (degenerate) break;
    }
    if (!degenerate) return count & 1;
  }
  return count & 1;
}

triangle_grid::triangle_grid(const vec3& lo, const vec3& hi, int expected) : lo_(lo) {
  const vec3 extent = hi - lo;
  const double longest = std::max({extent[0], extent[1], extent[2], 1e-300});
  const int per_axis = std::clamp(static_cast<int>(std::cbrt(std::max(expected, 1))), 1, 128);
  for (int a = 0; a < 3; ++a) n_[a] = std::max(1, static_cast<int>(per_axis * extent[a] / longest));
  for (int a = 0; a < 3; ++a) size_[a] = extent[a] > 0 ? extent[a] / n_[a] : 1.0;
  cells_.resize(static_cast<size_t>(n_[0]) * static_cast<size_t>(n_[1]) * static_cast<size_t>(n_[2]));
}

void triangle_grid::cell_range(const vec3 t[3], int lo[3], int hi[3]) const {
  for (int a = 0; a < 3; ++a) {
    const double mn = std::min({t[0][a], t[1][a], t[2][a]}), mx = std::max({t[0][a], t[1][a], t[2][a]});
    lo[a] = std::clamp(static_cast<int>(std::floor((mn - lo_[a]) / size_[a])), 0, n_[a] - 1);
    hi[a] = std::clamp(static_cast<int>(std::floor((mx - lo_[a]) / size_[a])), 0, n_[a] - 1);
  }
}

void triangle_grid::add(int id, const vec3 t[3]) {
  int lo[3], hi[3];
  cell_range(t, lo, hi);
  for (int i = lo[0]; i <= hi[0]; ++i)
    for (int j = lo[1]; j <= hi[1]; ++j)
      for (int k = lo[2]; k <= hi[2]; ++k)
        cells_[(static_cast<size_t>(i) * static_cast<size_t>(n_[1]) + static_cast<size_t>(j)) * static_cast<size_t>(n_[2]) +
               static_cast<size_t>(k)]
            .push_back(id);
  if (static_cast<size_t>(id) >= stamp_.size()) stamp_.resize(static_cast<size_t>(id) + 1, 0);
}

void triangle_grid::near(const vec3 t[3], std::vector<int>& out) {
  out.clear();
  ++pass_;
  int lo[3], hi[3];
  cell_range(t, lo, hi);
  for (int i = lo[0]; i <= hi[0]; ++i)
    for (int j = lo[1]; j <= hi[1]; ++j)
      for (int k = lo[2]; k <= hi[2]; ++k)
        for (int id : cells_[(static_cast<size_t>(i) * static_cast<size_t>(n_[1]) + static_cast<size_t>(j)) *
                                 static_cast<size_t>(n_[2]) +
                             static_cast<size_t>(k)]) {
          if (stamp_[static_cast<size_t>(id)] == pass_) continue;
          stamp_[static_cast<size_t>(id)] = pass_;
          out.push_back(id);
        }
}

}  // namespace gridbrick
