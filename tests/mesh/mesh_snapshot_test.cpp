// Tests of whole-mesh snapshots in the undo log's journal: stream size, exact restores in both
// vertex modes, refusal of short or damaged streams, snapshots without a journal, unconnected
// elements, couplings, and whole-mesh records of the undo/redo journal.
#include "mesh/mesh_snapshot.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "mesh/std_mesh.h"
#include "mesh/undo_redo.h"
#include "mesh_test_util.h"
#include "utils/messages.h"
#include "utils/undo_data.h"

namespace gridbrick {
namespace {

using testing_mesh::add_element;
using testing_mesh::add_vertex;

// Each test starts with a new undo manager and an empty mesh. The usual path is build_bar, a save
// into rep, scramble, a restore, and then a check of what came back. The two flags of
// std_mesh_save_snapshot choose the mode: (1, 1) saves elements and vertices, (1, 0) puts elements
// back on the vertices that exist, and (0, 0) covers vertices alone.
class MeshSnapshot : public ::testing::Test {
 protected:
  // A disabled undo manager would give snapshots with no stream, so the set-up stops there before
  // making a mesh.
  void SetUp() override {
    undo_manager_init();
    ASSERT_EQ(undo_is_disabled(undo_manager()), 0);
    mesh = new std_mesh;
    set_messages_enabled(0);
  }
  // The fixture owns rep and mesh. rep is still null after a test that stores no snapshot in it,
  // so the free call gets null there.
  void TearDown() override {
    set_messages_enabled(1);
    mesh_representation_free(rep);
    delete mesh;
  }
  // Two vertices and one BAR_2 between them.
  void build_bar() {
    a = add_vertex(*mesh, 1.5, 2, 3);
    b = add_vertex(*mesh, -4, 5, 6.25);
    a->set_mark(7);
    b->set_dim(1);
    bar = add_element(*mesh, BAR_2, {a, b}, 3);
    bar->set_mark(2);
  }
  static FILE* journal() { return undo_active_log_file(undo_manager()); }
  // The offset counts from the start of the saved stream, not of the journal. The flush has to
  // come first: bytes still in the stdio buffer would otherwise be written later, over the patched
  // value. pwrite does not move the file position, so journal writing is not disturbed.
  void overwrite(int64_t offset, int32_t value) {
    std::fflush(journal());
    ASSERT_EQ(pwrite(fileno(journal()), &value, 4, off_t(rep->start_position + offset)), 4);
  }
  static bool at(const base_vertex* v, double x, double y, double z) {
    vec3 p;
    v->get_double(p);
    return p.pt[0] == x && p.pt[1] == y && p.pt[2] == z;
  }
  // Moves both vertices and swaps the bar for a triangle, so that a restore has work to do.
  void scramble() {
    // Changes one vertex's position and the other's mark, so both kinds of vertex data must be
    // restored. A BAR_2 must exist beforehand. It is freed here, so the bar member must not be
    // used afterwards.
    a->set_position(vec3(9, 9, 9));
    b->set_mark(1);
    mesh->free_element(mesh->first_element(BAR_2));
    base_vertex* c = add_vertex(*mesh, 0, 0, 1);
    add_element(*mesh, TRI_3, {a, b, c});
  }
  // Reaches the vertices through the restored element, not through a, b or bar, because a restore
  // may have put other objects in their place. Dimension 3 on the first vertex is the value
  // build_bar left alone, against the 1 it set on the second.
  void expect_bar_restored() {
    ASSERT_EQ(mesh->n_elements(BAR_2), 1);
    EXPECT_EQ(mesh->n_elements(0), 1);
    element* e = mesh->first_element(BAR_2);
    base_vertex* v0 = e->vert(0);
    base_vertex* v1 = e->vert(1);
    ASSERT_NE(v0, nullptr);
    ASSERT_NE(v1, nullptr);
    EXPECT_EQ(v0->number(), 0);
    EXPECT_EQ(v1->number(), 1);
    EXPECT_TRUE(at(v0, 1.5, 2, 3));
    EXPECT_TRUE(at(v1, -4, 5, 6.25));
    EXPECT_EQ(v0->mark(), 7);
    EXPECT_EQ(v1->dim(), 1);
    EXPECT_EQ(v0->dim(), 3);
    EXPECT_EQ(e->id(), 3);
    EXPECT_EQ(e->mark(), 2);
    EXPECT_EQ(e->number(), 0);
    EXPECT_EQ(mesh->check(), 1);
  }

