// The consistency check of the vertices' lists of curve ends: every curve end with a vertex is
// on that vertex's list exactly once and on no other, every list entry names a live curve whose
// end points back at the vertex, and a free end carries no list link. Topology operations run it
// after each step in their tests; it reads only records it has found live, so a list that still holds a
// deleted curve or vertex is reported, never followed.
#pragma once

#include <string>

#include "utils/messages.h"

namespace gridbrick {

// The faults found (one line each, at most max_faults lines); empty when the lists are sound.
std::string vertex_end_list_faults(int max_faults = 20);

// 0 when the lists are sound; else 1 after printing the faults (when a printer is given).
[[nodiscard]] int check_vertex_end_lists(printer_fn printer);

}  // namespace gridbrick
