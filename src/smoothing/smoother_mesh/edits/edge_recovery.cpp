// Edge and face recovery.
#include "smoothing/smoother_mesh/edits/edge_recovery.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "geometry/line_hits.h"
#include "mesh/element.h"
#include "mesh/find_edge_neighbors.h"
#include "mesh/unstruct_mesh.h"
#include "quality/tet_quality.h"
#include "smoothing/smoother_mesh/edits/check_remove.h"
#include "smoothing/smoother_mesh/edits/edge_collapse.h"
#include "smoothing/smoother_mesh/edits/gap_filling.h"
#include "smoothing/smoother_mesh/edits/local_edit.h"
#include "smoothing/smoother_mesh/edits/local_improvement.h"
#include "smoothing/smoother_mesh/edits/node_removal.h"
#include "smoothing/smoother_mesh/edits/path_swap.h"
#include "smoothing/smoother_mesh/ring_geometry.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"
#include "smoothing/smoother_mesh/tet_overlap.h"
#include "smoothing/smoother_mesh/vertex_ball.h"
#include "smoothing/smoother_mesh/vertex_queries.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {

namespace {

// The stretch of the recovery in progress. The edits run one at a time (they share scratch
// state), so one record per thread serves every recovery.
struct tet_stretch {
  // With r at 1 the stretch changes nothing, because stretched_tet_quality multiplies the shift
  // along u by r - 1. The ratio is exact only for a u of unit length.
  float u[3] = {1.0f, 0.0f, 0.0f};
  float r = 1.0f;
};
// The stretch outlives the recovery that set it. A recovery without a thin triangle does not reset
// it but selects vertex_tet_quality instead, so a direct call of stretched_tet_quality uses what
// was set last on this thread.
thread_local tet_stretch g_stretch;

constexpr int k_path_capacity = 500;
constexpr int k_max_candidates = 2000;
// Bounds the loop in recover_edge_impl: edits that keep reporting a change without producing the
// edge, such as flips undoing one another, stop after 20 passes.
constexpr int k_max_passes = 20;
constexpr int k_max_common_pairs = 10;

// The constructor's single query fills the arrays, which are a snapshot. An edit on the edge would
// leave them out of date, so recover_edge_impl reads its rings before the first pass starts
// editing.
struct edge_ring {
  element* tets[MAX_TETS];
  base_vertex* ring[MAX_TETS + 2];
  element* others[MAX_TETS];
  int n = 0, n_others = 0, open = 0, error = 0;
  edge_ring(base_vertex* p, base_vertex* q) {
    n = find_edge_neighbors(p, q, 1000, tets, ring, &n_others, others, &open, &error);
  }
  // An open fan has one ring vertex more than it has tetrahedra, a closed one has equally many: 4
  // tetrahedra give 5 vertices when open is 1 and 4 when the ring closes.
  int n_ring() const { return open == 1 ? n + 1 : n; }
};

bool in_region(const element* e, int region) { return region < 0 || e->id() == region; }

void bump(int* counter) {
  if (counter) ++*counter;
}

// Distance of p from the segment (a, b).
double segment_distance(const vec3& p, const vec3& a, const vec3& b) {
  const vec3 d = b - a;
  const double dd = d.dot(d);
  // Parameter of the projection on the line, clamped so that a point beyond an end is measured
  // from that end. For a = (0,0,0), b = (2,0,0), p = (3,1,0) it is 6 / 4 = 1.5, cut to 1, and the
  // distance is sqrt(2). A segment of zero length gives t = 0, the distance from a.
  double t = dd > 0.0 ? (p - a).dot(d) / dd : 0.0;
  t = std::clamp(t, 0.0, 1.0);
  return (p - (a + d * t)).length();
}

// The point of segment (a, b) closest to segment (c, d), both clamped.
vec3 closest_on_first(const vec3& a, const vec3& b, const vec3& c, const vec3& d) {
  // Minimises the length of w + s*u - t*v. Setting both derivatives to zero gives s and t in terms
  // of the five dot products; den is zero when the segments are parallel, and then s starts at 0.
  const vec3 u = b - a, v = d - c, w = a - c;
  const double A = u.dot(u), B = u.dot(v), C = v.dot(v), D = u.dot(w), E = v.dot(w);
  const double den = A * C - B * B;
  double s = den > 1e-300 ? std::clamp((B * E - C * D) / den, 0.0, 1.0) : 0.0;
  double t = C > 0.0 ? (B * s + E) / C : 0.0;
  // A t outside the second segment moves to its nearer end, and s must then be solved again for
  // that fixed point, or the result would belong to a point that is not on (c, d).
  if (t < 0.0 || t > 1.0) {
    t = std::clamp(t, 0.0, 1.0);
    s = A > 0.0 ? std::clamp((B * t - D) / A, 0.0, 1.0) : 0.0;
  }
  return a + u * s;
}

// Makes (a, b, c, d) positive and connects it as a new tetrahedron of the family.
element* make_tet(unstruct_mesh* mesh, base_vertex* a, base_vertex* b, base_vertex* c, base_vertex* d, int family,
                  element* reuse = nullptr) {
  base_vertex* n[4] = {a, b, c, d};
  // Exchanging two corners reverses the sign of the volume, so callers may pass the corners in
  // either orientation.
  if (vertex_tet_volume(n[0], n[1], n[2], n[3]) < 0.0f) std::swap(n[2], n[3]);
  element* e = reuse ? reuse : mesh->new_element(TETRA_4);
  if (!e) return nullptr;
  // A reused element must already be disconnected, as recover_face_round does, and keeps its
  // number; a new one keeps the number it was created with.
  e->connect(n, reuse ? reuse->number() : e->number(), family);
  auto* store = dynamic_cast<smoother_mesh*>(mesh);
  if (store) notify_after_edit(store->observers(), *store, &e, 1);
  return e;
}

struct star {
  element* pierced = nullptr;
  base_vertex* face[3] = {nullptr, nullptr, nullptr};
  base_vertex* best[2] = {nullptr, nullptr};
  base_vertex* aligned = nullptr;
  int n_border = 0;
  int family = 0;
  base_vertex* border[STAR_BORDER_CAPACITY][2];
  void look(base_vertex* v, base_vertex* w, int region) {
    star_toward(v, w, &pierced, face, best, &aligned, &n_border, border, &family, region, nullptr);
  }
  // The pair is compared in its stored order: (b, a) does not match a border entry (a, b).
  bool has_pair(base_vertex* a, base_vertex* b) const {
    for (int k = 0; k < n_border; ++k)
      if (border[k][0] == a && border[k][1] == b) return true;
    return false;
  }
};

// Holds the inputs, the current path, the candidates and the views from both ends for one
// recovery. A pass returns as soon as one edit succeeds, because the elements and vertices stored
// here may be gone after it; the next pass reads the mesh again.
struct recovery {
  base_vertex* e[2];
  unstruct_mesh* mesh;
  int region, flags, val, extra;
  float limit;
  int* counter;
  tet_quality_ops ops;
  // Length of the segment before the first pass. The distance limits below are fractions of it, so
  // they scale with the edge.
  double W = 0.0;
  int periodic = 0;
  star ends[2];
  element* path[k_path_capacity];
  vertex_distance cand[k_max_candidates];
  int n_cand = 0;

