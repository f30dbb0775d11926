// Paths of tetrahedra along a segment and the flips along them.
#include "smoothing/smoother_mesh/edits/path_swap.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "geometry/line_hits.h"
#include "mesh/element.h"
#include "mesh/find_edge_neighbors.h"
#include "quality/tet_quality.h"
#include "smoothing/smoother_mesh/edits/check_remove.h"
#include "smoothing/smoother_mesh/edits/edge_swap.h"
#include "smoothing/smoother_mesh/edits/fan_removal.h"
#include "smoothing/smoother_mesh/mesh_edge.h"
#include "smoothing/smoother_mesh/tet_quality_ops.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

// Follows the straight segment between two vertices through the tetrahedra it pierces and applies
// one local flip at a time to shorten that path. construct_path takes its first tetrahedron from
// star_toward and then steps from face to face until it meets the far vertex. swap_along_path
// hands each neighbouring pair of the path to swap_path, which either swaps an edge at once
// through swap_edge_to_fan or only rates the two-to-three flip, so that the best one can be done
// afterwards. The geometry is computed in single precision on fvec values. A path array describes
// the mesh before a flip, so it has to be built again after one succeeds.
struct fvec {
  float x[3];
  explicit fvec(const base_vertex* v) { v->get_single(x); }
  fvec(float a, float b, float c) : x{a, b, c} {}
  float operator[](int i) const { return x[i]; }
};
fvec operator-(const fvec& a, const fvec& b) { return fvec(a[0] - b[0], a[1] - b[1], a[2] - b[2]); }
fvec operator*(float s, const fvec& a) { return fvec(s * a[0], s * a[1], s * a[2]); }
float dot(const fvec& a, const fvec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
fvec cross(const fvec& a, const fvec& b) {
  return fvec(a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]);
}
// A zero vector stays zero.
fvec unit(const fvec& a) {
  const float l = std::sqrt(dot(a, a));
  return l > 0.0f ? fvec(a[0] / l, a[1] / l, a[2] / l) : a;
}

// The sign of the result depends on the order of the four vertices. Callers therefore multiply by
// a reference sign, as swap_edge_to_fan does, or take the absolute value and test the geometry
// separately.
float quality(base_vertex* a, base_vertex* b, base_vertex* c, base_vertex* d) {
  float p[4][3];
  a->get_single(p[0]);
  b->get_single(p[1]);
  c->get_single(p[2]);
  d->get_single(p[3]);
  return tet_shape_quality_float4(p[0], p[1], p[2], p[3]);
}

bool in_region(const element* e, int region) { return region < 0 || e->id() == region; }


bool has_node(const element* e, const base_vertex* v) {
  for (int k = 0; k < e->n_verts(); ++k)
    if (e->vert(k) == v) return true;
  return false;
}

// Adds the pair when it is absent and deletes it when it is present, so only pairs seen an odd
// number of times remain. Ordering the two vertices first makes (7, 3) and (3, 7) the same pair.
void toggle_border_pair(base_vertex* a, base_vertex* b, int* n, base_vertex* (*border)[2], bool* overflow) {
  (void)order_by_number(a, b);
  for (int k = 0; k < *n; ++k)
    if (border[k][0] == a && border[k][1] == b) {
      // The last pair fills the hole, so the list stays compact but its order is not kept.
      --*n;
      border[k][0] = border[*n][0];
      border[k][1] = border[*n][1];
      return;
    }
  if (*n == STAR_BORDER_CAPACITY) {
    *overflow = true;
    return;
  }
  border[*n][0] = a;
  border[*n][1] = b;
  ++*n;
}

}  // namespace

bool segment_hits_face(base_vertex* s0, base_vertex* s1, base_vertex* const f[3]) {
  float p0[3], p1[3], t0[3], t1[3], t2[3];
  s0->get_single(p0);
  s1->get_single(p1);
  f[0]->get_single(t0);
  f[1]->get_single(t1);
  f[2]->get_single(t2);
  float param = 0.0f, st[2];
  return intersect_segment_triangle(p0, p1, t0, t1, t2, &param, st) != 0;
}

