// Repair of (u,v) rings that cross themselves before they are triangulated.
#pragma once

#include "geometry/uv_triangulate.h"

namespace gridbrick {

// For each of the count rings: while an edge properly crosses a later edge that is not its
// neighbour, the stretch between the two edges is run the other way (at most as many times as the
// ring has nodes). Rings of fewer than four nodes are left alone. The number of repairs.
int fix_over_crossing(int count, uv_node** heads);

}  // namespace gridbrick
