// The hierarchy of triangle boxes the nearest-point searches walk: what the searches rely on.
#include "cartesian/geometry/facet_bvh.h"

#include <gtest/gtest.h>

#include <vector>

#include "cartesian/geometry/faceted_geometry.h"
#include "geoprim/park_miller.h"
#include "utils/messages.h"

namespace gridbrick {
namespace {

// Every triangle sits in one leaf, every node's box holds the corner boxes of all triangles
// below it (the searches skip a subtree by its box alone), and each triangle's rank is its place
// in the tree's answer to a query of everything (the searches break ties by it). Small and many
// triangles, far from the origin (boxes that round to floats), duplicates (equal centres) and a
// single triangle.
TEST(FacetBvh, LeavesHoldEveryTriangleOnceInsideEveryBoxAboveThem) {
  struct bvh_case {
    const char* name;
    int count;
    double origin, size;
    bool copies;
  } cases[] = {
      {"one triangle", 1, 0.0, 1.0, false},
      {"a few, fewer than a leaf holds", 3, 0.0, 1.0, false},
      {"many small ones", 3000, -0.5, 1.0, false},
      {"far from the origin", 2000, 1000.0, 0x1p-8, false},
      {"copies", 600, 0.0, 1.0, true},
  };
  set_messages_enabled(0);
  for (const bvh_case& c : cases) {
    SCOPED_TRACE(c.name);
    int state = 7 + c.count;
    auto draw = [&state] { return (park_miller_next(state) % 100001) / 100000.0; };
    std::vector<vec3> pts;
    std::vector<FacetTriangle> tris;
    for (int t = 0; t < c.count; ++t) {
      if (c.copies && t % 3 != 0) {
        const FacetTriangle& last = tris.back();
        tris.push_back(FacetedGeometry::new_triangle(last.v[0], last.v[1], last.v[2], 1));
        continue;
      }
      const double x = c.origin + draw() * c.size, y = c.origin + draw() * c.size, z = c.origin + draw() * c.size;
      const double s = c.size * 0.01;
      const int at = static_cast<int>(pts.size());
      pts.emplace_back(x, y, z);
      pts.emplace_back(x + s * draw(), y + s, z);
      pts.emplace_back(x, y + s * draw(), z + s);
      tris.push_back(FacetedGeometry::new_triangle(at, at + 1, at + 2, 1));
    }
    FacetedGeometry g;
    g.install(std::move(pts), std::move(tris), 0);
    ASSERT_EQ(g.compute_bbox(), 0);
    g.compute_triangle_bboxes();
    g.build_tree();
    facet_bvh h;
    h.build(g);
    ASSERT_FALSE(h.empty());
    const int n = g.n_tris();
    std::vector<int> seen(static_cast<std::size_t>(n), 0);
    // Down from the root: each node's box against the triangles below it.
    struct pending {
      int node, depth;
    };
    std::vector<pending> todo{{0, 0}};
    std::vector<int> below;
    while (!todo.empty()) {
      const pending p = todo.back();
      todo.pop_back();
      ASSERT_LT(p.depth, facet_bvh::max_depth);
      const facet_bvh::node& nd = h.nodes()[p.node];
      // The triangles below this node.
      below.clear();
      std::vector<int> walk{p.node};
      while (!walk.empty()) {
        const facet_bvh::node& w = h.nodes()[walk.back()];
        walk.pop_back();
        if (w.count > 0) {
          for (int k = w.first; k < w.first + w.count; ++k) below.push_back(h.items()[k]);
        } else {
          walk.push_back(w.first);
          walk.push_back(w.first + 1);
        }
      }
      for (const int t : below) {
        const FacetTriangle& tri = g.tris[static_cast<std::size_t>(t)];
        for (int a = 0; a < 3; ++a) {
          ASSERT_LE(double(nd.lo[a]), tri.bbox_min[a]) << "node " << p.node << " triangle " << t;
          ASSERT_GE(double(nd.hi[a]), tri.bbox_max[a]) << "node " << p.node << " triangle " << t;
        }
      }
      if (nd.count > 0) {
        for (int k = nd.first; k < nd.first + nd.count; ++k) ++seen[static_cast<std::size_t>(h.items()[k])];
      } else {
        todo.push_back({nd.first, p.depth + 1});
        todo.push_back({nd.first + 1, p.depth + 1});
      }
    }
    for (int t = 0; t < n; ++t) ASSERT_EQ(seen[static_cast<std::size_t>(t)], 1) << "triangle " << t;
    box_item_list all;
    const double everything[6] = {-1e300, -1e300, -1e300, 1e300, 1e300, 1e300};
    g.query_tree(everything, all);
    ASSERT_EQ(all.size(), n);
    for (int k = 0; k < n; ++k) ASSERT_EQ(h.rank(static_cast<int32_t>(all[k])), k);
  }
  set_messages_enabled(1);
}

}  // namespace
}  // namespace gridbrick
