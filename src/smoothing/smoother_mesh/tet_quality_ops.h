// The quality callbacks the tetrahedral edits judge candidates with (tet_quality_ops and its
// default members), the element lookups they share before creating elements, and three small
// vector functions.
#pragma once

#include "geoprim/coords.h"

namespace gridbrick {

class base_vertex;
class element;

// Seventeen doubles prepared once per face so that many points can be rated against it.
struct prepared_face {
  double c[3];  // circumcentre
  double n[3];  // unit normal, towards the reference point
  double r;     // circumradius
  double area;
  double p0[3], p1[3], p2[3];
};
static_assert(sizeof(prepared_face) == 17 * sizeof(double), "prepared_face is seventeen doubles");

using tet_vertex_quality_fn = double (*)(base_vertex* a, base_vertex* b, base_vertex* c, base_vertex* d);
using tet_points_quality_fn = double (*)(const vec3* const p[4]);
using face_setup_fn = int (*)(const vec3* const p[4], prepared_face* face);
using face_point_quality_fn = double (*)(const vec3& p, const prepared_face* face);
// Triangle callback of the edge-removal tests; the fourth argument is passed through unread.
using triangle_vertex_quality_fn = float (*)(base_vertex* a, base_vertex* b, base_vertex* c, void* extra);

double vertex_tet_quality(base_vertex* a, base_vertex* b, base_vertex* c, base_vertex* d);
float vertex_tet_quality_abs(base_vertex* a, base_vertex* b, base_vertex* c, base_vertex* d);
float vertex_triangle_quality(base_vertex* a, base_vertex* b, base_vertex* c, void* extra);
// Points: three face corners, then a reference point. 1 when the face is degenerate.
int setup_tet_face(const vec3* const p[4], prepared_face* face);
double face_point_tet_quality(const vec3& p, const prepared_face* face);

struct tet_quality_ops {
  tet_vertex_quality_fn tet_quality = &vertex_tet_quality;
  tet_points_quality_fn points_quality;
  face_setup_fn face_setup = &setup_tet_face;
  face_point_quality_fn face_point_quality = &face_point_tet_quality;
  // Set by a caller whose callbacks keep state of their own: passes that would call them from
  // several threads keep to one.
  bool single_thread = false;
  tet_quality_ops();
};

// The first element incident to v of that type (0: any) that has w among its nodes.
element* find_shared_element(const base_vertex* v, const base_vertex* w, int type);
// The mid node of the edge v w of a TETRA_10, TRI_6 or BAR_3 around v; null when none (and
// "node IS a mid node" when v is itself a mid node of one of them).
base_vertex* find_mid_node(const base_vertex* v, const base_vertex* w);

float vec3f_angle(const float u[3], const float v[3]);
// Six times the signed volume: ((b - a) x (c - a)) . (d - a).
float vec3f_tet_volume6(const float a[3], const float b[3], const float c[3], const float d[3]);
double vec3_tet_volume6(const vec3& a, const vec3& b, const vec3& c, const vec3& d);

}  // namespace gridbrick
