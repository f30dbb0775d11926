// Re-sampling of chain pairs that run along the same model curves from both sides of a piece.
#include "geometry/chain_match.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "geometry/chain_refs.h"
#include "geometry/curve.h"
#include "geometry/curve_projection.h"
#include "geometry/line_hits.h"
#include "geometry/model.h"
#include "geometry/param_surface.h"
#include "geometry/projection.h"
#include "geometry/surface_command.h"
#include "geometry/trim_loop.h"

namespace gridbrick {

namespace {

// The curve under a chain point: its parameter, the curve and the point's place on it.
struct curve_at_point {
  // Fraction along the curve for a mesh curve, curve parameter otherwise; values are compared only
  // between points on one curve.
  double t = 0.0;
  curve_record* curve = nullptr;
  double xyz[3] = {0, 0, 0};
  // project_onto does not fill this; find_curves and extend_towards_each_other set it after the
  // projection.
  double surface[3] = {0, 0, 0};  // the chain point itself
};

double norm3(const double* a) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }
double dist3(const double* a, const double* b) {
  const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return norm3(d);
}

// The test is written as !(l > 0.0) so that a NaN length is refused as well as a zero one. On
// false, out holds the raw difference, not a direction.
bool unit_dir(const double* from, const double* to, double* out) {
  for (int k = 0; k < 3; ++k) out[k] = to[k] - from[k];
  const double l = norm3(out);
  if (!(l > 0.0)) return false;
  for (int k = 0; k < 3; ++k) out[k] /= l;
  return true;
}

// The parameter a projection record gives: the fraction along a mesh curve, the curve parameter
// of other kinds.
double record_parameter(const curve_record* c, const curve_proj_record& r) {
  return c->curve_type == MESH_CURVE ? r.t : r.u;
}

// Nothing is written to out when the projection fails, so a caller can skip the point and go on.
bool project_onto(curve_record* c, const double p[3], curve_at_point* out) {
  curve_proj_record rec;
  double foot[3], tangent[3];
  if (!pj_project_to_curve_unlimited(c->id, p, foot, tangent, &rec)) return false;
  out->curve = c;
  out->t = record_parameter(c, rec);
  for (int k = 0; k < 3; ++k) out->xyz[k] = foot[k];
  return true;
}

// A coedge's curve, linked from its name when it has none yet.
curve_record* coedge_curve(coedge* c) {
  // The curve found by name is returned but not stored in the coedge here; a name without an index
  // falls through to the null pointer.
  if (!c->curve && !c->curve_name.empty()) {
    const int id = pj_curve_index(c->curve_name.c_str());
    if (id >= 0) return pj_curve(id);
  }
  return c->curve;
}

// Two places are the same when each coordinate agrees within 1e-8, directly or after one shift by
// the period towards p. With period 1, p = 0 and q = 1, q is shifted to 0 and matches. A period of
// 0 means the direction does not wrap. Places more than one period apart do not match.
bool same_uv(const double* p, const double* q, const double period[2]) {
  for (int d = 0; d < 2; ++d) {
    double a = q[d];
    if (std::fabs(a - p[d]) <= 1e-8) continue;
    if (period[d] > 0.0) {
      a += a < p[d] ? period[d] : -period[d];
      if (std::fabs(a - p[d]) <= 1e-8) continue;
    }
    return false;
  }
  return true;
}

// A chain together with what lies under it. The chain is pointed at, not owned, and curves runs
// parallel to chain->pnts while prepare and the extension work on it. Once resample_shorter_side
// has replaced the points of a side, the curves of that side no longer correspond to them.
struct working_chain {
  uv_chain* chain = nullptr;
  std::vector<curve_at_point> curves;
  std::vector<int> ids;  // the curves met, ascending
  // Measured through the feet on the curves, not through the surface points; it sets the widest
  // band in resample_shorter_side.
  double xyz_length = 0.0;
};

// The curves under every point of the chain; false when a point has none.
bool find_curves(const chain_match_surface& ms, working_chain& w, const double period[2]) {
  const surface_record* s = ms.record;
  uv_chain& c = *w.chain;
  if (c.loop_index < 0 || c.loop_index >= s->n_loops || !s->loops[c.loop_index]) return false;
  loop& lp = *s->loops[c.loop_index];
  const int nc = lp.ncoedges();
  // The coedge of the last match is where the search for the next point starts, wrapping around
  // the loop. Neighbouring points on one coedge are thus found at once, and a point shared by two
  // coedges stays with the current one.
  int at = 0;
  w.curves.assign(static_cast<size_t>(c.npnts()), curve_at_point{});
  for (int k = 0; k < c.npnts(); ++k) {
    const double* uv = &c.pnts[2 * static_cast<size_t>(k)];
    coedge* match = nullptr;
    for (int j = 0; j < nc && !match; ++j) {
      coedge* e = lp.coedges[static_cast<size_t>((at + j) % nc)].get();
      if (!e || !e->p_curve) continue;
      const std::vector<double>& p = e->p_curve->pnts;
      // The points are u, v pairs in one flat array, and a match needs a stored point of the
      // coedge's parameter curve, not just a place between two of them.
      for (size_t q = 0; q + 1 < p.size(); q += 2)
        if (same_uv(uv, &p[q], period)) {
          match = e;
          at = (at + j) % nc;
          break;
        }
    }
    double x[3];
    ms.eval(ms.eval_surface, uv, x);
    curve_record* curve = match ? coedge_curve(match) : nullptr;
    // Without a matching coedge, or with one that has no curve, the curve is taken from a
    // projection of the surface point over the model's curves.
    if (!curve) {
      double foot[3], tangent[3], parameter;
      int id = -1;
      if (pj_project_to_curves(x, DBL_MAX, foot, tangent, &id, &parameter) && id >= 0) curve = pj_curve(id);
    }
    // A point matched through its coedge is projected too, because the match gives the curve but
    // not the parameter on it.
    if (!curve || !project_onto(curve, x, &w.curves[static_cast<size_t>(k)])) return false;
    for (int d = 0; d < 3; ++d) w.curves[static_cast<size_t>(k)].surface[d] = x[d];
  }
  return true;
}

// Spikes on a curve that is not closed lose their curve, and points without a curve leave.
void drop_spikes(working_chain& w) {
  uv_chain& c = *w.chain;
  const int n = c.npnts();
  std::vector<curve_at_point>& cv = w.curves;
  // Each pass handles one run of consecutive points on the same curve, since parameters of
  // different curves cannot be compared.
  for (int start = 0; start < n;) {
    int end = start;
    while (end + 1 < n && cv[static_cast<size_t>(end + 1)].curve == cv[static_cast<size_t>(start)].curve) ++end;
    curve_record* curve = cv[static_cast<size_t>(start)].curve;
    // On a closed curve the parameter jumps back at the seam, which would look like a spike, so
    // such runs are left alone.
    const bool closed = curve && curve->ends[0] && curve->ends[0] == curve->ends[1];
    int up = 0, down = 0, flat = 0;
    for (int k = start + 1; k <= end; ++k) {
      const double d = cv[static_cast<size_t>(k)].t - cv[static_cast<size_t>(k - 1)].t;
      (d > 0 ? up : d < 0 ? down : flat) += 1;
    }
    const int kinds = (up > 0) + (down > 0) + (flat > 0);
    // A run that only rises, only falls or only stands still has no spike to look for.
    if (kinds >= 2 && !closed) {
      // The main direction is that of the majority of steps; a tie counts as rising.
      const int sign = up >= down ? 1 : -1;
      for (int k = start + 1; k < end; ++k) {
        const double in = cv[static_cast<size_t>(k)].t - cv[static_cast<size_t>(k - 1)].t;
        const double out = cv[static_cast<size_t>(k + 1)].t - cv[static_cast<size_t>(k)].t;
        // A spike is a point reached against the main direction and left along it. For t = 0, 0.4,
        // 0.3, 0.6 the direction is rising, and 0.3 goes because its steps are -0.1 and +0.3. The
        // first and last point of a run stay. Clearing the curve does not disturb the tests after
        // it, which read only t.
        if (in * sign < 0 && out * sign > 0) cv[static_cast<size_t>(k)].curve = nullptr;
      }
    }
    start = end + 1;
  }
  // The kept points move down in place; kept never passes k, so nothing is overwritten before it
  // is read. Curves, points and references move together to stay parallel. It is the chain itself
  // that gets shorter, not a copy.
  int kept = 0;
  for (int k = 0; k < n; ++k) {
    if (!cv[static_cast<size_t>(k)].curve) continue;
    cv[static_cast<size_t>(kept)] = cv[static_cast<size_t>(k)];
    c.pnts[2 * static_cast<size_t>(kept)] = c.pnts[2 * static_cast<size_t>(k)];
    c.pnts[2 * static_cast<size_t>(kept) + 1] = c.pnts[2 * static_cast<size_t>(k) + 1];
    if (!c.refs.empty()) c.refs[static_cast<size_t>(kept)] = c.refs[static_cast<size_t>(k)];
    ++kept;
  }
  cv.resize(static_cast<size_t>(kept));
  c.pnts.resize(2 * static_cast<size_t>(kept));
  if (!c.refs.empty()) c.refs.resize(static_cast<size_t>(kept));
}

double polyline_length(const std::vector<curve_at_point>& cv) {
  double l = 0.0;
  for (size_t k = 1; k < cv.size(); ++k) l += dist3(cv[k].xyz, cv[k - 1].xyz);
  return l;
}

// The curve tolerance of the band: the triangulation tolerance, relative to the mean of the
// shortest and longest segment of the curves' polylines when it is relative.
double band_floor(const std::vector<int>& ids) {
  int relative = 0;
  const double t = get_triangulation_tolerance(&relative);
  if (!relative) return t;
  double shortest = DBL_MAX, longest = 0.0;
  // With a relative tolerance of 0.01 and segments between 1 and 3 long, the result is 0.01 * 0.5
  // * (1 + 3) = 0.02.
  for (int id : ids) {
    int n = 0;
    const float* fp = nullptr;
    const double* dp = nullptr;
    pj_curve_apprx(id, &n, &fp, &dp);
    for (int k = 1; k < n; ++k) {
      double a[3], b[3];
      for (int d = 0; d < 3; ++d) {
        // The polyline comes in single or in double precision; the double array is read only when
        // there is no float one.
        a[d] = fp ? fp[3 * (k - 1) + d] : dp[3 * (k - 1) + d];
        b[d] = fp ? fp[3 * k + d] : dp[3 * k + d];
      }
      const double l = dist3(a, b);
      shortest = std::min(shortest, l), longest = std::max(longest, l);
    }
  }
  // With no segment of any length there is nothing to scale by, and the tolerance is used as it
  // stands.
  if (longest <= 0.0) return t;
  return t * 0.5 * (shortest + longest);
}

// The distance of p to the listed curves and the foot point; false when the projection fails.
bool distance_to(const std::vector<int>& ids, const double* p, double* distance, double* foot) {
  double tangent[3], parameter;
  int id = -1;
  if (!pj_project_to_curve_list(p, DBL_MAX, static_cast<int>(ids.size()), ids.data(), foot, tangent, &id, &parameter, 0))
    return false;
  *distance = dist3(p, foot);
  return true;
}

// Whether chain w runs alongside the other chain's curves; G carries from one test to the next.
// With direction given, also whether the chains run the opposite ways (-1) or the same (1).
bool alongside(const working_chain& w, const working_chain& other, double cap, double* G, int* direction) {
  const double I = band_floor(other.ids);
  *G = std::max(*G, I);
  const int n = static_cast<int>(w.curves.size());
  std::vector<double> dist(static_cast<size_t>(n), -1.0);
  std::vector<char> ok(static_cast<size_t>(n), 0);
  // Distances are measured from the surface points of the chain, not from their feet. Points whose
  // projection fails are skipped by the scans below and do not break a run.
  for (int k = 0; k < n; ++k) {
    double foot[3];
    ok[static_cast<size_t>(k)] =
        distance_to(other.ids, w.curves[static_cast<size_t>(k)].surface, &dist[static_cast<size_t>(k)], foot);
  }
  // Narrows the band to a quarter of the level, so that close chains are held to a tighter fit; it
  // never widens it. With H = 0.2, G = 0.1 and I = 0.01, G becomes 0.05. Quarters under 1e-5 are
  // ignored.
  auto lower = [&](double H) {
    if (0.25 * H >= 1e-5 && 0.25 * H < *G) *G = std::max(0.25 * H, I);
  };
  double H = -1.0;
  int run = 0, start = -1;
  // Looks from the front for three points at one level. A nearer point outside the band becomes
  // the new level, a farther one only resets the count. With G = 0.1 and I = 0.01, distances 0.5,
  // 0.2, 0.21, 0.19 move H to 0.2 and G to 0.05, and start becomes 1.
  for (int k = 0; k < n && start < 0; ++k) {
    if (!ok[static_cast<size_t>(k)]) continue;
    const double d = dist[static_cast<size_t>(k)];
    if (H < 0.0) {
      H = d;
      lower(H);
      run = 1;
    } else if (d < H - *G || d > H + *G) {
      run = 0;
      if (d < H) {
        H = d;
        lower(H);
        run = 1;
      }
    } else {
      ++run;
    }
    if (run == 3) start = k - 2;
  }
  if (start < 0 || start >= n - 1) return false;
  *G = std::min(std::max(*G * 1.01, I), std::max(cap, I));
  // The same search from the back, with H and G now fixed; end is the last of the three points
  // found.
  int end = -1;
  run = 0;
  for (int k = n - 1; k >= 0 && end < 0; --k) {
    if (!ok[static_cast<size_t>(k)]) continue;
    const double d = dist[static_cast<size_t>(k)];
    if (d < H - *G || d > H + *G)
      run = 0;
    else if (++run == 3)
      end = k + 2;
  }
  // No three points in the band from the end: nothing can be said to run alongside.
  if (end < 0) return false;
  // The check begins at the first point, not at start, so a chain that approaches from afar fails:
  // in a chain starting 0.5, 0.2, 0.21, 0.19 the 0.5 lies outside the band. Only points after end
  // may leave it.
  for (int k = 0; k <= std::min(end, n - 1); ++k) {
    if (!ok[static_cast<size_t>(k)]) continue;
    const double d = dist[static_cast<size_t>(k)];
    if (d < H - *G || d > H + *G) return false;
  }
  if (direction) {
    *direction = 0;
    // The direction is read from how far the feet lie from the other chain's first point: if that
    // distance shrinks, say from 5 to 4, the chain runs towards that start and the result is -1.
    // Changes up to 1e-10 decide nothing, and no decision at all counts as failure.
    double last = -1.0;
    const double* first = other.curves.front().xyz;
    for (int k = start; k <= std::min(end, n - 1) && *direction == 0; ++k) {
      double d, foot[3];
      if (!distance_to(other.ids, w.curves[static_cast<size_t>(k)].surface, &d, foot)) continue;
      const double along = dist3(foot, first);
      if (last >= 0.0 && std::fabs(along - last) > 1e-10) *direction = along < last ? -1 : 1;
      last = along;
    }
    if (*direction == 0) return false;
  }
  return true;
}

// Moves p onto the curves in place; p stays where it was when the projection fails.
void project_to_curves(const std::vector<int>& ids, double* p) {
  double d, foot[3];
  if (distance_to(ids, p, &d, foot))
    for (int k = 0; k < 3; ++k) p[k] = foot[k];
}

// Cumulative arc-length fractions of a polyline (last exactly 1); false for no length.
bool fractions_of(const std::vector<double>& xyz, std::vector<double>& f) {
  // Segments of length 1 and 3 give 0, 0.25, 1. An empty polyline has zero total and returns
  // before f.back() is reached.
  const size_t n = xyz.size() / 3;
  f.assign(n, 0.0);
  double total = 0.0;
  for (size_t k = 1; k < n; ++k) {
    total += dist3(&xyz[3 * k], &xyz[3 * (k - 1)]);
    f[k] = total;
  }
  if (total < 1e-20) return false;
  for (double& x : f) x /= total;
  f.back() = 1.0;
  return true;
}

// The alongside test of a working pair and the re-sampling of its side with fewer points (the
// second on a tie): 1 with *resampled naming it and its old points and references, else 0.
int resample_shorter_side(const chain_match_surface& ms, working_chain (&w)[2], int with_refs, int* resampled,
                          std::vector<double>* old_pnts, std::vector<coedge_param_ref>* old_ref_out) {
  // The widest band allowed is 5 percent of the shorter chain, but at least 1e-5: lengths 10 and 4
  // give 0.2.
  const double cap = std::min(std::max(0.05 * w[0].xyz_length, 1e-5), std::max(0.05 * w[1].xyz_length, 1e-5));
  double G = cap;
  int direction = 0;
  // Each side is tested against the other, since a short chain can lie along a part of a long one.
  // The band left by the first test is where the second starts, so their order matters; the
  // direction is taken from the first alone.
  if (!alongside(w[0], w[1], cap, &G, &direction) || !alongside(w[1], w[0], cap, &G, nullptr)) return 0;
  // The side with more points is the reference and keeps its points. On equal counts the
  // comparison is false, so side 1 is the reference and side 0 is re-sampled.
  const int ref = w[0].curves.size() > w[1].curves.size() ? 0 : 1, rs = 1 - ref;
  std::vector<double> ref_xyz;
  for (const curve_at_point& p : w[ref].curves) ref_xyz.insert(ref_xyz.end(), p.xyz, p.xyz + 3);
  std::vector<double> target;
  if (!fractions_of(ref_xyz, target)) return 0;
  const int m = static_cast<int>(target.size());
  // When the chains run opposite ways, the first step of one faces the last step of the other, so
  // the spacing is reversed: 0, 0.2, 1 becomes 0, 0.8, 1.
  if (direction < 0) {
    std::vector<double> mirrored(target.size());
    for (int k = 0; k < m; ++k) mirrored[static_cast<size_t>(k)] = 1.0 - target[static_cast<size_t>(m - 1 - k)];
    target = std::move(mirrored);
  }
  // The starting polyline of the re-sampled side: its points up to the last one away from its
  // end, then equal steps to the end, on its curves.
  const std::vector<curve_at_point>& cv = w[rs].curves;
  const int n = static_cast<int>(cv.size());
  // The number of leading points taken over, without those that coincide with the end. The clamp
  // below keeps at least one point to start from and at least one place for the end.
  int keep = 0;
  for (int k = n - 2; k >= 0; --k)
    if (dist3(cv[static_cast<size_t>(k)].xyz, cv.back().xyz) > 1e-10) {
      keep = k + 1;
      break;
    }
  if (keep < 1 || keep > m - 1) keep = std::min(std::max(keep, 1), m - 1);
  std::vector<double> poly;
  for (int k = 0; k < keep; ++k) poly.insert(poly.end(), cv[static_cast<size_t>(k)].xyz, cv[static_cast<size_t>(k)].xyz + 3);
  const double* from = &poly[poly.size() - 3];
  const double to[3] = {cv.back().xyz[0], cv.back().xyz[1], cv.back().xyz[2]};
  // The values are copied because the inserts below may reallocate poly and leave the pointer
  // dangling.
  const double start[3] = {from[0], from[1], from[2]};
  for (int j = 1; j <= m - keep; ++j) {
    double p[3];
    for (int d = 0; d < 3; ++d) p[d] = start[d] + (to[d] - start[d]) * j / (m - keep);
    // The last point is not projected, so the polyline ends exactly on the side's old end point.
    // With keep = 4 and m = 8, four steps of a quarter each are added.
    if (j < m - keep) project_to_curves(w[rs].ids, p);
    poly.insert(poly.end(), p, p + 3);
  }
  std::vector<double> next(poly.size()), actual;
  // Placing points at the target fractions and pulling them back onto the curves changes the chord
  // lengths, and with them the fractions, so both steps repeat until the spacing fits. After 100
  // rounds the last polyline is used as it is. The two ends are not projected.
  for (int it = 0; it < 100; ++it) {
    // The re-sampling reads its input while it writes, so it needs a second buffer, swapped in
    // afterwards.
    resample_polyline_by_fractions(target.data(), poly.data(), next.data(), m, m);
    for (int k = 1; k + 1 < m; ++k) project_to_curves(w[rs].ids, &next[3 * static_cast<size_t>(k)]);
    poly.swap(next);
    if (!fractions_of(poly, actual)) break;
    bool close = true;
    for (int k = 1; k < m && close; ++k) {
      const double want = target[static_cast<size_t>(k)] - target[static_cast<size_t>(k - 1)];
      const double got = actual[static_cast<size_t>(k)] - actual[static_cast<size_t>(k - 1)];
      // Two steps of practically no length count as equal; the ratio below would reject 1e-16
      // against 0.
      if (want <= 1e-15 && got <= 1e-15) continue;
      // The smaller step must reach 85 percent of the larger: 0.09 against 0.10 passes, 0.08 does
      // not.
      close = std::min(want, got) >= 0.85 * std::max(want, got);
    }
    if (close) break;
  }
  uv_chain& chain = *w[rs].chain;
  std::vector<double> uv(2 * static_cast<size_t>(m));
  // The array goes in as the starting place and is read back as the result, so each point starts
  // from the parameters of the one before it and the first from the chain's old first point.
  double guess[2] = {chain.pnts[0], chain.pnts[1]};
  for (int k = 0; k < m; ++k) {
    double foot[3], normal[3];
    (void)pj_project_to_surface_sampled(30, ms.record, &poly[3 * static_cast<size_t>(k)], foot, normal, guess, 1, 0, 0,
                                        0);
    uv[2 * static_cast<size_t>(k)] = guess[0], uv[2 * static_cast<size_t>(k) + 1] = guess[1];
  }
  // The chain is first written below this point, so each return of 0 above leaves its points and
  // references as they came in.
  std::vector<coedge_param_ref> old_refs = chain.refs;
  *old_pnts = chain.pnts;
  *old_ref_out = old_refs;
  *resampled = rs;
  chain.pnts = std::move(uv);
  chain.refs.clear();
  if (with_refs && !old_refs.empty()) {
    // The distinct coedges the old references named, in the order met; the new references are
    // looked for on these alone.
    std::vector<coedge*> met;
    for (const coedge_param_ref& r : old_refs)
      if (r.edge && std::find(met.begin(), met.end(), r.edge) == met.end()) met.push_back(r.edge);
    // The references get their full length first, because the calls below are handed the chain and
    // an index into it.
    chain.refs.assign(static_cast<size_t>(m), coedge_param_ref{});
    for (int k = 0; k < m; ++k)
      param_ref_from_uv(&chain.pnts[2 * static_cast<size_t>(k)], met.data(), static_cast<int>(met.size()), &chain, k);
  }
  return 1;
}

// The curves under the chain's points (spikes dropped), the ids met and the chain's length; false
// when a point has no curve or fewer than two points are left.
bool prepare(const chain_match_surface& ms, working_chain& c, const double period[2]) {
  // The order matters: the ids are gathered after the spikes are gone, so a curve met only by
  // dropped points does not count, and the points left all have a curve to read the id from.
  if (!find_curves(ms, c, period)) return false;
  drop_spikes(c);
  if (c.curves.size() < 2) return false;
  c.ids.clear();
  for (const curve_at_point& p : c.curves) c.ids.push_back(p.curve->id);
  std::sort(c.ids.begin(), c.ids.end());
  // unique removes only neighbouring duplicates and relies on the sort before it.
  c.ids.erase(std::unique(c.ids.begin(), c.ids.end()), c.ids.end());
  c.xyz_length = polyline_length(c.curves);
  return true;
}

// The two sides of a single chain, each on its own curve, reach as far as each other: a side
// whose end falls short of the other side's extreme there gets that extreme's place on its curve
// as one more point, when the other side runs on beyond it (a neighbour projects beyond too, or
// leaves in the same direction within 45 degrees).
void extend_towards_each_other(const chain_match_surface& ms, working_chain (&w)[2], int with_refs) {
  // A point to add to a side, already placed on that side's own curve.
  struct mark {
    bool set = false;
    curve_at_point at;
  };
  mark marks[2][2];  // [side][0 low end, 1 high end]
  // Index of the point with the lowest and the highest parameter on each side. They need not be
  // the first and last point, as a side may run down its curve.
  int lo_i[2], hi_i[2];
  for (int side = 0; side < 2; ++side) {
    const std::vector<curve_at_point>& cv = w[side].curves;
    lo_i[side] = hi_i[side] = 0;
    for (int k = 1; k < static_cast<int>(cv.size()); ++k) {
      if (cv[static_cast<size_t>(k)].t < cv[static_cast<size_t>(lo_i[side])].t) lo_i[side] = k;
      if (cv[static_cast<size_t>(k)].t > cv[static_cast<size_t>(hi_i[side])].t) hi_i[side] = k;
    }
  }
  for (int p = 0; p < 2; ++p) {
    const int q = 1 - p;
    const std::vector<curve_at_point>& P = w[p].curves;
    const std::vector<curve_at_point>& Q = w[q].curves;
    curve_record* qc = Q.front().curve;
    const double qlo = Q[static_cast<size_t>(lo_i[q])].t, qhi = Q[static_cast<size_t>(hi_i[q])].t;
    for (int e = 0; e < 2; ++e) {
      const int ei = e == 0 ? lo_i[p] : hi_i[p];
      curve_at_point on_q;
      if (!project_onto(qc, P[static_cast<size_t>(ei)].xyz, &on_q)) continue;
      // Each extreme of P is tried against both ends of Q, since the two curves may be
      // parametrised in opposite directions. If Q covers 0.2 to 0.8 and the extreme projects to
      // 0.9, the high end of Q falls short.
      for (int end = 0; end < 2; ++end) {
        const bool beyond = end == 0 ? on_q.t < qlo - 1e-5 : on_q.t > qhi + 1e-5;
        if (!beyond || marks[q][end].set) continue;
        bool ok = false;
        for (int nb : {ei - 1, ei + 1}) {
          if (nb < 0 || nb >= static_cast<int>(P.size()) || ok) continue;
          curve_at_point n_on_q;
          if (project_onto(qc, P[static_cast<size_t>(nb)].xyz, &n_on_q))
            ok = end == 0 ? n_on_q.t < qlo - 1e-5 : n_on_q.t > qhi + 1e-5;
          // The neighbour does not project beyond, so directions decide: from the extreme of P,
          // one towards its own neighbour and one towards the neighbour of Q's extreme. The limit
          // 0.70710678 is the cosine of 45 degrees.
          const int qe = end == 0 ? lo_i[q] : hi_i[q];
          for (int qn : {qe - 1, qe + 1}) {
            if (ok || qn < 0 || qn >= static_cast<int>(Q.size())) continue;
            double a[3], b[3];
            if (unit_dir(P[static_cast<size_t>(ei)].xyz, P[static_cast<size_t>(nb)].xyz, a) &&
                unit_dir(P[static_cast<size_t>(ei)].xyz, Q[static_cast<size_t>(qn)].xyz, b))
              ok = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] > 0.70710678;
          }
        }
        if (ok) marks[q][end] = mark{true, on_q};
      }
    }
  }
  // Points are added only after both sides have been compared, because the indices and ranges used
  // above must still describe the unextended sides.
  for (int side = 0; side < 2; ++side) {
    uv_chain& c = *w[side].chain;
    std::vector<curve_at_point>& cv = w[side].curves;
    const int n = static_cast<int>(cv.size());
    for (int end = 0; end < 2; ++end) {
      if (!marks[side][end].set) continue;
      const int ei = end == 0 ? lo_i[side] : hi_i[side];
      if (ei != 0 && ei != n - 1) continue;
      const bool front = ei == 0 && !(n == 1);
      const curve_at_point& m = marks[side][end].at;
      // The search on the surface starts from the parameters of the chain point next to the new
      // one.
      double uv[2] = {front ? c.pnts[0] : c.pnts[c.pnts.size() - 2], front ? c.pnts[1] : c.pnts[c.pnts.size() - 1]};
      double foot[3], normal[3];
      (void)pj_project_to_surface_sampled(30, ms.record, m.xyz, foot, normal, uv, 1, 0, 0, 0);
      curve_at_point added = m;
      for (int d = 0; d < 3; ++d) added.surface[d] = foot[d];
      const bool refs = !c.refs.empty();
      if (front) {
        c.pnts.insert(c.pnts.begin(), {uv[0], uv[1]});
        cv.insert(cv.begin(), added);
        if (refs) {
          // An empty place goes in first; the former first reference is then at index 1 and
          // supplies the coedge for the new one at index 0.
          c.refs.insert(c.refs.begin(), coedge_param_ref{});
          if (with_refs && c.refs.size() > 1 && c.refs[1].edge) {
            double t = 0.0;
            set_chain_param_ref(c.refs[1].edge, &c, 0, &t, -1, 0);
          }
        }
      } else {
        c.pnts.insert(c.pnts.end(), {uv[0], uv[1]});
        cv.push_back(added);
        if (refs) {
          c.refs.push_back(coedge_param_ref{});
          const size_t last = c.refs.size() - 1;
          if (with_refs && last > 0 && c.refs[last - 1].edge) {
            double t = 0.0;
            set_chain_param_ref(c.refs[last - 1].edge, &c, static_cast<int>(last), &t, 1, 0);
          }
        }
      }
      // The other extreme's index moves with a point put in front.
      if (front && end == 0 && hi_i[side] >= 0) ++hi_i[side];
      if (front && end == 1 && lo_i[side] >= 0) ++lo_i[side];
    }
  }
}

