// Element classes, topology tables, incidence lists, face searches, hooks and attached data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "mesh/element.h"
#include "mesh/element_draw.h"
#include "mesh_test_util.h"

namespace gridbrick {
namespace {

using namespace testing_mesh;

// Before connect an element has its type and place count but no nodes, and its number is -1
// because no mesh has numbered it.
TEST(Element, FreshHexaHasItsTypeAndNoNodes) {
  base_hexa h;
  EXPECT_EQ(h.n_verts(), 8);
  EXPECT_EQ(h.type(), HEXA_8);
  EXPECT_EQ(h.number(), -1);
  EXPECT_EQ(h.id(), 0);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(h.vert(i), nullptr);
    EXPECT_EQ(h.next_incident(i), nullptr);
    EXPECT_EQ(h.next_incident_index(i), 0);
  }
}

TEST(Element, TypeTableGivesNamesDimensionsAndCodes) {
  EXPECT_STREQ(element_type_name(NODE), "NODE");
  EXPECT_EQ(element_type_dim(QUAD_9), 2);
  EXPECT_EQ(element_type_dim(PYRA_13), 3);
  // The _X code differs from plain TRI_3 in dimension: it counts as 3, so a dimension test does
  // not sort it with the surfaces.
  EXPECT_EQ(element_type_dim(TRI_3_X), 3);
  EXPECT_EQ(element_type_code("PYRA_13"), PYRA_13);
  EXPECT_EQ(element_type_code("nothing"), -1);
  EXPECT_EQ(element_type_nodes(HEXA_27), 27);
}

TEST(Vertex, SetDimOutsideRangeStoresThree) {
  double_vertex v;
  ::testing::internal::CaptureStderr();
  // A dimension outside the range is replaced by 3, not by the nearest limit, so -1 below also
  // gives 3. Both cases report the rejected value on stderr, while 0 is accepted as it is.
  v.set_dim(7);
  EXPECT_EQ(v.dim(), 3);
  v.set_dim(-1);
  EXPECT_EQ(v.dim(), 3);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Error: node dim = 7, reset to 3"), std::string::npos);
  EXPECT_NE(err.find("Error: node dim = -1, reset to 3"), std::string::npos);
  v.set_dim(0);
  EXPECT_EQ(v.dim(), 0);
}

TEST(Vertex, DoubleVertexPrecisionAndSingleRead) {
  double_vertex v;
  base_vertex plain;
  EXPECT_EQ(v.precision(), 2);
  EXPECT_EQ(plain.precision(), 0);
  // Narrowing these stored doubles gives the same floats as the literals 0.1f and 0.3f, so the
  // reads below can be compared exactly.
  v.set_internal(vec3(0.1, 0.2, 0.3));
  float f[3];
  v.get_single(f);
  EXPECT_EQ(f[0], 0.1f);
  EXPECT_EQ(f[2], 0.3f);
}

// The hooks are plain functions without a user pointer, so they write to one static log. Tests
// share it, and a test that reads it has to clear it first.
struct hook_log {
  static std::vector<std::string>& log() {
    static std::vector<std::string> l;
    return l;
  }
  static void on_connect(element*, int*) { log().push_back("connect"); }
  static void on_disconnect(element*, int*) { log().push_back("disconnect"); }
};

TEST(Element, DestroyingConnectedTriangleRunsItsDisconnectHooksOnly) {
  hook_log::log().clear();
  add_disconnect_hook(TRI_3, hook_log::on_disconnect);
  add_disconnect_hook(TETRA_4, hook_log::on_disconnect);
  // The vertices are declared outside the inner blocks so that they outlive the elements connected
  // to them.
  double_vertex a, b, c, d;
  {
    base_triangle t;
    base_vertex* n[3] = {&a, &b, &c};
    t.connect(n, 0, 0);
  }
  EXPECT_EQ(hook_log::log().size(), 1u);
  {
    base_tetra t;
    base_vertex* n[4] = {&a, &b, &c, &d};
    t.connect(n, 0, 0);
  }
  // Destroying the tetrahedron adds no entry although its hook is registered, so the count stays
  // at the triangle's 1. Code that relies on a disconnect hook cannot count on destruction to run
  // it for each type.
  EXPECT_EQ(hook_log::log().size(), 1u);
  // Hooks belong to the type, not to an element of this test, so they stay registered until
  // removed and would log during later tests.
  remove_disconnect_hook(TRI_3, hook_log::on_disconnect);
  remove_disconnect_hook(TETRA_4, hook_log::on_disconnect);
}

// Hexahedra and quads number their corners by bits, so an edge joins two places whose numbers
// differ in one bit. Places 0 and 4 do, while 0 and 3 differ in two bits and form a diagonal. For
// the quad this makes 1-3 an edge, which a cyclic numbering would make a diagonal.
TEST(Element, HasEdgeFollowsTheNodeNumbering) {
  std_mesh m;
  auto v = lattice(m, 1, 1, 1);
  element* hex = add_element(m, HEXA_8, v);
  EXPECT_EQ(hex->has_edge(v[0], v[3]), 0);
  EXPECT_EQ(hex->has_edge(v[0], v[4]), 1);
  element* quad = add_element(m, QUAD_4, {v[0], v[1], v[2], v[3]});
  EXPECT_EQ(quad->has_edge(v[0], v[3]), 0);
  EXPECT_EQ(quad->has_edge(v[1], v[3]), 1);
  // Place 3 of a TRI_6 is a mid-node. Only corner pairs count as edges, so the pair of places 1
  // and 3 gives 0.
  element* tri6 = add_element(m, TRI_6, {v[0], v[1], v[2], v[3], v[4], v[5]});
  EXPECT_EQ(tri6->has_edge(v[1], v[3]), 0);
  EXPECT_EQ(tri6->has_edge(v[1], v[2]), 1);
}

TEST(Element, UnitTetraOrientationAndSwap) {
  double c[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  base_tetra t;
  EXPECT_EQ(t.check_orientation(c, nullptr, 1), 0);
  // Corners 1 and 2 have changed places against c, so the triple product is -1. The call returns 1
  // and exchanges the first two entries of n.
  double inv[12] = {0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1};
  double_vertex v[4];
  base_vertex* n[4] = {&v[0], &v[1], &v[2], &v[3]};
  EXPECT_EQ(t.check_orientation(inv, n, 1), 1);
  EXPECT_EQ(n[0], &v[1]);
  EXPECT_EQ(n[1], &v[0]);
  // All four points lie in z = 0, so the volume is 0. A flat tetrahedron does not count as
  // inverted: the result is 0 and the nodes keep their order.
  double flat[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
  base_vertex* f[4] = {&v[0], &v[1], &v[2], &v[3]};
  EXPECT_EQ(t.check_orientation(flat, f, 1), 0);
  EXPECT_EQ(f[0], &v[0]);
}

TEST(Element, FixOrientationReconnectsKeepingNumberAndId) {
  std_mesh m;
  base_vertex* p0 = add_vertex(m, 0, 0, 0);
  base_vertex* p1 = add_vertex(m, 0, 1, 0);
  base_vertex* p2 = add_vertex(m, 1, 0, 0);
  base_vertex* p3 = add_vertex(m, 0, 0, 1);
  element* t = add_element(m, TETRA_4, {p0, p1, p2, p3}, 7);
  int number = t->number();
  // With 0 the call only reports the inversion and leaves the nodes alone. With 1 it returns the
  // same 1 but also exchanges places 0 and 1, after which a new query gives 0.
  EXPECT_EQ(t->fix_orientation(0), 1);
  EXPECT_EQ(t->vert(0), p0);
  EXPECT_EQ(t->fix_orientation(1), 1);
  EXPECT_EQ(t->number(), number);
  EXPECT_EQ(t->id(), 7);
  EXPECT_EQ(t->vert(0), p1);
  EXPECT_EQ(t->vert(1), p0);
  EXPECT_EQ(t->fix_orientation(0), 0);
  // Reconnecting changes the place under which the element stands in the lists of the two
  // exchanged vertices, so both lists are checked for consistency.
  check_vertex_incidence(p0);
  check_vertex_incidence(p1);
}

// Mid-node i of a TETRA_10 lies on the edge of its two corners; the test places every mid-node at
// its edge's midpoint and checks that this still holds after the orientation fix.
TEST(Element, FixOrientationOfTetra10KeepsMidNodesOnTheirEdges) {
  // Row k holds the corners of mid-node 4 + k. If corners 0 and 1 change places, edge 1-2 becomes
  // 0-2 and edge 0-3 becomes 1-3, so mid-nodes 5 and 6 have to change places, and 7 and 8 as well,
  // while 4 and 9 stay.
  static const int edge[6][2] = {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 3}, {2, 3}};
  std_mesh m;
  vec3 corner[4] = {vec3(0, 0, 0), vec3(0, 1, 0), vec3(1, 0, 0), vec3(0, 0, 1)};  // inverted
  std::vector<base_vertex*> n;
  for (auto& c : corner) n.push_back(add_vertex(m, c[0], c[1], c[2]));
  for (auto& e : edge) {
    vec3 mid = (corner[e[0]] + corner[e[1]]) * 0.5;
    n.push_back(add_vertex(m, mid[0], mid[1], mid[2]));
  }
  element* t = add_element(m, TETRA_10, n);
  EXPECT_EQ(t->fix_orientation(1), 1);
  for (int k = 0; k < 6; ++k) {
    vec3 a, b, mid;
    t->vert(edge[k][0])->get_double(a);
    t->vert(edge[k][1])->get_double(b);
    t->vert(4 + k)->get_double(mid);
    EXPECT_TRUE(((a + b) * 0.5).coincides(mid)) << "mid-node " << 4 + k;
  }
}

// Collects the faces an element reports. The node pointers of each call are copied, so the faces
// can be examined once the walk has ended.
struct face_collect {
  std::vector<std::vector<base_vertex*>> faces;
  static int cb(base_vertex** f, int n, void* user) {
    static_cast<face_collect*>(user)->faces.emplace_back(f, f + n);
    return n;
  }
};

// Every face of the quadratic pyramids lists mid-nodes that lie on the face's own edges, in the
// listing order: for a triangle (a, b, c) the mid-nodes of a-b, b-c, c-a; for the base in bit
// order the mid-nodes of first-second, second-fourth, fourth-third, third-first.
TEST(Element, QuadraticPyramidFacesUseTheirOwnMidNodes) {
  // Row k holds the corners of mid-node 5 + k. The base corners 0 to 3 run in a cycle here,
  // although the element lists its base face in bit order.
  static const int edge[8][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {0, 4}, {1, 4}, {2, 4}, {3, 4}};
  for (int type : {PYRA_13, PYRA_14}) {
    std_mesh m;
    vec3 corner[5] = {vec3(0, 0, 0), vec3(1, 0, 0), vec3(1, 1, 0), vec3(0, 1, 0), vec3(0.5, 0.5, 1)};
    std::vector<base_vertex*> n;
    for (auto& c : corner) n.push_back(add_vertex(m, c[0], c[1], c[2]));
    for (auto& e : edge) {
      vec3 mid = (corner[e[0]] + corner[e[1]]) * 0.5;
      n.push_back(add_vertex(m, mid[0], mid[1], mid[2]));
    }
    // The fourteenth node sits at the centre of the base. The base face is still expected with 8
    // nodes, so a listing that included this node would end in the FAIL branch.
    if (type == PYRA_14) n.push_back(add_vertex(m, 0.5, 0.5, 0));
    element* p = add_element(m, type, n);
    face_collect fc;
    p->enumerate_faces(face_collect::cb, &fc);
    ASSERT_EQ(fc.faces.size(), 5u);
    for (const auto& f : fc.faces) {
      std::vector<std::pair<int, int>> sides;
      // These pairs are positions in the face's own list, not corner numbers of the pyramid. The
      // base lists its corners in bit order, so going around it visits 0, 1, 3, 2.
      if (f.size() == 6) sides = {{0, 1}, {1, 2}, {2, 0}};
      else if (f.size() == 8) sides = {{0, 1}, {1, 3}, {3, 2}, {2, 0}};
      else FAIL() << "face of " << f.size() << " nodes";
      int corners = f.size() == 6 ? 3 : 4;
      for (std::size_t s = 0; s < sides.size(); ++s) {
        vec3 a, b, mid;
        f[sides[s].first]->get_double(a);
        f[sides[s].second]->get_double(b);
        // The mid-nodes follow the corners in the order of sides, so side s has its mid-node at
        // corners + s.
        f[corners + s]->get_double(mid);
        EXPECT_TRUE(((a + b) * 0.5).coincides(mid)) << element_type_name(type);
      }
    }
  }
}

TEST(Element, CentroidOfHexa20WithAndWithoutCorners) {
  std_mesh m;
  std::vector<base_vertex*> n;
  for (int i = 0; i < 8; ++i) n.push_back(add_vertex(m, i & 1, (i >> 1) & 1, (i >> 2) & 1));
  // The mid-nodes are put far from the cube so that the two modes differ clearly: the corners
  // alone average to x = 0.5, while all twenty nodes give (4 + 144) / 20 = 7.4.
  for (int i = 0; i < 12; ++i) n.push_back(add_vertex(m, 12.0, 0, 0));
  element* h = add_element(m, HEXA_20, n);
  vec3 c;
  element_centroid(h, c, 1);
  EXPECT_DOUBLE_EQ(c[0], 0.5);
  element_centroid(h, c, 0);
  EXPECT_DOUBLE_EQ(c[0], (4.0 + 12 * 12.0) / 20.0);
}

TEST(Element, OrientedFacesOnlyForLinearVolumes) {
  std_mesh m;
  auto v = lattice(m, 1, 1, 1);
  std::vector<base_vertex*> n20(v.begin(), v.end());
  while (n20.size() < 20) n20.push_back(v[0]);
  face_collect fc;
  // The triangle must add no face, since the same collector then takes the hexahedron's and is
  // expected to hold exactly six.
  add_element(m, TRI_3, {v[0], v[1], v[2]})->enumerate_oriented_faces(face_collect::cb, &fc);
  EXPECT_TRUE(fc.faces.empty());
  element* hex = add_element(m, HEXA_8, v);
  hex->enumerate_oriented_faces(face_collect::cb, &fc);
  ASSERT_EQ(fc.faces.size(), 6u);
  // Each oriented face's normal points away from the centre.
  for (const auto& f : fc.faces) {
    vec3 p0, p1, p2, c(0.5, 0.5, 0.5);
    f[0]->get_double(p0);
    f[1]->get_double(p1);
    f[2]->get_double(p2);
    EXPECT_GT((p1 - p0).cross(p2 - p0).dot(p0 - c), 0.0);
  }
}

TEST(Incidence, DisconnectKeepsTheOtherElementsInOrder) {
  std_mesh m;
  base_vertex* c = add_vertex(m, 0, 0, 0);
  std::vector<base_vertex*> o;
  for (int i = 0; i < 6; ++i) o.push_back(add_vertex(m, i + 1, 0, 0));
  element* t1 = add_element(m, TRI_3, {c, o[0], o[1]});
  element* t2 = add_element(m, TRI_3, {c, o[2], o[3]});
  element* t3 = add_element(m, TRI_3, {c, o[4], o[5]});
  // New elements go to the head of a vertex's list, so c's list reads t3, t2, t1. Taking out t2
  // has to link t3 to t1, and taking out t1 then leaves t3 with a null link.
  t2->disconnect(0);
  EXPECT_EQ(c->first(), t3);
  EXPECT_EQ(t3->next_incident(0), t1);
  t1->disconnect(0);
  EXPECT_EQ(t3->next_incident(0), nullptr);
  EXPECT_EQ(incidence_count(c), 1);
  EXPECT_EQ(t2->number(), 1);  // number and id are kept
}

// Each vertex's list as (element, place) pairs, in walk order.
std::vector<std::pair<element*, int>> incidence_walk(const base_vertex* v) {
  std::vector<std::pair<element*, int>> out;
  element* e;
  // An element keeps one link for each of its places, so the walk carries the place i along with
  // the element: it tells which link of e continues this vertex's list. The loop ends when e
  // becomes null.
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) out.emplace_back(e, i);
  return out;
}

TEST(Incidence, ReadingListsSideBySideLeavesEveryListAsItWas) {
  // A lattice of tetrahedra: lists of many lengths, vertices given once, twice, or without
  // elements, and more vertices than one round of the reader takes.
  std_mesh m;
  const std::vector<base_vertex*> v = lattice(m, 3, 3, 3);
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) {
        // Gives the lattice point at an offset from cell (i, j, k). There are 4 points along each
        // axis, so point (1, 1, 1) is number (1 * 4 + 1) * 4 + 1 = 21.
        auto at = [&](int x, int y, int z) { return v[std::size_t(((k + z) * 4 + j + y) * 4 + i + x)]; };
        add_element(m, TETRA_4, {at(0, 0, 0), at(1, 0, 0), at(0, 1, 0), at(0, 0, 1)});
        add_element(m, TETRA_4, {at(1, 1, 1), at(1, 0, 0), at(0, 1, 0), at(0, 0, 1)});
      }
  base_vertex* lonely = add_vertex(m, 9, 9, 9);
  struct reading {
    const char* what;
    std::vector<base_vertex*> vertices;
  };
  std::vector<base_vertex*> all(v.begin(), v.end());
  all.push_back(lonely);
  const std::vector<reading> cases = {
      {"none", {}},
      {"one without elements", {lonely}},
      {"one vertex twice", {v[21], v[21]}},
      {"a round and one more", std::vector<base_vertex*>(v.begin(), v.begin() + 13)},
      {"every vertex", all},
  };
  // The lists of all vertices are recorded before the first reading and compared after each case,
  // including those of vertices not passed in, so a reader that relinks anything shows up in order
  // as well as in content.
  std::vector<std::vector<std::pair<element*, int>>> before;
  for (base_vertex* x : all) before.push_back(incidence_walk(x));
  for (const reading& c : cases) {
    warm_incidence_lists(c.vertices.data(), int(c.vertices.size()));
    for (std::size_t k = 0; k < all.size(); ++k)
      EXPECT_EQ(incidence_walk(all[k]), before[k]) << c.what << ", vertex " << k;
  }
  // Point (1, 1, 1) is in four tetrahedra of the first kind, one for each of their corners, and
  // likewise in four of the second.
  EXPECT_EQ(incidence_count(v[21]), 8);
}

