// Entries through which a host splits or collapses elements of its own hexahedral mesh. Each runs
// in one frame: the host's printer (when given) becomes the message printer, the singletons are
// made, the host's mesh becomes the current mesh, the operation runs, and the singletons are
// freed and the printer restored again, also when the operation throws.
#pragma once

#include "utils/messages.h"

namespace gridbrick {

class unstruct_mesh;
class base_vertex;

// Y-splits at each listed vertex in order; the number of elements split, or -1 with a message
// for a null mesh, a negative count or a null list with a positive count. Null entries of the
// list are skipped with a message.
[[nodiscard]] int host_ysplit_vertices(unstruct_mesh* host_mesh, base_vertex* const* vertices, int count,
                                       printer_fn printer);
// Splits the hexahedra at the diagonal (v0, v1); the split's result, or -1 with a message for a
// null mesh or vertex.
[[nodiscard]] int host_split_hexas_at_diagonal(unstruct_mesh* host_mesh, base_vertex* v0, base_vertex* v1,
                                               printer_fn printer);
// Collapses the quad on the edge (v1, v2); the number of vertex moves, or 0 with a message for a
// null mesh or vertex.
[[nodiscard]] int host_collapse_quad_edge(unstruct_mesh* host_mesh, base_vertex* v1, base_vertex* v2,
                                          printer_fn printer);

}  // namespace gridbrick
