// Set-up, scanning, tree and piece triangulation of trimmed B-spline surfaces.
#include "geometry/trim_setup.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "geometry/line_hits.h"
#include "geometry/loop_normalize.h"
#include "geometry/model.h"
#include "geometry/param_leaf.h"
#include "geometry/pcurve_compute.h"
#include "geometry/proj_malloc.h"
#include "geometry/trim_chains.h"
#include "geometry/seam_split.h"
#include "geometry/reference_surface.h"
#include "geometry/regularize_surface.h"
#include "geometry/trim_classify.h"
#include "geometry/trim_junctions.h"
#include "geometry/trim_rings.h"
#include "geometry/chain_match.h"
#include "geometry/chain_refs.h"
#include "geometry/curve.h"
#include "geometry/uv_triangulate.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {

namespace {

const char* shown_name(const surface_record* s, const char* none) { return s->name ? s->name : none; }

bool quiet() {
  const pj_model* m = pj_current_model();
  return m && m->quiet();
}

// Every pcurve point of the loop in order, each later pcurve's first point standing in for the
// previous pcurve's last.
void loop_points(const loop& lp, std::vector<double>& out) {
  out.clear();
  for (const std::unique_ptr<coedge>& c : lp.coedges) {
    if (!c || !c->p_curve) continue;
    const std::vector<double>& p = c->p_curve->pnts;
    size_t first = 0;
    if (!out.empty() && p.size() >= 2 && p[0] == out[out.size() - 2] && p[1] == out[out.size() - 1]) first = 2;
    out.insert(out.end(), p.begin() + static_cast<std::ptrdiff_t>(first), p.end());
  }
}

int point_in_polygon(const std::vector<double>& poly, double u, double v) {
  const size_t n = poly.size() / 2;
  int inside = 0;
  for (size_t i = 0, j = n ? n - 1 : 0; i < n; j = i++) {
    const double ui = poly[2 * i], vi = poly[2 * i + 1], uj = poly[2 * j], vj = poly[2 * j + 1];
    if ((vi > v) != (vj > v) && u < (uj - ui) * (v - vi) / (vj - vi) + ui) inside ^= 1;
  }
  return inside;
}

double polygon_area(const std::vector<double>& p) {
  const size_t n = p.size() / 2;
  double a = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const size_t j = (i + 1) % n;
    a += p[2 * i] * p[2 * j + 1] - p[2 * j] * p[2 * i + 1];
  }
  return 0.5 * a;
}

bool pole(const param_surface* s, int dir) {
  return param_surface_degenerate_side(s, dir, 0) && param_surface_degenerate_side(s, dir, 1);
}

// Whether a single clockwise loop is the rim of a pole-capped closed surface, which keeps its sense.
bool keeps_single_sense(const param_surface* s) {
  const int cu = param_surface_closed_u(s), cv = param_surface_closed_v(s);
  return (pole(s, 0) && cv) || (pole(s, 1) && cu);
}

// The parameter range of direction dir of the kinds whose loops are measured here.
void direction_range(surface_record* s, int dir, double* lo, double* hi) {
  if (const param_surface* p = as_param_surface(s)) {
    *lo = param_surface_param_min(p, dir);
    *hi = param_surface_param_max(p, dir);
    return;
  }
  const pcurve_surface_view view(s);
  *lo = view.lo[dir];
  *hi = view.hi[dir];
}

void closed_directions(surface_record* s, int closed[2]) {
  if (const param_surface* p = as_param_surface(s)) {
    closed[0] = param_surface_closed_u(p);
    closed[1] = param_surface_closed_v(p);
    return;
  }
  const pcurve_surface_view view(s);
  closed[0] = view.closed[0];
  closed[1] = view.closed[1];
}

}  // namespace

// ---- loop measures -------------------------------------------------------------------------------

double trim_loop_signed_area(const loop& lp) {
  std::vector<double> p;
  loop_points(lp, p);
  if (p.size() < 6) return 0.0;
  return polygon_area(p);
}

namespace {

// The signed area of a loop that may cross the seams of its surface's closed directions, each
// crossing given as a jump across the range: the points after a jump (by the trim test's rule)
// are taken a period back, so the polygon is the patch itself. Taken as given, its area would
// hold the rectangle between the jumps, which can reverse its sign.
double seam_unwrapped_area(surface_record* s, const loop& lp, const int closed[2]) {
  std::vector<double> p;
  loop_points(lp, p);
  const int n = static_cast<int>(p.size() / 2);
  if (n < 3) return 0.0;
  double lo[2] = {0.0, 0.0}, hi[2] = {0.0, 0.0};
  for (int d = 0; d < 2; ++d)
    if (closed[d]) direction_range(s, d, &lo[d], &hi[d]);
  if (!(hi[0] > lo[0]) && !(hi[1] > lo[1])) return polygon_area(p);
  std::vector<double> q(p);
  double shift[2] = {0.0, 0.0};
  for (int k = 1; k < n; ++k) {
    if (uv_step_passes_seam(p.data(), n, k - 1, lo, hi))
      for (int d = 0; d < 2; ++d) {
        const double period = hi[d] - lo[d];
        if (period > 0.0)
          shift[d] -= period * std::round((p[static_cast<size_t>(2 * k + d)] - p[static_cast<size_t>(2 * k - 2 + d)]) / period);
      }
    q[static_cast<size_t>(2 * k)] += shift[0];
    q[static_cast<size_t>(2 * k + 1)] += shift[1];
  }
  return polygon_area(q);
}

}  // namespace

int loop_seam_crossings(surface_record* s, const loop& lp, int dir, double* mean) {
  std::vector<double> p;
  loop_points(lp, p);
  if (mean) *mean = 0.0;
  const size_t n = p.size() / 2;
  if (!s || n < 2) return 0;
  double lo = 0.0, hi = 0.0;
  direction_range(s, dir, &lo, &hi);
  const double period = hi - lo;
  const int o = 1 - dir;
  double travel = 0.0, weight = 0.0, sum = 0.0, plain = 0.0;
  for (size_t k = 0; k < n; ++k) {
    plain += p[2 * k + static_cast<size_t>(o)];
    const size_t j = (k + 1) % n;
    double d = p[2 * j + static_cast<size_t>(dir)] - p[2 * k + static_cast<size_t>(dir)];
    // The closing step comes back across the seam when the loop winds round.
    if (j == 0 && period > 0.0) d -= period * std::round(d / period);
    travel += d;
    weight += std::fabs(d);
    sum += std::fabs(d) * 0.5 * (p[2 * j + static_cast<size_t>(o)] + p[2 * k + static_cast<size_t>(o)]);
  }
  // A loop that does not travel in the direction has the plain mean of its points.
  if (mean) *mean = weight > 0.0 ? sum / weight : plain / static_cast<double>(n);
  if (period <= 0.0) return 0;
  const double w = std::round(travel / period);
  return w > 0 ? 1 : (w < 0 ? -1 : 0);
}

int loop_area(const loop& lp) {
  // A loop winding round a closed direction encloses nothing by itself.
  double a = 0.0;
  if (lp.surface && (as_param_surface(lp.surface) || as_reference_surface(lp.surface))) {
    int closed[2] = {0, 0};
    closed_directions(lp.surface, closed);
    if ((closed[0] && loop_seam_crossings(lp.surface, lp, 0, nullptr) != 0) ||
        (closed[1] && loop_seam_crossings(lp.surface, lp, 1, nullptr) != 0))
      return 0;
    a = seam_unwrapped_area(lp.surface, lp, closed);
  } else {
    a = trim_loop_signed_area(lp);
  }
  return a < 0.0 ? -1 : (a > 0.0 ? 1 : 0);
}

int trim_loop_inside(const loop& outer, const loop& inner) {
  if (&outer == &inner) return 0;
  // Loops on the same curves (or the same pcurves for curve-less coedges) are one boundary.
  for (const std::unique_ptr<coedge>& a : outer.coedges)
    for (const std::unique_ptr<coedge>& b : inner.coedges) {
      if (!a || !b) continue;
      if (a->curve && a->curve == b->curve) return 0;
      if (!a->curve && !b->curve && a->p_curve && b->p_curve && a->p_curve->pnts == b->p_curve->pnts) return 0;
    }
  std::vector<double> po, pi;
  loop_points(outer, po);
  loop_points(inner, pi);
  if (po.size() < 6 || pi.size() < 2) return 0;
  return point_in_polygon(po, pi[0], pi[1]);
}

// ---- repair and orientation ----------------------------------------------------------------------

void repair_degenerate_pcurves(param_surface* s) {
  const double t = surface_param_tolerance(s);
  int kept = 0;
  for (int i = 0; i < s->n_loops; ++i) {
    loop* lp = s->loops[i];
    std::vector<std::unique_ptr<coedge>> keep;
    for (std::unique_ptr<coedge>& c : lp->coedges) {
      if (!c) continue;
      if (c->p_curve && c->p_curve->type == pcurve::k_bspline && c->p_curve->pnts.empty())
        (void)bspline_pcurve::make_points(*c->p_curve, t > 0 ? t : 1e-4);
      const int np = c->p_curve ? c->p_curve->npnts() : 0;
      if (np >= 2 && !(np == 2 && c->p_curve->pnts[0] == c->p_curve->pnts[2] && c->p_curve->pnts[1] == c->p_curve->pnts[3])) {
        keep.push_back(std::move(c));
        continue;
      }
      if (np >= 2) {
        if (repair_two_point_pcurve(s, *c)) keep.push_back(std::move(c));
      } else {
        coedges_from_curve(s, std::move(c), &keep, 0);
      }
    }
    lp->coedges = std::move(keep);
    if (lp->coedges.empty()) {
      myprintf("I am deleting loop %d\n", i);
      delete lp;
      continue;
    }
    s->loops[kept++] = lp;
  }
  s->n_loops = kept;
}

void check_sliver_loop(param_surface* s) {
  if (s->n_loops < 1 || !s->spline) return;
  double mn[2] = {DBL_MAX, DBL_MAX}, mx[2] = {-DBL_MAX, -DBL_MAX};
  for (const std::unique_ptr<coedge>& c : s->loops[0]->coedges) {
    if (!c || !c->p_curve) continue;
    const std::vector<double>& p = c->p_curve->pnts;
    for (size_t k = 0; k + 1 < p.size(); k += 2)
      for (int d = 0; d < 2; ++d) {
        mn[d] = std::min(mn[d], p[k + static_cast<size_t>(d)]);
        mx[d] = std::max(mx[d], p[k + static_cast<size_t>(d)]);
      }
  }
  if (mn[0] > mx[0]) return;
  bool thin = false;
  for (int d = 0; d < 2; ++d) {
    const double r = param_surface_param_max(s, d) - param_surface_param_min(s, d);
    const bool side_pole = param_surface_degenerate_side(s, d, 0) || param_surface_degenerate_side(s, d, 1);
    if (mx[d] - mn[d] < 1e-4 * r && !side_pole) thin = true;
  }
  if (thin) s->flags |= k_surface_sliver;
}

