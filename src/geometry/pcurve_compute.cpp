// Pcurves computed from 3D curves by projection onto a parametric surface.
#include "geometry/pcurve_compute.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "geometry/bspline_curve.h"
#include "geometry/curve.h"
#include "geometry/line_hits.h"
#include "geometry/param_surface.h"
#include "geometry/pre_point.h"
#include "geometry/seam_split.h"
#include "geometry/projection.h"
#include "geometry/reference_surface.h"
#include "geometry/surface.h"

namespace gridbrick {

// Turns 3D curves into polylines in the (u,v) plane of a surface and hangs them on the coedges of
// its trim loops. A view gathers a surface's ranges, closed directions and collapsed sides once;
// compute_pcurve then projects the curve's points one after another, fills values left unset and
// moves points to the proper side of seams and poles, in that order. The coedge functions feed it
// a curve and its sense, then let the seam splitter decide whether the result stays one pcurve.
// Null from the computation means failure, while an empty pcurve means the curve kind has no
// points to project.
pcurve_surface_view::pcurve_surface_view(surface_record* s) : surface(s) {
  trimmed = as_param_surface(s);
  reference = trimmed ? nullptr : as_reference_surface(s);
  if (trimmed && trimmed->spline && trimmed->spline->ndirs() >= 3) {
    parametric = true;
    for (int d = 0; d < 2; ++d) {
      lo[d] = param_surface_param_min(trimmed, d);
      hi[d] = param_surface_param_max(trimmed, d);
      for (int e = 0; e < 2; ++e) degenerate[d][e] = param_surface_degenerate_side(trimmed, d, e);
    }
    closed[0] = param_surface_closed_u(trimmed);
    closed[1] = param_surface_closed_v(trimmed);
  } else if (reference && reference_surface_has_parameters(reference)) {
    parametric = true;
    for (int d = 0; d < 2; ++d) {
      lo[d] = surface_range_start(reference, d);
      hi[d] = surface_range_end(reference, d);
      for (int e = 0; e < 2; ++e) degenerate[d][e] = iproj_surface_degenerate_side(reference, d, e);
    }
    closed[0] = iproj_surface_closed_u(reference);
    closed[1] = iproj_surface_closed_v(reference);
  }
}

// A spline point that is not finite counts as failure, though xyz has been written by then, so the
// result must be tested before xyz is used.
bool pcurve_surface_view::eval(const double uv[2], double xyz[3]) const {
  if (trimmed && trimmed->spline) {
    eval_surface(*trimmed->spline, uv, xyz, nullptr, 0);
    return std::isfinite(xyz[0]) && std::isfinite(xyz[1]) && std::isfinite(xyz[2]);
  }
  // Reference surfaces are evaluated by their CAD object, which this program does not have.
  return surface && pj_eval_surface(surface->id, uv, xyz, 0) == 0;
}

// The length that scales the projection tolerance of compute_pcurve: a box of 200 x 50 x 10 gives
// 200, hence a tolerance of 0.002. When the radius of a trimmed surface cannot be had the size is
// 0, and every point with a distance above zero then goes through the retries.
double pcurve_surface_size(surface_record* s) {
  if (as_param_surface(s)) {
    float r = 0.0f;
    if (pj_surface_cp_radius(s->id, &r, -1) == 0) return r;
    return 0.0;
  }
  float mn[3], mx[3];
  s->bounding_box(mn, mx);
  double e = 0.0;
  for (int k = 0; k < 3; ++k) e = std::max(e, static_cast<double>(mx[k]) - mn[k]);
  return e;
}

namespace {

double dist3(const double* a, const double* b) {
  const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// The curve's points as doubles: false after the message that ends the computation.
bool curve_points(curve_record* curve, const double* points, int count, int double_points, std::vector<double>& out,
                  bool* no_points) {
  *no_points = false;
  out.clear();
  if (curve->curve_type == MESH_CURVE) {
    mesh_curve* mc = static_cast<mesh_curve*>(curve);
    if (!organized(mc, 1)) {
      myprintf("mesh_curve isn't organized\n");
      return false;
    }
    if (count > 0 && points) {
      // A mesh curve's points are single precision: so are the ones that stand in for them.
      for (int i = 0; i < 3 * count; ++i) out.push_back(static_cast<float>(points[i]));
    } else {
      for (int i = 0; i < 3 * mc->n_pnts; ++i) out.push_back(mc->pnts[i]);
    }
    return true;
  }
  if (curve->curve_type != PARAMETRIC_CURVE) {
    *no_points = true;
    // True together with no_points makes the caller return an empty pcurve instead of null.
    return true;
  }
  const bspline_curve* bc = static_cast<const bspline_curve*>(curve);
  if (count > 0 && points) {
    out.assign(points, points + 3 * count);
  } else {
    // Only the range the curve's root covers is taken, both ends included, clamped to the points
    // that exist.
    const int first = std::max(0, bc->root.start);
    const int last = std::min(bc->n_points() - 1, bc->root.end);
    for (int i = first; i <= last; ++i)
      for (int k = 0; k < 3; ++k) out.push_back(bc->pnts[3 * static_cast<size_t>(i) + static_cast<size_t>(k)]);
  }
  // Rounding comes before the middle point is added, so that point is the mean of the rounded ends
  // and is itself not rounded.
  if (!double_points)
    for (double& x : out) x = static_cast<float>(x);
  // Six numbers are two points: (0,0,0) and (2,0,0) become three with (1,0,0) between them. Mesh
  // curves have returned above and keep their two points.
  if (out.size() == 6) {
    // A straight piece gets a middle point, so that the seam and pole rules see its course.
    const double m[3] = {0.5 * (out[0] + out[3]), 0.5 * (out[1] + out[4]), 0.5 * (out[2] + out[5])};
    out.insert(out.begin() + 3, m, m + 3);
  }
  return true;
}

}  // namespace

// Fills the gaps in coordinate d only. A gap between two set values is interpolated by index, so
// 1, unset, unset, 4 becomes 1, 2, 3, 4; a gap at either end copies the nearest set value, and a
// pcurve with nothing set gets box_start throughout.
void fill_unset_params(std::vector<double>& uv, int d, double box_start) {
  const int n = static_cast<int>(uv.size() / 2);
  auto at = [&](int i) -> double& { return uv[2 * static_cast<size_t>(i) + static_cast<size_t>(d)]; };
  int prev = -1;
  // The extra turn at i == n acts as a closing set value, so a gap running to the last point is
  // filled too; at(i) must not be read on that turn.
  for (int i = 0; i <= n; ++i) {
    if (i < n && at(i) == k_unset_param) continue;
    const int m = i - prev - 1;  // unset values between prev and i
    if (m > 0) {
      for (int j = 1; j <= m; ++j) {
        double v;
        if (prev >= 0 && i < n)
          v = at(prev) + static_cast<double>(j) / (m + 1) * (at(i) - at(prev));
        else if (prev < 0 && i < n)
          v = at(i);
        else
          v = prev >= 0 ? at(prev) : box_start;
        at(prev + j) = v;
      }
    }
    prev = i;
  }
}

namespace {

// The seam, pole and wrap rules for the pcurve of a closed or pole-capped surface.
void apply_seam_rules(const pcurve_surface_view& v, std::vector<double>& uv, const double* start_uv) {
  const int n = static_cast<int>(uv.size() / 2);
  // Each end is judged by its neighbour, which a single point does not have.
  if (n < 2) return;
  auto at = [&](int i, int d) -> double& { return uv[2 * static_cast<size_t>(i) + static_cast<size_t>(d)]; };
  const bool bsp = v.trimmed != nullptr;
  bool wrap[2] = {false, false};
  // The ends as projected, kept because the last step may have to put them back.
  const double keep_first[2] = {at(0, 0), at(0, 1)}, keep_last[2] = {at(n - 1, 0), at(n - 1, 1)};
  double K[2];
  for (int j = 0; j < 2; ++j) {
    const double o = v.lo[j], t = v.hi[j], h = t - o;
    K[j] = bsp ? 0.005 * h : 5e-6 * std::min(h, 1.0);
    // A winding loop has ends that agree and one step over more than 0.7 of the range. On a spline
    // with range 0..1, K is 0.005, the ends must agree within 0.00005, and 0.5, 0.9, 0.1, 0.5
    // qualifies through its step of 0.8. This is tested before any end is moved, since the rules
    // below can pull the ends apart.
    if (v.closed[j] && std::fabs(at(0, j) - at(n - 1, j)) < 0.01 * K[j])
      for (int i = 1; i < n && !wrap[j]; ++i) wrap[j] = std::fabs(at(i, j) - at(i - 1, j)) > 0.7 * std::fabs(h);
  }
  for (int j = 0; j < 2; ++j) {
    const double o = v.lo[j], t = v.hi[j], mid = 0.5 * (o + t);
    const int oj = 1 - j;
    for (int e = 0; e < 2; ++e) {
      const int i = e == 0 ? 0 : n - 1;
      const int nb = e == 0 ? 1 : n - 2;
      // A reference, so the seam rules below see the value the pole rule has just set.
      double& x = at(i, j);
      // A pole takes the parameter of its side; its other coordinate comes from the neighbour.
      if (x > t - K[j] && v.degenerate[j][1]) {
        x = t;
        if (bsp) at(i, oj) = at(nb, oj);
      } else if (x < o + K[j] && v.degenerate[j][0]) {
        x = o;
        if (bsp) at(i, oj) = at(nb, oj);
      }
      if (!v.closed[j]) continue;
      const double y = at(nb, j);
      // An end close to the seam goes to the side its neighbour is on. With range 0..1 and K
      // 0.005, an end at 0.998 whose neighbour is at 0.1 becomes 0, which avoids a false jump
      // across the whole range. Without a neighbour in the other half, or with two points only, it
      // snaps to the bound just within K / 100. The two tests cannot undo each other, as they need
      // the neighbour on opposite sides of the middle.
      if (x > t - K[j] && n > 2 && y < mid)
        x = o;
      else if (x > t - K[j] / 100)
        x = t;
      if (x < o + K[j] && n > 2 && y > mid)
        x = t;
      else if (x < o + K[j] / 100)
        x = o;
    }
  }
  // A pcurve lying on the seam stays at one side of it for its whole length.
  for (int k = 0; k < 2; ++k) {
    if (!v.closed[k]) continue;
    const double o = v.lo[k], t = v.hi[k], h = t - o;
    const double e = 5e-5 * std::min(h, 1.0), f = bsp ? 5e-5 * h : 5e-5 * std::min(h, 1.0);
    double mn = DBL_MAX, mx = -DBL_MAX;
    bool all_on = true, at_o = false, at_t = false;
    for (int i = 0; i < n; ++i) {
      const double x = at(i, k);
      mn = std::min(mn, x), mx = std::max(mx, x);
      const bool near_o = std::fabs(x - o) <= e, near_t = std::fabs(x - t) <= e;
      at_o |= near_o, at_t |= near_t;
      all_on &= near_o || near_t;
    }
    auto set_all = [&](double val) {
      for (int i = 0; i < n; ++i) at(i, k) = val;
    };
    // Points scattered over both sides of the seam are gathered at the value of the first one.
    if (all_on && at_o && at_t) {
      set_all(at(0, k));
    } else if (start_uv && (start_uv[k] < o + f || start_uv[k] > t - f)) {
      if (mn > t - f && start_uv[k] < o + f)
        set_all(o);
      else if (mx < o + f && start_uv[k] > t - f)
        set_all(t);
    } else if (mx < o + f) {
      // With no start point to decide, the direction of travel picks the side, as on a box walked
      // counterclockwise: v falls along the start of u and rises along its end, u rises along the
      // start of v and falls along its end. For a surface closed in u over 0..1, a pcurve at u = 0
      // running from v = 0.1 to 0.9 is therefore moved to u = 1. Both this branch and the next
      // must follow the same rule, or a pcurve would change sides each time it is computed.
      const bool keep = (bsp || at(0, k) == at(n - 1, k)) && (k == 0 || at(0, 0) <= at(n - 1, 0)) &&
                        at(n - 1, 1) <= at(0, 1);
      if (!keep) set_all(t);
    } else if (mn > t - f) {
      if ((!bsp && at(0, k) != at(n - 1, k)) || (k == 1 && at(0, 0) < at(n - 1, 0)) || at(n - 1, 1) < at(0, 1))
        set_all(o);
    }
  }
  // A loop winding once round a closed direction keeps ends that agree.
  for (int j = 0; j < 2; ++j) {
    if (!wrap[j]) continue;
    const double a = at(0, j), b = at(n - 1, j);
    const bool on_bound = (a == v.lo[j] || a == v.hi[j]) && (b == v.lo[j] || b == v.hi[j]);
    // Ends on two bounds are a proper full turn and stay. Otherwise both go back to their
    // projected values: 0.998, 0.1, 0.5, 0.9, 0.998 has its first point moved to 0 while the last
    // stays, so 0.998 is restored at both ends.
    if (std::fabs(a - b) >= 0.01 * K[j] && !on_bound) at(0, j) = keep_first[j], at(n - 1, j) = keep_last[j];
  }
}

}  // namespace

// Points are visited in walk order, from the last one when reversed, but stored under their own
// numbers until the final reversal. start_uv thus belongs to the first point walked. Marching
// starts each projection from the previous result, and a point that never projects well still
// stores the best guess; without marching each point is projected on its own and one failure ends
// the computation with null.
std::unique_ptr<pcurve> compute_pcurve(curve_record* curve, surface_record* s, int reversed, int marching,
                                       const double* start_uv, const double* points, int count, int double_points) {
  if (!curve || !s) return nullptr;
  std::vector<double> xyz;
  bool no_points = false;
  if (!curve_points(curve, points, count, double_points, xyz, &no_points)) return nullptr;
  auto pc = std::make_unique<pcurve>();
  if (no_points) return pc;
  const int n = static_cast<int>(xyz.size() / 3);
  const pcurve_surface_view view(s);
  const double tol = 1e-5 * pcurve_surface_size(s);
  const double centre[2] = {0.5 * (view.lo[0] + view.hi[0]), 0.5 * (view.lo[1] + view.hi[1])};
  const double length[2] = {view.hi[0] - view.lo[0], view.hi[1] - view.lo[1]};
  double g[2] = {start_uv ? start_uv[0] : centre[0], start_uv ? start_uv[1] : centre[1]};
  pc->pnts.assign(2 * static_cast<size_t>(n), 0.0);
  const bool quick_env = std::getenv("MORVIK_QUICK_IMPORT") != nullptr;
  bool quick = false;
  auto P = [&](int i) { return xyz.data() + 3 * static_cast<size_t>(i); };
  for (int k = 0; k < n; ++k) {
    const int i = reversed ? n - 1 - k : k;
    double* out = &pc->pnts[2 * static_cast<size_t>(i)];
    if (!marching) {
      double foot[3], normal[3], params[4] = {0, 0, 0, 0};
      if (!pj_project_to_ident(P(i), 2, s->id, foot, normal, params, 0, 0, 0)) {
        report_surface_projection_failure(s->id, "error projecting to surface\n");
        return nullptr;
      }
      // The parameters of the first projection serve as the starting guess of the second, which
      // refines them in place.
      double uv[2] = {params[0], params[1]};
      pj_project_to_surface_uv(30, s, P(i), foot, normal, uv, 1, 1, 0);
      out[0] = uv[0], out[1] = uv[1];
      continue;
    }
    const int step = reversed ? 1 : -1;  // from walk position k to k - 1 in point numbers
    if (k >= 2) {
      const double before = dist3(P(i + step), P(i + 2 * step));
      // Coincident points would make the ratio below a division by zero; the guess then stays at
      // the previous result.
      if (before > FLT_EPSILON) {
        const double* a = &pc->pnts[2 * static_cast<size_t>(i + step)];
        const double* b = &pc->pnts[2 * static_cast<size_t>(i + 2 * step)];
        // The last (u,v) step is scaled by the ratio of the 3D distances: if 2 units moved u by
        // 0.1, a next point 1 unit away is guessed 0.05 further on. A step of a fifth of the range
        // or more is not followed, as it may come from a jump over the seam.
        const double r = dist3(P(i), P(i + step)) / before;
        const double du = r * (a[0] - b[0]), dv = r * (a[1] - b[1]);
        if (std::fabs(du) < 0.2 * length[0] && std::fabs(dv) < 0.2 * length[1]) g[0] += du, g[1] += dv;
      }
    } else if (k == 1 && view.trimmed && !start_uv && (view.closed[0] || view.closed[1])) {
      // The first point may have landed on either side of the seam: the second starts afresh.
      g[0] = centre[0], g[1] = centre[1];
    }
    double foot[3], normal[3];
    double d = pj_project_to_surface_sampled(30, s, P(i), foot, normal, g, k != 0, 0, 0, quick ? 1 : 0);
    // A negative distance is a failed projection; one beyond tol may be a foot on the wrong part
    // of the surface.
    if (d < 0.0 || d > tol) {
      double retry[2] = {g[0], g[1]};
      if (k == 0) {
        // The next points of the walk, tried from the box centre, lead back towards this one.
        int j = 1, tries = 0;
        // j moves outwards after a miss and back after a hit, so the count of tries is what bounds
        // the search. The latest hit becomes the new guess; without one, the retries start from g.
        while (tries < 10 && j >= 1 && j < n) {
          ++tries;
          const int q = reversed ? n - 1 - j : j;
          double guv[2] = {centre[0], centre[1]}, f2[3], n2[3];
          const double dq = pj_project_to_surface_sampled(60, s, P(q), f2, n2, guv, 1, 0, 0, 0);
          if (dq >= 0.0 && dq <= tol) {
            retry[0] = guv[0], retry[1] = guv[1];
            if (j == 1) break;
            --j;
          } else {
            ++j;
          }
        }
      } else {
        // The stored result of the previous point, without the extrapolation that may have led the
        // guess astray.
        const int prev = i + step;
        retry[0] = pc->pnts[2 * static_cast<size_t>(prev)];
        retry[1] = pc->pnts[2 * static_cast<size_t>(prev) + 1];
      }
      // A retry replaces the result only when it is nearer, or when there was none. What remains
      // is kept even if it is still beyond tol.
      for (int pass = 0; pass < 2; ++pass) {
        double ruv[2] = {retry[0], retry[1]}, f2[3], n2[3];
        const double dr = pj_project_to_surface_sampled(60, s, P(i), f2, n2, ruv, pass == 0 ? 1 : 0, 0, 0, 0);
        if (dr >= 0.0 && (d < 0.0 || dr < d)) {
          d = dr;
          g[0] = ruv[0], g[1] = ruv[1];
        }
      }
    }
    out[0] = g[0], out[1] = g[1];
    // Set after the first point, so the first projection is never a quick one.
    quick = quick_env;
  }
  if (reversed) pcurve_reverse(*pc, 0);
  // Unset values have to go before the seam rules, which compare every coordinate with the range
  // and with its neighbours.
  if (view.reference)
    for (int d = 0; d < 2; ++d) fill_unset_params(pc->pnts, d, view.lo[d]);
  if (view.parametric) apply_seam_rules(view, pc->pnts, start_uv);
  return pc;
}

namespace {

const char* surface_word(const surface_record* s) { return s->name ? s->name : "(no name)"; }

// The location of end e of the curve: its vertex, else the prescribed point named for it.
const pre_point* curve_end_point(const curve_record* c, int e) {
  if (c->ends[e]) return c->ends[e];
  if (c->end_names[e]) {
    const int id = pj_pre_point_index(c->end_names[e]);
    if (id >= 0) return pj_pre_point(id);
  }
  return nullptr;
}

}  // namespace

// Needs a pcurve with at least one point, since pnts[0] and pnts[1] are the starting guess for
// both ends. Success replaces the whole pcurve by the projections of the curve's two end vertices;
// on false it is left as it was.
bool repair_two_point_pcurve(surface_record* s, coedge& c) {
  coedge_resolve_curve(c);
  pcurve& pc = *c.p_curve;
  if (c.curve && c.sense >= 0) {
    // Sense 1 runs against the curve, so its end vertex comes first.
    const pre_point* a = curve_end_point(c.curve, c.sense == 1 ? 1 : 0);
    const pre_point* b = curve_end_point(c.curve, c.sense == 1 ? 0 : 1);
    // A curve that starts and ends at the same vertex cannot supply two different points.
    if (a && b && a != b) {
      double uv[2][2];
      for (int e = 0; e < 2; ++e) {
        const pre_point* v = e == 0 ? a : b;
        double foot[3] = {v->location[0], v->location[1], v->location[2]}, normal[3] = {0, 0, 1};
        uv[e][0] = pc.pnts[0], uv[e][1] = pc.pnts[1];
        pj_project_to_surface_uv(30, s, v->location, foot, normal, uv[e], 1, 1, 0);
      }
      if (uv[0][0] != uv[1][0] || uv[0][1] != uv[1][1]) {
        pc.pnts = {uv[0][0], uv[0][1], uv[1][0], uv[1][1]};
        myprintf("degenerate pcurve of curve %s in surface %s (id=%d) repaired\n", c.curve->name ? c.curve->name : "",
                 surface_word(s), s->id);
        return true;
      }
    }
  }
  myprintf("pcurve of surface %s (id=%d) degenerates to a point\n", surface_word(s), s->id);
  return false;
}

// Takes ownership of c. When no curve resolves, the sense is negative or the computation fails,
// nothing is appended and the coedge is destroyed with its pointer.
void coedges_from_curve(surface_record* s, std::unique_ptr<coedge> c, std::vector<std::unique_ptr<coedge>>* out,
                        int single) {
  coedge_resolve_curve(*c);
  if (!c->curve || c->sense < 0) return;
  std::unique_ptr<pcurve> pc = compute_pcurve(c->curve, s, c->sense == 1 ? 1 : 0, 1, nullptr, nullptr, 0, 0);
  if (!pc) return;
  std::vector<std::unique_ptr<pcurve>> pieces;
  // Fewer than two pieces means no cut: the coedge keeps its curve and receives the whole pcurve.
  if (split_pcurves_at_seam(*pc, s, &pieces, single, 0) < 2) {
    c->p_curve = std::move(pc);
    out->push_back(std::move(c));
    return;
  }
  // Pieces of a cut pcurve become coedges of their own, on no curve: the seam split them apart.
  for (std::unique_ptr<pcurve>& p : pieces) {
    if (!p || p->npnts() < 2) continue;
    auto e = std::make_unique<coedge>();
    e->lp = c->lp;
    e->p_curve = std::move(p);
    out->push_back(std::move(e));
  }
}

// Recomputes pcurves of trimmed surfaces in place and returns how many were replaced. A coedge
// whose computation fails or yields fewer than two points keeps the pcurve it had.
int refresh_coedge_pcurves() {
  int replaced = 0;
  for (int i = 0; i < pj_n_surfaces(); ++i) {
    surface_record* s = pj_surface(i);
    if (!s || !as_param_surface(s)) continue;
    int here = 0;
    for (int l = 0; l < s->n_loops; ++l) {
      loop* lp = s->loops[l];
      if (!lp) continue;
      for (std::unique_ptr<coedge>& c : lp->coedges) {
        if (!c || !c->curve || c->sense < 0) continue;
        std::unique_ptr<pcurve> pc = compute_pcurve(c->curve, s, c->sense == 1 ? 1 : 0, 1, nullptr, nullptr, 0, 0);
        if (!pc || pc->npnts() < 2) continue;
        std::vector<std::unique_ptr<pcurve>> pieces;
        // A coedge holds one pcurve, so a result the seam cuts into pieces cannot take its place
        // here, and the old one stays.
        if (split_pcurves_at_seam(*pc, s, &pieces, lp->ncoedges() == 1 ? 1 : 0, 0) >= 2) continue;
        c->p_curve = std::move(pc);
        ++here;
      }
    }
    if (here > 0) (void)refresh_surface_pcurves(s, 0);
    replaced += here;
  }
  return replaced;
}

// Leaves each remaining loop with coedges that have pcurves, in their old order. Coedges that
// cannot be given one are dropped, as are loops emptied by that, so indices into the list do not
// survive the call.
void loops_compute_missing_pcurves(surface_record* s, loop_list& loops) {
  const double t = surface_param_tolerance(s);
  for (std::unique_ptr<loop>& lp : loops) {
    if (!lp) continue;
    lp->surface = s;
    // Counted before the coedges are moved out of the loop.
    const int single = lp->ncoedges() == 1 ? 1 : 0;
    // A separate list, because one coedge may turn into none or several and the loop's own list is
    // being walked.
    std::vector<std::unique_ptr<coedge>> keep;
    for (std::unique_ptr<coedge>& c : lp->coedges) {
      if (!c) continue;
      // A B-spline pcurve without points gets them before the test below, which would otherwise
      // recompute it from its curve. The tolerance is 0 for a surface that is not parametric,
      // hence the fallback of 1e-4.
      if (c->p_curve && c->p_curve->type == pcurve::k_bspline && c->p_curve->pnts.empty())
        (void)bspline_pcurve::make_points(*c->p_curve, t > 0 ? t : 1e-4);
      if (c->p_curve && c->p_curve->npnts() > 1) {
        keep.push_back(std::move(c));
        continue;
      }
      coedges_from_curve(s, std::move(c), &keep, single);
    }
    lp->coedges = std::move(keep);
    if (lp->coedges.empty()) lp.reset();
  }
  loops.erase(std::remove(loops.begin(), loops.end(), nullptr), loops.end());
}

}  // namespace gridbrick
