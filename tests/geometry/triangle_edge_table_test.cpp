// The flat table of a triangulation's edges: lookups in either order across the table's growth,
// owners in triangle order, edges enumerated in the order first met.
#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

#include "geometry/edge_table.h"
#include "geoprim/park_miller.h"

namespace gridbrick {
namespace {

TEST(TriangleEdgeTable, FindsEveryEdgeEitherWayAsItGrows) {
  struct table_case {
    const char* name;
    int triangles;
    int points;  // corners drawn among this many (few: edges with several owners)
    bool reserve;
  } cases[] = {
      {"grown from empty, many distinct edges", 5000, 4000, false},
      {"reserved once", 5000, 4000, true},
      {"few points, edges of many owners", 3000, 40, false},
  };
  for (const table_case& c : cases) {
    SCOPED_TRACE(c.name);
    int state = 11 + c.points;
    std::vector<int> tris;
    for (int t = 0; t < c.triangles; ++t) {
      int a = park_miller_next(state) % c.points, b, d;
      do b = park_miller_next(state) % c.points; while (b == a);
      do d = park_miller_next(state) % c.points; while (d == a || d == b);
      tris.insert(tris.end(), {a, b, d});
    }
    edge_table table;
    if (c.reserve) {
      table.add_triangles(c.triangles, tris.data());
    } else {
      for (int t = 0; t < c.triangles; ++t)
        for (int j = 0; j < 3; ++j) (void)table.add(tris[3 * t + j], tris[3 * t + (j + 1) % 3], t);
    }
    // The same by a map: first-met order and owners (at most four kept).
    std::map<std::pair<int, int>, std::vector<int>> owners;
    std::vector<std::pair<int, int>> order;
    for (int t = 0; t < c.triangles; ++t)
      for (int j = 0; j < 3; ++j) {
        int a = tris[3 * t + j], b = tris[3 * t + (j + 1) % 3];
        if (a > b) std::swap(a, b);
        auto [at, fresh] = owners.try_emplace({a, b});
        if (fresh) order.emplace_back(a, b);
        at->second.push_back(t);
      }
    ASSERT_EQ(table.size(), order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
      const edge_key& e = table[i];
      ASSERT_EQ(std::make_pair(e.lo, e.hi), order[i]) << "edge " << i;
      const std::vector<int>& want = owners[order[i]];
      ASSERT_EQ(e.count, std::min<int>(4, static_cast<int>(want.size())));
      for (int k = 0; k < e.count; ++k) ASSERT_EQ(e.owners[k], want[static_cast<std::size_t>(k)]);
      ASSERT_EQ(table.find(e.lo, e.hi), &e);
      ASSERT_EQ(table.find(e.hi, e.lo), &e);
    }
    // Absent edges are absent.
    int absent = 0;
    for (int k = 0; k < 2000; ++k) {
      const int a = park_miller_next(state) % (c.points + 50), b = park_miller_next(state) % (c.points + 50);
      if (a == b) continue;
      const bool known = owners.count({std::min(a, b), std::max(a, b)}) != 0;
      absent += !known;
      ASSERT_EQ(table.find(a, b) != nullptr, known) << a << " " << b;
    }
    EXPECT_GT(absent, 0);
  }
}

}  // namespace
}  // namespace gridbrick