// One chain out along curve A, back along B and on along A again: the A side (its last run
// followed by its first) and the B side are matched as a pair and joined back, A first.
int match_single_chain(const chain_match_surface& ms, uv_chain& chain, const double period[2], chain_match_replaced* replaced,
                       int with_refs) {
  working_chain whole;
  whole.chain = &chain;
  if (!prepare(ms, whole, period)) return 0;
  const int n = static_cast<int>(whole.curves.size());
  auto curve = [&](int k) { return whole.curves[static_cast<size_t>(k)].curve; };
  // b0 is where curve B starts and b1 where A resumes. For curves A A B B B A A they are 2 and 5.
  int b0 = 0;
  while (b0 < n && curve(b0) == curve(0)) ++b0;
  int b1 = b0;
  while (b1 < n && curve(b1) == curve(b0)) ++b1;
  // The chain must have a B run and a second A run after it; the loop below refuses a third curve
  // or a return to B.
  if (b0 == 0 || b0 >= n || b1 >= n) return 0;
  for (int k = b1; k < n; ++k)
    if (curve(k) != curve(0)) return 0;
  uv_chain parts[2];
  working_chain w[2];
  const bool refs = !chain.refs.empty();
  auto take = [&](int side, int k) {
    parts[side].pnts.push_back(chain.pnts[2 * static_cast<size_t>(k)]);
    parts[side].pnts.push_back(chain.pnts[2 * static_cast<size_t>(k) + 1]);
    if (refs) parts[side].refs.push_back(chain.refs[static_cast<size_t>(k)]);
    w[side].curves.push_back(whole.curves[static_cast<size_t>(k)]);
  };
  // The last A run goes before the first so that side A reads as one run through the chain's
  // start. In the example above side A takes points 5, 6, 0, 1 and side B takes 2, 3, 4.
  for (int k = b1; k < n; ++k) take(0, k);
  for (int k = 0; k < b0; ++k) take(0, k);
  for (int k = b0; k < b1; ++k) take(1, k);
  for (int side = 0; side < 2; ++side) {
    parts[side].loop_index = chain.loop_index;
    w[side].chain = &parts[side];
    if (w[side].curves.size() < 2) return 0;
    w[side].ids = {w[side].curves.front().curve->id};
  }
  curve_record* ca = w[0].curves.front().curve;
  curve_record* cb = w[1].curves.front().curve;
  auto is_closed = [](const curve_record* c) { return c->ends[0] && c->ends[0] == c->ends[1]; };
  // The extension compares lowest and highest parameters, which mean nothing as ends on a closed
  // curve.
  if (!is_closed(ca) && !is_closed(cb)) extend_towards_each_other(ms, w, with_refs);
  // Measured after the extension, since added points lengthen a side and the length sets the band.
  for (int side = 0; side < 2; ++side) w[side].xyz_length = polyline_length(w[side].curves);
  int rs = -1;
  std::vector<double> old_pnts;
  std::vector<coedge_param_ref> old_refs;
  // The sides are copies, so on failure the chain keeps its points, apart from the spikes prepare
  // has dropped.
  if (!resample_shorter_side(ms, w, with_refs, &rs, &old_pnts, &old_refs)) return 0;
  if (replaced) {
    // The whole chain is saved in slot 0 before it is overwritten; slot 1 is not touched for a
    // single chain.
    replaced->pnts[0] = chain.pnts;
    replaced->refs[0] = chain.refs;
    replaced->old_count[0] = chain.npnts();
  }
  // The joined chain starts at the second A run, so its point order differs from the one that came
  // in.
  chain.pnts = parts[0].pnts;
  chain.pnts.insert(chain.pnts.end(), parts[1].pnts.begin(), parts[1].pnts.end());
  chain.refs.clear();
  if (refs) {
    // A side that lost its references keeps places without one.
    for (int side = 0; side < 2; ++side) {
      if (parts[side].refs.size() == static_cast<size_t>(parts[side].npnts()))
        chain.refs.insert(chain.refs.end(), parts[side].refs.begin(), parts[side].refs.end());
      else
        chain.refs.insert(chain.refs.end(), static_cast<size_t>(parts[side].npnts()), coedge_param_ref{});
    }
  }
  return 1;
}

}  // namespace

