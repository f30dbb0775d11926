// Tests of the undo/redo journal of mesh edits: steps, merged moves, dummies, the redo history,
// forgetting records of deleted elements, connection and creation records, the single manager.
#include "mesh/undo_redo.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mesh/mesh_journal.h"
#include "mesh/std_mesh.h"
#include "mesh_test_util.h"

namespace gridbrick {
namespace {

using testing_mesh::add_element;
using testing_mesh::add_vertex;

// Keeps the pairs handed to the state callback in the order of the calls. record is static so that
// it fits the callback, and it finds its log again through the user pointer, so user_data has to
// point to a state_log wherever record is installed.
struct state_log {
  std::vector<std::pair<int, int>> calls;
  static void record(void* user, int u, int r) { static_cast<state_log*>(user)->calls.emplace_back(u, r); }
};

// Gives each test one mesh that the journal works on. The check in SetUp holds only while no other
// std_mesh is alive: the first mesh built takes that role, so a mesh leaked by an earlier test
// would fail here.
class UndoRedo : public ::testing::Test {
 protected:
  void SetUp() override {
    mesh = new std_mesh;
    ASSERT_EQ(std_mesh_journal_mesh(), mesh);
  }
  // The journal goes before the mesh, because its records name elements and vertices of that mesh
  // and it must not stay installed while they are destroyed.
  void TearDown() override {
    journal.reset();
    delete mesh;
  }
  // Call it after the test has built its starting geometry: what is added before the journal
  // exists is not recorded, so n_undo() counts from 0. A second call in one test would build the
  // new manager before the assignment destroys the old one, so two would exist for a moment.
  undo_redo& start() {
    journal = std::make_unique<undo_redo>();
    return *journal;
  }
  // Compares without a tolerance. Undo is expected to put back the very numbers that were stored,
  // so a position that is merely close counts as a failure.
  static ::testing::AssertionResult at(const base_vertex* v, double x, double y, double z) {
    vec3 p;
    v->get_double(p);
    if (p.pt[0] == x && p.pt[1] == y && p.pt[2] == z) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "vertex at " << p.pt[0] << " " << p.pt[1] << " " << p.pt[2];
  }