  bool have_edge() const { return vertices_share_edge(e[0], e[1], region); }

  bool remove(base_vertex* v, int node_flags) {
    return remove_node(v, 1, nullptr, 0.3f, &ops, nullptr, nullptr, node_flags, mesh, limit, 0);
  }

  void gather_candidates(int n) {
    n_cand = 0;
    const vec3 a = e[0]->position(), b = e[1]->position();
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < 4; ++k) {
        base_vertex* x = path[i]->vert(k);
        if (x == e[0] || x == e[1]) continue;
        bool seen = false;
        for (int j = 0; j < n_cand && !seen; ++j) seen = cand[j].vertex == x;
        if (seen || n_cand == k_max_candidates) continue;
        const double d = segment_distance(x->position(), a, b);
        // Interior vertices count up to a distance of W, those on the shell only up to a tenth of
        // it. With W = 10 a shell vertex at 0.8 is kept and one at 3 is dropped, while an interior
        // vertex at 3 is kept.
        if (d <= W && (d <= 0.1 * W || !vertex_on_shell(x))) cand[n_cand++] = {x, float(d)};
      }
    // The order matters twice: removal tries the nearest vertex first, and the loop over the close
    // vertices in pass stops at the first one beyond its limit. Ties stay in path order, so the
    // result is repeatable.
    std::stable_sort(cand, cand + n_cand,
                     [](const vertex_distance& p, const vertex_distance& q) { return compare_by_distance(p, q) < 0; });
  }

