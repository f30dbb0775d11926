/*
 * Checks that an edge can be made between two nodes by walking through the tetrahedra from one to
 * the other and swapping away what lies between. construct_path fills an array with the tetrahedra
 * crossed and returns their number, or 0 when it finds no path; swap_along_path then takes that
 * array and number, so the walk has to come first. The meshes are built by hand from a few
 * vertices or from a block. Successful swaps are checked for a valid mesh, and a refused one for a
 * mesh that is exactly unchanged.
 */
#include "smoothing/smoother_mesh/edits/path_swap.h"

#include <gtest/gtest.h>

#include <vector>

#include "mesh/element_type.h"
#include "smoother_mesh/edits/mesh_validity.h"
#include "smoother_mesh/tet_block_fixture.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"
#include "smoothing/smoother_mesh/vertex_queries.h"

namespace gridbrick {
namespace {

// A mesh together with the vertices made through at. validity compares the incidences found from v
// with the node slots of all elements, so a connected vertex missing from v would make a good mesh
// fail.
struct Tets {
  smoother_mesh m;
  std::vector<base_vertex*> v;
  base_vertex* at(double x, double y, double z) {
    base_vertex* p = m.new_vertex();
    p->set_position(vec3(x, y, z));
    v.push_back(p);
    return p;
  }
  element* tet(base_vertex* a, base_vertex* b, base_vertex* c, base_vertex* d, int id = 1) {
    base_vertex* n[4] = {a, b, c, d};
    // Exchanging two nodes turns the sign of the volume, so callers may give the nodes in either
    // orientation. In TwoThree the apexes lie on opposite sides of (a, b, c), so exactly one of
    // its two tetrahedra is turned here.
    if (test::signed_volume6(n) < 0) std::swap(n[2], n[3]);
    element* t = m.new_element(TETRA_4);
    t->connect(n, t->number(), id);
    return t;
  }
};

// Two tetrahedra on the face (a, b, c) with apexes above and below it.
struct TwoThree : Tets {
  base_vertex *a, *b, *c, *top, *bottom;
  TwoThree() {
    a = at(0, 0, 0);
    b = at(1, 0, 0);
    c = at(0, 1, 0);
    top = at(0.3, 0.3, 1);
    bottom = at(0.3, 0.3, -1);
    tet(a, b, c, top);
    tet(a, b, c, bottom);
  }
};

TEST(PathSwap, TheEdgeOfOneTetrahedronIsAPathOfOne) {
  TwoThree k;
  element* path[500];
  EXPECT_EQ(construct_path(k.a, k.top, -1, 500, path), 1);
}

TEST(PathSwap, TwoTetrahedraOnAFaceAreFlippedIntoTheWantedEdge) {
  TwoThree k;
  element* path[500];
  ASSERT_EQ(construct_path(k.top, k.bottom, -1, 500, path), 2);
  // The edge must be absent at first, or finding it after the swap would prove nothing.
  ASSERT_FALSE(vertices_share_edge(k.top, k.bottom, -1));
  ASSERT_TRUE(swap_along_path(2, k.top, k.bottom, path, &k.m, 1e-5f, 0, 0));
  EXPECT_TRUE(vertices_share_edge(k.top, k.bottom, -1));
  EXPECT_EQ(test::validity(k.m, k.v), "");
}

TEST(PathSwap, TheFlipOfTheFaceMakesTheEdgeWhenNoFaceEdgeSwaps) {
  TwoThree k;
  // Bars on the face edges keep them from being swapped away.
  for (auto [p, q] : {std::pair{k.a, k.b}, std::pair{k.b, k.c}, std::pair{k.c, k.a}}) {
    base_vertex* n[2] = {p, q};
    element* bar = k.m.new_element(BAR_2);
    bar->connect(n, bar->number(), 1);
  }
  element* path[500];
  ASSERT_EQ(construct_path(k.top, k.bottom, -1, 500, path), 2);
  base_vertex* pair[2];
  base_vertex* face[3];
  // The result 3 goes with the flip of the whole face: the two tetrahedra on (a, b, c) become
  // three around the edge top-bottom, one for each of the face edges (a, b), (b, c) and (c, a).
  EXPECT_EQ(swap_path(k.top, k.bottom, path[0], path[1], pair, face, 1e-5f, &k.m, 0, 0), 3);
  ASSERT_TRUE(swap_along_path(2, k.top, k.bottom, path, &k.m, 1e-5f, 0, 0));
  EXPECT_TRUE(vertices_share_edge(k.top, k.bottom, -1));
  EXPECT_EQ(test::elements_of(k.m, TETRA_4).size(), 3u);
  EXPECT_EQ(test::validity(k.m, k.v), "");
}

TEST(PathSwap, APoorFlipIsRefused) {
  TwoThree k;
  // The segment between the apexes passes next to the edge (a, b): the tetrahedron on that edge
  // would be too flat for a limit of 0.5.
  k.top->set_position(vec3(0.5, 0.01, 1));
  // Six times the volume is 0.02 for the tetrahedron on (a, b), 0.98 for the one on (b, c) and 1
  // for the one on (c, a). Together they fill the old two, 1 + 1 = 2, so the flip is geometrically
  // possible and only the quality limit stands against it.
  k.bottom->set_position(vec3(0.5, 0.01, -1));
  element* path[500];
  ASSERT_EQ(construct_path(k.top, k.bottom, -1, 500, path), 2);
  base_vertex* pair[2];
  base_vertex* face[3];
  const auto before = test::snapshot(k.m);
  EXPECT_EQ(swap_path(k.top, k.bottom, path[0], path[1], pair, face, 0.5f, &k.m, 0, 0), -1);
  EXPECT_FALSE(swap_along_path(2, k.top, k.bottom, path, &k.m, 0.5f, 0, 0));
  EXPECT_EQ(test::snapshot(k.m), before);
}

TEST(PathSwap, AWalkLeavingTheRegionFindsNoPath) {
  TwoThree k;
  element* path[500];
  EXPECT_EQ(construct_path(k.top, k.bottom, 5, 500, path), 0);  // no tetrahedron of family 5
  // This vertex belongs to no tetrahedron, so no walk can end at it.
  base_vertex* far = k.at(0.3, 0.3, -3);
  EXPECT_EQ(construct_path(k.top, far, -1, 500, path), 0);  // out through the bottom faces
}

TEST(PathSwap, ThroughABlockThePathEndsAtTheTarget) {
  test::tet_block b(4, 0.05, 3);
  Tets k;
  // The vertices are made in the order of b.pts, so the block's indices, both in b.tets and from
  // b.index, also hold for k.v.
  for (const vec3& p : b.pts) k.at(p.pt[0], p.pt[1], p.pt[2]);
  for (int t = 0; t < b.n_tets(); ++t)
    k.tet(k.v[std::size_t(b.tets[std::size_t(4 * t)])], k.v[std::size_t(b.tets[std::size_t(4 * t + 1)])],
          k.v[std::size_t(b.tets[std::size_t(4 * t + 2)])], k.v[std::size_t(b.tets[std::size_t(4 * t + 3)])]);
  base_vertex* from = k.v[std::size_t(b.index(1, 1, 1))];
  base_vertex* to = k.v[std::size_t(b.index(3, 2, 3))];
  element* path[500];
  const int n = construct_path(from, to, -1, 500, path);
  ASSERT_GT(n, 1);
  bool holds = false;
  for (int i = 0; i < 4; ++i) holds |= path[n - 1]->vert(i) == to;
  EXPECT_TRUE(holds);
  // A path longer than the room given yields 0 and not a shortened path, which a caller could
  // mistake for one that reaches the target.
  EXPECT_EQ(construct_path(from, to, -1, 2, path), 0);  // too little room
}

TEST(PathSwap, AnOpenRingSwapsOnlyToAFanFromAnEnd) {
  Tets k;
  base_vertex* e0 = k.at(0, 0, 0);
  base_vertex* e1 = k.at(0, 0, 1);
  base_vertex* r[4] = {k.at(1, 0, 0.5), k.at(0.7, 0.7, 0.5), k.at(0, 1, 0.5), k.at(-0.7, 0.7, 0.5)};
  // Three tetrahedra join four ring nodes without closing from r[3] back to r[0]. The edge e0-e1
  // therefore lies on the boundary, and r[0] and r[3] are the ends of the ring.
  for (int i = 0; i < 3; ++i) k.tet(e0, e1, r[i], r[i + 1]);
  EXPECT_FALSE(swap_edge_to_fan(e0, e1, r[1], r[3], &k.m, 1e-5f, 0, 0));  // r[1] is not an end
  ASSERT_TRUE(swap_edge_to_fan(e0, e1, r[0], r[3], &k.m, 1e-5f, 0, 0));
  EXPECT_FALSE(vertices_share_edge(e0, e1, -1));
  EXPECT_EQ(test::validity(k.m, k.v), "");
}

}  // namespace
}  // namespace gridbrick
