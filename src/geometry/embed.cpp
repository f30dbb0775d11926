// Embedding of curves and points into surfaces: on-surface sampling, the (u,v) polyline of a curve
// on a parametric surface (projected, clamped at seams, refined), the one-coedge loops, degenerate
// curves for lone points, and the simplification of mesh curves before they enter a triangulation.
#include "geometry/embed.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "geometry/bspline.h"
#include "geometry/bspline_curve.h"
#include "geometry/curve.h"
#include "geometry/curve_dup.h"
#include "geometry/curve_ops.h"
#include "geometry/curve_projection.h"
#include "geometry/edge_table.h"
#include "geometry/param_surface.h"
#include "geometry/pre_point.h"
#include "geometry/proj_malloc.h"
#include "geometry/projection.h"
#include "geometry/surface.h"
#include "geometry/surface_command.h"
#include "geometry/pcurve_compute.h"
#include "geometry/tri_embed_point.h"
#include "geometry/tri_insert.h"
#include "geometry/tri_point_index.h"
#include "geometry/trim_loop.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {

namespace {

// Calls f(curve, end) for each link in a point's list of curve ends. A curve whose two ends are
// both at p comes up twice, once with end 0 and once with end 1, so callers that need distinct
// results must filter them. A null point gives no calls.
template <class F>
void for_curves_at(const pre_point* p, F f) {
  if (!p) return;
  const curve_record* c = p->first_curve;
  int end = p->first_curve_end;
  // Each curve can contribute at most two links, so the guard of twice the curve count plus two
  // never cuts a sound list short, but it ends the walk if the links form a cycle. An end index
  // other than 0 or 1 also stops it.
  for (int guard = 2 * pj_n_curves() + 2; c && (end == 0 || end == 1) && guard > 0; --guard) {
    GB_ASSERT(c->ends[end] == p);
    f(c, end);
    // The link is read only after f returns, so f must not relink or free the curve it is given.
    const curve_record* next = c->next[end];
    end = c->next_index[end];
    c = next;
  }
}

// Appends to out without clearing it, skipping ids already there, so repeated calls over several
// curves build one duplicate-free union in first-seen order.
void surfaces_of(const curve_record* c, std::vector<int>& out) {
  for (const coedge* e = c->coedges; e; e = e->next)
    if (e->lp && e->lp->surface) {
      const int id = e->lp->surface->id;
      if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
    }
}

float dist3f(const float* a, const float* b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// The exact-position point numbers of a triangulated surface and its edges.
struct triangulation_lookup {
  // A snapshot taken at construction. Points or triangles added to the surface later are not seen,
  // so the lookup must be used before the triangulation is changed.
  std::unordered_map<uint64_t, std::vector<int>> by_hash;
  const unstruct_surface* s;
  edge_table edges;
  explicit triangulation_lookup(const unstruct_surface* surface) : s(surface) {
    for (int i = 0; i < s->npnts; ++i) by_hash[hash(s->pnts + 3 * static_cast<int64_t>(i))].push_back(i);
    edges.add_triangles(s->root.n_triangles, s->root.tris);
  }
  // Hashes the bit patterns of the three coordinates, with no rounding, so two nearly equal points
  // count as different.
  static uint64_t hash(const float* p) {
    uint32_t b[3];
    std::memcpy(b, p, sizeof b);
    return (static_cast<uint64_t>(b[0]) * 0x9e3779b97f4a7c15ull) ^ (static_cast<uint64_t>(b[1]) << 21) ^ b[2];
  }
  int find(const float* p) const {
    auto it = by_hash.find(hash(p));
    if (it == by_hash.end()) return -1;
    // Different points can share a hash, so the coordinates themselves decide. Among coincident
    // vertices the lowest number wins, because the buckets were filled in index order.
    for (int i : it->second) {
      const float* q = s->pnts + 3 * static_cast<int64_t>(i);
      if (q[0] == p[0] && q[1] == p[1] && q[2] == p[2]) return i;
    }
    return -1;
  }
  // Accepts the -1 that find returns for an unknown point, so the results of two find calls can be
  // passed in unchecked.
  bool joined(int a, int b) const { return a >= 0 && b >= 0 && edges.find(a, b) != nullptr; }
};

bool on_surface(int surface_id, const float* p, float tol) {
  float x[3], n[3];
  if (!pj_project_point_to_surface_f(surface_id, p, tol, x, n)) return false;
  return dist3f(p, x) <= tol;
}

// The (u,v) of a point on a parametric surface within tol, refined onto the exact surface; false
// when it does not project there.
bool surface_uv(surface_record* s, const float* p, float tol, float uv[2]) {
  if (!pj_surface_is_parametric(s)) return false;
  const double d[3] = {p[0], p[1], p[2]};
  double X[3], N[3], prm[4] = {0, 0, 0, 0};
  if (!pj_project_to_ident(d, 2, s->id, X, N, prm, 0, 0, 0)) return false;
  uv[0] = static_cast<float>(prm[0]), uv[1] = static_cast<float>(prm[1]);
  // For this type the projected (u,v) is only a seed: the second projection rewrites uv, and the
  // tolerance is tested against the point that belongs to the rewritten pair. Other parametric
  // types keep the first result and are tested against X.
  if (s->type == PARAM_SURFACE_TYPE) {
    float x[3], n[3];
    pj_project_to_surface_uv_f(30, s, p, x, n, uv, 0);
    return dist3f(p, x) <= tol;
  }
  const float Xf[3] = {static_cast<float>(X[0]), static_cast<float>(X[1]), static_cast<float>(X[2])};
  return dist3f(p, Xf) <= tol;
}

}  // namespace

// With n = 0 the box stays inverted (min = FLT_MAX, max = -FLT_MAX), which callers must not take
// for a real extent.
void points_bounding_box(int n, const float* points, float min[3], float max[3]) {
  for (int k = 0; k < 3; ++k) min[k] = FLT_MAX, max[k] = -FLT_MAX;
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) {
      min[k] = std::min(min[k], points[3 * i + k]);
      max[k] = std::max(max[k], points[3 * i + k]);
    }
}