TEST(Incidence, ReplaceVertexRunsHooksOnlyWhenTheVertexIsANode) {
  std_mesh m;
  base_vertex* a = add_vertex(m, 0, 0, 0);
  base_vertex* b = add_vertex(m, 1, 0, 0);
  base_vertex* c = add_vertex(m, 0, 1, 0);
  base_vertex* d = add_vertex(m, 1, 1, 0);
  element* t = add_element(m, TRI_3, {a, b, c});
  hook_log::log().clear();
  add_connect_hook(TRI_3, hook_log::on_connect);
  add_disconnect_hook(TRI_3, hook_log::on_disconnect);
  // The arguments are the old vertex and the new one. d is not a node of t, so there is nothing to
  // replace and neither hook may run.
  t->replace_vertex(d, a);
  EXPECT_TRUE(hook_log::log().empty());
  t->replace_vertex(b, d);
  // The disconnect hook runs before the connect hook. The exchange also moves t from b's list to
  // d's, which leaves b without elements.
  EXPECT_EQ(hook_log::log(), (std::vector<std::string>{"disconnect", "connect"}));
  EXPECT_EQ(t->vert(1), d);
  EXPECT_EQ(b->first(), nullptr);
  EXPECT_EQ(d->first(), t);
  remove_connect_hook(TRI_3, hook_log::on_connect);
  remove_disconnect_hook(TRI_3, hook_log::on_disconnect);
}

