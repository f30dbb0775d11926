// Edge improvement around a vertex: the edges of the faces opposite the vertex in its bad
// elements, and the edges from the vertex to those faces' corners, are offered to check_remove.
#pragma once

#include "smoothing/smoother_mesh/tet_quality_ops.h"

namespace gridbrick {

class base_vertex;
class element_selector;
class unstruct_mesh;
struct mesh_edge;

// 1 when at least one edge was removed (or, with edge_list, found removable). With edge_list
// the mesh is left alone and each removable edge is prepended to *edge_list as a new record
// (free the list with free_mesh_edge_list). ops null: the defaults.
int ModifyAdjacentEdges(base_vertex* v, int depth, int flags, const element_selector* selector, unstruct_mesh* mesh,
                        triangle_vertex_quality_fn triangle_quality, const tet_quality_ops* ops, int verbose,
                        mesh_edge** edge_list, int extra);

// Gives back every record of a list made by ModifyAdjacentEdges.
void free_mesh_edge_list(mesh_edge* head);

}  // namespace gridbrick