// Merges the surfaces of every curve end at the point. The count is returned even when out is
// null.
int pre_point_surfaces(int point_id, std::vector<int>* out) {
  std::vector<int> ids;
  for_curves_at(pj_pre_point(point_id), [&](const curve_record* c, int) {
    if (ids.size() < 32) surfaces_of(c, ids);
  });
  // The limit is tested before a curve is added, not per surface, so the last curve may overshoot:
  // 31 ids plus a curve with 4 new ones gives 35, cut back to 32 here.
  if (ids.size() > 32) ids.resize(32);
  if (out) *out = ids;
  return static_cast<int>(ids.size());
}

// Works in two passes: surfaces seen from end 0, less those the curve already uses, are kept, and
// then those also seen from end 1 are reported. With own {1}, end 0 giving {1,2,3} and end 1
// giving {3,4,1}, kept is {2,3} and the result is {3}. Returns 0 when the curve or either of its
// end points is missing.
int curve_common_surfaces(int curve_id, int max, int* out, printer_fn printer) {
  const curve_record* c = pj_curve(curve_id);
  if (!c || !c->ends[0] || !c->ends[1]) return 0;
  constexpr size_t k_limit = 1000;
  std::vector<int> own;
  surfaces_of(c, own);
  if (own.size() > k_limit) {
    if (printer) printer("more than %d surfaces at curve %s\n", static_cast<int>(k_limit), c->name);
    own.resize(k_limit);
  }
  std::vector<int> kept;
  bool overflow = false;
  for_curves_at(c->ends[0], [&](const curve_record* o, int) {
    if (o == c) return;
    std::vector<int> s;
    surfaces_of(o, s);
    for (int id : s) {
      if (std::find(own.begin(), own.end(), id) != own.end() || std::find(kept.begin(), kept.end(), id) != kept.end())
        continue;
      if (kept.size() >= k_limit) {
        if (!overflow) myprintf("n common surfaces exceeds %d\n", static_cast<int>(k_limit));
        overflow = true;
        continue;
      }
      kept.push_back(id);
    }
  });
  int n = 0;
  for_curves_at(c->ends[1], [&](const curve_record* o, int) {
    if (o == c) return;
    std::vector<int> s;
    surfaces_of(o, s);
    for (int id : s) {
      auto it = std::find(kept.begin(), kept.end(), id);
      if (it == kept.end()) continue;
      // A match is taken out of kept by overwriting it with the last entry, so a surface met again
      // through another curve is not reported twice. Matches beyond max are dropped without being
      // counted.
      if (n < max && out) out[n++] = id;
      *it = kept.back();
      kept.pop_back();
    }
  });
  return n;
}

// Returns 0 for a null curve or surface as well as on success, so 0 alone does not prove that a
// loop was added. Without usable uv on a parametric surface the pcurve is computed from the curve.
int add_curve_loop(curve_record* c, surface_record* s, float, printer_fn, int count, const float* uv) {
  if (!c || !s) return 0;
  const bool parametric = pj_surface_is_parametric(s) != 0;
  std::unique_ptr<pcurve> computed;
  if (parametric && (!uv || count < 1)) {
    // Done before anything is linked, so a failure returns 1 with the curve and the surface
    // unchanged.
    computed = compute_pcurve(c, s, 0, 0, nullptr, nullptr, 0, 0);
    if (!computed) return 1;
  }
  auto lp = std::make_unique<loop>();
  lp->first_word = 0;
  auto e = std::make_unique<coedge>();
  // The coedge is held through a pointer from here on, so its address stays the same when
  // ownership moves into the loop below.
  coedge_link_curve(*e, c);
  e->lp = lp.get();
  if (computed) {
    e->p_curve = std::move(computed);
  } else if (parametric) {
    e->p_curve = std::make_unique<pcurve>();
    for (int k = 0; k < 2 * count; ++k) e->p_curve->pnts.push_back(static_cast<double>(uv[k]));
  }
  lp->coedges.push_back(std::move(e));
  lp->surface = s;
  // The array grows by one slot per loop, and the surface takes over the released loop. The
  // realloc may move the array, so pointers into s->loops must not be kept across this call.
  s->loops = static_cast<loop**>(proj_realloc(s->loops, sizeof(loop*) * static_cast<uint64_t>(s->n_loops + 1)));
  s->loops[s->n_loops++] = lp.release();
  return 0;
}

