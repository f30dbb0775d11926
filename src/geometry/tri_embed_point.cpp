// The projection for embedding and the placement of a point into a triangulation.
#include "geometry/tri_embed_point.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "geometry/projection.h"
#include "geometry/surface.h"
#include "geometry/tri_insert.h"
#include "geometry/tri_point_index.h"
#include "geometry/tri_tree.h"
#include "geometry/vertex_moves.h"
#include "geoprim/primitives.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {

namespace {

// Projects points onto surfaces and makes a point a vertex of a triangulation. The projection
// yields a triangle's corners and the weights u and v, which the embedding uses to pick a nearby
// corner and edge. It then compares distances in space: moving the corner is tried first, and if
// that isn't chosen or is refused, the edge or the triangle is split. The result is found by
// looking the point up again, since the triangulation changes along the way.
double distance(const float* a, const double* b) {
  double s = 0.0;
  for (int k = 0; k < 3; ++k) s += (double(a[k]) - b[k]) * (double(a[k]) - b[k]);
  return std::sqrt(s);
}
double distance(const float* a, const float* b) {
  const double q[3] = {b[0], b[1], b[2]};
  return distance(a, q);
}

// Clamping keeps the foot on the segment: for a (0,0,0), b (2,0,0) and p (3,1,0), 6/4 is cut to 1
// and the distance runs to b. A segment of no length uses a.
double segment_distance(const float* p, const float* a, const float* b) {
  double d[3], w[3], dd = 0.0, wd = 0.0;
  for (int k = 0; k < 3; ++k) {
    d[k] = double(b[k]) - a[k];
    w[k] = double(p[k]) - a[k];
    dd += d[k] * d[k];
    wd += w[k] * d[k];
  }
  const double t = dd > 0.0 ? std::clamp(wd / dd, 0.0, 1.0) : 0.0;
  const double q[3] = {a[0] + t * d[0], a[1] + t * d[1], a[2] + t * d[2]};
  return distance(p, q);
}

void fsub(const float* a, const float* b, float* o) {
  for (int k = 0; k < 3; ++k) o[k] = a[k] - b[k];
}
void fcross(const float* a, const float* b, float* o) {
  o[0] = a[1] * b[2] - a[2] * b[1];
  o[1] = a[2] * b[0] - a[0] * b[2];
  o[2] = a[0] * b[1] - a[1] * b[0];
}
float fdot(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

}  // namespace

int project_point_for_embedding(const float p[3], surface_record* r, float tol, float out_point[3],
                                float out_normal[3], embed_projection* out) {
  out_point[0] = out_point[1] = out_point[2] = 0.0f;
  if (out_normal) out_normal[0] = out_normal[1] = out_normal[2] = 0.0f;
  if (!r) return 0;
  double params[4] = {0, 0, 0, 0};
  if (r->type != UNSTRUCT_SURFACE_TYPE) {
    // tol plays no part on a parametric surface, and the corners in out stay as the caller set
    // them.
    if (!pj_project_to_ident_f(p, 2, r->id, out_point, out_normal, params, 100, 0, 0)) return 0;
    if (out) {
      out->u = params[0];
      out->v = params[1];
    }
    return 1;
  }
  auto* s = static_cast<unstruct_surface*>(r);
  if (tol == 0.0f && !s->point_index) (void)unstruct_surface_build_point_index(s);
  if (point_index* x = unstruct_surface_current_index(s)) {
    const int i = x->hash.find(p);
    if (i >= 0 && x->first_triangle[i] >= 0) {
      // The entry is a position in the corner list, so dividing by 3 gives the triangle: position
      // 17 is in triangle 5.
      const int t = x->first_triangle[i] / 3;
      const int* q = s->root.tris + 3 * t;
      std::memcpy(out_point, p, 3 * sizeof(float));
      if (out) {
        std::memcpy(out->corners, q, sizeof out->corners);
        // All the weight goes to the matching corner; for corner 0 both u and v stay 0. The normal
        // stays zero on this path.
        out->u = q[1] == i ? 1.0 : 0.0;
        out->v = q[2] == i ? 1.0 : 0.0;
      }
      return 1;
    }
  }
  // With tol 0 only an exact vertex counts, so the tree is never searched.
  if (tol == 0.0f) return 0;
  sub_surface* tree = unstruct_surface_tree(s);
  const double q[3] = {p[0], p[1], p[2]};
  double found[3], normal[3];
  int id = -1;
  if (!tree || !pj_project_to_tree_list(1, &tree, q, tol, found, normal, &id, params, 0, 0)) return 0;
  for (int k = 0; k < 3; ++k) {
    out_point[k] = static_cast<float>(found[k]);
    if (out_normal) out_normal[k] = static_cast<float>(normal[k]);
  }
  if (out) {
    out->u = params[0];
    out->v = params[1];
    projection_record_triangle(params, out->corners);
  }
  return 1;
}

int nearest_triangle_vertex(const float p[3], surface_record* s) {
  float at[3], normal[3];
  embed_projection rec;
  // FLT_MAX accepts a surface point at practically any distance.
  if (!project_point_for_embedding(p, s, FLT_MAX, at, normal, &rec)) return -1;
  const float u = static_cast<float>(rec.u), v = static_cast<float>(rec.v);
  const float c = static_cast<float>(1.0 - rec.u - rec.v);
  // Weights u 0.5, v 0.3 and c 0.2 choose corner 1. A tie between u and v goes to corner 2. On a
  // parametric surface rec keeps its initial corners, so the answer is -1.
  if (u < c && v < c) return rec.corners[0];
  return u > v ? rec.corners[1] : rec.corners[2];
}

bool snaps_to_own_vertex(const float p0[3], const float p1[3], const float p2[3], surface_record* s) {
  const int k = nearest_triangle_vertex(p1, s);
  return k != nearest_triangle_vertex(p0, s) && k != nearest_triangle_vertex(p2, s);
}

int embed_point_in_triangulation(const float p[3], unstruct_surface* s, const embed_projection& at, float tol,
                                 printer_fn printer) {
  const int* c = at.corners;
  // Also rejects the -1 corners of a projection that found no triangle.
  for (int k = 0; k < 3; ++k)
    if (c[k] < 0 || c[k] >= s->npnts) return -1;
  const float* P = s->pnts;
  const double u = at.u, v = at.v, w0 = 1.0 - at.u - at.v;

  // The corner within reach in (u, v).
  static const double corner_uv[3][2] = {{0, 0}, {1, 0}, {0, 1}};
  int vertex = -1;
  double dv = FLT_MAX;
  for (int k = 0; k < 3; ++k) {
    const double du = u - corner_uv[k][0], dw = v - corner_uv[k][1];
    // Within 0.1 of a corner in (u, v). The corners are at least 1 apart there, so at most one
    // qualifies.
    if (du * du + dw * dw > 0.01) continue;
    const double d = distance(p, P + 3 * c[k]);
    if (d < dv) {
      dv = d;
      vertex = k;
    }
  }
  // The edge within reach.
  const double s_min = std::min({u, v, w0, 0.1});
  int e0 = -1, e1 = -1;
  if (v <= s_min) {
    e0 = c[0];
    e1 = c[1];
  } else if (u <= s_min) {
    e0 = c[0];
    e1 = c[2];
  } else if (w0 <= s_min) {
    e0 = c[1];
    e1 = c[2];
  }
  double de = FLT_MAX, len = 0.0;
  if (e0 >= 0) {
    de = segment_distance(p, P + 3 * e0, P + 3 * e1);
    len = distance(P + 3 * e0, P + 3 * e1);
  }
  double foot[3];
  const float* a = P + 3 * c[0];
  const float* b = P + 3 * c[1];
  const float* d = P + 3 * c[2];
  closest_point_on_triangle(a[0], a[1], a[2], b[0], b[1], b[2], d[0], d[1], d[2], p[0], p[1], p[2], foot, nullptr,
                            nullptr, nullptr);
  const double dt = distance(p, foot);

  // The corner wins unless it is more than tol farther than the nearest of corner, edge and
  // triangle: with tol 0.01 and dt 0.02, a corner at 0.025 still moves.
  if (vertex >= 0 && dv <= tol + std::min({dv, de, dt})) {
    mesh_surface_options o;
    o.move_curves = 1;
    o.vertex_mode = 2;
    o.tolerance = tol;
    o.printer = printer;
    o.undo = 1;
    // A copy, so the old position stays fixed while the vertex itself moves.
    float from[3];
    std::memcpy(from, P + 3 * c[vertex], sizeof from);
    // Result 2 leaves the point to be placed by the splits below.
    if (mesh_surface(s, from, p, o) != 2) return surface_find_point(s, p);
  }

  double w = 0.0;
  if (e0 >= 0) {
    w = 0.1 * len;
    int on_edge[3];
    const int n = unstruct_surface_triangles_with_edge(s, e0, e1, 3, on_edge);
    // An edge with a single triangle lies on the border, and splitting it at p would bend the
    // outline, so its advantage is cut to tol.
    if (n == 1 && tol < w) w = tol;
    // p must lie inside the corner wedge opposite the edge in every triangle of the edge.
    for (int i = 0; i < n && de < FLT_MAX; ++i) {
      const int* q = s->root.tris + 3 * on_edge[i];
      int op = 0;
      while (op < 3 && (q[op] == e0 || q[op] == e1)) ++op;
      GB_ASSERT(op < 3);
      const float* Q0 = s->pnts + 3 * q[op];
      const float* Q1 = s->pnts + 3 * q[(op + 1) % 3];
      const float* Q2 = s->pnts + 3 * q[(op + 2) % 3];
      float d1[3], d2[3], n3[3], dp[3];
      fsub(Q1, Q0, d1);
      fsub(Q2, Q0, d2);
      fcross(d1, d2, n3);
      fsub(p, Q0, dp);
      for (int side = 0; side < 2; ++side) {
        const float* A = side ? d2 : d1;
        const float* B = side ? d1 : d2;
        float m[3];
        fcross(A, n3, m);
        // m lies in the triangle's plane at right angles to one side. p must be strictly on the
        // same side of it as the other side vector; outside that wedge, joining p to the opposite
        // corner would turn one half over. FLT_MAX then rules the edge out.
        if (fdot(m, B) * fdot(m, dp) <= 0.0f) {
          de = FLT_MAX;
          break;
        }
      }
    }
  }
  // The edge gets a head start of w: with length 2, w is 0.2, so a p on the surface 0.15 from the
  // edge splits the edge. With no usable edge de is FLT_MAX and the triangle is split.
  if (w + dt < de)
    (void)insert_point_in_triangle(s, c, p);
  else
    (void)insert_point(s, e0, e1, p);
  return surface_find_point(s, p);
}

}  // namespace gridbrick
