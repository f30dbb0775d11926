// Classification of (u,v) points against the trim chains of a piece: the nearest feature, the
// side of it the point lies on (with the exact pcurve where the chains keep references), corner
// and ray rules, seam images and the step test of chain points.
#include "geometry/trim_classify.h"

#include <cfloat>
#include <cmath>
#include <utility>

#include "geometry/bspline.h"
#include "geometry/param_surface.h"
#include "geometry/trim_loop.h"
#include "geoprim/segment_intersect_2d.h"
#include "utils/gridbrick_error.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

// uv_step_kind treats magnitudes below this as zero and does not divide by them.
constexpr double k_flt_min = 1.1754943508222875e-38;
// The starting distance of nearest_chain_feature, which is also what dist2 reports when no point
// was tested.
constexpr double k_flt_max = 3.4028234663852886e38;

// Positive when b points to the left of a: (1,0) and (0,1) give 1. All side tests here rest on
// this sign, with the inside of a piece on the left of its boundary.
double cross2(const double* a, const double* b) { return a[0] * b[1] - a[1] * b[0]; }

// One polyline of the test: a chain's points or a coedge's pcurve.
struct polyline_view {
  // The view borrows this memory, so it must not outlive a change to the chain or pcurve it was
  // made from.
  const double* p = nullptr;
  int n = 0;
  const coedge_param_ref* refs = nullptr;
  const pcurve* pc = nullptr;  // the coedge variant
};

polyline_view view_of(int i, const uv_chain* chains, const coedge* const* coedges) {
  polyline_view v;
  if (chains) {
    const uv_chain& c = chains[i];
    v.p = c.pnts.data();
    v.n = c.npnts();
    // References are used only if there is exactly one for each point, because refine_on_pcurve
    // indexes them with point numbers.
    v.refs = c.refs.size() == static_cast<size_t>(c.npnts()) && !c.refs.empty() ? c.refs.data() : nullptr;
  } else {
    const coedge* e = coedges[i];
    GB_ASSERT(e != nullptr && e->p_curve != nullptr);
    v.pc = e->p_curve.get();
    v.p = v.pc->pnts.data();
    v.n = v.pc->npnts();
  }
  return v;
}

const double* pt(const polyline_view& v, int j) { return v.p + 2 * j; }
// The comparison is exact, so two polylines count as joined only when their end coordinates are
// equal to the last bit.
bool same_point(const double* a, const double* b) { return a[0] == b[0] && a[1] == b[1]; }

// The range of a pcurve: its own start and end where set, else the knot range.
void pcurve_range(const pcurve& pc, double* lo, double* hi) {
  const BSplineDir& d = pc.spline->dirs[1];
  *lo = (pc.flags & pcurve::k_use_start) ? pc.start : d.first_knot();
  *hi = (pc.flags & pcurve::k_use_end) ? pc.end : d.last_knot();
}

struct closest_try {
  bool ok = false;
  double t = 0.0, point[2] = {0, 0}, tangent[2] = {0, 0}, lo = 0.0, hi = 0.0;
};

// Runs one search from t0 and keeps the curve's range with the result, so that the caller can tell
// a foot inside the range from one at its ends.
closest_try try_closest(const pcurve& pc, const double uv[2], double t0, int iterations, double window) {
  closest_try r;
  pcurve_range(pc, &r.lo, &r.hi);
  r.t = t0;
  r.ok = bspline_closest_param(*pc.spline, uv, r.point, r.tangent, &r.t, iterations, window, pc.flags, pc.start,
                               pc.end) != 0;
  return r;
}