int orient_nested_loops(surface_record* s) {
  // The outer candidate: the counter-clockwise loop of largest area.
  int cand = -1, n_ccw = 0;
  double best = -1.0;
  for (int i = 0; i < s->n_loops; ++i) {
    const double a = trim_loop_signed_area(*s->loops[i]);
    if (a <= 0.0) continue;
    ++n_ccw;
    if (a > best) best = a, cand = i;
  }
  bool stopped = false;
  for (int j = 0; j < s->n_loops && n_ccw >= 2 && !stopped; ++j) {
    if (j == cand || loop_area(*s->loops[j]) != 1) continue;
    if (!trim_loop_inside(*s->loops[cand], *s->loops[j])) {  // not a simple nesting
      stopped = true;
      break;
    }
    bool in_hole = false;
    for (int k = 0; k < s->n_loops && !in_hole; ++k) {
      if (k == cand || k == j || loop_area(*s->loops[k]) > 0) continue;
      loop_reverse(*s->loops[k], 0);
      in_hole = trim_loop_inside(*s->loops[k], *s->loops[j]) != 0;
      loop_reverse(*s->loops[k], 0);
    }
    if (in_hole) {
      stopped = true;
      break;
    }
    loop_reverse(*s->loops[j], 0);
  }
  return stopped ? 1 : 0;
}

void orient_seam_loops(surface_record* s) {
  if (s->n_loops < 2) return;
  int closed[2] = {0, 0};
  closed_directions(s, closed);
  const int cu = closed[0], cv = closed[1];
  // Correction (2): of two loops winding round a closed direction, the one nearer the start of
  // the other direction runs forward (the surface lies beyond it) and the other backward.
  int wrap[2] = {-1, -1};  // the loops found, [0] running forward, [1] backward
  bool found_forward = false;
  for (int dir = 0; dir < 2; ++dir) {
    if (!(dir == 0 ? cu : cv)) continue;
    // Forward in u leaves the surface on the left (above in v); forward in v on the right.
    const int forward_sign = dir == 0 ? 1 : -1;
    int pos = -1, neg = -1;
    double mpos = 0, mneg = 0;
    for (int i = 0; i < s->n_loops && (pos < 0 || neg < 0); ++i) {
      double m = 0;
      const int w = loop_seam_crossings(s, *s->loops[i], dir, &m);
      if (w == 0) continue;
      const bool fwd = w == forward_sign;
      int& same = fwd ? pos : neg;
      double& msame = fwd ? mpos : mneg;
      if (same < 0) {
        same = i, msame = m;
        continue;
      }
      // Two loops running the same way: the one with the smaller mean runs forward.
      const int lower = m < msame ? i : same, upper = m < msame ? same : i;
      const double mlow = std::min(m, msame), mup = std::max(m, msame);
      loop_reverse(*s->loops[fwd ? upper : lower], 0);
      pos = lower, mpos = mlow, neg = upper, mneg = mup;
    }
    if (pos >= 0 && neg >= 0 && (dir == 0 ? cv : cu)) move_wrap_loops_onto_seam(s, dir, pos, mpos, neg, mneg);
    if (pos >= 0 && neg >= 0 && !(dir == 0 ? cv : cu) && mpos > mneg) {
      loop_reverse(*s->loops[pos], 0);
      loop_reverse(*s->loops[neg], 0);
      std::swap(pos, neg);
    }
    if (pos >= 0) found_forward = true;
    if (pos >= 0) wrap[0] = pos;
    if (neg >= 0) wrap[1] = neg;
  }
  if (found_forward)
    for (int i = 0; i < s->n_loops; ++i) {
      if (i == wrap[0] || i == wrap[1] || loop_area(*s->loops[i]) != 1) continue;
      if (!quiet()) myprintf("correcting(2) loop orientation in surface %s, %d\n", shown_name(s, "(no name)"), s->id);
      loop_reverse(*s->loops[i], 0);
    }
}

int param_surface_orient_loops(param_surface* s, int regularise, int box_test) {
  if (s->n_loops < 1) return 0;
  if (s->n_loops == 1) {
    if (regularise || box_test) return 0;
    if (loop_area(*s->loops[0]) == -1 && !keeps_single_sense(s)) {
      if (!quiet()) myprintf("correcting(1) loop orientation in surface %s, %d\n", shown_name(s, "(no name)"), s->id);
      loop_reverse(*s->loops[0], 0);
    }
    return 0;
  }
  const int cu = param_surface_closed_u(s), cv = param_surface_closed_v(s);
  if (cu || cv) {
    if (regularise || box_test) return 0;
    orient_seam_loops(s);
    return 0;
  }
  const bool stopped = orient_nested_loops(s) != 0;
  if ((stopped || box_test) && regularise) {
    myprintf("need to regularize surface, %s %d\n", shown_name(s, "(no name)"), s->id);
    float radius = 0.0f;
    if (pj_surface_radius(s->id, &radius) != 0) radius = 0.0f;
    regularize_surface(s, nullptr, radius / 100.0f, nullptr, 0);
  }
  return 0;
}

void param_surface_fix_loops(param_surface* s) {
  // Knot ranges start at 0, and a range far below the surface's size is stretched to it, so that
  // (u,v) tolerances mean the same on every surface; chains and pcurves follow the map.
  if (s->spline && s->spline->ndirs() >= 3) {
    const double e = s->spline->max_extent();
    const double b = static_cast<float>(e / 1000.0);
    for (int d = 0; d < 2; ++d) {
      std::vector<double>& knots = s->spline->dirs[static_cast<size_t>(d + 1)].knots;
      const double k0 = knots.front(), r = knots.back() - k0;
      if (k0 == 0.0 && r > b) continue;
      const double g = r < b && r > 0.0 ? e / r : 1.0;
      auto map = [&](double x) { return (x - k0) * g; };
      for (double& x : knots) x = map(x);
      if (s->root.arrays)
        for (uv_chain& c : s->root.arrays->loops)
          for (int k = 0; k < c.npnts(); ++k) c.pnts[static_cast<size_t>(2 * k + d)] = map(c.pnts[static_cast<size_t>(2 * k + d)]);
      for (int i = 0; i < s->n_loops; ++i)
        for (std::unique_ptr<coedge>& c : s->loops[i]->coedges) {
          if (!c || !c->p_curve) continue;
          std::vector<double>& p = c->p_curve->pnts;
          for (size_t k = static_cast<size_t>(d); k < p.size(); k += 2) p[k] = map(p[k]);
          if (BSpline* sp = c->p_curve->spline.get()) {
            const int dim = sp->dim();
            for (size_t k = 0; k + static_cast<size_t>(dim) <= sp->coefs.size(); k += static_cast<size_t>(dim)) {
              const double w = dim == 3 ? sp->coefs[k + 2] : 1.0;
              if (w == 0.0) continue;
              sp->coefs[k + static_cast<size_t>(d)] = map(sp->coefs[k + static_cast<size_t>(d)] / w) * w;
            }
          }
        }
      s->param_start[d] = map(s->param_start[d]);
      s->param_end[d] = map(s->param_end[d]);
    }
  }
  const double ru0 = param_surface_param_max(s, 0) - param_surface_param_min(s, 0);
  const double rv0 = param_surface_param_max(s, 1) - param_surface_param_min(s, 1);
  const double ru = ru0 < 2.220446049250313e-16 ? 1.0 : ru0, rv = rv0 < 2.220446049250313e-16 ? 1.0 : rv0;
  auto dist = [&](const double* a, const double* b) { return std::hypot((a[0] - b[0]) / ru, (a[1] - b[1]) / rv); };
  for (int i = 0; i < s->n_loops; ++i) {
    loop* lp = s->loops[i];
    if (lp->coedges.empty() || !lp->coedges.back()->p_curve) continue;
    const std::vector<double>& last = lp->coedges.back()->p_curve->pnts;
    if (last.size() < 2) continue;
    double p[2] = {last[last.size() - 2], last[last.size() - 1]};
    for (std::unique_ptr<coedge>& c : lp->coedges) {
      if (!c->p_curve || c->p_curve->pnts.size() < 4) continue;
      std::vector<double>& q = c->p_curve->pnts;
      double len = 0.0;
      for (size_t k = 2; k + 1 < q.size(); k += 2) len += dist(&q[k - 2], &q[k]);
      const double g = dist(p, q.data());
      if (g > 2.220446049250313e-16 && g < 0.005 * len) {
        q[0] = p[0], q[1] = p[1];
        if (c->p_curve->spline && c->p_curve->spline->ndirs() == 2) {
          BSpline& b = *c->p_curve->spline;
          const int dim = b.dim();
          if (dim == 2 || dim == 3) {
            const double w = dim == 3 ? b.coefs[2] : 1.0;
            b.coefs[0] = p[0] * w, b.coefs[1] = p[1] * w;
          }
        }
      }
      p[0] = q[q.size() - 2], p[1] = q[q.size() - 1];
    }
  }
  if (s->n_loops == 1 && loop_area(*s->loops[0]) == -1 && !keeps_single_sense(s)) {
    if (!quiet()) myprintf("correcting(3) loop orientation in surface %s, %d\n", shown_name(s, "(no name)"), s->id);
    loop_reverse(*s->loops[0], 0);
  }
}