// Bisects segments in repeated passes until each one is marked done, keeping points and uv the
// same length and in the same order. It returns without changes for a surface with no spline, for
// fewer than two points, or when uv holds fewer than n pairs.
void refine_curve_uv(std::vector<float>& points, surface_record* s, std::vector<float>& uv, float tol,
                     const curve_record* curve) {
  param_surface* ps = as_param_surface(s);
  if (!ps || !ps->spline) return;
  int n = static_cast<int>(points.size() / 3);
  if (n < 2 || static_cast<int>(uv.size()) < 2 * n) return;
  double lo[2], hi[2];
  int closed[2];
  for (int d = 0; d < 2; ++d) {
    lo[d] = param_surface_param_min(ps, d);
    hi[d] = param_surface_param_max(ps, d);
  }
  closed[0] = param_surface_closed_u(ps);
  closed[1] = param_surface_closed_v(ps);
  if (tol < 0.0f) {
    int relative = 0;
    float t = get_triangulation_tolerance(&relative);
    // A relative tolerance is scaled by the straight distance between the first and last points,
    // not by the length along the polyline.
    if (relative) t *= dist3f(&points[0], &points[3 * static_cast<size_t>(n - 1)]);
    for (int k = 1; k + 1 < n; ++k) {
      const float* a = &points[3 * static_cast<size_t>(k - 1)];
      const float* m = &points[3 * static_cast<size_t>(k)];
      const float* b = &points[3 * static_cast<size_t>(k + 1)];
      float ab[3], am[3], cr[3];
      for (int q = 0; q < 3; ++q) ab[q] = b[q] - a[q], am[q] = m[q] - a[q];
      cr[0] = ab[1] * am[2] - ab[2] * am[1], cr[1] = ab[2] * am[0] - ab[0] * am[2], cr[2] = ab[0] * am[1] - ab[1] * am[0];
      const float lab = std::sqrt(ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2]);
      // The distance of a point from the chord of its neighbours is |ab x am| / |ab|. For a =
      // (0,0,0), m = (1,0.1,0), b = (2,0,0) that is 0.2 / 2 = 0.1. Taking the largest means
      // refinement is no finer than the bends already present in the input.
      if (lab > 0) t = std::max(t, std::sqrt(cr[0] * cr[0] + cr[1] * cr[1] + cr[2] * cr[2]) / lab);
    }
    float mn[3], mx[3];
    points_bounding_box(n, points.data(), mn, mx);
    float big = 0;
    for (int q = 0; q < 3; ++q) big = std::max({big, std::fabs(mn[q]), std::fabs(mx[q])});
    // The floor follows the largest absolute coordinate, so float rounding far from the origin
    // does not force endless splitting: coordinates up to 1000 give at least 0.01.
    tol = std::max(t, 1e-5f * big);
  }
  // The number of points that may still be inserted. With a curve and n = 10 it is 500 - 10 = 490;
  // with n = 200 it is 800 - 200 = 600. Without a curve the total is capped at 2000.
  int budget = (curve ? std::max(500, 4 * n) : 2000) - n;
  // One flag per segment, so always one fewer than the points. A finished segment is copied
  // through later passes without being projected again.
  std::vector<uint8_t> done(static_cast<size_t>(n - 1), 0);
  for (bool inserted = true; inserted;) {
    inserted = false;
    std::vector<float> np(points.begin(), points.begin() + 3), nuv(uv.begin(), uv.begin() + 2);
    std::vector<uint8_t> ndone;
    for (int k = 1; k < n; ++k) {
      const float* A = &points[3 * static_cast<size_t>(k - 1)];
      const float* B = &points[3 * static_cast<size_t>(k)];
      const float* ua = &uv[2 * static_cast<size_t>(k - 1)];
      const float* ub = &uv[2 * static_cast<size_t>(k)];
      bool seg_done = done[static_cast<size_t>(k - 1)] != 0;
      // A segment running from one limit of a closed direction to the other is a jump across the
      // seam. The mean of 0 and 1 would be 0.5, on the far side of the surface, so such a segment
      // is never split.
      for (int d = 0; d < 2 && !seg_done; ++d)
        if (closed[d] && hi[d] - lo[d] > 1e-10 &&
            ((std::fabs(ua[d] - lo[d]) < 1e-10 && std::fabs(ub[d] - hi[d]) < 1e-10) ||
             (std::fabs(ua[d] - hi[d]) < 1e-10 && std::fabs(ub[d] - lo[d]) < 1e-10)))
          seg_done = true;
      float M[3], Muv[2];
      if (!seg_done) {
        double m[3] = {0.5 * (A[0] + B[0]), 0.5 * (A[1] + B[1]), 0.5 * (A[2] + B[2])};
        if (curve) {
          double on[3], tan[3];
          curve_proj_record rec;
          // The chord midpoint is first moved onto the curve, so that inserted points follow the
          // curve rather than the chord. If that projection fails, the chord midpoint is used.
          if (pj_project_to_curve_unlimited(curve->id, m, on, tan, &rec)) std::memcpy(m, on, sizeof m);
        }
        double w[2] = {0.5 * (ua[0] + ub[0]), 0.5 * (ua[1] + ub[1])};
        // Kept apart because the projection below rewrites w. The surface point at this plain mean
        // is what a straight (u,v) segment would give at its middle.
        const double plain[2] = {w[0], w[1]};
        double X[3], N[3];
        std::memcpy(X, m, sizeof X);
        pj_project_to_surface_uv(30, s, m, X, N, w, 0, 0, 0);
        for (int d = 0; d < 2 && curve && !seg_done; ++d) {
          const double du = std::fabs(ub[0] - ua[0]), dv = std::fabs(ub[1] - ua[1]);
          const int major = du >= dv ? 0 : 1;
          // The projected middle must stay between the segment's ends, with some slack: 1% of the
          // segment's own span in the direction it mainly runs, 1% of the whole parameter range in
          // the other. From (0,5) to (1,5) on a 0..10 range, u may stray by 0.01 and v by 0.1.
          // Beyond that the projection has landed elsewhere, and the segment is left alone.
          const double margin = d == major ? 0.01 * std::fabs(ub[d] - ua[d]) : 0.01 * (hi[d] - lo[d]);
          if (w[d] < std::min(ua[d], ub[d]) - margin || w[d] > std::max(ua[d], ub[d]) + margin) seg_done = true;
        }
        double P[3];
        if (!seg_done && pj_eval_surface(s->id, plain, P, 0) == 0) {
          const float Pf[3] = {static_cast<float>(P[0]), static_cast<float>(P[1]), static_cast<float>(P[2])};
          const float Xf[3] = {static_cast<float>(X[0]), static_cast<float>(X[1]), static_cast<float>(X[2])};
          // The segment is fine enough once the straight (u,v) middle and the projected middle
          // agree in space. An exhausted budget marks every remaining segment done, which
          // guarantees that the outer loop ends.
          if (dist3f(Xf, Pf) < tol || budget <= 0) seg_done = true;
          M[0] = Xf[0], M[1] = Xf[1], M[2] = Xf[2];
          Muv[0] = static_cast<float>(w[0]), Muv[1] = static_cast<float>(w[1]);
        } else {
          seg_done = true;
        }
      }
      if (!seg_done) {
        np.insert(np.end(), M, M + 3);
        nuv.insert(nuv.end(), Muv, Muv + 2);
        // Two flags for the two halves, both to be tested in the next pass.
        ndone.push_back(0);
        ndone.push_back(0);
        --budget;
        inserted = true;
      } else {
        ndone.push_back(1);
      }
      np.insert(np.end(), B, B + 3);
      nuv.insert(nuv.end(), ub, ub + 2);
    }
    points.swap(np);
    uv.swap(nuv);
    done.swap(ndone);
    n = static_cast<int>(points.size() / 3);
  }
  // Across a seam of a shifted direction the (u,v) list continues on the other side of the period.
  const uint8_t shift[2] = {ps->shift_u, ps->shift_v};
  for (int d = 0; d < 2; ++d) {
    if (!shift[d]) continue;
    const float period = static_cast<float>(std::fabs(hi[d] - lo[d])), threshold = 0.7f * period;
    const float h = static_cast<float>(hi[d]);
    for (int k = 1; k < n; ++k) {
      float& a = uv[2 * static_cast<size_t>(k - 1) + static_cast<size_t>(d)];
      float& b = uv[2 * static_cast<size_t>(k) + static_cast<size_t>(d)];
      if (std::fabs(a - b) <= threshold) continue;
      // With a range of 0..1, a = 1.05 followed by b = 0.02 turns b into 1.02. Because b is
      // changed in place, it is the a of the next step, so a following 0.04 becomes 1.04 and the
      // shift carries along the list. The branch below does the same the other way.
      if (a > h && h > b && std::fabs(a - (b + period)) < threshold) {
        b += period;
        myprintf("refined curve adjusted\n");
      } else if (a < h && h < b && std::fabs(a - (b - period)) < threshold) {
        b -= period;
        myprintf("refined curve adjusted\n");
      } else {
        myprintf("refined curve cannot be adjusted\n");
      }
    }
  }
}

