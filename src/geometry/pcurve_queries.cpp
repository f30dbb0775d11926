// Pcurve queries and seam bridges of topology building.
#include "geometry/pcurve_queries.h"

#include <cfloat>
#include <cmath>

#include "geometry/chain_refs.h"
#include "geometry/curve.h"
#include "geometry/param_surface.h"
#include "geometry/pcurve_compute.h"
#include "geometry/projection.h"
#include "geometry/surface.h"
#include "geometry/surface_interior.h"

namespace gridbrick {

namespace {

// The distance from P to the surface point at the place (segment, q) of the pcurve; FLT_MAX at
// the pcurve's very ends, which say nothing about where P lies along it.
double place_distance(const pcurve_surface_view& v, const pcurve& pc, const double P[3], int segment, double q,
                      double uv[2]) {
  // A place at q = 0 of segment 0 or q = 1 of segment n - 2 is an end of the whole polyline; inner
  // corners still count. With 5 points, segment 3 at q = 1 is refused while segment 2 at q = 1 is
  // measured. uv is written before either early return, so the caller gets the place even when the
  // distance is FLT_MAX.
  const int n = pc.npnts();
  const double* a = &pc.pnts[2 * static_cast<size_t>(segment)];
  uv[0] = a[0] + q * (a[2] - a[0]);
  uv[1] = a[1] + q * (a[3] - a[1]);
  if (!((q > 0.0 || segment > 0) && (q < 1.0 || segment < n - 2))) return FLT_MAX;
  double x[3];
  if (!v.eval(uv, x)) return FLT_MAX;
  return std::sqrt((x[0] - P[0]) * (x[0] - P[0]) + (x[1] - P[1]) * (x[1] - P[1]) + (x[2] - P[2]) * (x[2] - P[2]));
}

}  // namespace

// Two projections of P give two (u,v) guesses. Each is moved to the nearest place on the pcurve's
// polyline and judged by its 3D distance from P, and the smaller distance wins. If neither guess
// reaches the polyline, uv stays unwritten and segment and parameter are 0.
int locate_point_on_pcurve(const float P[3], const pcurve& pc, const loop& lp, int* segment, double* parameter,
                           double uv[2]) {
  surface_record* S = lp.surface;
  if (!S || pc.npnts() < 2) return 1;
  const pcurve_surface_view view(S);
  // Ordered u low, u high, v low, v high; the seam step below reads the pair of direction d at 2 *
  // d and 2 * d + 1.
  double range[4] = {view.lo[0], view.hi[0], view.lo[1], view.hi[1]};
  (void)pj_surface_params(S->id, range, 1);
  const double s = pcurve_surface_size(S);
  const double p[3] = {P[0], P[1], P[2]};
  double foot[3], normal[3], guess[2] = {0.0, 0.0};
  (void)pj_project_to_surface_sampled(30, S, p, foot, normal, guess, 0, 0, 0, 0);
  const int n = pc.npnts();
  for (int d = 0; d < 2; ++d) {
    if (!view.closed[d]) continue;
    const double o = range[2 * d], t = range[2 * d + 1];
    // True when the pcurve starts or ends at x in direction d. The guess then already lies on the
    // side the pcurve uses and must not be mirrored to the other one.
    auto on_end = [&](double x) {
      return std::fabs(pc.pnts[static_cast<size_t>(d)] - x) <= 1e-9 ||
             std::fabs(pc.pnts[2 * static_cast<size_t>(n - 1) + static_cast<size_t>(d)] - x) <= 1e-9;
    };
    // A point a hair inside one side of the seam may belong to the pcurve's other side.
    const double x = guess[d];
    // Mirrors the guess to the same tiny offset from the opposite side: with a range of 0 to 1,
    // 4e-10 becomes 1 - 4e-10. A guess exactly on a side stays, because the test wants a positive
    // offset.
    if (x - o > 0.0 && x - o < 1e-9 && !on_end(x))
      guess[d] = t - (x - o);
    else if (t - x > 0.0 && t - x < 1e-9 && !on_end(x))
      guess[d] = o + (t - x);
  }
  double q = 0.0, best = FLT_MAX, best_q = 0.0, here[2] = {0, 0};
  int seg = 0, best_seg = 0;
  if (nearest_point_on_uv_polyline(guess, n, pc.pnts.data(), &q, &seg)) {
    // The first candidate is stored even at FLT_MAX, so the outputs hold a place although the
    // return value is then 1.
    best = place_distance(view, pc, p, seg, q, here);
    best_q = q, best_seg = seg;
    uv[0] = here[0], uv[1] = here[1];
  }
  float ffoot[3], fnormal[3];
  double params[4] = {0, 0, 0, 0};
  // The second opinion, made in single precision, replaces the first place just when it is
  // strictly nearer to P.
  if (pj_project_to_ident_f(P, 2, S->id, ffoot, fnormal, params, 30, 0, 0)) {
    const double second[2] = {params[0], params[1]};
    if (nearest_point_on_uv_polyline(second, n, pc.pnts.data(), &q, &seg)) {
      const double b = place_distance(view, pc, p, seg, q, here);
      if (b < best) {
        best = b, best_q = q, best_seg = seg;
        uv[0] = here[0], uv[1] = here[1];
      }
    }
  }
  *segment = best_seg;
  *parameter = best_q;
  // The limit is the size of the whole surface, so this is a coarse test. A size of 0, which means
  // it could not be measured, gives 1 whatever the distance.
  return best < s ? 0 : 1;
}

// First looks for one closed direction that the loop's pcurves cross from side to side, then
// builds one piece or two and puts them behind coedge i. Coedges after i move up by the number
// inserted, so indices held by the caller go stale.
void insert_seam_coedges(loop& lp, int i, const double s[2], const double e[2], surface_record* surface,
                         coedge* out[2]) {
  out[0] = out[1] = nullptr;
  const pcurve_surface_view view(surface);
  auto make = [&](const double* a, const double* b) {
    auto c = std::make_unique<coedge>();
    c->lp = &lp;
    c->p_curve = std::make_unique<pcurve>();
    c->p_curve->pnts = {a[0], a[1], b[0], b[1]};
    return c;
  };
  std::unique_ptr<coedge> made[2];
  int marked = -1, n_marked = 0;
  if (view.reference && view.parametric) {
    for (int j = 0; j < 2; ++j) {
      // A direction in which s and e agree has nothing to cut.
      if (!view.closed[j] || std::fabs(e[j] - s[j]) < 1e-9) continue;
      bool at_lo = false, at_hi = false, varies = false;
      double first = 0.0;
      bool have_first = false;
      // The points of the whole loop decide, not just s and e: coordinate j must reach both sides
      // of the box somewhere in the loop.
      for (const std::unique_ptr<coedge>& c : lp.coedges) {
        if (!c || !c->p_curve) continue;
        const std::vector<double>& p = c->p_curve->pnts;
        for (size_t k = static_cast<size_t>(j); k < p.size(); k += 2) {
          at_lo |= std::fabs(p[k] - view.lo[j]) <= 1e-9;
          at_hi |= std::fabs(p[k] - view.hi[j]) <= 1e-9;
          if (!have_first) first = p[k], have_first = true;
          varies |= std::fabs(p[k] - first) > 1e-9;
        }
      }
      if (at_lo && at_hi && varies) marked = j, ++n_marked;
    }
  }
  // With both directions marked there is no single seam to cut at, so the piece stays whole, as it
  // does with none.
  if (n_marked == 1) {
    const int j = marked, o = 1 - j;
    double mid_a[2], mid_b[2];
    // The first piece leaves through the side away from e and the second enters at the other. In a
    // box of 0 to 1, s = (0.9, 0.2) and e = (0.1, 0.5) cut in u give (0.9, 0.2) to (1, 0.5) and
    // (0, 0.5) to (0.1, 0.5); the first piece takes the whole change of the other coordinate.
    mid_a[j] = e[j] <= s[j] ? view.hi[j] : view.lo[j];
    mid_b[j] = e[j] <= s[j] ? view.lo[j] : view.hi[j];
    mid_a[o] = mid_b[o] = e[o];
    made[0] = make(s, mid_a);
    made[1] = make(mid_b, e);
    for (std::unique_ptr<coedge>& c : made) {
      const std::vector<double>& p = c->p_curve->pnts;
      // When s or e already lies on the seam its piece has no length and is dropped, leaving a
      // null in out.
      if (std::fabs(p[0] - p[2]) < 1e-9 && std::fabs(p[1] - p[3]) < 1e-9) c.reset();
    }
  } else {
    made[0] = make(s, e);
  }
  size_t at = static_cast<size_t>(i) + 1;
  for (int k = 0; k < 2; ++k) {
    if (!made[k]) continue;
    // The raw pointer is taken before the move. It stays good because the loop's vector holds
    // owning pointers, and the coedge itself does not move when the vector grows.
    out[k] = made[k].get();
    lp.coedges.insert(lp.coedges.begin() + static_cast<std::ptrdiff_t>(at++), std::move(made[k]));
  }
}

int close_seam_gap(loop& lp, int i, surface_record* surface, const double box[4]) {
  const int n = lp.ncoedges();
  if (n < 1 || i < 0 || i >= n) return 0;
  const pcurve* a = lp.coedges[static_cast<size_t>(i)] ? lp.coedges[static_cast<size_t>(i)]->p_curve.get() : nullptr;
  const coedge* nb = lp.coedges[static_cast<size_t>((i + 1) % n)].get();
  const pcurve* b = nb ? nb->p_curve.get() : nullptr;
  if (!a || !b || a->npnts() < 1 || b->npnts() < 1) return 0;
  const pcurve_surface_view view(surface);
  if (!view.closed[0] && !view.closed[1]) return 0;
  // The last (u,v) pair of a. Like start it points into a pcurve's own storage, which the
  // insertion below leaves alone.
  const double* end = &a->pnts[a->pnts.size() - 2];
  const double* start = b->pnts.data();
  // First a gap in v at a common u, then one in u at a common v.
  for (int gap = 1; gap >= 0; --gap) {
    const int common = 1 - gap;
    if (std::fabs(end[common] - start[common]) > 1e-8 || !view.closed[gap]) continue;
    const double o = box[gap], t = box[2 + gap];
    const double ya = end[gap], yb = start[gap];
    auto on_seam = [&](double y) { return std::fabs(y - o) <= 1e-9 || std::fabs(y - t) <= 1e-9; };
    auto inside = [&](double y) { return y > o && y < t && !on_seam(y); };
    // "Near the seam" means within 15 percent of the box width.
    const double r = 0.15 * std::fabs(t - o);
    double s[2], e[2];
    // Coedge i ends on the seam and its neighbour starts inside. In a box of 0 to 1 with an end at
    // 1 and a start at 0.1, the bridge runs from 0 to 0.1, on the side next to the neighbour,
    // since 0 and 1 are the same place on the closed surface.
    if (on_seam(ya) && inside(yb)) {
      if (!(std::fabs(yb - o) < r || std::fabs(yb - t) < r)) continue;
      s[common] = end[common];
      s[gap] = std::fabs(yb - o) < r ? o : t;
      e[0] = start[0], e[1] = start[1];
    } else if (on_seam(yb) && inside(ya)) {
      if (!(std::fabs(ya - o) < r || std::fabs(ya - t) < r)) continue;
      s[0] = end[0], s[1] = end[1];
      e[common] = end[common];
      e[gap] = std::fabs(ya - o) < r ? o : t;
    } else {
      continue;
    }
    coedge* made[2];
    insert_seam_coedges(lp, i, s, e, surface, made);
    return made[0] || made[1] ? 1 : 0;
  }
  return 0;
}

int is_feature_between_surfaces(const float P[3], int a, int b, float c) {
  const surface_record* sa = pj_surface(a);
  const surface_record* sb = pj_surface(b);
  if (!sa || !sb || sa->type == FACE_SURFACE_TYPE || sb->type == FACE_SURFACE_TYPE) return 1;
  float foot[2][3], normal[2][3];
  for (int k = 0; k < 2; ++k)
    if (!pj_project_to_ident_f(P, 2, k == 0 ? a : b, foot[k], normal[k], nullptr, 0, 0, 0)) {
      report_surface_projection_failure(k == 0 ? a : b, "error projecting to surface\n");
      return 1;
    }
  const float dn = normal[0][0] * normal[1][0] + normal[0][1] * normal[1][1] + normal[0][2] * normal[1][2];
  // The absolute value makes the test independent of which way either surface's normal points.
  // With c = 0.9, normals 30 degrees apart give 0.87 and count as a crease.
  if (std::fabs(dn) < c) return 1;
  const double p[3] = {P[0], P[1], P[2]};
  // Starting from zero makes the last product 0, and so the answer 1, if no interior direction is
  // filled in.
  float in[2][3] = {{0, 0, 0}, {0, 0, 0}};
  pj_surface_interior(a, p, in[0]);
  pj_surface_interior(b, p, in[1]);
  return in[0][0] * in[1][0] + in[0][1] * in[1][1] + in[0][2] * in[1][2] >= 0.0f ? 1 : 0;
}

// Walks the curve's list of coedges. Without ids, max is ignored and the call just counts; with
// ids, max must be at least 1, because the limit is tested after an entry is stored.
int pj_curve_surfaces(int curve_id, int max, int* ids, int* senses, int with_faces) {
  const curve_record* c = pj_curve(curve_id);
  if (!c) return 0;
  int n = 0;
  for (const coedge* e = c->coedges; e; e = e->next) {
    if (!e->lp) {
      myprintf("missing loop pointer in coedge\n");
      continue;
    }
    const surface_record* s = e->lp->surface;
    if (!s) {
      myprintf("missing surface pointer in loop\n");
      continue;
    }
    if (s->type == FACE_SURFACE_TYPE && !with_faces) continue;
    if (ids) ids[n] = s->id;
    if (senses) senses[n] = e->sense;
    ++n;
    if (ids && n >= max) return n;
  }
  return n;
}

int pj_curve_n_surfaces(int curve_id) { return pj_curve_surfaces(curve_id, 0, nullptr, nullptr, 0); }

int point_is_unset(const double p[3]) {
  // The comparison is negated so that a NaN coordinate, which fails both tests, also counts as
  // unset.
  for (int k = 0; k < 3; ++k)
    if (!(p[k] > -1e10 && p[k] < 1e10)) return 1;
  return 0;
}

}  // namespace gridbrick
