// Edge removal test and execution: gather the ring of the edge, rate the old tetrahedra and the
// boundary triangles, find the best fan, decide, swap, and go on to the edges around.
#include "smoothing/smoother_mesh/edits/check_remove.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "mesh/find_edge_neighbors.h"
#include "smoothing/smoother_mesh/corner_shapes.h"
#include "smoothing/smoother_mesh/edits/boundary_swap.h"
#include "smoothing/smoother_mesh/edits/edge_swap.h"
#include "smoothing/smoother_mesh/edits/local_edit.h"
#include "smoothing/smoother_mesh/element_selector.h"
#include "smoothing/smoother_mesh/ring_geometry.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"
#include "smoothing/smoother_mesh/tet10_ratio.h"
#include "geoprim/orient_predicates.h"
#include "utils/gridbrick_error.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

// Set by check_remove_read_only_scope on this thread.
thread_local bool t_tests_read_only = false;

// The ratings of ring tetrahedra that this thread's edge removals made while no vertex moves (a
// fixed-points scope lives): neighbouring edges' tests and the removals' follow-ups rate the same
// tetrahedra again and again (every tetrahedron lies in the rings of its six edges). Direct-mapped
// by element address; an entry holds for the element with the same corners in the same order (a
// swap reuses elements) in the scope whose number it carries, so a new scope starts with none.
struct ring_rating {
  const element* tet = nullptr;
  const base_vertex* corners[4] = {nullptr, nullptr, nullptr, nullptr};
  tet_vertex_quality_fn tq = nullptr;
  uint64_t scope = 0;
  double q = 0.0;
};
constexpr std::size_t k_ring_ratings = 2048;
thread_local ring_rating t_ring_ratings[k_ring_ratings];
thread_local uint64_t t_rating_scope = 0;  // 0: no scope, nothing remembered
thread_local uint64_t t_scopes_opened = 0;

// A vertex made or freed here may take the place of one whose ratings are remembered.
void forget_ring_ratings() {
  if (t_rating_scope) t_rating_scope = ++t_scopes_opened;
}

constexpr double k_flat = 1e-6;
constexpr float k_dihedral_low = 2.827433388230814f;
constexpr float k_dihedral_high = 3.455751918948773f;

struct edge_ring {
  base_vertex* ends[2] = {nullptr, nullptr};
  int n_tets = 0;
  int open = 0;
  int n_ring = 0;
  int n_tris = 0;
  int sign = 1;
  element* tets[MAX_TETS];
  base_vertex* ring[MAX_TETS + 2];
  element* tris[2] = {nullptr, nullptr};
  base_vertex* apex[2] = {nullptr, nullptr};
  bool tet10 = false;  // a ring of ten-node tetrahedra, rated by vertex_tet10_quality
};

struct call_args {
  int flags;
  unstruct_mesh* mesh;
  float min_quality;
  int n_protected;
  base_vertex* const* protected_verts;
  const element_selector* selector;
  triangle_vertex_quality_fn tri_quality;
  int verbose;
  int doit;
  const tet_quality_ops* ops;
  int extra;
};

// tq(a, b, c, d); vertex_tet_quality is rated inline when a keeps double positions (the value
// it gives then: the shape quality of the four double positions, to the bit).
double rate(tet_vertex_quality_fn tq, base_vertex* a, base_vertex* b, base_vertex* c, base_vertex* d) {
  if (tq != &vertex_tet_quality || a->precision() == 1) return tq(a, b, c, d);
  vec3 p[4];
  a->get_double(p[0]);
  b->get_double(p[1]);
  c->get_double(p[2]);
  d->get_double(p[3]);
  if (!corner_points_finite(p[0], p + 1, 3)) return tq(a, b, c, d);
  return shape_of_points(p[0], p[1], p[2], p[3]);
}

// |rate| of a ring tetrahedron in its own corner order, remembered while no vertex moves.
double ring_tet_rating(tet_vertex_quality_fn tq, element* t) {
  if (t_rating_scope == 0) return std::fabs(rate(tq, t->vert(0), t->vert(1), t->vert(2), t->vert(3)));
  ring_rating& slot =
      t_ring_ratings[std::size_t((reinterpret_cast<uintptr_t>(t) >> 4) * 0x9E3779B97F4A7C15ull >> 53) %
                     k_ring_ratings];
  base_vertex* const* c = t->verts();
  if (slot.scope == t_rating_scope && slot.tet == t && slot.tq == tq && slot.corners[0] == c[0] &&
      slot.corners[1] == c[1] && slot.corners[2] == c[2] && slot.corners[3] == c[3])
    return slot.q;
  const double q = std::fabs(rate(tq, c[0], c[1], c[2], c[3]));
  slot = {t, {c[0], c[1], c[2], c[3]}, tq, t_rating_scope, q};
  return q;
}