void param_surface_normalize_loops(param_surface* s, double tol) {
  const double o = tol >= 0.0 ? tol : ((s->flags & k_surface_sliver) ? 5e-8 : 5e-5);
  double mn[2] = {DBL_MAX, DBL_MAX}, mx[2] = {-DBL_MAX, -DBL_MAX};
  for (int i = 0; i < s->n_loops; ++i)
    for (const std::unique_ptr<coedge>& c : s->loops[i]->coedges) {
      GB_ASSERT(c != nullptr);
      GB_ASSERT(c->p_curve && c->p_curve->npnts() > 1);
      const std::vector<double>& p = c->p_curve->pnts;
      for (size_t k = 0; k + 1 < p.size(); k += 2)
        for (int d = 0; d < 2; ++d) {
          mn[d] = std::min(mn[d], p[k + static_cast<size_t>(d)]);
          mx[d] = std::max(mx[d], p[k + static_cast<size_t>(d)]);
        }
    }
  const double ext[2] = {mn[0] <= mx[0] ? mx[0] - mn[0] : 1.0, mn[1] <= mx[1] ? mx[1] - mn[1] : 1.0};
  const double scale[2] = {ext[0] > 0 ? ext[0] : 1.0, ext[1] > 0 ? ext[1] : 1.0};
  // Spikes, turn-backs, seam stretches and small loops leave the pcurves, the joints meet.
  const int cu = param_surface_closed_u(s), cv = param_surface_closed_v(s);
  for (int i = 0; i < s->n_loops; ++i) loop_normalize(s, *s->loops[i], i == 0, scale, mn, mx, cu, cv);
  {
    int k = 0;
    for (int i = 0; i < s->n_loops; ++i) {
      if (!s->loops[i]->coedges.empty())
        s->loops[k++] = s->loops[i];
      else
        delete s->loops[i];
    }
    s->n_loops = k;
  }
  param_subsurface& root = s->root;
  root.drop_arrays();
  std::vector<uv_chain> chains;
  const bool refs = (s->flags & k_surface_ultra_thin) != 0;
  for (int i = 0; i < s->n_loops; ++i) {
    loop* lp = s->loops[i];
    const int n = lp->ncoedges();
    // A coedge that ends where the next one ends runs the wrong way.
    for (int j = 0; j + 1 < n; ++j) {
      pcurve& a = *lp->coedges[static_cast<size_t>(j)]->p_curve;
      pcurve& b = *lp->coedges[static_cast<size_t>(j + 1)]->p_curve;
      auto meet = [](const double* x, const double* y) { return std::fabs(x[0] - y[0]) < 1e-9 && std::fabs(x[1] - y[1]) < 1e-9; };
      const double* a_end = &a.pnts[a.pnts.size() - 2];
      const double* b_end = &b.pnts[b.pnts.size() - 2];
      if (j == 0 && !meet(a_end, b.pnts.data()) && !meet(a_end, b_end) && meet(a.pnts.data(), b.pnts.data()))
        lp->coedges[0]->flip(0);
      else if (!meet(a_end, b.pnts.data()) && meet(a_end, b_end))
        lp->coedges[static_cast<size_t>(j + 1)]->flip(0);
    }
    // A chain runs over consecutive coedges until a joint fails (a gap above the tolerance).
    uv_chain chain;
    chain.loop_index = i;
    auto close_chain = [&]() {
      if (chain.npnts() >= 1) chains.push_back(std::move(chain));
      chain = uv_chain();
      chain.loop_index = i;
    };
    for (int j = 0; j < n; ++j) {
      coedge* c = lp->coedges[static_cast<size_t>(j)].get();
      const std::vector<double>& p = c->p_curve->pnts;
      size_t first = 0;
      if (chain.npnts() > 0) {
        const double du = (p[0] - chain.pnts[chain.pnts.size() - 2]) / scale[0];
        const double dv = (p[1] - chain.pnts[chain.pnts.size() - 1]) / scale[1];
        if (du * du + dv * dv <= 1e-8)
          first = 2;
        else
          close_chain();
      }
      for (size_t k = first; k + 1 < p.size(); k += 2) {
        chain.pnts.push_back(p[k]);
        chain.pnts.push_back(p[k + 1]);
        if (refs) chain.refs.push_back(coedge_param_ref{c, static_cast<double>(k / 2)});
      }
    }
    close_chain();
  }
  // Repeated points, spikes and small loops of the chains go (at a finer tolerance when the
  // default one would leave a chain of two points).
  const double fallback = tol < 0.0 && o > 5e-8 ? 5e-8 : 0.0;
  for (uv_chain& c : chains)
    if (c.npnts() >= 2) uv_chain_simplify(c, scale, o, fallback);
  // Chains of one point carry nothing.
  for (size_t k = 0; k < chains.size();) {
    if (chains[k].npnts() < 2) {
      chains[k] = std::move(chains.back());
      chains.pop_back();
    } else {
      ++k;
    }
  }
  // The root keeps these for the tree's life: no spare room.
  for (uv_chain& c : chains) {
    c.pnts.shrink_to_fit();
    c.refs.shrink_to_fit();
  }
  chains.shrink_to_fit();
  if (!chains.empty()) root.edit().loops = std::move(chains);
}

// ---- the set-up ----------------------------------------------------------------------------------

namespace {

// Chain points are kept within one parameter box on either side of the scanned one.
void clamp_chain_points(param_surface* s, int report) {
  if (!s->root.arrays) return;
  for (uv_chain& c : s->root.arrays->loops)
    for (int k = 0; k < c.npnts(); ++k)
      for (int d = 0; d < 2; ++d) {
        const double a = s->param_start[d], b = s->param_end[d];
        const double lo = 2 * a - b, hi = 2 * b - a;
        double& x = c.pnts[static_cast<size_t>(2 * k + d)];
        if (x < lo || x > hi) {
          if (report)
            myprintf("trim curve %c point %g out of range (%f %f) for surface %s\n", d ? 'v' : 'u', x, a, b,
                   shown_name(s, "(no name)"));
          x = x < lo ? lo : hi;
        }
      }
}

}  // namespace

int param_surface_setup(param_surface* s, int regularized) {
  repair_degenerate_pcurves(s);
  param_surface_repair_junctions(s);
  if (!std::getenv("MORVIK_CHECK_SLIVER")) check_sliver_loop(s);
  if (regularized) (void)param_surface_orient_loops(s, 0, 0);
  param_surface_fix_loops(s);
  if (s->n_loops > 0) param_surface_normalize_loops(s, -1.0);
  fold_shifted_chains(s);
  if (scan_surface(s) != 0) return 1;
  clamp_chain_points(s, 1);
  return 0;
}

// ---- the tree ------------------------------------------------------------------------------------

namespace {

param_subsurface* child_of(param_subsurface* n, int c) { return static_cast<param_subsurface*>(n->subsurfs[c]); }

void drop_child(param_subsurface* n, int c) {
  param_subsurface* ch = child_of(n, c);
  n->subsurfs[c] = nullptr;
  if (ch) proj_destroy(ch);
}

void widen(param_subsurface* n, const float* p) {
  for (int c = 0; c < 3; ++c) {
    n->box_min[c] = std::min(n->box_min[c], p[c]);
    n->box_max[c] = std::max(n->box_max[c], p[c]);
  }
}

void collapse(param_subsurface* n) {
  for (int c = 0; c < 2; ++c)
    if (child_of(n, c)) collapse(child_of(n, c));
  const int kids = (n->subsurfs[0] ? 1 : 0) + (n->subsurfs[1] ? 1 : 0);
  if (kids != 1) return;
  const int c = n->subsurfs[0] ? 0 : 1;
  param_subsurface* ch = child_of(n, c);
  n->subsurfs[c] = nullptr;
  if (ch->subsurfs[0] && ch->subsurfs[1]) {
    n->subsurfs[0] = ch->subsurfs[0];
    n->subsurfs[1] = ch->subsurfs[1];
    ch->subsurfs[0] = ch->subsurfs[1] = nullptr;
  } else {
    for (int d = 0; d < 2; ++d) n->index_lo[d] = ch->index_lo[d], n->index_hi[d] = ch->index_hi[d];
    n->drop_arrays();
    n->arrays = ch->arrays;
    ch->arrays = nullptr;
    for (int k = 0; k < 3; ++k) n->box_min[k] = ch->box_min[k], n->box_max[k] = ch->box_max[k];
    n->minms = ch->minms;
    for (int d = 0; d < 2; ++d) {
      n->subsurfs[d] = ch->subsurfs[d];
      ch->subsurfs[d] = nullptr;
    }
  }
  proj_destroy(ch);
}

void update_boxes(param_subsurface* n) {
  if (!n->subsurfs[0] && !n->subsurfs[1]) return;
  for (int k = 0; k < 3; ++k) n->box_min[k] = FLT_MAX, n->box_max[k] = -FLT_MAX;
  for (int c = 0; c < 2; ++c)
    if (param_subsurface* ch = child_of(n, c)) {
      update_boxes(ch);
      widen(n, ch->box_min);
      widen(n, ch->box_max);
    }
}

}  // namespace