TEST(Incidence, HookRegistrationIsCounted) {
  add_connect_hook(QUAD_4, hook_log::on_connect);
  // A second registration of the same hook raises a count, so one removal leaves it registered and
  // it takes a second to clear it.
  add_connect_hook(QUAD_4, hook_log::on_connect);
  remove_connect_hook(QUAD_4, hook_log::on_connect);
  EXPECT_EQ(has_connect_hook(QUAD_4, hook_log::on_connect), 1);
  remove_connect_hook(QUAD_4, hook_log::on_connect);
  EXPECT_EQ(has_connect_hook(QUAD_4, hook_log::on_connect), 0);
  // Type 0 stands for all codes from 1 to 24, both when adding and when removing.
  add_connect_hook(0, hook_log::on_connect);
  for (int t = 1; t <= 24; ++t) EXPECT_EQ(has_connect_hook(t, hook_log::on_connect), 1);
  remove_connect_hook(0, hook_log::on_connect);
  for (int t = 1; t <= 24; ++t) EXPECT_EQ(has_connect_hook(t, hook_log::on_connect), 0);
  ::testing::internal::CaptureStdout();
  // 25 is one past the last accepted code, and the call prints a message instead of registering
  // the hook.
  add_connect_hook(25, hook_log::on_connect);
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("type out of range in add_update_on_connect"),
            std::string::npos);
}