bool is_protected(const call_args& a, const base_vertex* v) {
  for (int i = 0; i < a.n_protected; ++i)
    if (a.protected_verts[i] == v) return true;
  return false;
}

base_vertex* apex_of(const element* t, const base_vertex* v1, const base_vertex* v2) {
  for (int i = 0; i < 3; ++i)
    if (t->vert(i) != v1 && t->vert(i) != v2) return t->vert(i);
  return nullptr;
}

bool triangle_exists(base_vertex* a, base_vertex* b, base_vertex* c) {
  base_vertex* face[3] = {a, b, c};
  element* found[4];
  int n = find_incident_elements_triangle(face, 4, found);
  for (int i = 0; i < n && i < 4; ++i)
    if (found[i]->type() == TRI_3) return true;
  return false;
}

// The opening of an open ring must not be covered from the ring's own side by a tetrahedron on
// (ring[0], ring[last], e).
bool opening_overlaps(const edge_ring& r) {
  base_vertex* r0 = r.ring[0];
  base_vertex* rl = r.ring[r.n_ring - 1];
  for (int end = 1; end >= 0; --end) {
    base_vertex* e = r.ends[end];
    base_vertex* face[3] = {r0, rl, e};
    element* found[4];
    int n = find_incident_elements_triangle(face, 4, found);
    element* t = nullptr;
    for (int i = 0; i < n && i < 4; ++i)
      if (found[i]->type() == TETRA_4) {
        t = found[i];
        break;
      }
    if (!t) continue;
    base_vertex* w = nullptr;
    for (int i = 0; i < 4; ++i)
      if (t->vert(i) != r0 && t->vert(i) != rl && t->vert(i) != e) w = t->vert(i);
    if (!w) return true;
    vec3 p0, pl, pe, pw, p1;
    r0->get_double(p0);
    rl->get_double(pl);
    e->get_double(pe);
    w->get_double(pw);
    r.ring[1]->get_double(p1);
    vec3 nrm = (pl - p0).cross(pe - p0);
    double s1 = nrm.dot(pw - p0);
    double s2 = nrm.dot(p1 - p0);
    if (!((s1 > 0 && s2 < 0) || (s1 < 0 && s2 > 0))) return true;
  }
  return false;
}

// The other elements of an edge as a ring of ten-node tetrahedra: their number (in r.tets, r.ring
// and r.open), or 0 when one is of another type or they do not make one loop.
int build_tet10_ring(edge_ring& r, int n_others, element* const* others) {
  base_vertex* pairs[MAX_TETS][2];
  for (int i = 0; i < n_others; ++i) {
    element* t = others[i];
    if (t->type() != TETRA_10) return 0;
    int h = -1, j = -1;
    for (int k = 0; k < 4; ++k) {
      if (t->vert(k) == r.ends[0]) h = k;
      if (t->vert(k) == r.ends[1]) j = k;
    }
    if (h < 0 || j < 0) return 0;
    // The corner other than a and b: the smallest when a < b, the largest when a > b.
    auto other = [](int a, int b) {
      int lo = -1, hi = -1;
      for (int c = 0; c < 4; ++c)
        if (c != a && c != b) {
          if (lo < 0) lo = c;
          hi = c;
        }
      return a < b ? lo : hi;
    };
    pairs[i][0] = t->vert(other(h, j));
    pairs[i][1] = t->vert(other(j, h));
  }
  int open = 0;
  // order_edge_ring answers true when the pairs do not make exactly one loop.
  if (order_edge_ring(n_others, others, pairs, r.ring, r.tets, &open) || open > 1) return 0;
  r.open = open;
  return n_others;
}