// One pass over the elements at v collects all the outputs together. If several faces are hit, for
// example when the segment runs through a shared edge, the last one visited stays in pierced and
// face.
void star_toward(base_vertex* v, base_vertex* w, element** pierced, base_vertex* face[3], base_vertex* best_edge[2],
                 base_vertex** aligned, int* n_border, base_vertex* (*border)[2], int* family, int region, void*) {
  *pierced = nullptr;
  face[0] = face[1] = face[2] = nullptr;
  best_edge[0] = best_edge[1] = nullptr;
  *aligned = nullptr;
  *n_border = 0;
  *family = 0;
  const fvec pv(v), D = fvec(w) - pv;
  const float dd = dot(D, D);
  float best_g = 0.05f, best_w = -2.0f, best_x = -2.0f;
  bool overflow = false;
  element* e;
  for (int a = vertex_incidence_first(v, e); e; a = vertex_incidence_next(e, a)) {
    if (e->type() != TETRA_4 || !in_region(e, region)) continue;
    *family = e->id();
    // a is the local index of v in e, so these are the other three corners: a = 2 gives corners 3,
    // 0 and 1.
    base_vertex* f[3] = {e->vert((a + 1) % 4), e->vert((a + 2) % 4), e->vert((a + 3) % 4)};
    if (segment_hits_face(v, w, f)) {
      *pierced = e;
      for (int k = 0; k < 3; ++k) face[k] = f[k];
    }
    for (base_vertex* x : f) {
      const fvec ex = fvec(x) - pv;
      // The squared sine below cannot tell a direction from its opposite, so vertices behind v are
      // dropped here.
      if (dot(ex, D) < 0.0f) continue;
      const fvec c = cross(ex, D);
      // |ex x D|^2 / (|ex|^2 |D|^2) is the squared sine of the angle to D. At 10 degrees it is
      // about 0.03 and passes the 0.05 start value; at 15 degrees it is about 0.067 and does not.
      const float g = dot(c, c) / (dot(ex, ex) * dd);
      if (g < best_g) {
        best_g = g;
        *aligned = x;
      }
    }
    for (int k = 0; k < 3; ++k) {
      base_vertex* b0 = f[k];
      base_vertex* b1 = f[(k + 1) % 3];
      toggle_border_pair(b0, b1, n_border, border, &overflow);
      const fvec ea = fvec(b0) - pv, eb = fvec(b1) - pv;
      const fvec n = unit(cross(ea, eb));
      fvec I = D - dot(n, D) * n;
      if (dot(I, I) < 1e-6f) continue;
      const fvec ma = cross(n, ea);
      if (dot(ma, I) * dot(ma, eb) < 0.0f) I = ea;
      const fvec mb = cross(n, eb);
      if (dot(mb, I) * dot(mb, ea) < 0.0f) I = eb;
      const fvec u = unit(I);
      if (dot(u, u) == 0.0f) continue;
      const float W = dot(u, D), X = dot(n, D);
      // Two faces sharing an edge at v can both be clamped to that edge and give the same W. The
      // smaller signed component along the normal then decides.
      if (W > best_w || (W == best_w && X < best_x)) {
        best_w = W;
        best_x = X;
        best_edge[0] = b0;
        best_edge[1] = b1;
      }
    }
  }
  // An incomplete list would hold pairs whose partner was never cancelled, so it is discarded as a
  // whole.
  if (overflow) *n_border = 0;
}