TEST(Incidence, NullNodeAtConnectIsABrokenInvariant) {
  std_mesh m;
  base_vertex* a = add_vertex(m, 0, 0, 0);
  // new_element gives an element without nodes, so connect is the first call to see the null
  // entry. It prints a message and then throws.
  element* bar = m.new_element(BAR_2);
  base_vertex* n[2] = {a, nullptr};
  ::testing::internal::CaptureStdout();
  EXPECT_THROW(bar->connect(n, 0, 0), GridbrickError);
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("null node pointer!"), std::string::npos);
}

TEST(Incidence, PeriodicDuplicateTetraIsReportedAndConnected) {
  std_mesh m;
  std::vector<base_vertex*> a, b;
  for (int i = 0; i < 4; ++i) a.push_back(add_vertex(m, i & 1, (i >> 1) & 1, i == 3));
  for (int i = 0; i < 4; ++i) b.push_back(add_vertex(m, 5 + (i & 1), (i >> 1) & 1, i == 3));
  for (int i = 0; i < 4; ++i) {
    // Twins are set in both directions, so corner i of one tetrahedron is the periodic image of
    // corner i of the other, shifted by 5 along x.
    a[i]->set_ptwin(b[i]);
    b[i]->set_ptwin(a[i]);
  }
  add_element(m, TETRA_4, b);
  ::testing::internal::CaptureStdout();
  // This tetrahedron has no vertex in common with the one on b, only twins of its vertices. The
  // match is reported but does not stop the connect, so t ends up at the head of a[0]'s list.
  element* t = add_element(m, TETRA_4, a);
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("creating periodically duplicate tet"), std::string::npos);
  EXPECT_EQ(a[0]->first(), t);
  EXPECT_EQ(find_duplicate_tetra(a[0], a[1], a[2], a[3], nullptr), t);
  // The last argument is an element to leave out. With t left out nothing is found, so this search
  // compares the vertices themselves and does not take the twin tetrahedron on b for a duplicate.
  EXPECT_EQ(find_duplicate_tetra(a[0], a[1], a[2], a[3], t), nullptr);
}