// Places m points along a polyline of n points. The fractions must ascend, because the segment
// search moves only forward, and out must not overlap points.
void resample_polyline_by_fractions(const double* fractions, const double* points, double* out, int n, int m) {
  double total = 0.0;
  for (int k = 1; k < n; ++k) total += dist3(points + 3 * k, points + 3 * (k - 1));
  // A polyline without length yields its first point m times, so points must hold at least one.
  if (n < 2 || total < 1e-20) {
    for (int j = 0; j < m; ++j)
      for (int d = 0; d < 3; ++d) out[3 * j + d] = points[d];
    return;
  }
  // seg is the index of the current segment's end point, and before is the length up to its start.
  int seg = 1;
  double before = 0.0;
  for (int j = 0; j < m; ++j) {
    double* o = out + 3 * j;
    const double* src = nullptr;
    if (j == 0) src = points;
    // Both ends are copied exactly, whatever their fractions say. With m = 1 the last point wins.
    if (j == m - 1) src = points + 3 * (n - 1);
    if (src) {
      for (int d = 0; d < 3; ++d) o[d] = src[d];
      continue;
    }
    const double at = fractions[j] * total;
    // For points at 0, 1 and 4 on a line and fraction 0.5, the target length is 2: the first
    // segment is passed, before becomes 1, and q = (2 - 1) / 3 puts the point at 2.
    while (seg < n && before + dist3(points + 3 * seg, points + 3 * (seg - 1)) < at) {
      before += dist3(points + 3 * seg, points + 3 * (seg - 1));
      ++seg;
    }
    // Rounding can carry the target just past the total length; the last point is used then.
    if (seg >= n) {
      for (int d = 0; d < 3; ++d) o[d] = points[3 * (n - 1) + d];
      continue;
    }
    const double l = dist3(points + 3 * seg, points + 3 * (seg - 1));
    const double q = l > 0.0 ? (at - before) / l : 0.0;
    for (int d = 0; d < 3; ++d) o[d] = points[3 * (seg - 1) + d] + q * (points[3 * seg + d] - points[3 * (seg - 1) + d]);
  }
}