  // One pass; 1 the edge exists, 0 give up, 2 something changed (next pass).
  int pass(int p) {
    if (have_edge()) {
      // An edge found at the start of the first pass was there before any edit, so the counter
      // moves only from the second pass on.
      if (p > 1) bump(counter);
      return 1;
    }
    if (p == 1) {
      // Repeated until the call reports nothing more to remove, since taking one flat tetrahedron
      // away can bring another to light. This preparation belongs to the first pass alone; the
      // edge is tested after each of its two stages.
      while (remove_flat_tet_at(e[0], mesh)) {
      }
      while (remove_flat_tet_at(e[1], mesh)) {
      }
      if (have_edge()) return bump(counter), 1;
      const int f = (flags & RECOVER_KEEP_SURFACE) | 0x200000 | periodic;
      for (base_vertex* x : e) (void)improve_vertex_tets(x, f, mesh, &ops, nullptr, nullptr, 1, 0.5f, 1e-10f, extra);
      if (have_edge()) return bump(counter), 1;
    }
    int n = construct_path(e[0], e[1], region, k_path_capacity, path);
    // A path of two elements is tried before any vertex is removed, as the cheapest way to get the
    // edge.
    if (n == 2 && swap_along_path(2, e[0], e[1], path, mesh, limit, flags, extra)) return 2;
    if (n > 0) {
      gather_candidates(n);
      if (flags & RECOVER_REMOVE_NODES) {
        bool tried = false;
        // Vertices almost on the segment go first, with just the periodic and surface bits of the
        // caller's flags. A success ends the pass because path and cand describe the mesh before
        // the removal; if all attempts fail, the path is built again before the swap.
        for (int k = 0; k < n_cand && cand[k].distance <= 0.1 * W; ++k) {
          tried = true;
          if (remove(cand[k].vertex, periodic | (flags & RECOVER_KEEP_SURFACE))) return 2;
        }
        if (tried) n = construct_path(e[0], e[1], region, k_path_capacity, path);
      }
      if (n > 0 && swap_along_path(n, e[0], e[1], path, mesh, limit, flags, extra)) return 2;
      // Second attempt, after the swap has failed: every candidate, near or far, now with the
      // caller's full flags.
      if (flags & RECOVER_REMOVE_NODES)
        for (int k = 0; k < n_cand; ++k)
          if (remove(cand[k].vertex, flags)) return 2;
    }
    ends[0].look(e[0], e[1], region);
    ends[1].look(e[1], e[0], region);
    const vec3 a = e[0]->position(), b = e[1]->position();
    for (int s = 0; s < 2; ++s) {
      base_vertex* x = ends[s].aligned;
      if (!x) continue;
      const double d = segment_distance(x->position(), a, b);
      if (d <= 0.1 * W) {
        // A vertex this close stands on the segment itself, so the edge cannot be made past it;
        // without permission to remove vertices the recovery gives up here.
        if (!(flags & RECOVER_REMOVE_NODES)) return 0;
        free_vertex_for_removal(x, mesh);
        if (remove(x, periodic | (flags & RECOVER_KEEP_SURFACE) | 0x40)) return 2;
      } else if (!vertex_on_shell(x)) {
        const int saved = x->dim();
        // Raises the dimension of x above that of the end it should merge into, up to 3: an end of
        // dimension 1 lifts x from 1 to 2. The old value is put back when the collapse is refused,
        // so that a failed attempt leaves no trace on x.
        x->set_dim(std::max(saved, std::min(e[s]->dim() + 1, 3)));
        collapse_opts opts;
        opts.min_quality = limit;
        opts.flags = periodic | (flags & RECOVER_KEEP_SURFACE) | 0x40;
        opts.volume_edges_only = val;
        if (check_collapse(e[s], x, mesh, &opts, nullptr)) return 2;
        x->set_dim(saved);
      }
    }
    // Neither end looks into an element, so the segment may cross an empty space. Each border pair
    // seen from both ends then spans one new tetrahedron with the edge.
    if (!ends[0].pierced && !ends[1].pierced && !(flags & RECOVER_NO_GAP_CLOSING) && ends[0].n_border > 0) {
      base_vertex* common[k_max_common_pairs][2];
      int nc = 0;
      for (int k = 0; k < ends[0].n_border && nc < k_max_common_pairs; ++k)
        if (ends[1].has_pair(ends[0].border[k][0], ends[0].border[k][1])) {
          common[nc][0] = ends[0].border[k][0];
          common[nc][1] = ends[0].border[k][1];
          ++nc;
        }
      bool fits = nc > 0;
      // All the tetrahedra are tested before the first is built, so a refusal leaves the gap
      // untouched. The quality is taken as an absolute value because t is not oriented yet;
      // make_tet does that.
      for (int k = 0; k < nc && fits; ++k) {
        base_vertex* t[4] = {e[0], e[1], common[k][0], common[k][1]};
        fits = limit <= std::fabs(vertex_tet_quality(t[0], t[1], t[2], t[3])) && !tet_overlaps_mesh(t);
      }
      if (fits) {
        for (int k = 0; k < nc; ++k)
          GB_ASSERT(make_tet(mesh, e[0], e[1], common[k][0], common[k][1], ends[0].family) != nullptr);
        bump(counter);
        return 1;
      }
    }
    double key[2];
    for (int s = 0; s < 2; ++s) {
      // The key is the distance from the end to the place on the segment nearest its blocking
      // edge. An end without such an edge keeps the largest value and so comes last.
      key[s] = std::numeric_limits<double>::max();
      if (ends[s].best[0]) {
        const vec3 c = closest_on_first(a, b, ends[s].best[0]->position(), ends[s].best[1]->position());
        key[s] = (c - e[s]->position()).length();
      }
    }
    // The end with the nearer obstacle goes first: keys 5 and 2 give the order 1, 0, and equal
    // keys give 0, 1.
    const int order[2] = {key[1] < key[0] ? 1 : 0, key[1] < key[0] ? 0 : 1};
    for (int s : order) {
      if (!ends[s].best[0]) continue;
      base_vertex* b0 = ends[s].best[0];
      base_vertex* b1 = ends[s].best[1];
      base_vertex* keep[2] = {e[0], e[1]};
      // Removes the blocking edge while passing both ends of the wanted edge along as keep. If
      // that fails, filling the gap beside the blocking edge also counts as a change and leads to
      // another pass.
      if (check_remove(b0, b1, (flags & 0x20010) | 0x200004 | periodic, 1, mesh, limit, 2, keep, nullptr, nullptr, 0, 1,
                       nullptr, 0, -1.0f, 0))
        return 2;
      if (fill_edge_gap(b0, b1, 3.1415927f, periodic, mesh)) return 2;
    }
    // Looks again from both ends, so that the pierced elements and faces used below come from the
    // mesh as it stands after the attempts above.
    ends[0].look(e[0], e[1], region);
    ends[1].look(e[1], e[0], region);
    for (int s = 0; s < 2; ++s) {
      star& st = ends[s];
      if (!st.pierced) continue;
      element* found[2];
      const int nf = find_incident_elements_triangle(st.face, 2, found);
      element* L = nullptr;
      // The flip needs the tetrahedron on the other side of the pierced face. If there is none,
      // the face borders a gap, and a border pair lying on the face shows where to fill it.
      for (int k = 0; k < nf && !L; ++k)
        if (found[k] != st.pierced && found[k]->type() == TETRA_4) L = found[k];
      for (int k = 0; k < st.n_border && !L; ++k) {
        base_vertex* b0 = st.border[k][0];
        base_vertex* b1 = st.border[k][1];
        int on = 0;
        // Counts the face corners that belong to the pair: face (5, 7, 9) with pair (7, 9) gives
        // 2, with pair (7, 4) gives 1 and is passed over.
        for (base_vertex* f : st.face) on += f == b0 || f == b1;
        if (on == 2) L = fill_edge_gap(b0, b1, 3.1415927f, periodic, mesh);
      }
      if (L && flip_face_toward(st.face, e[s], st.pierced, L, periodic, e[1 - s], mesh, limit, extra)) return 2;
    }
    return 0;
  }
};

}  // namespace

