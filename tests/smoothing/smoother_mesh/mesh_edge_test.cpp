/*
 * Tests mesh_edge as a hash table key that is the same from either end, and two vertex services:
 * the dimension given to a vertex by its elements and the ordering of two vertices by number.
 * Verts provides eight vertices and connects some of them into elements where a test needs them.
 */
#include "smoothing/smoother_mesh/mesh_edge.h"

#include <gtest/gtest.h>

#include "mesh/element.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"
#include "utils/gridbrick_error.h"
#include "utils/hashtable.h"

namespace gridbrick {
namespace {

struct Verts {
  smoother_mesh m;
  base_vertex* v[8];
  Verts() {
    for (auto& p : v) p = m.new_vertex();
  }
  element* add(int type, std::initializer_list<int> idx) {
    base_vertex* n[8];
    int k = 0;
    for (int i : idx) n[k++] = v[i];
    element* e = m.new_element(type);
    e->connect(n, 0, 1);
    return e;
  }
};

TEST(MeshEdge, NodeOrderAndHashDoNotDependOnTheArgumentOrder) {
  Verts g;  // numbers 0..7
  mesh_edge ab(g.v[2], g.v[1]);
  mesh_edge ba(g.v[1], g.v[2]);
  EXPECT_EQ(ab.node[0], g.v[1]);
  EXPECT_EQ(ab.node[1], g.v[2]);
  EXPECT_EQ(ba.node[0], g.v[1]);
  EXPECT_EQ(mesh_edge::hash(&ab), mesh_edge::hash(&ba));
  // Numbers 1 and 2: the word 0x00020001 times the odd constant, modulo 2^32.
  EXPECT_EQ(mesh_edge::hash(&ab), 0x91a579b7u);
  EXPECT_EQ(mesh_edge::hash(&ab), uint32_t(0x00020001u * 0x9e3779b7u));
  EXPECT_EQ(ab.link, nullptr);
  EXPECT_EQ(ab.data, 0u);
}

TEST(MeshEdge, NumbersAreFoldedToSixteenBitsAndEqualNumbersAreAFault) {
  Verts g;
  g.v[0]->set_number(0x10001);  // folds to 0x10001 >> 16 ^ 0x10001 = 0x0000 in the low half
  g.v[1]->set_number(0x30005);
  mesh_edge e(g.v[0], g.v[1]);
  // Both numbers are folded by xor of their upper and lower halves: 0x10001 gives 0 and 0x30005
  // gives 6. The word before the multiplication is therefore 0x00060000.
  uint32_t lo = (0x1u ^ 0x10001u) & 0xffffu, hi = (0x3u ^ 0x30005u) & 0xffffu;
  EXPECT_EQ(mesh_edge::hash(&e), (lo | hi << 16) * 0x9e3779b7u);
  // Two different vertices with one number leave the edge without a defined node order, so the
  // constructor throws.
  g.v[1]->set_number(0x10001);
  ::testing::internal::CaptureStdout();
  EXPECT_THROW(mesh_edge(g.v[0], g.v[1]), invariant_error);
  (void)::testing::internal::GetCapturedStdout();
}

TEST(MeshEdge, ATableFindsAnEdgeFromEitherEnd) {
  Verts g;
  hashtable t;
  hashtable_init(&t, &mesh_edge::table_hash, &mesh_edge::table_equal);
  mesh_edge edges[3] = {{g.v[0], g.v[1]}, {g.v[3], g.v[2]}, {g.v[5], g.v[7]}};
  // The table keeps the address it is given, as the lookup below shows, so the edges have to
  // outlive its use.
  for (auto& e : edges) hashtable_insert(&t, &e);
  mesh_edge probe(g.v[2], g.v[3]);
  EXPECT_EQ(hashtable_find(&t, &probe), &edges[1]);
  mesh_edge absent(g.v[1], g.v[2]);
  EXPECT_EQ(hashtable_find(&t, &absent), nullptr);
  hashtable_destroy(&t);
}

TEST(VertexDimension, TheLowestDimensionalElementDecidesAndAPointStaysAPoint) {
  Verts g;
  g.add(TETRA_4, {0, 1, 2, 3});
  g.add(BAR_2, {0, 4});
  g.add(TRI_3, {1, 2, 5});
  g.add(NODE, {2});
  g.v[3]->set_dim(1);  // only tetrahedra: back to 3
  g.v[6]->set_dim(0);  // a point keeps 0 whatever is around
  g.m.classify_vertex_dims(2);
  // Vertex 0 lies on the tetrahedron and the bar and gets 1, vertex 1 on the tetrahedron and the
  // triangle and gets 2. Vertex 2 also carries a NODE element and gets 0; vertex 7 belongs to no
  // element and gets 3.
  int want[8] = {1, 2, 0, 3, 1, 2, 0, 3};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(g.v[i]->dim(), want[i]) << i;
}

TEST(VertexDimension, SameNumberWarningIsPrintedOnce) {
  Verts g;
  // The warning is held back after its first appearance, so it is rearmed here in case an earlier
  // test has used it up.
  rearm_same_number_warning();
  g.v[1]->set_number(0);
  ::testing::internal::CaptureStdout();
  base_vertex* a = g.v[1];
  base_vertex* b = g.v[0];
  bool swapped = order_by_number(a, b);
  // Equal numbers fall back on the addresses. The arguments are exchanged in place, so a is the
  // lower pointer afterwards either way.
  EXPECT_EQ(swapped, g.v[0] < g.v[1]);
  EXPECT_LT(a, b);
  (void)order_by_number(a, b);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "different vertices have the same number (0)\n");
}

}  // namespace
}  // namespace gridbrick