// Two unit hexahedra side by side along x: the shared face x = 1 is corners 1, 3, 5, 7 of the
// first (face 1: bit 0 set) and 0, 2, 4, 6 of the second (face 0).
TEST(FaceSearch, TwoHexaSharingAFaceAreFoundWithTheirFaceNumbers) {
  std_mesh m;
  auto v = lattice(m, 2, 1, 1);  // 3 x 2 x 2 points
  auto at = [&](int i, int j, int k) { return v[std::size_t(i + 3 * (j + 2 * k))]; };
  auto hex = [&](int i0) {
    std::vector<base_vertex*> n;
    // The bits of c are the x, y and z steps, which gives the corner order a hexahedron expects: c
    // = 5 is the point at x + 1, z + 1.
    for (int c = 0; c < 8; ++c) n.push_back(at(i0 + (c & 1), (c >> 1) & 1, (c >> 2) & 1));
    return add_element(m, HEXA_8, n);
  };
  element* h0 = hex(0);
  element* h1 = hex(1);
  base_vertex* face[4] = {h1->vert(0), h1->vert(2), h1->vert(4), h1->vert(6)};
  element* out[4];
  int fn[4];
  int n = find_incident_elements(4, face, 4, out, fn);
  ASSERT_EQ(n, 2);
  std::set<std::pair<element*, int>> found = {{out[0], fn[0]}, {out[1], fn[1]}};
  EXPECT_EQ(found, (std::set<std::pair<element*, int>>{{h0, 1}, {h1, 0}}));
  // The bottom face of the first in listing order finds it with face number 4; the corners in
  // cyclic order name no face of a hexahedron.
  base_vertex* bottom[4] = {h0->vert(0), h0->vert(1), h0->vert(2), h0->vert(3)};
  ASSERT_EQ(find_incident_elements(4, bottom, 4, out, fn), 1);
  EXPECT_EQ(fn[0], 4);
  base_vertex* cyclic[4] = {h0->vert(0), h0->vert(1), h0->vert(3), h0->vert(2)};
  EXPECT_EQ(find_incident_elements(4, cyclic, 4, out, fn), 0);
}

