// Point location from a vertex.
#include "smoothing/smoother_mesh/point_location.h"

#include <cfloat>
#include <cmath>
#include <cstdio>

#include "geoprim/point_ops.h"
#include "mesh/element.h"
#include "mesh/element_type.h"
#include "smoothing/smoother_mesh/edits/vertex_insertion.h"
#include "utils/gridbrick_error.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

// Size of the element lists that callers of edge_shell_elements provide; elements beyond it are
// dropped.
constexpr int k_max_shell = 100;

// A vector that cannot be normalized becomes zero, so later dot products with it are 0 and not
// NaN.
void unit(const float* v, float* out) {
  if (vec3f_normalize(v, out) != 0) out[0] = out[1] = out[2] = 0.0f;
}
void unit_to(const base_vertex* from, const base_vertex* to, float* out) {
  float a[3], b[3], d[3];
  from->get_single(a);
  to->get_single(b);
  sub(b, a, d);
  unit(d, out);
}

// An empty family list lets every element through.
bool passes(const element* t, int n_ids, const int* ids) {
  if (n_ids == 0) return true;
  for (int k = 0; k < n_ids; ++k)
    if (ids[k] == t->id()) return true;
  return false;
}

void triangle_unit_normal(const element* t, float out[3]) {
  double n[3];
  surface_element_normal(t, n);
  const float f[3] = {float(n[0]), float(n[1]), float(n[2])};
  unit(f, out);
}

}  // namespace

// Tests p against the inner side of each edge, measured along the triangle's normal. Height above
// the plane does not matter: for corners (0,0,0), (1,0,0), (0,1,0) the point (0.2, 0.2, 5) is
// accepted. A point exactly on an edge is accepted too.
bool point_in_triangle_prism(const float c[3][3], const float p[3]) {
  float e1[3], e2[3], n[3];
  sub(c[1], c[0], e1);
  sub(c[2], c[0], e2);
  cross(e1, e2, n);
  for (int i = 0; i < 3; ++i) {
    float e[3], d[3], x[3];
    sub(c[(i + 1) % 3], c[i], e);
    sub(p, c[i], d);
    cross(e, d, x);
    if (dot(x, n) < 0) return false;
  }
  return true;
}

int edge_shell_elements(base_vertex* v, base_vertex* w, element** tris_out, int* n_quads_out, element** quads_out) {
  int nt = 0, nq = 0;
  if (v != w) {
    element* e;
    for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
      bool has_w = false;
      for (int k = 0; k < e->n_verts(); ++k) has_w = has_w || e->vert(k) == w;
      if (!has_w) continue;
      if (e->type() == TRI_3 && nt < k_max_shell) tris_out[nt++] = e;
      if (e->type() == QUAD_4 && quads_out && nq < k_max_shell) quads_out[nq++] = e;
    }
  }
  if (n_quads_out) *n_quads_out = nq;
  return nt;
}

// Looks for the tetrahedron at v whose corner cone contains the direction to the point. If the
// point is not beyond the face opposite v, that tetrahedron is the answer; otherwise it is where
// the walk starts.
element* find_containing_tet(base_vertex* v, const double point[3], int* error_out) {
  if (error_out) *error_out = 0;
  float pv[3];
  v->get_single(pv);
  const float pp[3] = {float(point[0]), float(point[1]), float(point[2])};
  float d[3], dir[3];
  sub(pp, pv, d);
  unit(d, dir);
  float best = FLT_MAX;
  element* q = nullptr;
  element* e;
  for (int a = vertex_incidence_first(v, e); e; a = vertex_incidence_next(e, a)) {
    const int type = e->type();
    if (type == HEXA_8 || type == PENTA_6 || type == PYRA_5) {
      if (error_out) {
        *error_out = 1;
        return nullptr;
      }
      myfprintf(stderr, "unhandled element type in find_containing_tet\n");
      assertion_failed("tetrahedral mesh in find_containing_tet", __FILE__, __LINE__);
    }
    if (type != TETRA_4) continue;
    float u[3][3];
    // The iteration index a is v's corner in e, so the next three corners modulo 4 are the other
    // vertices.
    for (int k = 0; k < 3; ++k) unit_to(v, e->vert((a + 1 + k) % 4), u[k]);
    float c12[3];
    cross(u[1], u[2], c12);
    // The sign of s is the orientation of the corner. Multiplying by it below makes the side test
    // work for either vertex order.
    const float s = dot(u[0], c12);
    bool inside = true;
    for (int k = 0; k < 3; ++k) {
      float c[3];
      cross(u[k], u[(k + 1) % 3], c);
      const float m = dot(c, dir);
      if (m * s < 0) inside = false;
      // Remembers the element with a side plane closest to the direction, as a start for the walk
      // when rounding leaves the direction in no cone.
      if (std::fabs(m) < best) {
        best = std::fabs(m);
        q = e;
      }
    }
    if (inside) {
      float f0[3], f1[3], f2[3];
      e->vert((a + 1) % 4)->get_single(f0);
      e->vert((a + 2) % 4)->get_single(f1);
      e->vert((a + 3) % 4)->get_single(f2);
      float x1[3], x2[3], n[3], dv[3], dp[3];
      sub(f1, f0, x1);
      sub(f2, f0, x2);
      cross(x1, x2, n);
      sub(pv, f0, dv);
      sub(pp, f0, dp);
      // v and the point on the same side of the opposite face means the line ends inside e. When
      // the point is v itself, the direction is zero and the first tetrahedron is returned.
      if (dot(n, dv) * dot(n, dp) >= 0) return e;
      q = e;
      break;
    }
  }
  if (!q) return nullptr;
  vec3 origin;
  v->get_double(origin);
  element* t = walk_to_point(origin.pt, q, point, 0, 1000, nullptr, nullptr);
  // The walk may end in an element that does not hold the point, so its result is confirmed in
  // double precision.
  return t && point_in_tetra(t, point) ? t : nullptr;
}