// The exact pcurve behind segment j of the polyline near uv: 1 with its tangent and the offset of
// uv from the curve point.
int refine_on_pcurve(const double uv[2], const polyline_view& v, int j, double t, double dir[2], double off[2],
                     const param_surface* s) {
  if (j < 0) return 0;
  // When a surface is given, the exact curve is consulted only if it carries this flag. A return
  // of 0 makes the callers fall back on the straight polyline step.
  if (s && !(s->flags & k_surface_ultra_thin)) return 0;
  closest_try best;
  double best_d2 = DBL_MAX;
  // Of several searches the one whose curve point is nearest to uv wins, and failed searches are
  // ignored.
  auto take = [&](const closest_try& c) {
    if (!c.ok) return;
    const double d[2] = {uv[0] - c.point[0], uv[1] - c.point[1]};
    const double d2 = d[0] * d[0] + d[1] * d[1];
    if (!best.ok || d2 < best_d2) {
      best = c;
      best_d2 = d2;
    }
  };
  if (v.pc) {
    if (v.pc->type != pcurve::k_bspline || !v.pc->spline) return 0;
    const BSplineDir& d = v.pc->spline->dirs[1];
    // A bare pcurve gives no parameter for the segment, so the search starts in the middle of the
    // knot range. With -1 the default iteration count applies, and a window of half the range to
    // either side leaves a curve without its own start or end unrestricted.
    take(try_closest(*v.pc, uv, 0.5 * (d.first_knot() + d.last_knot()), -1, 0.5));
  } else {
    if (!v.refs || j + 1 >= v.n) return 0;
    const coedge* ca = v.refs[j].edge;
    const coedge* cb = v.refs[j + 1].edge;
    if (!ca) return 0;
    const bool closed = std::hypot(pt(v, 0)[0] - pt(v, v.n - 1)[0], pt(v, 0)[1] - pt(v, v.n - 1)[1]) < 1e-9;
    auto bspline_of = [](const coedge* c) -> const pcurve* {
      return c && c->p_curve && c->p_curve->type == pcurve::k_bspline && c->p_curve->spline ? c->p_curve.get()
                                                                                              : nullptr;
    };
    const pcurve* pa = bspline_of(ca);
    if (!pa) return 0;
    // The segment joins two different coedges, so each curve is searched from the parameter of the
    // point lying on it.
    if (cb && cb != ca) {
      double o, e;
      pcurve_range(*pa, &o, &e);
      const double g = v.refs[j].t;
      take(try_closest(*pa, uv, g, 3, 0.1));
      // On a closed chain the first and last parameters mean the same place, so a point stored at
      // one end is also searched from the other. Otherwise the narrow window could hide the near
      // branch.
      if (closed && (std::fabs(g - o) < 1e-9 || std::fabs(g - e) < 1e-9))
        take(try_closest(*pa, uv, std::fabs(g - o) < 1e-9 ? e : o, 3, 0.1));
      if (const pcurve* pb = bspline_of(cb)) {
        pcurve_range(*pb, &o, &e);
        const double h = v.refs[j + 1].t;
        take(try_closest(*pb, uv, h, 3, 0.1));
        if (closed && (std::fabs(h - o) < 1e-9 || std::fabs(h - e) < 1e-9))
          take(try_closest(*pb, uv, std::fabs(h - o) < 1e-9 ? e : o, 3, 0.1));
      }
    } else {
      double o, e;
      pcurve_range(*pa, &o, &e);
      double g = v.refs[j].t;
      double h = cb ? v.refs[j + 1].t : pa->spline->dirs[1].last_knot();
      // On a closed curve a point at the join may carry either end parameter, and the one nearer
      // to the other point's parameter is chosen. With range 0 to 1, g = 0.9 and h = 0, h becomes
      // 1, so the middle of the segment is searched from 0.95 and not from 0.45 on the far side.
      if (closed) {
        if (cb) {
          if (std::fabs(h - o) < 1e-9 && std::fabs(g - o) > std::fabs(g - e))
            h = e;
          else if (std::fabs(h - e) < 1e-9 && std::fabs(g - o) < std::fabs(g - e))
            h = o;
          else if (std::fabs(g - e) < 1e-9 && std::fabs(h - o) < std::fabs(h - e))
            g = o;
          else if (std::fabs(g - o) < 1e-9 && std::fabs(h - o) > std::fabs(h - e))
            g = e;
        } else if (std::fabs(g - o) < std::fabs(g - e)) {
          h = o;
        } else if (std::fabs(g - o) < 1e-9) {
          g = e;
        }
      }
      // A t outside 0..1 means the caller has no position on the segment, as with the -1 passed
      // for corners, and the search starts halfway.
      const double start = (t >= 0 && t <= 1) ? g + (h - g) * t : g + (h - g) * 0.5;
      // Without a second reference h is just a guess, so more iterations and a wider window are
      // allowed.
      take(try_closest(*pa, uv, start, cb ? 3 : 10, cb ? 0.1 : 0.2));
    }
  }
  if (!best.ok) return 0;
  // A foot at an end of the range is refused, since there the offset need not be perpendicular to
  // the tangent and the side test could mislead. The margin scales with the range.
  const double margin = 1e-8 * std::fabs(best.hi - best.lo);
  if (!(best.t - best.lo > margin && best.hi - best.t > margin)) return 0;
  dir[0] = best.tangent[0];
  dir[1] = best.tangent[1];
  off[0] = uv[0] - best.point[0];
  off[1] = uv[1] - best.point[1];
  return 1;
}