// Each step crosses the current face into the element on its other side, then picks the face
// through which the line leaves that element. path[i - 1] is the element just left. On a 0 return,
// path may already be partly filled.
int construct_path(base_vertex* e0, base_vertex* e1, int region, int capacity, element** path) {
  if (capacity < 1) return 0;
  element* pierced;
  base_vertex* face[3];
  base_vertex* best[2];
  base_vertex* aligned;
  base_vertex* border[STAR_BORDER_CAPACITY][2];
  int n_border = 0, family = 0;
  star_toward(e0, e1, &pierced, face, best, &aligned, &n_border, border, &family, region, nullptr);
  if (!pierced) return 0;
  path[0] = pierced;
  if (has_node(pierced, e1)) return 1;
  const fvec p0(e0), dir = fvec(e1) - p0;
  // Each row holds the three corners of a face followed by the corner opposite to it, which is
  // used to turn the normal inward.
  static constexpr int faces[4][4] = {{1, 2, 3, 0}, {2, 3, 0, 1}, {3, 0, 1, 2}, {0, 1, 2, 3}};
  for (int i = 1;;) {
    element* found[3];
    const int nf = find_incident_elements_triangle(face, 3, found);
    element* next = nullptr;
    // The face is shared with the element just left, so the first other element found is the next
    // one. On the outside of the mesh there is none and the walk ends with 0.
    for (int k = 0; k < nf && !next; ++k)
      if (found[k] != path[i - 1]) next = found[k];
    if (!next || next->type() != TETRA_4 || !in_region(next, region)) return 0;
    path[i] = next;
    if (i > 1 && next == path[i - 2]) return 0;
    if (has_node(next, e1)) return i + 1;
    if (++i == capacity) {
      myprintf("array overflow in construct_path\n");
      return 0;
    }
    // With n pointing inward, d < 0 means that the line leaves through this plane, and the
    // smallest t is the first exit. For p0 at x = 0, dir = (2, 0, 0) and a plane x = 1 with n =
    // (-1, 0, 0), d = -2 and t = -1 / -2 = 0.5. Starting at 1 leaves out exits at or beyond e1;
    // with no exit left the walk gives up.
    float best_t = 1.0f;
    int exit = -1;
    for (int k = 0; k < 4; ++k) {
      const fvec f0(next->vert(faces[k][0])), f1(next->vert(faces[k][1])), f2(next->vert(faces[k][2]));
      fvec n = cross(f1 - f0, f2 - f0);
      if (dot(n, fvec(next->vert(faces[k][3])) - f0) < 0.0f) n = -1.0f * n;
      const float d = dot(n, dir);
      if (!(d < 0.0f)) continue;
      const float t = dot(n, f0 - p0) / d;
      if (t < best_t) {
        best_t = t;
        exit = k;
      }
    }
    if (exit < 0) return 0;
    for (int k = 0; k < 3; ++k) face[k] = next->vert(faces[exit][k]);
  }
}

// A fan from one ring vertex joins it to all the other ring vertices, so whichever of p and q is
// chosen, the edge between p and q exists afterwards.
bool swap_edge_to_fan(base_vertex* a, base_vertex* b, base_vertex* p, base_vertex* q, unstruct_mesh* mesh, float limit,
                      int, int extra) {
  element* tets[MAX_TETS];
  base_vertex* ring[MAX_TETS + 2];
  element* others[MAX_TETS];
  int n_others = 0, open = 0, error = 0;
  const int m = find_edge_neighbors(a, b, 1000, tets, ring, &n_others, others, &open, &error);
  if (m == 0 || n_others != 0 || open == 2) return false;
  // An open ring of m tetrahedra has m + 1 vertices, a closed one has m.
  const int c = open ? m + 1 : m;
  int ip = -1, iq = -1;
  if (open) {
    if (ring[0] == p && ring[m] == q) ip = 0, iq = m;
    if (ring[0] == q && ring[m] == p) ip = m, iq = 0;
  } else {
    for (int k = 0; k < c; ++k) {
      if (ring[k] == p) ip = k;
      if (ring[k] == q) iq = k;
    }
  }
  if (ip < 0 || iq < 0) return false;
  // The first tetrahedron fixes the sign for the whole ring. After multiplying by g, a negative
  // value means that a tetrahedron is turned against the first, and the swap is refused.
  const float g = quality(a, b, ring[0], ring[1 % c]) < 0.0f ? -1.0f : 1.0f;
  float worst = std::numeric_limits<float>::max();
  for (int i = 0; i < m; ++i) worst = std::min(worst, g * quality(a, b, ring[i], ring[(i + 1) % c]));
  if (worst < 0.0f) {
    const vec3 x = a->position();
    myprintf("mesh corrupt at %g %g %g\n", x.pt[0], x.pt[1], x.pt[2]);
    return false;
  }
  int chosen = -1;
  for (int k : {ip, iq}) {
    base_vertex* F = ring[k];
    float o = 1.0f;
    // The fan has c - 2 triangles, each joined to a and to b. A closed ring of 5 gives 3
    // triangles, so 5 tetrahedra become 6; an open ring of 3 tetrahedra has c = 4 and gives 4.
    for (int j = 0; j <= c - 3; ++j) {
      base_vertex* r1 = ring[(k + 1 + j) % c];
      base_vertex* r2 = ring[(k + 2 + j) % c];
      o = std::min({o, g * quality(a, F, r1, r2), g * quality(F, b, r1, r2)});
    }
    // Raising limit to the accepted value makes the second fan win only if it is strictly better
    // than the first.
    if (limit < o) {
      limit = o;
      chosen = k;
    }
  }
  if (chosen < 0) return false;
  base_vertex* ends[2] = {a, b};
  // A swap that the edge swap refuses changed nothing and is not reported as done.
  return do_edge_swap(m, open, chosen, ends, ring, tets, 0, nullptr, mesh, 0, extra) != 0;
}

