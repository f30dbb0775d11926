// Crossing tests on exact orientation signs, the crossing parity and the triangle grid.
#include "filler/cavity_geometry.h"

#include <algorithm>
#include <cmath>
#include <iterator>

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

namespace {

// Ray directions unlikely to run along a grid plane.
constexpr double ray_directions[][3] = {{0.5377, 0.3187, 0.7809}, {-0.6121, 0.7135, 0.3411}, {0.2246, -0.8512, 0.4745},
                                        {0.7071, 0.0123, -0.7070}, {-0.3333, -0.5555, -0.7615}};
constexpr int n_ray_directions = static_cast<int>(std::size(ray_directions));

// A bound on the rounding of the projections and of the ray's end, as a share of the sizes in play.
constexpr double rounding_share = 1e-13;
// Projected triangle boxes are widened by this share: far more than the rounding.
constexpr double slack_share = 1e-9;

}  // namespace

void shell_parity::take_shells() {
  shells_taken_ = true;
  const int tris[2][3] = {{0, 1, 2}, {0, 2, 3}};
  for (const cavity_wall& w : c_.walls) {
    if (w.kind != wall_kind::shell) continue;
    for (int t = 0; t < (w.n == 4 ? 2 : 1); ++t)
      for (int k = 0; k < 3; ++k) corners_.push_back(w.nodes[tris[t][k]]);
  }
  columns_.resize(static_cast<size_t>(n_ray_directions));
}

void shell_parity::build_columns(int direction) {
  column_grid& g = columns_[static_cast<size_t>(direction)];
  const double* d = ray_directions[direction];
  const vec3 along = vec3(d[0], d[1], d[2]) * (1.0 / vec3(d[0], d[1], d[2]).length());
  g.u = along.cross(std::fabs(along[0]) < 0.5 ? vec3(1, 0, 0) : vec3(0, 1, 0));
  g.u = g.u * (1.0 / g.u.length());
  g.v = along.cross(g.u);
  g.slack = slack_share * (2.0 * (hi_ - lo_).length() + 1.0 + magnitude_);
  const size_t n = corners_.size() / 3;
  std::vector<vec3> box(2 * n);
  vec3 lo, hi;
  for (size_t i = 0; i < n; ++i) {
    for (int k = 0; k < 3; ++k) {
      const vec3& x = c_.nodes[static_cast<size_t>(corners_[3 * i + static_cast<size_t>(k)])];
      const vec3 flat(x.dot(g.u), x.dot(g.v), 0.0);
      box[2 * i] = k == 0 ? flat : box[2 * i].min(flat);
      box[2 * i + 1] = k == 0 ? flat : box[2 * i + 1].max(flat);
    }
    box[2 * i] = box[2 * i] - vec3(g.slack, g.slack, 0.0);
    box[2 * i + 1] = box[2 * i + 1] + vec3(g.slack, g.slack, 0.0);
    lo = i == 0 ? box[0] : lo.min(box[2 * i]);
    hi = i == 0 ? box[1] : hi.max(box[2 * i + 1]);
  }
  // About as many cells across the plane as triangles (the grid takes the cube root).
  const double cells = std::min(std::pow(static_cast<double>(n), 1.5), 128.0 * 128.0 * 128.0);
  g.grid = std::make_unique<triangle_grid>(lo, hi, static_cast<int>(cells));
  for (size_t i = 0; i < n; ++i) {
    const vec3 t[3] = {box[2 * i], box[2 * i + 1], box[2 * i]};
    g.grid->add(static_cast<int>(i), t);
  }
}

int shell_parity::count_crossings(const vec3& p, const vec3& q, const std::vector<int>& list, bool& touched) const {
  int count = 0;
  touched = false;
  for (int i : list) {
    const int* v = corners_.data() + 3 * static_cast<size_t>(i);
    const int r = segment_crosses_triangle(p, q, c_.nodes[static_cast<size_t>(v[0])], c_.nodes[static_cast<size_t>(v[1])],
                                           c_.nodes[static_cast<size_t>(v[2])]);
    if (r < 0) {
      touched = true;
      break;
    }
    count += r;
  }
  return count;
}

int shell_parity::inside(const vec3& p) {
  if (!shells_taken_) take_shells();
  for (; boxed_ < c_.nodes.size(); ++boxed_) {
    const vec3& x = c_.nodes[boxed_];
    lo_ = boxed_ == 0 ? x : lo_.min(x);
    hi_ = boxed_ == 0 ? x : hi_.max(x);
    magnitude_ = std::max({magnitude_, std::fabs(x[0]), std::fabs(x[1]), std::fabs(x[2])});
  }
  if (corners_.empty()) return 0;
  const vec3 lo = boxed_ == 0 ? p : p.min(lo_), hi = boxed_ == 0 ? p : p.max(hi_);
  const double reach = 2.0 * (hi - lo).length() + 1.0;
  // A point so far out that the rounding could pass the widening is checked against every
  // triangle.
  const double rounding =
      rounding_share * (reach + magnitude_ + std::max({std::fabs(p[0]), std::fabs(p[1]), std::fabs(p[2])}));
  int count = 0;
  for (int k = 0; k < n_ray_directions; ++k) {
    const double* d = ray_directions[k];
    const vec3 q = p + vec3(d[0], d[1], d[2]) * reach;
    if (!columns_[static_cast<size_t>(k)].grid) build_columns(k);
    const column_grid& g = columns_[static_cast<size_t>(k)];
    if (rounding < g.slack) {
      // Every triangle the ray meets, closed, holds the point in its widened projected box. The
      // grid gives one cell's triangles in the order they were added, so a touch stops the count
      // where a walk of every triangle would.
      const vec3 flat(p.dot(g.u), p.dot(g.v), 0.0);
      const vec3 at[3] = {flat, flat, flat};
      g.grid->near(at, scratch_);
    } else {
      scratch_.resize(corners_.size() / 3);
      for (size_t i = 0; i < scratch_.size(); ++i) scratch_[i] = static_cast<int>(i);
    }
    bool touched = false;
    count = count_crossings(p, q, scratch_, touched);
    if (!touched) return count & 1;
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
    lo[a] = clamped_cell((mn - lo_[a]) / size_[a], n_[a]);
    hi[a] = clamped_cell((mx - lo_[a]) / size_[a], n_[a]);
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