void set_tet_stretch(const float u[3], float r) {
  for (int k = 0; k < 3; ++k) g_stretch.u[k] = u[k];
  g_stretch.r = r;
}

double stretched_tet_quality(base_vertex* a, base_vertex* b, base_vertex* c, base_vertex* d) {
  base_vertex* v[4] = {a, b, c, d};
  float p[4][3];
  const float* u = g_stretch.u;
  for (int i = 0; i < 4; ++i) {
    GB_ASSERT(v[i] != nullptr);
    v[i]->get_single(p[i]);
    // Adding u times (p . u)(r - 1) scales the part along u by r and leaves the rest. With u =
    // (1,0,0) and r = 0.5, the point (4,2,0) gets s = -2 and becomes (2,2,0). This works on
    // copies; the vertices do not move.
    const float s = (p[i][0] * u[0] + p[i][1] * u[1] + p[i][2] * u[2]) * (g_stretch.r - 1.0f);
    for (int k = 0; k < 3; ++k) p[i][k] += u[k] * s;
  }
  return tet_shape_quality_float4(p[0], p[1], p[2], p[3]);
}

int compare_by_distance(const vertex_distance& a, const vertex_distance& b) {
  return a.distance < b.distance ? -1 : a.distance > b.distance ? 1 : 0;
}

