// The standard store: merging stores, vertex-delete and element-delete hooks, saved positions and
// the helpers over elements.
#include <gtest/gtest.h>

#include <vector>

#include "mesh_test_util.h"
#include "utils/family_table.h"

namespace gridbrick {
namespace {

using namespace testing_mesh;

// Appending renumbers b's objects behind those of a and leaves b empty. The pointers in vb, q and
// bar stay valid, because the objects change their mesh but not their address.
TEST(StdMesh, AppendMeshMovesVerticesElementsAndFamilies) {
  (void)add_family(43, "MESH_TEST_APPEND", nullptr);
  std_mesh a, b;
  auto va = lattice(a, 1, 0, 0);
  auto vb = lattice(b, 1, 1, 0);
  add_element(a, BAR_2, {va[0], va[1]}, 43);
  element* q = add_element(b, QUAD_4, {vb[0], vb[1], vb[2], vb[3]}, 43);
  element* bar = add_element(b, BAR_2, {vb[0], vb[1]}, 0);
  a.append_mesh(&b);
  EXPECT_EQ(a.n_vertices(), 6);
  EXPECT_EQ(b.n_vertices(), 0);
  EXPECT_EQ(a.n_elements(0), 3);
  EXPECT_EQ(b.n_elements(0), 0);
  EXPECT_EQ(static_cast<std_vertex*>(vb[3])->mesh(), &a);
  // It was number 3 in b, and the two vertices of a come first, so it becomes 5.
  EXPECT_EQ(vb[3]->number(), 5);
  EXPECT_EQ(q->mesh(), &a);
  EXPECT_EQ(q->id(), 43);
  EXPECT_EQ(bar->number(), 1 + 1);  // its number in b plus a's bar count
  EXPECT_EQ(a.lookup_vertex(5), vb[3]);
  int walked = 0;
  // Passing nullptr starts the walk. Six steps show that b's vertices were linked behind a's and
  // not just counted.
  for (std_vertex* v = a.next_vertex(nullptr); v; v = a.next_vertex(v)) ++walked;
  EXPECT_EQ(walked, 6);
  EXPECT_EQ(a.check(), 3);
}

int g_vertex_deletes = 0;
void on_vertex_delete(std_vertex*, std_mesh*) { ++g_vertex_deletes; }
int g_element_deletes = 0;
void on_element_delete(element* e, void*) {
  EXPECT_EQ(e->type(), 0);  // fields already cleared
  ++g_element_deletes;
}

TEST(StdMesh, DeleteHooksRunForEveryDestroyedObject) {
  g_vertex_deletes = g_element_deletes = 0;
  {
    std_mesh m;
    auto v = lattice(m, 1, 0, 0);
    add_element(m, BAR_2, {v[0], v[1]});
    // The same hook is registered twice and removed once, which must leave one registration: two
    // vertices then give 2 calls, where a leftover pair would give 4 and a removal of both would
    // give 0.
    add_vertex_delete_hook(on_vertex_delete, nullptr);
    add_vertex_delete_hook(on_vertex_delete, nullptr);
    remove_vertex_delete_hook(on_vertex_delete, nullptr);
    add_element_delete_hook(on_element_delete, nullptr);
  }
  // The hooks are global and run in the mesh's destructor, so they come off after the scope has
  // closed; left in place they would count the deletions of later tests.
  remove_vertex_delete_hook(on_vertex_delete, nullptr);
  remove_element_delete_hook(on_element_delete, nullptr);
  // Once per object made, the two vertices and the one element: slots never handed out hold none.
  EXPECT_EQ(g_vertex_deletes, 2);
  EXPECT_EQ(g_element_deletes, 1);
}

TEST(StdMesh, SavedPositionsGiveDisplacements) {
  std_mesh m;
  base_vertex* v = add_vertex(m, 1, 2, 3);
  double saved[3], delta[3];
  // Nothing has been saved yet, so there is no displacement and the result is 0.
  EXPECT_EQ(m.vertex_displacement(v, saved, delta), 0);
  m.save_vertex_positions();
  v->set_position(vec3(1.5, 2, 2));
  ASSERT_EQ(m.vertex_displacement(v, saved, delta), 1);
  EXPECT_EQ(saved[2], 3.0);
  EXPECT_EQ(delta[0], 0.5);
  EXPECT_EQ(delta[2], -1.0);
  // A vertex made after the save has no saved position. The call returns 0 but still writes saved,
  // which held 1.0 from the call before.
  base_vertex* later = m.new_vertex();
  EXPECT_EQ(m.vertex_displacement(later, saved, delta), 0);
  EXPECT_EQ(saved[0], 0.0);
}

TEST(StdMesh, BoundsEdgeCountsAndFamilies) {
  std_mesh m;
  auto v = lattice(m, 1, 1, 1);
  element* h = add_element(m, HEXA_8, v, 5);
  add_element(m, QUAD_4, {v[0], v[1], v[2], v[3]}, 6);
  add_element(m, QUAD_4, {v[0], v[1], v[4], v[5]}, 5);
  double mn[3], mx[3];
  element_bounds(h, mn, mx);
  EXPECT_EQ(mn[0], 0.0);
  EXPECT_EQ(mx[2], 1.0);
  // The third argument picks the quadrilaterals with 2 and the hexahedron with 3; family -1
  // accepts any family. Both quadrilaterals share the edge v[0]-v[1], but just one is in family 6.
  EXPECT_EQ(count_edge_elements(v[0], v[1], 2, -1), 2);
  EXPECT_EQ(count_edge_elements(v[0], v[1], 2, 6), 1);
  EXPECT_EQ(count_edge_elements(v[0], v[1], 3, -1), 1);
  int n = 0;
  // The caller owns the returned array and frees it, also when no element matched.
  element** list = m.elements_of_family(5, &n);
  EXPECT_EQ(n, 2);
  std::free(list);
  list = m.elements_of_family(77, &n);
  EXPECT_EQ(n, 0);
  std::free(list);
  EXPECT_EQ(m.largest_element_record(), 8);
  // Type 0 stands for all element types, so the hexahedron is marked as well.
  m.set_element_marks(0, 3);
  EXPECT_EQ(h->mark(), 3);
}

TEST(StdMesh, ImmutableMarkerIsFreedWithItsElement) {
  std_mesh m;
  auto v = lattice(m, 1, 0, 0);
  element* bar = add_element(m, BAR_2, {v[0], v[1]});
  // The element takes over this heap object: free_element deletes it with a warning on standard
  // output, and the element counts as mutable again.
  bar->add_app_data(new app_data(APP_DATA_IMMUTABLE));
  EXPECT_EQ(bar->ismutable(), 0);
  ::testing::internal::CaptureStdout();
  m.free_element(bar);
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("warning: deleting application data with free_element"),
            std::string::npos);
  EXPECT_EQ(bar->ismutable(), 1);
}

}  // namespace
}  // namespace gridbrick
