// Trim-loop measures on closed and pole-capped surfaces, and the construction loops that
// regularisation joins into closed loops.
#include "geometry/construction_loop.h"

#include <algorithm>
#include <cfloat>
#include <array>
#include <cmath>

#include "geometry/curve.h"
#include "geometry/curve_ops.h"
#include "geometry/line_hits.h"
#include "geometry/param_surface.h"
#include "geometry/pcurve_compute.h"
#include "geometry/reference_surface.h"
#include "geometry/surface.h"
#include "geometry/trim_classify.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {

namespace {

// Measures trim loops in the (u,v) space of a surface that may be closed or have poles, and
// carries open chains of coedges until they join into closed loops. A trim_frame comes first and
// holds the ranges, periods and jump thresholds the measures use. Pcurves are cut into pieces at
// seam jumps and the joints between pieces are followed, so winding and area carry across a seam.
// A ConstructionLoop holds plain coedge pointers: find_neighbours ranks candidates through
// connection and better_connection, join moves coedges over, and close_construction_loop bridges a
// small last gap.
constexpr double k_eps52 = 2.220446049250313e-16;  // 2^-52
constexpr double k_eps23 = 1.1920928955078125e-07;  // 2^-23

const double* first_point(const coedge* c) {
  return c && c->p_curve && c->p_curve->npnts() > 0 ? c->p_curve->pnts.data() : nullptr;
}
const double* last_point(const coedge* c) {
  return c && c->p_curve && c->p_curve->npnts() > 0 ? &c->p_curve->pnts[c->p_curve->pnts.size() - 2] : nullptr;
}
// Sense 1 runs against the curve, so the start vertex is then the curve's second end. Null without
// a curve, which sends the callers to comparing points instead.
const pre_point* coedge_start_vertex(const coedge* c) {
  if (!c || !c->curve) return nullptr;
  return c->curve->ends[c->sense == 1 ? 1 : 0];
}
const pre_point* coedge_end_vertex(const coedge* c) {
  if (!c || !c->curve) return nullptr;
  return c->curve->ends[c->sense == 1 ? 0 : 1];
}

double dist3(const double* a, const double* b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}
double uv_dist2(const double* a, const double* b) { return (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]); }

// The 3D distance of two (u,v) points on the surface; the (u,v) distance when it cannot evaluate.
double surface_dist(const trim_frame& f, const double* a, const double* b) {
  double pa[3], pb[3];
  if (f.eval(a, pa) && f.eval(b, pb)) return dist3(pa, pb);
  return std::sqrt(uv_dist2(a, b));
}

// Two coedges on one boundary: the same curve, or for curve-less coedges pcurves that retrace
// each other (two different curve-less coedges are not one curve).
bool same_curve(const coedge* a, const coedge* b) {
  if (a->curve || b->curve) return a->curve == b->curve;
  const double* af = first_point(a);
  const double* al = last_point(a);
  const double* bf = first_point(b);
  const double* bl = last_point(b);
  if (!af || !bf) return false;
  // Ends are compared exactly and inner points are not looked at: (0,0) to (1,0) and (1,0) to
  // (0,0) retrace each other. Two identical point lists count as one boundary as well.
  const bool retrace = af[0] == bl[0] && af[1] == bl[1] && al[0] == bf[0] && al[1] == bf[1];
  return retrace || (a->p_curve->pnts == b->p_curve->pnts);
}

}  // namespace

// ---- frame ---------------------------------------------------------------------------------------

trim_frame::trim_frame(surface_record* s) : surface(s) {
  if (!s) return;
  const pcurve_surface_view v(s);
  parametric = v.parametric;
  if (!parametric) return;
  for (int d = 0; d < 2; ++d) {
    start[d] = v.lo[d];
    end[d] = v.hi[d];
    L[d] = std::fabs(end[d] - start[d]);
    closed[d] = v.closed[d];
    for (int e = 0; e < 2; ++e) degenerate[d][e] = v.degenerate[d][e];
    // Until a trimmed surface narrows it below, the box equals the full parameter range.
    box_start[d] = start[d];
    box_end[d] = end[d];
  }
  if (v.trimmed) {
    shift[0] = v.trimmed->shift_u;
    shift[1] = v.trimmed->shift_v;
    for (int d = 0; d < 2; ++d) {
      box_start[d] = v.trimmed->param_start[d];
      box_end[d] = v.trimmed->param_end[d];
    }
  } else if (v.reference) {
    shift[0] = v.reference->shift_u;
    shift[1] = v.reference->shift_v;
  }
  // Set when a closed direction has no shift; only then does coedge_pieces cut pcurves at the
  // seam.
  seam_active = (closed[0] && !shift[0]) || (closed[1] && !shift[1]);
  // A difference above T counts as a jump across the period. It is half the period, but 0.95 of it
  // when the other direction has a pole, because near a pole a long parameter step can be a short
  // way on the surface. A period of 6.28 gives 3.14 or about 5.97.
  for (int d = 0; d < 2; ++d) T[d] = (degenerate[1 - d][0] || degenerate[1 - d][1] ? 0.95 : 0.5) * L[d];
}

