// The undo step of one topology build: the undo records of the selected entities, then the slot
// counts at the start, whose replay deletes every point, curve and surface the build made.
#pragma once

#include "utils/undo_data.h"

namespace gridbrick {

// Pushes the undo record of every selected prescribed point, curve and surface, then one record
// of the three slot counts. Nothing without an undo log or while recording is suspended.
void record_build_topo_undo();

// Replay of the counts record: deletes the points, curves and surfaces from the saved counts on,
// then marks the step ("model", 0, 2). Sound because no slot is reused while a log is open.
[[nodiscard]] int undo_build_topo(UndoData* data);

}  // namespace gridbrick