// 0: refused, 1: gathered; *stop set when the call must end with 0 at once.
int gather(edge_ring& r, const call_args& a, double* Kt, int* old_flat, float* V) {
  element* others[MAX_TETS];
  int n_others = 0, err = 0;
  r.n_tets = find_edge_neighbors(r.ends[0], r.ends[1], MAX_TETS, r.tets, r.ring, &n_others, others, &r.open, &err);
  if (err) return 0;
  const bool surface_only = (a.flags & (REMOVE_SURFACE | REMOVE_SURFACE_ZERO)) != 0;
  r.tet10 = false;
  if (r.n_tets == 0 && !surface_only && n_others > 0) {
    // Without linear tetrahedra the other elements must make a ring of ten-node ones.
    r.n_tets = build_tet10_ring(r, n_others, others);
    if (r.n_tets == 0) return 0;
    r.tet10 = true;
    n_others = 0;
  }
  if (r.open == 2) return 0;
  r.n_ring = r.n_tets > 0 ? r.n_tets + r.open : 0;
  for (int k = 0; k < r.n_tets; ++k)
    if (!r.tets[k]->ismutable() || selector_mode(a.selector, r.tets[k]) == 0) return 0;
  r.n_tris = 0;
  for (int i = 0; i < n_others; ++i) {
    element* o = others[i];
    if (selector_mode(a.selector, o) == 0 || o->type() != TRI_3 || !o->ismutable()) return 0;
    if (r.n_tris == 2) return 0;
    r.tris[r.n_tris++] = o;
  }
  if ((a.flags & REMOVE_NO_TRIANGLES) && r.n_tris > 0) return 0;
  if (r.n_tets == 1 && r.n_tris == 0) return 0;
  if (r.n_tris == 1) return 0;
  if (r.n_tris == 2 && r.tris[0]->id() != r.tris[1]->id()) return 0;
  if (r.n_tets > 0 && r.open && r.n_tris != 2) {
    if (a.flags & REMOVE_NEED_CLOSED_OPEN_RING) return 0;
    if (r.n_ring >= 2 && opening_overlaps(r)) return 0;
  }
  if (r.n_tets > 0 && r.open && r.n_tris == 2) {
    edge_ring other;
    element* oo[MAX_TETS];
    int no = 0, oerr = 0, oopen = 0;
    int n = find_edge_neighbors(r.ring[0], r.ring[r.n_ring - 1], MAX_TETS, other.tets, other.ring, &no, oo, &oopen,
                                &oerr);
    if (oerr) return 0;
    if (n > 0) {
      bool shared = false;
      for (int i = 0; i < n && !shared; ++i)
        for (int k = 0; k < r.n_tets; ++k)
          if (other.tets[i] == r.tets[k]) shared = true;
      if (!shared) return 0;
    }
  }
  if (r.n_ring > 0 && 2 * (r.n_ring - 2) > MAX_TETS) return 0;
  for (int t = 0; t < r.n_tris; ++t)
    for (int i = 0; i < 3; ++i)
      if (!r.tris[t]->vert(i)) {
        myprintf("illegal triangle\n");
        return 0;
      }
  if (a.flags & REMOVE_SURFACE) {
    for (int t = 0; t < r.n_tris; ++t) {
      float q = a.tri_quality(r.tris[t]->vert(0), r.tris[t]->vert(1), r.tris[t]->vert(2), r.tris[t]);
      if (q < *V) *V = q;
    }
  } else if (a.flags & REMOVE_SURFACE_ZERO) {
    *V = 0.0f;
  }
  const tet_vertex_quality_fn tq = r.tet10 ? &vertex_tet10_quality : a.ops->tet_quality;
  if (r.tet10) {
    if (vertex_tet_quality(r.ends[0], r.ends[1], r.ring[0], r.ring[1]) < 0.0) {
      if (r.open) {
        myprintf("Mesh seems to be corrupt at edge (%d,%d).\n", r.ends[0]->number(), r.ends[1]->number());
        return 0;
      }
      std::reverse(r.ring + 1, r.ring + r.n_tets);
      std::reverse(r.tets, r.tets + r.n_tets);
    }
    for (int k = 0; k < r.n_tets; ++k) {
      const double q = tq(r.ends[0], r.ends[1], r.ring[k], r.ring[(k + 1) % r.n_ring]);
      if (q < k_flat) ++*old_flat;
      if (q < *Kt) *Kt = q;
    }
    r.sign = 1;
  }
  double best_q = -1.0;
  int best_k = -1;
  for (int k = 0; k < r.n_tets && !r.tet10; ++k) {
    element* t = r.tets[k];
    double q = ring_tet_rating(tq, t);
    if (q < k_flat) ++*old_flat;
    if (q < *Kt) *Kt = q;
    if (q > best_q) {
      best_q = q;
      best_k = k;
    }
  }
  if (best_k >= 0)
    r.sign = rate(tq, r.ends[0], r.ends[1], r.ring[best_k], r.ring[(best_k + 1) % r.n_ring]) < 0 ? -1 : 1;
  if (r.n_tets > 0 && *Kt == 0.0) return 0;
  if (r.n_tris == 2) {
    r.apex[0] = apex_of(r.tris[0], r.ends[0], r.ends[1]);
    r.apex[1] = apex_of(r.tris[1], r.ends[0], r.ends[1]);
    if (!r.apex[0] || !r.apex[1]) return 0;
    if (r.apex[0] == r.apex[1]) {
      if (!a.doit && t_tests_read_only) return 0;
      myprintf("duplicate triangle encountered: deleting!\n");
      r.tris[1]->disconnect(0);
      a.mesh->free_element(r.tris[1]);
      return 0;
    }
    if (triangle_exists(r.apex[0], r.apex[1], r.ends[1]) || triangle_exists(r.apex[0], r.apex[1], r.ends[0]))
      return 0;
  }
  return 1;
}

struct fan_choice {
  int start = 0;
  double q = 1.0;
  int flat = 0;
};

