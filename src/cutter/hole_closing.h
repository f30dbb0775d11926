// Holes in the cutter's surface: the edge display state (which use-count classes and families are
// shown, and so which edges can be picked), closing a hole bounded by picked edges with triangles
// laid on tetrahedron faces, and deleting picked triangles.
#pragma once

#include <cstdio>

#include "utils/messages.h"

namespace gridbrick {

class base_vertex;
class smoother_mesh;

// Closes the hole bounded by the loop of k nodes: 0 closed, 1 failed (triangles made on the way
// stay). Loops longer than 400 nodes, and a growing step that finds no triangle, fail.
[[nodiscard]] int close_hole(int k, base_vertex* const* loop, smoother_mesh& mesh);
// The least sum, over the loop's start nodes, of the fan triangulation's scaled areas.
[[nodiscard]] float fan_cost(int k, base_vertex* const* loop);
// Orders the node pairs into one loop and closes it: 0 closed, 1 refused or failed.
[[nodiscard]] int close_selected_hole(int n_edges, base_vertex* const (*pairs)[2], smoother_mesh& mesh,
                                      printer_fn printer);
// Clears the edge display state (tests and the console's end).
void reset_edge_display();

[[nodiscard]] int display_edges_command(int argc, char** argv, FILE* input, printer_fn printer);
[[nodiscard]] int erase_edges_command(int argc, char** argv, FILE* input, printer_fn printer);
[[nodiscard]] int close_hole_command(int argc, char** argv, FILE* input, printer_fn printer);
[[nodiscard]] int delete_face_command(int argc, char** argv, FILE* input, printer_fn printer);

}  // namespace gridbrick