// Clips the parameter range [0, 1] of the segment against the four face planes; what remains
// between lo and hi is the part inside.
bool segment_crosses_tet(const float* const s[2], const float* const c[4]) {
  float lo = 0.0f, hi = 1.0f;
  const fvec s0(s[0][0], s[0][1], s[0][2]), s1(s[1][0], s[1][1], s[1][2]);
  for (int i = 0; i < 4; ++i) {
    const fvec f0(c[(i + 1) % 4][0], c[(i + 1) % 4][1], c[(i + 1) % 4][2]);
    const fvec f1(c[(i + 2) % 4][0], c[(i + 2) % 4][1], c[(i + 2) % 4][2]);
    const fvec f2(c[(i + 3) % 4][0], c[(i + 3) % 4][1], c[(i + 3) % 4][2]);
    const fvec ci(c[i][0], c[i][1], c[i][2]);
    fvec n = cross(f1 - f0, f2 - f0);
    // The normal is turned toward the opposite corner, so a point at parameter t is on the inner
    // side when t * B >= u.
    if (dot(n, ci - f0) < 0.0f) n = -1.0f * n;
    const float B = dot(n, s1 - s0), u = dot(n, f0 - s0);
    if (B != 0.0f) {
      const float t = u / B;
      // B > 0 means the segment enters through this plane and raises lo; B < 0 means it leaves and
      // lowers hi. With u = 1 and B = 4, the part before t = 0.25 is cut away.
      if (B > 0.0f) {
        lo = std::max(lo, t);
      } else {
        hi = std::min(hi, t);
      }
      // The tolerance is in the segment's parameter, not a distance. Touching a corner at t = 0.3
      // gives lo = hi = 0.3 and does not count as crossing.
      if (lo >= hi - 1e-7f) return false;
    } else if (u > 0.0f) {
      return false;
    }
  }
  return true;
}

// Despite returning a rating, this can change the mesh: at 100 the swap is already done and t1 and
// t2 must not be used further. For the other results the mesh is as before.
int swap_path(base_vertex* e0, base_vertex* e1, element* t1, element* t2, base_vertex* pair_out[2],
              base_vertex* face_out[3], float limit, unstruct_mesh* mesh, int flags, int extra) {
  int nf = 0;
  base_vertex* x = nullptr;
  for (int k = 0; k < 4; ++k) {
    base_vertex* w = t1->vert(k);
    if (has_node(t2, w)) {
      if (nf < 3) face_out[nf] = w;
      ++nf;
    } else {
      x = w;
    }
  }
  // Anything but three common vertices, such as the same tetrahedron passed twice, is not a pair
  // across a face.
  if (nf != 3 || !x) return -1;
  base_vertex* y = nullptr;
  for (int k = 0; k < 4; ++k)
    if (!has_node(t1, t2->vert(k))) y = t2->vert(k);
  if (!y) {
    myprintf("internal error in swap_path\n");
    return -1;
  }
  pair_out[0] = x;
  pair_out[1] = y;
  for (int j = 0; j < 3; ++j)
    if (swap_edge_to_fan(face_out[j], face_out[(j + 1) % 3], x, y, mesh, limit, flags, extra)) return 100;
  // The qualities below lose their sign through fabs, so this test is what ensures that the three
  // new tetrahedra fill the same space as the old two.
  if (!segment_hits_face(x, y, face_out)) return -1;
  for (int j = 0; j < 3; ++j)
    if (limit >= std::fabs(quality(face_out[j], face_out[(j + 1) % 3], x, y))) return -1;
  if ((x == e0 && y == e1) || (x == e1 && y == e0)) return 3;
  float s0[3], s1[3], px[3], py[3], f[3][3];
  e0->get_single(s0);
  e1->get_single(s1);
  x->get_single(px);
  y->get_single(py);
  for (int j = 0; j < 3; ++j) face_out[j]->get_single(f[j]);
  const float* seg[2] = {s0, s1};
  int clear = 0;
  for (int j = 0; j < 3; ++j) {
    const float* corners[4] = {px, py, f[j], f[(j + 1) % 3]};
    if (!segment_crosses_tet(seg, corners)) ++clear;
  }
  // If the segment crosses just one of the three new tetrahedra the result is 2, and this part of
  // the path shrinks from two tetrahedra to one.
  return clear;
}

