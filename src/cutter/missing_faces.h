// Completion of the cutter's surface before a fill: faces added where edges are used an odd number
// of times, faces hanging off the surface removed or swapped, open curve edges closed, and
// triangle boxes (tetrahedra with all four faces covered) resolved.
#pragma once

#include <cstdio>

#include "utils/messages.h"

namespace gridbrick {

class base_vertex;
class element;
class smoother_mesh;

void add_missing_faces(smoother_mesh& mesh, int no_projection);
void remove_dangling_faces(smoother_mesh& mesh);
void add_curve_faces(smoother_mesh& mesh);
// Repairs the boxes; the counts of repaired and remaining boxes.
void remove_triangle_boxes(smoother_mesh& mesh, int* repaired, int* remaining);
// 1 when the box was repaired (faces removed or an edge swapped).
[[nodiscard]] int repair_triangle_box(smoother_mesh& mesh, element* tet);
// Makes (s, t) an edge of the tetrahedral mesh; 0 on success. The box repair calls it with the
// recovery flag set. The default is the mesh edits' edge recovery; null restores it.
using edge_recovery_fn = int (*)(smoother_mesh& mesh, base_vertex* s, base_vertex* t);
void set_edge_recovery(edge_recovery_fn fn);
// The console command "remove_triangle_boxes".
[[nodiscard]] int remove_triangle_boxes_command(int argc, char** argv, FILE* input, printer_fn printer);

}  // namespace gridbrick