int recover_edge_impl(base_vertex* e0, base_vertex* e1, unstruct_mesh* mesh, printer_fn printer, int region, int flags,
                      float limit, const tet_quality_ops** ops_out, int* counter, int val, int extra) {
  for (base_vertex* v : {e0, e1})
    if (!vertex_in_region(v, region)) {
      printer("I am trying to include edge %d %d", e0->number(), e1->number());
      printer(" but vertex %d isn't even in the region %d\n", v->number(), region);
      return 0;
    }
  {
    const edge_ring g(e0, e1);
    for (int k = 0; k < g.n; ++k)
      if (in_region(g.tets[k], region)) return 1;
  }
  // The working arrays are big and a recovery allocates nothing: one record per thread, which also
  // keeps the quality record that ops_out names until the next recovery on this thread.
  static thread_local recovery scratch;
  recovery* r = &scratch;
  // The record survives from one recovery to the next, so every input is written again here.
  r->e[0] = e0;
  r->e[1] = e1;
  r->mesh = mesh;
  r->region = region;
  r->flags = flags;
  r->val = val;
  r->extra = extra;
  r->limit = limit;
  r->counter = counter;
  r->periodic = flags & RECOVER_PERIODIC;
  const vec3 a = e0->position(), b = e1->position();
  r->W = (b - a).length();
  double h = std::numeric_limits<double>::max();
  {
    const edge_ring g(e0, e1);
    for (int k = 0; k < g.n_others; ++k) {
      element* t = g.others[k];
      if (t->type() != TRI_3) continue;
      for (int i = 0; i < 3; ++i)
        if (base_vertex* x = t->vert(i); x != e0 && x != e1) {
          const vec3 d = b - a, w = x->position() - a;
          // Height of the triangle's third corner over the line of the edge; for an edge of zero
          // length, the distance to its first end. The least height over all triangles on the edge
          // is kept.
          h = std::min(h, r->W > 0.0 ? d.cross(w).length() / r->W : w.length());
        }
    }
  }
  // A triangle lower than the edge is long would make every tetrahedron on it look bad. Edge
  // length 10 and height 2 give the ratio 0.2, which shortens lengths along the edge to the size
  // of the height before quality is measured. Without a triangle h stays huge and the plain
  // quality is used.
  if (r->W > 0.0 && h / r->W < 1.0) {
    const float u[3] = {float((b.pt[0] - a.pt[0]) / r->W), float((b.pt[1] - a.pt[1]) / r->W),
                        float((b.pt[2] - a.pt[2]) / r->W)};
    set_tet_stretch(u, float(h / r->W));
    r->ops.tet_quality = &stretched_tet_quality;
  } else {
    r->ops.tet_quality = &vertex_tet_quality;
  }
  if (ops_out) *ops_out = &r->ops;
  for (int p = 1; p <= k_max_passes; ++p) {
    const int res = r->pass(p);
    if (res != 2) return res;
  }
  return 0;
}

int recover_edge(base_vertex* e0, base_vertex* e1, unstruct_mesh* mesh, printer_fn printer, int region, int flags,
                 float limit, int* counter, int val, int extra) {
  return recover_edge_impl(e0, e1, mesh, printer, region, flags, limit, nullptr, counter, val, extra);
}

int recover_edge_bool(base_vertex* e0, base_vertex* e1, printer_fn printer, int flags, unstruct_mesh* mesh,
                      int* counter, int region, float limit, int val, int extra) {
  const tet_quality_ops* ops = nullptr;
  return recover_edge_impl(e0, e1, mesh, printer, region, flags, limit, &ops, counter, val, extra) ? 1 : 0;
}

