// Boundary swap tests of the edge removals.
#include "smoothing/smoother_mesh/edits/boundary_swap.h"

#include <cmath>
#include <initializer_list>
#include <utility>

#include "geometry/projection.h"
#include "geoprim/point_ops.h"
#include "geoprim/orient_predicates.h"
#include "geoprim/seidel_lp.h"
#include "mesh/find_edge_neighbors.h"
#include "mesh/unstruct_mesh.h"
#include "smoothing/smoother_mesh/edits/local_edit.h"
#include "smoothing/smoother_mesh/ring_geometry.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"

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

}  // namespace

bool distance_from_geometry(const float* p, float* d) {
  float out[3], normal[3];
  int id = -1;
  if (!pj_project_to_surfaces_f(p, 1e30f, out, normal, &id)) return false;
  float diff[3];
  sub(p, out, diff);
  *d = std::sqrt(dot(diff, diff));
  return true;
}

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
  unit_normal(A0, P2, A1, n3);   // (P2 - A0) x (A1 - A0)
  unit_normal(A0, A1, P1, n4);   // (A1 - A0) x (P1 - A0)
  const float folded = dot(n3, n4);
  // A pair folded by 90 degrees or more may be swapped to undo the fold, never to sharpen it: at
  // a right-angled crease the swap would otherwise lay a triangle across the corner, turned
  // against its neighbours. Two triangles folded flat onto each other are never objected to (the
  // margin keeps rounding out of that).
  if (m <= 0.0f) return folded < m - 1e-4f ? 1 : 0;
  return m / 2.0f > folded ? 1 : 0;
}

namespace {

// The cavity's face planes and the margin bound, with the sign row of the homogeneous solver.
constexpr int k_ring_planes = 8;
constexpr int k_lp_rows = k_ring_planes + 2;

// Plane of (a, b, c) with its normal turned toward `inside`; false when degenerate.
bool inward_plane(base_vertex* a, base_vertex* b, base_vertex* c, base_vertex* inside, float n[3], float* offset) {
  base_vertex* tri[3] = {a, b, c};
  double nd[3];
  if (triangle_unit_normal(tri, nd) <= 0.0) return false;
  vec3 pa, pi;
  a->get_double(pa);
  inside->get_double(pi);
  double side = nd[0] * (pi[0] - pa[0]) + nd[1] * (pi[1] - pa[1]) + nd[2] * (pi[2] - pa[2]);
  const double s = side < 0 ? -1.0 : 1.0;
  for (int i = 0; i < 3; ++i) n[i] = float(s * nd[i]);
  *offset = n[0] * float(pa[0]) + n[1] * float(pa[1]) + n[2] * float(pa[2]);
  return true;
}

}  // namespace