bool trim_frame::eval(const double uv[2], double xyz[3]) const {
  if (!parametric) return false;
  if (const param_surface* t = as_param_surface(surface); t && t->spline) {
    eval_surface(*t->spline, uv, xyz, nullptr, 0);
    // A point that is not finite counts as no point, so surface_dist falls back to the (u,v)
    // distance.
    return std::isfinite(xyz[0]) && std::isfinite(xyz[1]) && std::isfinite(xyz[2]);
  }
  return pj_eval_surface(surface->id, uv, xyz, 0) == 0;
}

bool trim_frame::pole_step(const double* a, const double* b, int d, const double* lo, const double* hi,
                           double band) const {
  // A step in d is harmless when both points lie within the band at the same collapsed side of the
  // other direction. With v from 0 to 1, a pole at v = 0 and band 0.01, a step in u between v =
  // 0.002 and v = 0.005 qualifies.
  const int o = 1 - d;
  if (degenerate[o][0] && a[o] < lo[o] + band && b[o] < lo[o] + band) return true;
  return degenerate[o][1] && a[o] > hi[o] - band && b[o] > hi[o] - band;
}

// ---- pieces --------------------------------------------------------------------------------------

std::vector<coedge_piece> coedge_pieces(const trim_frame& f, int n, coedge* const* coedges, int dirs, int only) {
  std::vector<coedge_piece> out;
  for (int c = 0; c < n; ++c) {
    const coedge* e = coedges[c];
    if (!e || !e->p_curve || e->p_curve->npnts() < 1) continue;
    const int np = e->p_curve->npnts();
    const double* p = e->p_curve->pnts.data();
    std::vector<int> cuts;
    // The argument only limits which coedge is cut; the others still come out as one whole piece
    // each, so a caller wanting a single coedge has to filter the result.
    if (f.seam_active && (only < 0 || only == c))
      for (int d = 0; d < 2; ++d) {
        // dirs is a bit mask: 1 for u, 2 for v, 3 for both.
        if (!f.closed[d] || !(dirs & (1 << d))) continue;
        // The first and the last step of a pcurve never count: they may run along the seam.
        for (int i = 2; i <= np - 2; ++i)
          if (std::fabs(p[2 * i + d] - p[2 * (i - 1) + d]) > f.L[d] - 1e-10 &&
              std::find(cuts.begin(), cuts.end(), i) == cuts.end())
            cuts.push_back(i);
      }
    // Pieces follow the pcurve, whichever direction cut it.
    std::sort(cuts.begin(), cuts.end());
    int from = 0;
    // A cut index is the first point of the next piece: 6 points cut at 3 give 0 to 2 and 3 to 5.
    // The jump itself belongs to neither piece.
    for (int i : cuts) {
      out.push_back({c, from, i - 1});
      from = i;
    }
    out.push_back({c, from, np - 1});
  }
  return out;
}

// ---- measures ------------------------------------------------------------------------------------

int loop_area(surface_record* s, int n, coedge* const* coedges, double* area) {
  if (area) *area = 0.0;
  const trim_frame f(s);
  if (!f.parametric) return -1;
  // Two coedges on one curve run out and back and enclose nothing.
  if (n == 2 && coedges[0] && coedges[1] && coedges[0]->curve && coedges[0]->curve == coedges[1]->curve) return 0;
  if (n < 1 || !coedges[n - 1] || !last_point(coedges[n - 1])) return -1;
  const std::vector<coedge_piece> pieces = coedge_pieces(f, n, coedges, 3, -1);
  // Starting from the last point of the last coedge makes the closing joint go through the same
  // tests as the others.
  const double* prev = last_point(coedges[n - 1]);
  int wind[2] = {0, 0};
  double sum = 0.0, maxgap = 0.0, len = 0.0;
  const double band[2] = {f.T[0] / 100.0, f.T[1] / 100.0};
  for (const coedge_piece& pc : pieces) {
    const double* pts = coedges[pc.coedge]->p_curve->pnts.data();
    const double* P = pts + 2 * pc.first;
    maxgap = std::max(maxgap, surface_dist(f, prev, P));
    int jump[2] = {0, 0};
    bool pole = false;
    for (int d = 0; d < 2; ++d) {
      // With period 6.28, going from u = 6.2 to u = 0.1 gives 6.1, above 3.14, so the winding goes
      // up by one and later points are read 6.28 higher. That keeps the boundary continuous for
      // the area sum.
      const double delta = prev[d] - P[d];
      if (f.closed[d] && delta > f.T[d]) wind[d] += 1, jump[d] = 1;
      if (f.closed[d] && delta < -f.T[d]) wind[d] -= 1, jump[d] = -1;
      // The band of a pole is measured across it, in the other direction.
      if (std::fabs(delta) > f.T[d] / 8.0) pole = pole || f.pole_step(prev, P, d, f.start, f.end, band[1 - d]);
      // Along a pole the jump covers no distance on the surface, so the winding just counted is
      // taken back.
      if (jump[d] && pole) wind[d] -= jump[d];
    }
    double t = 0.0;
    // The straight bridge over a small joint closes the polygon. After a jump it is left out,
    // since it would run back across the whole range.
    if (!jump[0] && !jump[1]) t = ((prev[0] + P[0]) * (P[1] - prev[1]) - (P[0] - prev[0]) * (prev[1] + P[1])) / 2.0;
    const double ou = wind[0] * f.L[0], ov = wind[1] * f.L[1];
    for (int k = pc.first; k < pc.last; ++k) {
      const double* a = pts + 2 * k;
      const double* b = a + 2;
      // Each term is twice the area swept from the origin, hence the final halving. A
      // counter-clockwise unit square adds 0 + 1 + 1 + 0 = 2, which is area 1.
      t += ((a[0] + b[0] + 2 * ou) * (b[1] - a[1]) - (a[1] + b[1] + 2 * ov) * (b[0] - a[0])) / 2.0;
      len += surface_dist(f, a, b);
    }
    sum += t;
    prev = pts + 2 * pc.last;
  }
  // A joint gap above a quarter of the boundary's length means that the coedges do not form a
  // loop.
  if (maxgap > 0.25 * len) return 0;
  // A loop that winds around a closed direction bounds no area on its own.
  if (wind[0] != 0 || wind[1] != 0) return 0;
  if (area) *area = sum / 2.0;
  return sum < 0.0 ? -1 : 1;
}