// The ring's points and the first end's edges to them; left unset: each is written before use.
struct ring_points {
  ring_points() {}
  union {
    vec3 at[MAX_TETS + 2];
  };
  corner_edge from_end[MAX_TETS + 2];
};

// How far best_fan_start rates each fan.
struct fan_search {
  double bar;        // a fan is rated (pair by pair of its tetrahedra) until its worst is at or below bar
  bool losers_stop;  // and, tetrahedron by tetrahedron, until it cannot be the one chosen
  bool first_above;  // answer the first fan above bar
};

// The fan start whose worst new tetrahedron is best (the first of equals), its worst and its count
// of flat steps. The caller takes a fan only above bar. With every fan start equally preferred (no
// protected vertices) a fan is chosen only for a worst above bar and above every fan before it, so
// with losers_stop a fan is left at the first tetrahedron that rules that out: the fan chosen, and
// every number of it, are those of rating every fan in full. With first_above the first fan found
// above bar is answered, for a caller that only asks whether some fan is taken (and to whom a flat
// step cannot happen above bar).
fan_choice best_fan_start(const edge_ring& r, const call_args& a, const fan_search& how) {
  const double bar = how.bar;
  fan_choice best;
  if (r.n_tets == 0) return best;
  const tet_vertex_quality_fn tq = a.ops->tet_quality;
  const int n = r.n_ring;
  int cand[MAX_TETS + 1];
  int nc = 0;
  if (r.n_tris == 2) {
    for (int i = 0; i < n; ++i)
      if (r.ring[i] == r.apex[0] || r.ring[i] == r.apex[1]) cand[nc++] = i;
  } else if (r.open) {
    cand[nc++] = 0;
    cand[nc++] = n - 1;
  } else {
    int limit = r.n_tets < 5 ? n - 2 : n;
    for (int i = 0; i < limit; ++i) cand[nc++] = i;
  }
  best.q = -1e30;
  int best_pref = -1;
  bool any = false;
  // Every fan's first tetrahedra start at the first end and its second ones at the fan's start:
  // with vertex_tet_quality as the rating and double positions throughout, they are rated inline
  // from the first end's edges (read once) and the start's (once a fan), to the same bits.
  bool inline_rating = tq == &vertex_tet_quality && r.ends[0]->precision() != 1;
  for (int i = 0; i < n && inline_rating; ++i) inline_rating = r.ring[i]->precision() != 1;
  vec3 end1;
  ring_points points;
  const vec3* at = points.at;
  corner_edge* from_end = points.from_end;
  if (inline_rating) {
    vec3 end0;
    r.ends[0]->get_double(end0);
    r.ends[1]->get_double(end1);
    for (int i = 0; i < n; ++i) r.ring[i]->get_double(points.at[i]);
    inline_rating = corner_points_finite(end0, &end1, 1) && corner_points_finite(end0, at, n);
    for (int i = 0; i < n && inline_rating; ++i) from_end[i] = corner_edge_of(end0, at[i]);
  }
  for (int c = 0; c < nc; ++c) {
    int i = cand[c];
    int pref = 1;
    if (!r.open && a.n_protected > 0 &&
        (is_protected(a, r.ring[(i + n - 1) % n]) || is_protected(a, r.ring[(i + 1) % n])))
      pref = 0;
    double q = 1.0;
    int flat = 0;
    corner_edge start_to_end1 = {}, start_to_prev = {};
    if (inline_rating) {
      start_to_end1 = corner_edge_of(at[i], end1);
      start_to_prev = corner_edge_of(at[i], at[(i + 1) % n]);
    }
    const double stop = how.losers_stop && any && best.q > bar ? best.q : bar;
    for (int j = i + 2; j <= i + n - 1; ++j) {
      base_vertex* rj1 = r.ring[(j - 1) % n];
      base_vertex* rj = r.ring[j % n];
      double s = r.sign * (inline_rating ? corner_shape(from_end[i], from_end[(j - 1) % n], from_end[j % n])
                                         : tq(r.ends[0], r.ring[i], rj1, rj));
      if (s < q) q = s;
      if (q < k_flat) ++flat;
      if (how.losers_stop && q <= stop) break;
      if (inline_rating) {
        const corner_edge start_to_this = corner_edge_of(at[i], at[j % n]);
        s = r.sign * corner_shape(start_to_end1, start_to_prev, start_to_this);
        start_to_prev = start_to_this;
      } else {
        s = r.sign * tq(r.ring[i], r.ends[1], rj1, rj);
      }
      if (s < q) q = s;
      if (q < k_flat) ++flat;
      if (q <= stop) break;
    }
    if (!any || q > best.q || (pref > best_pref && q > k_flat)) {
      any = true;
      best.q = q;
      best.start = i;
      best.flat = flat;
      best_pref = pref;
      if (how.first_above && q > bar) return best;
    }
  }
  return best;
}

