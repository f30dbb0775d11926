// Node removal: a vertex (with its periodic twin) leaves a tetrahedral mesh by re-meshing its ball
// as a fan from the best neighbour. When no neighbour gives a valid fan at once the way is cleared
// first: edges at the vertex are removed to lower its valence, edges of the ball's faces are
// swapped and, with depth above 1, neighbours in the way are removed recursively.
#pragma once

#include "smoothing/smoother_mesh/edits/fan_removal.h"
#include "smoothing/smoother_mesh/tet_quality_ops.h"

namespace gridbrick {

class base_vertex;
class unstruct_mesh;

// Option bits read by node removal (all bits are passed on).
inline constexpr int NODE_PERIODIC = 0x2;
inline constexpr int NODE_KEEP_SURFACE = 0x10;
inline constexpr int NODE_ALL_BORDER_CANDIDATES = 0x200000;

// True when v (and its twin) were removed; the removed vertex is left without elements, not freed.
// depth bounds the recursive removal of neighbours (0 or less: nothing). protect: the vertex this
// call serves (null at top level; below it the fan tidying is skipped). A failed removal may still
// have improved the mesh around v.
bool remove_node(base_vertex* v, int depth, base_vertex* protect, float edge_limit, const tet_quality_ops* ops,
                 element_quality_fn tet_cb, triangle_vertex_quality_fn face_cb, int flags, unstruct_mesh* mesh,
                 float limit, int extra);

// 0 ready, 1 v is no longer a neighbour of protect, 2 still not ready after 1000 cycles, 3 cannot
// be prepared, 5 v has triangles and NODE_KEEP_SURFACE is set.
int prepare_node_removal(base_vertex* v, int depth, base_vertex* protect, float edge_limit, const tet_quality_ops* ops,
                         element_quality_fn tet_cb, triangle_vertex_quality_fn face_cb, int flags, unstruct_mesh* mesh,
                         float limit, int extra);

}  // namespace gridbrick