namespace {

// The chains cut at the line where coordinate dir equals g: pieces below it go to out[0], above
// it to out[1]; points within 1e-5 relative of the previous one collapse.
void cut_chains_at_line(const std::vector<uv_chain>& chains, int dir, double g, std::vector<uv_chain> out[2]) {
  std::vector<uv_chain> side[2];
  const int o = 1 - dir;
  for (const uv_chain& c : chains) {
    const int n = c.npnts();
    auto at = [&](int k, int d) { return c.pnts[static_cast<size_t>(2 * k + d)]; };
    auto side_of = [&](int k) { return at(k, dir) > g ? 1 : (at(k, dir) < g ? 0 : -1); };
    int f = 0;
    while (f < n && side_of(f) < 0) ++f;
    if (f == n) continue;  // wholly on the line
    int cur = side_of(f);
    uv_chain piece;
    piece.loop_index = c.loop_index;
    auto add = [&](double u, double v, const coedge_param_ref* r) {
      piece.pnts.push_back(u);
      piece.pnts.push_back(v);
      if (!c.refs.empty()) piece.refs.push_back(r ? *r : coedge_param_ref{});
    };
    auto add_k = [&](int k) { add(at(k, 0), at(k, 1), c.refs.empty() ? nullptr : &c.refs[static_cast<size_t>(k)]); };
    auto finish = [&]() {
      if (piece.npnts() >= 1) side[cur].push_back(std::move(piece));
      piece = uv_chain();
      piece.loop_index = c.loop_index;
    };
    add_k(f > 0 ? f - 1 : 0);
    if (f > 0) add_k(f);
    for (int k = f + 1; k < n; ++k) {
      const int sk = side_of(k);
      if (sk == cur) {
        add_k(k);
        continue;
      }
      if (sk < 0) {
        // On the line: it ends this piece; the next piece starts at the last on-line point.
        add_k(k);
        int q = k;
        while (q + 1 < n && side_of(q + 1) < 0) ++q;
        if (q + 1 >= n) break;
        // Crossing or touching, the piece ends here and the next starts at the last on-line point.
        finish();
        cur = side_of(q + 1);
        add_k(q);
        k = q;
        continue;
      }
      // A proper crossing between k - 1 and k.
      const double t = (at(k, dir) - g) / (at(k, dir) - at(k - 1, dir));
      double x[2];
      x[dir] = g;
      x[o] = (1 - t) * at(k, o) + t * at(k - 1, o);
      coedge_param_ref r{};
      if (!c.refs.empty()) crossing_param_ref(c.refs[static_cast<size_t>(k - 1)], c.refs[static_cast<size_t>(k)], x, &r);
      add(x[0], x[1], &r);
      finish();
      cur = sk;
      add(x[0], x[1], &r);
      add_k(k);
    }
    finish();
  }
  for (int sd = 0; sd < 2; ++sd) {
    for (uv_chain& p : side[sd]) {
      // Points within 1e-5 relative of the previous kept one collapse into it.
      uv_chain q;
      q.loop_index = p.loop_index;
      const int n = p.npnts();
      for (int k = 0; k < n; ++k) {
        const size_t m2 = q.pnts.size();
        if (m2 >= 2) {
          const double a0 = p.pnts[static_cast<size_t>(2 * k)], a1 = p.pnts[static_cast<size_t>(2 * k + 1)];
          const double b0 = q.pnts[m2 - 2], b1 = q.pnts[m2 - 1];
          if ((a0 - b0) * (a0 - b0) <= 9.999999999999998e-11 * a0 * a0 && (a1 - b1) * (a1 - b1) <= 9.999999999999998e-11 * a1 * a1)
            continue;
        }
        q.pnts.push_back(p.pnts[static_cast<size_t>(2 * k)]);
        q.pnts.push_back(p.pnts[static_cast<size_t>(2 * k + 1)]);
        if (!p.refs.empty()) q.refs.push_back(p.refs[static_cast<size_t>(k)]);
      }
      q.pnts[q.pnts.size() - 2] = p.pnts[p.pnts.size() - 2];
      q.pnts[q.pnts.size() - 1] = p.pnts[p.pnts.size() - 1];
      if (!p.refs.empty()) q.refs.back() = p.refs.back();
      if (q.npnts() == 1) {
        if (n > 1 && (p.pnts[0] != p.pnts[p.pnts.size() - 2] || p.pnts[1] != p.pnts[p.pnts.size() - 1])) {
          q.pnts = {p.pnts[0], p.pnts[1], p.pnts[p.pnts.size() - 2], p.pnts[p.pnts.size() - 1]};
          if (!p.refs.empty()) q.refs = {p.refs.front(), p.refs.back()};
        } else {
          continue;
        }
      }
      q.pnts.shrink_to_fit();
      q.refs.shrink_to_fit();
      out[sd].push_back(std::move(q));
    }
  }
}

}  // namespace

void split_piece_chains(const std::vector<double>& grid_u, const std::vector<double>& grid_v, param_subsurface* node,
                        int dir, int m, piece_point_test inside_parent, const void* surface) {
  if (node->loops().empty()) return;
  const double g = dir == 0 ? grid_u[static_cast<size_t>(m)] : grid_v[static_cast<size_t>(m)];
  std::vector<uv_chain> side[2];
  cut_chains_at_line(node->loops(), dir, g, side);
  for (int sd = 0; sd < 2; ++sd)
    if (param_subsurface* ch = child_of(node, sd))
      if (!side[sd].empty()) ch->edit().loops = std::move(side[sd]);
  // A child without chains is wholly inside or outside: five points decide.
  for (int sd = 0; sd < 2; ++sd) {
    param_subsurface* ch = child_of(node, sd);
    if (!ch || !ch->loops().empty()) continue;
    const double lo[2] = {grid_u[ch->index_lo[0]], grid_v[ch->index_lo[1]]};
    const double hi[2] = {grid_u[ch->index_hi[0]], grid_v[ch->index_hi[1]]};
    const double probes[5][2] = {{0.5, 0.5}, {1.0 / 3, 1.0 / 3}, {2.0 / 3, 1.0 / 3}, {1.0 / 3, 2.0 / 3}, {2.0 / 3, 2.0 / 3}};
    bool inside = true;
    for (int k = 0; k < 5 && inside; ++k) {
      const double uv[2] = {lo[0] + probes[k][0] * (hi[0] - lo[0]), lo[1] + probes[k][1] * (hi[1] - lo[1])};
      inside = inside_parent(surface, node, uv);
    }
    if (!inside) drop_child(node, sd);
  }
}

namespace {

bool trimmed_parent_inside(const void* surface, const param_subsurface* parent, const double uv[2]) {
  int err = 0;
  return trimmed_piece_classify_point(static_cast<const param_surface*>(surface), parent, uv, 0.0f, nullptr, nullptr, 1,
                                      &err) > 0;
}

void trimmed_point(void* surface, const double uv[2], double p[3]) {
  eval_surface(*static_cast<param_surface*>(surface)->spline, uv, p, nullptr, 0);
}

}  // namespace

void split_subsurface_loops(param_surface* s, param_subsurface* node, int dir, int m) {
  split_piece_chains(s->grid_u, s->grid_v, node, dir, m, trimmed_parent_inside, s);
}

void set_piece_polylines(piece_arrays& pa, piece_point_eval eval, void* surface) {
  std::vector<uv_chain>& loops = pa.loops;
  pa.loops3D.clear();
  pa.loops3D.resize(loops.size());
  for (size_t c = 0; c < loops.size(); ++c) {
    const uv_chain& ch = loops[c];
    xyz_chain& x = pa.loops3D[c];
    x.pnts.resize(3 * static_cast<size_t>(ch.npnts()));
    for (int k = 0; k < ch.npnts(); ++k) {
      double p[3];
      eval(surface, &ch.pnts[static_cast<size_t>(2 * k)], p);
      for (int d = 0; d < 3; ++d) x.pnts[3 * static_cast<size_t>(k) + static_cast<size_t>(d)] = static_cast<float>(p[d]);
    }
  }
  // The chains are final now: their arrays lose any spare room before the polylines point into them.
  loops.shrink_to_fit();
  for (uv_chain& c : loops) {
    c.pnts.shrink_to_fit();
    c.refs.shrink_to_fit();
  }
  pa.n_polylines = static_cast<int>(loops.size());
  pa.polylines.reset(pa.n_polylines > 0 ? new trim_polyline[loops.size()] : nullptr);
  for (size_t c = 0; c < loops.size(); ++c)
    pa.polylines[c] = trim_polyline{pa.loops3D[c].pnts.data(), pa.loops3D[c].npnts(), loops[c].loop_index,
                                    loops[c].pnts.data()};
}

void build_subsurface_tree(param_surface* s, param_subsurface* node, int* error) {
  for (int k = 0; k < 3; ++k) node->box_min[k] = FLT_MAX, node->box_max[k] = -FLT_MAX;
  node->minms = s->max_size() > 0 ? s->max_size() : FLT_MAX;
  const int cu = node->index_hi[0] - node->index_lo[0], cv = node->index_hi[1] - node->index_lo[1];
  const int cells = cu * cv;
  if (cells > 10 || (!node->loops().empty() && cells > 1)) {
    const int d = cv > cu ? 1 : 0;
    const int m = (node->index_lo[d] + node->index_hi[d]) / 2;
    for (int c = 0; c < 2; ++c) {
      param_subsurface* ch = proj_make<param_subsurface>();
      ch->owner = s;
      for (int e = 0; e < 2; ++e) ch->index_lo[e] = node->index_lo[e], ch->index_hi[e] = node->index_hi[e];
      if (c == 0)
        ch->index_hi[d] = static_cast<uint16_t>(m);
      else
        ch->index_lo[d] = static_cast<uint16_t>(m);
      node->subsurfs[c] = ch;
    }
    split_subsurface_loops(s, node, d, m);
    for (int c = 0; c < 2; ++c) {
      param_subsurface* ch = child_of(node, c);
      if (!ch) continue;
      build_subsurface_tree(s, ch, error);
      widen(node, ch->box_min);
      widen(node, ch->box_max);
      node->minms = std::min(node->minms, ch->minms);
      const bool leaf = !ch->subsurfs[0] && !ch->subsurfs[1];
      if ((!ch->loops().empty() && ch->no_triangles() && leaf) || (leaf && !ch->loops().empty() && ch->loops3D().empty()))
        drop_child(node, c);
    }
    // The children hold the chains now; an inner node below the root keeps none (the root keeps
    // the surface's whole chains for a rebuild).
    if (node != &s->root && (node->subsurfs[0] || node->subsurfs[1]) && node->trimmed()) node->give_chains_away();
  } else {
    (void)triangulate_trimmed_piece(s, node, 0, error);
    for (int j = node->index_lo[1]; j <= node->index_hi[1]; ++j)
      for (int i = node->index_lo[0]; i <= node->index_hi[0]; ++i)
        widen(node, s->grid_points.data() + 3 * (static_cast<size_t>(i) + static_cast<size_t>(j) * static_cast<size_t>(s->grid_nu)));
    if (!s->grid_sizes.empty())
      for (int j = node->index_lo[1]; j <= node->index_hi[1]; ++j)
        for (int i = node->index_lo[0]; i <= node->index_hi[0]; ++i)
          node->minms = std::min(node->minms, s->grid_sizes[static_cast<size_t>(i) + static_cast<size_t>(j) * static_cast<size_t>(s->grid_nu)]);
    for (const xyz_chain& c : node->loops3D())
      for (int k = 0; k < c.npnts(); ++k) widen(node, c.pnts.data() + 3 * static_cast<size_t>(k));
  }
  if (s->min > node->minms) node->minms = s->min;
  node->owner = s;
}

param_subsurface* param_surface_subsurface(param_surface* s, int* error) {
  std::lock_guard<std::mutex> lock(s->tree_mutex);
  if (s->tree_built || s->grid_nu < 2 || s->grid_nv < 2) return &s->root;
  s->tree_built = true;
  int local = 0;
  if (!error) error = &local;
  build_subsurface_tree(s, &s->root, error);
  collapse(&s->root);
  update_boxes(&s->root);
  return &s->root;
}