int remove_edge(base_vertex* v1, base_vertex* v2, int depth, const call_args& a, int strict, float deviation);
int remove_gathered(edge_ring& r, int depth, const call_args& a, int strict, float deviation, bool has_copy,
                    base_vertex* t1, base_vertex* t2, double Kt, int old_flat, float V);

struct saved_tet {
  base_vertex* nodes[4];
  int number, id, extnum;
};

saved_tet save_tet(const element* t) {
  saved_tet s{{t->vert(0), t->vert(1), t->vert(2), t->vert(3)}, t->number(), t->id(), t->extnum()};
  return s;
}

// The worst quality of the tetrahedra at p, turned the way the mesh's tetrahedra turn (an
// inverted one counts as 0 or below).
double star_quality(base_vertex* p, tet_vertex_quality_fn tq, bool positive) {
  double worst = 1.0;
  element* e;
  for (int i = vertex_incidence_first(p, e); e; i = vertex_incidence_next(e, i)) {
    if (e->type() != TETRA_4) continue;
    double q = tq(e->vert(0), e->vert(1), e->vert(2), e->vert(3));
    if (!positive) q = -q;
    if (q < worst) worst = q;
  }
  return worst;
}

// The other nodes of the elements at p, each once, at most max.
int star_vertices(base_vertex* p, base_vertex** out, int max) {
  int n = 0;
  element* e;
  for (int i = vertex_incidence_first(p, e); e; i = vertex_incidence_next(e, i))
    for (int k = 0; k < e->n_verts(); ++k) {
      base_vertex* w = e->vert(k);
      bool seen = w == p;
      for (int j = 0; j < n && !seen; ++j) seen = out[j] == w;
      if (!seen && n < max) out[n++] = w;
    }
  return n;
}

// Back from the tetrahedra at p, made by an open-ring insertion (and the removal after it), to
// the three the insertion reused. False, with nothing changed, when p's elements are not what
// that leaves.
bool undo_insertion(base_vertex* p, element* const old[3], const saved_tet saved[3], unstruct_mesh* mesh) {
  element* star[16];
  int n = 0;
  element* e;
  for (int i = vertex_incidence_first(p, e); e; i = vertex_incidence_next(e, i)) {
    if (n == 16 || e->type() != TETRA_4) return false;
    star[n++] = e;
  }
  int reused = 0;
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < 3; ++j) reused += star[k] == old[j];
  if (n != 8 || reused != 3) return false;
  auto* store = dynamic_cast<smoother_mesh*>(mesh);
  edit_observers* obs = store ? &store->observers() : nullptr;
  if (obs) notify_before_edit(*obs, *mesh, star, n);
  for (int k = 0; k < n; ++k) star[k]->disconnect(0);
  for (int k = 0; k < n; ++k)
    if (star[k] != old[0] && star[k] != old[1] && star[k] != old[2]) mesh->free_element(star[k]);
  element* made[3];
  for (int j = 0; j < 3; ++j) {
    base_vertex* nodes[4] = {saved[j].nodes[0], saved[j].nodes[1], saved[j].nodes[2], saved[j].nodes[3]};
    old[j]->connect(nodes, saved[j].number, saved[j].id);
    old[j]->set_extnum(saved[j].extnum);
    made[j] = old[j];
  }
  forget_ring_ratings();
  mesh->free_vertex(p);
  if (obs) notify_after_edit(*obs, *mesh, made, 3);
  return true;
}

}  // namespace

check_remove_fixed_points_scope::check_remove_fixed_points_scope() : saved_scope_(t_rating_scope) {
  t_rating_scope = ++t_scopes_opened;
}
check_remove_fixed_points_scope::~check_remove_fixed_points_scope() {
  // An outer scope's ratings are kept only if it still holds: a fresh number when one lives.
  t_rating_scope = saved_scope_ ? ++t_scopes_opened : 0;
}

check_remove_read_only_scope::check_remove_read_only_scope() : saved_(t_tests_read_only) { t_tests_read_only = true; }
check_remove_read_only_scope::~check_remove_read_only_scope() { t_tests_read_only = saved_; }

int check_remove(base_vertex* v1, base_vertex* v2, int flags, int depth, unstruct_mesh* mesh, float min_quality,
                 int n_protected, base_vertex* const* protected_verts, const element_selector* selector,
                 triangle_vertex_quality_fn triangle_quality, int verbose, int doit, const tet_quality_ops* ops,
                 int strict, float deviation, int extra) {
  if (depth > 100) {
    myprintf("rediculous value for depth!\n");
    return 0;
  }
  if (depth <= 0) return 0;
  if (!v1 || !v2) {
    myprintf("null pointers in check_remove\n");
    return 0;
  }
  tet_quality_ops defaults;
  call_args a{flags,     mesh, min_quality, n_protected,           protected_verts, selector,
              triangle_quality ? triangle_quality : &vertex_triangle_quality, verbose, doit, ops ? ops : &defaults,
              extra};
  return remove_edge(v1, v2, depth, a, strict, deviation);
}

