// Geometric tests of the filler on exact orientation signs: segment and triangle crossings, the
// crossing parity of a point, and a bucket grid of triangles for the crossing searches.
#pragma once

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
  [[nodiscard]] bool joins(const int* nodes, int n) const;
  // The fine nodes of couplings holding both ends that lie strictly inside the segment, in order
  // from a to b.
  void fine_nodes_on_edge(int a, int b, std::vector<int>& out) const;

 private:
  [[nodiscard]] bool has(int node, int k) const;
  const cavity& c_;
  std::vector<int> start_;
  std::vector<int> list_;
};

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

}  // namespace gridbrick