void param_surface_reset_tree(param_surface* s) {
  std::lock_guard<std::mutex> lock(s->tree_mutex);
  for (int c = 0; c < 2; ++c) drop_child(&s->root, c);
  if (piece_arrays* a = s->root.own_arrays()) {
    a->loops3D.clear();
    a->triangles.clear();
    a->polylines.reset();
    a->n_polylines = 0;
    a->no_triangles = 0;
  }
  s->tree_built = false;
  // A collapsed root holds the chains and box of the piece it took over: it covers the whole grid
  // and all the loops' chains again.
  if (s->grid_nu >= 2 && s->grid_nv >= 2) {
    s->root.index_lo[0] = s->root.index_lo[1] = 0;
    s->root.index_hi[0] = static_cast<uint16_t>(s->grid_nu - 1);
    s->root.index_hi[1] = static_cast<uint16_t>(s->grid_nv - 1);
  }
  if (s->n_loops > 0) {
    param_surface_normalize_loops(s, -1.0);
    fold_shifted_chains(s);
    clamp_chain_points(s, 0);
  }
}

// ---- cut pieces ----------------------------------------------------------------------------------

namespace {

struct ring_builder {
  const surface_record* s;
  const param_subsurface* node;
  double lo[2], hi[2];
  std::deque<uv_node> nodes;
  std::deque<vertex_ref> refs;
  std::vector<uv_node*> heads;

  void add_ring(const std::vector<std::pair<double, double>>& pts, const std::vector<vertex_ref>& rf) {
    if (pts.size() < 3) return;
    uv_node* first = nullptr;
    uv_node* prev = nullptr;
    for (size_t k = 0; k < pts.size(); ++k) {
      refs.push_back(rf[k]);
      nodes.push_back(uv_node{});
      uv_node* n = &nodes.back();
      n->u = (pts[k].first - lo[0]) / (hi[0] - lo[0]);
      n->v = (pts[k].second - lo[1]) / (hi[1] - lo[1]);
      n->data = &refs.back();
      if (prev) prev->next = n;
      if (!first) first = n;
      prev = n;
    }
    prev->next = first;
    heads.push_back(first);
  }

  bool on_border(double u, double v) const {
    const double tu = 0.001 * (hi[0] - lo[0]), tv = 0.001 * (hi[1] - lo[1]);
    return u - lo[0] < tu || hi[0] - u < tu || v - lo[1] < tv || hi[1] - v < tv;
  }
};

// Within this distance of a box side a chain point lies on it (the repair of the ring walk).
constexpr double k_side_tol = 5e-7;

bool near_value(double x, double y) { return std::fabs(x - y) <= k_side_tol; }

// One end of a chain as the ring walk sees it: on a box side (lists 0-3, counter-clockwise from
// the bottom) or inside the box (list 4), with its position along the side and the angle at which
// the chain leaves it (equal positions are ordered by it).
struct side_entry {
  char used = 0;
  char visited = 0;
  char end = 0;  // 0 the chain's first point, 1 its last
  int chain = 0;
  double pos = 0.0;
  double angle = 0.0;
};

// A chain is large when its (u,v) extent exceeds a thousandth of the piece's box in u or in v.
bool chain_is_large(const uv_chain& ch, const double tol[2]) {
  double lo[2] = {DBL_MAX, DBL_MAX}, hi[2] = {-DBL_MAX, -DBL_MAX};
  for (int k = 0; k < ch.npnts(); ++k)
    for (int d = 0; d < 2; ++d) {
      lo[d] = std::min(lo[d], ch.pnts[static_cast<size_t>(2 * k + d)]);
      hi[d] = std::max(hi[d], ch.pnts[static_cast<size_t>(2 * k + d)]);
    }
  return hi[0] - lo[0] > tol[0] || hi[1] - lo[1] > tol[1];
}

enum class tiny_piece { not_tiny, outside, whole };

// A piece whose chains are all tiny is taken whole or not at all: rings of a thousandth of the box
// give slivers or nothing the triangulator can use. Chain 0 decides: an open chain keeps the box
// when it runs counter-clockwise round the box centre (the centre on its left, the kept side), a
// closed one when it is clockwise (a hole the centre lies outside of; the ends' cross product is
// zero there and would drop the piece round a tiny hole).
tiny_piece tiny_chain_piece(const std::vector<uv_chain>& chains, const double lo[2], const double hi[2]) {
  if (chains.empty()) return tiny_piece::not_tiny;
  const double tol[2] = {0.001 * (hi[0] - lo[0]), 0.001 * (hi[1] - lo[1])};
  for (const uv_chain& ch : chains)
    if (chain_is_large(ch, tol)) return tiny_piece::not_tiny;
  const uv_chain& c = chains[0];
  const size_t n = static_cast<size_t>(c.npnts());
  const double* f = c.pnts.data();
  const double* l = c.pnts.data() + 2 * (n - 1);
  double turn = 0.0;
  if (n >= 3 && f[0] == l[0] && f[1] == l[1]) {
    for (size_t k = 0; k + 1 < n; ++k) turn += c.pnts[2 * k] * c.pnts[2 * k + 3] - c.pnts[2 * k + 2] * c.pnts[2 * k + 1];
    turn = -turn;
  } else {
    const double m[2] = {0.5 * (lo[0] + hi[0]), 0.5 * (lo[1] + hi[1])};
    turn = (f[0] - m[0]) * (l[1] - m[1]) - (f[1] - m[1]) * (l[0] - m[0]);
  }
  return turn > 0.0 ? tiny_piece::whole : tiny_piece::outside;
}

// The walk over the five entry lists of one piece.
struct ring_walk {
  ring_builder& rb;
  const std::vector<uv_chain>& chains;
  std::vector<uv_chain>* editable;  // where moved chain ends are written back (null: kept local)
  bool repair;
  int* flag;
  int* error;
  std::vector<side_entry> list[5];
  std::vector<std::array<double, 4>> ends;  // first and last point of each chain, as the walk uses them
  double tol[2], width[2];

  static constexpr double corner_uv(const ring_builder& b, int c, int d) {
    return d == 0 ? ((c == 1 || c == 2) ? b.hi[0] : b.lo[0]) : (c >= 2 ? b.hi[1] : b.lo[1]);
  }
  // The direction along side s: u for the bottom and top, v for the right and left.
  static int along_dir(int s) { return (s == 0 || s == 2) ? 0 : 1; }

  void report(int kind) {
    if (*flag == 0 && *error == 0 && !quiet()) {
      const surface_record* s = rb.s;
      if (kind == 1)
        myprintf("possible error(1) in trim curves for surface %s (%d)\n", shown_name(s, "(unnamed)"), s->id);
      else if (kind == 2)
        myprintf("possible error(2) in trim curves for for surface %s\n", shown_name(s, "(unnamed)"));
      else
        myprintf("possible error in trim curves for surface %s (%d)\n", shown_name(s, "(unnamed)"), s->id);
      *error = 1;
    }
    *flag = 1;
  }

  const double* end_point(int c, int e) const { return &ends[static_cast<size_t>(c)][static_cast<size_t>(2 * e)]; }
  void move_end(int c, int e, int d, double x) {
    ends[static_cast<size_t>(c)][static_cast<size_t>(2 * e + d)] = x;
    const int n = chains[static_cast<size_t>(c)].npnts();
    if (n == 1) ends[static_cast<size_t>(c)][static_cast<size_t>(2 * (1 - e) + d)] = x;
    if (editable) (*editable)[static_cast<size_t>(c)].pnts[static_cast<size_t>(2 * (e == 0 ? 0 : n - 1) + d)] = x;
  }
  void point(int c, int k, double uv[2]) const {
    const uv_chain& ch = chains[static_cast<size_t>(c)];
    const int n = ch.npnts();
    const double* p = k == 0 ? end_point(c, 0) : k == n - 1 ? end_point(c, 1) : &ch.pnts[static_cast<size_t>(2 * k)];
    uv[0] = p[0], uv[1] = p[1];
  }

  // The entries of every chain end; a chain of two or more points inside a thousandth of the box
  // takes no part when some chain is larger.
  bool fill() {
    const int nc = static_cast<int>(chains.size());
    ends.resize(static_cast<size_t>(nc));
    bool any_large = false;
    std::vector<char> large(static_cast<size_t>(nc), 0);
    for (int c = 0; c < nc; ++c) {
      const uv_chain& ch = chains[static_cast<size_t>(c)];
      const int n = ch.npnts();
      ends[static_cast<size_t>(c)] = {ch.pnts[0], ch.pnts[1], ch.pnts[static_cast<size_t>(2 * n - 2)], ch.pnts[static_cast<size_t>(2 * n - 1)]};
      large[static_cast<size_t>(c)] = chain_is_large(ch, tol);
      any_large = any_large || large[static_cast<size_t>(c)];
    }
    for (auto& l : list) l.reserve(2 * static_cast<size_t>(nc));
    for (int c = 0; c < nc; ++c) {
      const uv_chain& ch = chains[static_cast<size_t>(c)];
      const int n = ch.npnts();
      if (any_large && n >= 2 && !large[static_cast<size_t>(c)]) continue;
      for (int e = 0; e < 2; ++e) {
        const double* p = end_point(c, e);
        // Nearest side: left, bottom, right, top in that order, the first strictly smallest wins.
        const int order[4] = {3, 0, 1, 2};
        const double dist[4] = {p[0] - rb.lo[0], p[1] - rb.lo[1], rb.hi[0] - p[0], rb.hi[1] - p[1]};
        int best = 0;
        for (int k = 1; k < 4; ++k)
          if (dist[k] < dist[best]) best = k;
        const int side = order[best];
        const int a = along_dir(side), other = 1 - a;
        const int target = dist[best] < tol[other] ? side : 4;
        side_entry en;
        en.end = static_cast<char>(e);
        en.chain = c;
        if (n == 1) {
          en.pos = -1.0;
          en.angle = 0.0;
        } else {
          const double* q = &ch.pnts[static_cast<size_t>(2 * (e == 0 ? 1 : n - 2))];
          double along = q[a] - p[a];
          if (target == 0 || target == 1) {
            en.pos = p[a] - rb.lo[a];
          } else {
            en.pos = rb.hi[a] - p[a];
            along = -along;
          }
          en.angle = M_PI - std::atan2(std::fabs(q[other] - p[other]), along);
        }
        list[target].push_back(en);
      }
    }
    return true;
  }

  void sort_sides() {
    for (int s = 0; s < 4; ++s)
      std::stable_sort(list[s].begin(), list[s].end(), [](const side_entry& x, const side_entry& y) {
        return x.pos < y.pos || (x.pos == y.pos && x.angle < y.angle);
      });
  }

