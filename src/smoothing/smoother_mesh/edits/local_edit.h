// The shape every local edit of the smoother mesh has, and the observers it reports its changes
// to (the undo journal, the quality queues).
//
// An edit (one file per edit in this folder: edge swap, edge removal, face removal, node removal,
// vertex insertion, edge collapse, ...) runs in two phases and never mixes them:
//   1. Check, touching nothing: gather the cavity (the elements the edit removes or rebuilds and
//      the node tuples of the elements it would make), test the orientation of every element it
//      would make with the robust predicate (geoprim orient3d), look up duplicates. When one test
//      fails, return edit_not_done; the mesh is exactly as it was.
//   2. Change: notify_before_edit with the cavity, disconnect / create / reconnect, then
//      notify_after_edit with the elements made (a rebuilt element counts as made), and
//      edit_done. Positions move only through the position setters, which call
//      notify_vertex_moved.
// Where an edit may refuse after a change, its header says which refusals those are and how the
// mesh is left.
#pragma once

namespace gridbrick {

class base_vertex;
class element;
class unstruct_mesh;

// Results of the edits: 1 done (or, when only testing, possible), 0 refused.
inline constexpr int edit_not_done = 0;
inline constexpr int edit_done = 1;

// One observer of the edits of a mesh. Any pointer may be null. The element arrays are valid for
// the call only.
struct edit_hooks {
  void* context = nullptr;
  // The cavity, still connected, before anything changes.
  void (*before_edit)(void* context, unstruct_mesh& mesh, element* const* cavity, int count) = nullptr;
  // The elements the edit made or rebuilt, connected.
  void (*after_edit)(void* context, unstruct_mesh& mesh, element* const* made, int count) = nullptr;
  // A vertex moved (after the new position is stored).
  void (*vertex_moved)(void* context, unstruct_mesh& mesh, base_vertex* vertex) = nullptr;
};

// The observers of one mesh; the smoother mesh owns one of these. Few observers exist at a time
// (journal, queues, a test), so a small fixed table is enough and costs no allocation per edit.
struct edit_observers {
  static constexpr int capacity = 4;
  const edit_hooks* hooks[capacity] = {};
  int count = 0;
};

// Adds an observer (not copied: it must outlive its registration); 1 when the table is full or
// the observer is already registered, else 0.
[[nodiscard]] int add_edit_observer(edit_observers& observers, const edit_hooks* hooks);
// Removes an observer; one that is not registered is ignored.
void remove_edit_observer(edit_observers& observers, const edit_hooks* hooks);

// Calls each registered observer in registration order.
void notify_before_edit(const edit_observers& observers, unstruct_mesh& mesh, element* const* cavity, int count);
void notify_after_edit(const edit_observers& observers, unstruct_mesh& mesh, element* const* made, int count);
void notify_vertex_moved(const edit_observers& observers, unstruct_mesh& mesh, base_vertex* vertex);

}  // namespace gridbrick
