// The undo/redo journal manager: its two record lists, step numbering, merging of consecutive
// moves of one vertex, replay of a whole step, and the recording operations it installs in the
// standard store.
#include "mesh/undo_redo.h"

#include <cstdio>

#include "mesh/mesh_journal.h"
#include "mesh/std_elements.h"
#include "mesh/std_mesh.h"

namespace gridbrick {

namespace {

// The manager that the recording points below reach. The constructor sets it and that manager's
// destructor clears it; while it is null, the operations do nothing.
undo_redo* g_manager = nullptr;

// The store's recording points, forwarded to whichever manager is registered.
int op_replaying() { return g_manager ? g_manager->replaying : 0; }
void op_connect(std_mesh* m, element* e) {
  if (g_manager) g_manager->record_connect(m, e);
}
void op_disconnect(std_mesh* m, element* e, int arg) {
  if (g_manager) g_manager->record_disconnect(m, e, arg);
}
void op_create(std_mesh* m, element* e) {
  if (g_manager) g_manager->record_create(m, e);
}
void op_delete(std_mesh* m, element* e) {
  if (g_manager) g_manager->record_delete(m, e);
}
void op_change_id(std_mesh* m, element* e, int id) {
  if (g_manager) g_manager->record_change_id(m, e, id);
}
void op_new_vertex(std_mesh* m, std_vertex* v) {
  if (g_manager) g_manager->record_new_vertex(m, v);
}
void op_set_vertex(std_mesh* m, std_vertex* v, const double* cur, const double* next) {
  if (g_manager) g_manager->record_set_vertex(m, v, cur, next);
}
void op_set_vertex_single(std_mesh* m, std_vertex* v, const double* cur, const float* next) {
  if (g_manager) g_manager->record_set_vertex_single(m, v, cur, next);
}
void op_change_vdim(std_mesh* m, std_vertex* v, int dim) {
  if (g_manager) g_manager->record_change_vdim(m, v, dim);
}
void op_forget_vertex(std_mesh* m, std_vertex* v) {
  if (g_manager) g_manager->forget_vertex(m, v);
}
void op_forget_element(std_mesh* m, element* e) {
  if (g_manager) g_manager->forget_element(m, e);
}
void op_clear_undo() {
  if (g_manager) g_manager->clear_undo();
}
void op_clear_redo() {
  if (g_manager) g_manager->clear_redo();
}

// Has to live as long as the program, because the journal keeps the pointer passed to
// set_mesh_journal.
const mesh_journal_ops journal_ops = [] {
  mesh_journal_ops ops;
  ops.replaying = op_replaying;
  ops.record_connect = op_connect;
  ops.record_disconnect = op_disconnect;
  ops.record_create = op_create;
  ops.record_delete = op_delete;
  ops.record_change_id = op_change_id;
  ops.record_new_vertex = op_new_vertex;
  ops.record_set_vertex = op_set_vertex;
  ops.record_set_vertex_single = op_set_vertex_single;
  ops.record_change_vdim = op_change_vdim;
  ops.forget_vertex = op_forget_vertex;
  ops.forget_element = op_forget_element;
  ops.clear_undo = op_clear_undo;
  ops.clear_redo = op_clear_redo;
  return ops;
}();

int count_list(const std_undo_redo_op* r) {
  int n = 0;
  for (; r; r = r->next) ++n;
  return n;
}

void delete_list(std_undo_redo_op* r) {
  while (r) {
    std_undo_redo_op* next = r->next;
    delete r;
    r = next;
  }
}

// Deletes the records of a list that match, keeping the others in their order.
template <class Match>
void drop_matching(std_undo_redo_op*& head, Match match) {
  // link is the address of the pointer leading to the current record, so the head and a record in
  // the middle are unlinked the same way. After a removal it stays put, as it already leads to the
  // next record.
  std_undo_redo_op** link = &head;
  while (std_undo_redo_op* r = *link) {
    if (match(r)) {
      *link = r->next;
      delete r;
    } else {
      link = &r->next;
    }
  }
}

}  // namespace

undo_redo* undo_redo_manager() { return g_manager; }

// A second manager is reported but still takes over: from then on, changes are recorded in the new
// one.
undo_redo::undo_redo() {
  if (g_manager) std::fprintf(stderr, "Error: only one undo_redo is allowed\n");
  g_manager = this;
  set_mesh_journal(&journal_ops);
}

undo_redo::~undo_redo() {
  clear_undo();
  clear_redo();
  // Only the registered manager may take the journal away; otherwise an older one would cut off
  // its successor.
  if (g_manager == this) {
    g_manager = nullptr;
    set_mesh_journal(nullptr);
  } else {
    // A newer manager replaced this one; it stays registered.
    std::fprintf(stderr, "Error: only one undo_redo is allowed\n");
  }
}

// ---- lists -----------------------------------------------------------------------------------

void undo_redo::push_undo(std_undo_redo_op* op) {
  // The callback's flags tell whether undo and redo are possible. It is called only when the list
  // stops being empty, and before the record is linked in.
  if (!undo_list && state_callback) state_callback(user_data, 1, redo_list ? 1 : 0);
  // The marker that mark() left for this step gives way to the step's first real record. After
  // mark() has begun step 5, the first change of step 5 replaces the marker and the second goes in
  // front of the first.
  if (undo_list && undo_list->is_dummy() && undo_list->step == op->step) {
    std_undo_redo_op* dummy = undo_list;
    op->next = dummy->next;
    undo_list = op;
    delete dummy;
    return;
  }
  op->next = undo_list;
  undo_list = op;
}

void undo_redo::push_redo(std_undo_redo_op* op) {
  if (!redo_list && state_callback) state_callback(user_data, undo_list ? 1 : 0, 1);
  op->next = redo_list;
  redo_list = op;
}

std_undo_redo_op* undo_redo::pop_undo() {
  std_undo_redo_op* r = undo_list;
  if (r) {
    undo_list = r->next;
    r->next = nullptr;
  }
  if (!undo_list && state_callback) state_callback(user_data, 0, redo_list ? 1 : 0);
  return r;
}

std_undo_redo_op* undo_redo::pop_redo() {
  std_undo_redo_op* r = redo_list;
  if (r) {
    redo_list = r->next;
    r->next = nullptr;
  }
  if (!redo_list && state_callback) state_callback(user_data, undo_list ? 1 : 0, 0);
  return r;
}

void undo_redo::clear_undo() {
  // An empty list returns early, so the callback is not told about a change that did not happen.
  if (!undo_list) return;
  delete_list(undo_list);
  undo_list = nullptr;
  if (state_callback) state_callback(user_data, 0, redo_list ? 1 : 0);
}

void undo_redo::clear_redo() {
  if (!redo_list) return;
  delete_list(redo_list);
  redo_list = nullptr;
  if (state_callback) state_callback(user_data, undo_list ? 1 : 0, 0);
}

int undo_redo::n_undo() const { return count_list(undo_list); }
int undo_redo::n_redo() const { return count_list(redo_list); }

void undo_redo::print(FILE* out) const {
  for (const std_undo_redo_op* r = undo_list; r; r = r->next) r->print(out, "undo");
  for (const std_undo_redo_op* r = redo_list; r; r = r->next) r->print(out, "redo");
}

// ---- steps and replay ------------------------------------------------------------------------

void undo_redo::mark() {
  // The number rises even during a replay, but only outside one does the step get a marker and the
  // redo list get cleared.
  ++step;
  if (replaying) return;
  clear_redo();
  push_undo(new std_undo_redo_dummy_op(step));
}

// Moves the newest group of records with equal step from one list to the other, applying each on
// the way, and returns how many were moved, markers included. With steps 3, 3, 2 on the undo list,
// undo handles both 3s and leaves the 2.
int undo_redo::replay(bool undoing) {
  // While this is set, begin_record refuses, so changes made by apply() neither add records of
  // their own nor clear the redo list.
  replaying = 1;
  bool first = true;
  int group = 0;
  int count = 0;
  for (;;) {
    std_undo_redo_op* r = undoing ? pop_undo() : pop_redo();
    if (!r) break;
    if (first) {
      group = r->step;
      // The whole group gets one new number, so the opposite call finds it as a group again. Its
      // order is reversed by the move, which is the order needed for going back.
      ++step;
      first = false;
    }
    // The first record of another step has already been popped and must go back where it came
    // from.
    if (r->step != group) {
      if (undoing)
        push_undo(r);
      else
        push_redo(r);
      break;
    }
    r->step = step;
    // Inverted first, so that apply() carries out the opposite change. The record then lies on the
    // other list, ready to be inverted again.
    r->invert();
    r->apply(this);
    // Some records have no mesh to notify.
    if (r->mesh) r->mesh->notify_change();
    if (undoing)
      push_redo(r);
    else
      push_undo(r);
    ++count;
  }
  replaying = 0;
  return count;
}

int undo_redo::undo() { return replay(true); }
int undo_redo::redo() { return replay(false); }

// ---- recording -------------------------------------------------------------------------------

bool undo_redo::begin_record() {
  if (replaying) return false;
  // Redo records describe a state that a new change has just left behind, so they can no longer be
  // applied.
  clear_redo();
  return true;
}

void undo_redo::record_set_vertex(std_mesh* mesh, base_vertex* v, const double cur[3], const double next[3]) {
  if (!begin_record()) return;
  // Only the newest record is asked to absorb the move. A dragged vertex thus needs one record for
  // the step, keeping its original starting position.
  if (undo_list && undo_list->update_position(v, next, step)) return;
  push_undo(new std_undo_redo_set_vertex_op(step, mesh, v, cur, next));
}

void undo_redo::record_set_vertex_single(std_mesh* mesh, base_vertex* v, const double cur[3], const float next[3]) {
  if (!begin_record()) return;
  if (undo_list && undo_list->update_position_single(v, next, step)) return;
  // Widened because the record takes doubles; every float converts exactly.
  const double wide[3] = {next[0], next[1], next[2]};
  push_undo(new std_undo_redo_set_vertex_op(step, mesh, v, cur, wide));
}

void undo_redo::record_change_vdim(std_mesh* mesh, base_vertex* v, int dim) {
  if (!begin_record()) return;
  push_undo(new std_undo_redo_change_vdim_op(step, mesh, v, dim));
}

void undo_redo::record_change_id(std_mesh* mesh, element* e, int id) {
  if (!begin_record()) return;
  push_undo(new std_undo_redo_change_id_op(step, mesh, e, id));
}

void undo_redo::record_connect(std_mesh* mesh, element* e) {
  if (!begin_record()) return;
  // Connecting and disconnecting share one record type, told apart by the last argument: 1 here, 0
  // in record_disconnect. Creating and deleting are paired the same way.
  push_undo(new std_undo_redo_connect_element_op(step, mesh, e, 1));
}

void undo_redo::record_disconnect(std_mesh* mesh, element* e, int deleting) {
  if (!begin_record()) return;
  // An element whose store part is already gone is being destroyed: a record would outlive it.
  if (deleting || !e->mesh()) {
    forget_element(mesh, e);
    return;
  }
  push_undo(new std_undo_redo_connect_element_op(step, mesh, e, 0));
}

void undo_redo::record_create(std_mesh* mesh, element* e) {
  // Called before the replay test, so the listener is told whether or not a record is made.
  if (created_callback) created_callback(user_data, e);
  if (!begin_record()) return;
  push_undo(new std_undo_redo_create_element_op(step, mesh, e, 1));
}

void undo_redo::record_delete(std_mesh* mesh, element* e) {
  if (!begin_record()) return;
  push_undo(new std_undo_redo_create_element_op(step, mesh, e, 0));
}

void undo_redo::record_mesh_snapshot(std_mesh* mesh, int replace_vertices) {
  if (!begin_record()) return;
  push_undo(new std_undo_redo_whole_mesh_op(step, mesh, replace_vertices));
}

// A new vertex leaves no record and does not clear the redo list.
void undo_redo::record_new_vertex(std_mesh*, std_vertex*) {}

template <class Match>
void undo_redo::drop_matching_and_tell(Match match) {
  // The state before the removal is kept so that the callback is called once at most, and only if
  // a list has just become empty.
  bool had_undo = undo_list, had_redo = redo_list;
  drop_matching(undo_list, match);
  drop_matching(redo_list, match);
  if (state_callback && ((had_undo && !undo_list) || (had_redo && !redo_list)))
    state_callback(user_data, undo_list ? 1 : 0, redo_list ? 1 : 0);
}

// Has to run before the memory of e is released, because records in both lists may still point to
// it. Removing them means those changes can no longer be undone or redone.
void undo_redo::forget_element(std_mesh* mesh, element* e) {
  auto match = [&](const std_undo_redo_op* r) { return r->refers_to_element(this, mesh, e) != 0; };
  drop_matching_and_tell(match);
}

void undo_redo::forget_vertex(std_mesh* mesh, base_vertex* v) {
  auto match = [&](const std_undo_redo_op* r) { return r->refers_to_vertex(this, mesh, v) != 0; };
  drop_matching_and_tell(match);
}

}  // namespace gridbrick
