// Flat tetrahedra of the fill opened by edge removal: small fills built in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <vector>

#include "filler/cavity.h"
#include "geoprim/orient_predicates.h"

namespace gridbrick {
namespace {

using face = std::array<int, 3>;

face sorted_face(int a, int b, int c) {
  face f{a, b, c};
  std::sort(f.begin(), f.end());
  return f;
}

// The faces on one tetrahedron only: the fill's border.
std::set<face> border(const std::vector<int>& tets) {
  std::set<face> once;
  const int sides[4][3] = {{1, 2, 3}, {0, 2, 3}, {0, 1, 3}, {0, 1, 2}};
  for (size_t t = 0; t < tets.size() / 4; ++t)
    for (const auto& s : sides) {
      const face f = sorted_face(tets[4 * t + static_cast<size_t>(s[0])], tets[4 * t + static_cast<size_t>(s[1])],
                                 tets[4 * t + static_cast<size_t>(s[2])]);
      if (!once.erase(f)) once.insert(f);
    }
  return once;
}

// A square pyramid a b c d over apex f, its base nearly flat: d lies 1e-13 below the plane of a,
// b, c, so the base's diagonal a-c is its top. The fill holds the base as a flat tetrahedron a b c
// d over the two tetrahedra on the other diagonal b-d; the border (the base's top a b c, a c d and
// the four sides) is wall. Removing edge b-d leaves the two tetrahedra on a-c.
TEST(FlatTetrahedra, AFlatTetrahedronIsOpenedUnlessAWallHoldsAFaceAroundItsEdge) {
  struct row {
    const char* name;
    bool wall_inside;  // a wall on the face b d f inside the fill (an internal wall)
    int left;          // flat tetrahedra after
  };
  for (const row& x : {row{"open", false, 0}, row{"internal wall on a face around the edge", true, 1}}) {
    SCOPED_TRACE(x.name);
    cavity c;
    c.nodes = {vec3(0, 0, 0), vec3(1, -1, 0), vec3(2, 0, 0), vec3(1, 1, -1e-13), vec3(1, 0, -1)};
    const int a = 0, b = 1, cc = 2, d = 3, f = 4;
    c.tris = {a, b, cc, a, cc, d, a, b, f, b, cc, f, cc, d, f, d, a, f};
    if (x.wall_inside) c.tris.insert(c.tris.end(), {b, d, f});
    tetgen_input in;
    tetgen_result r;
    for (int n = 0; n < 5; ++n) in.points.push_back(n);
    std::vector<int> tets = {a, b, cc, d, a, b, d, f, b, cc, d, f};
    // Positive, as the fill hands them over.
    for (size_t t = 0; t < tets.size() / 4; ++t) {
      int* v = tets.data() + 4 * t;
      if (orient3d(c.nodes[static_cast<size_t>(v[0])], c.nodes[static_cast<size_t>(v[1])], c.nodes[static_cast<size_t>(v[2])],
                   c.nodes[static_cast<size_t>(v[3])]) < 0)
        std::swap(v[0], v[1]);
    }
    const std::vector<int> before = tets;
    int found = 0;
    EXPECT_EQ(open_flat_tetrahedra(c, in, r, tets, k_flat_tet_share, &found), x.left);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(border(tets), border(before));
    if (x.wall_inside) {
      EXPECT_EQ(tets, before);
      continue;
    }
    ASSERT_EQ(tets.size(), 8u);
    for (size_t t = 0; t < 2; ++t) {
      const int* v = tets.data() + 4 * t;
      EXPECT_GT(orient3d(c.nodes[static_cast<size_t>(v[0])], c.nodes[static_cast<size_t>(v[1])], c.nodes[static_cast<size_t>(v[2])],
                         c.nodes[static_cast<size_t>(v[3])]),
                0);
      EXPECT_EQ(std::count(v, v + 4, b) + std::count(v, v + 4, d), 1);  // edge b-d is gone
    }
  }
}

}  // namespace
}  // namespace gridbrick