int insert_point_in_open_ring(base_vertex* const ends[2], int n_tets, element* const* tets,
                              base_vertex* const* ring, unstruct_mesh* mesh, base_vertex** inserted) {
  if (n_tets != 3 || !mesh) return 0;
  const int family = tets[0]->id();
  if (tets[1]->id() != family || tets[2]->id() != family) return 0;
  base_vertex* v1 = ends[0];
  base_vertex* v2 = ends[1];
  // The cavity's faces, as (a, b, c, toward).
  base_vertex* faces[k_ring_planes][4];
  int nf = 0;
  for (int j = 0; j < 3; ++j)
    for (int e = 0; e < 2; ++e) {
      faces[nf][0] = ring[j];
      faces[nf][1] = ring[j + 1];
      faces[nf][2] = ends[e];
      faces[nf][3] = ends[1 - e];
      ++nf;
    }
  // The two sides are turned toward their own tetrahedron's other ring vertex: across a fan of
  // more than half a turn the ring's far vertex lies on the outer side of them.
  base_vertex* const closing[2][4] = {{v1, v2, ring[0], ring[1]}, {v1, v2, ring[3], ring[2]}};
  for (const auto& f : closing) {
    for (int i = 0; i < 4; ++i) faces[nf][i] = f[i];
    ++nf;
  }
  // Rows over (x, y, z, t, w): n . x - d w - t >= 0 for each face, t >= 0, w >= 0.
  float h[k_lp_rows * 5];
  float normals[k_ring_planes][3], offsets[k_ring_planes];
  int m = 0;
  auto row = [&](float a, float b, float c, float t, float w) {
    float* r = h + 5 * m++;
    r[0] = a, r[1] = b, r[2] = c, r[3] = t, r[4] = w;
  };
  row(0, 0, 0, 0, 1);
  for (int i = 0; i < nf; ++i) {
    if (!inward_plane(faces[i][0], faces[i][1], faces[i][2], faces[i][3], normals[i], &offsets[i])) return 0;
    row(normals[i][0], normals[i][1], normals[i][2], -1, -offsets[i]);
  }
  row(0, 0, 0, 1, 0);
  const float objective[5] = {0, 0, 0, -1, 0};
  const float weight[5] = {0, 0, 0, 0, 1};
  float opt[5];
  int next[k_lp_rows + 1], prev[k_lp_rows + 1];
  float work[2048];
  if (seidel_lp_work_size(4, m) > int(sizeof work / sizeof work[0])) return 0;
  seidel_lp_identity_order(m, next, prev);
  const int r = seidel_lp(h, 0, m, objective, weight, 4, opt, work, next, prev, m);
  if (r != 1 && r != 3) return 0;
  if (!(opt[4] > 0)) return 0;
  const float x[3] = {opt[0] / opt[4], opt[1] / opt[4], opt[2] / opt[4]};
  if (!(opt[3] / opt[4] > 0)) return 0;
  for (int i = 0; i < nf; ++i)
    if (!(normals[i][0] * x[0] + normals[i][1] * x[1] + normals[i][2] * x[2] - offsets[i] > 0)) return 0;

  // The node tuples of the new tetrahedra (null for the new vertex), each turned positive by
  // the robust predicate; a flat one refuses the edit.
  base_vertex* nodes[k_ring_planes][4];
  for (int i = 0; i < 6; ++i) {
    nodes[i][0] = nullptr;
    nodes[i][1] = faces[i][0];
    nodes[i][2] = faces[i][1];
    nodes[i][3] = faces[i][2];
  }
  base_vertex* const last[2][4] = {{nullptr, v1, v2, ring[0]}, {nullptr, v1, v2, ring[3]}};
  for (int i = 0; i < 2; ++i)
    for (int k = 0; k < 4; ++k) nodes[6 + i][k] = last[i][k];
  const vec3 xp(x[0], x[1], x[2]);
  for (auto& n : nodes) {
    vec3 q[4];
    q[0] = xp;
    for (int k = 1; k < 4; ++k) n[k]->get_double(q[k]);
    const double o = orient3d(q[0], q[1], q[2], q[3]);
    if (o == 0.0) return 0;
    if (o < 0.0) std::swap(n[2], n[3]);
  }
  // Everything the edit needs is had before anything changes.
  element* fresh[k_ring_planes - 3];
  for (int i = 0; i < k_ring_planes - 3; ++i) {
    fresh[i] = mesh->new_element(TETRA_4);
    if (!fresh[i]) {
      for (int k = 0; k < i; ++k) mesh->free_element(fresh[k]);
      return 0;
    }
  }
  base_vertex* p = mesh->new_vertex();
  if (!p) {
    for (element* e : fresh) mesh->free_element(e);
    return 0;
  }
  p->set_position_single(x);
  p->set_dim(3);
  auto* store = dynamic_cast<smoother_mesh*>(mesh);
  edit_observers* obs = store ? &store->observers() : nullptr;
  element* old[3] = {tets[0], tets[1], tets[2]};
  if (obs) notify_before_edit(*obs, *mesh, old, 3);
  for (element* t : old) t->disconnect(0);
  element* made[k_ring_planes];
  for (int i = 0; i < k_ring_planes; ++i) {
    nodes[i][0] = p;
    element* e = i < 3 ? old[i] : fresh[i - 3];
    const int number = e->number();
    const int ext = e->extnum();
    e->connect(nodes[i], number, family);
    if (i < 3) e->set_extnum(ext);
    made[i] = e;
  }
  if (obs) notify_after_edit(*obs, *mesh, made, k_ring_planes);
  if (inserted) *inserted = p;
  return 1;
}

}  // namespace gridbrick