// Both output arrays need room for three entries. A result of 3 means three or more, since the
// scan stops there.
int mesh_curve_edges_at_point(const mesh_curve* c, int point, int* others, int* edges) {
  int n = 0;
  for (int e = 0; e < c->n_edges() && n < 3; ++e) {
    const int a = c->edges()[2 * e], b = c->edges()[2 * e + 1];
    if (a != point && b != point) continue;
    others[n] = a == point ? b : a;
    edges[n] = e;
    ++n;
  }
  return n;
}

// Orders edges by first and then second point, without swapping the ends of an edge. Edge numbers
// obtained before the call are no longer valid.
void mesh_curve_sort_edges(mesh_curve* c) {
  const int m = c->n_edges();
  std::vector<std::pair<int, int>> e(static_cast<size_t>(m));
  for (int i = 0; i < m; ++i) e[static_cast<size_t>(i)] = {c->edges()[2 * i], c->edges()[2 * i + 1]};
  std::sort(e.begin(), e.end());
  for (int i = 0; i < m; ++i) c->edges()[2 * i] = e[static_cast<size_t>(i)].first, c->edges()[2 * i + 1] = e[static_cast<size_t>(i)].second;
}

// Removes nearly straight points and short spurs by editing the edge list alone, then compacts the
// points left without edges. Curves of fewer than two points return at once, which keeps one-point
// curves intact.
void simplify_curve_for_embedding(mesh_curve* c, float tol, surface_record* s, int) {
  if (!c || c->n_pnts < 2) return;
  mesh_curve_sort_edges(c);
  const unstruct_surface* target =
      s && s->type == UNSTRUCT_SURFACE_TYPE ? static_cast<const unstruct_surface*>(s) : nullptr;
  auto P = [&](int i) { return c->pnts + 3 * static_cast<int64_t>(i); };
  // Decides whether point i can go, leaving a direct edge from a to b. The curve must run forward
  // through it, bend little, and stay within tol of the new edge. A zero-length side gives a dot
  // product of 0 and keeps the point.
  auto removable = [&](int i, int a, int b) {
    const float *M = P(i), *A = P(a), *B = P(b);
    float ma[3], bm[3];
    for (int k = 0; k < 3; ++k) ma[k] = M[k] - A[k], bm[k] = B[k] - M[k];
    const float dot = ma[0] * bm[0] + ma[1] * bm[1] + ma[2] * bm[2];
    if (!(dot > 0)) return false;
    const float cr[3] = {ma[1] * bm[2] - ma[2] * bm[1], ma[2] * bm[0] - ma[0] * bm[2], ma[0] * bm[1] - ma[1] * bm[0]};
    const float l1 = ma[0] * ma[0] + ma[1] * ma[1] + ma[2] * ma[2], l2 = bm[0] * bm[0] + bm[1] * bm[1] + bm[2] * bm[2];
    // Compares the squared sine of the bend with 1e-4, a bend of about 0.57 degrees. For A =
    // (0,0,0), M = (1,0.004,0), B = (2,0,0) the squared cross product is 6.4e-5 against about
    // 1e-4, so the bend passes; the offset of 0.004 must still be within tol.
    if (cr[0] * cr[0] + cr[1] * cr[1] + cr[2] * cr[2] > 1e-4f * l1 * l2) return false;
    float ab[3], am[3];
    for (int k = 0; k < 3; ++k) ab[k] = B[k] - A[k], am[k] = M[k] - A[k];
    const float lab = ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2];
    const float t = lab > 0 ? (am[0] * ab[0] + am[1] * ab[1] + am[2] * ab[2]) / lab : 0.0f;
    float d2 = 0;
    for (int k = 0; k < 3; ++k) d2 += (am[k] - t * ab[k]) * (am[k] - t * ab[k]);
    if (d2 > tol * tol) return false;
    // A point that lands on a vertex of the triangulation of its own stays.
    return !(target && snaps_to_own_vertex(A, M, B, s));
  };
  // Fills the gap with the last edge, so the sorted order is lost and that edge changes its
  // number. Edge numbers held by the caller must be looked up again afterwards.
  auto remove_edge = [&](int e) {
    const int last = c->n_edges() - 1;
    c->edges()[2 * e] = c->edges()[2 * last];
    c->edges()[2 * e + 1] = c->edges()[2 * last + 1];
    c->root.n_edges = last;
  };
  for (int i = 0; i < c->n_pnts; ++i) {
    int others[3], edges[3];
    const int k = mesh_curve_edges_at_point(c, i, others, edges);
    // Two edges leading to the same neighbour are left alone, since merging them would give an
    // edge from a point to itself.
    if (k == 2 && others[0] != others[1] && removable(i, others[0], others[1])) {
      // The first edge is stretched over the gap and the second removed. edges[0] is always the
      // lower number, so moving the last edge into slot edges[1] cannot overwrite the stretched
      // one.
      c->edges()[2 * edges[0]] = others[0];
      c->edges()[2 * edges[0] + 1] = others[1];
      remove_edge(edges[1]);
    } else if (k == 1) {
      int po[3], pe[3];
      const int kp = mesh_curve_edges_at_point(c, others[0], po, pe);
      // Point i is the loose end of a spur on a junction. If the curve runs straight through the
      // junction between two other neighbours, the spur's edge is dropped, which leaves i without
      // edges.
      if (kp >= 3) {
        int rest[2], nr = 0;
        for (int q = 0; q < kp; ++q)
          if (po[q] != i && nr < 2) rest[nr++] = po[q];
        if (nr == 2 && removable(others[0], rest[0], rest[1])) remove_edge(edges[0]);
      }
    }
  }
  // Renumbering: points on no edge go; coordinates and per-point sizes move down together.
  std::vector<int> map(static_cast<size_t>(c->n_pnts), -1);
  // In the map -1 means on no edge and 0 only marks a point as used; the next loop replaces the 0
  // with the new number.
  for (int e = 0; e < 2 * c->n_edges(); ++e) map[static_cast<size_t>(c->edges()[e])] = 0;
  int n_new = 0;
  for (int i = 0; i < c->n_pnts; ++i) {
    if (map[static_cast<size_t>(i)] < 0) continue;
    map[static_cast<size_t>(i)] = n_new;
    // New numbers never exceed old ones, so moving downwards in order overwrites no point still to
    // be read. If only point 1 of 0..3 is unused, 2 becomes 1 and 3 becomes 2.
    if (n_new != i) {
      std::memcpy(c->pnts + 3 * static_cast<int64_t>(n_new), c->pnts + 3 * static_cast<int64_t>(i), 3 * sizeof(float));
      if (c->sizearray) c->sizearray[n_new] = c->sizearray[i];
    }
    ++n_new;
  }
  // Every edge removal above strands its point i, so an unchanged count means that no edge was
  // removed either.
  if (n_new == c->n_pnts) return;
  for (int e = 0; e < 2 * c->n_edges(); ++e) {
    const int nn = map[static_cast<size_t>(c->edges()[e])];
    GB_ASSERT(nn >= 0 && nn < n_new);
    c->edges()[e] = nn;
  }
  c->n_pnts = n_new;
  // End points, search data and box were built for the old points and numbers, so they are reset
  // only after the edges and n_pnts are final.
  mesh_curve_clear_end_points(c);
  mesh_curve_free_search(c);
  mesh_curve_set_box(c);
  mesh_curve_initialize_search(c);
}