namespace {

// Whether the swaps of the edge and of its periodic copy can both be made as decided: every
// tetrahedron they make is non-flat and new, also against the other swap's, so that both go or
// neither.
using fan_quad = base_vertex*[4];
int fan_quads(const edge_ring& r, int start, fan_quad* out) {
  const int n_fan = r.n_ring - 2;
  int n = 0;
  for (base_vertex* e : r.ends)
    for (int f = 0; f < n_fan; ++f) {
      base_vertex** q = out[n++];
      q[0] = r.ring[start];
      q[1] = r.ring[(start + 1 + f) % r.n_ring];
      q[2] = r.ring[(start + 2 + f) % r.n_ring];
      q[3] = e;
    }
  return n;
}

bool same_quad(base_vertex* const a[4], base_vertex* const b[4]) {
  for (int i = 0; i < 4; ++i)
    if (a[i] != b[0] && a[i] != b[1] && a[i] != b[2] && a[i] != b[3]) return false;
  return true;
}

bool swaps_admissible(const edge_ring* const r[2], const int start[2]) {
  static thread_local fan_quad quads[2][MAX_TETS];
  int n[2] = {0, 0};
  for (int u = 0; u < 2; ++u) {
    if (!r[u] || r[u]->n_tets == 0) continue;
    if (r[u]->n_ring < 2 || 2 * (r[u]->n_ring - 2) > MAX_TETS) return false;
    n[u] = fan_quads(*r[u], start[u], quads[u]);
    for (int k = 0; k < n[u]; ++k) {
      base_vertex** q = quads[u][k];
      vec3 p[4];
      for (int i = 0; i < 4; ++i) q[i]->get_double(p[i]);
      const double o = orient3d(p[0], p[1], p[2], p[3]);
      if (o == 0.0) return false;
      if (find_duplicate_tetra(q[0], q[1], q[2], q[3], nullptr)) return false;
    }
  }
  for (int i = 0; i < n[0]; ++i)
    for (int k = 0; k < n[1]; ++k)
      if (same_quad(quads[0][i], quads[1][k])) return false;
  return true;
}

int remove_edge(base_vertex* v1, base_vertex* v2, int depth, const call_args& a, int strict, float deviation) {
  if (v1 == v2) return 0;
  // The periodic copy (twin of v1, twin of v2) goes with the edge. An edge between a vertex and
  // its own twin has no copy of its own.
  base_vertex* t1 = v1->ptwin();
  base_vertex* t2 = v2->ptwin();
  bool has_copy = t1 && t2 && t1 != v2;
  if (has_copy && t1 == v1 && t2 == v2) return 0;
  if (has_copy && t1 == v2 && t2 == v1) has_copy = false;
  edge_ring r;
  r.ends[0] = v1;
  r.ends[1] = v2;
  double Kt = 1.0;
  int old_flat = 0;
  float V = 1.0f;
  if (!gather(r, a, &Kt, &old_flat, &V)) return 0;
  // A ring of ten-node tetrahedra is rated (here and in the calls this one makes) by the ten-node
  // quality.
  tet_quality_ops tet10_ops;
  tet10_ops.tet_quality = &vertex_tet10_quality;
  call_args a10 = a;
  if (r.tet10) {
    a10.ops = &tet10_ops;
    return remove_gathered(r, depth, a10, strict, deviation, has_copy, t1, t2, Kt, old_flat, V);
  }
  return remove_gathered(r, depth, a, strict, deviation, has_copy, t1, t2, Kt, old_flat, V);
}

int remove_gathered(edge_ring& r, int depth, const call_args& a, int strict, float deviation, bool has_copy,
                    base_vertex* t1, base_vertex* t2, double Kt, int old_flat, float V) {
  base_vertex* const v1 = r.ends[0];
  base_vertex* const v2 = r.ends[1];
  edge_ring copy;
  edge_ring* c = nullptr;
  if (has_copy) {
    c = &copy;
    c->ends[0] = t1;
    c->ends[1] = t2;
    if (!gather(*c, a, &Kt, &old_flat, &V)) return 0;
    if (c->n_tets == 0 && c->n_tris == 0) c = nullptr;
  }
  if (c) {
    if (r.open && r.n_tets > 0) {
      base_vertex* other = t1 == v1 ? v2 : t2 == v2 ? v1 : nullptr;
      for (int k = 0; other && k < c->n_ring; ++k)
        if (c->ring[k] == other) return 0;
    }
    for (int k = 0; k < r.n_tets; ++k)
      for (int l = 0; l < c->n_tets; ++l)
        if (r.tets[k] == c->tets[l]) return 0;
  }
  const int flags = a.flags;
  const bool surface = (flags & (REMOVE_SURFACE | REMOVE_SURFACE_ZERO | REMOVE_SURFACE_GEOMETRY)) != 0;
  const bool deviation_mode = (flags & REMOVE_DEVIATION) && (flags & REMOVE_SURFACE);
  if (surface && (r.n_tris != 2 || (c && c->n_tris != 2 && c->n_tris != 0))) return 0;
  if (!surface) {
    if (r.n_tets == 0 && r.n_tris == 0) return 0;
    if (r.n_tets > 0 && r.open && r.n_tris == 0 && !(flags & REMOVE_SKIP_FLAT_BORDER)) {
      float sum = ring_dihedral_sum(v1, v2, r.n_tets, r.ring);
      if (sum < k_dihedral_low || sum > k_dihedral_high) return 0;
    }
  }
  const float T = a.min_quality;
  double K;
  int push = 0;
  if (!surface) {
    if (T == -1.0f) {
      if (Kt > 0.6) return 0;
      K = Kt;
    } else {
      K = Kt < T ? Kt : T;
    }
  } else {
    float w1 = a.tri_quality(v1, r.apex[0], r.apex[1], nullptr);
    float w2 = a.tri_quality(v2, r.apex[0], r.apex[1], nullptr);
    float W = w1 < w2 ? w1 : w2;
    // By the geometry: how far the old edge and the new one lie from the model's surfaces.
    bool by_quality = (flags & (REMOVE_SURFACE | REMOVE_SURFACE_ZERO)) && !deviation_mode;
    bool decided = false;
    if (!by_quality) {
      if (T > W) return 0;
      float p1[3], p2[3], a0[3], a1[3], m_old[3], m_new[3];
      v1->get_single(p1);
      v2->get_single(p2);
      r.apex[0]->get_single(a0);
      r.apex[1]->get_single(a1);
      for (int i = 0; i < 3; ++i) {
        m_old[i] = 0.5f * (p1[i] + p2[i]);
        m_new[i] = 0.5f * (a0[i] + a1[i]);
      }
      const float H = std::sqrt((p1[0] - p2[0]) * (p1[0] - p2[0]) + (p1[1] - p2[1]) * (p1[1] - p2[1]) +
                                (p1[2] - p2[2]) * (p1[2] - p2[2]));
      float I = 0.0f, X = 0.0f;
      const bool found = distance_from_geometry(m_old, &I) && distance_from_geometry(m_new, &X);
      if (!found) {
        if (!deviation_mode) return 0;
        by_quality = true;
      } else if (!deviation_mode) {
        const float G = 0.05f;
        if (I < G * H) return 0;  // the edge follows the geometry
        if (X > I) return 0;
        K = T;
        decided = true;
      } else {
        const float G = deviation > 0.0f ? deviation : 0.2f;
        if (I < G * H && X < G * H) {
          if (a.verbose > 1) myprintf("within %g percent of deviation\n", double(G * 100));
          by_quality = true;
        } else if (X > I * (1 + G)) {
          if (a.verbose > 1)
            myprintf("reject (%g > %g * %g, len = %g)\n", double(X), double(1 + G), double(I), double(H));
          return 0;
        } else if (X < I * (1 - G)) {
          if (a.verbose > 1)
            myprintf("push (%g < %g * %g, len = %g)\n", double(X), double(1 - G), double(I), double(H));
          push = 1;
          K = T;
          decided = true;
        } else {
          if (a.verbose > 1) myprintf("within %g percent of change\n", double(G * 100));
          by_quality = true;
        }
      }
    }
    if (!decided) {
      K = T == -1.0f ? V : (V < T ? V : T);
      if (!((strict ? double(V) : K) < W)) return 0;
    }
  }
  double thr = 1.1 * K < K + 1e-4 ? 1.1 * K : K + 1e-4;
  // A fan is taken only above thr, so a fan at or below it need not be rated on, unless a fan
  // start next to a protected vertex is less preferred (a fan between K and thr may then still be
  // chosen, and its numbers are those rated down to K). A test without a periodic copy asks only
  // whether some fan is taken: above thr, where no fan counts a flat step, the first one found
  // answers it.
  const bool losers_stop = a.n_protected == 0 && thr > K;
  const fan_search how{losers_stop ? thr : K, losers_stop, losers_stop && !a.doit && !c && thr >= k_flat};
  fan_choice fan = best_fan_start(r, a, how);
  fan_choice copy_fan;
  if (c) {
    copy_fan = best_fan_start(*c, a, how);
    if (copy_fan.q < fan.q) fan.q = copy_fan.q;
    fan.flat += copy_fan.flat;
  }
  bool improvement = fan.q > thr && fan.flat <= old_flat;
  if (improvement) {
    if (fan.q <= 0.0) return 0;
    if (r.n_tris == 2 && T <= 0.0f && boundary_swap_rejected(v1, v2, r.apex, r.tris)) return 0;
    if (a.verbose > 0) myprintf("about to remove edge %d %d (%d tets)\n", v1->number(), v2->number(), r.n_tets);
    if (c) {
      const edge_ring* both[2] = {&r, c};
      const int starts[2] = {fan.start, copy_fan.start};
      if (!swaps_admissible(both, starts)) return 0;
    }
    if (!a.doit) return 1;
    if (!do_edge_swap(r.n_tets, r.open, fan.start, r.ends, r.ring, r.tets, r.n_tris, r.tris, a.mesh, push, a.extra)) {
      if (a.verbose > 1) myprintf("can't do it\n");
      return 0;
    }
    // The copy was found admissible with the edge, so its swap is not refused after the first.
    if (c && !do_edge_swap(c->n_tets, c->open, copy_fan.start, c->ends, c->ring, c->tets, c->n_tris, c->tris, a.mesh,
                           push, a.extra))
      GB_ASSERT(!"the periodic copy's swap was refused after the edge's");
    if (a.verbose > 0) myprintf("removed edge %d %d\n", v1->number(), v2->number());
    if (depth - 1 != 0) {
      call_args next = a;
      const edge_ring* done[2] = {&r, c};
      for (const edge_ring* dp : done) {
        if (!dp) continue;
        const edge_ring& d = *dp;
        for (int k = 0; k < d.n_tets; ++k) {
          (void)remove_edge(d.ring[k], d.ends[0], depth - 1, next, 0, -1.0f);
          (void)remove_edge(d.ring[k], d.ends[1], depth - 1, next, 0, -1.0f);
          (void)remove_edge(d.ring[k], d.ring[(k + 1) % d.n_tets], depth - 1, next, 0, -1.0f);
        }
      }
    }
    return 1;
  }
  if (!(flags & REMOVE_TRY_NEIGHBOURS)) return 0;
  if (r.n_tris == 2 && boundary_swap_rejected(v1, v2, r.apex, r.tris)) return 0;
  call_args nested = a;
  nested.flags = flags & ~REMOVE_TRY_NEIGHBOURS;
  {
    const edge_ring* tried[2] = {&r, c};
    for (const edge_ring* tp : tried)
      for (int k = 0; tp && k < tp->n_ring; ++k) {
        base_vertex* rv = tp->ring[k];
        if (is_protected(a, rv)) continue;
        for (base_vertex* e : tp->ends) {
          if (is_protected(a, e)) continue;
          if (remove_edge(e, rv, 1, nested, strict, deviation) && remove_edge(v1, v2, depth, nested, strict, deviation))
            return 1;
        }
      }
  }
  // An open ring of three: an inner point may open it up. Only a removal changes the mesh, so a
  // mere test does not insert.
  if (c || r.tet10 || !(r.open && r.n_tets == 3)) return 0;
  edge_ring again;
  again.ends[0] = v1;
  again.ends[1] = v2;
  element* others[MAX_TETS];
  int n_others = 0, err = 0;
  again.n_tets = find_edge_neighbors(v1, v2, MAX_TETS, again.tets, again.ring, &n_others, others, &again.open, &err);
  if (err) return 0;
  if (again.n_tets == 0 && n_others == 0) return 1;
  if (again.n_tets != 3 || again.open != 1 || (flags & REMOVE_NO_INSERT) || !a.doit) return 0;
  for (int k = 0; k < 3; ++k)
    if (!again.tets[k]->ismutable() || selector_mode(a.selector, again.tets[k]) == 0) return 0;
  saved_tet saved[3];
  for (int k = 0; k < 3; ++k) saved[k] = save_tet(again.tets[k]);
  const tet_vertex_quality_fn tq = a.ops->tet_quality;
  element* t0 = again.tets[0];
  const bool positive = tq(t0->vert(0), t0->vert(1), t0->vert(2), t0->vert(3)) >= 0;
  base_vertex* p = nullptr;
  forget_ring_ratings();
  if (!insert_point_in_open_ring(again.ends, 3, again.tets, again.ring, a.mesh, &p)) return 0;
  // The point only serves the removal, and the two together must beat the ring they replace;
  // otherwise the three tetrahedra come back (a refusal must not leave worse ones behind).
  if (!remove_edge(v1, v2, 1, nested, strict, deviation) || !(star_quality(p, tq, positive) > thr)) {
    if (undo_insertion(p, again.tets, saved, a.mesh)) return 0;
    return 1;  // not undone: the edit stands, and the mesh is sound
  }
  if (depth - 1 != 0) {
    base_vertex* around[32];
    const int n = star_vertices(p, around, 32);
    for (int k = 0; k < n; ++k) (void)remove_edge(p, around[k], depth - 1, a, 0, -1.0f);
  }
  return 1;
}

}  // namespace

}  // namespace gridbrick