TEST(FaceSearch, PrismAndPyramidQuadrilateralsMatchInAnyOrder) {
  std_mesh m;
  auto v = lattice(m, 1, 1, 1);
  // The quadrilateral searched for below is the prism's side on places 0, 1, 3 and 4, given out of
  // order. Unlike a hexahedron's side, it matches in this order too.
  element* pri = add_element(m, PENTA_6, {v[0], v[1], v[2], v[4], v[5], v[6]});
  base_vertex* f[4] = {v[5], v[0], v[1], v[4]};
  element* out[3];
  ASSERT_EQ(find_incident_elements(4, f, 3, out, nullptr), 1);
  EXPECT_EQ(out[0], pri);
  // The base is given in a cycle, v[0], v[1], v[3], v[2]. The prism added before lacks v[3], so it
  // cannot be a second match.
  element* pyr = add_element(m, PYRA_5, {v[0], v[1], v[3], v[2], v[7]});
  base_vertex* b[4] = {v[3], v[0], v[2], v[1]};
  ASSERT_EQ(find_incident_elements(4, b, 3, out, nullptr), 1);
  EXPECT_EQ(out[0], pyr);
  ::testing::internal::CaptureStdout();
  // Only a face size the search knows is handled; 5 gives a message and no elements.
  EXPECT_EQ(find_incident_elements(5, b, 3, out, nullptr), 0);
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("unhandled case in find_incident_elements"),
            std::string::npos);
}

TEST(FaceSearch, HexaSidesFromTwoCornersMatchTheSearchOfEachSide) {
  // Eight hexahedra in a 2 x 2 x 2 block, labelled in three different axis orders (and one of them
  // mirrored), shells on the x = 0 sides, a pyramid on a top side and a prism on a y = 0 side.
  side_block block;
  const std::vector<element*>& hexas = block.hexas;
  // The sides in order of face number, in pairs along x, y and z. Each row puts diagonally
  // opposite corners first and last, as 0 and 6 in the first row, because the face search does not
  // accept a cyclic order for hexahedra.
  static const int side[6][4] = {{0, 2, 4, 6}, {1, 3, 5, 7}, {0, 4, 1, 5}, {2, 6, 3, 7}, {0, 1, 2, 3}, {4, 5, 6, 7}};
  for (element* h : hexas) {
    element* sides[6][4];
    int counts[6];
    (void)hexa_side_elements(h, sides, counts);
    for (int f = 0; f < 6; ++f) {
      base_vertex* face[4];
      for (int i = 0; i < 4; ++i) face[i] = h->vert(side[f][i]);
      element* out[4];
      const int n = find_incident_elements(4, face, 4, out, nullptr);
      // The two ways may list the elements in a different order, so they are compared as
      // multisets, which still notice an element found twice by only one of them.
      EXPECT_EQ(std::multiset<element*>(sides[f], sides[f] + counts[f]), std::multiset<element*>(out, out + n))
          << "hexa " << h->number() << " side " << f;
    }
  }
}