  // Two entries of a side closer than its tolerance: at the ends of the side the one whose chain
  // comes from (or goes to) the neighbouring side is put on the right side of the other and takes
  // its position; in the middle, a pair well apart from its neighbours is a chain touching the
  // side and leaving again, and is walked as if it ended inside.
  void close_pairs() {
    for (int s = 0; s < 4; ++s) {
      std::vector<side_entry>& l = list[s];
      const int a = along_dir(s);
      const double t = tol[a];
      for (size_t i = 0; i + 1 < l.size();) {
        if (l[i + 1].pos - l[i].pos > t) {
          ++i;
          continue;
        }
        if (i == 0) {
          int prev = s;
          for (int k = 1; k <= 4; ++k) {
            const int q = (s + 4 - k) % 4;
            if (!list[q].empty()) {
              prev = q;
              break;
            }
          }
          if (prev != s && list[prev].back().chain == l[1].chain) {
            move_end(l[0].chain, l[0].end, a, end_point(l[1].chain, l[1].end)[a]);
            l[0].pos = l[1].pos;
            std::swap(l[0], l[1]);
          }
          ++i;
        } else if (i + 2 == l.size()) {
          int next = s;
          for (int k = 1; k <= 4; ++k) {
            const int q = (s + k) % 4;
            if (!list[q].empty()) {
              next = q;
              break;
            }
          }
          if (next != s && list[next].front().chain == l[i].chain) {
            move_end(l[i].chain, l[i].end, a, end_point(l[i + 1].chain, l[i + 1].end)[a]);
            l[i].pos = l[i + 1].pos;
            std::swap(l[i], l[i + 1]);
          }
          ++i;
        } else if (l[i - 1].pos < l[i].pos - t && l[i + 1].pos < l[i + 2].pos - t) {
          list[4].push_back(l[i]);
          list[4].push_back(l[i + 1]);
          l.erase(l.begin() + static_cast<std::ptrdiff_t>(i), l.begin() + static_cast<std::ptrdiff_t>(i + 2));
        } else {
          ++i;
        }
      }
    }
  }

  // A chain start at the very end of a side followed by a chain end at the very start of the next
  // side: the two belong to each other's corner, so they change places.
  void corners() {
    for (int s = 0; s < 4; ++s) {
      const int t = (s + 1) % 4;
      if (list[s].empty() || list[t].empty()) continue;
      side_entry& l = list[s].back();
      side_entry& f = list[t].front();
      if (l.chain != f.chain && l.end == 0 && f.end == 1 && l.pos >= width[along_dir(s)] - tol[along_dir(s)] &&
          f.pos <= tol[along_dir(t)])
        std::swap(l, f);
    }
  }

  // Whether point k of chain c runs along a box side with its neighbours.
  bool along_side(int c, int k) const {
    const uv_chain& ch = chains[static_cast<size_t>(c)];
    const int n = ch.npnts();
    double p[2];
    point(c, k, p);
    for (int d = 0; d < 2; ++d)
      for (double side : {rb.lo[d], rb.hi[d]}) {
        if (!near_value(p[d], side)) continue;
        bool all = true;
        for (int q : {k - 1, k + 1}) {
          if (q < 0 || q >= n) continue;
          double r[2];
          point(c, q, r);
          all = all && near_value(r[d], side);
        }
        if (all && n > 1) return true;
      }
    return false;
  }
  bool is_corner(const double* p) const {
    for (int c = 0; c < 4; ++c)
      if (near_value(p[0], corner_uv(rb, c, 0)) && near_value(p[1], corner_uv(rb, c, 1))) return true;
    return false;
  }

  // The ring from the chain start at (ss, si): chains joined by the box sides and corners (or, for
  // a chain ending inside, by the nearest chain start) until the walk is back at its start.
  void walk(int ss, size_t si) {
    std::vector<std::pair<double, double>> pts;
    std::vector<vertex_ref> rf;
    std::vector<std::pair<double, double>> on_sides;
    int s = ss;
    size_t i = si;
    for (;;) {
      side_entry& e = list[s][i];
      if (e.used) {
        report(1);
        return;
      }
      e.used = 1;
      const int c = e.chain;
      const int n = chains[static_cast<size_t>(c)].npnts();
      for (int k = 0; k < n; ++k) {
        double p[2];
        point(c, k, p);
        if (k == 0 && !pts.empty() && pts.back().first == p[0] && pts.back().second == p[1]) continue;
        if (repair && along_side(c, k)) {
          on_sides.emplace_back(p[0], p[1]);
          if (!is_corner(p)) continue;
        }
        pts.emplace_back(p[0], p[1]);
        rf.push_back(vertex_ref{c, k});
      }
      // The chain's end entry.
      int es = -1;
      size_t ei = 0;
      for (int q = 0; q < 5 && es < 0; ++q)
        for (size_t j = 0; j < list[q].size(); ++j)
          if (list[q][j].end == 1 && list[q][j].chain == c) {
            es = q, ei = j;
            break;
          }
      if (es < 0) {
        report(2);
        return;
      }
      int ns = -1;
      size_t ni = 0;
      if (es == 4) {
        const double* last = end_point(c, 1);
        double best = DBL_MAX;
        auto nearest = [&](int q, bool own_start) {
          for (size_t j = 0; j < list[q].size(); ++j) {
            const side_entry& x = list[q][j];
            if (x.end != 0 || (x.used && !(own_start && q == ss && j == si))) continue;
            const double* f = end_point(x.chain, 0);
            const double d = (f[0] - last[0]) * (f[0] - last[0]) + (f[1] - last[1]) * (f[1] - last[1]);
            if (d < best) best = d, ns = q, ni = j;
          }
        };
        nearest(4, false);
        if (ns < 0)
          for (int q = 0; q < 4; ++q) nearest(q, true);
        if (ns < 0) {
          report(0);
          return;
        }
        if (!pts.empty()) {
          pts.pop_back();
          rf.pop_back();
        }
      } else if (ei + 1 == list[es].size()) {
        // Round the box to the next side with entries, through the corners on the way.
        int q = es;
        do {
          q = (q + 1) % 4;
          const double cu = corner_uv(rb, q, 0), cv = corner_uv(rb, q, 1);
          bool skip = !pts.empty() && pts.back().first == cu && pts.back().second == cv;
          if (repair)
            for (const auto& r : on_sides) skip = skip || (near_value(r.first, cu) && near_value(r.second, cv));
          if (!skip) {
            pts.emplace_back(cu, cv);
            static constexpr int32_t code[4] = {0, 1, 3, 2};
            rf.push_back(vertex_ref{k_corner_chain, code[q]});
          }
        } while (list[q].empty());
        ns = q, ni = 0;
      } else {
        ns = es, ni = ei + 1;
      }
      if (ns == ss && ni == si) break;
      s = ns, i = ni;
    }
    if (pts.size() > 1 && pts.front() == pts.back()) {
      pts.pop_back();
      rf.pop_back();
    }
    output(pts, rf);
  }

  // A ring of the gathered points, then every closed cycle of chains inside the box not yet used.
  void output(const std::vector<std::pair<double, double>>& pts, const std::vector<vertex_ref>& rf) {
    rb.add_ring(pts, rf);
    std::vector<side_entry>& in = list[4];
    for (size_t first = 0; first < in.size(); ++first) {
      if (in[first].used || in[first].end != 0) continue;
      std::vector<size_t> cycle{first};
      bool complete = false;
      while (!complete) {
        const double* last = end_point(in[cycle.back()].chain, 1);
        size_t next = in.size();
        for (size_t j = 0; j < in.size(); ++j) {
          if (in[j].used || in[j].end != 0) continue;
          const double* f = end_point(in[j].chain, 0);
          if (f[0] == last[0] && f[1] == last[1]) {
            next = j;
            break;
          }
        }
        if (next == in.size()) break;
        if (next == first) {
          complete = true;
          break;
        }
        if (cycle.size() >= in.size()) {
          myprintf("internal error in output_loop\n");
          break;
        }
        cycle.push_back(next);
      }
      if (!complete) continue;
      std::vector<std::pair<double, double>> ring;
      std::vector<vertex_ref> refs;
      for (size_t j : cycle) {
        in[j].used = 1;
        const int c = in[j].chain;
        for (int k = 0; k + 1 < chains[static_cast<size_t>(c)].npnts(); ++k) {
          double p[2];
          point(c, k, p);
          ring.emplace_back(p[0], p[1]);
          refs.push_back(vertex_ref{c, k});
        }
      }
      rb.add_ring(ring, refs);
    }
  }

  // The box as a ring (corners 0 to 3), with the closed interior cycles.
  void output_box() {
    std::vector<std::pair<double, double>> box;
    std::vector<vertex_ref> refs;
    static constexpr int32_t code[4] = {0, 1, 3, 2};
    for (int c = 0; c < 4; ++c) {
      box.emplace_back(corner_uv(rb, c, 0), corner_uv(rb, c, 1));
      refs.push_back(vertex_ref{k_corner_chain, code[c]});
    }
    output(box, refs);
  }

  // Signed area of the cycle of interior chains from entry start, chains followed to the start
  // whose last point is nearest (counter-clockwise positive).
  double cycle_area(size_t start) {
    std::vector<side_entry>& in = list[4];
    for (side_entry& x : in) x.visited = 0;
    float area = 0.0f;
    size_t cur = start;
    for (;;) {
      const uv_chain& ch = chains[static_cast<size_t>(in[cur].chain)];
      for (int k = 1; k < ch.npnts(); ++k) {
        double p[2], q[2];
        point(in[cur].chain, k - 1, p);
        point(in[cur].chain, k, q);
        area -= static_cast<float>((p[1] + q[1]) / 2 * (q[0] - p[0]));
      }
      in[cur].visited = 1;
      const double* last = end_point(in[cur].chain, 1);
      double best = DBL_MAX;
      size_t next = in.size();
      for (size_t j = 0; j < in.size(); ++j) {
        if (in[j].used || in[j].visited || in[j].end != 0) continue;
        const double* l = end_point(in[j].chain, 1);
        const double d = (l[0] - last[0]) * (l[0] - last[0]) + (l[1] - last[1]) * (l[1] - last[1]);
        if (d < best) best = d, next = j;
      }
      if (next == in.size() || next == start) break;
      cur = next;
    }
    return area;
  }

