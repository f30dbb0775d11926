// Geometric tests of the filler on exact orientation signs: segment and triangle crossings, the
// crossing parity of a point, and a bucket grid of triangles for the crossing searches.
#pragma once

#include <memory>
#include <vector>

#include "filler/cavity.h"

namespace gridbrick {

// Newell normal of a polygon of cavity nodes (not normalised).
[[nodiscard]] vec3 polygon_normal(const cavity& c, const int* nodes, int n);

// 1 when the segment pq passes through the inside of triangle abc, 0 when it does not, -1 when it
// touches an edge or a corner of it or lies in its plane while its ends are on both sides.
[[nodiscard]] int segment_crosses_triangle(const vec3& p, const vec3& q, const vec3& a, const vec3& b, const vec3& c);

// The hanging-node couplings each surface node belongs to.
class node_couplings {
 public:
  explicit node_couplings(const cavity& c);
  // True when one coupling holds every node: the face lies on a coarse side that finer faces cover.
  [[nodiscard]] bool joins(const int* nodes, int n) const { return joining(nodes, n) >= 0; }
  // The first coupling that holds every node, or -1.
  [[nodiscard]] int joining(const int* nodes, int n) const;

 private:
  [[nodiscard]] bool has(int node, int k) const;
  const cavity& c_;
  std::vector<int> start_;
  std::vector<int> list_;
};

// The cell of a row of n cells that holds t, a position in cell widths from the row's low end:
// positions beyond either end, and NaN, take the end cell. The range is checked in double before
// the conversion, which for values beyond int (a point far outside a flat box) is undefined.
[[nodiscard]] inline int clamped_cell(double t, int n) {
  if (!(t >= 1.0)) return 0;
  if (t >= static_cast<double>(n)) return n - 1;
  return static_cast<int>(t);
}

// Triangles in buckets of a uniform grid over a box; a query gives each triangle once.
class triangle_grid {
 public:
  triangle_grid(const vec3& lo, const vec3& hi, int expected);
  void add(int id, const vec3 t[3]);
  // Ids of triangles whose box meets the triangle's box.
  void near(const vec3 t[3], std::vector<int>& out);

 private:
  void cell_range(const vec3 t[3], int lo[3], int hi[3]) const;
  vec3 lo_, size_;
  int n_[3] = {1, 1, 1};
  std::vector<std::vector<int>> cells_;
  std::vector<unsigned> stamp_;
  unsigned pass_ = 0;
};

// Crossing parity of points over the one-sided shells (internal-wall families left out): a ray
// from the point along one of a few fixed directions counts the shell triangles it passes through;
// a ray that touches an edge or a corner, or starts on a wall, is tried again along the next one.
// A ray's candidates come from a grid of the shell triangles projected along its direction, so a
// query costs one column of triangles, not all of them. Nodes may be appended to the cavity
// between queries (cap apexes: the ray's length follows every node); the shells must not change
// after the first query.
class shell_parity {
 public:
  explicit shell_parity(const cavity& c) : c_(c) {}
  // 1 inside, 0 outside.
  [[nodiscard]] int inside(const vec3& p);

 private:
  struct column_grid {
    vec3 u, v;  // the projection plane, across the direction
    double slack = 0;  // how far a projected triangle's box is widened
    std::unique_ptr<triangle_grid> grid;
  };
  void take_shells();
  void build_columns(int direction);
  // Crossings of pq with the listed shell triangles in list order, up to the first touch.
  [[nodiscard]] int count_crossings(const vec3& p, const vec3& q, const std::vector<int>& list, bool& touched) const;

  const cavity& c_;
  bool shells_taken_ = false;
  std::vector<int> corners_;  // 3 cavity nodes per shell triangle, in wall order
  vec3 lo_, hi_;  // box of the first boxed_ nodes
  size_t boxed_ = 0;
  double magnitude_ = 0;  // largest coordinate size of the boxed nodes
  std::vector<column_grid> columns_;
  std::vector<int> scratch_;
};

}  // namespace gridbrick