// For a coedge with a curve this is the diagonal of the curve's box, a cheap measure of size and
// not its arc length; a full circle gives a value well below its circumference. Only a curve-less
// coedge is measured along its points, and that needs the surface.
float coedge_length(const coedge* c, surface_record* s) {
  if (!c) return 0.0f;
  if (c->curve) {
    float mn[3], mx[3];
    if (!pj_curve_bbox(c->curve->id, mn, mx)) return 0.0f;
    const float d[3] = {mx[0] - mn[0], mx[1] - mn[1], mx[2] - mn[2]};
    return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  }
  const trim_frame f(s);
  if (!f.parametric || !c->p_curve) return 0.0f;
  float sum = 0.0f;
  const std::vector<double>& p = c->p_curve->pnts;
  double prev[3];
  for (int k = 0; k < c->p_curve->npnts(); ++k) {
    double x[3];
    // A point that cannot be evaluated ends the sum, and the part measured so far is returned.
    if (!f.eval(&p[2 * static_cast<size_t>(k)], x)) return sum;
    if (k > 0) sum += static_cast<float>(dist3(prev, x));
    std::copy(x, x + 3, prev);
  }
  return sum;
}

void pcurve_list_box(int n, coedge* const* coedges, double box[4]) {
  box[0] = box[1] = box[2] = box[3] = 0.0;
  // Without a first point the box stays at zero. Otherwise that point seeds both corners, so the
  // origin does not slip into the box.
  if (n < 1 || !first_point(coedges[0])) return;
  const double* p0 = first_point(coedges[0]);
  box[0] = box[2] = p0[0];
  box[1] = box[3] = p0[1];
  for (int i = 0; i < n; ++i) {
    if (!coedges[i] || !coedges[i]->p_curve) continue;
    const std::vector<double>& p = coedges[i]->p_curve->pnts;
    for (size_t k = 0; k + 1 < p.size(); k += 2) {
      box[0] = std::min(box[0], p[k]);
      box[2] = std::max(box[2], p[k]);
      box[1] = std::min(box[1], p[k + 1]);
      box[3] = std::max(box[3], p[k + 1]);
    }
  }
}

int trim_loop_inside(surface_record* a_surface, surface_record* b_surface, int na, coedge* const* a, int nb,
                     coedge* const* b) {
  for (int i = 0; i < na; ++i)
    for (int j = 0; j < nb; ++j)
      if (a[i] && b[j] && same_curve(a[i], b[j])) return 0;
  const trim_frame fb(b_surface);
  std::vector<std::array<double, 2>> probes;
  // Probes are midpoints of segments near the middle of a pcurve, away from the ends where
  // neighbouring boundaries tend to meet. The caller must leave room for point k + 1.
  auto probe_at = [&](const coedge* c, int k) {
    const double* p = c->p_curve->pnts.data() + 2 * k;
    probes.push_back({0.5 * (p[0] + p[2]), 0.5 * (p[1] + p[3])});
  };
  if (fb.parametric && fb.seam_active) {
    for (const coedge_piece& pc : coedge_pieces(fb, nb, b, 3, -1)) {
      const int count = pc.last - pc.first + 1;
      if (count < 2) continue;
      // Five points from index 0 give the segment from 2 to 3; two points leave just the one
      // segment.
      probe_at(b[pc.coedge], count >= 3 ? pc.first + count / 2 : pc.first);
    }
  } else {
    for (int j = 0; j < nb; ++j) {
      if (!b[j] || !b[j]->p_curve || b[j]->p_curve->npnts() < 2) continue;
      const int np = b[j]->p_curve->npnts();
      probe_at(b[j], np >= 3 ? std::min(np / 2, np - 2) : 0);
    }
  }
  double box[4];
  pcurve_list_box(na, a, box);
  const param_surface* ps = fb.seam_active ? as_param_surface(a_surface) : nullptr;
  std::vector<const coedge*> list(a, a + na);
  for (const auto& q : probes) {
    // One probe outside the box of a settles the answer as outside. A probe within the box but not
    // classified as inside leaves the decision to the next one.
    if (q[0] < box[0] || q[0] > box[2] || q[1] < box[1] || q[1] > box[3]) return 0;
    int err = 0;
    if (classify_point_in_chains(ps, q.data(), 0.0f, nullptr, nullptr, na, nullptr, list.data(), &err) > 0) return 1;
  }
  return 0;
}