// The widths of the seam box (a hair less, 0 for a direction without a seam): a polyline step
// as long as a width crosses the seam, a jump to the other side rather than a piece of boundary.
struct seam_widths {
  double w[2] = {0.0, 0.0};
  seam_widths(const double* lo, const double* hi) {
    // Without a box both widths stay 0, and no step counts as a jump.
    if (!lo || !hi) return;
    for (int d = 0; d < 2; ++d) {
      w[d] = hi[d] - lo[d];
      if (w[d] != 0.0) w[d] -= 1e-10;
    }
  }
  bool any() const { return w[0] != 0.0 || w[1] != 0.0; }
  bool jump(const double* a, const double* b) const {
    return (w[0] != 0.0 && std::fabs(b[0] - a[0]) >= w[0]) || (w[1] != 0.0 && std::fabs(b[1] - a[1]) >= w[1]);
  }
  // Whether step k of polyline v is such a jump (polylines of two points are never cut so).
  bool jump_at(const polyline_view& v, int k) const { return any() && v.n >= 3 && jump(pt(v, k), pt(v, k + 1)); }
  // Whether the boundary passes the seam at step k: a jump whose neighbouring steps leave the seam.
  // Beside a step that runs along the seam line the full-width step is a rim of the surface (a
  // band's edge round a cylinder), whose direction is the boundary's.
  bool passed_at(const polyline_view& v, int k) const {
    if (!jump_at(v, k)) return false;
    for (int d = 0; d < 2; ++d) {
      // Only a direction in which the step spans the full width is examined. For a u width of 1
      // and points (1,0), (1,0.5), (0,0.5), the second step is a jump, but the step before it does
      // not move in u, so it is a rim and not a passage.
      if (w[d] == 0.0 || std::fabs(pt(v, k + 1)[d] - pt(v, k)[d]) < w[d]) continue;
      for (int n : {k - 1, k + 1})
        if (n >= 0 && n + 1 < v.n && std::fabs(pt(v, n + 1)[d] - pt(v, n)[d]) <= 1e-10) return false;
    }
    return true;
  }
};

// The step by which the boundary arrives at (leave > 0: leaves) point k of polyline i. A seam jump
// is passed over (the curve arrives at a jump's far end as at its near one), and at a polyline's
// first (last) point the boundary goes on in a polyline that ends (starts) there; false when
// nothing is found within a few such steps.
bool boundary_step(int count, const uv_chain* chains, const coedge* const* coedges, const seam_widths& seam, int i,
                   int k, bool leave, double d[2]) {
  // The bound ends the search where jumps and joined polylines would lead round in a circle.
  for (int hop = 0; hop < 8; ++hop) {
    const polyline_view v = view_of(i, chains, coedges);
    const bool inside = leave ? k < v.n - 1 : k > 0;
    if (inside) {
      const int a = leave ? k : k - 1;
      if (!seam.passed_at(v, a)) {
        d[0] = pt(v, a + 1)[0] - pt(v, a)[0];
        d[1] = pt(v, a + 1)[1] - pt(v, a)[1];
        return true;
      }
      // Moving to the other end of the jump and trying again yields the step beyond it.
      k = leave ? k + 1 : k - 1;
      continue;
    }
    const double* P = pt(v, k);
    int next = -1;
    // The search includes polyline i itself, so a closed polyline goes on at its own other end.
    // Where several match, the lowest index is taken.
    for (int w = 0; w < count && next < 0; ++w) {
      const polyline_view x = view_of(w, chains, coedges);
      if (x.n >= 2 && same_point(pt(x, leave ? 0 : x.n - 1), P)) next = w;
    }
    if (next < 0) return false;
    i = next;
    k = leave ? 0 : view_of(next, chains, coedges).n - 1;
  }
  return false;
}

