// Undo records of surfaces: a surface entered into a slot (its replay deletes it again) and a
// surface's definition saved before it is deleted or rebuilt (its replay defines it again at its
// slot from the text written to the undo log).
#pragma once

#include "utils/undo_data.h"

namespace gridbrick {

// Logs a surface entered at slot id; nothing without an undo log.
void surface_log_creation(int id);
// Saves the definition of surface id (tag 0 before a deletion, 1 before triangles are removed):
// a record with the slot and tag, then, unless recording is suspended, the surface's text.
void surface_log_definition(int id, int tag);

[[nodiscard]] int surface_creation_undo(UndoData* data);
[[nodiscard]] int surface_definition_undo(UndoData* data);

}  // namespace gridbrick