// Changes both arguments: the curve may lose points, and the triangulation gains vertices and
// edges. Failures are reported through the printer and skipped, so the remaining points and edges
// are still tried.
void embed_mesh_curve_in_triangulation(mesh_curve* c, unstruct_surface* s, float tol, printer_fn printer) {
  auto say = [&](const char* text) {
    if (printer) printer("%s", text);
  };
  auto P = [&](int i) { return c->pnts + 3 * static_cast<int64_t>(i); };
  // This pass only warns. Its projections are thrown away, because each later insertion changes
  // the triangles they would refer to.
  for (int i = 0; i < c->n_pnts; ++i) {
    if (surface_find_point(s, P(i)) >= 0) continue;
    float x[3], n[3];
    embed_projection at;
    if (!project_point_for_embedding(P(i), s, tol, x, n, &at) || dist3f(P(i), x) > tol) say("inserting out of tolerance\n");
  }
  simplify_curve_for_embedding(c, tol, s, 0);
  // The second call sorts the edges again and can drop junctions that lost a spur in the first. A
  // junction numbered below its spur's end had already been passed by then.
  simplify_curve_for_embedding(c, tol, s, 0);
  // Sized after the simplification, which may have reduced n_pnts. Points on no edge keep FLT_MAX,
  // so tol alone applies to them.
  std::vector<float> shortest(static_cast<size_t>(c->n_pnts), FLT_MAX);
  for (int e = 0; e < c->n_edges(); ++e) {
    const int a = c->edges()[2 * e], b = c->edges()[2 * e + 1];
    const float len = dist3f(P(a), P(b));
    shortest[static_cast<size_t>(a)] = std::min(shortest[static_cast<size_t>(a)], len);
    shortest[static_cast<size_t>(b)] = std::min(shortest[static_cast<size_t>(b)], len);
  }
  for (int i = 0; i < c->n_pnts; ++i) {
    if (surface_find_point(s, P(i)) >= 0) continue;
    float x[3], n[3];
    embed_projection at;
    // The projection is made just before the insertion so that it refers to the current triangles.
    // If it fails within tol, an unlimited search follows, and the point is inserted even when it
    // is farther away than tol.
    if (!project_point_for_embedding(P(i), s, tol, x, n, &at)) {
      if (!project_point_for_embedding(P(i), s, FLT_MAX, x, n, &at)) {
        say("error projecting\n");
        continue;
      }
      const float d = dist3f(P(i), x);
      if (printer) {
        if (d > tol)
          printer("dist = %g tol = %g\n", d, tol);
        else
          printer("project without search missed proj\n");
      }
    }
    (void)embed_point_in_triangulation(P(i), s, at, std::min(tol, 0.5f * shortest[static_cast<size_t>(i)]), printer);
    // The tolerance passed above is at most half the shortest edge at the point, so the ranges of
    // two neighbours on the curve cannot overlap: tol 0.1 with a 0.04 edge gives 0.02. Success is
    // judged by finding the position among the vertices, not by the call's result.
    if (surface_find_point(s, P(i)) < 0) say("error embeding point\n");
  }
  // Runs after all the points are in, because both ends must already be vertices. They are looked
  // up by position, since curve and surface number their points separately.
  for (int e = 0; e < c->n_edges(); ++e) {
    const int a = surface_find_point(s, P(c->edges()[2 * e])), b = surface_find_point(s, P(c->edges()[2 * e + 1]));
    if (a < 0 || b < 0) {
      say("could not find point in surface\n");
      continue;
    }
    if (unstruct_surface_edge_triangle(s, a, b) < 0 && include_edge(s, a, b, 0) == 0 && printer)
      printer("error including curve %s in surface %s\n", c->name, s->name);
  }
}