  std_mesh* mesh = nullptr;
  mesh_representation* rep = nullptr;
  base_vertex* a = nullptr;
  base_vertex* b = nullptr;
  element* bar = nullptr;
};

TEST_F(MeshSnapshot, TwoVerticesAndABarGiveA276ByteStreamAndRestoreExactly) {
  build_bar();
  long before = std::ftell(journal());
  rep = std_mesh_save_snapshot(mesh, 1, 1);
  ASSERT_NE(rep, nullptr);
  EXPECT_EQ(rep->start_position, before);
  EXPECT_EQ(rep->stream_length, 276);
  // The journal grows by exactly the recorded stream length, so nothing is written outside the
  // range that rep describes.
  EXPECT_EQ(std::ftell(journal()) - before, 276);
  EXPECT_EQ(rep->n_verts, 2);
  EXPECT_EQ(rep->n_elems[BAR_2], 1);
  scramble();
  ASSERT_EQ(std_mesh_restore_snapshot(mesh, rep, nullptr, nullptr), 0);
  expect_bar_restored();
  // The saved vertices take back their own slots; the third one is gone.
  EXPECT_EQ(mesh->lookup_vertex(0)->number(), 0);
  // The vertex list can still hold removed vertices, so the live ones are counted by their flag:
  // the two saved ones, without the third from scramble.
  int live = 0;
  for (std_vertex* v = mesh->first_vertex(); v; v = v->next()) live += v->removed() ? 0 : 1;
  EXPECT_EQ(live, 2);
  // The journal's write position is where writing left it.
  EXPECT_EQ(std::ftell(journal()) - before, 276);
}

TEST_F(MeshSnapshot, KeepingVerticesRestoresElementsOnTheSameVertices) {
  build_bar();
  rep = std_mesh_save_snapshot(mesh, 1, 0);
  ASSERT_NE(rep, nullptr);
  scramble();
  ASSERT_EQ(std_mesh_restore_snapshot(mesh, rep, nullptr, nullptr), 0);
  expect_bar_restored();
  // Pointer equality is the point of this mode: callers' vertex pointers stay valid, while
  // positions and marks still return to their saved values.
  EXPECT_EQ(mesh->first_element(BAR_2)->vert(0), a);
  EXPECT_EQ(mesh->first_element(BAR_2)->vert(1), b);
}

TEST_F(MeshSnapshot, VerticesOnlyPutsVerticesBackAndLeavesElements) {
  build_bar();
  base_vertex* c = add_vertex(*mesh, 0, 0, 0);
  a->set_ptwin(c);
  rep = std_mesh_save_snapshot(mesh, 0, 0);
  ASSERT_NE(rep, nullptr);
  // Three vertex records and nothing more: this mode writes no element data. That is why the id 11
  // given to the bar after the save survives the restore.
  EXPECT_EQ(rep->stream_length, 3 * SNAPSHOT_VERTEX_RECORD);
  a->set_position(vec3(8, 8, 8));
  a->set_ptwin(nullptr);
  b->set_dim(3);
  bar->set_id(11);
  ASSERT_EQ(std_mesh_restore_snapshot(mesh, rep, nullptr, nullptr), 0);
  EXPECT_TRUE(at(a, 1.5, 2, 3));
  EXPECT_EQ(a->ptwin(), c);
  EXPECT_EQ(b->dim(), 1);
  EXPECT_EQ(mesh->first_element(BAR_2), bar);
  EXPECT_EQ(bar->id(), 11);
}

TEST_F(MeshSnapshot, ElementListsComeBackInTheirSavedOrder) {
  std::vector<base_vertex*> v = testing_mesh::lattice(*mesh, 3, 0, 0);
  for (int i = 0; i < 3; ++i) add_element(*mesh, BAR_2, {v[i], v[i + 1]}, 10 + i);
  std::vector<int> ids;
  // The order is read from the mesh before saving, so the test does not depend on whether new
  // elements go to the front or the back of the list.
  for (element* e = mesh->first_element(BAR_2); e; e = e->get_next()) ids.push_back(e->id());
  rep = std_mesh_save_snapshot(mesh, 1, 1);
  ASSERT_NE(rep, nullptr);
  ASSERT_EQ(std_mesh_restore_snapshot(mesh, rep, nullptr, nullptr), 0);
  std::vector<int> back;
  for (element* e = mesh->first_element(BAR_2); e; e = e->get_next()) back.push_back(e->id());
  EXPECT_EQ(back, ids);
}

// How a stream is damaged after it was saved.
enum class damage { truncate, element_type, connected_flag, node_number, vertex_count, length };

class MeshSnapshotDamage : public MeshSnapshot, public ::testing::WithParamInterface<damage> {};

// A refused restore must return 1 and change nothing, so the stream has to be found bad before the
// mesh is touched.
TEST_P(MeshSnapshotDamage, RefusesTheStreamAndLeavesTheMeshAsItWas) {
  build_bar();
  rep = std_mesh_save_snapshot(mesh, 1, 1);
  ASSERT_NE(rep, nullptr);
  // The element record follows the two vertex records. It begins with the element type; the
  // connected flag comes right after the element image, and a node number sits 8 bytes past the
  // flag's start.
  const int64_t element_at = 2 * SNAPSHOT_VERTEX_RECORD;
  // The count and length cases alter this copy, so rep stays as saved for TearDown. The other
  // cases damage the journal itself, which both describe.
  mesh_representation changed = *rep;
  switch (GetParam()) {
    case damage::truncate:
      // Without the flush, buffered bytes could reach the file after the cut and fill it again.
      // Keeping 200 of the 276 bytes leaves the stream 76 short.
      std::fflush(journal());
      ASSERT_EQ(ftruncate(fileno(journal()), off_t(rep->start_position + 200)), 0);
      break;
    case damage::element_type:
      overwrite(element_at, TRI_3);
      break;
    case damage::connected_flag:
      overwrite(element_at + SNAPSHOT_ELEMENT_IMAGE, 7);
      break;
    case damage::node_number:
      // Only vertices 0 and 1 were saved, so 5 refers to no vertex in the stream.
      overwrite(element_at + SNAPSHOT_ELEMENT_IMAGE + 8, 5);
      break;
    case damage::vertex_count:
      changed.n_verts = 3;
      break;
    case damage::length:
      changed.stream_length -= 4;
      break;
  }
  // The mesh now differs from the saved state, so even a partly applied restore would show in the
  // checks below.
  scramble();
  const int n_vertices = mesh->n_vertices();
  ASSERT_EQ(std_mesh_restore_snapshot(mesh, &changed, nullptr, nullptr), 1);
  EXPECT_EQ(mesh->n_elements(BAR_2), 0);
  EXPECT_EQ(mesh->n_elements(TRI_3), 1);
  EXPECT_EQ(mesh->n_vertices(), n_vertices);
  EXPECT_TRUE(at(a, 9, 9, 9));
  EXPECT_EQ(b->mark(), 1);
  EXPECT_EQ(mesh->check(), 1);
  // Writing goes on after the refused restore.
  mesh_representation* later = std_mesh_save_snapshot(mesh, 1, 0);
  // In the truncate case the journal was cut short of where writing had got to, and a new snapshot
  // must still save and restore.
  ASSERT_NE(later, nullptr);
  EXPECT_EQ(std_mesh_restore_snapshot(mesh, later, nullptr, nullptr), 0);
  mesh_representation_free(later);
}

INSTANTIATE_TEST_SUITE_P(Cases, MeshSnapshotDamage,
                         ::testing::Values(damage::truncate, damage::element_type, damage::connected_flag,
                                           damage::node_number, damage::vertex_count, damage::length));

// With undo disabled, the snapshot still carries its counts but has start position -1. Restoring
// it reports success and leaves the scrambled mesh alone.
TEST_F(MeshSnapshot, SnapshotTakenWithoutAJournalRestoresToNothing) {
  build_bar();
  undo_disable(undo_manager());
  rep = std_mesh_save_snapshot(mesh, 1, 1);
  // Undo is enabled again before any assertion can end the test early.
  undo_enable(undo_manager());
  ASSERT_NE(rep, nullptr);
  EXPECT_EQ(rep->start_position, -1);
  EXPECT_EQ(rep->n_verts, 2);
  scramble();
  EXPECT_EQ(std_mesh_restore_snapshot(mesh, rep, nullptr, nullptr), 0);
  EXPECT_EQ(mesh->n_elements(TRI_3), 1);
  EXPECT_EQ(mesh->n_elements(BAR_2), 0);
  EXPECT_TRUE(at(a, 9, 9, 9));
}

// Collects the elements that a restore passes to its callback; the user pointer must be a handed
// object.
struct handed {
  std::vector<element*> seen;
  static void take(void* user, element* e) { static_cast<handed*>(user)->seen.push_back(e); }
};

TEST_F(MeshSnapshot, UnconnectedElementComesBackUnconnectedThroughTheCallback) {
  build_bar();
  element* loose = mesh->new_element(QUAD_4);
  loose->set_mark(5);
  rep = std_mesh_save_snapshot(mesh, 1, 0);
  ASSERT_NE(rep, nullptr);
  EXPECT_EQ(rep->n_elems[QUAD_4], 1);
  mesh->free_element(loose);
  handed h;
  ASSERT_EQ(std_mesh_restore_snapshot(mesh, rep, handed::take, &h), 0);
  // Two elements are restored but one is handed over: the callback gets the unconnected quad, not
  // the bar, which already has its vertices.
  ASSERT_EQ(h.seen.size(), 1u);
  EXPECT_EQ(h.seen[0]->type(), QUAD_4);
  EXPECT_EQ(h.seen[0]->vert(0), nullptr);
  EXPECT_EQ(h.seen[0]->mark(), 5);
  EXPECT_EQ(mesh->n_elements(QUAD_4), 1);
  EXPECT_EQ(mesh->n_elements(BAR_2), 1);
}

// The coupling added after the save must disappear, taking the count from three back to two.
// Vertices are compared by number because this mode may rebuild them: the coarse face holds 0 to 3
// and the fine face 4 to 7.
TEST_F(MeshSnapshot, CouplingsAreReplacedByTheSavedOnes) {
  std::vector<base_vertex*> v = testing_mesh::lattice(*mesh, 3, 1, 0);  // 8 vertices
  std::vector<base_vertex*> coarse(v.begin(), v.begin() + 4), fine(v.begin() + 4, v.end());
  std::vector<base_vertex*> grid(v.begin(), v.begin() + 2);
  mesh->add_unstruct_coupling(1, coarse.data(), 1, fine.data());
  mesh->add_coupling(1, 2, grid.data(), 2, 1, grid.data());
  rep = std_mesh_save_snapshot(mesh, 1, 1);
  ASSERT_NE(rep, nullptr);
  EXPECT_EQ(rep->n_couplings, 2);
  mesh->add_unstruct_coupling(1, fine.data(), 1, coarse.data());
  ASSERT_EQ(std_mesh_restore_snapshot(mesh, rep, nullptr, nullptr), 0);
  std::vector<coupling_info*> back;
  mesh->enumerate_couplings(
      [](coupling_info* c, void* u) { static_cast<std::vector<coupling_info*>*>(u)->push_back(c); }, &back);
  ASSERT_EQ(back.size(), 2u);
  // Saved order: the structured coupling was added last, so it is first.
  EXPECT_EQ(back[0]->kind, 0);
  EXPECT_EQ(back[0]->ncoarse[1], 2);
  EXPECT_EQ(back[0]->fine[1]->number(), 1);
  ASSERT_EQ(back[1]->kind, 1);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(back[1]->coarse[i]->number(), i);
    EXPECT_EQ(back[1]->fine[i]->number(), 4 + i);
  }
}

// The snapshot is recorded before the change, as one undo step. Redo can bring the triangle back
// only if undo first kept the state it was replacing, and the second undo shows that redo does the
// same in the other direction.
TEST_F(MeshSnapshot, WholeMeshRecordGoesBackToTheSavedStateAndForward) {
  ASSERT_EQ(std_mesh_journal_mesh(), mesh);
  build_bar();
  undo_redo j;
  j.mark();
  j.record_mesh_snapshot(mesh, 1);
  j.replaying = 1;  // the rebuild itself is not journaled
  scramble();
  j.replaying = 0;
  ASSERT_EQ(j.n_undo(), 1);
  EXPECT_EQ(j.undo(), 1);
  expect_bar_restored();
  EXPECT_EQ(j.redo(), 1);
  EXPECT_EQ(mesh->n_elements(BAR_2), 0);
  EXPECT_EQ(mesh->n_elements(TRI_3), 1);
  EXPECT_TRUE(at(mesh->first_element(TRI_3)->vert(0), 9, 9, 9));
  EXPECT_EQ(j.undo(), 1);
  expect_bar_restored();
}

}  // namespace
}  // namespace gridbrick
