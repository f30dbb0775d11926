// Vertex degree control of tetrahedral meshes: edge swaps chosen by a degree cost keep vertex
// degrees near 24; refinement at a vertex where swaps cannot help; the swap-and-relocate step
// that follows an insertion.
#pragma once

#include "utils/messages.h"

namespace gridbrick {

class base_vertex;
class element_selector;
class unstruct_mesh;
struct tet_quality_ops;
struct vertex_model;

// Degrees live in ints, so a vertex with more than 255 tetrahedra is reduced and reported with
// its true degree. 1 when nothing changed, 0 otherwise.
int limit_vertex_degree(unstruct_mesh* mesh, int max_degree, int display, printer_fn printer,
                        const tet_quality_ops* ops, const element_selector* selector);
// 1 after one successful degree swap at an edge of v.
int degree_swap_at_vertex(base_vertex* v, int display, unstruct_mesh* mesh, const tet_quality_ops* ops);
// Volume elements around v; the open flag when its surface elements do not close around it.
// With neighbours (room for capacity) the distinct other nodes of its tetrahedra; -1 when they
// do not fit (the caller leaves the vertex be).
int vertex_ball_census(base_vertex* v, int* open_surface, int* n_neighbours, base_vertex** neighbours, int capacity,
                       int* n_surface);
base_vertex* refine_at_node(vertex_model& node, unstruct_mesh* mesh, int flags, const element_selector* selector,
                            printer_fn printer, const tet_quality_ops* ops, float quality_limit);
base_vertex* refine_vertex(base_vertex* v, unstruct_mesh* mesh, int flags, const element_selector* selector,
                           printer_fn printer, const tet_quality_ops* ops, float quality_limit);
void swap_and_relocate(base_vertex* v, unstruct_mesh* mesh, int flags, const element_selector* selector,
                       const tet_quality_ops* ops);

}  // namespace gridbrick