// Follows the segment from start to target across shared edges. Positions on it are fractions of
// D, 0 at start and 1 at target, so D must stay unnormalized.
element* walk_triangles(const float start[3], element* tri, const float target[3], int, int n_ids, const int* ids) {
  float n[3];
  triangle_unit_normal(tri, n);
  float D[3], u[3];
  sub(target, start, D);
  unit(D, u);
  element* cur = tri;
  for (int step = 0; step < 100; ++step) {
    float c[3][3];
    for (int i = 0; i < 3; ++i) cur->vert(i)->get_single(c[i]);
    float best = 2.0f;
    int exit_edge = -1;
    for (int i = 0; i < 3; ++i) {
      float e[3], m[3], third[3];
      sub(c[(i + 1) % 3], c[i], e);
      // m lies in the triangle's plane, perpendicular to the edge, and is turned toward the third
      // corner so that it points inward.
      cross(n, e, m);
      sub(c[(i + 2) % 3], c[i], third);
      if (dot(m, third) < 0)
        for (float& x : m) x = -x;
      const float md = dot(m, D);
      // Only edges the line leaves through can be the exit; a parallel edge would also divide by
      // zero below.
      if (!(md < 0)) continue;
      float rel[3];
      sub(c[i], start, rel);
      // Fraction at which the line crosses the edge: with m . rel = -1 and md = -4 it leaves after
      // a quarter of the way.
      const float t = dot(m, rel) / md;
      if (t < best) {
        best = t;
        exit_edge = i;
      }
    }
    // The exit is at or beyond the target, so the segment ends in this triangle.
    if (best >= 1.0f) return cur;
    element* shell[k_max_shell];
    const int ns = edge_shell_elements(cur->vert(exit_edge), cur->vert((exit_edge + 1) % 3), shell, nullptr, nullptr);
    element* next = nullptr;
    float nn[3] = {0, 0, 0};
    for (int k = 0; k < ns && !next; ++k) {
      if (shell[k] == cur || !passes(shell[k], n_ids, ids)) continue;
      float m[3];
      triangle_unit_normal(shell[k], m);
      const float c2 = dot(m, u);
      // A neighbour qualifies when its normal is at least 45 degrees away from the walking
      // direction; a triangle facing the line more squarely is passed over. The first that
      // qualifies is taken.
      if (c2 * c2 <= 0.5f) {
        next = shell[k];
        for (int j = 0; j < 3; ++j) nn[j] = m[j];
      }
    }
    if (!next) return nullptr;
    for (int j = 0; j < 3; ++j) n[j] = nn[j];
    cur = next;
  }
  return nullptr;
}

// Picks the triangle at v whose corner wedge contains the direction to the point, walks from
// there, and checks the result. If several wedges match, the last one is used.
element* find_containing_triangle_f(base_vertex* v, const float point[3], int n_ids, const int* ids) {
  float pv[3], d[3], dir[3];
  v->get_single(pv);
  sub(point, pv, d);
  unit(d, dir);
  element* start = nullptr;
  element* e;
  for (int a = vertex_incidence_first(v, e); e; a = vertex_incidence_next(e, a)) {
    if (e->type() != TRI_3 || !passes(e, n_ids, ids)) continue;
    float d1[3], d2[3], n[3];
    unit_to(v, e->vert((a + 1) % 3), d1);
    unit_to(v, e->vert((a + 2) % 3), d2);
    cross(d1, d2, n);
    // m1 and m2 are the inward perpendiculars of the two edges at v; the direction is in the wedge
    // when it is on the inner side of both.
    float m1[3], m2[3];
    cross(n, d1, m1);
    if (dot(m1, d2) < 0)
      for (float& x : m1) x = -x;
    cross(n, d2, m2);
    if (dot(m2, d1) < 0)
      for (float& x : m2) x = -x;
    if (dot(dir, m1) >= 0 && dot(dir, m2) >= 0) start = e;
  }
  if (!start) return nullptr;
  element* t = walk_triangles(pv, start, point, 0, n_ids, ids);
  if (!t) return nullptr;
  float c[3][3];
  for (int i = 0; i < 3; ++i) t->vert(i)->get_single(c[i]);
  // The point may lie slightly off the surface, so the check ignores its height above the
  // triangle.
  return point_in_triangle_prism(c, point) ? t : nullptr;
}

element* find_containing_triangle(base_vertex* v, const double point[3], int n_ids, const int* ids) {
  const float p[3] = {float(point[0]), float(point[1]), float(point[2])};
  return find_containing_triangle_f(v, p, n_ids, ids);
}

}  // namespace gridbrick