  std_mesh* mesh = nullptr;
  // The journal tells its state until it is destroyed in TearDown, so the log outlives the test body.
  state_log states;
  std::unique_ptr<undo_redo> journal;
};

std::string printed(const undo_redo& j) {
  char* buf = nullptr;
  std::size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  j.print(f);
  // The stream has to be closed before buf and len are read, since open_memstream brings them up
  // to date only on a flush or a close. The buffer comes from malloc and is the caller's to free.
  std::fclose(f);
  std::string s(buf, len);
  std::free(buf);
  return s;
}

// Moves of one vertex within a step merge into one record that keeps the first old position and
// the last new one. So undo goes from (3,5,0) straight to (0,0,0), and redo does not stop at
// (1,0,0) or (2,0,0).
TEST_F(UndoRedo, ThreeMovesOfOneVertexInOneStepUndoneAtOnceAndRedone) {
  base_vertex* v = add_vertex(*mesh, 0, 0, 0);
  undo_redo& j = start();
  j.mark();
  v->set_position(vec3(1, 0, 0));
  v->set_position(vec3(2, 0, 0));
  v->set_position(vec3(3, 5, 0));
  EXPECT_EQ(j.n_undo(), 1);
  EXPECT_EQ(j.undo(), 1);
  EXPECT_TRUE(at(v, 0, 0, 0));
  EXPECT_EQ(j.n_undo(), 0);
  EXPECT_EQ(j.n_redo(), 1);
  EXPECT_EQ(j.redo(), 1);
  EXPECT_TRUE(at(v, 3, 5, 0));
  EXPECT_EQ(j.n_undo(), 1);
  EXPECT_EQ(j.n_redo(), 0);
}

TEST_F(UndoRedo, MovesOfDifferentStepsAreUndoneOneStepAtATime) {
  base_vertex* v = add_vertex(*mesh, 0, 0, 0);
  base_vertex* w = add_vertex(*mesh, 9, 9, 9);
  undo_redo& j = start();
  j.mark();
  v->set_position(vec3(1, 0, 0));
  w->set_position(vec3(8, 8, 8));
  j.mark();
  v->set_position(vec3(2, 0, 0));
  // Two records from the first step and one from the second. The second move of v is not merged
  // with its first, because a mark lies between them. The calls of undo() then return the size of
  // the step they took back: 1, then 2, then 0 when nothing is left.
  EXPECT_EQ(j.n_undo(), 3);
  EXPECT_EQ(j.undo(), 1);
  EXPECT_TRUE(at(v, 1, 0, 0));
  EXPECT_EQ(j.undo(), 2);
  EXPECT_TRUE(at(v, 0, 0, 0));
  EXPECT_TRUE(at(w, 9, 9, 9));
  EXPECT_EQ(j.undo(), 0);
  EXPECT_EQ(j.redo(), 2);
  EXPECT_TRUE(at(w, 8, 8, 8));
  EXPECT_TRUE(at(v, 1, 0, 0));
  EXPECT_EQ(j.redo(), 1);
  EXPECT_TRUE(at(v, 2, 0, 0));
}

TEST_F(UndoRedo, EmptyStepsLeaveDummiesThatUndoAloneAndChangeNothing) {
  base_vertex* v = add_vertex(*mesh, 0, 0, 0);
  undo_redo& j = start();
  j.mark();
  v->set_position(vec3(4, 0, 0));
  j.mark();
  j.mark();
  // The move took the place of the first mark's dummy, and the two later marks added one dummy
  // each: 1 + 2 = 3. Each dummy is a step of its own, so two undos pass before the vertex moves.
  EXPECT_EQ(j.n_undo(), 3);
  EXPECT_EQ(j.undo(), 1);
  EXPECT_EQ(j.n_undo(), 2);
  EXPECT_TRUE(at(v, 4, 0, 0));
  EXPECT_EQ(j.undo(), 1);
  EXPECT_TRUE(at(v, 4, 0, 0));
  EXPECT_EQ(j.undo(), 1);
  EXPECT_TRUE(at(v, 0, 0, 0));
}

TEST_F(UndoRedo, FirstRecordOfAStepTakesTheDummysPlace) {
  base_vertex* v = add_vertex(*mesh, 0, 0, 0);
  undo_redo& j = start();
  j.mark();
  EXPECT_EQ(j.n_undo(), 1);
  v->set_position(vec3(1, 1, 1));
  EXPECT_EQ(j.n_undo(), 1);
  EXPECT_EQ(j.undo_list->is_dummy(), 0);
}

TEST_F(UndoRedo, NewEditEmptiesTheRedoListAndTellsTheStateCallback) {
  base_vertex* v = add_vertex(*mesh, 0, 0, 0);
  undo_redo& j = start();
  j.state_callback = state_log::record;
  j.user_data = &states;
  j.mark();
  v->set_position(vec3(1, 0, 0));
  // The mark and the first move together give a single call, with something to undo and nothing to
  // redo.
  ASSERT_EQ(states.calls, (std::vector<std::pair<int, int>>{{1, 0}}));
  (void)j.undo();
  EXPECT_EQ(j.n_redo(), 1);
  states.calls.clear();
  v->set_dim(2);  // any recording call ends the redo history
  EXPECT_EQ(j.n_redo(), 0);
  ASSERT_FALSE(states.calls.empty());
  // The undo had emptied the undo list, so dropping the redo history first reports {0, 0}; the new
  // record then reports {1, 0}.
  EXPECT_EQ(states.calls.front(), std::make_pair(0, 0));
  EXPECT_EQ(states.calls.back(), std::make_pair(1, 0));
  EXPECT_EQ(j.n_undo(), 1);
}

TEST_F(UndoRedo, UndoOfAnEmptyListChangesNothingAndReportsEmpty) {
  undo_redo& j = start();
  j.state_callback = state_log::record;
  j.user_data = &states;
  EXPECT_EQ(j.undo(), 0);
  EXPECT_EQ(j.redo(), 0);
  // Both calls still report the state although they had nothing to do.
  EXPECT_EQ(states.calls, (std::vector<std::pair<int, int>>{{0, 0}, {0, 0}}));
}

TEST_F(UndoRedo, DeletingAnElementForgetsTheRecordsThatNameIt) {
  base_vertex* a = add_vertex(*mesh, 0, 0, 0);
  base_vertex* b = add_vertex(*mesh, 1, 0, 0);
  element* kept = add_element(*mesh, BAR_2, {a, b});
  undo_redo& j = start();
  j.mark();
  element* e = mesh->new_element(BAR_2);  // create record
  base_vertex* nodes[2] = {b, a};
  e->connect(nodes, e->number(), 1);  // connect record
  kept->set_id(4);
  e->set_id(5);
  // Creation, connection and the two id changes. Three of them name e.
  EXPECT_EQ(j.n_undo(), 4);
  e->disconnect(1);
  // The three records of e are gone and the disconnection left none of its own, so what remains is
  // the id change of the other element, which can still be undone.
  EXPECT_EQ(j.n_undo(), 1);
  EXPECT_EQ(j.undo(), 1);
  EXPECT_EQ(kept->id(), 0);
}

TEST_F(UndoRedo, ForgettingAnElementDropsItsRecordsFromBothLists) {
  base_vertex* a = add_vertex(*mesh, 0, 0, 0);
  base_vertex* b = add_vertex(*mesh, 1, 0, 0);
  element* e = add_element(*mesh, BAR_2, {a, b});
  element* f = add_element(*mesh, BAR_2, {b, a});
  undo_redo& j = start();
  j.mark();
  e->set_id(1);
  f->set_id(2);
  j.mark();
  e->set_id(3);
  f->set_id(4);
  (void)j.undo();
  // The undone second step now lies in the redo list and the first is still in the undo list, with
  // one record of e and one of f in each.
  ASSERT_EQ(j.n_undo(), 2);
  ASSERT_EQ(j.n_redo(), 2);
  j.forget_element(mesh, e);
  EXPECT_EQ(j.n_undo(), 1);
  EXPECT_EQ(j.n_redo(), 1);
  // With no element, the mesh decides: every record of that mesh goes.
  j.forget_element(mesh, nullptr);
  EXPECT_EQ(j.n_undo(), 0);
  EXPECT_EQ(j.n_redo(), 0);
}

TEST_F(UndoRedo, ConnectRecordUndoneDisconnectsAndRedoneReconnectsRemovedNodes) {
  base_vertex* a = add_vertex(*mesh, 0, 0, 0);
  base_vertex* b = add_vertex(*mesh, 1, 0, 0);
  element* e = mesh->new_element(BAR_2);
  undo_redo& j = start();
  j.mark();
  base_vertex* nodes[2] = {a, b};
  e->connect(nodes, 7, 3);
  ASSERT_EQ(j.n_undo(), 1);
  EXPECT_EQ(j.undo(), 1);
  EXPECT_EQ(e->vert(0), nullptr);
  // The vertex is removed while the connection is undone. This must not end the redo history, and
  // the redo has to bring the vertex back into the mesh before the element can use it again.
  mesh->remove_vertex(a);
  EXPECT_EQ(j.redo(), 1);
  EXPECT_EQ(e->vert(0), a);
  EXPECT_EQ(e->vert(1), b);
  EXPECT_EQ(e->number(), 7);
  EXPECT_EQ(e->id(), 3);
  EXPECT_FALSE(static_cast<std_vertex*>(a)->removed());
  EXPECT_EQ(a->first(), e);
}

// The counterpart of state_log for the created callback. Both callbacks get the same user_data, so
// a test that installs the two together would need one object that serves both casts.
struct created_log {
  std::vector<element*> seen;
  static void record(void* user, element* e) { static_cast<created_log*>(user)->seen.push_back(e); }
};

TEST_F(UndoRedo, CreateRecordUndoneFreesAndRedoneBringsBackWithMarkAndCallback) {
  undo_redo& j = start();
  created_log log;
  j.created_callback = created_log::record;
  j.user_data = &log;
  j.mark();
  element* e = mesh->new_element(TETRA_4);
  e->set_mark(6);
  // The record was made at creation, with the mark the element had then.
  EXPECT_EQ(log.seen, std::vector<element*>{e});
  EXPECT_EQ(mesh->n_elements(TETRA_4), 1);
  EXPECT_EQ(j.undo(), 1);
  EXPECT_EQ(mesh->n_elements(TETRA_4), 0);
  // Undoing a creation puts the element among the deleted ones and keeps its memory, so e may
  // still be used below and redo returns the same pointer.
  EXPECT_EQ(mesh->n_deleted_elements(TETRA_4), 1);
  e->set_mark(9);
  EXPECT_EQ(j.redo(), 1);
  EXPECT_EQ(mesh->n_elements(TETRA_4), 1);
  EXPECT_EQ(mesh->first_element(TETRA_4), e);
  // Neither the 6 set after creation nor the 9 set while deleted survives: redo restores the 0
  // stored in the record.
  EXPECT_EQ(e->mark(), 0);
  EXPECT_EQ(log.seen, (std::vector<element*>{e, e}));
}

TEST_F(UndoRedo, FreeingAConnectedElementUndoesToTheConnectedElement) {
  base_vertex* a = add_vertex(*mesh, 0, 0, 0);
  base_vertex* b = add_vertex(*mesh, 1, 0, 0);
  element* e = add_element(*mesh, BAR_2, {a, b}, 2);
  undo_redo& j = start();
  j.mark();
  mesh->free_element(e);
  EXPECT_EQ(j.n_undo(), 2);  // the disconnection, then the deletion
  // Both records belong to one step and are taken back newest first: the element must exist again
  // before its nodes can be connected to it.
  EXPECT_EQ(j.undo(), 2);
  EXPECT_EQ(mesh->n_elements(BAR_2), 1);
  EXPECT_EQ(e->vert(0), a);
  EXPECT_EQ(e->id(), 2);
  EXPECT_EQ(mesh->check(), 1);
  EXPECT_EQ(j.redo(), 2);
  EXPECT_EQ(mesh->n_elements(BAR_2), 0);
  EXPECT_EQ(a->first(), nullptr);
}

TEST_F(UndoRedo, ChangesMadeWhileReplayingAreNotRecorded) {
  base_vertex* a = add_vertex(*mesh, 0, 0, 0);
  base_vertex* b = add_vertex(*mesh, 1, 0, 0);
  element* e = add_element(*mesh, BAR_2, {a, b}, 1);
  undo_redo& j = start();
  j.mark();
  e->set_id(8);
  a->set_dim(1);
  EXPECT_EQ(j.undo(), 2);
  EXPECT_EQ(e->id(), 1);
  EXPECT_EQ(a->dim(), 3);
  // Undo changes the id and the dimension through the mesh too. Had those changes been recorded,
  // the undo list would not be empty and the redo list would have been cleared.
  EXPECT_EQ(j.n_undo(), 0);
  EXPECT_EQ(j.n_redo(), 2);
}

TEST_F(UndoRedo, PrintedMoveShowsItsPositionsExchangedAfterUndo) {
  base_vertex* v = add_vertex(*mesh, 0, 0, 0);
  undo_redo& j = start();
  j.mark();
  v->set_position(vec3(1, 2, 3));
  char id[32];
  // The journal prints just the low 32 bits of the vertex address, so the expected text is masked
  // in the same way.
  std::snprintf(id, sizeof id, "0x%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(v) & 0xffffffffu));
  EXPECT_EQ(printed(j), "undo 1: vert " + std::string(id) + " 0 0 0 -> 1 2 3\n");
  (void)j.undo();
  // Undo exchanges the two positions inside the record, so the same exchange serves as the redo.
  EXPECT_EQ(printed(j), "redo 2: vert " + std::string(id) + " 1 2 3 -> 0 0 0\n");
}

TEST_F(UndoRedo, SecondManagerReplacesTheFirstWithOneMessage) {
  base_vertex* v = add_vertex(*mesh, 0, 0, 0);
  undo_redo& first = start();
  ::testing::internal::CaptureStderr();
  auto second = std::make_unique<undo_redo>();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error: only one undo_redo is allowed\n");
  EXPECT_EQ(undo_redo_manager(), second.get());
  v->set_position(vec3(1, 0, 0));
  // Edits go to the manager built last; the first one still exists but receives nothing.
  EXPECT_EQ(first.n_undo(), 0);
  EXPECT_EQ(second->n_undo(), 1);
  // Destroying the replaced manager leaves the newer one recording.
  ::testing::internal::CaptureStderr();
  journal.reset();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error: only one undo_redo is allowed\n");
  v->set_position(vec3(2, 0, 0));
  EXPECT_EQ(undo_redo_manager(), second.get());
  EXPECT_EQ(second->undo(), 1);
  EXPECT_TRUE(at(v, 0, 0, 0));
  second.reset();
  EXPECT_EQ(undo_redo_manager(), nullptr);
}

TEST_F(UndoRedo, ManagerInstallsAndRemovesTheStoresRecordingPoints) {
  EXPECT_EQ(mesh_journal(), nullptr);
  start();
  EXPECT_NE(mesh_journal_recording(), nullptr);
  journal->replaying = 1;
  // While replaying is set the recording point answers null, which is how the store's own changes
  // during undo and redo stay out of the journal.
  EXPECT_EQ(mesh_journal_recording(), nullptr);
  journal->replaying = 0;
  journal.reset();
  EXPECT_EQ(mesh_journal(), nullptr);
}

}  // namespace
}  // namespace gridbrick
