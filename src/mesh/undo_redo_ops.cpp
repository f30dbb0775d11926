// The operation records of the undo/redo journal: how each edit is applied, turned around,
// printed, and matched against an element or vertex that goes away.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "mesh/mesh_snapshot.h"
#include "mesh/std_mesh.h"
#include "mesh/undo_redo.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {

// Carries out journaled mesh edits again in either direction. A record holds what its edit needs
// both ways: a pair of values, a saved node list, a do/undo flag or a mesh snapshot. Its apply
// performs the direction it currently holds, and invert turns that direction round without
// touching the mesh, so going back means invert first, then apply. Records keep plain pointers to
// elements and vertices, which is why they can be asked whether they refer to one that goes away.
int whole_mesh_snapshots_enabled = 1;

namespace {

// Records print objects by the low 32 bits of their address.
unsigned long short_id(const void* p) {
  // Enough to tell objects apart in a listing, but not a full pointer: 0x7f0012345678 prints as
  // 0x12345678.
  return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p) & 0xffffffffu);
}

// With an object given, only identity counts and the meshes are not compared. A null object widens
// the question to the whole mesh, so every record made for m matches. If m is null as well,
// nothing matches, not even a record whose own mesh is null.
int refers(const void* object, const void* mine, const std_mesh* m, const std_mesh* record_mesh) {
  if (object) return object == mine ? 1 : 0;
  return m && m == record_mesh ? 1 : 0;
}

void swap_ints(int& a, int& b) {
  int t = a;
  a = b;
  b = t;
}

// Fits the manager's creation callback to the form the snapshot restore takes: the restore hands
// back the manager as its user pointer, and the callback gets the manager's own user_data instead.
void relay_created(void* manager, element* e) {
  auto* m = static_cast<undo_redo*>(manager);
  if (m->created_callback) m->created_callback(m->user_data, e);
}

}  // namespace

// Answering 0 means the record did not take up the new position; only a vertex move can answer 1.
int std_undo_redo_op::update_position_single(base_vertex*, const float*, int) { return 0; }
int std_undo_redo_op::update_position(base_vertex*, const double*, int) { return 0; }

int std_undo_redo_dummy_op::print(FILE* out, const char* label) const {
  return std::fprintf(out, "%s %d\n", label, step);
}

// ---- vertex moves ----------------------------------------------------------------------------

std_undo_redo_set_vertex_op::std_undo_redo_set_vertex_op(int step, std_mesh* mesh, base_vertex* v,
                                                         const double old_p[3], const double new_p[3])
    : std_undo_redo_op(step, mesh), vert(v) {
  for (int i = 0; i < 3; ++i) {
    old_position[i] = old_p[i];
    new_position[i] = new_p[i];
  }
}

void std_undo_redo_set_vertex_op::apply(undo_redo*) {
  vert->set_position(vec3(new_position[0], new_position[1], new_position[2]));
}

// A move from (0,0,0) to (1,0,0) becomes one from (1,0,0) to (0,0,0), so the next apply puts the
// vertex back at the origin. Inverting twice gives the first record again.
void std_undo_redo_set_vertex_op::invert() {
  for (int i = 0; i < 3; ++i) {
    double t = old_position[i];
    old_position[i] = new_position[i];
    new_position[i] = t;
  }
}

int std_undo_redo_set_vertex_op::print(FILE* out, const char* label) const {
  return std::fprintf(out, "%s %d: vert 0x%lx %g %g %g -> %g %g %g\n", label, step, short_id(vert), old_position[0],
                      old_position[1], old_position[2], new_position[0], new_position[1], new_position[2]);
}

int std_undo_redo_set_vertex_op::refers_to_vertex(undo_redo*, std_mesh* m, base_vertex* v) const {
  return refers(v, vert, m, mesh);
}

// Folds a further move of the same vertex in the same step into this record. Only the target
// changes and old_position stays, so moves 0 to 1 to 2 within one step are kept as 0 to 2, and
// undoing returns straight to 0. Another vertex or another step gets 0 and leaves the record as it
// was.
int std_undo_redo_set_vertex_op::update_position_single(base_vertex* v, const float p[3], int s) {
  if (v != vert || s != step) return 0;
  for (int i = 0; i < 3; ++i) new_position[i] = p[i];
  return 1;
}