int recover_edge_with_defaults(base_vertex* e0, base_vertex* e1, int periodic, printer_fn printer, unstruct_mesh* mesh,
                               int* counter, int region, int option, int val, int extra) {
  // The base value holds RECOVER_KEEP_SURFACE and RECOVER_REMOVE_NODES plus the bit 0x200000. A
  // periodic call with option 0 passes 0x320012.
  const int flags = 0x300010 | (periodic ? RECOVER_PERIODIC : 0) | (option == 0 ? RECOVER_NO_INSERT : 0);
  return recover_edge_bool(e0, e1, printer, flags, mesh, counter, region, 1e-5f, val, extra);
}

namespace {

// What one round knows about one edge of the face: the elements around it, and the ends of a mesh
// edge that passes through the face. Every round fills it afresh.
struct face_edge {
  element* tets[MAX_TETS];
  base_vertex* ring[MAX_TETS + 2];
  element* others[MAX_TETS];
  int n = 0, n_others = 0, open = 0, error = 0;
  base_vertex* pierce[2] = {nullptr, nullptr};
};

// One round of recover_face; 1 done, 0 failed, 2 a collapse succeeded (try again).
int recover_face_round(element* triangle, base_vertex* const face[3], int periodic, unstruct_mesh* mesh, float limit,
                       int val, face_edge* fe) {
  // Tested at the start of each round, so a face that a collapse has just produced ends the
  // recovery.
  if (face_in_volume(face)) return 1;
  const int pflag = periodic ? RECOVER_PERIODIC : 0;
  int made = 0;
  bool tangled = false;
  for (int j = 0; j < 3; ++j) {
    face_edge& f = fe[j];
    f.pierce[0] = f.pierce[1] = nullptr;
    f.n =
        find_edge_neighbors(face[j], face[(j + 1) % 3], 1000, f.tets, f.ring, &f.n_others, f.others, &f.open, &f.error);
    if (f.open == 2) {
      tangled = true;
      continue;
    }
    // The three edges of the face must already be in the mesh: one without a tetrahedron ends the
    // attempt.
    if (f.n == 0) return 0;
    // Third corner of another triangle on this edge. The ring end at that corner is passed over
    // below, so that no tetrahedron is built against that triangle.
    base_vertex* t = nullptr;
    for (int k = 0; k < f.n_others && !t; ++k)
      if (f.others[k]->type() == TRI_3 && f.others[k] != triangle)
        for (int i = 0; i < 3; ++i)
          if (base_vertex* x = f.others[k]->vert(i); x != face[j] && x != face[(j + 1) % 3]) t = x;
    if (f.open != 1) continue;
    // An open fan leaves free space next to its first and last ring vertices; if the face and one
    // of them span a tetrahedron without overlap, the face is made directly.
    for (base_vertex* x : {f.ring[0], f.ring[f.n]}) {
      if (x == t) continue;
      base_vertex* q[4] = {face[0], face[1], face[2], x};
      if (tet_overlaps_mesh(q)) continue;
      if (!make_tet(mesh, face[0], face[1], face[2], x, f.tets[0]->id())) continue;
      // A face has two sides, so after two tetrahedra there is nothing left to add.
      if (++made == 2) return 1;
    }
  }
  if (made) return 1;
  if (tangled) return 0;
  for (int j = 0; j < 3; ++j) {
    face_edge& f = fe[j];
    const int c = f.open == 1 ? f.n + 1 : f.n;
    // Each tetrahedron around the edge has one opposite side, the ring vertices i - 1 and i. In a
    // closed ring of 5 the last pair is ring[4] and ring[0]; in an open one c is 6 and it is
    // ring[4] and ring[5].
    for (int i = 1; i <= f.n && !f.pierce[0]; ++i) {
      base_vertex* p0 = f.ring[(i - 1) % c];
      base_vertex* p1 = f.ring[i % c];
      if (segment_hits_face(p0, p1, face)) f.pierce[0] = p0, f.pierce[1] = p1;
    }
  }
  for (int j = 0; j < 3; ++j) {
    base_vertex* p0 = fe[j].pierce[0];
    base_vertex* p1 = fe[j].pierce[1];
    if (!p0) continue;
    if (check_remove(p0, p1, 0x10 | pflag, 1, mesh, limit, 0, nullptr, nullptr, nullptr, 0, 1, nullptr, 0, -1.0f, 0) &&
        face_in_volume(face))
      return 1;
    element* on_edge[2];
    int n_on = 0;
    element* e;
    for (int a = vertex_incidence_first(p0, e); e; a = vertex_incidence_next(e, a))
      if (e->type() == TETRA_4 && e->has_edge(p0, p1) && n_on < 2) on_edge[n_on++] = e;
    // Goes on only when a single tetrahedron holds the piercing edge, because then taking out that
    // one element removes the edge. If check_remove took the edge away already, the count is 0.
    if (n_on != 1) continue;
    element* T = on_edge[0];
    // Saved before the disconnect, to rebuild T exactly if nothing fits in its place.
    const int family = T->id(), number = T->number(), ext = T->extnum();
    base_vertex* old[4] = {T->vert(0), T->vert(1), T->vert(2), T->vert(3)};
    auto* store = dynamic_cast<smoother_mesh*>(mesh);
    if (store) notify_before_edit(store->observers(), *store, &T, 1);
    // T must be out before the overlap tests, since it occupies the space where the new tetrahedra
    // go. The first one that fits takes over T's record, the second gets a new one.
    T->disconnect(0);
    element* reuse = T;
    int n_made = 0;
    for (base_vertex* x : {p0, p1}) {
      base_vertex* q[4] = {face[0], face[1], face[2], x};
      if (tet_overlaps_mesh(q)) continue;
      if (make_tet(mesh, face[0], face[1], face[2], x, family, reuse)) ++n_made;
      reuse = nullptr;
    }
    if (n_made) return 1;
    // Neither tetrahedron fits: T goes back, so that the mesh keeps no hole.
    T->connect(old, number, family);
    T->set_extnum(ext);
    if (store) notify_after_edit(store->observers(), *store, &T, 1);
  }
  tet_quality_ops ops;
  for (int j = 0; j < 3; ++j)
    for (base_vertex* q : fe[j].pierce) {
      // Next remedy: remove an end of a piercing edge, provided its link is closed. The face test
      // decides, not the result of the removal.
      if (!q || !vertex_link_closed(q)) continue;
      (void)remove_node(q, 1, nullptr, 0.3f, &ops, nullptr, nullptr, 0x10 | pflag, mesh, limit, 0);
      if (face_in_volume(face)) return 1;
    }
  double normal[3];
  base_vertex* fv[3] = {face[0], face[1], face[2]};
  (void)triangle_unit_normal(fv, normal);
  const vec3 n(normal[0], normal[1], normal[2]), f0 = face[0]->position();
  for (int j = 0; j < 3; ++j) {
    base_vertex* p0 = fe[j].pierce[0];
    base_vertex* p1 = fe[j].pierce[1];
    if (!p0) continue;
    // Chooses the end nearer the plane of the face: at heights 3 and -1 it is the second one. It
    // is then merged into a corner of the face.
    base_vertex* q = std::fabs(n.dot(p1->position() - f0)) < std::fabs(n.dot(p0->position() - f0)) ? p1 : p0;
    const int saved = q->dim();
    bool done = false;
    for (base_vertex* v : {face[j], face[(j + 1) % 3]}) {
      q->set_dim(std::min(std::max(q->dim(), v->dim() + 1), 3));
      collapse_opts opts;
      opts.min_quality = limit;
      opts.flags = 0x50 | pflag;
      opts.volume_edges_only = val;
      if (check_collapse(v, q, mesh, &opts, nullptr)) {
        done = true;
        break;
      }
    }
    q->set_dim(saved);
    // The collapse changed the mesh, so the stored rings are out of date; unless the face is
    // there, 2 asks for a new round.
    if (done) return face_in_volume(face) ? 1 : 2;
  }
  return 0;
}

}  // namespace

int recover_face(element* triangle, base_vertex* const face[3], int periodic, unstruct_mesh* mesh, printer_fn,
                 float limit, void*, int val) {
  // Each successful collapse takes one vertex out of the mesh, so the rounds end.
  static thread_local face_edge edges[3];
  for (;;) {
    const int r = recover_face_round(triangle, face, periodic, mesh, limit, val, edges);
    if (r != 2) return r;
  }
}

}  // namespace gridbrick
