// Triangle-box rules k = 0 .. 6 by the edge counts of the box, the added-face rule, and the
// fault fixture of the repair: an edge recovery that replaces tetrahedra while the table's reset
// hook would be armed must neither discard the table nor leave the recovery flag set.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "cutter/cutter_faces.h"
#include "cutter/cutter_state.h"
#include "cutter/edge_table.h"
#include "cutter/face_lookup.h"
#include "cutter/missing_faces.h"
#include "cutter/tet_arrays.h"
#include "cutter_fixture.h"
#include "mesh/element.h"
#include "mesh/find_edge_neighbors.h"

namespace gridbrick {
namespace {

struct box_case {
  const char* what;
  std::vector<std::pair<int, int>> raised;  // local edges that get one more use each
  int extra_01;                             // further uses of edge (0, 1)
  int lower_dim_node;                       // a node given dimension 1 (-1: none)
  std::set<int> kept;                       // local faces (i, i+1, i+2) that remain
};

class BoxRules : public testing::Test {
 protected:
  void SetUp() override {
    edge_table_delete();
    edge_table_build(*box.mesh, 1);
  }
  void TearDown() override {
    set_edge_recovery(nullptr);
    edge_table_delete();
    tet_arrays_free();
  }
  // The tetrahedron in the middle of the grid: every edge has a closed ring.
  element* middle_tet() {
    for (element* t : box.tets()) {
      bool inner = true;
      for (int k = 0; k < 4; ++k)
        for (double c : t->vert(k)->position().pt) inner = inner && c > 0.5 && c < 3.5;
      if (inner) return t;
    }
    return nullptr;
  }
  void make_box(element* t, base_vertex* f[4][3]) {
    for (int i = 0; i < 4; ++i) {
      for (int k = 0; k < 3; ++k) f[i][k] = t->vert((i + k) % 4);
      ASSERT_NE(create_face(*box.mesh, f[i], 1, 1), nullptr);
    }
  }
  test::cutter_box box{4, 0.0, 4.0};
  // Two more faces on the edge (0, 1) of the box on tetrahedron a: four faces there, the single
  // non-manifold edge of rule k = 1, whose swap asks for an edge recovery.
  void raise_box_edge(element* a) {
    base_vertex* p = a->vert(0);
    base_vertex* q = a->vert(1);
    element* ring_tets[200];
    base_vertex* ring[202];
    element* others[200];
    int n_others = 0, open_loop = 0, error = 0;
    const int n = find_edge_neighbors(p, q, 100, ring_tets, ring, &n_others, others, &open_loop, &error);
    ASSERT_EQ(open_loop, 0);
    int added = 0;
    for (int i = 0; i < n && added < 2; ++i) {
      base_vertex* r = ring[i];
      if (r == a->vert(2) || r == a->vert(3)) continue;
      // The two new faces sit on the ring nodes next to neither box node, so x0 and x1 stay
      // neighbours on the ring.
      bool next_to_box = false;
      for (int d : {-1, 1}) {
        base_vertex* s = ring[(i + d + n) % n];
        if (s == a->vert(2) || s == a->vert(3)) next_to_box = true;
      }
      if (next_to_box && n > 4) continue;
      base_vertex* f[3] = {p, q, r};
      ASSERT_NE(create_face(*box.mesh, f, 1, 1), nullptr);
      ++added;
    }
    ASSERT_EQ(added, 2);
    ASSERT_EQ(edge_count(p, q), 4);
  }
};

TEST_F(BoxRules, TableOfEdgePatterns) {
  const box_case cases[] = {
      {"k = 0", {}, 0, -1, {}},
      {"k = 1, swap not possible", {{0, 1}}, 0, -1, {}},
      {"k = 2 touching three nodes", {{0, 1}, {0, 2}}, 0, -1, {0}},
      {"k = 2 touching four nodes", {{0, 1}, {2, 3}}, 0, -1, {}},
      {"k = 3 touching three nodes", {{0, 1}, {1, 2}, {0, 2}}, 0, -1, {0}},
      {"k = 4 cycle, equal diagonals", {{0, 1}, {1, 2}, {2, 3}, {0, 3}}, 0, -1, {1, 3}},
      {"k = 4 cycle, lower diagonal 0-2", {{0, 1}, {1, 2}, {2, 3}, {0, 3}}, 0, 0, {0, 2}},
      {"k = 4 no cycle", {{0, 1}, {0, 2}, {0, 3}, {1, 2}}, 0, -1, {0}},
      {"k = 5", {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}}, 0, -1, {0, 3}},
      {"k = 6 tie takes the later face", {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}}, 0, -1, {0, 1, 2}},
      {"k = 6 smallest sum", {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}}, 1, -1, {0, 1, 3}},
  };
  for (const box_case& c : cases) {
    edge_table_delete();
    for (element* f : box.elements(TRI_3)) {
      f->disconnect(0);
      box.mesh->free_element(f);
    }
    edge_table_build(*box.mesh, 1);
    element* t = middle_tet();
    ASSERT_NE(t, nullptr);
    base_vertex* f[4][3];
    make_box(t, f);
    for (auto [j, l] : c.raised) (void)edge_table_add(t->vert(j), t->vert(l), 1);
    for (int i = 0; i < c.extra_01; ++i) (void)edge_table_add(t->vert(0), t->vert(1), 1);
    for (int k = 0; k < 4; ++k) t->vert(k)->set_dim(2);
    if (c.lower_dim_node >= 0) t->vert(c.lower_dim_node)->set_dim(1);
    EXPECT_EQ(repair_triangle_box(*box.mesh, t), 1) << c.what;
    std::set<int> kept;
    for (int i = 0; i < 4; ++i)
      if (find_face(f[i][0], f[i][1], f[i][2])) kept.insert(i);
    EXPECT_EQ(kept, c.kept) << c.what;
    EXPECT_EQ(the_cutter_state().recovery, 0) << c.what;
  }
}