namespace {

// Fits the untyped eval callback; the pointer must be the param_surface that trimmed_match_surface
// stores beside it.
void spline_point(void* surface, const double uv[2], double p[3]) {
  eval_surface(*static_cast<param_surface*>(surface)->spline, uv, p, nullptr, 0);
}

}  // namespace

chain_match_surface trimmed_match_surface(param_surface* s) {
  chain_match_surface ms;
  if (!s || !s->spline) return ms;
  ms.record = s;
  ms.eval = spline_point;
  ms.eval_surface = s;
  for (int d = 0; d < 2; ++d) {
    const int closed = d == 0 ? param_surface_closed_u(s) : param_surface_closed_v(s);
    // An open direction gets period 0, which same_uv takes as no wrapping.
    ms.period[d] = closed ? param_surface_param_max(s, d) - param_surface_param_min(s, d) : 0.0;
  }
  return ms;
}

int match_chain_pair(param_surface* s, param_subsurface* piece, int first, int pair_size, chain_match_replaced* replaced,
                     chain_strip* strip, int with_refs) {
  return match_chain_pair(trimmed_match_surface(s), piece, first, pair_size, replaced, strip, with_refs);
}

int match_chain_pair(const chain_match_surface& ms, param_subsurface* piece, int first, int pair_size,
                     chain_match_replaced* replaced, chain_strip* strip, int with_refs) {
  if (!ms.record || !ms.eval || !piece || (pair_size != 1 && pair_size != 2)) return 0;
  if (first < 0 || first + pair_size - 1 >= piece->n_loops()) return 0;
  working_chain w[2];
  for (int c = 0; c < pair_size; ++c) {
    // The working chains point at the piece's own chains, so dropped spikes and re-sampled points
    // are written there.
    w[c].chain = &piece->edit().loops[static_cast<size_t>(first + c)];
    // At least two points are needed, as the direction test reads the last two of one chain and
    // the first two of the other.
    if (w[c].chain->loop_index < 0 || w[c].chain->npnts() < 2) return 0;
  }
  if (pair_size == 2) {
    const uv_chain& a = *w[0].chain;
    const uv_chain& b = *w[1].chain;
    double p[4][3];
    ms.eval(ms.eval_surface, &a.pnts[a.pnts.size() - 4], p[0]);
    ms.eval(ms.eval_surface, &a.pnts[a.pnts.size() - 2], p[1]);
    ms.eval(ms.eval_surface, &b.pnts[0], p[2]);
    ms.eval(ms.eval_surface, &b.pnts[2], p[3]);
    double d0[3], d1[3];
    if (!unit_dir(p[0], p[1], d0) || !unit_dir(p[2], p[3], d1)) return 0;
    // The last step of the first chain and the first step of the second must point at least 120
    // degrees apart, as when a path turns back. This rules out most other pairs before any
    // projection is made.
    if (d0[0] * d1[0] + d0[1] * d1[1] + d0[2] * d1[2] > -0.5) return 0;
  }
  const double* period = ms.period;
  // The refinement setting of these projections holds for this thread's calls only.
  const projection_mode_scope mode(20);
  // A single chain yields no strip, so the strip argument is left as it is.
  if (pair_size == 1) return match_single_chain(ms, *w[0].chain, period, replaced, with_refs);
  for (working_chain& c : w)
    if (!prepare(ms, c, period)) return 0;
  int rs = -1;
  std::vector<double> old_pnts;
  std::vector<coedge_param_ref> old_refs;
  if (!resample_shorter_side(ms, w, with_refs, &rs, &old_pnts, &old_refs)) return 0;
  if (replaced) {
    // The count is read before the move empties the points. Only the slot of the re-sampled side
    // is filled, with its points as they were after the spikes left.
    replaced->old_count[rs] = static_cast<int>(old_pnts.size() / 2);
    replaced->pnts[rs] = std::move(old_pnts);
    replaced->refs[rs] = std::move(old_refs);
  }
  const uv_chain& a = *w[0].chain;
  const uv_chain& b = *w[1].chain;
  // Equal counts are needed because the strip pairs the points one to one.
  if (strip && a.npnts() == b.npnts()) {
    for (int c = 0; c < 2; ++c) {
      double mn[2], mx[2];
      uv_chain_box(*w[c].chain, mn, mx);
      strip->boxes[c][0] = mn[0], strip->boxes[c][1] = mn[1], strip->boxes[c][2] = mx[0], strip->boxes[c][3] = mx[1];
    }
    const int cnt = a.npnts();
    const int32_t ca = first, cb = first + 1;
    // The second chain is walked from its end, as it runs back along the first: point j of a faces
    // point cnt - 1 - j of b. With three points a0 faces b2 and a1 faces b1, and two triangles
    // fill each gap between such pairs. They are appended to those already in the strip.
    for (int j = 0; j + 1 < cnt; ++j) {
      strip->triangles.push_back(vertex_ref{ca, j});
      strip->triangles.push_back(vertex_ref{cb, cnt - 1 - j});
      strip->triangles.push_back(vertex_ref{ca, j + 1});
      strip->triangles.push_back(vertex_ref{ca, j + 1});
      strip->triangles.push_back(vertex_ref{cb, cnt - 2 - j});
      strip->triangles.push_back(vertex_ref{cb, cnt - 1 - j});
    }
  }
  return 1;
}

}  // namespace gridbrick
