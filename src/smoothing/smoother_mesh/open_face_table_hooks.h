// The smoother mesh's entry to the open-face table. The table and its connect and disconnect
// hooks belong to the open-face repair in the smoothing layer above; that layer registers the two
// functions here at start-up, so edits down here can keep a caller's table of open faces current
// without reaching up.
#pragma once

#include "utils/messages.h"

namespace gridbrick {

class unstruct_mesh;
struct open_face_table;

struct open_face_table_hooks {
  // Empties table, fills it with the mesh's open triangular faces, registers the connect and
  // disconnect hooks that keep it current and makes it the live table; returns table.
  open_face_table* (*begin)(open_face_table* table, unstruct_mesh* mesh, printer_fn printer) = nullptr;
  // Frees what begin gave the table, removes the hooks and clears the live table.
  void (*end)(open_face_table* table) = nullptr;
};
void set_open_face_table_hooks(const open_face_table_hooks& hooks);

// The registered begin; without one the table is left alone, the printer says why and the result
// is null.
[[nodiscard]] open_face_table* open_face_table_begin(open_face_table* table, unstruct_mesh* mesh, printer_fn printer);
// The registered end; nothing without one.
void open_face_table_end(open_face_table* table);

}  // namespace gridbrick