// Whether candidate c lies left of the boundary at its nearest feature. At a point beside a seam
// jump the boundary's direction is the step beyond the jump (the curve goes on from the jump's
// other end), never the jump itself.
bool inside_at_feature(const param_surface* s, const double c[2], int count, const uv_chain* chains,
                       const coedge* const* coedges, int chain, int f, double t, const seam_widths& seam) {
  const polyline_view v = view_of(chain, chains, coedges);
  if (f < 0) {
    // Negative features encode segments as -1 - j, so f = -3 is segment 2, while f >= 0 is point
    // f.
    const int j = -1 - f;
    double dir[2], off[2];
    if (!refine_on_pcurve(c, v, j, t, dir, off, s)) {
      // The fallback is the chord, with the offset measured from its start. Any point on the line
      // would give the same cross product.
      dir[0] = pt(v, j + 1)[0] - pt(v, j)[0];
      dir[1] = pt(v, j + 1)[1] - pt(v, j)[1];
      off[0] = c[0] - pt(v, j)[0];
      off[1] = c[1] - pt(v, j)[1];
    }
    return cross2(dir, off) > 0;
  }
  const int j = f;
  const double* P = pt(v, j);
  const bool at_end = j == 0 || j == v.n - 1;
  // The box starts as the single point c. If it is not grown below, nothing lies strictly inside
  // it and the bridging of gaps stays off.
  double bmin[2] = {c[0], c[1]}, bmax[2] = {c[0], c[1]};
  if (at_end && count >= 2) {
    for (int i = 0; i < count; ++i) {
      const polyline_view w = view_of(i, chains, coedges);
      for (int k = 0; k < w.n; ++k)
        for (int d = 0; d < 2; ++d) {
          bmin[d] = std::fmin(bmin[d], pt(w, k)[d]);
          bmax[d] = std::fmax(bmax[d], pt(w, k)[d]);
        }
    }
    // Shrinking the box by a ten-thousandth of its extent on each side makes ends on its border
    // fail the strict test. Such ends are not bridged to another polyline.
    for (int d = 0; d < 2; ++d) {
      const double e = 1e-4 * (bmax[d] - bmin[d]);
      bmin[d] += e;
      bmax[d] -= e;
    }
  }
  const bool strictly_in_box =
      count >= 2 && P[0] > bmin[0] && P[0] < bmax[0] && P[1] > bmin[1] && P[1] < bmax[1];
  double din[2], dout[2], tmp[2];
  bool have_in = false, have_out = false;
  if (j > 0 && !seam.passed_at(v, j - 1)) {
    // The -1 starts the curve search in the middle of the segment. The offset returned in tmp is
    // not needed, because the corner rule measures from P itself.
    if (!refine_on_pcurve(P, v, j - 1, -1.0, din, tmp, s)) {
      din[0] = P[0] - pt(v, j - 1)[0];
      din[1] = P[1] - pt(v, j - 1)[1];
    }
    have_in = true;
  } else {
    have_in = boundary_step(count, chains, coedges, seam, chain, j, false, din);
    // No polyline ends exactly at P, so the gap is closed by a straight step from the nearest last
    // point of another polyline.
    if (!have_in && strictly_in_box) {
      double best = DBL_MAX;
      for (int i = 0; i < count; ++i) {
        if (i == chain) continue;
        const polyline_view w = view_of(i, chains, coedges);
        if (w.n < 1) continue;
        const double* Q = pt(w, w.n - 1);
        const double d2 = (Q[0] - P[0]) * (Q[0] - P[0]) + (Q[1] - P[1]) * (Q[1] - P[1]);
        if (d2 < best) {
          best = d2;
          din[0] = P[0] - Q[0];
          din[1] = P[1] - Q[1];
          have_in = true;
        }
      }
    }
  }
  if (j < v.n - 1 && !seam.passed_at(v, j)) {
    if (!refine_on_pcurve(P, v, j, -1.0, dout, tmp, s)) {
      dout[0] = pt(v, j + 1)[0] - P[0];
      dout[1] = pt(v, j + 1)[1] - P[1];
    }
    have_out = true;
  } else {
    have_out = boundary_step(count, chains, coedges, seam, chain, j, true, dout);
    // The mirror case: the boundary is taken to go on straight to the nearest first point of
    // another polyline.
    if (!have_out && strictly_in_box) {
      double best = DBL_MAX;
      for (int i = 0; i < count; ++i) {
        if (i == chain) continue;
        const polyline_view w = view_of(i, chains, coedges);
        if (w.n < 1) continue;
        const double* R = pt(w, 0);
        const double d2 = (R[0] - P[0]) * (R[0] - P[0]) + (R[1] - P[1]) * (R[1] - P[1]);
        if (d2 < best) {
          best = d2;
          dout[0] = R[0] - P[0];
          dout[1] = R[1] - P[1];
          have_out = true;
        }
      }
    }
  }
  if (have_in && have_out) {
    const double o[2] = {c[0] - P[0], c[1] - P[1]};
    const double turn = cross2(din, dout);
    const double cin = cross2(din, o), cout = cross2(dout, o);
    // At a left turn the inside is the narrow wedge, so c must be left of both steps; otherwise
    // being left of one is enough. For steps (1,0) then (0,1), the offset (-1,1) gives 1 and 1 and
    // is inside, while (1,1) gives 1 and -1 and is outside.
    return turn > 0 ? (cin >= 0 && cout >= 0) : (cin >= 0 || cout >= 0);
  }
  // A direction is missing: cast a ray from the middle of the neighbouring segment.
  if (v.n < 2) return false;
  const int sref = j > 0 ? j - 1 : 0;
  const double M[2] = {0.5 * (pt(v, sref)[0] + pt(v, sref + 1)[0]), 0.5 * (pt(v, sref)[1] + pt(v, sref + 1)[1])};
  // The reference segment itself is the answer if the ray to c meets nothing else.
  double X[2] = {M[0], M[1]};
  double e[2] = {pt(v, sref + 1)[0] - pt(v, sref)[0], pt(v, sref + 1)[1] - pt(v, sref)[1]};
  double best = DBL_MAX;
  for (int i = 0; i < count; ++i) {
    const polyline_view w = view_of(i, chains, coedges);
    for (int k = 0; k + 1 < w.n; ++k) {
      // The ray starts on this segment, which would otherwise be reported as a hit.
      if (i == chain && k == sref) continue;
      double hit[2];
      if (!segment_intersect_2d(M, c, pt(w, k), pt(w, k + 1), hit)) continue;
      const double d2 = (hit[0] - c[0]) * (hit[0] - c[0]) + (hit[1] - c[1]) * (hit[1] - c[1]);
      // The crossing nearest to c decides, since no other piece of boundary lies between it and c
      // along the ray.
      if (d2 < best) {
        best = d2;
        X[0] = hit[0], X[1] = hit[1];
        e[0] = pt(w, k + 1)[0] - pt(w, k)[0];
        e[1] = pt(w, k + 1)[1] - pt(w, k)[1];
      }
    }
  }
  const double o[2] = {c[0] - X[0], c[1] - X[1]};
  return cross2(e, o) >= 0;
}

}  // namespace

