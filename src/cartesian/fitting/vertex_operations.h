// Small vertex operations beside the smoothing driver: the quad-face test of the hexa-core mode,
// projection of a vertex onto its own feature, and the marking rules that pick the vertices a
// local smoothing moves (flat boundary pairs, boundary vertices, layers of volume vertices), and
// the merge of neighbouring cell points where a cell side shows a fold.
#pragma once

#include "cartesian/fitting/geometry_projection.h"
#include "mesh/element.h"

namespace gridbrick {

class CartMesh;
class Hex;
class cell_point_table;

// Mean of point a and the count - 1 points a xor 1, a xor 2, a xor 4, ...
void corner_mean(const vec3* points, int a, int count, vec3& out);
// Element-face callback (user: int flag): a 4-vertex face that is also a face of a QUAD_4 sets
// the flag to 1; a set flag stays.
int face_on_quad(base_vertex** face, int n, void* flag);
// Moves a vertex of dim up to the limit (null: 2) onto its feature: the nearest prescribed point
// (dim 0), curve point (1) or surface point (2). Volume vertices never move.
void project_vertex_to_feature(base_vertex* v, const int* limit);
// 1 when v carries an external number of 0 or more (the number of the cell or node it came from).
[[nodiscard]] int has_extnum(const CartMesh& mesh, const base_vertex* v);
// A numbered vertex gives mark 1 to every neighbour (joined by an element edge) without a number.
void mark_unnumbered_neighbours(const CartMesh& mesh, base_vertex* v);
// The first pair (a, b) of boundary neighbours of a boundary vertex whose edge lies on exactly one
// surface element (a hanging node's coarse edge); regular quad-surface vertices have none. With
// check, only a pair on opposite sides of v counts, and v gets mark 1. 1 when found.
[[nodiscard]] int flat_boundary_pair(base_vertex* v, base_vertex* pair[2], int check);
void mark_flat_boundary_vertex(base_vertex* v);
// A marked boundary vertex with a flat pair moves to the pair's midpoint.
void move_to_flat_pair_midpoint(base_vertex* v);
// Marks a boundary vertex with 1; answers its dim.
int mark_boundary_vertex(base_vertex* v);
// Grows marked layers of volume vertices from the boundary: level 1 (null) marks the volume
// vertices next to a boundary vertex with a surface element outside "BOUNDARY" (any surface
// element without a -bbox); level 2 or more moves the marks of level - 1 to their unmarked
// neighbours. With -uniform and no level every volume vertex is marked.
void mark_volume_layer_vertices(const CartMesh& mesh, base_vertex* v, const int* level);
// The cell's point merges with that of a same-sized face neighbour where the surface folds through
// the cell: an edge changes sign when exactly one of its end nodes carries a node-table flag of 7
// or less, and when more than two edges of edge group 2a + l change sign, the point of the
// neighbour across side l of axis a is merged with the cell's (collapse_edge in the run's mesh).
// When the neighbour's point survives, the cell takes it and the merge ends; otherwise the
// neighbour takes the cell's point and the next group follows. A cell without a point does
// nothing. Needs the node and cell tables. Answers 0.
int merge_cell_points_across_faces(CartMesh& mesh, Hex* cell, cell_point_table& points);

}  // namespace gridbrick