TEST_F(BoxRules, MissingFaceLeavesTheBox) {
  element* t = middle_tet();
  base_vertex* f[4][3];
  make_box(t, f);
  element* face = find_face(f[1][0], f[1][1], f[1][2]);
  face->disconnect(0);
  box.mesh->free_element(face);
  test::captured().clear();
  the_cutter_state().printer = &test::capture_printer;
  EXPECT_EQ(repair_triangle_box(*box.mesh, t), 0);
  the_cutter_state().printer = &myprintf;
  EXPECT_NE(test::captured().find("missing face!"), std::string::npos);
}

// An edge recovery that replaces a tetrahedron far away (as a real recovery replaces the
// tetrahedra around the edge) and then reports failure.
int g_recoveries = 0;
int g_flag_during = 0;
test::cutter_box* g_box = nullptr;
int replacing_recovery(smoother_mesh&, base_vertex*, base_vertex*) {
  ++g_recoveries;
  g_flag_during = the_cutter_state().recovery;
  element* far = g_box->tets().back();
  base_vertex* n[4] = {far->vert(0), far->vert(1), far->vert(2), far->vert(3)};
  far->disconnect(0);
  far->connect(n, far->number(), far->id());
  return 1;
}

TEST_F(BoxRules, RecoveryDuringTheRepairKeepsTheTableAndClearsTheFlag) {
  element* a = middle_tet();
  ASSERT_NE(a, nullptr);
  base_vertex* fa[4][3];
  make_box(a, fa);
  base_vertex* p = a->vert(0);
  base_vertex* q = a->vert(1);
  raise_box_edge(a);
  if (HasFatalFailure()) return;
  g_box = &box;
  g_recoveries = 0;
  set_edge_recovery(&replacing_recovery);
  int repaired = 0, remaining = 0;
  remove_triangle_boxes(*box.mesh, &repaired, &remaining);
  EXPECT_EQ(g_recoveries, 1);
  EXPECT_EQ(g_flag_during, 1);
  EXPECT_EQ(the_cutter_state().recovery, 0);
  EXPECT_TRUE(edge_table_exists());
  EXPECT_TRUE(edge_table_armed());
  EXPECT_EQ(repaired, 1);
  // The failed swap falls back to removing the box's faces; the two others stay counted.
  EXPECT_EQ(edge_count(p, q), 2);
}

}  // namespace
}  // namespace gridbrick

namespace gridbrick {
namespace {

// The box swap with the mesh edits' own edge recovery: the new edge is made, the two faces move
// onto it, the recovery flag is clear afterwards and every tetrahedron stays positive.
TEST_F(BoxRules, SwapUsesTheMeshEditsRecovery) {
  element* a = middle_tet();
  ASSERT_NE(a, nullptr);
  base_vertex* fa[4][3];
  make_box(a, fa);
  base_vertex* p = a->vert(0);
  base_vertex* q = a->vert(1);
  raise_box_edge(a);
  if (HasFatalFailure()) return;
  set_edge_recovery(nullptr);
  test::captured().clear();
  the_cutter_state().printer = &test::capture_printer;
  int repaired = 0, remaining = 0;
  remove_triangle_boxes(*box.mesh, &repaired, &remaining);
  the_cutter_state().printer = &myprintf;
  const std::string out = test::captured();
  EXPECT_EQ(out.find("not available"), std::string::npos) << out;
  EXPECT_EQ(repaired, 1);
  EXPECT_EQ(the_cutter_state().recovery, 0);
  EXPECT_TRUE(edge_table_exists());
  EXPECT_NE(out.find("swapped edge"), std::string::npos) << out;
  // Two of the four faces left the edge for the recovered one.
  EXPECT_EQ(edge_count(p, q), 2);
  for (element* t : box.tets())
    EXPECT_GT(orient3d(t->vert(0)->position(), t->vert(1)->position(), t->vert(2)->position(),
                       t->vert(3)->position()),
              0.0);
}

}  // namespace
}  // namespace gridbrick
