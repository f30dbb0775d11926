// Boundary swap tests of the edge removals.
#include "smoothing/smoother_mesh/edits/boundary_swap.h"

#include <cmath>
#include <initializer_list>

#include "geometry/projection.h"
#include "geoprim/point_ops.h"
#include "mesh/find_edge_neighbors.h"

namespace gridbrick {

namespace {

// Unit normal of (a - o) x (b - o); zero when degenerate.
void unit_normal(const float* o, const float* a, const float* b, float* out) {
  float u[3], v[3], n[3];
  sub(a, o, u);
  sub(b, o, v);
  cross(u, v, n);
  if (vec3f_normalize(n, out) != 0) out[0] = out[1] = out[2] = 0.0f;
}

// Distance of a point from the geometry; false when nothing was found.
bool distance_from_geometry(const float* p, float* d) {
  float out[3], normal[3];
  int id = -1;
  if (!pj_project_to_surfaces_f(p, 1e30f, out, normal, &id)) return false;
  float diff[3];
  sub(p, out, diff);
  *d = std::sqrt(dot(diff, diff));
  return true;
}

}  // namespace

int swap_leaves_surface(base_vertex* v1, base_vertex* v2, base_vertex* const apexes[2]) {
  for (base_vertex* v : {v1, v2, apexes[0], apexes[1]})
    if (v->dim() >= 3) return 0;
  float P1[3], P2[3], A0[3], A1[3];
  v1->get_single(P1);
  v2->get_single(P2);
  apexes[0]->get_single(A0);
  apexes[1]->get_single(A1);
  float e[3], f[3], m[3], n[3];
  sub(P1, P2, e);
  sub(A0, A1, f);
  cross(e, f, m);
  if (vec3f_normalize(m, n) != 0) return 0;
  float r = 0.05f * std::sqrt(dot(e, e));
  if (std::fabs(dot(n, P1) - dot(n, A0)) <= r) return 0;
  float mid_old[3], mid_new[3];
  for (int i = 0; i < 3; ++i) {
    mid_old[i] = 0.5f * (P1[i] + P2[i]);
    mid_new[i] = 0.5f * (A0[i] + A1[i]);
  }
  float t, x;
  if (!distance_from_geometry(mid_old, &t)) return 0;
  if (!distance_from_geometry(mid_new, &x)) return 0;
  return x > t + r ? 1 : 0;
}

int boundary_swap_rejected(base_vertex* v1, base_vertex* v2, base_vertex* const apexes[2], element* const tris[2]) {
  if (tris[0]->id() != tris[1]->id()) return 1;
  element* tets[MAX_TETS];
  base_vertex* ring[MAX_TETS + 1];
  element* others[MAX_TETS];
  int n_others = 0, open = 0, err = 0;
  (void)find_edge_neighbors(apexes[0], apexes[1], MAX_TETS, tets, ring, &n_others, others, &open, &err);
  for (int i = 0; i < n_others; ++i)
    if (others[i]->type() == TRI_3) return 1;
  if (swap_leaves_surface(v1, v2, apexes)) return 1;
  float P1[3], P2[3], A0[3], A1[3];
  v1->get_single(P1);
  v2->get_single(P2);
  apexes[0]->get_single(A0);
  apexes[1]->get_single(A1);
  float n1[3], n2[3], n3[3], n4[3];
  unit_normal(P2, P1, A0, n1);   // (P1 - P2) x (A0 - P2)
  unit_normal(P2, A1, P1, n2);   // (A1 - P2) x (P1 - P2)
  float m = dot(n1, n2);
  if (m <= 0.0f) return 0;
  unit_normal(A0, P2, A1, n3);   // (P2 - A0) x (A1 - A0)
  unit_normal(A0, A1, P1, n4);   // (A1 - A0) x (P1 - A0)
  return m / 2.0f > dot(n3, n4) ? 1 : 0;
}

}  // namespace gridbrick