namespace {

int segment_cross_2d(const double* p1, const double* p2, const double* q1, const double* q2) {
  const double d = (p2[0] - p1[0]) * (q2[1] - q1[1]) - (p2[1] - p1[1]) * (q2[0] - q1[0]);
  // Parallel segments count as not crossing, even when they lie on each other. Touching does
  // count, because the side tests below reject only strictly equal signs.
  if (d == 0.0) return 0;
  auto side = [](const double* a, const double* b, const double* c) {
    return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
  };
  const double s1 = side(p1, p2, q1), s2 = side(p1, p2, q2);
  if ((s1 > 0 && s2 > 0) || (s1 < 0 && s2 < 0)) return 0;
  const double s3 = side(q1, q2, p1), s4 = side(q1, q2, p2);
  if ((s3 > 0 && s4 > 0) || (s3 < 0 && s4 < 0)) return 0;
  return 1;
}

}  // namespace

int pcurves_cross(const pcurve& p, const pcurve& q, const double* start, const double* end) {
  const bool bounded = start && end;
  const double du = bounded ? end[0] - start[0] : 0.0, dv = bounded ? end[1] - start[1] : 0.0;
  auto usable = [&](const double* a) {
    // A segment that spans a full range is a jump over the seam and not a line on the surface, so
    // it is not tested.
    return !bounded || (std::fabs(a[2] - a[0]) < du - 1e-10 && std::fabs(a[3] - a[1]) < dv - 1e-10);
  };
  const int np = p.npnts(), nq = q.npnts();
  // The first and last segments are left out, as joined pcurves meet there. With 5 points segments
  // 1 and 2 are tested; a pcurve with fewer than 4 points has nothing to test.
  for (int i = 1; i <= np - 3; ++i) {
    const double* a = p.pnts.data() + 2 * i;
    if (!usable(a)) continue;
    for (int j = 1; j <= nq - 3; ++j) {
      const double* b = q.pnts.data() + 2 * j;
      if (usable(b) && segment_cross_2d(a, a + 2, b, b + 2)) return 1;
    }
  }
  return 0;
}

bool pcurve_joint(const double* a0, const double* a1, const double* b0, const double* b1, const double* s,
                  double out[2]) {
  if (a1[0] == b0[0] && a1[1] == b0[1]) {
    out[0] = a1[0], out[1] = a1[1];
    return true;
  }
  if (s && s[0] > 0 && s[1] > 0) {
    double g[2], a[2], b[2];
    for (int d = 0; d < 2; ++d) {
      // Gaps and segments are measured in fractions of the period, so one set of limits fits both
      // directions.
      g[d] = (a1[d] - b0[d]) / s[d];
      if (std::fabs(g[d]) > 0.99) return false;  // a jump across the period
      a[d] = (a1[d] - a0[d]) / s[d];
      b[d] = (b1[d] - b0[d]) / s[d];
    }
    const double G = g[0] * g[0] + g[1] * g[1], A = a[0] * a[0] + a[1] * a[1], B = b[0] * b[0] + b[1] * b[1];
    // The values are squares: a gap below about 0.3% of the range, and shorter than both end
    // segments, is closed at its middle.
    if (G < 1e-5 && G < A && G < B) {
      out[0] = 0.5 * (a1[0] + b0[0]), out[1] = 0.5 * (a1[1] + b0[1]);
      return true;
    }
    if (G < 1e-4) {
      // Without a measurable length there is no direction to compare in the tests below.
      if (G < k_eps52 || A < k_eps52) return false;
      // The gap runs on from b0 to a1: which segment it continues decides the joint.
      const double gl = std::sqrt(G), al = std::sqrt(A);
      const double gu[2] = {-g[0] / gl, -g[1] / gl};  // from a1 to b0
      const double au[2] = {a[0] / al, a[1] / al};
      // The cross product is the sine of the angle, so 0.1 allows about 6 degrees. When the gap
      // continues the end of the first pcurve, that pcurve is simply extended to b0.
      if (gu[0] * au[0] + gu[1] * au[1] > 0 && std::fabs(gu[0] * au[1] - gu[1] * au[0]) < 0.1) {
        out[0] = b0[0], out[1] = b0[1];
        return true;
      }
      if (B >= k_eps52) {
        const double bl = std::sqrt(B);
        const double bu[2] = {b[0] / bl, b[1] / bl};
        // Here the gap runs in the direction of the second pcurve, so that one is extended
        // backwards to a1.
        if (gu[0] * bu[0] + gu[1] * bu[1] > 0 && std::fabs(gu[0] * bu[1] - gu[1] * bu[0]) < 0.1) {
          out[0] = a1[0], out[1] = a1[1];
          return true;
        }
      }
    }
  }
  // The crossing of the two segments.
  for (int d = 0; d < 2; ++d)
    if (std::max(a0[d], a1[d]) < std::min(b0[d], b1[d]) || std::max(b0[d], b1[d]) < std::min(a0[d], a1[d])) return false;
  const double ex = a1[0] - a0[0], ey = a1[1] - a0[1], fx = b1[0] - b0[0], fy = b1[1] - b0[1];
  const double det = ex * fy - ey * fx;
  if (det == 0.0) return false;
  auto side = [](const double* p, const double* q, const double* r) {
    return (q[0] - p[0]) * (r[1] - p[1]) - (q[1] - p[1]) * (r[0] - p[0]);
  };
  const double s1 = side(a0, a1, b0), s2 = side(a0, a1, b1), s3 = side(b0, b1, a0), s4 = side(b0, b1, a1);
  if ((s1 > 0 && s2 > 0) || (s1 < 0 && s2 < 0) || (s3 > 0 && s4 > 0) || (s3 < 0 && s4 < 0)) return false;
  // Position along the first segment: (0,0) to (2,0) and (1,-1) to (1,1) give det 4 and t = 0.5,
  // so the joint is (1,0).
  const double t = ((b0[0] - a0[0]) * fy - (b0[1] - a0[1]) * fx) / det;
  out[0] = a0[0] + t * ex, out[1] = a0[1] + t * ey;
  return true;
}

