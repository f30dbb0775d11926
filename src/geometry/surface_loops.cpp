// Loops of parametric surfaces during topology building: natural boundary loops, corner splits,
// curves from coedges, seam-wrap loops and seam pcurves.
#include "geometry/surface_loops.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "geometry/bspline_curve.h"
#include "geometry/coedge_check.h"
#include "geometry/curve_fit.h"
#include "geometry/curve_join.h"
#include "geometry/curve.h"
#include "geometry/curve_ops.h"
#include "geometry/loop_closing.h"
#include "geometry/param_surface.h"
#include "geometry/proj_malloc.h"
#include "geometry/projection.h"
#include "geometry/surface.h"
#include "geometry/trim_loop.h"
#include "geometry/mesh_curve_split.h"
#include "geometry/pre_point.h"
#include "geometry/tri_tree.h"
#include "geometry/vertex_moves.h"

namespace gridbrick {

namespace {

// The box of the grid lines (u min, u max, v min, v max); the parameter box before scanning.
void grid_box(const param_surface* s, double box[4]) {
  for (int d = 0; d < 2; ++d) {
    const std::vector<double>& g = d == 0 ? s->grid_u : s->grid_v;
    const int n = d == 0 ? s->grid_nu : s->grid_nv;
    // Each direction decides on its own, so the box can mix a grid range in one direction with the
    // parameter range in the other. Fewer than two lines, or a vector shorter than its count,
    // falls back to the parameter range.
    if (n >= 2 && static_cast<int>(g.size()) >= n) {
      box[2 * d] = g.front();
      // The vector may hold more than n values, so the last line is taken by count and not with
      // back().
      box[2 * d + 1] = g[static_cast<size_t>(n - 1)];
    } else {
      box[2 * d] = s->param_start[d];
      box[2 * d + 1] = s->param_end[d];
    }
  }
}

// The surface keeps its loops as raw pointers in an array grown by one slot per call. The back
// pointer is set first, then release() hands the loop over to the array, and nothing here frees it
// afterwards.
void append_loop(surface_record* s, std::unique_ptr<loop> lp) {
  lp->surface = s;
  s->loops = static_cast<loop**>(proj_realloc(s->loops, sizeof(loop*) * static_cast<uint64_t>(s->n_loops + 1)));
  s->loops[s->n_loops++] = lp.release();
}

// Turns the evaluator's 0 for success into true, so callers can chain evaluations with &&. p is to
// be used only after true.
bool surface_point(surface_record* s, const double uv[2], double p[3]) { return pj_eval_surface(s->id, uv, p, 0) == 0; }

double dist3(const double* a, const double* b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

bool has_outer_loop(const surface_record* s) {
  for (int i = 0; i < s->n_loops; ++i)
    if (s->loops[i] && s->loops[i]->first_word != 0) return true;
  return false;
}

}  // namespace

// Both coordinates must lie at an end of their range. With u in 0..2 the margin is 0.0002, so uv
// (1.9999, 0) has sides 1 and 0 and gives corner 1. A point outside the box counts as lying at the
// side it passed. In a direction of zero extent the margin is 0, and a point exactly on it gives
// -1.
int uv_corner_index(const double uv[2], const double box[4]) {
  int side[2];
  for (int d = 0; d < 2; ++d) {
    const double lo = box[2 * d], hi = box[2 * d + 1];
    const float e = static_cast<float>(1e-4 * (hi - lo));
    if (uv[d] < lo + e)
      side[d] = 0;
    else if (uv[d] > hi - e)
      side[d] = 1;
    else
      return -1;
  }
  // The numbers run round the box in the same order as the corner array in
  // add_natural_boundary_loop; the two must stay in step.
  static const int corner[2][2] = {{0, 3}, {1, 2}};  // [u side][v side]
  return corner[side[0]][side[1]];
}

// Each coordinate is mapped to -1..1 and the one farther from the middle picks the side. In a unit
// box (0.99, 0.5) becomes (0.98, 0) and gives side 1. The limit 0.95 leaves the outer 2.5 % of the
// extent at either end. On a tie u wins, so the corner (0, 0) gives side 3.
int uv_side_index(const double uv[2], const double box[4]) {
  double q[2];
  for (int d = 0; d < 2; ++d) {
    const double lo = box[2 * d], hi = box[2 * d + 1];
    // A direction without extent maps to 0, which can never pass the limit, and this also avoids a
    // division by zero.
    q[d] = hi > lo ? 2.0 * (uv[d] - lo) / (hi - lo) - 1.0 : 0.0;
  }
  if (std::fabs(q[1]) > std::fabs(q[0])) {
    if (q[1] < -0.95) return 0;
    if (q[1] > 0.95) return 2;
  } else {
    if (q[0] < -0.95) return 3;
    if (q[0] > 0.95) return 1;
  }
  return -1;
}

void loop_split_at_corners(loop& lp) {
  if (lp.ncoedges() != 1 || !lp.coedges[0] || !lp.coedges[0]->p_curve) return;
  const pcurve& pc = *lp.coedges[0]->p_curve;
  const int n = pc.npnts();
  if (n < 2) return;
  const double* p = pc.pnts.data();
  std::vector<int> ends;
  for (int k = 1; k < n; ++k) {
    if (k == n - 1) {
      // The last point closes the final piece without an angle test, as it has no following step.
      ends.push_back(k);
      continue;
    }
    const double a[2] = {p[2 * (k - 1)] - p[2 * k], p[2 * (k - 1) + 1] - p[2 * k + 1]};
    const double b[2] = {p[2 * (k + 1)] - p[2 * k], p[2 * (k + 1) + 1] - p[2 * k + 1]};
    const double aa = a[0] * a[0] + a[1] * a[1], bb = b[0] * b[0] + b[1] * b[1], ab = a[0] * b[0] + a[1] * b[1];
    // With ab = |a||b|cos, this holds when cos² is below one half. For (0,0), (1,0), (1,1) the
    // product ab is 0 and 0.5 > 0 marks a corner; for a straight run ab² is 1 and 0.5 > 1 fails. A
    // full reversal fails likewise, and so does a repeated point, because a zero-length step makes
    // both sides 0.
    if (0.5 * aa * bb > ab * ab) ends.push_back(k);
  }
  // The last point is always in the list, so a single entry means no corner was found and the
  // coedge stays as it is.
  if (ends.size() < 2) return;
  std::vector<std::unique_ptr<coedge>> pieces;
  int start = 0;
  for (int e : ends) {
    auto c = std::make_unique<coedge>();
    c->p_curve = std::make_unique<pcurve>();
    // Neighbouring pieces share the corner point: it ends one and starts the next. Five points
    // with corners at 1, 2 and 3 give the pieces 0-1, 1-2, 2-3 and 3-4. Only the points are
    // carried over, not the old coedge's curve, name or sense.
    c->p_curve->pnts.assign(pc.pnts.begin() + 2 * start, pc.pnts.begin() + 2 * (e + 1));
    c->lp = &lp;
    pieces.push_back(std::move(c));
    start = e;
  }
  // This destroys the old coedge and with it the pcurve that pc and p refer to, so it must come
  // after the last copy.
  lp.coedges = std::move(pieces);
}

int pcurve_longer_than(surface_record* s, const pcurve& pc, double length) {
  const int n = pc.npnts();
  if (n < 2) return 0;
  // Each step is sampled at eight points so that a curved image is not cut short.
  constexpr int k_steps = 8;
  double sum = 0.0, prev[3];
  // A point that cannot be evaluated counts as not longer, so add_natural_boundary_loop leaves
  // such a side out on a surface that is not closed.
  if (!surface_point(s, pc.pnts.data(), prev)) return 0;
  for (int i = 0; i + 1 < n; ++i)
    for (int k = 1; k <= k_steps; ++k) {
      const double f = static_cast<double>(k) / k_steps;
      const double uv[2] = {(1 - f) * pc.pnts[2 * i] + f * pc.pnts[2 * i + 2],
                            (1 - f) * pc.pnts[2 * i + 1] + f * pc.pnts[2 * i + 3]};
      double q[3];
      if (!surface_point(s, uv, q)) return 0;
      sum += dist3(prev, q);
      std::memcpy(prev, q, sizeof q);
      // The sum only grows, so the walk can stop as soon as it passes the limit.
      if (sum > length) return 1;
    }
  return 0;
}

int remove_seam_wrap_loop(surface_record* r) {
  param_surface* s = as_param_surface(r);
  if (!s || s->n_loops != 1 || !s->loops[0]) return 0;
  const int cu = param_surface_closed_u(s), cv = param_surface_closed_v(s);
  // Closed in both directions or in neither, there is no single direction to wrap round and the
  // loop stays.
  if (cu == cv) return 0;
  // i is the closed direction and o the other one; they also serve as offsets into the u, v pairs
  // of the pcurves.
  const int i = cu ? 0 : 1, o = 1 - i;
  if (param_surface_degenerate_side(s, o, 0) || param_surface_degenerate_side(s, o, 1)) return 0;
  const double lo = param_surface_param_min(s, i), hi = param_surface_param_max(s, i);
  const loop& lp = *s->loops[0];
  // Counts signed crossings of the seam. A step of more than half the range between the end of one
  // coedge and the start of the next is taken as a jump across it: in a range 0..1, ending at 1
  // and starting again at 0 adds 1. A loop that crosses and comes back sums to 0. With one coedge,
  // its end is compared with its own start.
  int net = 0;
  for (int k = 0; k < lp.ncoedges(); ++k) {
    const coedge* a = lp.coedges[static_cast<size_t>(k)].get();
    const coedge* b = lp.coedges[static_cast<size_t>((k + 1) % lp.ncoedges())].get();
    if (!a || !b || !a->p_curve || !b->p_curve || a->p_curve->npnts() < 1 || b->p_curve->npnts() < 1) continue;
    const double from = a->p_curve->pnts[2 * static_cast<size_t>(a->p_curve->npnts() - 1) + static_cast<size_t>(i)];
    const double to = b->p_curve->pnts[static_cast<size_t>(i)];
    if (to - from > 0.5 * (hi - lo)) net -= 1;
    if (from - to > 0.5 * (hi - lo)) net += 1;
  }
  if (net != 1 && net != -1) return 0;
  const double start = param_surface_param_min(s, o), end = param_surface_param_max(s, o);
  double mn = 1e300, mx = -1e300;
  for (const auto& c : lp.coedges)
    if (c && c->p_curve)
      for (int k = 0; k < c->p_curve->npnts(); ++k) {
        mn = std::min(mn, c->p_curve->pnts[2 * static_cast<size_t>(k) + static_cast<size_t>(o)]);
        mx = std::max(mx, c->p_curve->pnts[2 * static_cast<size_t>(k) + static_cast<size_t>(o)]);
      }
  // The whole loop must lie on one boundary, not just touch it: its largest value has to be at the
  // start or its smallest at the end. The tolerance is relative to the boundary value, so it is
  // zero when that value is 0.
  const bool on_start = mx <= start + 1e-7 * std::fabs(start), on_end = mn >= end - 1e-7 * std::fabs(end);
  if (!on_start && !on_end) return 0;
  surface_delete_loops(s);
  return 1;
}

void add_natural_boundary_loop(surface_record* r, double t, int merge_coedges) {
  param_surface* s = as_param_surface(r);
  if (!s) return;
  if (merge_coedges) param_surface_merge_curveless_coedges(s);
  // An outer loop that is already there is kept, after being closed in parameter space, unless it
  // turns out to be a mere seam wrap. Only then, or with no outer loop at all, is the box loop
  // made.
  if (has_outer_loop(s)) {
    close_loops_in_parameter_space(s, t);
    if (!remove_seam_wrap_loop(s)) return;
  }
  // The four sides below are separate coedges already, so param_surface_build_loops must not try
  // to split this surface's loops at corners.
  s->regularized = 1;
  double box[4];
  grid_box(s, box);
  const double corner[4][2] = {{box[0], box[2]}, {box[1], box[2]}, {box[1], box[3]}, {box[0], box[3]}};
  // On a closed surface no side is measured and all four are kept, so the loop stays complete in
  // parameter space, seam sides included.
  const bool closed = param_surface_closed_u(s) || param_surface_closed_v(s);
  auto lp = std::make_unique<loop>();
  for (int j = 0; j < 4; ++j) {
    auto c = std::make_unique<coedge>();
    c->p_curve = std::make_unique<pcurve>();
    const double* a = corner[j];
    const double* b = corner[(j + 1) % 4];
    c->p_curve->pnts = {a[0], a[1], b[0], b[1]};
    if (!closed && !pcurve_longer_than(s, *c->p_curve, t)) continue;  // a pole
    c->lp = lp.get();
    lp->coedges.push_back(std::move(c));
  }
  append_loop(s, std::move(lp));
}

curve_record* curve_from_coedge(surface_record* r, coedge& c, int family, double t, printer_fn, int* unfit) {
  param_surface* s = as_param_surface(r);
  if (!s || !c.p_curve || c.p_curve->npnts() < 2) return nullptr;
  const pcurve& pc = *c.p_curve;
  char base[1000], name[1000];
  if (!c.curve_name.empty())
    std::snprintf(base, sizeof base, "%s", c.curve_name.c_str());
  else if (s->name && std::strlen(s->name) < 999)
    std::snprintf(base, sizeof base, "%se", s->name);
  else
    std::snprintf(base, sizeof base, "%s", s->name ? s->name : "surface");
  pj_unique_curve_name(base, name);
  double mn[2] = {1e300, 1e300}, mx[2] = {-1e300, -1e300};
  for (int k = 0; k < pc.npnts(); ++k)
    for (int d = 0; d < 2; ++d) {
      mn[d] = std::min(mn[d], pc.pnts[2 * static_cast<size_t>(k) + static_cast<size_t>(d)]);
      mx[d] = std::max(mx[d], pc.pnts[2 * static_cast<size_t>(k) + static_cast<size_t>(d)]);
    }
  // Both parameters vary, so no iso-curve can follow the pcurve. This also catches a pcurve that
  // runs along one side and then turns into the next.
  if (mx[0] > mn[0] && mx[1] > mn[1]) {
    // A pcurve across the parameters: a B-spline curve through its surface points, each step of the
    // pcurve sampled four times so that the curve follows the surface between the points.
    std::vector<float> pts;
    const int n = pc.npnts();
    for (int k = 0; k < n; ++k) {
      // Sense 1 means that the coedge runs against its curve, so the points are taken from last to
      // first and the curve gets its own direction.
      const int i = c.sense == 1 ? n - 1 - k : k;
      const int j = c.sense == 1 ? i - 1 : i + 1;
      // Each step gives four samples and the final point a single one, so no point comes twice:
      // three pcurve points give 4 + 4 + 1 = 9 curve points.
      for (int q = 0; q < (k + 1 < n ? 4 : 1); ++q) {
        const double f = q / 4.0;
        const double uv[2] = {(1 - f) * pc.pnts[2 * static_cast<size_t>(i)] + (k + 1 < n ? f * pc.pnts[2 * static_cast<size_t>(j)] : 0.0) + (k + 1 < n ? 0.0 : f * 0.0),
                              (1 - f) * pc.pnts[2 * static_cast<size_t>(i) + 1] + (k + 1 < n ? f * pc.pnts[2 * static_cast<size_t>(j) + 1] : 0.0)};
        double p[3];
        if (!surface_point(s, uv, p)) {
          if (unfit) ++*unfit;
          return nullptr;
        }
        pts.push_back(static_cast<float>(p[0]));
        pts.push_back(static_cast<float>(p[1]));
        pts.push_back(static_cast<float>(p[2]));
      }
    }
    const int id = pj_add_curve_from_points(static_cast<int>(pts.size() / 3), pts.data(), t, name,
                                            family < 0 ? s->family : family);
    curve_record* k = pj_curve(id);
    if (!k) return nullptr;
    coedge_link_curve(c, k);
    k->touched = 2;
    return k;
  }
  // For (0,0) to (1,0) v is constant, so dir is 1, along is 0 and the range is 0..1. A pcurve that
  // is a single point also gets dir 1 and is left to the collapse tests below.
  const int dir = mn[1] == mx[1] ? 1 : 0;  // the constant direction
  const int along = 1 - dir;
  const double constant = mn[dir];
  const double* first = pc.pnts.data();
  const double* last = pc.pnts.data() + 2 * static_cast<size_t>(pc.npnts() - 1);
  double range[2] = {first[along], last[along]};
  // As in the fitted case, sense 1 turns the range round so that the curve runs opposite to the
  // coedge.
  if (c.sense == 1) std::swap(range[0], range[1]);
  // With a tolerance the images of both ends and of the middle are compared. The middle is needed
  // because a side that closes on itself, such as a full circle, has coinciding ends without being
  // a point.
  if (t != 0.0) {
    double pa[3], pb[3], pm[3];
    const double mid[2] = {0.5 * (first[0] + last[0]), 0.5 * (first[1] + last[1])};
    if (surface_point(s, first, pa) && surface_point(s, last, pb) && surface_point(s, mid, pm) &&
        dist3(pa, pb) <= t && dist3(pa, pm) <= t)
      return nullptr;
  } else {
    // Without a tolerance the surface is asked whether the side is degenerate; the constant value
    // is matched to the nearer of the two sides.
    const double lo = param_surface_param_min(s, dir), hi = param_surface_param_max(s, dir);
    if (param_surface_degenerate_side(s, dir, constant > 0.5 * (lo + hi) ? 1 : 0)) return nullptr;
  }
  // create_isocurve takes the direction of the parameter it holds fixed.
  bspline_curve* made = create_isocurve(s->id, dir, constant, name, family < 0 ? s->family : family, range);
  if (!made) return nullptr;
  const int id = pj_add_curve(made, name, -1);
  if (id < 0) return nullptr;
  curve_record* k = pj_curve(id);
  if (!k) return nullptr;
  if (family >= 0) k->set_family(family);
  coedge_link_curve(c, k);
  k->touched = 2;
  return k;
}

int param_surface_build_loops(surface_record* r, double t, printer_fn printer, int max_ids, int* ids, int family,
                              int merge_coedges, int* unfit) {
  param_surface* s = as_param_surface(r);
  if (!s) return 0;
  // Must come first: it may replace the loops, and it sets the flag that decides whether they are
  // split below.
  add_natural_boundary_loop(s, t, merge_coedges);
  float rv = 0.0f, ru = 0.0f;
  (void)pj_surface_cp_radius(s->id, &rv, 0);
  (void)pj_surface_cp_radius(s->id, &ru, 1);
  const double radius = std::min(rv, ru);
  // The flag makes the split happen once, so later calls leave the coedges and their curves in
  // place.
  if (!s->regularized) {
    for (int i = 0; i < s->n_loops; ++i)
      if (s->loops[i]) loop_split_at_corners(*s->loops[i]);
    s->regularized = 1;
  }
  int count = 0;
  for (int i = 0; i < s->n_loops; ++i) {
    if (!s->loops[i]) continue;
    for (auto& c : s->loops[i]->coedges) {
      if (!c) continue;
      // A sense of -1 exempts a coedge from both the lookup by name and the making of a curve.
      if (!c->curve && !c->curve_name.empty() && c->sense != -1) {
        if (curve_record* named = pj_curve(pj_curve_index(c->curve_name.c_str()))) coedge_link_curve(*c, named);
        // The name is used up even when no such curve exists, so a curve made next is named after
        // the surface.
        c->curve_name.clear();
      }
      if (!c->curve && c->sense != -1) {
        // A coarse t can make a short side count as collapsed, so a second attempt uses 1/200 of
        // the smaller radius when that is finer. With t = 0.1 and radius 10 it runs at 0.05. A
        // radius of 0 gives t = 0, which switches to the degenerate-side test.
        if (!curve_from_coedge(s, *c, family, t, printer, unfit) && t > radius / 200.0)
          (void)curve_from_coedge(s, *c, family, radius / 200.0, printer, unfit);
      }
      if (!c->curve) continue;
      curve_set_dormant(c->curve, 0);
      // Counting goes on past max_ids, so the answer can exceed the number of ids stored. A curve
      // used by two coedges is listed twice.
      if (count < max_ids && ids) ids[count] = c->curve->id;
      ++count;
    }
  }
  return count;
}

void align_seam_pcurves(surface_record* r) {
  param_surface* s = as_param_surface(r);
  if (!s) return;
  for (int i = 0; i < s->n_loops; ++i) {
    loop* lp = s->loops[i];
    if (!lp) continue;
    auto& v = lp->coedges;
    // Empty coedges would stand between real neighbours and hide the jump looked for below. A
    // coedge without a pcurve stays, and so does one of more than two points.
    v.erase(std::remove_if(v.begin(), v.end(),
                           [](const std::unique_ptr<coedge>& c) {
                             if (!c || !c->p_curve) return false;
                             const pcurve& pc = *c->p_curve;
                             if (pc.npnts() < 2) return true;
                             return pc.npnts() == 2 && std::fabs(pc.pnts[0] - pc.pnts[2]) <= 1e-10 &&
                                    std::fabs(pc.pnts[1] - pc.pnts[3]) <= 1e-10;
                           }),
            v.end());
  }
  const int closed[2] = {param_surface_closed_u(s), param_surface_closed_v(s)};
  if (closed[0] == closed[1]) return;
  for (int i = 0; i < s->n_loops; ++i) {
    loop* lp = s->loops[i];
    if (!lp) continue;
    const int n = lp->ncoedges();
    for (int k = 0; k < n; ++k) {
      coedge* a = lp->coedges[static_cast<size_t>(k)].get();
      coedge* b = lp->coedges[static_cast<size_t>((k + 1) % n)].get();
      if (!a || !b || a == b || !a->p_curve || !b->p_curve || a->p_curve->npnts() < 1 || b->p_curve->npnts() < 1) continue;
      for (int d = 0; d < 2; ++d) {
        if (!closed[d]) continue;
        const double lo = param_surface_param_min(s, d), hi = param_surface_param_max(s, d);
        const double end = a->p_curve->pnts[2 * static_cast<size_t>(a->p_curve->npnts() - 1) + static_cast<size_t>(d)];
        std::vector<double>& q = b->p_curve->pnts;
        const double begin = q[static_cast<size_t>(d)];
        // The comparisons are exact: both values must be precisely a range limit, and different
        // ones. Anything merely near the seam is left alone.
        if (end == begin || (end != lo && end != hi) || (begin != lo && begin != hi)) continue;
        bool along = true;
        for (int m = 0; m < b->p_curve->npnts() && along; ++m)
          along = std::fabs(q[2 * static_cast<size_t>(m) + static_cast<size_t>(d)] - begin) <= 1e-10;
        if (!along) continue;
        // With u closed over 0..1 and the coedge before ending at u = 1, a pcurve (0,0) to (0,1)
        // becomes (1,0) to (1,1). The change is in place, so the next k already compares against
        // the moved pcurve and a run of seam coedges follows along.
        for (int m = 0; m < b->p_curve->npnts(); ++m) q[2 * static_cast<size_t>(m) + static_cast<size_t>(d)] = end;
      }
    }
  }
}

}  // namespace gridbrick

namespace gridbrick {

namespace {

// One step of a loop walk: a curve entered at one end and left at the other.
struct walk_step {
  curve_record* curve;
  int sense;  // 0 walked from end 0 to end 1
};

}  // namespace

namespace {

// The vertex where the coedge's curve begins (at_end 0) or finishes (at_end 1) in loop direction.
const pre_point* loop_direction_vertex(const coedge& c, int at_end) {
  // The coedge must have a curve. With sense 1 the ends swap: the finish in loop direction is the
  // curve's end 0.
  return c.curve->ends[c.sense == 1 ? 1 - at_end : at_end];
}

// Vertex ids in ascending order; false when a vertex is missing (nothing says the stretch ends
// where it began).
bool sorted_vertex_ids(const std::vector<const pre_point*>& v, std::vector<int>* ids) {
  ids->clear();
  for (const pre_point* p : v) {
    if (!p) return false;
    ids->push_back(p->id);
  }
  std::sort(ids->begin(), ids->end());
  return true;
}

}  // namespace

int remove_seam_coedges(surface_record* r) {
  param_surface* s = as_param_surface(r);
  if (!s) return 0;
  const int closed[2] = {param_surface_closed_u(s) ? 1 : 0, param_surface_closed_v(s) ? 1 : 0};
  if (closed[0] == closed[1]) return 0;
  const int d = closed[0] ? 0 : 1;
  const double lo = param_surface_param_min(s, d), hi = param_surface_param_max(s, d);
  // For a range 0..360 the inner part is 3.6 to 356.4. One curve-less pcurve point inside it stops
  // the removal for the whole surface.
  const double inner_lo = 0.99 * lo + 0.01 * hi, inner_hi = 0.01 * lo + 0.99 * hi;
  bool curveless = false;
  for (int i = 0; i < s->n_loops; ++i) {
    if (!s->loops[i]) continue;
    for (const auto& c : s->loops[i]->coedges) {
      if (!c || c->curve) continue;
      curveless = true;
      if (!c->p_curve) continue;
      const std::vector<double>& q = c->p_curve->pnts;
      for (size_t m = static_cast<size_t>(d); m < q.size(); m += 2)
        if (q[m] > inner_lo && q[m] < inner_hi) return 0;
    }
  }
  if (!curveless) return 0;
  // Where curves run into curve-less stretches and where they come out of them.
  constexpr size_t k_most = 10;
  std::vector<const pre_point*> into, out_of;
  for (int i = 0; i < s->n_loops; ++i) {
    if (!s->loops[i]) continue;
    const auto& v = s->loops[i]->coedges;
    const size_t n = v.size();
    for (size_t k = 0; k < n; ++k) {
      const coedge* a = v[k].get();
      const coedge* b = v[(k + 1) % n].get();
      if (!a || !b) return 0;
      // Looks at each neighbouring pair, including last to first. On a cylinder with the loop
      // bottom circle, seam, top circle, seam, the circles run into the seams at vertices A and B
      // and leave them at B and A. A loop made only of curve-less coedges adds nothing to either
      // list.
      if (a->curve && !b->curve)
        into.push_back(loop_direction_vertex(*a, 1));
      else if (!a->curve && b->curve)
        out_of.push_back(loop_direction_vertex(*b, 0));
      if (into.size() > k_most || out_of.size() > k_most) return 0;
    }
  }
  std::vector<int> into_ids, out_ids;
  // Equal sorted lists mean that the remaining curves can chain up at the same vertices once the
  // seams are gone. Up to here nothing has been changed, so each earlier return leaves the loops
  // intact.
  if (into.empty() || into.size() != out_of.size() || !sorted_vertex_ids(into, &into_ids) ||
      !sorted_vertex_ids(out_of, &out_ids) || into_ids != out_ids)
    return 0;
  for (int i = 0; i < s->n_loops; ++i) {
    if (!s->loops[i]) continue;
    auto& v = s->loops[i]->coedges;
    v.erase(std::remove_if(v.begin(), v.end(), [](const std::unique_ptr<coedge>& c) { return c && !c->curve; }),
            v.end());
  }
  // Backwards, because removing a loop shifts the ones behind it.
  for (int i = s->n_loops - 1; i >= 0; --i)
    if (s->loops[i] && s->loops[i]->coedges.empty()) loop_remove_from_surface(s->loops[i], message_printer());
  // One loop may now hold several closed chains; in the cylinder case the two circles become two
  // loops.
  surface_split_loops(s, message_printer(), 0);
  return 1;
}

void surface_check_coedges(surface_record* s, double t) {
  if (!s || !pj_surface_is_parametric(s)) return;
  (void)remove_seam_coedges(s);
  for (int i = 0; i < s->n_loops; ++i)
    for (auto& c : s->loops[i]->coedges) {
      if (!c || !c->curve || !c->p_curve) continue;
      const int bits = check_coedge(c.get(), static_cast<float>(t), 1, nullptr);
      if (!(bits & (COEDGE_FAR | COEDGE_SENSE_WRONG))) continue;
      // Kept aside because the ends are still to be loosened after the coedge has let go of the
      // curve.
      curve_record* k = c->curve;
      k->topology_mark = 1;
      coedge_detach_curve(*c);
      if (bits & COEDGE_START_FAR) (void)pj_unset_curve_end(k->id, 0);
      if (bits & COEDGE_END_FAR) (void)pj_unset_curve_end(k->id, 1);
    }
}

int unstruct_surface_build_loops(surface_record* s, double t, printer_fn, int max_ids, int* ids, int family,
                                 float interior_angle) {
  if (!s || s->type != UNSTRUCT_SURFACE_TYPE) return 0;
  float radius = 0.0f;
  // A tolerance above ten times the surface's radius leaves nothing to trace: radius 1 is skipped
  // at t = 11. If the radius cannot be had, the work goes on.
  if (pj_surface_radius(s->id, &radius) == 0 && t * 0.1 > radius) return 0;
  if (s->n_loops > 0) {
    bool all = true;
    for (int i = 0; i < s->n_loops && all; ++i)
      for (const auto& c : s->loops[i]->coedges) all = all && c && c->curve;
    // When each coedge has its curve, the curves are only woken and no new ones are made, which is
    // why the answer is 0.
    if (all) {
      for (int i = 0; i < s->n_loops; ++i)
        for (const auto& c : s->loops[i]->coedges) curve_set_dormant(c->curve, 0);
      return 0;
    }
  }
  auto* u = static_cast<unstruct_surface*>(s);
  const int fam = family < 0 ? s->family : family;
  mesh_curve* boundary = extract_curves(u, interior_angle, interior_angle > 0.0f ? 0 : 1, 0, 0, -1.0f);
  if (!boundary) return 0;
  int n_pieces = 0;
  mesh_curve** pieces = nullptr;
  segment_curve_at_tees(boundary, &n_pieces, &pieces, 1, fam, 0.25f, static_cast<float>(t));
  std::vector<mesh_curve*> made;
  // Without pieces the boundary itself becomes the one curve, and the pointer is cleared so that
  // the delete further down does not free it. Otherwise the pieces take its place and the boundary
  // is deleted.
  if (n_pieces == 0) {
    made.push_back(boundary);
    boundary = nullptr;
  } else {
    for (int i = 0; i < n_pieces; ++i) made.push_back(pieces[i]);
  }
  // Frees the array only; the curves in it live on in made.
  delete[] pieces;
  int count = 0;
  std::vector<int> curve_ids;
  for (mesh_curve* c : made) {
    char base[1000], name[1000];
    std::snprintf(base, sizeof base, "%se", s->name ? s->name : "surface");
    pj_unique_curve_name(base, name);
    c->dscell_id = s->dscell_id;
    c->set_family(fam);
    c->topology_mark = 1;
    const int id = pj_add_curve(c, name, -1);
    if (id < 0) {
      // The model did not take the curve, so it is still ours to free, and it appears neither in
      // the ids nor in the count.
      delete c;
      continue;
    }
    mesh_curve_initialize_search(c);
    curve_ids.push_back(id);
    if (count < max_ids && ids) ids[count] = id;
    ++count;
  }
  delete boundary;
  // A single ring without vertices gets one at its first point, at both ends.
  if (n_pieces == 0 && curve_ids.size() == 1) {
    curve_record* c = pj_curve(curve_ids[0]);
    auto* m = static_cast<mesh_curve*>(c);
    if (c && !c->ends[0] && m->n_pnts > 0) {
      const double at[3] = {m->pnts[0], m->pnts[1], m->pnts[2]};
      pre_point* v = nullptr;
      // An existing vertex at exactly the same coordinates is reused before a new one is made.
      // Having it at both ends lets the walk below leave the ring at end 1 and find its end 0
      // again.
      for (int i = pj_n_pre_points() - 1; i >= 0 && !v; --i)
        if (pre_point* q = pj_pre_point(i); q && q->location[0] == at[0] && q->location[1] == at[1] && q->location[2] == at[2])
          v = q;
      if (!v) v = new_topo_vertex(at, fam);
      if (v) {
        (void)pj_set_curve_end(c->id, 0, v->id);
        (void)pj_set_curve_end(c->id, 1, v->id);
      }
    }
  }
  // The loops: walk from each unused piece along the vertices' lists of curve ends.
  std::vector<uint8_t> marked(static_cast<size_t>(pj_n_curves()), 0);
  // A vertex can also carry curves that are not pieces of this surface; the walk must not stray
  // onto them.
  auto is_piece = [&](const curve_record* c) {
    return c && std::find(curve_ids.begin(), curve_ids.end(), c->id) != curve_ids.end();
  };
  loop_list loops;
  for (int start : curve_ids) {
    curve_record* first = pj_curve(start);
    if (!first || marked[static_cast<size_t>(start)]) continue;
    std::vector<walk_step> steps;
    curve_record* c = first;
    int entered = 0;
    for (;;) {
      if (marked[static_cast<size_t>(c->id)]) {
        myprintf("curves do not form a simple loop for surface %s\n", s->name ? s->name : "(unnamed)");
        return count;  // the old loops stay
      }
      marked[static_cast<size_t>(c->id)] = 1;
      steps.push_back({c, entered == 0 ? 0 : 1});
      // A curve is left at the end opposite to the one it was entered by; the walk starts at end 0
      // of the first curve.
      const int leave = 1 - entered;
      pre_point* v = c->ends[leave];
      if (!v) break;  // an open chain ends the loop
      curve_record* next = nullptr;
      int next_end = -1;
      const curve_record* q = v->first_curve;
      int qe = v->first_curve_end;
      // The list at a vertex is threaded through curve ends: an entry is a curve with an end
      // number, and that end holds the link to the next entry. Each curve has two ends, so the
      // guard exceeds the longest proper list and stops a circular one.
      for (int guard = 2 * pj_n_curves() + 2; q && (qe == 0 || qe == 1) && guard > 0; --guard) {
        // Only the very end arrived at is passed over, not the whole curve, so a ring can find its
        // own other end. The first curve is accepted although marked, since meeting it again is
        // what closes the loop.
        const bool arrived = q == c && qe == leave;
        if (!arrived && is_piece(q) && (!marked[static_cast<size_t>(q->id)] || q == first)) {
          next = pj_curve(q->id);
          next_end = qe;
          break;
        }
        const curve_record* nq = q->next[qe];
        qe = q->next_index[qe];
        q = nq;
      }
      if (!next) {
        myprintf("could not find next curve in loop\n");
        break;
      }
      if (next == first && next_end == 0) break;
      if (next == first) break;
      c = next;
      entered = next_end;
    }
    auto lp = std::make_unique<loop>();
    // A non-zero first_word is what has_outer_loop looks for.
    lp->first_word = 1;
    for (const walk_step& st : steps) {
      auto e = std::make_unique<coedge>();
      coedge_link_curve(*e, st.curve);
      e->sense = st.sense;
      e->lp = lp.get();
      lp->coedges.push_back(std::move(e));
    }
    loops.push_back(std::move(lp));
  }
  // The old loops are replaced in one go, after all walks are done; with nothing traced they stay.
  if (!loops.empty()) surface_set_loops(s, std::move(loops));
  return count;
}

}  // namespace gridbrick
