// The build of the hierarchy of triangle boxes for the nearest-point searches.
#include "cartesian/geometry/facet_bvh.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "cartesian/geometry/faceted_geometry.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {

namespace {

// x rounded to a float no greater (low) or no less (!low) than it.
float outward(double x, bool low) {
  float f = static_cast<float>(x);
  if (low && double(f) > x) f = std::nextafter(f, -std::numeric_limits<float>::infinity());
  if (!low && double(f) < x) f = std::nextafter(f, std::numeric_limits<float>::infinity());
  return f;
}

struct centred {
  float c[3];
  int32_t t;
};

// The leaves of halving count triangles down to leaf_size (a call per node, far fewer than the
// build's work per node).
int64_t most_leaves(int64_t count) {
  return count <= facet_bvh::leaf_size ? 1 : most_leaves(count / 2) + most_leaves(count - count / 2);
}

struct pending {
  int32_t node;
  int32_t first;
  int32_t count;
  int32_t depth;
};

}  // namespace

void facet_bvh::clear() {
  std::vector<node>().swap(nodes_);
  std::vector<int32_t>().swap(items_);
  std::vector<int32_t>().swap(rank_);
}

void facet_bvh::build(const FacetedGeometry& g) {
  clear();
  const int n = g.n_tris();
  if (n == 0) return;
  // The order of the tree's answers: one query that meets every box lists all in that order.
  rank_.assign(static_cast<std::size_t>(n), -1);
  {
    const double inf = std::numeric_limits<double>::infinity();
    const double everything[6] = {-inf, -inf, -inf, inf, inf, inf};
    box_item_list all;
    all.reserve(n);
    (void)g.query_tree(everything, all);
    GB_ASSERT(all.size() == n);
    for (int k = 0; k < n; ++k) rank_[static_cast<std::size_t>(all[k])] = k;
  }
  // The triangles with their box centres, halved in place: the median search compares records
  // side by side instead of looking each centre up. Each triangle's box is rounded outward to
  // floats once here; a node's box is the union of its items' (a leaf) or its children's (an
  // inner node), the same floats as rounding every item again at every level.
  std::vector<centred> order(static_cast<std::size_t>(n));
  std::vector<node> tri_box(static_cast<std::size_t>(n));
  for (int t = 0; t < n; ++t) {
    const FacetTriangle& tri = g.tris[static_cast<std::size_t>(t)];
    centred& c = order[static_cast<std::size_t>(t)];
    node& b = tri_box[static_cast<std::size_t>(t)];
    c.t = t;
    for (int a = 0; a < 3; ++a) {
      c.c[a] = static_cast<float>(0.5 * (tri.bbox_min[a] + tri.bbox_max[a]));
      b.lo[a] = outward(tri.bbox_min[a], true);
      b.hi[a] = outward(tri.bbox_max[a], false);
    }
  }
  // Room for the most nodes the halvings can make (every count halved down to a leaf), so that
  // the array is made once at its size.
  nodes_.reserve(static_cast<std::size_t>(2 * most_leaves(n) - 1));
  nodes_.push_back(node{});
  std::vector<pending> todo;
  todo.push_back({0, 0, n, 0});
  while (!todo.empty()) {
    const pending p = todo.back();
    todo.pop_back();
    node box{};
    float clo[3], chi[3];
    for (int a = 0; a < 3; ++a) {
      clo[a] = std::numeric_limits<float>::infinity();
      chi[a] = -std::numeric_limits<float>::infinity();
    }
    for (int k = p.first; k < p.first + p.count; ++k) {
      const centred& e = order[static_cast<std::size_t>(k)];
      for (int a = 0; a < 3; ++a) {
        clo[a] = std::min(clo[a], e.c[a]);
        chi[a] = std::max(chi[a], e.c[a]);
      }
    }
    int axis = 0;
    for (int a = 1; a < 3; ++a)
      if (chi[a] - clo[a] > chi[axis] - clo[axis]) axis = a;
    if (p.count <= leaf_size || p.depth + 1 >= max_depth || !(chi[axis] > clo[axis])) {
      for (int a = 0; a < 3; ++a) {
        box.lo[a] = std::numeric_limits<float>::infinity();
        box.hi[a] = -std::numeric_limits<float>::infinity();
      }
      for (int k = p.first; k < p.first + p.count; ++k) {
        const node& b = tri_box[static_cast<std::size_t>(order[static_cast<std::size_t>(k)].t)];
        for (int a = 0; a < 3; ++a) {
          box.lo[a] = std::min(box.lo[a], b.lo[a]);
          box.hi[a] = std::max(box.hi[a], b.hi[a]);
        }
      }
      box.first = p.first;
      box.count = p.count;
      nodes_[static_cast<std::size_t>(p.node)] = box;
      continue;
    }
    // The median by centre, ties by triangle number: the same hierarchy on every run.
    const int half = p.count / 2;
    auto begin = order.begin() + p.first;
    std::nth_element(begin, begin + half, begin + p.count, [axis](const centred& x, const centred& y) {
      return x.c[axis] < y.c[axis] || (x.c[axis] == y.c[axis] && x.t < y.t);
    });
    box.first = static_cast<int32_t>(nodes_.size());
    box.count = 0;
    nodes_[static_cast<std::size_t>(p.node)] = box;
    nodes_.push_back(node{});
    nodes_.push_back(node{});
    todo.push_back({box.first + 1, p.first + half, p.count - half, p.depth + 1});
    todo.push_back({box.first, p.first, half, p.depth + 1});
  }
  // Children come after their parent in the array: a walk from the back meets both children of
  // an inner node before it.
  for (std::size_t i = nodes_.size(); i-- > 0;) {
    node& box = nodes_[i];
    if (box.count > 0) continue;
    const node& l = nodes_[static_cast<std::size_t>(box.first)];
    const node& r = nodes_[static_cast<std::size_t>(box.first) + 1];
    for (int a = 0; a < 3; ++a) {
      box.lo[a] = std::min(l.lo[a], r.lo[a]);
      box.hi[a] = std::max(l.hi[a], r.hi[a]);
    }
  }
  items_.resize(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) items_[static_cast<std::size_t>(k)] = order[static_cast<std::size_t>(k)].t;
}

}  // namespace gridbrick