void snap_loop_joints(surface_record* s, int n, coedge* const* coedges) {
  const trim_frame f(s);
  if (!f.parametric || n < 1) return;
  auto snap = [&](coedge* e, coedge* l) {
    if (!e || !l || !e->p_curve || !l->p_curve || e->p_curve->npnts() < 2 || l->p_curve->npnts() < 2) return;
    std::vector<double>& pa = e->p_curve->pnts;
    std::vector<double>& pb = l->p_curve->pnts;
    double* A = &pa[pa.size() - 2];
    const double* A1 = &pa[pa.size() - 4];
    double* B = pb.data();
    const double* B1 = pb.data() + 2;
    for (int d = 0; d < 2; ++d) {
      // Joints that are apart on purpose stay untouched: a jump over the period, a step along a
      // pole, or a gap above a tenth of the range.
      const double w = A[d] - B[d];
      if (f.closed[d] && std::fabs(w) > f.T[d]) return;
      if (std::fabs(w) > f.T[d] / 8.0 && f.pole_step(A, B, d, f.box_start, f.box_end, f.T[1 - d] / 100.0)) return;
      if (std::fabs(w) > 0.1 * f.L[d]) return;
    }
    double J[2];
    if (!pcurve_joint(A1, A, B, B1, f.L, J)) return;
    // Both polyline ends take the same values, so the exact comparisons of end points elsewhere
    // find them equal. The splines' end control points follow below to keep curve and polyline
    // together.
    A[0] = J[0], A[1] = J[1];
    B[0] = J[0], B[1] = J[1];
    auto set_cp = [&](pcurve& pc, bool last) {
      if (pc.type != pcurve::k_bspline || !pc.spline || pc.spline->ndirs() < 2) return;
      BSpline& sp = *pc.spline;
      const int dim = sp.dim();
      if (dim < 2 || sp.dirs[1].n < 1) return;
      double* c = sp.coefs.data() + (last ? static_cast<size_t>(sp.dirs[1].n - 1) * static_cast<size_t>(dim) : 0);
      // Three coefficients per control point are taken as weighted coordinates with the weight
      // last, so the joint is multiplied by the weight before it is stored.
      const double w = dim == 3 ? c[2] : 1.0;
      c[0] = J[0] * w, c[1] = J[1] * w;
    };
    set_cp(*e->p_curve, true);
    set_cp(*l->p_curve, false);
  };
  // The closing joint goes first, then the inner ones in order. With a single coedge this call
  // joins the pcurve's own end to its start.
  snap(coedges[n - 1], coedges[0]);
  for (int i = 1; i < n; ++i) snap(coedges[i - 1], coedges[i]);
}

// The loop keeps ownership; the pointers hold only as long as its coedges do.
std::vector<coedge*> loop_coedge_list(const loop& lp) {
  std::vector<coedge*> out;
  out.reserve(lp.coedges.size());
  for (const std::unique_ptr<coedge>& c : lp.coedges) out.push_back(c.get());
  return out;
}

// ---- construction loops --------------------------------------------------------------------------

ConstructionLoop::ConstructionLoop(int* live) : live_(live) {
  if (live_) ++*live_;
}

// Copies the pointers and not the coedges, so the loop must outlive this chain. The counter behind
// live is raised here and lowered in the destructor, so it must outlive the chain too.
ConstructionLoop::ConstructionLoop(const loop& lp, int* live)
    : coedges(loop_coedge_list(lp)), outer(lp.first_word), live_(live) {
  if (live_) ++*live_;
}

ConstructionLoop::~ConstructionLoop() {
  if (live_) --*live_;
}

const double* ConstructionLoop::start_point() const { return coedges.empty() ? nullptr : first_point(coedges.front()); }
const double* ConstructionLoop::end_point() const { return coedges.empty() ? nullptr : last_point(coedges.back()); }
const pre_point* ConstructionLoop::start_vertex() const {
  return coedges.empty() ? nullptr : coedge_start_vertex(coedges.front());
}
const pre_point* ConstructionLoop::end_vertex() const { return coedges.empty() ? nullptr : coedge_end_vertex(coedges.back()); }

// Adds up coedge sizes without a surface. For coedges with curves these are box diagonals, so the
// sum serves to compare scale and is no true length.
float ConstructionLoop::length() const {
  float sum = 0.0f;
  for (const coedge* c : coedges) sum += coedge_length(c, nullptr);
  return sum;
}

void ConstructionLoop::bounding_box(double box[4]) const { pcurve_list_box(ncoedges(), coedges.data(), box); }

void ConstructionLoop::resize(int n) {
  if (n <= 0) {
    coedges.clear();
    coedges.shrink_to_fit();
    return;
  }
  // Growing fills up with null entries, which the methods here check for before use.
  coedges.resize(static_cast<size_t>(n), nullptr);
}