// ---- seam images and steps -------------------------------------------------------------------

void periodic_images(const param_surface* s, int no_images, double* points, int* count, double lo[2], double hi[2],
                     const double** lo_ptr, const double** hi_ptr) {
  // The caller must have put the point in points[0..1] and set the count to 1, as images are
  // appended behind it. Without a surface everything is left untouched.
  if (!s) return;
  constexpr double eps = 1e-10;
  const int cu = param_surface_closed_u(s), cv = param_surface_closed_v(s);
  if (s->shift_u || s->shift_v || cu || cv) {
    lo[0] = param_surface_param_min(s, 0);
    hi[0] = param_surface_param_max(s, 0);
    lo[1] = param_surface_param_min(s, 1);
    hi[1] = param_surface_param_max(s, 1);
  }
  if (!no_images) {
    const double u = points[0], v = points[1];
    auto push = [&](double a, double b) {
      // The cap of eight points matches the 16 doubles that classify_point_in_chains provides.
      if (*count >= 8) return;
      points[2 * *count] = a;
      points[2 * *count + 1] = b;
      ++*count;
    };
    auto other = [&](int d, double x) { return std::fabs(x - lo[d]) < eps ? hi[d] : lo[d]; };
    const bool v_end = cv && hi[1] - lo[1] > eps && (std::fabs(v - lo[1]) < eps || std::fabs(v - hi[1]) < eps);
    bool made_u = false;
    // A point on one side of a closed direction also exists on the other. With both ranges 0 to 1
    // and closed, (0,0.3) gains (1,0.3), and the corner (0,0) gains (1,0), (0,1) and (1,1).
    if (!s->shift_u && cu && hi[0] - lo[0] > eps && (std::fabs(u - lo[0]) < eps || std::fabs(u - hi[0]) < eps)) {
      push(other(0, u), v);
      made_u = true;
      if (v_end) {
        push(u, other(1, v));
        push(other(0, u), other(1, v));
      }
    }
    // If a u image was made, the v images were added along with it, so they must not be pushed
    // twice.
    if (!made_u && !s->shift_v && v_end) push(u, other(1, v));
    const int copies = (s->shift_u && s->shift_v) ? 3 : (s->shift_u || s->shift_v) ? 1 : 0;
    for (int k = 0; k < copies; ++k) push(u, v);
  }
  // The pointers are set only when there is a seam, so a caller that starts them at null can read
  // null as no seam. They refer to the caller's own lo and hi arrays.
  if ((cu && !s->shift_u) || (cv && !s->shift_v)) {
    if (lo_ptr) *lo_ptr = lo;
    if (hi_ptr) *hi_ptr = hi;
  }
}