TEST(FaceSearch, TetraSidesFromTwoCornersMatchTheSearchOfEachFace) {
  // Five tetrahedra filling a cube (numbered from different corners), shells on two faces, a
  // pyramid on a face of the cube's top and a prism against a side.
  std_mesh m;
  auto v = lattice(m, 1, 1, 1);
  // The first four cut off cube corners 0, 3, 5 and 6; the last is the middle one on corners 1, 2,
  // 4, 7, which has a face in common with each of them.
  std::vector<element*> tetras = {add_element(m, TETRA_4, {v[0], v[1], v[2], v[4]}),
                                  add_element(m, TETRA_4, {v[3], v[2], v[1], v[7]}),
                                  add_element(m, TETRA_4, {v[5], v[4], v[7], v[1]}),
                                  add_element(m, TETRA_4, {v[6], v[7], v[4], v[2]}),
                                  add_element(m, TETRA_4, {v[1], v[2], v[4], v[7]})};
  add_element(m, TRI_3, {v[0], v[2], v[1]});
  add_element(m, TRI_3, {v[7], v[1], v[2]});  // inside the cube: a shell on two tetrahedra
  base_vertex* apex = add_vertex(m, 0.5, 0.5, 2);
  // Against the cube the pyramid and the prism have quadrilaterals. Three corners of such a side
  // can form a tetrahedron's face, yet neither element has that triangle as a face.
  add_element(m, PYRA_5, {v[4], v[5], v[7], v[6], apex});
  base_vertex* p0 = add_vertex(m, -1, 0, 0), *p1 = add_vertex(m, -1, 0, 1);
  add_element(m, PENTA_6, {v[0], v[2], p0, v[4], v[6], p1});
  // A hexahedron collapsed onto a prism (corners 3 and 7 on 1 and 5) beside the cube's x = 1 side:
  // its triangle faces are found from some corners only, so the search must not depend on which.
  base_vertex* q0 = add_vertex(m, 2, 0, 0), *q1 = add_vertex(m, 2, 0, 1);
  // Places 2 and 3 both hold v[3] and places 6 and 7 both hold v[7], so the bottom side has only
  // three distinct vertices: v[1], q0 and v[3].
  element* collapsed = add_element(m, HEXA_8, {v[1], q0, v[3], v[3], v[5], q1, v[7], v[7]});
  // This tetrahedron and the next both have the collapsed bottom triangle as their face of places
  // 0, 1, 2, but one starts at v[1] and the other at q0.
  tetras.push_back(add_element(m, TETRA_4, {v[1], v[3], q0, v[5]}));
  tetras.push_back(add_element(m, TETRA_4, {q0, v[3], v[1], v[7]}));
  static const int face[4][3] = {{0, 1, 2}, {0, 1, 3}, {0, 2, 3}, {1, 2, 3}};
  int collapsed_met = 0;
  for (element* t : tetras) {
    element* sides[4][4];
    int counts[4];
    (void)tetra_side_elements(t, sides, counts);
    for (int f = 0; f < 4; ++f) {
      base_vertex* nodes[3] = {t->vert(face[f][0]), t->vert(face[f][1]), t->vert(face[f][2])};
      element* out[4];
      const int n = find_incident_elements(3, nodes, 4, out, nullptr);
      // The tetrahedron itself lies on each of its faces, so an empty result would mean that the
      // reference search failed.
      EXPECT_GE(n, 1);
      EXPECT_EQ(std::multiset<element*>(sides[f], sides[f] + counts[f]), std::multiset<element*>(out, out + n))
          << "tetra " << t->number() << " face " << f;
      collapsed_met += static_cast<int>(std::count(sides[f], sides[f] + counts[f], collapsed));
    }
  }
  // The two tetrahedra on the collapsed bottom face meet it, each from its own first corner.
  EXPECT_EQ(collapsed_met, 2);
}

TEST(FaceSearch, TriangleFacesOfTetraAndTriangle) {
  std_mesh m;
  auto v = lattice(m, 1, 1, 1);
  element* tet = add_element(m, TETRA_4, {v[0], v[1], v[2], v[4]});
  element* tri = add_element(m, TRI_3, {v[2], v[0], v[1]});
  // The vertices start at another corner than in either element, so the match must depend on the
  // set of three and not on their order.
  base_vertex* f[3] = {v[1], v[2], v[0]};
  element* out[3];
  int n = find_incident_elements(3, f, 3, out, nullptr);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(std::set<element*>(out, out + 2), (std::set<element*>{tet, tri}));
}