int std_undo_redo_set_vertex_op::update_position(base_vertex* v, const double p[3], int s) {
  if (v != vert || s != step) return 0;
  for (int i = 0; i < 3; ++i) new_position[i] = p[i];
  return 1;
}

// ---- connections -----------------------------------------------------------------------------

std_undo_redo_connect_element_op::std_undo_redo_connect_element_op(int step, std_mesh* mesh, element* e, int doit)
    : std_undo_redo_op(step, mesh), elem(e), id(e->id()), doit(doit), number(e->number()), n_nodes(e->n_verts()) {
  // The list is a copy because disconnecting the element changes its own node slots, and a later
  // apply needs the former ones. At least one slot is requested, so an element without nodes still
  // gets a valid block.
  nodes = static_cast<base_vertex**>(
      checked_malloc("undo record nodes", sizeof(base_vertex*) * std::size_t(n_nodes > 0 ? n_nodes : 1)));
  for (int i = 0; i < n_nodes; ++i) nodes[i] = e->vert(i);
}

std_undo_redo_connect_element_op::~std_undo_redo_connect_element_op() {
  std::free(nodes);
  nodes = nullptr;
}

void std_undo_redo_connect_element_op::apply(undo_redo*) {
  // The first node slot stands for the whole element: if it is filled, the element counts as
  // connected.
  bool connected = elem->n_verts() > 0 && elem->vert(0);
  if (doit) {
    // Connecting twice would thread the element into its vertices' lists again.
    if (connected) return;
    // Vertices flagged as removed are made live again before the element is attached to them. A
    // null node means the list cannot be connected, so the element stays disconnected.
    for (int i = 0; i < n_nodes; ++i) {
      if (!nodes[i]) return;
      if (auto* sv = dynamic_cast<std_vertex*>(nodes[i]))
        if (sv->removed()) sv->set_removed(false);
    }
    // Uses the number and id saved when the record was made, not those the element has now.
    elem->connect(nodes, number, id);
  } else if (connected) {
    elem->disconnect(0);
  }
}

int std_undo_redo_connect_element_op::print(FILE* out, const char* label) const {
  int n = std::fprintf(out, "%s %d: elem 0x%lx n %d id %d doit %d", label, step, short_id(elem), number, id, doit);
  for (int i = 0; i < n_nodes; ++i) n += std::fprintf(out, " 0x%lx", short_id(nodes[i]));
  n += std::fprintf(out, "\n");
  return n;
}

int std_undo_redo_connect_element_op::refers_to_element(undo_redo*, std_mesh* m, element* e) const {
  return refers(e, elem, m, mesh);
}

// ---- ids and dimensions ----------------------------------------------------------------------

std_undo_redo_change_id_op::std_undo_redo_change_id_op(int step, std_mesh* mesh, element* e, int new_id)
    : std_undo_redo_op(step, mesh), elem(e), newid(new_id), oldid(e->id()) {}

// Sets the id directly; oldid was read from the element when the record was made, so the record
// has to be built before the id changes.
void std_undo_redo_change_id_op::apply(undo_redo*) { elem->set_id(newid); }
void std_undo_redo_change_id_op::invert() { swap_ints(newid, oldid); }

int std_undo_redo_change_id_op::print(FILE* out, const char* label) const {
  return std::fprintf(out, "%s %d: elem 0x%lx newid %d oldid %d\n", label, step, short_id(elem), newid, oldid);
}

int std_undo_redo_change_id_op::refers_to_element(undo_redo*, std_mesh* m, element* e) const {
  return refers(e, elem, m, mesh);
}

std_undo_redo_change_vdim_op::std_undo_redo_change_vdim_op(int step, std_mesh* mesh, base_vertex* v, int new_dim)
    : std_undo_redo_op(step, mesh), vert(v), newdim(new_dim), olddim(v->dim()) {}

std_undo_redo_change_vdim_op::~std_undo_redo_change_vdim_op() {
  vert = nullptr;
  newdim = olddim = -1;
}

