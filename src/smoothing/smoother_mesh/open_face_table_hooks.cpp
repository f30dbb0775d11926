// The registration point of the open-face table's set-up and release.
#include "smoothing/smoother_mesh/open_face_table_hooks.h"

namespace gridbrick {

namespace {

open_face_table_hooks g_hooks;

}  // namespace

void set_open_face_table_hooks(const open_face_table_hooks& hooks) { g_hooks = hooks; }

open_face_table* open_face_table_begin(open_face_table* table, unstruct_mesh* mesh, printer_fn printer) {
  if (!g_hooks.begin) {
    (printer ? printer : &myprintf)("no open-face repair is installed: the open-face table is not kept\n");
    return nullptr;
  }
  return g_hooks.begin(table, mesh, printer);
}

void open_face_table_end(open_face_table* table) {
  if (g_hooks.end) g_hooks.end(table);
}

}  // namespace gridbrick
