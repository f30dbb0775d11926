// The observer table of the local edits.
#include "smoothing/smoother_mesh/edits/local_edit.h"

namespace gridbrick {

// A null pointer is refused with 1, like a duplicate or a full table, so the notify functions can
// dereference the slots below count without testing them.
int add_edit_observer(edit_observers& observers, const edit_hooks* hooks) {
  if (!hooks) return 1;
  for (int i = 0; i < observers.count; ++i)
    if (observers.hooks[i] == hooks) return 1;
  if (observers.count == edit_observers::capacity) return 1;
  observers.hooks[observers.count++] = hooks;
  return 0;
}

void remove_edit_observer(edit_observers& observers, const edit_hooks* hooks) {
  for (int i = 0; i < observers.count; ++i) {
    if (observers.hooks[i] != hooks) continue;
    // Keep the order of the rest: observers are called in registration order.
    for (int j = i + 1; j < observers.count; ++j) observers.hooks[j - 1] = observers.hooks[j];
    // After the shift the last slot still holds a second copy of its pointer; clearing it keeps
    // the slots from count on null.
    observers.hooks[--observers.count] = nullptr;
    return;
  }
}

// Slots and count are read afresh at each turn, so a callback should leave the table alone:
// removing an observer in mid-round shifts a later one down past the index.
void notify_before_edit(const edit_observers& observers, unstruct_mesh& mesh, element* const* cavity, int count) {
  for (int i = 0; i < observers.count; ++i) {
    const edit_hooks* h = observers.hooks[i];
    if (h->before_edit) h->before_edit(h->context, mesh, cavity, count);
  }
}

void notify_after_edit(const edit_observers& observers, unstruct_mesh& mesh, element* const* made, int count) {
  for (int i = 0; i < observers.count; ++i) {
    const edit_hooks* h = observers.hooks[i];
    if (h->after_edit) h->after_edit(h->context, mesh, made, count);
  }
}

void notify_vertex_moved(const edit_observers& observers, unstruct_mesh& mesh, base_vertex* vertex) {
  for (int i = 0; i < observers.count; ++i) {
    const edit_hooks* h = observers.hooks[i];
    if (h->vertex_moved) h->vertex_moved(h->context, mesh, vertex);
  }
}

}  // namespace gridbrick