// Returns 2 when the ends also meet in (u,v), 1 when they meet only on the surface, as across a
// seam, and 0 when the chain is open.
int ConstructionLoop::is_closed(const trim_frame& f) const {
  if (!f.parametric) return 0;
  const pre_point* sv = start_vertex();
  const pre_point* ev = end_vertex();
  const double* sp = start_point();
  const double* ep = end_point();
  if (sv && ev && sv == ev) {
    if (!sp || !ep) return 1;
    // The gap is scaled by the ranges and compared as a square: 0.05 stands for about 0.22 of the
    // range.
    const double du = (ep[0] - sp[0]) / (f.end[0] - f.start[0]), dv = (ep[1] - sp[1]) / (f.end[1] - f.start[1]);
    return du * du + dv * dv < 0.05 ? 2 : 1;
  }
  // Two different vertices settle it as open. Only when a vertex is missing are the end points
  // compared on the surface.
  if (sv && ev) return 0;
  float size = 0.0f;
  if (pj_surface_cp_radius(f.surface->id, &size, -1) != 0) size = 0.0f;
  if (!sp || !ep) return 1;
  if (surface_dist(f, sp, ep) < 0.005 * size) return uv_dist2(sp, ep) < 0.05 ? 2 : 1;
  return 0;
}

int ConstructionLoop::area_sign(const trim_frame& f) const {
  // An open chain has no orientation, so it gives 0 before loop_area would read its ends as a
  // joint.
  if (!is_closed(f)) return 0;
  return loop_area(f.surface, ncoedges(), coedges.data(), nullptr);
}

int ConstructionLoop::seam_crossings(const trim_frame& f, int dir, double* mean, int only) const {
  if (mean) *mean = 0.0;
  if (!f.parametric || !f.closed[dir] || coedges.empty() || !is_closed(f)) return 0;
  const int o = 1 - dir;
  std::vector<coedge_piece> pieces;
  if (f.shift[dir]) {
    // With a shift in this direction the pcurves are taken whole; otherwise they are cut at the
    // seam first.
    for (int c = 0; c < ncoedges(); ++c)
      if ((only < 0 || only == c) && coedges[static_cast<size_t>(c)] && coedges[static_cast<size_t>(c)]->p_curve &&
          coedges[static_cast<size_t>(c)]->p_curve->npnts() > 0)
        pieces.push_back({c, 0, coedges[static_cast<size_t>(c)]->p_curve->npnts() - 1});
  } else {
    pieces = coedge_pieces(f, ncoedges(), coedges.data(), 1 << dir, only);
    if (only >= 0) {
      std::vector<coedge_piece> own;
      for (const coedge_piece& p : pieces)
        if (p.coedge == only) own.push_back(p);
      pieces.swap(own);
    }
  }
  const double* prev = end_point();
  if (!prev) return 0;
  double travel = 0.0, sum = 0.0, weight = 0.0;
  const double band = f.L[o] / 800.0;
  for (const coedge_piece& pc : pieces) {
    const double* pts = coedges[static_cast<size_t>(pc.coedge)]->p_curve->pnts.data();
    const double* P = pts + 2 * pc.first;
    const double* Q = pts + 2 * pc.last;
    // Only the way inside the pieces is added, not the seam jump between them. With period 6.28,
    // going from 3 to 6.28 and on from 0 to 3 adds 3.28 + 3 = 6.28, one full turn.
    travel += Q[dir] - P[dir];
    // A step along a pole is real travel around the surface even though no piece covers it, so it
    // is added.
    if (std::fabs(P[dir] - prev[dir]) > f.L[dir] / 8.0 && f.pole_step(prev, P, dir, f.start, f.end, band))
      travel += P[dir] - prev[dir];
    for (int k = pc.first; k < pc.last; ++k) {
      const double* a = pts + 2 * k;
      const double* b = a + 2;
      const double w = std::fabs(b[dir] - a[dir]);
      // The position in the other direction is weighted by how far the step moves along dir, so
      // dense points do not pull the mean.
      sum += 0.5 * (a[o] + b[o]) * w;
      weight += w;
    }
    prev = Q;
  }
  // Without travel the mean is the plain mean of the first points of the pieces.
  if (mean) {
    if (weight > 0.0) {
      *mean = sum / weight;
    } else if (!pieces.empty()) {
      double m = 0.0;
      for (const coedge_piece& pc : pieces) m += coedges[static_cast<size_t>(pc.coedge)]->p_curve->pnts[2 * static_cast<size_t>(pc.first) + static_cast<size_t>(o)];
      *mean = m / static_cast<double>(pieces.size());
    }
  }
  if (f.L[dir] <= 0.0) return 0;
  const double w = travel / f.L[dir];
  // A little less than a full turn is accepted, to allow for small gaps at the joints.
  return w < -0.95 ? -1 : (w > 0.95 ? 1 : 0);
}