// Judges the step from b to a, with c the point before b: 0 for a repeated point, -1 for a fold
// straight back, 1 for an ordinary step. Missing predecessors give 1 as far as the tests reach.
int uv_step_kind(const double* a, const double* b, const double* c, const double* scale, double tol) {
  if (!b) return 1;
  double d1[2] = {a[0] - b[0], a[1] - b[1]};
  double sum = 0.0;
  for (int k = 0; k < 2; ++k) {
    // Differences are taken relative to the larger coordinate. From (1,0) to (1.001,0) the sum is
    // about 0.001, which a tol of 0.01 counts as a repeat; a coordinate that is zero in both
    // points adds nothing.
    const double m = std::fmax(std::fabs(a[k]), std::fabs(b[k]));
    if (m >= k_flt_min) sum += std::fabs(d1[k]) / m;
  }
  if (tol > sum) return 0;
  if (!c) return 1;
  double d2[2] = {b[0] - c[0], b[1] - c[1]};
  // Scaling applies just to the angle test, making u and v comparable in it; the repeat test above
  // is already relative.
  if (scale)
    for (int k = 0; k < 2; ++k)
      if (std::fabs(scale[k]) > k_flt_min) {
        d1[k] /= scale[k];
        d2[k] /= scale[k];
      }
  if (d1[0] * d2[0] + d1[1] * d2[1] >= 0) return 1;
  const double x = cross2(d1, d2);
  const double l1 = d1[0] * d1[0] + d1[1] * d1[1], l2 = d2[0] * d2[0] + d2[1] * d2[1];
  // The steps oppose each other here, and a sine below 0.0001 makes it a fold. Steps (1,0) then
  // (-1,0.00005) give x squared 2.5e-9 against about 1e-8, hence -1.
  return l1 * l2 * 1e-4 * 1e-4 > x * x ? -1 : 1;
}

// ---- the nearest feature ---------------------------------------------------------------------

int nearest_chain_feature(int count, const uv_chain* chains, const coedge* const* coedges, const double uv[2],
                          float tol, const double* du, const double* dv, int* chain, int* feature, double* dist2,
                          const double* lo, const double* hi, double* t) {
  double su = 1.0, sv = 1.0;
  // With a tolerance and both derivatives given, u and v are scaled by the derivative lengths, so
  // that tol is compared with approximate distances on the surface and not in parameters.
  if (tol > 0 && du && dv) {
    su = std::sqrt(du[0] * du[0] + du[1] * du[1] + du[2] * du[2]);
    sv = std::sqrt(dv[0] * dv[0] + dv[1] * dv[1] + dv[2] * dv[2]);
  }
  const double tol2 = static_cast<double>(tol * tol);
  const seam_widths seam(lo, hi);
  double best = k_flt_max, best_t = 0.0;
  int best_chain = -1, best_f = 0;
  const double q[2] = {uv[0] * su, uv[1] * sv};
  auto point_test = [&](const double* P, int i, int j) {
    const double d[2] = {q[0] - P[0] * su, q[1] - P[1] * sv};
    const double d2 = d[0] * d[0] + d[1] * d[1];
    // The strict comparison lets the first feature found win a tie, so the order of the chains
    // decides between coincident points.
    if (d2 < best) {
      best = d2;
      best_chain = i;
      best_f = j;
      best_t = 0.0;
    }
  };
  auto finish = [&](int rc) {
    if (chain) *chain = best_chain;
    if (feature) *feature = best_f;
    if (dist2) *dist2 = best;
    if (t) *t = best_t;
    return rc;
  };
  for (int i = 0; i < count; ++i) {
    const polyline_view v = view_of(i, chains, coedges);
    for (int j = 0; j + 1 < v.n; ++j) {
      const double* A = pt(v, j);
      const double* B = pt(v, j + 1);
      const double raw[2] = {B[0] - A[0], B[1] - A[1]};
      // A jump is no piece of boundary, so its interior is skipped, but its two end points are
      // still tested as points.
      if (!seam.jump_at(v, j)) {
        const double e[2] = {raw[0] * su, raw[1] * sv};
        const double d[2] = {q[0] - A[0] * su, q[1] - A[1] * sv};
        const double ee = e[0] * e[0] + e[1] * e[1];
        const double ed = e[0] * d[0] + e[1] * d[1];
        // The foot of the perpendicular must fall within the segment. Testing ee > 0 leaves out
        // segments of zero length and protects the division.
        if (ee > 0 && ed >= 0 && ed <= ee) {
          const double x = cross2(e, d);
          const double perp = x * x / ee;
          if (perp < best) {
            best = perp;
            best_chain = i;
            best_f = -1 - j;
            best_t = ed / ee;
          }
        }
      }
      point_test(A, i, j);
      // Returning 1 means the point is on the boundary within tol. The search stops at once, so
      // the reported feature is close enough but not necessarily the nearest of all.
      if (best <= tol2) return finish(1);
    }
    if (v.n > 0) {
      // The loop tests the start of each segment, which leaves the last point to be tested here.
      // It also covers a polyline of a single point.
      point_test(pt(v, v.n - 1), i, v.n - 1);
      if (best <= tol2) return finish(1);
    }
  }
  return finish(0);
}

