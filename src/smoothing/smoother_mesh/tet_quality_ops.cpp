// Default quality callbacks of the tetrahedral edits, prepared-face rating and the shared lookups.
#include "smoothing/smoother_mesh/tet_quality_ops.h"

#include <cmath>

#include "mesh/element.h"
#include "quality/element_centres.h"
#include "quality/prism_quality.h"
#include "quality/tet_quality.h"
#include "utils/messages.h"

namespace gridbrick {

// Supplies the default ratings of the tetrahedral edits and the element lookups they share. The
// vertex-based ratings fetch positions and pass them to a shape measure. For many points against
// one face, setup_tet_face first stores circumcentre, normal, radius and area, and
// face_point_tet_quality then rates each point from these alone. The lookups walk the elements
// around their first vertex and stop at the first match.
tet_quality_ops::tet_quality_ops() : points_quality(&tet_shape_quality_cb) {}

double vertex_tet_quality(base_vertex* a, base_vertex* b, base_vertex* c, base_vertex* d) {
  base_vertex* v[4] = {a, b, c, d};
  // The precision of a alone picks the path: when it is 1, all four corners are read in single
  // precision.
  if (a->precision() == 1) {
    float f[4][3];
    for (int i = 0; i < 4; ++i) v[i]->get_single(f[i]);
    const float* fp[4] = {f[0], f[1], f[2], f[3]};
    return double(tet_shape_quality_f(fp));
  }
  vec3 p[4];
  for (int i = 0; i < 4; ++i) v[i]->get_double(p[i]);
  const vec3* pp[4] = {&p[0], &p[1], &p[2], &p[3]};
  return tet_shape_quality_cb(pp);
}

float vertex_tet_quality_abs(base_vertex* a, base_vertex* b, base_vertex* c, base_vertex* d) {
  float f[4][3];
  a->get_single(f[0]);
  b->get_single(f[1]);
  c->get_single(f[2]);
  d->get_single(f[3]);
  const float* fp[4] = {f[0], f[1], f[2], f[3]};
  return tet_shape_quality_abs(fp);
}

float vertex_triangle_quality(base_vertex* a, base_vertex* b, base_vertex* c, void*) {
  float f[3][3];
  a->get_single(f[0]);
  b->get_single(f[1]);
  c->get_single(f[2]);
  return triangle_quality(f[0], f[1], f[2]);
}

int setup_tet_face(const vec3* const p[4], prepared_face* face) {
  p[0]->get(face->p0);
  p[1]->get(face->p1);
  p[2]->get(face->p2);
  vec3 tri[3] = {*p[0], *p[1], *p[2]};
  vec3 c;
  int degenerate = triangle_circumcenter(tri, c);
  c.get(face->c);
  face->r = p[0]->dist(c);
  vec3 m = (*p[1] - *p[0]).cross(*p[2] - *p[0]);
  // The cross product's length is twice the area: legs 3 and 4 at a right angle give 12, so area
  // 6.
  double len = m.length();
  face->area = len / 2.0;
  m.get(face->n);
  // Must come before the division; a face without area leaves n as the raw cross product, not a
  // unit vector.
  if (len == 0.0) return 1;
  vec3 n = vec3_div(m, len);
  // Points on the reference point's side of the face then rate positive, points on the other side
  // negative.
  if (n.dot(*p[3] - *p[0]) < 0.0) n = vec3_negate(n);
  n.get(face->n);
  return degenerate ? 1 : 0;
}

double face_point_tet_quality(const vec3& p, const prepared_face* face) {
  vec3 c(face->c[0], face->c[1], face->c[2]);
  vec3 n(face->n[0], face->n[1], face->n[2]);
  vec3 cp = c - p;
  double d = 2.0 * n.dot(cp);
  // p lies in the face plane: the tetrahedron is flat and t would divide by zero.
  if (d == 0.0) return 0.0;
  // t is the signed offset along n from the face's circumcentre to the tetrahedron's, found by
  // setting the distances to p and to the face corners equal. With r = 1 and p one unit above c, t
  // = 0 and R = 1.
  double t = (face->r * face->r - cp.length2()) / d;
  double R = std::sqrt(t * t + face->r * face->r);
  if (R == 0.0) return 0.0;
  // Height times area over the cubed circumradius. A regular tetrahedron with R = 1 has height 4/3
  // and area about 1.1547, which rates about 1.
  return (p - c).dot(n) * face->area / (R * R * R * 1.53960102);
}

element* find_shared_element(const base_vertex* v, const base_vertex* w, int type) {
  element* e;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
    if (type != 0 && e->type() != type) continue;
    for (int k = 0; k < e->n_verts(); ++k)
      if (e->vert(k) == w) return e;
  }
  return nullptr;
}

namespace {

// Mid-node slot of a corner pair in a TETRA_10 (symmetric; -1 on the diagonal).
constexpr int k_tet10_mid[4][4] = {{-1, 4, 6, 7}, {4, -1, 5, 8}, {6, 5, -1, 9}, {7, 8, 9, -1}};
constexpr int k_tri6_mid[3][3] = {{-1, 3, 5}, {3, -1, 4}, {5, 4, -1}};

}  // namespace

base_vertex* find_mid_node(const base_vertex* v, const base_vertex* w) {
  element* e;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
    int corners = 0;
    switch (e->type()) {
      case TETRA_10: corners = 4; break;
      case TRI_6: corners = 3; break;
      case BAR_3: corners = 2; break;
      // Continues the walk over the elements, not the switch.
      default: continue;
    }
    // i is v's own index in e; a mid-node index ends the whole search, even if later elements have
    // v as a corner.
    if (i >= corners) {
      myprintf("node IS a mid node\n");
      return nullptr;
    }
    for (int k = 0; k < corners; ++k) {
      if (k == i || e->vert(k) != w) continue;
      // A BAR_3 has a single mid node, in slot 2.
      int slot = e->type() == TETRA_10 ? k_tet10_mid[i][k] : e->type() == TRI_6 ? k_tri6_mid[i][k] : 2;
      return e->vert(slot);
    }
  }
  return nullptr;
}

float vec3f_angle(const float u[3], const float v[3]) {
  float uu = u[0] * u[0] + u[1] * u[1] + u[2] * u[2];
  float vv = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
  float g = std::sqrt(uu * vv);
  float d = u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
  // g is the product of the lengths, so two vectors of length 1e-4 already give angle 0. The tests
  // on d keep rounding from pushing d / g outside the range of acos.
  if (g < 1.1920929e-7f || d > g) return 0.0f;
  if (d < -g) return 3.1415927f;
  return std::acos(d / g);
}

float vec3f_tet_volume6(const float a[3], const float b[3], const float c[3], const float d[3]) {
  float u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  float v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  float w[3] = {d[0] - a[0], d[1] - a[1], d[2] - a[2]};
  return (u[1] * v[2] - u[2] * v[1]) * w[0] + (u[2] * v[0] - u[0] * v[2]) * w[1] + (u[0] * v[1] - u[1] * v[0]) * w[2];
}

double vec3_tet_volume6(const vec3& a, const vec3& b, const vec3& c, const vec3& d) {
  return (b - a).cross(c - a).dot(d - a);
}

}  // namespace gridbrick