// Angle from the way back along this chain to the way out along q, from 0 to below two pi.
// Arriving along +u, a left turn gives pi/2, straight on gives pi and a right turn 3 pi/2, so a
// smaller value means a sharper left turn.
double ConstructionLoop::turn_angle(const ConstructionLoop& q) const {
  const coedge* a = coedges.empty() ? nullptr : coedges.back();
  const coedge* b = q.coedges.empty() ? nullptr : q.coedges.front();
  if (!a || !b || !a->p_curve || !b->p_curve || a->p_curve->npnts() < 2 || b->p_curve->npnts() < 2) return 0.0;
  const std::vector<double>& pa = a->p_curve->pnts;
  const std::vector<double>& pb = b->p_curve->pnts;
  const size_t m = pa.size();
  double back[2] = {pa[m - 4] - pa[m - 2], pa[m - 3] - pa[m - 1]};
  double fwd[2] = {pb[2] - pb[0], pb[3] - pb[1]};
  const double lb = back[0] * back[0] + back[1] * back[1], lf = fwd[0] * fwd[0] + fwd[1] * fwd[1];
  if (lb < k_eps52 || lf < k_eps52) return 0.0;
  const double sb = std::sqrt(lb), sf = std::sqrt(lf);
  back[0] /= sb, back[1] /= sb, fwd[0] /= sf, fwd[1] /= sf;
  // Rounding can push the dot product just past 1, where acos has no value.
  const double a_ = std::acos(std::clamp(back[0] * fwd[0] + back[1] * fwd[1], -1.0, 1.0));
  return fwd[0] * back[1] - fwd[1] * back[0] < 0.0 ? 2.0 * M_PI - a_ : a_;
}

double ConstructionLoop::end_gap(const ConstructionLoop& q) const {
  const double* a = end_point();
  const double* b = q.start_point();
  // Both chains need end points here; the value is a squared (u,v) distance and should be compared
  // only with others of its kind.
  GB_ASSERT(a != nullptr);
  GB_ASSERT(b != nullptr);
  return uv_dist2(a, b);
}

// The sign tells where q fits, negative before this chain and positive after it; the size is 2
// when the ends are judged close and 1 when they share just a vertex. *code keeps the finding for
// the front joint even when the result reports the back one, so 2 together with -2 means that q
// fits at both ends.
int ConstructionLoop::connection(const ConstructionLoop* q, int* code, const trim_frame& f, int allow_same_curve,
                                 double* gap) const {
  int local = 0;
  if (!code) code = &local;
  *code = 0;
  if (!q || coedges.empty() || q->coedges.empty()) return 0;
  float mn[3] = {0, 0, 0}, mx[3] = {0, 0, 0};
  if (f.surface) f.surface->bounding_box(mn, mx);
  const float size = std::sqrt((mx[0] - mn[0]) * (mx[0] - mn[0]) + (mx[1] - mn[1]) * (mx[1] - mn[1]) +
                               (mx[2] - mn[2]) * (mx[2] - mn[2]));
  int result = 0;
  const pre_point* psv = start_vertex();
  const pre_point* pev = end_vertex();
  const pre_point* qsv = q->start_vertex();
  const pre_point* qev = q->end_vertex();
  const double* ps = start_point();
  const double* pe = end_point();
  const double* qs = q->start_point();
  const double* qe = q->end_point();
  if (!ps || !pe || !qs || !qe) return 0;
  // Before this chain: q ends where it starts.
  if (psv && psv == qev && (allow_same_curve || q->coedges.back()->curve != coedges.front()->curve)) {
    const double g = uv_dist2(ps, qe);
    if (gap) *gap = g;
    result = *code = g < 0.05 ? -2 : -1;
  }
  // Without vertices on the other joint the ends are compared on the surface.
  if (!pev || !qsv) {
    const double g = surface_dist(f, ps, qe);
    if (gap) *gap = g;
    if (g < 0.01 * size) result = *code = -2;
  }
  if (pev && pev == qsv && (allow_same_curve || coedges.back()->curve != q->coedges.front()->curve)) {
    const double g = uv_dist2(pe, qs);
    if (gap) *gap = g;
    if (g < 0.05) return 2;
    // A shared vertex alone does not displace a close fit already found at the front.
    if (result != -2) return 1;
  }
  if (!psv || !qev) {
    const double g = surface_dist(f, pe, qs);
    if (gap) *gap = g;
    if (g < 0.01 * size) return 2;
  }
  return result;
}

bool ConstructionLoop::better_connection(const ConstructionLoop* b, const ConstructionLoop* c,
                                         const ConstructionLoop* d, const trim_frame& f) const {
  const ConstructionLoop* a = this;
  // Compares the joint a to b with the joint c to d. When both start from the same chain, the
  // candidates are b and d, so the seam test has to look at those.
  const int sa = a == c ? b->is_seam_coedge() : a->is_seam_coedge();
  const int sc = a == c ? d->is_seam_coedge() : c->is_seam_coedge();
  if (sa || sc) {
    if (sa && !sc) return true;
    if (sc && !sa) return false;
    return !(a->end_gap(*b) > c->end_gap(*d));
  }
  double ga = 0.0, gc = 0.0;
  const int ka = a->connection(b, nullptr, f, 0, &ga);
  const int kc = c->connection(d, nullptr, f, 0, &gc);
  if (std::abs(kc) < std::abs(ka)) return true;
  if (std::abs(ka) < std::abs(kc)) return false;
  const double m = std::max({a->length(), b->length(), c->length(), d->length()});
  // A gap decides only when it is above rounding for chains of this size and more than 8 times the
  // other; otherwise the sharper left turn wins.
  if (ga > m * k_eps23 && ga > 8 * gc) return false;
  if (gc > m * k_eps23 && gc > 8 * ga) return true;
  return a->turn_angle(*b) < c->turn_angle(*d);
}

