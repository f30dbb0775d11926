// Non-manifold points of the cutter's surface ("spikes"): nodes where two sheets of the surface
// touch, a fin dangles or regions pinch. They are found by analysing the link of the node and
// repaired by re-labelling tetrahedra into a neighbouring region or by removing triangles.
#pragma once

#include <cstdio>

#include "utils/messages.h"

namespace gridbrick {

class base_vertex;
class element;
class smoother_mesh;

// 1 when the node is a non-manifold surface point. Reads the mesh only.
[[nodiscard]] int is_spike(base_vertex* p);
// Orders edges (two nodes each) into chains: the number of loops (at most max_loops) or -1. nodes
// receives the loops' nodes (room for 2 * n_edges + max_loops), counts/starts each loop's length
// and start, open 1 for an open chain, 0 for a closed loop.
[[nodiscard]] int assemble_loops(int n_edges, base_vertex* const* edges, base_vertex** nodes, int* counts,
                                 int max_loops, int* starts, int* open);
// Repairs one node: 1 repaired or nothing to do, 0 given up (counted in *unhandled).
int fix_spike_node(base_vertex* p, smoother_mesh& mesh, int recursion, int display, int* fixed, int* unhandled);
// The driver: passes until nothing more is fixed; the number of fixed nodes.
int fix_spikes(smoother_mesh& mesh, int display);
// The TRI_3 on the nodes, created when absent with the family of the nearest model surface.
element* create_surface_face(base_vertex* a, base_vertex* b, base_vertex* c, smoother_mesh& mesh);

[[nodiscard]] int fix_spikes_command(int argc, char** argv, FILE* input, printer_fn printer);
[[nodiscard]] int display_spikes_command(int argc, char** argv, FILE* input, printer_fn printer);

}  // namespace gridbrick
