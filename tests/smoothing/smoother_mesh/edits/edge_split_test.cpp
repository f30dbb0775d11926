/*
 * Tests split_insert, which puts a given vertex on an edge and divides the elements that share the
 * edge, from tetrahedra and their boundary triangles and bars to pyramids, prism columns and a
 * periodic image. Each test builds a small Store, creates the new vertex at its position but in no
 * element, and only then asks for the split. Success is judged by element counts and mostly by
 * validity as well; a refusal must return its own code and leave the snapshot as it was.
 */
#include "smoothing/smoother_mesh/edits/edge_split.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "smoother_mesh/edits/mesh_validity.h"
#include "mesh/element_type.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"

namespace gridbrick {
namespace {

struct Store {
  smoother_mesh m;
  std::vector<base_vertex*> v;
  base_vertex* at(double x, double y, double z) {
    base_vertex* p = m.new_vertex();
    p->set_position(vec3(x, y, z));
    v.push_back(p);
    return p;
  }
  element* make(int type, std::vector<base_vertex*> n, int id = 3) {
    element* e = m.new_element(type);
    // The number is 0 for every element, so the tests tell elements apart by type, id or pointer.
    // n is taken by value, which gives connect a writable array.
    e->connect(n.data(), 0, id);
    return e;
  }
  element* tet(base_vertex* a, base_vertex* b, base_vertex* c, base_vertex* d, int id = 3) {
    base_vertex* n[4] = {a, b, c, d};
    if (test::signed_volume6(n) < 0) std::swap(n[2], n[3]);
    return make(TETRA_4, {n[0], n[1], n[2], n[3]}, id);
  }
  double volume() {
    double s = 0;
    for (element* e : test::elements_of(m, TETRA_4)) s += test::signed_volume6(e);
    return s / 6;
  }
};

TEST(EdgeSplit, NTetrahedraAroundAnInnerEdgeBecomeTwoN) {
  for (int n : {3, 5, 8}) {
    Store s;
    base_vertex* a = s.at(0, 0, -1);
    base_vertex* b = s.at(0, 0, 1);
    std::vector<base_vertex*> r;
    for (int k = 0; k < n; ++k) r.push_back(s.at(std::cos(2 * M_PI * k / n), std::sin(2 * M_PI * k / n), 0));
    for (int k = 0; k < n; ++k) s.tet(a, b, r[k], r[(k + 1) % n], 10 + k);
    const double volume = s.volume();
    // The point is on the edge but off its middle: the halves are 1.2 and 0.8 long, and together
    // they must still give the volume of the full length 2.
    base_vertex* p = s.at(0, 0, 0.2);
    ASSERT_EQ(split_insert(a, b, p, &s.m, 0, 1, nullptr, 0), SPLIT_DONE);
    EXPECT_EQ(s.m.n_elements(TETRA_4), 2 * n);
    EXPECT_NEAR(s.volume(), volume, 1e-12);
    EXPECT_EQ(test::validity(s.m, s.v), "");
    EXPECT_EQ(p->dim(), 3);
    // Both halves keep the family of the tetrahedron they come from.
    std::vector<int> per_family(std::size_t(n), 0);
    // Tetrahedron k was made with id 10 + k, so id - 10 is its slot. An id outside that range
    // makes at() throw instead of being miscounted.
    for (element* e : test::elements_of(s.m, TETRA_4)) ++per_family.at(std::size_t(e->id() - 10));
    for (int c : per_family) EXPECT_EQ(c, 2);
  }
}

TEST(EdgeSplit, BoundaryTrianglesBarsAndPyramidsFollowTheSplit) {
  Store s;
  base_vertex* a = s.at(0, 0, 0);
  base_vertex* b = s.at(1, 0, 0);
  base_vertex* c = s.at(0.5, 1, 0);
  base_vertex* d = s.at(0.5, 0.3, 1);
  base_vertex* e = s.at(0.5, -1, 0);
  s.tet(a, b, c, d);
  s.tet(a, b, d, e);
  s.make(TRI_3, {a, b, c}, 7);
  s.make(TRI_3, {b, a, e}, 7);
  s.make(BAR_2, {a, b}, 9);
  base_vertex* p = s.at(0.5, 0, 0);
  ASSERT_EQ(split_insert(a, b, p, &s.m, 0, 1, nullptr, 0), SPLIT_DONE);
  EXPECT_EQ(s.m.n_elements(TETRA_4), 4);
  EXPECT_EQ(s.m.n_elements(TRI_3), 4);
  EXPECT_EQ(s.m.n_elements(BAR_2), 2);
  // The edge carries a bar, so the new vertex belongs to a curve and gets dimension 1; inside the
  // ring of tetrahedra above, with no boundary elements, it gets 3.
  EXPECT_EQ(p->dim(), 1);
  for (element* t : test::elements_of(s.m, TRI_3)) EXPECT_EQ(t->id(), 7);
  EXPECT_EQ(test::validity(s.m, s.v), "");
}

TEST(EdgeSplit, APyramidLateralEdgeSplitsAndABaseEdgeIsRefused) {
  Store s;
  base_vertex* q0 = s.at(0, 0, 0);
  base_vertex* q1 = s.at(1, 0, 0);
  base_vertex* q2 = s.at(1, 1, 0);
  base_vertex* q3 = s.at(0, 1, 0);
  base_vertex* apex = s.at(0.5, 0.5, 1);
  s.make(PYRA_5, {q0, q1, q2, q3, apex});
  base_vertex* p = s.at(0.25, 0.25, 0.5);
  const auto before = test::snapshot(s.m);
  EXPECT_EQ(split_insert(q0, q1, p, &s.m, 0, 0, nullptr, 0), SPLIT_PYRAMID_BASE);
  EXPECT_EQ(test::snapshot(s.m), before);
  // p is the midpoint of this lateral edge. The pyramid keeps its base and takes p as its apex, at
  // half the height, and two tetrahedra fill the space between it and the old apex.
  ASSERT_EQ(split_insert(apex, q0, p, &s.m, 0, 0, nullptr, 0), SPLIT_DONE);
  EXPECT_EQ(s.m.n_elements(PYRA_5), 1);
  EXPECT_EQ(s.m.n_elements(TETRA_4), 2);
  EXPECT_EQ(test::elements_of(s.m, PYRA_5)[0]->vert(4), p);
  EXPECT_EQ(test::validity(s.m, s.v), "");
}

TEST(EdgeSplit, APrismColumnIsSplitLayerByLayer) {
  for (int layers : {1, 2}) {
    Store s;
    std::vector<std::vector<base_vertex*>> caps;
    for (int l = 0; l <= layers; ++l) caps.push_back({s.at(0, 0, l), s.at(1, 0, l), s.at(0, 1, l)});
    for (int l = 0; l < layers; ++l)
      s.make(PENTA_6, {caps[l][0], caps[l][1], caps[l][2], caps[l + 1][0], caps[l + 1][1], caps[l + 1][2]});
    // The quads on the split side of the column, corners bit-coded.
    for (int l = 0; l < layers; ++l) s.make(QUAD_4, {caps[l][0], caps[l][1], caps[l + 1][0], caps[l + 1][1]});
    base_vertex* p = s.at(0.25, 0, 0);
    // p is already counted here, so the growth is one vertex per layer: for two layers, 10
    // vertices become 12.
    const int before = s.m.n_vertices();
    ASSERT_EQ(split_insert(caps[0][0], caps[0][1], p, &s.m, 0, 0, nullptr, 0), SPLIT_DONE);
    EXPECT_EQ(s.m.n_elements(PENTA_6), 2 * layers);
    EXPECT_EQ(s.m.n_elements(QUAD_4), 2 * layers);
    EXPECT_EQ(s.m.n_vertices(), before + layers);
    // Each upper vertex divides its edge in the ratio of the first split.
    for (int k = 0; k < layers; ++k) {
      vec3 q;
      // The new vertices are looked up from number before onwards, lowest first: vertex before + k
      // must lie at height k + 1, with x = 0.25 as for p on the bottom edge.
      s.m.lookup_vertex(before + k)->get_double(q);
      EXPECT_NEAR(q.pt[0], 0.25, 1e-12);
      EXPECT_NEAR(q.pt[2], k + 1.0, 1e-12);
    }
  }
}

TEST(EdgeSplit, ThePeriodicImageIsTestedBeforeEitherEdgeIsSplit) {
  Store s;
  base_vertex* a = s.at(0, 0, 0);
  base_vertex* b = s.at(1, 0, 0);
  base_vertex* c = s.at(0, 1, 0);
  base_vertex* d = s.at(0, 0, 1);
  base_vertex* a2 = s.at(5, 0, 0);
  base_vertex* b2 = s.at(6, 0, 0);
  base_vertex* c2 = s.at(5, 1, 0);
  base_vertex* d2 = s.at(5, 0, 1);
  s.tet(a, b, c, d);
  element* image = s.tet(a2, b2, c2, d2);
  a->set_ptwin(a2);
  a2->set_ptwin(a);
  b->set_ptwin(b2);
  b2->set_ptwin(b);
  base_vertex* p = s.at(0.5, 0, 0);
  base_vertex* t = s.at(5.5, 0, 0);
  p->set_ptwin(t);
  t->set_ptwin(p);
  // A frozen image refuses the whole split.
  image->add_app_data(new app_data(APP_DATA_IMMUTABLE));
  const auto before = test::snapshot(s.m);
  // Only (a, b) is named, yet the frozen tetrahedron is on (a2, b2). The image must be checked
  // before the first edit, or one side would be split without the other.
  EXPECT_EQ(split_insert(a, b, p, &s.m, 0, 0, nullptr, 0), SPLIT_IMMUTABLE);
  EXPECT_EQ(test::snapshot(s.m), before);
  EXPECT_EQ(p->ptwin(), t);
  EXPECT_EQ(t->ptwin(), p);
  // The removed data is handed back to the caller, which deletes it. With the image free again,
  // one call splits both edges, and two tetrahedra become four.
  delete image->remove_app_data(APP_DATA_IMMUTABLE);
  ASSERT_EQ(split_insert(a, b, p, &s.m, 0, 0, nullptr, 0), SPLIT_DONE);
  EXPECT_EQ(s.m.n_elements(TETRA_4), 4);
  EXPECT_EQ(p->ptwin(), t);
  EXPECT_EQ(t->ptwin(), p);
  EXPECT_EQ(test::validity(s.m, s.v), "");
}

}  // namespace
}  // namespace gridbrick