TEST(Incidence, VertexPairCountsBeyondTheLimit) {
  std_mesh m;
  base_vertex* a = add_vertex(m, 0, 0, 0);
  base_vertex* b = add_vertex(m, 1, 0, 0);
  for (int i = 0; i < 5; ++i) add_element(m, TRI_3, {a, b, add_vertex(m, 0, i + 1, 0)});
  element* out[2];
  // The result is the full number of matches even when out has room for fewer, so a caller must
  // not read out up to the returned count. Here it is 5 with two slots. The last argument -1 lets
  // the triangles count, while 3 leaves all five out.
  EXPECT_EQ(find_elements_with_vertex_pair(a, b, 2, out, -1), 5);
  EXPECT_NE(out[0], nullptr);
  EXPECT_EQ(find_elements_with_vertex_pair(a, b, 2, out, 3), 0);
}

TEST(Incidence, NeighbourVerticesOfAHexaCorner) {
  std_mesh m;
  auto v = lattice(m, 1, 1, 1);
  add_element(m, HEXA_8, v);
  base_vertex** list = nullptr;
  int n = v[0]->neighbor_vertices(&list);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(std::set<base_vertex*>(list, list + n), (std::set<base_vertex*>{v[1], v[2], v[4]}));
  // The list was allocated by neighbor_vertices and belongs to the caller, who releases it with
  // free, not delete.
  std::free(list);
  // Null outputs ask for the count alone. With 1 as third argument v[7], whose neighbours 3, 5 and
  // 6 come earlier in the lattice, counts three, and v[0], whose neighbours 1, 2 and 4 come later,
  // counts none.
  EXPECT_EQ(vertex_neighbors(v[7], nullptr, 1, nullptr), 3);
  EXPECT_EQ(vertex_neighbors(v[0], nullptr, 1, nullptr), 0);
}

TEST(AppData, ExtremeValuesKeepTheFirstElementOnTies) {
  std_mesh m;
  base_vertex* a = add_vertex(m, 0, 0, 0);
  base_vertex* b = add_vertex(m, 1, 0, 0);
  element* e1 = add_element(m, BAR_2, {a, b});
  element* e2 = add_element(m, BAR_2, {a, b});
  element* e3 = add_element(m, BAR_2, {a, b});
  record_vertex_extreme(e1, nullptr, 0, 3.0);
  record_vertex_extreme(e2, nullptr, 0, 1.0);
  // This equals the maximum already recorded for e1. A tie must not replace the element, so
  // max_element stays e1.
  record_vertex_extreme(e3, nullptr, 0, 3.0);
  // Removing the record hands it over to the caller, which is why the test deletes it at the end.
  auto* r = static_cast<vertex_extreme_data*>(a->remove_app_data(APP_DATA_VERTEX_EXTREME));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->min_value, 1.0);
  EXPECT_EQ(r->min_element, e2);
  EXPECT_EQ(r->max_value, 3.0);
  EXPECT_EQ(r->max_element, e1);
  delete r;
}

TEST(AppData, KindFlagsAndSecondRecordOfAKind) {
  // Kind numbers outside the tracked range, such as 64 and -3, are reported as used, so a 1 does
  // not prove that a record was added.
  EXPECT_EQ(app_data_kind_used(64), 1);
  EXPECT_EQ(app_data_kind_used(-3), 1);
  double_vertex v;
  // The records live on the stack, so both have to be off the vertex before the test ends; the
  // removals below see to that.
  app_data r1(5), r2(5);
  v.add_app_data(&r1);
  EXPECT_EQ(app_data_kind_used(5), 1);
  ::testing::internal::CaptureStdout();
  // A second record of one kind causes a message but is still added, ahead of the first. Finding
  // and removing therefore give r2 before r1, and a third removal gives null.
  v.add_app_data(&r2);
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("two app_data of the same type"), std::string::npos);
  EXPECT_EQ(v.find_app_data(5), &r2);
  EXPECT_EQ(v.remove_app_data(5), &r2);
  EXPECT_EQ(v.remove_app_data(5), &r1);
  EXPECT_EQ(v.remove_app_data(5), nullptr);
}

TEST(Draw, ShrinkMovesCornersTowardTheCentroid) {
  float p[9] = {0, 0, 0, 3, 0, 0, 0, 3, 0};
  // Each corner moves a tenth of the way to the centroid (1, 1, 0): x = 0 becomes 0.1, and x = 3
  // becomes 3 - 0.1 * 2 = 2.8.
  shrink_positions(3, p);
  EXPECT_FLOAT_EQ(p[0], 0.1f);
  EXPECT_FLOAT_EQ(p[1], 0.1f);
  EXPECT_FLOAT_EQ(p[3], 2.8f);
  EXPECT_FLOAT_EQ(p[4], 0.1f);
  float q[3] = {1, 2, 3};
  // Neither a NODE nor a POLYGON produces primitives, so the count stays 0 whether the last
  // argument is 0 or 1.
  draw_element(NODE, q, 0);
  EXPECT_EQ(draw_primitive_count(), 0);
  draw_element(POLYGON, q, 1);
  EXPECT_EQ(draw_primitive_count(), 0);
}

}  // namespace
}  // namespace gridbrick
