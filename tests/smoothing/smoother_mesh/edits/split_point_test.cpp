/*
 * Checks where the split of an edge puts its new vertex, how the split is rated and when it is
 * refused. edge_split_point_quality gives the rating, the point and its dimension,
 * make_edge_split_vertex creates the vertex, and mesh_edge::refine carries the split through the
 * tetrahedra. The tests start from the same closed ring and add a triangle or a bar where the edge
 * should count as surface or curve. A refusal shows as a quality of -1 or a null vertex.
 */
#include "smoothing/smoother_mesh/edits/split_point.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geometry/curve.h"
#include "geometry/model.h"
#include "mesh/element_type.h"
#include "mesh/find_edge_neighbors.h"
#include "smoother_mesh/edits/mesh_validity.h"
#include "smoothing/smoother_mesh/mesh_edge.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"
#include "utils/family_table.h"

namespace gridbrick {
namespace {

// A closed ring of four tetrahedra around the edge (0,0,-1)-(0,0,1).
struct SplitPoint : testing::Test {
  smoother_mesh m;
  std::vector<base_vertex*> v;
  base_vertex *e0, *e1;
  base_vertex* r[4];
  void SetUp() override {
    // The model and the family table are shared by the whole process, so they are cleared before
    // and after each test. The new model must be current before a test defines a curve in it.
    pj_delete_model(0);
    clear_family_table();
    pj_set_current_model(pj_new_model());
    e0 = at(0, 0, -1);
    e1 = at(0, 0, 1);
    for (int k = 0; k < 4; ++k) r[k] = at(std::cos(k * M_PI / 2), std::sin(k * M_PI / 2), 0);
    // The index wraps round, so the fourth tetrahedron joins r[3] to r[0] and closes the ring.
    for (int k = 0; k < 4; ++k) tet(e0, e1, r[k], r[(k + 1) % 4], true);
  }
  void TearDown() override {
    pj_delete_model(0);
    clear_family_table();
  }
  base_vertex* at(double x, double y, double z) {
    base_vertex* p = m.new_vertex();
    p->set_position(vec3(x, y, z));
    v.push_back(p);
    return p;
  }
  element* tet(base_vertex* a, base_vertex* b, base_vertex* c, base_vertex* d, bool positive) {
    base_vertex* n[4] = {a, b, c, d};
    // The nodes are exchanged when the orientation is not the wanted one: a negative volume if
    // positive is asked for, any other volume if not.
    if ((test::signed_volume6(n) < 0) == positive) std::swap(n[2], n[3]);
    element* t = m.new_element(TETRA_4);
    t->connect(n, t->number(), 1);
    return t;
  }
  element* add(int type, std::vector<base_vertex*> nodes) {
    element* t = m.new_element(type);
    t->connect(nodes.data(), t->number(), 1);
    return t;
  }
  int ring_size(base_vertex* a, base_vertex* b) {
    element* tets[MAX_TETS];
    base_vertex* ring[MAX_TETS + 2];
    element* others[MAX_TETS];
    int no = 0, open = 0, err = 0;
    return find_edge_neighbors(a, b, 1000, tets, ring, &no, others, &open, &err);
  }
};

TEST_F(SplitPoint, AnEdgeWithoutTetrahedraIsRefused) {
  float current = 0;
  double p[3];
  int dim = -1;
  // r[0] and r[2] face each other across the ring, while each tetrahedron holds only two
  // neighbouring ring nodes, so no tetrahedron has this edge.
  EXPECT_EQ(edge_split_point_quality(r[0], r[2], nullptr, 0, nullptr, &current, p, &dim), -1.0f);
  const int before = m.n_vertices();
  EXPECT_EQ(make_edge_split_vertex(r[0], r[2], nullptr, 0, &m, 1e-5f, &dim), nullptr);
  // A refused split must not leave a stray vertex in the mesh.
  EXPECT_EQ(m.n_vertices(), before);
}

TEST_F(SplitPoint, TheMidpointOfAnInnerEdgeIsAVolumePoint) {
  float current = 0;
  double p[3];
  int dim = -1;
  const float q = edge_split_point_quality(e0, e1, nullptr, 0, nullptr, &current, p, &dim);
  EXPECT_GT(q, 0.0f);
  EXPECT_GT(current, 0.0f);
  EXPECT_EQ(dim, 3);
  // The ends lie at z = -1 and z = 1, whose mean is exactly 0, so an exact comparison is sound.
  EXPECT_EQ(p[2], 0.0);
}

TEST_F(SplitPoint, NegativelyStoredTetrahedraAreTakenAsPositive) {
  for (element* t : test::elements_of(m, TETRA_4)) {
    // Exchanging the last two nodes makes every tetrahedron negative. The loop runs over a list
    // collected beforehand, so reconnecting the elements does not disturb it.
    base_vertex* n[4] = {t->vert(0), t->vert(1), t->vert(3), t->vert(2)};
    const int number = t->number();
    t->disconnect(0);
    t->connect(n, number, 1);
  }
  float current = 0;
  double p[3];
  int dim = -1;
  EXPECT_GT(edge_split_point_quality(e0, e1, nullptr, 0, nullptr, &current, p, &dim), 0.0f);
  EXPECT_GT(current, 0.0f);
}

TEST_F(SplitPoint, ASurfaceEdgeIsRefusedUnderTheNoSurfaceBit) {
  add(TRI_3, {e0, e1, r[0]});
  float current = 0;
  double p[3];
  int dim = -1;
  EXPECT_GT(edge_split_point_quality(e0, e1, nullptr, 0, nullptr, &current, p, &dim), 0.0f);
  // The triangle on the edge lowers the dimension of the split point from 3 to 2.
  EXPECT_EQ(dim, 2);
  EXPECT_EQ(edge_split_point_quality(e0, e1, nullptr, SPLIT_POINT_NO_SURFACE, nullptr, &current, p, &dim), -1.0f);
  // A given vertex that is already a node of the triangle on the edge.
  EXPECT_EQ(edge_split_point_quality(e0, e1, r[0], 0, nullptr, &current, p, &dim), -1.0f);
}

TEST_F(SplitPoint, ABarEdgeSplitsOntoTheModelCurve) {
  add(BAR_2, {e0, e1});
  // The curve is one straight segment parallel to the edge at x = 0.1. The midpoint of the edge is
  // at x = 0, so an x of 0.1 on the new vertex shows that it was moved onto the curve.
  const float pts[] = {0.1f, 0, -2, 0.1f, 0, 2};
  const int edges[] = {0, 1};
  ASSERT_GE(define_mesh_curve("axis", 0, 2, 1, pts, edges, 0), 0);
  int dim = -1;
  base_vertex* x = make_edge_split_vertex(e0, e1, nullptr, 0, &m, 1e-5f, &dim);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(dim, 1);
  EXPECT_EQ(x->dim(), 1);
  EXPECT_NEAR(x->position().pt[0], 0.1, 1e-6);
}

TEST_F(SplitPoint, RefiningAnEdgeDoublesItsRing) {
  const std::size_t n_tets = test::elements_of(m, TETRA_4).size();
  mesh_edge edge(e0, e1);
  base_vertex* x = edge.refine(&m, 0, 0, 0, nullptr);
  ASSERT_NE(x, nullptr);
  // refine made this vertex without at, so it has to be added by hand for validity to count its
  // incidences.
  v.push_back(x);
  // Each of the 4 tetrahedra is cut in two at x, which gives 8: a ring of 4 around each half of
  // the edge, and none around e0-e1 itself.
  EXPECT_EQ(test::elements_of(m, TETRA_4).size(), 2 * n_tets);
  EXPECT_EQ(ring_size(e0, e1), 0);
  EXPECT_EQ(ring_size(e0, x), 4);
  EXPECT_EQ(test::validity(m, v), "");
}

}  // namespace
}  // namespace gridbrick