  void run() {
    tol[0] = 0.001 * (rb.hi[0] - rb.lo[0]), tol[1] = 0.001 * (rb.hi[1] - rb.lo[1]);
    width[0] = rb.hi[0] - rb.lo[0], width[1] = rb.hi[1] - rb.lo[1];
    const tiny_piece tiny = tiny_chain_piece(chains, rb.lo, rb.hi);
    if (tiny != tiny_piece::not_tiny) {
      if (tiny == tiny_piece::whole) output_box();
      return;
    }
    fill();
    sort_sides();
    close_pairs();
    corners();
    for (;;) {
      int ss = -1;
      size_t si = 0;
      for (int q = 0; q < 4 && ss < 0; ++q)
        for (size_t j = 0; j < list[q].size(); ++j)
          if (!list[q][j].used && list[q][j].end == 0) {
            ss = q, si = j;
            break;
          }
      if (ss < 0) break;
      walk(ss, si);
    }
    if (rb.heads.empty()) {
      double neg = 0.0, pos = 0.0;
      for (size_t j = 0; j < list[4].size(); ++j) {
        if (list[4][j].used || list[4][j].end != 0) continue;
        const double a = cycle_area(j);
        if (a < 0)
          neg = std::max(neg, -a);
        else
          pos = std::max(pos, a);
      }
      if (neg > pos)
        output_box();
      else
        output({}, {});
    }
    // An open chain inside the box that no walk took has lost its ring: the trim is inconsistent.
    for (const side_entry& x : list[4])
      if (!x.used && x.end == 0) report(2);
  }
};

// The rings of a one-cell piece from the five lists of chain ends (four box sides and the inside):
// chains from side to side joined by the box sides and corners, closed cycles of interior chains,
// and the box itself round holes. An inconsistent chain sets *flag; the first one is said (once
// per error flag, never for a quiet model). With repair, chain points running along a box side
// are left out and no corner is doubled. Chain ends that the close-pair step moves along a side
// are written back to editable when it is given (the piece's own chains), else used for the rings
// only.
void build_piece_rings(ring_builder& rb, bool repair, int* flag, int* error, std::vector<uv_chain>* editable) {
  ring_walk w{rb, rb.node->loops(), editable, repair, flag, error, {}, {}, {}, {}};
  w.run();
}

// Chains of a piece made on demand are simplified (nearly straight points dropped); the chains of
// a leaf get a point wherever they cross a grid line, so that no triangle spans a line.
void prepare_piece_chains(const piece_surface& ps, param_subsurface* node, int force) {
  std::vector<double> pts;
  std::vector<int> src;
  const std::vector<double>& gu = *ps.grid_u;
  const std::vector<double>& gv = *ps.grid_v;
  const double lo[2] = {gu[node->index_lo[0]], gv[node->index_lo[1]]};
  const double hi[2] = {gu[node->index_hi[0]], gv[node->index_hi[1]]};
  const int cells = (node->index_hi[0] - node->index_lo[0]) * (node->index_hi[1] - node->index_lo[1]);
  if (!node->arrays) return;
  for (uv_chain& c : node->arrays->loops) {
    if (force) {
      if (node == ps.root || !c.refs.empty()) continue;
      c.pnts.resize(2 * static_cast<size_t>(simplify_chain(c.npnts(), c.pnts.data(), 0.1)));
      continue;
    }
    // A chain within the piece's box crosses no line of it: nothing to add (the usual case of a
    // one-cell leaf, whose chains were cut at its sides by the tree).
    bool inside = true;
    for (size_t k = 0; k + 1 < c.pnts.size() && inside; k += 2)
      inside = c.pnts[k] >= lo[0] && c.pnts[k] <= hi[0] && c.pnts[k + 1] >= lo[1] && c.pnts[k + 1] <= hi[1];
    if (inside && cells == 1) continue;
    const int n = refine_chain_at_grid_lines(gu, gv, c.npnts(), c.pnts.data(), &pts, &src);
    if (n <= c.npnts()) continue;
    if (!c.refs.empty()) {
      std::vector<coedge_param_ref> old = std::move(c.refs);
      c.pnts = pts;
      c.refs.assign(static_cast<size_t>(n), coedge_param_ref{});
      for (int k = 0; k < n; ++k) {
        coedge* e = old[static_cast<size_t>(src[static_cast<size_t>(k)])].edge;
        if (e) param_ref_from_uv(&pts[2 * static_cast<size_t>(k)], &e, 1, &c, k);
      }
    } else {
      c.pnts = pts;
    }
  }
}

}  // namespace

int triangulate_trimmed_piece(param_surface* s, param_subsurface* node, int force, int* error) {
  const chain_match_surface m = trimmed_match_surface(s);
  const piece_surface ps{s, &s->grid_u, &s->grid_v, trimmed_point, s, &s->root, &m};
  return triangulate_piece(ps, node, force, error);
}

int triangulate_piece(const piece_surface& ps, param_subsurface* node, int force, int* error) {
  // A piece without chains has nothing of its own: the grid walk hands out its cells.
  if (node->no_triangles() || !node->own_arrays()) return 0;
  const surface_record* s = ps.record;
  const std::vector<double>& gu = *ps.grid_u;
  const std::vector<double>& gv = *ps.grid_v;
  piece_arrays& pa = *node->arrays;
  std::vector<uv_chain>& loops = pa.loops;
  pa.triangles.clear();
  pa.loops3D.clear();
  std::vector<vertex_ref> tris;
  const int cu = node->index_hi[0] - node->index_lo[0], cv = node->index_hi[1] - node->index_lo[1];
  int status = 0;
  if (!loops.empty() && ((cu == 1 && cv == 1) || force)) {
    ring_builder rb{s, node, {gu[node->index_lo[0]], gv[node->index_lo[1]]},
                    {gu[node->index_hi[0]], gv[node->index_hi[1]]}, {}, {}, {}};
    // A closed loop cut by the grid lines leaves its first and last pieces apart, meeting at the
    // loop's first point inside the piece: such chains are joined end to start.
    for (bool joined = true; joined;) {
      joined = false;
      for (size_t a = 0; a < loops.size() && !joined; ++a) {
        uv_chain& ca = loops[a];
        const double eu = ca.pnts[ca.pnts.size() - 2], ev = ca.pnts[ca.pnts.size() - 1];
        if (rb.on_border(eu, ev)) continue;
        for (size_t b = 0; b < loops.size(); ++b) {
          if (b == a) continue;
          uv_chain& cb = loops[b];
          if (cb.pnts[0] != eu || cb.pnts[1] != ev) continue;
          ca.pnts.insert(ca.pnts.end(), cb.pnts.begin() + 2, cb.pnts.end());
          if (!ca.refs.empty() && !cb.refs.empty()) ca.refs.insert(ca.refs.end(), cb.refs.begin() + 1, cb.refs.end());
          loops.erase(loops.begin() + static_cast<std::ptrdiff_t>(b));
          joined = true;
          break;
        }
      }
    }
    (void)cut_chains_at_starts(loops, rb.hi[0] - rb.lo[0], rb.hi[1] - rb.lo[1]);
    prepare_piece_chains(ps, node, force);
    // A leaf of tiny chains only is simplified for good (the root keeps the surface's chains for a
    // rebuild; a piece made on demand keeps them for the finer pieces below it): taken whole it
    // becomes an untrimmed piece whose cells the grid walk hands out, dropped it keeps no triangle
    // and the tree removes it. Its surface points, polylines and triangles are all made below from
    // the chains left, so nothing still names a dropped chain.
    const tiny_piece tiny = force || node == ps.root ? tiny_piece::not_tiny : tiny_chain_piece(loops, rb.lo, rb.hi);
    if (tiny == tiny_piece::whole) {
      node->drop_arrays();
      return 0;
    }
    int local = 0;
    if (!error) error = &local;
    // Attempts: the first gives up on an inconsistent chain, the next two build the rings with the
    // repair of points along the box sides (the third also untangles self-crossing rings), the
    // last takes the rings as they come.
    const int nc = node->n_loops();
    // Corners are packed chain and point numbers: a piece whose chains do not fit gets none.
    bool fits = nc <= k_max_piece_chains;
    for (const uv_chain& c : loops) fits = fits && c.npnts() <= k_max_chain_points;
    const int with_refs = (s->flags & k_surface_ultra_thin) ? 1 : 0;
    // Chains that run along the same model curves from both sides (pairs 0-1, 2-3, ..., or one
    // chain out and back) are re-sampled to equal counts when the first attempt stumbles; a
    // matched pair of a piece with fewer than three chains brings the strip between its sides.
    auto resample_pairs = [&](std::vector<vertex_ref>* list) {
      if (!ps.matching) return false;
      const chain_match_surface& m = *ps.matching;
      chain_strip strip;
      chain_strip* sp = nc < 3 ? &strip : nullptr;
      int any = 0;
      if (nc == 1) {
        if (loops[0].npnts() > 3) any |= match_chain_pair(m, node, 0, 1, nullptr, sp, with_refs);
      } else {
        for (int c = 0; c + 1 < nc; c += 2)
          if (loops[static_cast<size_t>(c)].npnts() != loops[static_cast<size_t>(c + 1)].npnts())
            any |= match_chain_pair(m, node, c, 2, nullptr, sp, with_refs);
      }
      list->insert(list->end(), strip.triangles.begin(), strip.triangles.end());
      return any != 0;
    };
    struct collect {
      std::vector<vertex_ref>* out;
      static int add(void* x, void* y, void* z, void* user) {
        std::vector<vertex_ref>& o = *static_cast<collect*>(user)->out;
        o.push_back(*static_cast<vertex_ref*>(x));
        o.push_back(*static_cast<vertex_ref*>(y));
        o.push_back(*static_cast<vertex_ref*>(z));
        return 0;
      }
    };
    bool done = tiny == tiny_piece::outside;
    for (int attempt = 0; attempt < 4 && !done && fits; ++attempt) {
      const bool repair = attempt == 1 || attempt == 2;
      // Only the first attempt matches chains, and only with one chain or pairs of them; it has a
      // second pass that matches after a failed triangulation.
      const bool matching = attempt == 0 && (nc == 1 || nc % 2 == 0);
      const int passes = matching ? 2 : 1;
      int first_failure = 0;
      for (int pass = 0; pass < passes && !done; ++pass) {
        ring_builder ra{s, node, {rb.lo[0], rb.lo[1]}, {rb.hi[0], rb.hi[1]}, {}, {}, {}};
        int builder_flag = 0;
        build_piece_rings(ra, repair, &builder_flag, error, &loops);
        std::vector<vertex_ref> list;
        bool resampled = false;
        const int check = pass == 0 ? builder_flag : first_failure;
        if (check != 0 && matching) {
          resampled = resample_pairs(&list);
          if (list.empty() && resampled) {
            ra = ring_builder{s, node, {rb.lo[0], rb.lo[1]}, {rb.hi[0], rb.hi[1]}, {}, {}, {}};
            builder_flag = 0;
            build_piece_rings(ra, repair, &builder_flag, error, &loops);
          }
        }
        // The strip of a matched pair is the piece's triangulation.
        if (!list.empty() && pass == 0) {
          tris = std::move(list);
          done = true;
          break;
        }
        if (pass == 1 && (!list.empty() || !resampled)) break;
        // The first attempt gives up on an inconsistent chain the matching did not mend.
        if (attempt == 0 && builder_flag) break;
        if (attempt == 2) (void)fix_over_crossing(static_cast<int>(ra.heads.size()), ra.heads.data());
        tris.clear();
        int rc = 0;
        if (!ra.heads.empty()) {
          int count = static_cast<int>(ra.heads.size());
          int ntri = 0, removed = 0;
          collect col{&tris};
          rc = triangulate_loops(&count, ra.heads.data(), &ntri, &removed, collect::add, &col);
        }
        done = rc != 2;
        if (!done) first_failure = rc;
      }
    }
    if (!done) {
      tris.clear();
      if (*error == 0 && !quiet())
        myprintf("possible error(3) in trim curves for surface %s (id=%d)\n", shown_name(s, "(not named)"), s->id);
      *error = 1;
      status = 1;
    }
    pa.triangles.reserve(tris.size());
    for (const vertex_ref& r : tris) pa.triangles.push_back(r.code());
    if (pa.triangles.empty()) pa.no_triangles = 1;
  }
  // The chains' surface points and the polylines over them.
  set_piece_polylines(pa, ps.eval, ps.eval_surface);
  return status;
}

