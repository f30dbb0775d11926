/*
 * Tests the search that starts at a vertex and walks through neighbouring elements to the one
 * holding a given point. Block supplies a tetrahedral mesh for the volume search, while the shell
 * test builds its own flat grid of triangles. Both also cover a search that has to return null.
 */
#include "smoothing/smoother_mesh/point_location.h"

#include <gtest/gtest.h>

#include <vector>

#include "mesh/element_type.h"
#include "smoothing/smoother_mesh/edits/vertex_insertion.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"
#include "tet_block_fixture.h"

namespace gridbrick {
namespace {

struct Block {
  test::tet_block b;
  smoother_mesh m;
  std::vector<base_vertex*> v;
  explicit Block(int n) : b(n, 0.05, 4) {
    for (const vec3& p : b.pts) {
      v.push_back(m.new_vertex());
      v.back()->set_position(p);
    }
    for (int t = 0; t < b.n_tets(); ++t) {
      base_vertex* q[4];
      for (int i = 0; i < 4; ++i) q[i] = v[std::size_t(b.tets[std::size_t(4 * t + i)])];
      m.new_element(TETRA_4)->connect(q, t, 1);
    }
  }
};

TEST(PointLocation, ThePointsTetrahedronIsFoundNearAndFarAndAHexahedronIsReported) {
  Block k(4);
  base_vertex* v = k.v[std::size_t(k.b.index(2, 2, 2))];
  for (const vec3& p : {vec3(2.1, 2.2, 2.05), vec3(3.3, 0.7, 1.4), vec3(0.5, 3.5, 3.5)}) {
    // Starts at -1 so that the 0 expected below must have been written by the call.
    int err = -1;
    element* t = find_containing_tet(v, p.pt, &err);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(err, 0);
    EXPECT_TRUE(point_in_tetra(t, p.pt));
  }
  base_vertex* h[8];
  // The three bits of c step along the three index directions: c = 5 gives index (3, 2, 3).
  for (int c = 0; c < 8; ++c) h[c] = k.v[std::size_t(k.b.index(2 + (c & 1), 2 + (c >> 1 & 1), 2 + (c >> 2 & 1)))];
  k.m.new_element(HEXA_8)->connect(h, 0, 1);
  int err = 0;
  const double p[3] = {2.1, 2.2, 2.05};
  // The same point was found above. The hexahedron now attached to the start vertex makes the
  // search give up, and err tells this apart from an ordinary miss.
  EXPECT_EQ(find_containing_tet(v, p, &err), nullptr);
  EXPECT_EQ(err, 1);
}

TEST(PointLocation, ATriangleOfAFlatShellIsFoundByWalking) {
  smoother_mesh m;
  std::vector<base_vertex*> v;
  for (int j = 0; j <= 4; ++j)
    for (int i = 0; i <= 4; ++i) {
      v.push_back(m.new_vertex());
      v.back()->set_position(vec3(i, j, 0));
    }
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) {
      base_vertex* a = v[std::size_t(j * 5 + i)];
      base_vertex* b = v[std::size_t(j * 5 + i + 1)];
      base_vertex* c = v[std::size_t(j * 5 + i + 5)];
      base_vertex* d = v[std::size_t(j * 5 + i + 6)];
      // The square is cut along the diagonal from a to d. The point (3.6, 2.2) lies in the square
      // at i = 3, j = 2 with local coordinates (0.6, 0.2), so the triangle a, b, d holds it.
      base_vertex* t0[3] = {a, b, d};
      base_vertex* t1[3] = {a, d, c};
      m.new_element(TRI_3)->connect(t0, 0, 3);
      m.new_element(TRI_3)->connect(t1, 0, 3);
    }
  const double p[3] = {3.6, 2.2, 0};
  element* t = find_containing_triangle(v[0], p, 0, nullptr);
  ASSERT_NE(t, nullptr);
  float c[3][3];
  for (int i = 0; i < 3; ++i) t->vert(i)->get_single(c[i]);
  const float pf[3] = {3.6f, 2.2f, 0};
  EXPECT_TRUE(point_in_triangle_prism(c, pf));
  const int other = 4;
  // All triangles were connected with id 3, so a search limited to id 4 has nothing to return. The
  // call above passed a count of 0 for no limit.
  EXPECT_EQ(find_containing_triangle(v[0], p, 1, &other), nullptr);
}

}  // namespace
}  // namespace gridbrick
