// The coedge check: every measure is taken on the surface points of a few pcurve points and on a
// few samples of the curve's polyline, so a check costs a handful of projections.
#include "geometry/coedge_check.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "geometry/bspline_curve.h"
#include "geometry/curve.h"
#include "geometry/curve_ops.h"
#include "geometry/curve_projection.h"
#include "geometry/param_surface.h"
#include "geometry/pre_point.h"
#include "geometry/projection.h"
#include "geometry/surface.h"
#include "geometry/tri_point_index.h"
#include "geometry/trim_loop.h"

namespace gridbrick {

namespace {

// Checks a coedge against its curve, surface and end vertices and returns the disagreements as
// bits. check_coedge first settles the tolerance g, which the later measures are compared with. A
// mesh curve on a triangulated surface is checked by looking up its points; other pairs are
// measured from the curve to the surface, from the pcurve's image to the curve, at the ends, and
// last for direction. The helpers turn an impossible measurement into a value the caller can
// compare.
constexpr double k_smallest = 1.1920928955078125e-7;

double dist3(const double* a, const double* b) {
  const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

bool surface_point(const surface_record* s, const pcurve& pc, int i, double out[3]) {
  const double uv[2] = {pc.pnts[2 * static_cast<size_t>(i)], pc.pnts[2 * static_cast<size_t>(i) + 1]};
  return pj_eval_surface(s->id, uv, out, 0) == 0;
}

double pcurve_image_length(const surface_record* s, const pcurve& pc) {
  double len = 0, prev[3];
  for (int i = 0; i < pc.npnts(); ++i) {
    double p[3];
    // One point that cannot be evaluated voids the whole length, and check_coedge then falls back
    // to the smallest tolerance.
    if (!surface_point(s, pc, i, p)) return 0;
    if (i > 0) len += dist3(prev, p);
    std::copy(p, p + 3, prev);
  }
  return len;
}

double distance_to_curve(int id, const double p[3]) {
  double q[3], t[3];
  curve_proj_record rec;
  // A failed projection counts as infinitely far, so the caller sets COEDGE_FAR.
  if (!pj_project_to_curve_unlimited(id, p, q, t, &rec)) return DBL_MAX;
  return dist3(p, q);
}

// The largest distance of the curve's polyline samples from the surface.
double curve_surface_distance(int curve_id, surface_record* s, double g, int exact) {
  int m = 0;
  const float* fp = nullptr;
  const double* dp = nullptr;
  pj_curve_apprx(curve_id, &m, &fp, &dp);
  if (m <= 0) return 0;
  // About ten steps over the polyline: 20 points give step 2 and the indices 0, 2, up to 18, then
  // 20 cut back to 19. Short polylines use every point, and the cut keeps the index in range.
  const int step = std::max(1, m / 10);
  double h = 0;
  for (int k = 0; k <= m / step; ++k) {
    const int i = std::min(k * step, m - 1);
    double p[3];
    for (int a = 0; a < 3; ++a) p[a] = fp ? double(fp[3 * i + a]) : dp[3 * i + a];
    double on[3] = {p[0], p[1], p[2]}, nrm[3] = {0, 0, 0}, uv[4] = {0, 0, 0, 0};  // the projection fills four
    double d;
    if (exact) {
      if (!pj_project_to_ident(p, 2, s->id, on, nrm, uv, 0, 0, 1)) continue;
      d = dist3(p, on);
      // A result beyond g gets a second projection by another routine, and the distance from that
      // one is what counts.
      if (d > g) {
        pj_project_to_surface_uv(30, s, p, on, nrm, uv, 0, 1, 0);
        d = dist3(p, on);
      }
    } else {
      d = pj_project_to_surface_sampled(30, s, p, on, nrm, uv, 0, 0, 0, 0);
      // A negative distance means no result; the sample is left out rather than taken as far.
      if (d < 0) continue;
    }
    h = std::max(h, d);
  }
  return h;
}

// Every point of the mesh curve must be a point of the triangulation, every edge should be one of
// its triangle edges (said, not counted).
int mesh_curve_in_triangulation(mesh_curve* k, unstruct_surface* s, printer_fn printer) {
  const char* kn = k->name ? k->name : "";
  const char* sn = s->name ? s->name : "";
  for (int e = 0; e < k->root.n_edges; ++e) {
    int at[2];
    for (int j = 0; j < 2; ++j) {
      at[j] = surface_find_point(s, k->pnts + 3 * k->root.edges[2 * e + j]);
      if (at[j] < 0) {
        if (printer) printer("cannot find curve point on curve %s on surface %s\n", kn, sn);
        return COEDGE_POINT_MISSING;
      }
    }
    if (printer && unstruct_surface_edge_triangle(s, at[0], at[1]) == -1)
      printer("curve %s %d edge not in surface %s %d\n", kn, k->id, sn, s->id);
  }
  return 0;
}

}  // namespace

int check_coedge(coedge* c, float t, int exact, printer_fn printer) {
  if (!c) return 0;
  surface_record* s = c->lp ? c->lp->surface : nullptr;
  curve_record* k = c->curve;
  const char* kn = k && k->name ? k->name : "";
  const char* sn = s && s->name ? s->name : "";
  double g = std::fabs(double(t));
  if (t < 0) {
    double len = 0;
    if (k) len = pj_curve_length(k->id);
    else if (s && c->p_curve && pj_surface_is_parametric(s)) len = pcurve_image_length(s, *c->p_curve);
    // A curve of length 50 gives g = 0.25. Without a usable length g ends up at k_smallest, so it
    // stays positive.
    g = len > k_smallest ? len / 200 : 0;
    g = std::max(g, k_smallest);
  }
  if (c->p_curve) pcurve_check(*c->p_curve);
  int bits = 0;
  if (s && k && k->curve_type == MESH_CURVE && s->type == UNSTRUCT_SURFACE_TYPE)
    return mesh_curve_in_triangulation(static_cast<mesh_curve*>(k), static_cast<unstruct_surface*>(s), printer);
  // A tolerance of 0 ends here with no bits set, and so does a surface without parameters.
  if (!s || !k || !(g > 0) || !pj_surface_is_parametric(s)) return bits;
  const double h = curve_surface_distance(k->id, s, g, exact);
  if (h > 2 * g) {
    if (printer) printer("curve %s far (%g) from surface %s\n", kn, h, sn);
    bits |= COEDGE_FAR;
  }
  if (!c->p_curve || c->p_curve->npnts() < 1) return bits;
  const pcurve& pc = *c->p_curve;
  const int n = pc.npnts();
  double first[3], last[3], mid[3];
  // With a single pcurve point the three samples coincide, and the direction test at the end is
  // skipped.
  if (!surface_point(s, pc, 0, first) || !surface_point(s, pc, n - 1, last) || !surface_point(s, pc, n / 2, mid))
    return bits;
  double worst = 0;
  for (const double* p : {first, mid, last}) {
    const double d = distance_to_curve(k->id, p);
    if (d > g) bits |= COEDGE_FAR;
    worst = std::max(worst, d);
  }
  if (printer && worst > 2 * g) {
    printer("coedge far (%g/%g) from curve %s on surface %s\n", worst, g, kn, sn);
    return bits;
  }
  int n_ends = 0;
  const double* ends = nullptr;
  pj_curve_end_points(k->id, &n_ends, &ends, nullptr);
  if (k->curve_type == PARAMETRIC_CURVE) {
    for (int j = 0; j < n_ends && j < 2; ++j) {
      // Either end of the image may match, because the direction is judged separately below.
      const double d = std::min(dist3(ends + 3 * j, first), dist3(ends + 3 * j, last));
      if (d > 2 * g) {
        if (printer) printer("curve %s far (%g/%g) from coedge on surface %s\n", kn, d, g, sn);
        bits |= COEDGE_FAR;
        break;
      }
    }
    const BSpline& sp = static_cast<bspline_curve*>(k)->spline;
    double p[3];
    // The spline's first and last knots are compared with the curve's own end vertices, so the
    // coedge's sense plays no part here.
    if (k->ends[0] && eval_curve_d(sp, sp.dirs[1].first_knot(), p, nullptr, 3, nullptr) == 0 &&
        dist3(p, k->ends[0]->location) > g)
      bits |= COEDGE_START_FAR;
    if (k->ends[1] && eval_curve_d(sp, sp.dirs[1].last_knot(), p, nullptr, 3, nullptr) == 0 &&
        dist3(p, k->ends[1]->location) > g)
      bits |= COEDGE_END_FAR;
  }
  // The sense.
  const bool reversed = c->sense == 1;
  // Sense 1 means that the coedge runs from the curve's second end to its first.
  bool wrong = false;
  const bool closed = k->ends[0] && k->ends[0] == k->ends[1];
  if (dist3(first, last) > g) {
    if (!closed && n_ends >= 2) {
      // Both ends must point the wrong way before the sense is called wrong; if only one does,
      // there is no verdict.
      const bool first_near_0 = dist3(first, ends) < dist3(first, ends + 3);
      const bool last_near_1 = dist3(last, ends + 3) < dist3(last, ends);
      const bool first_near_1 = dist3(first, ends + 3) < dist3(first, ends);
      const bool last_near_0 = dist3(last, ends) < dist3(last, ends + 3);
      wrong = (reversed && first_near_0 && last_near_1) || (!reversed && first_near_1 && last_near_0);
    }
  } else if (n >= 2) {
    // When the image closes on itself its ends say nothing about direction, so the start of the
    // pcurve is compared with the first segment of the curve's polyline.
    int m = 0;
    const float* fp = nullptr;
    const double* dp = nullptr;
    pj_curve_apprx(k->id, &m, &fp, &dp);
    if (m >= 2) {
      double tan[3];
      for (int a = 0; a < 3; ++a) tan[a] = fp ? double(fp[3 + a]) - fp[a] : dp[3 + a] - dp[a];
      // A point 1% along the first pcurve segment; its image minus the first point gives the
      // direction in space. A dot product of exactly 0 is not counted as wrong.
      const double uv[2] = {0.99 * pc.pnts[0] + 0.01 * pc.pnts[2], 0.99 * pc.pnts[1] + 0.01 * pc.pnts[3]};
      double q[3];
      if (pj_eval_surface(s->id, uv, q, 0) == 0) {
        const double dot = (q[0] - first[0]) * tan[0] + (q[1] - first[1]) * tan[1] + (q[2] - first[2]) * tan[2];
        wrong = reversed ? dot > 0 : dot < 0;
      }
    }
  }
  if (wrong) {
    if (printer) printer("coedge revbit wrong on curve %s, surface %s\n", kn, sn);
    bits |= COEDGE_SENSE_WRONG;
  }
  return bits;
}

}  // namespace gridbrick