// Tests samples first, then tries merging with a duplicate, and only after that changes the
// triangulation or builds (u,v) and adds the loop. Surfaces that are themselves faces are refused.
int embed_curve_in_surface(int curve_id, int surface_id, float tol, printer_fn printer) {
  curve_record* c = pj_curve(curve_id);
  surface_record* s = pj_surface(surface_id);
  if (!c || !s || s->type == FACE_SURFACE_TYPE) return 0;
  const bool triangulated = s->type == UNSTRUCT_SURFACE_TYPE;
  std::unique_ptr<triangulation_lookup> look =
      triangulated ? std::make_unique<triangulation_lookup>(static_cast<unstruct_surface*>(s)) : nullptr;
  // Every sample must lie on the surface.
  std::vector<float> samples;
  if (c->curve_type == PARAMETRIC_CURVE) {
    const auto* b = static_cast<const bspline_curve*>(c);
    if (b->spline.ndirs() < 2 || b->spline.dirs[1].knots.empty()) return 0;
    const double t0 = b->spline.dirs[1].knots.front(), t1 = b->spline.dirs[1].knots.back();
    // Ten evenly spaced parameters including both ends: knots from 0 to 3 give 0, 1/3, 2/3 and so
    // on up to 3.
    for (int k = 0; k < 10; ++k) {
      float p[3];
      (void)eval_curve(b->spline, t0 + (t1 - t0) * k / 9.0, p, nullptr, 3, nullptr);
      samples.insert(samples.end(), p, p + 3);
    }
  } else if (c->curve_type == MESH_CURVE) {
    const auto* m = static_cast<const mesh_curve*>(c);
    samples.assign(m->pnts, m->pnts + 3 * static_cast<int64_t>(m->n_pnts));
    for (int e = 0; e < m->n_edges(); ++e) {
      const float* a = m->pnts + 3 * static_cast<int64_t>(m->edges()[2 * e]);
      const float* b = m->pnts + 3 * static_cast<int64_t>(m->edges()[2 * e + 1]);
      // An edge whose ends are joined in the triangulation already lies in it, so its midpoint
      // needs no test.
      if (look && look->joined(look->find(a), look->find(b))) continue;
      for (int k = 0; k < 3; ++k) samples.push_back(0.5f * (a[k] + b[k]));
    }
  } else {
    if (printer) printer("unknow curve type\n");
    return 0;
  }
  // With a positive tol each sample must project within it. Otherwise each must coincide exactly
  // with a vertex, so a surface that is not triangulated rejects the curve, and a curve edge not
  // yet in the mesh passes only if its midpoint is a vertex too.
  for (size_t k = 0; k < samples.size(); k += 3)
    if (tol > 0.0f ? !on_surface(surface_id, &samples[k], tol) : !(look && look->find(&samples[k]) >= 0)) return 0;
  // A curve joining the same vertices that is in the loops already: the two merge instead.
  if (c->ends[0] && c->ends[1]) {
    std::vector<int> dup(100);
    int flag = 0, n = 0;
    for (;;) {
      // A full buffer may have cut the list short, so it is doubled (100, 200, 400) and the search
      // repeated until there is room to spare.
      n = find_duplicate_curves(curve_id, static_cast<int>(dup.size()), dup.data(), 0, 2, tol, &flag, printer, nullptr);
      if (n < static_cast<int>(dup.size())) break;
      dup.resize(2 * dup.size());
    }
    bool in_loops = false;
    for (int k = 0; k < n && !in_loops; ++k)
      if (const curve_record* d = pj_curve(dup[static_cast<size_t>(k)]))
        for (const coedge* e = d->coedges; e && !in_loops; e = e->next) in_loops = e->lp && e->lp->surface == s;
    if (in_loops) {
      int merged = 0;
      merge_duplicate_curves(curve_id, tol, 0, 0, 2, printer, &merged, &flag, nullptr);
      // After a merge the surface already has a loop through the duplicate, so adding another
      // would repeat it. If nothing merged, the embedding goes on.
      if (merged > 0) return 0;
    }
  }
  // The vertex lookup built above is out of date after this call and must not be used below it.
  if (c->curve_type == MESH_CURVE && triangulated)
    embed_mesh_curve_in_triangulation(static_cast<mesh_curve*>(c), static_cast<unstruct_surface*>(s), tol, printer);
  std::vector<float> uv;
  if (pj_surface_is_parametric(s)) {
    std::vector<float> poly;
    if (c->curve_type == PARAMETRIC_CURVE) {
      int n = 0;
      const float* fp = nullptr;
      const double* dp = nullptr;
      pj_curve_apprx(curve_id, &n, &fp, &dp);
      for (int k = 0; k < 3 * n; ++k) poly.push_back(dp ? static_cast<float>(dp[k]) : fp[k]);
    } else {
      auto* m = static_cast<mesh_curve*>(c);
      // The stored point order is read as the polyline, so a curve that cannot be organized is not
      // embedded.
      if (!organized(m, 1)) return 0;
      poly.assign(m->pnts, m->pnts + 3 * static_cast<int64_t>(m->n_pnts));
    }
    const int n = static_cast<int>(poly.size() / 3);
    if (n < 1) return 0;
    uv.resize(2 * static_cast<size_t>(n));
    for (int k = 0; k < n; ++k)
      if (!surface_uv(s, &poly[3 * static_cast<size_t>(k)], tol, &uv[2 * static_cast<size_t>(k)])) return 0;
    // Every point projected above (a point that does not project stopped the embedding); the
    // interior ones must also lie on the trimmed region. A curve that lies along the surface is
    // embedded whatever the distances of its points from its ends.
    for (int k = 1; k + 1 < n; ++k) {
      float w[2] = {uv[2 * static_cast<size_t>(k)], uv[2 * static_cast<size_t>(k) + 1]};
      if (s->type == PARAM_SURFACE_TYPE && !pj_surface_uv_inside(surface_id, w)) return 0;
    }
    if (n >= 2) {
      const param_surface* ps = as_param_surface(s);
      const int closed[2] = {param_surface_closed_u(ps), param_surface_closed_v(ps)};
      for (int d = 0; d < 2; ++d) {
        if (!closed[d]) continue;
        const float lo = static_cast<float>(param_surface_param_min(ps, d)), hi = static_cast<float>(param_surface_param_max(ps, d));
        // On a closed direction an end near the seam could equally be lo or hi, and its neighbour
        // decides. For 0..1, an end at 0.9995 whose neighbour is 0.1 becomes 0. Without support
        // from the neighbour only values within a hundredth of eps are snapped, each to its own
        // side.
        const float eps = 0.001f * (hi - lo), mid = 0.5f * (lo + hi);
        for (int end = 0; end < 2; ++end) {
          float& v = uv[2 * static_cast<size_t>(end == 0 ? 0 : n - 1) + static_cast<size_t>(d)];
          const float nb = uv[2 * static_cast<size_t>(end == 0 ? 1 : n - 2) + static_cast<size_t>(d)];
          if (v > hi - eps && nb < mid)
            v = lo;
          else if (v > hi - eps / 100)
            v = hi;
          if (v < lo + eps && nb > mid)
            v = hi;
          else if (v < lo + eps / 100)
            v = lo;
        }
      }
      float mn[3], mx[3];
      points_bounding_box(n, poly.data(), mn, mx);
      const float diag = std::sqrt((mx[0] - mn[0]) * (mx[0] - mn[0]) + (mx[1] - mn[1]) * (mx[1] - mn[1]) +
                                   (mx[2] - mn[2]) * (mx[2] - mn[2]));
      const bool closed_curve = c->ends[0] && c->ends[0] == c->ends[1];
      // A closed curve smaller than four tolerances across, such as under 0.04 for tol 0.01, gains
      // nothing from refinement. The refined poly is not used afterwards; it is passed so that
      // points and (u,v) grow together.
      if (!(closed_curve && diag < 4.0f * tol)) refine_curve_uv(poly, s, uv, -1.0f, c);
    }
  }
  // Looked up again by id, because the steps above work on the shared curve and surface tables and
  // the loop must not be added to a removed record.
  if (!pj_curve(curve_id) || !pj_surface(surface_id)) return 0;
  (void)add_curve_loop(c, s, tol, printer, static_cast<int>(uv.size() / 2), uv.empty() ? nullptr : uv.data());
  return 0;
}

