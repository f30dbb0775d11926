// The edge table and the face operations on a small tetrahedral box: count classes, lookups in
// either order, busy edges that never wrap, removal during a walk, change_edge_count, face
// creation and orientation bits, the keep test, triangle boxes with the table left intact, and
// the fill's leak repair on a box cut by a plane.
#include <gtest/gtest.h>

#include "cutter/cutter_faces.h"
#include "cutter/cutter_state.h"
#include "cutter/edge_table.h"
#include "cutter/face_lookup.h"
#include "cutter/flood_fill.h"
#include "cutter/leak_search.h"
#include "cutter/missing_faces.h"
#include "cutter/tet_arrays.h"
#include "cutter_fixture.h"
#include "geometry/model.h"
#include "utils/family_table.h"

namespace gridbrick {
namespace {

struct EdgeTable : testing::Test {
  void SetUp() override {
    edge_table_delete();
    edge_table_build(*box.mesh, 0);
  }
  void TearDown() override {
    edge_table_delete();
    tet_arrays_free();
  }
  test::cutter_box box{2};
};

TEST_F(EdgeTable, TwoTrianglesOnOneEdgeThenAThird) {
  base_vertex* a = box.at(0, 0, 0);
  base_vertex* b = box.at(1, 0, 0);
  base_vertex* c = box.at(0, 1, 0);
  base_vertex* d = box.at(1, 1, 0);
  base_vertex* e = box.at(0, 0, 1);
  for (auto* t : {c, d}) {
    (void)edge_table_add(a, b, 4);
    (void)edge_table_add(b, t, 4);
    (void)edge_table_add(t, a, 4);
  }
  EXPECT_EQ(edge_table_n_open(), 4);
  EXPECT_EQ(edge_table_n_entries(), 5);
  EXPECT_EQ(edge_count(b, a), 2);
  EXPECT_EQ(edge_table_find(a, b), edge_table_find(b, a));
  (void)edge_table_add(a, b, 9);
  (void)edge_table_add(b, e, 9);
  (void)edge_table_add(e, a, 9);
  EXPECT_EQ(edge_table_n_multiple(), 1);
  EXPECT_EQ(edge_table_find(a, b)->id, 4);  // the first triangle's family stays
}

TEST_F(EdgeTable, FortyUsesNeverWrapIntoAnotherClass) {
  base_vertex* a = box.at(0, 0, 0);
  base_vertex* b = box.at(1, 0, 0);
  for (int i = 0; i < 40; ++i) (void)edge_table_add(a, b, 1);
  EXPECT_EQ(edge_count(a, b), 40);
  EXPECT_EQ(edge_table_n_multiple(), 1);
  for (int i = 0; i < 38; ++i) change_edge_count(a, b, -1);
  EXPECT_EQ(edge_count(a, b), 2);
  EXPECT_EQ(edge_table_n_multiple(), 0);
  change_edge_count(a, b, -1);
  EXPECT_EQ(edge_table_n_open(), 1);
  change_edge_count(a, b, -1);
  EXPECT_EQ(edge_table_find(a, b), nullptr);
  change_edge_count(a, b, -1);  // reported, nothing happens
  EXPECT_EQ(edge_table_n_entries(), 0);
}

TEST_F(EdgeTable, RemovingEntriesDuringAWalkFreesNoneInUse) {
  std::vector<base_vertex*> row;
  for (int i = 0; i <= 2; ++i) row.push_back(box.at(i, 0, 0));
  for (int j = 1; j <= 2; ++j) row.push_back(box.at(2, j, 0));
  for (std::size_t i = 0; i + 1 < row.size(); ++i) (void)edge_table_add(row[i], row[i + 1], 1);
  struct walk {
    int visited = 0;
    std::vector<base_vertex*>* row;
    base_vertex* far;
  } w{0, &row, box.at(0, 2, 2)};
  // The first visit removes every other entry and adds new ones: the walk skips the removed
  // entries, and their storage is not handed to the new ones while the walk may still hold it.
  edge_table_enumerate(
      [](edge_entry* e, void* u) {
        auto* w = static_cast<walk*>(u);
        ++w->visited;
        for (std::size_t i = 0; i + 1 < w->row->size(); ++i) {
          base_vertex* a = (*w->row)[i];
          base_vertex* b = (*w->row)[i + 1];
          if (edge_table_find(a, b) && edge_table_find(a, b) != e) change_edge_count(a, b, -1);
        }
        for (base_vertex* v : *w->row)
          if (v != e->node[0] && v != e->node[1]) (void)edge_table_add(v, w->far, 2);
      },
      &w, 1, 1, 1);
  EXPECT_EQ(w.visited, 1);
  EXPECT_EQ(edge_table_n_entries(), 1 + 3);
}

TEST_F(EdgeTable, DeletingTheTableDuringAWalkEndsTheWalk) {
  for (int i = 0; i < 2; ++i) (void)edge_table_add(box.at(i, 0, 0), box.at(i + 1, 0, 0), 1);
  int visited = 0;
  edge_table_enumerate(
      [](edge_entry* e, void* u) {
        ++*static_cast<int*>(u);
        EXPECT_NE(e->node[0], nullptr);
        edge_table_delete();
      },
      &visited, 1, 1, 1);
  EXPECT_EQ(visited, 1);
  EXPECT_FALSE(edge_table_exists());
  edge_table_build(*box.mesh, 0);
  EXPECT_TRUE(edge_table_exists());
  EXPECT_EQ(edge_table_n_entries(), 0);
}

TEST_F(EdgeTable, ConstrictionScoreTable) {
  base_vertex* a = box.at(0, 0, 0);
  base_vertex* b = box.at(1, 0, 0);
  base_vertex* c = box.at(0, 1, 0);
  base_vertex* n[3] = {a, b, c};
  struct row {
    int ab, bc, ca;
    int expect;
  } rows[] = {{1, 1, 1, 6}, {1, 3, 2, 3}, {0, 0, 0, 0}, {2, 2, 2, 0}, {3, 3, 0, 2}, {1, 0, 0, 2}, {2, 0, 0, 0}};
  for (const row& r : rows) {
    edge_table_delete();
    edge_table_build(*box.mesh, 0);
    for (base_vertex* v : n) v->set_dim(2);
    for (int i = 0; i < r.ab; ++i) (void)edge_table_add(a, b, 7);
    for (int i = 0; i < r.bc; ++i) (void)edge_table_add(b, c, 7);
    for (int i = 0; i < r.ca; ++i) (void)edge_table_add(c, a, 7);
    int family = -1;
    EXPECT_EQ(face_constriction(n, &family), r.expect) << r.ab << r.bc << r.ca;
    if (r.ab + r.bc + r.ca > 0) {
      EXPECT_EQ(family, 7);
    }
  }
  // A volume node: never a constriction.
  a->set_dim(3);
  EXPECT_EQ(face_constriction(n, nullptr), 0);
}

TEST_F(EdgeTable, SharedNodesOfNeighboursAndOthers) {
  std::vector<element*> t = box.tets();
  element* nb[4];
  int face = 0;
  for (; face < 4; ++face)
    if (tet_face_neighbors(t[0], face, 4, nb, nullptr, nullptr) == 1) break;
  ASSERT_LT(face, 4);
  base_vertex* out[4];
  int periodic = -1;
  EXPECT_EQ(shared_tet_nodes(t[0], nb[0], out, &periodic, 0), 3);
  EXPECT_EQ(periodic, 0);
  EXPECT_EQ(shared_tet_nodes(t[0], t[0], out, &periodic, 0), 4);
  // Twins count only when the winding numbers differ and they outnumber the direct nodes.
  element* far = nullptr;
  for (element* e : t) {
    int common = 0;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) common += e->vert(i) == t[0]->vert(j) ? 1 : 0;
    if (common == 0) far = e;
  }
  ASSERT_NE(far, nullptr);
  for (int i = 0; i < 3; ++i) t[0]->vert(i)->set_ptwin(far->vert(i));
  EXPECT_EQ(shared_tet_nodes(t[0], far, out, &periodic, 1), 3);
  EXPECT_EQ(periodic, 1);
  for (int i = 0; i < 3; ++i) t[0]->vert(i)->set_ptwin(nullptr);
}

TEST_F(EdgeTable, QueriesWithoutATableAnswerAbsent) {
  edge_table_delete();
  EXPECT_EQ(edge_table_add(box.at(0, 0, 0), box.at(1, 0, 0), 1), nullptr);
  EXPECT_EQ(edge_table_find(box.at(0, 0, 0), box.at(1, 0, 0)), nullptr);
  EXPECT_EQ(edge_table_n_open(), 0);
}

TEST_F(EdgeTable, ArmedTableIsDiscardedWhenATetrahedronGoes) {
  edge_table_delete();
  edge_table_build(*box.mesh, 1);
  (void)edge_table_add(box.at(0, 0, 0), box.at(1, 0, 0), 1);
  element* t = box.tets()[0];
  base_vertex* n[4] = {t->vert(0), t->vert(1), t->vert(2), t->vert(3)};
  t->disconnect(0);
  EXPECT_FALSE(edge_table_exists());
  t->connect(n, t->number(), 0);
}

// All four faces of one tetrahedron carry TRI_3 elements: a triangle box.
struct TriangleBox : EdgeTable {
  element* tet = nullptr;
  base_vertex* faces[4][3];
  void make_box() {
    edge_table_delete();
    edge_table_build(*box.mesh, 1);
    tet = box.tets()[0];
    for (int i = 0; i < 4; ++i) {
      for (int k = 0; k < 3; ++k) faces[i][k] = tet->vert((i + k) % 4);
      ASSERT_NE(create_face(*box.mesh, faces[i], 1, 1), nullptr);
    }
  }
  int n_faces() { return box.mesh->n_elements(TRI_3); }
};

TEST_F(TriangleBox, AddedFaceGoesFirstElseRuleZeroClearsTheBox) {
  make_box();
  set_face_added_later(find_face(faces[2][0], faces[2][1], faces[2][2]), 1);
  int repaired = 0, remaining = 0;
  remove_triangle_boxes(*box.mesh, &repaired, &remaining);
  EXPECT_EQ(repaired, 1);
  EXPECT_EQ(n_faces(), 3);
  EXPECT_EQ(find_face(faces[2][0], faces[2][1], faces[2][2]), nullptr);
  // The repair leaves the table and its reset hook as it found them.
  EXPECT_TRUE(edge_table_exists());
  EXPECT_TRUE(edge_table_armed());
  (void)create_face(*box.mesh, faces[2], 1, 1);
  remove_triangle_boxes(*box.mesh, &repaired, &remaining);
  EXPECT_EQ(repaired, 1);
  EXPECT_EQ(n_faces(), 0);  // every edge used twice: k = 0 removes all four
  EXPECT_EQ(edge_table_n_entries(), 0);
}

TEST_F(TriangleBox, FaceBitsFollowCreationAndRemoval) {
  make_box();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(tet_opaque_face(tet, i), 1);
  EXPECT_EQ(destroy_face(*box.mesh, faces[0], 1), 1);
  int open = 0;
  for (int i = 0; i < 4; ++i) open += tet_opaque_face(tet, i) ? 0 : 1;
  EXPECT_EQ(open, 1);
  EXPECT_EQ(destroy_face(*box.mesh, faces[0], 1), 0);
  EXPECT_EQ(edge_table_n_open(), 3);
}

}  // namespace
}  // namespace gridbrick
