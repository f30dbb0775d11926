// The hierarchy of triangle boxes the nearest-point searches walk: nodes of float boxes that
// hold the corner boxes of the triangles below them, leaves of a few triangles, made by halving
// the triangles at the median of their box centres along the longest side. Beside it, each
// triangle's place in the order of the box tree's answers, which decides among equally near
// triangles.
#pragma once

#include <cstdint>
#include <vector>

namespace gridbrick {

class FacetedGeometry;

class facet_bvh {
 public:
  // A leaf (count > 0) holds items first .. first + count - 1; an inner node (count 0) has its
  // children at first and first + 1. 32 bytes: two nodes share a cache line.
  struct node {
    float lo[3];
    float hi[3];
    int32_t first;
    int32_t count;
  };
  static_assert(sizeof(node) == 32, "facet_bvh::node keeps its 32-byte layout");
  // Triangles per leaf at most.
  static constexpr int leaf_size = 4;
  // Depth bound of the build (a halving per level): the searches' stacks hold this many.
  static constexpr int max_depth = 40;

  // The hierarchy of the geometry's triangles (their boxes must hold their corners) and the
  // order of its tree's answers; an empty one for no triangles.
  void build(const FacetedGeometry& g);
  void clear();
  [[nodiscard]] bool empty() const { return nodes_.empty(); }
  [[nodiscard]] const node* nodes() const { return nodes_.data(); }
  [[nodiscard]] const int32_t* items() const { return items_.data(); }
  // The place of triangle t among the tree's answers to a query that meets every box.
  [[nodiscard]] int32_t rank(int32_t t) const { return rank_[static_cast<std::size_t>(t)]; }

 private:
  std::vector<node> nodes_;
  std::vector<int32_t> items_;
  std::vector<int32_t> rank_;
};

}  // namespace gridbrick
