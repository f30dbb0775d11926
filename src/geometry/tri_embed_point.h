// Where a point falls on a surface and how it becomes a vertex of a triangulation: the projection
// used for embedding, the nearest triangle corner, and the choice between moving a nearby vertex,
// splitting an edge and splitting a triangle.
#pragma once

#include "utils/messages.h"

namespace gridbrick {

struct surface_record;
struct unstruct_surface;

// On a triangulated surface: the triangle found and the barycentric weights u, v of its corners 1
// and 2 (corner 0 weighs 1 - u - v). On a parametric surface u and v are the parameters.
struct embed_projection {
  double u = 0.0;
  double v = 0.0;
  int corners[3] = {-1, -1, -1};
};

// Non-zero when a surface point was found; out_point (0, 0, 0) otherwise. On a triangulated
// surface a point that is a vertex answers itself (tol 0 builds the index and asks for exactly
// that); otherwise the nearest point within tol.
[[nodiscard]] int project_point_for_embedding(const float p[3], surface_record* s, float tol, float out_point[3],
                                              float out_normal[3], embed_projection* out);
// The corner of the triangle under p that weighs most; -1 when p projects nowhere.
[[nodiscard]] int nearest_triangle_vertex(const float p[3], surface_record* s);
// Whether p1 lands on a corner that neither p0 nor p2 lands on.
[[nodiscard]] bool snaps_to_own_vertex(const float p0[3], const float p1[3], const float p2[3], surface_record* s);
// Makes p a vertex of the triangulation, given its projection: a corner within reach moves onto p
// (unless it is a curve end of the surface's loops), else p splits the nearby edge or the triangle.
// The vertex at p afterwards, -1 when there is none.
int embed_point_in_triangulation(const float p[3], unstruct_surface* s, const embed_projection& at, float tol,
                                 printer_fn printer);

}  // namespace gridbrick