// As with ids, olddim comes from the vertex at construction, so the record must exist before the
// new dimension is set.
void std_undo_redo_change_vdim_op::apply(undo_redo*) { vert->set_dim(newdim); }
void std_undo_redo_change_vdim_op::invert() { swap_ints(newdim, olddim); }

int std_undo_redo_change_vdim_op::print(FILE* out, const char* label) const {
  return std::fprintf(out, "%s %d: vert 0x%lx newdim %d olddim %d\n", label, step, short_id(vert), newdim, olddim);
}

int std_undo_redo_change_vdim_op::refers_to_vertex(undo_redo*, std_mesh* m, base_vertex* v) const {
  return refers(v, vert, m, mesh);
}

// ---- creation and deletion -------------------------------------------------------------------

std_undo_redo_create_element_op::std_undo_redo_create_element_op(int step, std_mesh* mesh, element* e, int doit)
    : std_undo_redo_op(step, mesh), elem(e), elem_mark(e->mark()), doit(doit) {}

// Goes both ways on one element pointer: freeing through the mesh and undeleting later use the
// same address, so the journal relies on the mesh being able to bring that very element back. A
// record without a mesh does nothing.
void std_undo_redo_create_element_op::apply(undo_redo* manager) {
  if (!mesh) return;
  if (doit) {
    mesh->undelete_element(elem);
    // The mark was saved at construction and is put back before the callback runs, so the callback
    // sees the element with its former mark.
    elem->set_mark(elem_mark);
    if (manager && manager->created_callback) manager->created_callback(manager->user_data, elem);
  } else {
    mesh->free_element(elem);
  }
}

int std_undo_redo_create_element_op::print(FILE* out, const char* label) const {
  return std::fprintf(out, "%s %d: elem 0x%lx create %s doit %d\n", label, step, short_id(elem),
                      element_type_name(elem->type()), doit);
}

int std_undo_redo_create_element_op::refers_to_element(undo_redo*, std_mesh* m, element* e) const {
  return refers(e, elem, m, mesh);
}

// ---- whole-mesh records ----------------------------------------------------------------------

std_undo_redo_whole_mesh_op::std_undo_redo_whole_mesh_op(int step, std_mesh* mesh, int replace_vertices)
    : std_undo_redo_op(step, mesh), snapshot(nullptr) {
  // With snapshots switched off or no mesh, the pointer stays null and apply returns at once; the
  // record then only marks its place in the step.
  if (whole_mesh_snapshots_enabled && mesh) snapshot = std_mesh_save_snapshot(mesh, 1, replace_vertices);
}

std_undo_redo_whole_mesh_op::~std_undo_redo_whole_mesh_op() {
  mesh_representation_free(snapshot);
  snapshot = nullptr;
}

void std_undo_redo_whole_mesh_op::apply(undo_redo* manager) {
  if (!snapshot || !mesh) return;
  // Raising the flag keeps the restore from being journaled as new edits. The former value is put
  // back afterwards rather than 0, because this may run inside a replay that has already raised
  // it.
  int was = manager ? manager->replaying : 0;
  if (manager) manager->replaying = 1;
  // Must be taken before the restore overwrites the mesh. If the record holds state A while the
  // mesh is in B, this saves B; after the restore the mesh is in A and the record in B, which is
  // why invert has nothing to do.
  mesh_representation* now = std_mesh_save_snapshot(mesh, 1, 0);
  // The record keeps the replace mode it was made with, in both directions.
  if (now) now->replace_vertices = snapshot->replace_vertices;
  (void)std_mesh_restore_snapshot(mesh, snapshot, manager ? relay_created : nullptr, manager);
  if (manager) manager->replaying = was;
  // The old snapshot is released only now, since the restore and the copying of its replace mode
  // both read from it.
  mesh_representation_free(snapshot);
  snapshot = now;
}

int std_undo_redo_whole_mesh_op::print(FILE* out, const char* label) const {
  return std::fprintf(out, "%s %d: save mesh\n", label, step);
}

}  // namespace gridbrick
