// One smoothing step of a vertex of the run's mesh: a displacement (edge, face or volume mean,
// or a plane fit of the projections of the faces around it) blended with its target on the
// geometry (a prescribed point, a curve or the nearest surface), with the checks that refuse a
// move; and the snap tests that decide whether a boundary vertex belongs to a point or a curve.
#pragma once

#include "geoprim/coords.h"
#include "mesh/element.h"

namespace gridbrick {

class CartMesh;

// Moves v by one step of the running smoothing pass (mesh.smoothing) with the weight w.
void relax_vertex(CartMesh& mesh, base_vertex* v, double w);

// How a vertex is displaced in the running pass.
enum class step_method { edge_mean, face_mean, volume_mean, plane_fit };
[[nodiscard]] step_method vertex_step_method(const CartMesh& mesh, const base_vertex* v);

// 1 when v may snap to its nearest prescribed point (written to q); check: refuse a move that
// spoils the faces around v.
[[nodiscard]] int point_snap_target(CartMesh& mesh, base_vertex* v, double q[3], int check);
// 1 when v may snap to its nearest curve point (written to q).
[[nodiscard]] int curve_snap_target(CartMesh& mesh, base_vertex* v, double q[3], int check);
// 1 when moving v to x folds a QUAD_4 or squeezes a surface element (edge ratio below 0.001).
[[nodiscard]] int move_spoils_faces(base_vertex* v, const double x[3]);
// Asked before a boundary vertex moves: 0 accepts (every move is accepted).
[[nodiscard]] int accept_vertex_move(const base_vertex* v, const double x[3]);

// Corner measures (the triangle area is geoprim's triangle_area) (mesh corner order: the neighbours of corner a along the edges are a xor 2^i).
[[nodiscard]] double hexa_corner_volume(int a, const vec3 corners[8]);
[[nodiscard]] double quad_corner_area(int a, const vec3 corners[4]);
// Shortest over longest edge of the closed polygon; four points come in corner order.
[[nodiscard]] double polygon_edge_ratio(const vec3* points, int n);

}  // namespace gridbrick