// ---- traversal -----------------------------------------------------------------------------------

void cut_chains_to_piece(const std::vector<uv_chain>& chains, const uint16_t* root_lo, const uint16_t* root_hi,
                         const std::vector<double>& grid_u, const std::vector<double>& grid_v,
                         const param_subsurface* node, std::vector<uv_chain>& out) {
  out = chains;
  for (int d = 0; d < 2 && !out.empty(); ++d) {
    const std::vector<double>& g = d == 0 ? grid_u : grid_v;
    if (node->index_lo[d] > root_lo[d]) {
      std::vector<uv_chain> side[2];
      cut_chains_at_line(out, d, g[node->index_lo[d]], side);
      out = std::move(side[1]);
    }
    if (node->index_hi[d] < root_hi[d] && !out.empty()) {
      std::vector<uv_chain> side[2];
      cut_chains_at_line(out, d, g[node->index_hi[d]], side);
      out = std::move(side[0]);
    }
  }
}

namespace {

// The (u,v) of a ring corner of a piece.
void uv_of_ref(const grid_tree_walk& w, const param_subsurface* n, const vertex_ref& r, double uv[2]) {
  if (r.chain == k_corner_chain) {
    uv[0] = (*w.grid_u)[(r.point & 1) ? n->index_hi[0] : n->index_lo[0]];
    uv[1] = (*w.grid_v)[(r.point & 2) ? n->index_hi[1] : n->index_lo[1]];
    return;
  }
  const uv_chain& c = n->loops()[static_cast<size_t>(r.chain)];
  uv[0] = c.pnts[2 * static_cast<size_t>(r.point)];
  uv[1] = c.pnts[2 * static_cast<size_t>(r.point) + 1];
}

struct traversal {
  const grid_tree_walk& w;
  int level;
  int step;  // pieces spanning more grid cells than this are descended
  triangle_fn_f fcb;
  triangle_fn_d dcb;
  void* user;
  int* error;

  int emit(const float* a, const float* b, const float* c, float size) const {
    if (fcb) return fcb(a, b, c, size, user);
    if (dcb) {
      const double da[3] = {a[0], a[1], a[2]}, db[3] = {b[0], b[1], b[2]}, dc[3] = {c[0], c[1], c[2]};
      return dcb(da, db, dc, size, user);
    }
    return 0;
  }
  static int relay(const float* a, const float* b, const float* c, float size, void* t) {
    return static_cast<const traversal*>(t)->emit(a, b, c, size) != 0 ? 1 : 0;
  }

  // The stored triangles of a piece; a triangle with a corner that names nothing is skipped.
  int stored(const param_subsurface* n) const {
    const std::vector<int32_t>& t = n->triangles();
    for (size_t k = 0; k + 2 < t.size(); k += 3) {
      const float* p[3];
      bool ok = true;
      for (size_t q = 0; q < 3 && ok; ++q) ok = (p[q] = w.corner(n, t[k + q])) != nullptr;
      if (ok && emit(p[0], p[1], p[2], n->minms) != 0) return 1;
    }
    return 0;
  }

  // A piece larger than a cell gets its triangles when a coarse traversal first asks for them.
  void on_demand(param_subsurface* n) const {
    std::lock_guard<std::mutex> lock(*w.lock);
    if (n->n_triangles() > 0 || n->no_triangles()) return;
    if (n->loops().empty()) {
      std::vector<uv_chain> chains;
      w.piece_chains(w.surface, n, chains);
      if (chains.empty()) return;
      n->edit().loops = std::move(chains);
    }
    (void)w.triangulate(w.surface, n, error);
  }

  // The cut rings of a piece triangulated on the fly, the corners taken from the grid.
  int cut_piece(const param_subsurface* n) const {
    if (n->loops().empty()) return 0;
    float size = n->minms;
    if (!w.grid_sizes->empty()) {
      size = FLT_MAX;
      for (int c = 0; c < 4; ++c) {
        const size_t i = (c & 1) ? n->index_hi[0] : n->index_lo[0], j = (c & 2) ? n->index_hi[1] : n->index_lo[1];
        size = std::min(size, (*w.grid_sizes)[i + j * static_cast<size_t>(w.nu)]);
      }
    }
    ring_builder rb{w.record, n, {(*w.grid_u)[n->index_lo[0]], (*w.grid_v)[n->index_lo[1]]},
                    {(*w.grid_u)[n->index_hi[0]], (*w.grid_v)[n->index_hi[1]]}, {}, {}, {}};
    int flag = 0;
    build_piece_rings(rb, false, &flag, error, nullptr);
    if (rb.heads.empty()) return 0;
    struct relay_record {
      const traversal* t;
      const param_subsurface* n;
      float size;
      bool stopped;
      static int add(void* a, void* b, void* c, void* user) {
        relay_record& r = *static_cast<relay_record*>(user);
        float p[3][3];
        void* corner[3] = {a, b, c};
        for (int k = 0; k < 3; ++k) {
          double uv[2];
          uv_of_ref(r.t->w, r.n, *static_cast<const vertex_ref*>(static_cast<uv_node*>(corner[k])->data), uv);
          if (!r.t->w.eval(r.t->w.surface, uv, p[k])) return 0;
        }
        r.stopped = r.t->emit(p[0], p[1], p[2], r.size) != 0;
        return r.stopped ? 1 : 0;
      }
    } rr{this, n, size, false};
    int count = static_cast<int>(rb.heads.size());
    int ntri = 0, removed = 0;
    (void)triangulate_loops(&count, rb.heads.data(), &ntri, &removed, relay_record::add, &rr);
    return rr.stopped ? 1 : 0;
  }

  int children(param_subsurface* n) {
    for (int c = 0; c < 2; ++c)
      if (param_subsurface* ch = child_of(n, c))
        if (piece(ch, false)) return 1;
    return 0;
  }

  int piece(param_subsurface* n, bool is_root) {
    if (n->skip) return 0;
    // An untrimmed piece hands out its grid cells, blocks of step cells a side.
    if (!n->trimmed()) return param_grid_traverse_triangles(n, level, relay, nullptr, this);
    const bool inner = n->subsurfs[0] || n->subsurfs[1];
    const int h = is_root ? step + 1 : std::max(n->index_hi[0] - n->index_lo[0], n->index_hi[1] - n->index_lo[1]);
    if (h > step && inner) return children(n);
    if (h > 1 && n->n_triangles() == 0) on_demand(n);
    if (n->n_triangles() > 0) return stored(n);
    if (!inner) return cut_piece(n);
    return children(n);
  }
};

void trimmed_piece_chains(void* surface, const param_subsurface* node, std::vector<uv_chain>& out) {
  const param_surface* s = static_cast<const param_surface*>(surface);
  cut_chains_to_piece(s->root.loops(), s->root.index_lo, s->root.index_hi, s->grid_u, s->grid_v, node, out);
}

int triangulate_forced(void* surface, param_subsurface* node, int* error) {
  return triangulate_trimmed_piece(static_cast<param_surface*>(surface), node, 1, error);
}

const float* trimmed_corner(const param_subsurface* node, int32_t code) {
  return get_point(vertex_ref::of_code(code), node, nullptr);
}

int trimmed_grid_point(void* surface, const double uv[2], float out[3]) {
  return surface_grid_eval(uv, static_cast<const param_surface*>(surface), out, 1);
}

}  // namespace

int grid_tree_traverse_triangles(const grid_tree_walk& w, param_subsurface* root, int level, triangle_fn_f fcb,
                                 triangle_fn_d dcb, void* user, int* error) {
  int local = 0;
  if (!error) error = &local;
  if (!root || w.nu < 2 || w.grid_v->size() < 2) return 0;
  const int l = std::clamp(level, 0, 30);
  traversal t{w, l, 1 << l, fcb, dcb, user, error};
  return t.piece(root, true);
}

int param_surface_traverse_triangles(param_surface* s, int level, triangle_fn_f fcb, triangle_fn_d dcb, void* user,
                                     int* error) {
  int local = 0;
  if (!error) error = &local;
  *error = 0;
  param_subsurface* root = param_surface_subsurface(s, error);
  if (s->grid_nu < 2 || s->grid_nv < 2) return 0;
  const grid_tree_walk w{s,          &s->grid_u,         &s->grid_v,     &s->grid_sizes,   s->grid_nu,
                         &s->tree_mutex, s,             trimmed_piece_chains, triangulate_forced, trimmed_corner,
                         trimmed_grid_point};
  return grid_tree_traverse_triangles(w, root, level, fcb, dcb, user, error);
}

}  // namespace gridbrick