int embed_curve_in_common_surfaces(int curve_id, float tol, printer_fn printer) {
  int ids[1000];
  // The ids are collected before any embedding, since each new loop changes which surfaces the
  // curve already uses.
  const int n = curve_common_surfaces(curve_id, 1000, ids, printer);
  int missing = 0;
  for (int k = 0; k < n; ++k) {
    surface_record* s = pj_surface(ids[k]);
    if (s && s->topology_mark && s->type != FACE_SURFACE_TYPE) missing += embed_curve_in_surface(curve_id, ids[k], tol, printer);
  }
  return missing;
}

// Rejects in order of cost: box, shared end points, projection onto the surface, then distance to
// each loop curve. Nothing is created until all of these have passed.
int embed_point_as_degenerate_curve(pre_point* P, surface_record* s, float tol, printer_fn printer) {
  if (!P || !s) return 0;
  float mn[3], mx[3];
  s->bounding_box(mn, mx);
  double d2 = 0;
  for (int k = 0; k < 3; ++k) {
    // The gap along one axis, zero while the point is inside the box: for a range of 0..1, a
    // location of 1.5 gives 0.5.
    const double g = std::max({0.0, mn[k] - P->location[k], P->location[k] - mx[k]});
    d2 += g * g;
  }
  if (d2 > tol) return 0;
  // Already an end of a curve in one of the surface's loops.
  for (int i = 0; i < s->n_loops; ++i)
    for (const auto& e : s->loops[i]->coedges)
      if (e && e->curve && (e->curve->ends[0] == P || e->curve->ends[1] == P)) return 0;
  const float p[3] = {static_cast<float>(P->location[0]), static_cast<float>(P->location[1]),
                      static_cast<float>(P->location[2])};
  double X[3], N[3];
  if (!pj_project_point_to_surface(s->id, P->location, tol, X, N)) return 0;
  const float Xf[3] = {static_cast<float>(X[0]), static_cast<float>(X[1]), static_cast<float>(X[2])};
  if (dist3f(p, Xf) > tol) return 0;
  // The pass above compared end points by identity. This one finds points that lie on a loop curve
  // without being one of its ends.
  for (int i = 0; i < s->n_loops; ++i)
    for (const auto& e : s->loops[i]->coedges) {
      if (!e || !e->curve) continue;
      double on[3], tan[3];
      curve_proj_record rec;
      if (pj_project_to_curve_unlimited(e->curve->id, P->location, on, tan, &rec)) {
        const float onf[3] = {static_cast<float>(on[0]), static_cast<float>(on[1]), static_cast<float>(on[2])};
        if (dist3f(p, onf) <= tol) return 0;
      }
      // A one-point curve is also compared by its single coordinate, so it is found even when
      // projecting onto it fails.
      if (e->curve->curve_type == MESH_CURVE && static_cast<const mesh_curve*>(e->curve)->n_pnts == 1 &&
          dist3f(p, static_cast<const mesh_curve*>(e->curve)->pnts) <= tol) {
        if (e->curve->ends[0] == P && printer) printer("why didn't we find this?\n");
        return 0;
      }
    }
  float uv[2];
  const bool parametric = pj_surface_is_parametric(s) != 0;
  // Done before the curve is defined, so a point without a (u,v) leaves no unused curve behind.
  if (parametric && !surface_uv(s, p, tol, uv)) return 0;
  char name[1000];
  pj_unique_curve_piece_name("degen_curve", name);
  const int id = define_mesh_curve(name, P->family, 1, 0, p, nullptr, 0);
  curve_record* c = pj_curve(id);
  if (!c) return 0;
  if (add_curve_loop(c, s, tol, printer, parametric ? 1 : 0, parametric ? uv : nullptr) != 0) return 1;
  curve_set_dormant(c, 1);
  // Both ends are pushed onto the front of the point's list, saving the old head before replacing
  // it. Afterwards the list reads end 1 of c, end 0 of c, then the former first curve, so a walk
  // over the point's curves meets c twice.
  for (int end = 0; end < 2; ++end) {
    c->ends[end] = P;
    c->next[end] = P->first_curve;
    c->next_index[end] = P->first_curve_end;
    P->first_curve = c;
    P->first_curve_end = end;
  }
  return 0;
}

}  // namespace gridbrick