// ---- classification --------------------------------------------------------------------------

bool uv_step_passes_seam(const double* pnts, int n, int k, const double* lo, const double* hi) {
  polyline_view v;
  v.p = pnts;
  v.n = n;
  // The range check comes first because passed_at reads points k and k + 1.
  return k >= 0 && k + 1 < n && seam_widths(lo, hi).passed_at(v, k);
}

int classify_point_in_chains(const param_surface* s, const double uv[2], float tol, const double* du,
                             const double* dv, int count, const uv_chain* chains, const coedge* const* coedges,
                             int* error) {
  // Without chains nothing is trimmed away, so every point is inside.
  if (count == 0) return 1;
  // A negative count marks a corrupt piece. The error flag is written only in this case, so the
  // caller must clear it beforehand.
  if (count < 0) {
    myprintf("subsurface corrupt!\n");
    if (error) *error = 1;
    return 0;
  }
  double cand[16] = {uv[0], uv[1]};
  int n = 1;
  double lo[2] = {0, 0}, hi[2] = {0, 0};
  const double* lo_ptr = nullptr;
  const double* hi_ptr = nullptr;
  if (s) periodic_images(s, 0, cand, &n, lo, hi, &lo_ptr, &hi_ptr);
  return classify_images_in_chains(s, cand, n, lo_ptr, hi_ptr, tol, du, dv, count, chains, coedges);
}

int classify_images_in_chains(const param_surface* s, const double* candidates, int n, const double* lo,
                              const double* hi, float tol, const double* du, const double* dv, int count,
                              const uv_chain* chains, const coedge* const* coedges) {
  const seam_widths seam(lo, hi);
  for (int k = 0; k < n; ++k) {
    const double* c = candidates + 2 * k;
    int chain = -1, f = 0;
    double d2 = 0.0, t = 0.0;
    // A candidate on the boundary within tol does not count as inside and the next image is tried.
    // One image strictly to the inside is enough for 1.
    if (nearest_chain_feature(count, chains, coedges, c, tol, du, dv, &chain, &f, &d2, lo, hi, &t)) continue;
    if (chain < 0) continue;
    if (inside_at_feature(s, c, count, chains, coedges, chain, f, t, seam)) return 1;
  }
  return 0;
}

int trimmed_piece_classify_point(const param_surface* s, const param_subsurface* piece, const double uv[2], float tol,
                                 const double* du, const double* dv, int clamp, int* error) {
  if (!piece) return 0;
  if (piece->no_triangles()) return 0;
  double p[2] = {uv[0], uv[1]};
  if (clamp && s) {
    const bool scanned = s->grid_nu >= 2 && s->grid_nv >= 2;
    for (int d = 0; d < 2; ++d) {
      double lo, hi;
      // A scanned surface takes the piece's own limits from its grid lines, any other surface the
      // full parameter range.
      if (scanned) {
        const std::vector<double>& g = d == 0 ? s->grid_u : s->grid_v;
        lo = g[piece->index_lo[d]];
        hi = g[piece->index_hi[d]];
      } else {
        lo = s->param_start[d];
        hi = s->param_end[d];
      }
      // In a shifted direction the limits grow by one width on either side, so 0 to 1 becomes -1
      // to 2 and points one turn away are not pulled in.
      if (d == 0 ? s->shift_u : s->shift_v) {
        const double w = hi - lo;
        lo -= w;
        hi += w;
      }
      p[d] = std::fmax(std::fmin(p[d], hi), lo);
    }
  }
  if (piece->use_outside_triangulation()) {
    // stand-in: the outside triangulation of a piece comes from a CAD object, which this program has none of
    return 0;
  }
  // The count of -1 sends a corrupt piece to the message and error flag in
  // classify_point_in_chains.
  if (piece->corrupt()) return classify_point_in_chains(s, p, tol, du, dv, -1, nullptr, nullptr, error);
  return classify_point_in_chains(s, p, tol, du, dv, piece->n_loops(), piece->loops().data(), nullptr, error);
}

