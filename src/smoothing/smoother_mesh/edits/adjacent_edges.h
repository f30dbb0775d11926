// Edge improvement around a vertex: the edges of the faces opposite the vertex in its bad
// elements, and the edges from the vertex to those faces' corners, are offered to check_remove.
#pragma once

#include <cstdint>
#include <vector>

#include "smoothing/smoother_mesh/tet_quality_ops.h"

namespace gridbrick {

class base_vertex;
class element_selector;
class unstruct_mesh;
struct mesh_edge;

// One edge ModifyAdjacentEdges would offer to check_remove, ends in the order it asks them.
struct edge_offer {
  base_vertex* a;
  base_vertex* b;
};
// Appends the edges around v that ModifyAdjacentEdges(v, ...) offers to check_remove, in its
// order, without testing them: a caller that tests many vertices' edges at once can test each
// edge once and hand out the answers in the order the calls would have met them.
void offer_adjacent_edges(base_vertex* v, triangle_vertex_quality_fn triangle_quality, const tet_quality_ops* ops,
                          std::vector<edge_offer>& out);

// 1 when at least one edge was removed (or, with edge_list, found removable). With edge_list
// the mesh is left alone and each removable edge is prepended to *edge_list as a new record
// (free the list with free_mesh_edge_list). ops null: the defaults.
int ModifyAdjacentEdges(base_vertex* v, int depth, int flags, const element_selector* selector, unstruct_mesh* mesh,
                        triangle_vertex_quality_fn triangle_quality, const tet_quality_ops* ops, int verbose,
                        mesh_edge** edge_list, int extra);

// Gives back every record of a list made by ModifyAdjacentEdges.
void free_mesh_edge_list(mesh_edge* head);

}  // namespace gridbrick