bool swap_along_path(int n, base_vertex* e0, base_vertex* e1, element* const* path, unstruct_mesh* mesh, float limit,
                     int flags, int extra) {
  // Only bits 0x2 and 0x10 of the caller's flags are passed on, and 0x200000 is always added: 0x13
  // becomes 0x200012.
  const int flags2 = (flags & 0x12) | 0x200000;
  if (n < 2) return false;
  int best = -1, best_i = -1;
  base_vertex* best_pair[2] = {nullptr, nullptr};
  base_vertex* best_face[3] = {nullptr, nullptr, nullptr};
  for (int i = 0; i + 1 < n; ++i) {
    base_vertex* pair[2];
    base_vertex* face[3];
    const int r = swap_path(e0, e1, path[i], path[i + 1], pair, face, limit, mesh, flags2, extra);
    // The swap has already altered the mesh, so the rest of path can no longer be relied on.
    if (r == 100) return true;
    // best starts at -1, so pairs that cannot be flipped are never taken, and among equal ratings
    // the earliest pair wins.
    if (r > best) {
      best = r;
      best_i = i;
      best_pair[0] = pair[0];
      best_pair[1] = pair[1];
      for (int k = 0; k < 3; ++k) best_face[k] = face[k];
    }
  }
  if (best_i < 0) return false;
  for (int j = 0; j < 3; ++j) {
    base_vertex* a = best_face[j];
    base_vertex* b = best_face[(j + 1) % 3];
    element* tets[MAX_TETS];
    base_vertex* ring[MAX_TETS + 2];
    element* others[MAX_TETS];
    int n_others = 0, open = 0, error = 0;
    const int m = find_edge_neighbors(a, b, 1000, tets, ring, &n_others, others, &open, &error);
    // Only an edge with an open ring and no other elements around it is offered for removal; the
    // face flip follows when none of the three edges can be removed.
    if (m == 0 || open == 0 || n_others != 0) continue;
    if (check_remove(a, b, flags2, 1, mesh, limit, 0, nullptr, nullptr, vertex_triangle_quality, 0, 1, nullptr, 0,
                     -1.0f, 0))
      return true;
  }
  element* pair_tets[2] = {path[best_i], path[best_i + 1]};
  swap_face_to_edge(pair_tets, best_face, best_pair, mesh, extra);
  return true;
}

bool flip_face_toward(base_vertex* const face[3], base_vertex* v, element* t, element* neighbour, int, base_vertex*,
                      unstruct_mesh* mesh, float limit, int extra) {
  base_vertex* y = nullptr;
  for (int k = 0; k < 4; ++k) {
    base_vertex* w = neighbour->vert(k);
    if (w != face[0] && w != face[1] && w != face[2]) y = w;
  }
  // As in swap_path, the crossing test has to come with the fabs below, which would otherwise
  // accept tetrahedra that are turned inside out.
  if (!y || !segment_hits_face(y, v, face)) return false;
  for (int j = 0; j < 3; ++j)
    if (limit >= std::fabs(quality(face[j], face[(j + 1) % 3], v, y))) return false;
  element* pair[2] = {neighbour, t};
  base_vertex* apexes[2] = {v, y};
  swap_face_to_edge(pair, face, apexes, mesh, extra);
  return true;
}

}  // namespace gridbrick