int trimmed_piece_classify_point_f(const param_surface* s, const param_subsurface* piece, const float uv[2], float tol,
                                   const float* du, const float* dv, int clamp, int* error) {
  const double p[2] = {uv[0], uv[1]};
  double a[3], b[3];
  if (du)
    for (int k = 0; k < 3; ++k) a[k] = du[k];
  if (dv)
    for (int k = 0; k < 3; ++k) b[k] = dv[k];
  // A null derivative is passed on as null and not as its unfilled copy; nearest_chain_feature
  // then measures in plain parameters.
  return trimmed_piece_classify_point(s, piece, p, tol, du ? a : nullptr, dv ? b : nullptr, clamp, error);
}

// ---- the closest point of a pcurve -----------------------------------------------------------

int bspline_closest_param(const BSpline& spline, const double p[2], double point[2], double tangent[2], double* t,
                          int iterations, double window, unsigned flags, double start, double end) {
  // Newton's method on f, the dot product of the curve's offset from p with its tangent, which is
  // zero where the distance is smallest. The outputs are written on success alone, so after a 0
  // the caller's t still holds its start value.
  if (spline.ndirs() < 2) return 0;
  const BSplineDir& d = spline.dirs[1];
  double lo = (flags & pcurve::k_use_start) ? start : d.first_knot();
  double hi = (flags & pcurve::k_use_end) ? end : d.last_knot();
  if (lo > hi) std::swap(lo, hi);
  const double range = hi - lo;
  if (!(range > 0)) return 0;
  double x = std::fmax(lo, std::fmin(hi, *t));
  // The window keeps the iteration near its start: a far branch of the curve is not taken.
  const double wlo = std::fmax(lo, x - window * range), whi = std::fmin(hi, x + window * range);
  const int maxit = iterations < 1 ? 20 : iterations;
  const double tol = 1e-12 * range;
  double C[3], D1[3], D2[3];
  for (int it = 0; it < maxit; ++it) {
    if (eval_curve_d(spline, x, C, D1, 2, D2) != 0) return 0;
    const double r[2] = {C[0] - p[0], C[1] - p[1]};
    const double f = r[0] * D1[0] + r[1] * D1[1];
    const double fp = D1[0] * D1[0] + D1[1] * D1[1] + r[0] * D2[0] + r[1] * D2[1];
    double step = fp > 0 ? -f / fp : 0.0;
    // Where fp is not positive, a Newton step could head for a point of greatest distance, so the
    // iteration stops and the final test judges the x reached.
    if (!(fp > 0)) break;
    double nx = std::fmax(wlo, std::fmin(whi, x + step));
    // The step is measured again after clamping, so an iteration pressed against the window's edge
    // sees a step of 0 and ends.
    step = nx - x;
    x = nx;
    if (std::fabs(step) <= tol) break;
  }
  // x has moved since the last evaluation, so point and tangent are computed afresh for the test
  // and the result.
  if (eval_curve_d(spline, x, C, D1, 2, nullptr) != 0) return 0;
  // Settled: the residual is orthogonal to the tangent, or the foot is at an end of the curve's
  // range with the point beyond it. A foot held at the window's edge inside the range is no
  // answer: the nearest point lies outside the window.
  const double r[2] = {C[0] - p[0], C[1] - p[1]};
  const double f = r[0] * D1[0] + r[1] * D1[1];
  const double l = std::sqrt(D1[0] * D1[0] + D1[1] * D1[1]) * std::sqrt(r[0] * r[0] + r[1] * r[1]);
  // The residual is compared with the product of the lengths, which bounds the cosine by about
  // 1e-8. The tiny constant admits a point lying on the curve, where both sides are 0.
  const bool orthogonal = std::fabs(f) <= 1e-8 * l + 1e-300;
  // At lo a non-negative f means the distance does not shrink on entering the range, and at hi the
  // sign is reversed.
  const bool at_end = (x == lo && f >= 0) || (x == hi && f <= 0);
  if (!orthogonal && !at_end) return 0;
  *t = x;
  point[0] = C[0], point[1] = C[1];
  tangent[0] = D1[0], tangent[1] = D1[1];
  return 1;
}

}  // namespace gridbrick