int ConstructionLoop::find_neighbours(int n, ConstructionLoop* const* candidates, ConstructionLoop** before,
                                      ConstructionLoop** after, const trim_frame& f) const {
  for (int i = 0; i < n; ++i) {
    ConstructionLoop* r = candidates[i];
    if (!r || r == this) continue;
    int code = 0;
    const int k = connection(r, &code, f, 0, nullptr);
    // A chain that fits at both ends closes the loop and beats the other candidates at once. Among
    // several of these the smallest turn angle is kept.
    if (k == 2 && code == -2) {
      *before = *after = r;
      for (int j = i + 1; j < n; ++j) {
        ConstructionLoop* s = candidates[j];
        if (!s || s == this) continue;
        int c2 = 0;
        if (connection(s, &c2, f, 0, nullptr) == 2 && c2 == -2 && turn_angle(**after) > turn_angle(*s))
          *before = *after = s;
      }
      return 1;
    }
    if (k == 0 || overlaps(r)) continue;
    if (k < 0) {
      // *before and *after are read before they are written, so the caller must set them to null
      // or to an earlier best.
      if (!(*before && (*before)->better_connection(this, r, this, f))) *before = r;
    } else {
      if (!(*after && better_connection(*after, this, r, f))) *after = r;
    }
  }
  return 0;
}

int ConstructionLoop::join(ConstructionLoop* q, const trim_frame& f, int allow_same_curve) {
  if (!q || q->coedges.empty()) return 0;
  const int k = connection(q, nullptr, f, allow_same_curve, nullptr);
  if (k == 0) return 1;
  // A negative result puts the coedges of q in front and a positive one behind, so the order still
  // follows the direction of travel.
  if (k < 0)
    coedges.insert(coedges.begin(), q->coedges.begin(), q->coedges.end());
  else
    coedges.insert(coedges.end(), q->coedges.begin(), q->coedges.end());
  // Emptying q keeps a coedge from being listed in two chains.
  q->coedges.clear();
  return 1;
}

int ConstructionLoop::overlaps(const ConstructionLoop* q) const {
  for (const coedge* r : coedges)
    for (const coedge* s : q->coedges) {
      if (!r || !s || r->curve != s->curve) continue;
      if (r->curve && r->sense == s->sense) {
        myprintf("internal error in ConstructionLoop::overlaps\n");
        return 1;
      }
      if (!r->p_curve || !s->p_curve) return 1;
      const double* rf = first_point(r);
      const double* rl = last_point(r);
      const double* sf = first_point(s);
      const double* sl = last_point(s);
      if (!rf || !sf) return 1;
      if (rf[0] == sl[0] && rf[1] == sl[1] && sf[1] == rl[1]) return 1;
    }
  return 0;
}

int ConstructionLoop::is_seam_coedge() const {
  if (coedges.size() != 1 || !coedges[0] || !coedges[0]->curve) return 0;
  const coedge* c = coedges[0];
  const surface_record* s = c->lp ? c->lp->surface : nullptr;
  if (!s) return 0;
  // A seam shows as a second coedge of the same curve on the same surface with the opposite sense.
  for (const coedge* o = c->curve->coedges; o; o = o->next)
    if (o != c && o->lp && o->lp->surface == s && o->sense != c->sense) return 1;
  return 0;
}

int ConstructionLoop::is_slit_pair() const {
  return coedges.size() == 2 && coedges[0] && coedges[1] && same_curve(coedges[0], coedges[1]) ? 1 : 0;
}

int close_construction_loop(ConstructionLoop* c, const trim_frame& f, std::vector<std::unique_ptr<coedge>>* made) {
  if (!c || c->coedges.empty() || c->is_closed(f)) return 0;
  float big = 0.0f;
  for (const coedge* e : c->coedges) big = std::max(big, coedge_length(e, nullptr));
  const double* sp = c->start_point();
  const double* ep = c->end_point();
  if (!sp || !ep) return 1;
  // The gap must stay below 1% of the largest coedge size: with a largest size of 50, gaps under
  // 0.5 are bridged.
  if (surface_dist(f, ep, sp) >= big / 100.0) return 1;
  auto e = std::make_unique<coedge>();
  e->p_curve = std::make_unique<pcurve>();
  // The bridge is a two-point pcurve without a curve, running from the chain's end to its start so
  // that the direction is kept.
  e->p_curve->pnts = {ep[0], ep[1], sp[0], sp[1]};
  c->coedges.push_back(e.get());
  // The chain holds only a plain pointer, so the list in made must live as long as the chain does.
  made->push_back(std::move(e));
  return 0;
}

int loop_pcurves_cross(const trim_frame& f, const ConstructionLoop& c) {
  // The ranges are passed on only with an active seam, where steps across the whole range have to
  // be left out. A pcurve is not tested against itself.
  const bool bounded = f.parametric && f.seam_active;
  for (int i = 0; i < c.ncoedges(); ++i)
    for (int j = i + 1; j < c.ncoedges(); ++j) {
      const coedge* a = c.coedges[static_cast<size_t>(i)];
      const coedge* b = c.coedges[static_cast<size_t>(j)];
      if (!a || !b || !a->p_curve || !b->p_curve) continue;
      if (pcurves_cross(*a->p_curve, *b->p_curve, bounded ? f.start : nullptr, bounded ? f.end : nullptr)) return 1;
    }
  return 0;
}

}  // namespace gridbrick
