// Local improvement around a vertex, built from the edge and face removals: improving the poor
// tetrahedra at a vertex, clearing one edge away (directly, or by removing the edges from its ends
// to the ring vertices that stand out most), swapping an edge of three tetrahedra into two, and
// the edge removal by the best fan with its periodic image.
#pragma once

#include "smoothing/smoother_mesh/edits/fan_removal.h"
#include "smoothing/smoother_mesh/tet_quality_ops.h"

namespace gridbrick {

class base_vertex;
class element;
class unstruct_mesh;

// Option bits of remove_edge_any.
inline constexpr int ANY_NO_BOUNDARY = 0x10;
inline constexpr int ANY_SKIP_FLAT_BORDER = 0x200000;

// 1 when the edge (and its periodic image, when both ends have twins) was removed by the fan of
// the best worst quality; 0 with the mesh unchanged otherwise: every refusal of both swaps,
// duplicates included, is found before the first swap, so both edges go or neither. preferred
// (or null) restricts the fan apexes to the ring neighbours of that vertex.
int remove_edge_any(base_vertex* e1, base_vertex* e2, base_vertex* preferred, int options, unstruct_mesh* mesh,
                    float limit, const tet_quality_ops* ops);
// The ring index of the best fan apex, or -1.
int remove_edge_any_helper(base_vertex* e1, base_vertex* e2, int count, int n_tets, base_vertex* const* ring, int open,
                           int n_tris, element* const* tris, base_vertex* preferred, float limit,
                           const tet_quality_ops* ops);

// 1 when some pass changed the mesh, 0 when nothing changed, -1 on a fatal removal error.
// Null ops: the defaults.
int improve_vertex_tets(base_vertex* v, int flags, unstruct_mesh* mesh, const tet_quality_ops* ops,
                        element_quality_fn tet_cb, triangle_vertex_quality_fn face_cb, int depth, float limit,
                        float min_asp, int extra);
// True when the edge (v, w) no longer exists at the end.
bool clear_edge(base_vertex* v, base_vertex* w, int flags, unstruct_mesh* mesh, const tet_quality_ops* ops,
                element_quality_fn tet_cb, triangle_vertex_quality_fn face_cb, float edge_limit, float limit, int extra);
// 2 the mesh changed (try again), 3 stuck, 4 the edge is gone.
int clear_edge_step(base_vertex* v, base_vertex* w, int flags, unstruct_mesh* mesh, const tet_quality_ops* ops,
                    element_quality_fn tet_cb, triangle_vertex_quality_fn face_cb, float edge_limit, float limit,
                    int extra);
// Three tetrahedra around (e0, e1) become two when both new ones beat limit; the swap's result,
// 0 when not done.
int swap_three_ring_edge(base_vertex* e0, base_vertex* e1, int periodic_flag, unstruct_mesh* mesh, float limit);

// Selection sorts, decreasing, moving the parallel pointers along.
void sort_by_value_desc(int n, float* values, base_vertex** pointers);
void sort_by_distance_desc(const float point[3], int n, base_vertex** vertices);

}  // namespace gridbrick
