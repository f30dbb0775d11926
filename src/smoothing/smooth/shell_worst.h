// One worst-element iteration of the surface smoother: a share of the worst triangles and quads
// is taken from the quality queues (or the selector's list), their nodes are marked, the elements
// are repaired locally, the marked nodes are relocated by quality optimisation, short edges are
// collapsed and the quad patterns applied.
#pragma once

#include "smoothing/smooth/shell_nodes.h"

namespace gridbrick {

class base_vertex;
class element;
class element_selector;
class unstruct_mesh;
struct node_move_ctx;

// 1 after an iteration that selected nodes and improved, else 0.
int smooth_worst_shells(unstruct_mesh* mesh, shell_smooth_opts& opts, const int counts[2], float prev_worst[2],
                        int display);

// Counts an element in mode 2 whose cached ratio is below threshold and marks its nodes (bit 2).
void mark_for_smoothing(element* e, const element_selector* selector, int* count, float threshold);
// Vertex callback (user data: node_move_ctx): relocates a marked node.
void relocate_marked_node(base_vertex* v, void* ctx);
// Edge removals around a node: the edges opposite it in its triangles, then its own edges.
void node_edge_cleanup(base_vertex* node, int display, unstruct_mesh* mesh, const element_selector* selector);
// Collapses the bar edge of a triangle wedged at a curve between quads; true when collapsed.
bool collapse_boundary_triangle_edge(base_vertex* v1, base_vertex* v2, unstruct_mesh* mesh, int display,
                                     const element_selector* selector);

}  // namespace gridbrick
