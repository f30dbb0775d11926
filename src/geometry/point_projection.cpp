// Exact refinement of faceted projection hits on parametric surfaces: the Newton iteration on the
// surface parameters with its Gauss-Newton fallback, the projection from an 11 x 11 sample grid
// with the seam retry, and the candidate bookkeeping that decides which facet hits are refined.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "geometry/model.h"
#include "geometry/projection.h"
#include "geometry/surface_kind.h"
#include "geoprim/point_ops.h"
#include "geoprim/primitives.h"

namespace gridbrick {

namespace {

// Returns null when the kind is unknown, has no evaluate callback, or refuses this particular
// surface through has_parameters. Callers may therefore call evaluate without a check on a
// non-null result, while the other callbacks are optional and tested where they are used.
const parametric_surface_ops* ops_of(const surface_record* s) {
  const surface_kind_ops* k = surface_kind_of(s);
  if (!k || !k->parametric.evaluate) return nullptr;
  if (k->parametric.has_parameters && !k->parametric.has_parameters(s)) return nullptr;
  return &k->parametric;
}

void copy3(double* out, const double* in) { std::memcpy(out, in, 3 * sizeof(double)); }
double clampd(double x, double lo, double hi) { return x < lo ? lo : (x > hi ? hi : x); }

// The unit normal Su x Sv, or zero when it vanishes.
void unit_normal(const double* Su, const double* Sv, double* out) {
  double n[3];
  cross(Su, Sv, n);
  if (vec3_normalize(n, out) != 0) out[0] = out[1] = out[2] = 0.0;
}

// Gives 0 without a bounding_box callback. In the Newton iteration that makes both derivative
// floors 0, so its length test then passes for every surface.
double box_diagonal(const parametric_surface_ops* ops, const surface_record* s) {
  if (!ops->bounding_box) return 0.0;
  float mn[3], mx[3];
  ops->bounding_box(s, mn, mx);
  double d2 = 0.0;
  for (int k = 0; k < 3; ++k) {
    double e = double(mx[k]) - double(mn[k]);
    d2 += e * e;
  }
  return std::sqrt(d2);
}

// The order is u low, u high, v low, v high. The unit square is filled in first, so it stands for
// kinds without a knot_range callback.
void knot_range(const parametric_surface_ops* ops, const surface_record* s, double r[4]) {
  r[0] = 0.0;
  r[1] = 1.0;
  r[2] = 0.0;
  r[3] = 1.0;
  if (ops->knot_range) ops->knot_range(s, r);
}

bool has_trim_loops(const parametric_surface_ops* ops, const surface_record* s) {
  return ops->has_trim_loops && ops->has_trim_loops(s);
}

// A kind without an inside_trim callback counts as untrimmed, so every parameter pair is inside.
bool inside_trim(const parametric_surface_ops* ops, const surface_record* s, double u, double v, float tol) {
  return !ops->inside_trim || ops->inside_trim(s, u, v, tol);
}

// The clamped start parameters, accepted when they lie in the trimmed region and the residual is
// orthogonal to the surface there.
bool accept_start(const parametric_surface_ops* ops, const surface_record* s, const double* p, const double* uv,
                  int hint, double* point, double* normal, double* out_uv) {
  if (!inside_trim(ops, s, uv[0], uv[1], 0.0f)) return false;
  double S[3], Su[3], Sv[3];
  if (ops->evaluate(s, uv[0], uv[1], S, Su, Sv, nullptr, nullptr, nullptr, hint) != 0) return false;
  double d[3];
  sub(p, S, d);
  // The tangential part of the residual is measured against the residual's own length. The
  // comparison is negated so that a NaN is refused as well. The outputs are written after this
  // test, so a false return leaves them as they were.
  if (!(std::fabs(dot(Su, d)) + std::fabs(dot(Sv, d)) < 5e-12 * std::sqrt(dot(d, d)))) return false;
  copy3(point, S);
  unit_normal(Su, Sv, normal);
  out_uv[0] = uv[0];
  out_uv[1] = uv[1];
  return true;
}

}  // namespace

int pj_surface_is_parametric(const surface_record* surface) { return ops_of(surface) ? 1 : 0; }

int pj_surface_id_is_parametric(int id) { return pj_surface_is_parametric(pj_surface(id)); }

// Replaces the parametric part of an already registered kind and registers the changed copy,
// keeping its other callbacks. A null ops resets that part to its defaults, and an unregistered
// type is ignored.
void register_parametric_surface_ops(int type, const parametric_surface_ops* ops) {
  const surface_kind_ops* k = surface_kind(type);
  if (!k) return;
  surface_kind_ops changed = *k;
  changed.parametric = ops ? *ops : parametric_surface_ops{};
  register_surface_kind(type, &changed);
}

// ---- the Newton refinement -------------------------------------------------------------------

void pj_project_to_surface_uv(int maxit, const surface_record* surface, const double* p, double* point,
                              double* normal, double* uv, int local, int closest, int hint) {
  // Point, normal and uv are inputs as well as results: uv is the start, and the entry values are
  // put back when nothing better is found. A kind with its own refine_uv handles the whole
  // request, so none of the rules below apply to it.
  if (!surface) return;
  const surface_kind_ops* kind = surface_kind_of(surface);
  if (kind && kind->refine_uv) {
    kind->refine_uv(maxit, surface, p, point, normal, uv, local, closest, hint);
    return;
  }
  const parametric_surface_ops* ops = ops_of(surface);
  if (maxit < 1 || !ops) return;

  double entry_point[3], entry_normal[3], entry_uv[2] = {uv[0], uv[1]};
  copy3(entry_point, point);
  copy3(entry_normal, normal);
  double cur_normal[3];
  // The entry normal stands in until an evaluation yields a usable one, so it takes part in the
  // merit of the first steps and must be set by the caller, if need be to zero.
  copy3(cur_normal, entry_normal);
  normal[0] = normal[1] = normal[2] = 0.0;

  double range[4];
  // A local refinement may move over the whole knot range; otherwise piece_range, where the kind
  // has it, sets the limits.
  if (local || !ops->piece_range) knot_range(ops, surface, range);
  else ops->piece_range(surface, range);
  const double lo[2] = {range[0], range[2]}, hi[2] = {range[1], range[3]};
  const double span[2] = {std::fabs(hi[0] - lo[0]), std::fabs(hi[1] - lo[1])};
  // The clamped start is kept apart from u and v because the trimmed case at the end may fall back
  // to it.
  double start[2] = {clampd(uv[0], lo[0], hi[0]), clampd(uv[1], lo[1], hi[1])};
  double u = start[0], v = start[1];

  const double L = dot(p, p);
  // L is the squared distance of p from the origin, so the threshold scales with the fourth power
  // of length, as the squared cross product does. For p = (10, 0, 0), L is 100 and tiny is 1e-20.
  const double tiny = 1e-24 * L * L;
  const double diag = box_diagonal(ops, surface);
  float floor_t[2];
  for (int d = 0; d < 2; ++d) {
    double w = hi[d] - lo[d];
    // The shortest derivative length that is trusted for a normal: a box diagonal of 2 over a
    // parameter width of 4 gives 2e-5 / 4 = 5e-6. A range of zero width gets 0, which avoids the
    // division.
    floor_t[d] = w != 0.0 ? static_cast<float>(diag * 1e-5 / w) : 0.0f;
  }

  double best_m = FLT_MAX, last_m = FLT_MAX;
  double bestS[3] = {0, 0, 0}, bestN[3] = {0, 0, 0}, best_uv[2] = {u, v};
  bool have_best = false;
  int stall = 0;
  // OUTCOME_B is set solely when the merit has stopped improving. Running out of iterations, a
  // failed evaluation or a singular system all leave OUTCOME_A, which sends a non-local call to
  // the fallback.
  enum { OUTCOME_A, OUTCOME_B } outcome = OUTCOME_A;
  for (int k = 0;;) {
    double S[3], Su[3], Sv[3], Suu[3], Suv[3], Svv[3];
    if (ops->evaluate(surface, u, v, S, Su, Sv, Suu, Suv, Svv, hint) != 0) break;
    const double su2 = dot(Su, Su), sv2 = dot(Sv, Sv);
    if (su2 >= double(floor_t[0]) * floor_t[0] && sv2 >= double(floor_t[1]) * floor_t[1]) {
      double n[3];
      cross(Su, Sv, n);
      double n2 = dot(n, n);
      // The ratio is the squared sine of the angle between Su and Sv, so 0.005 demands about 4
      // degrees. When the test fails, including 0/0 for vanishing derivatives, the previous normal
      // stays in use.
      if (n2 / (su2 * sv2) > 0.005 && n2 > tiny) {
        double r = std::sqrt(n2);
        for (int q = 0; q < 3; ++q) cur_normal[q] = n[q] / r;
      }
    } else if (cur_normal[0] == 0.0 && cur_normal[1] == 0.0 && cur_normal[2] == 0.0) {
      // At a pole one first derivative is zero and the cross product says nothing. The mixed
      // derivative Suv shows the direction in which the vanished one grows nearby, so it takes its
      // place. This is tried solely while no normal is known at all.
      const bool su_zero = su2 == 0.0, sv_zero = sv2 == 0.0;
      double n[3], unit[3];
      if (su_zero && !sv_zero) {
        cross(Suv, Sv, n);
        if (vec3_normalize_flt_tol(n, unit) == 0) copy3(cur_normal, unit);
      } else if (sv_zero && !su_zero) {
        cross(Su, Suv, n);
        if (vec3_normalize_flt_tol(n, unit) == 0) copy3(cur_normal, unit);
      }
    }
    double d[3];
    sub(p, S, d);
    double m;
    // In closest mode the merit is the squared distance to the surface point. Otherwise it is the
    // squared distance of p from the normal line through that point, which is zero at any foot
    // point, even one that is not the nearest.
    if (closest) {
      m = dot(d, d);
    } else {
      double c[3];
      cross(d, cur_normal, c);
      m = dot(c, c);
    }
    // The best iterate is stored separately because later steps may get worse. A NaN merit fails
    // this comparison, so it cannot become the best.
    if (m < best_m) {
      best_m = m;
      copy3(bestS, S);
      copy3(bestN, cur_normal);
      best_uv[0] = u;
      best_uv[1] = v;
      have_best = true;
    }
    // maxit counts evaluations, and the last one is used for its merit without computing another
    // step.
    if (k >= maxit - 1) break;
    // Evaluations 0 and 1 are accepted whatever their merit; from the third on, a merit that does
    // not fall is handled here. last_m is left alone in that case, so the next merit is compared
    // with the last one that improved.
    if (k > 1 && !(m < last_m)) {
      // While the distance is still noticeable, over about 1e-5 of the length of p, a bad step is
      // halved back towards the best parameters instead of computing a new one. Each halving uses
      // up one iteration.
      if (closest && last_m > L * 1e-10) {
        u = 0.5 * (u + best_uv[0]);
        v = 0.5 * (v + best_uv[1]);
        if (++k >= maxit) break;
        continue;
      }
      // Two steps without improvement in a row are tolerated and the third ends the search. Near
      // the end the allowance shrinks: with maxit 10 and k = 8 it is min(0, 2) = 0, so the first
      // such step ends it.
      if (stall >= std::min(maxit - k - 2, 2)) {
        outcome = OUTCOME_B;
        break;
      }
      ++stall;
    } else {
      stall = 0;
      last_m = m;
    }
    // f and g are the residual's components along the derivatives, and J is half the matrix of
    // second derivatives of the squared distance. Solving J (du, dv) = (f, g) gives the Newton
    // step to a stationary point.
    const double f = dot(Su, d), g = dot(Sv, d);
    double J11 = su2 - dot(Suu, d), J12 = dot(Su, Sv) - dot(Suv, d), J22 = sv2 - dot(Svv, d);
    double det = J11 * J22 - J12 * J12;
    // A negative determinant means a saddle of the distance, where the Newton step may lead away
    // from the minimum. Dropping the second derivatives leaves a matrix whose determinant is not
    // negative apart from rounding.
    if (closest && det < 0) {
      J11 = su2;
      J12 = dot(Su, Sv);
      J22 = sv2;
      det = J11 * J22 - J12 * J12;
    }
    const double big = std::max(su2, sv2);
    double du, dv, alt[2] = {0.0, 0.0};
    if (std::fabs(det) > 1e-10 * big * big) {
      du = (J22 * f - J12 * g) / det;
      dv = (J11 * g - J12 * f) / det;
      // alt holds the step for each parameter when the other is held fixed. It is used below when
      // one parameter is already pinned to its bound.
      if (std::fabs(J11) > 1e-10) alt[0] = f / J11;
      if (std::fabs(J22) > 1e-10) alt[1] = g / J22;
    } else {
      // With a singular system the normal-line search gives up. The closest search goes on with a
      // separate step for each parameter, leaving out a direction whose derivative is practically
      // zero.
      if (!closest) break;
      if (su2 <= 1e-10 && sv2 <= 1e-10) break;
      du = su2 > 1e-10 ? f / su2 : 0.0;
      dv = sv2 > 1e-10 ? g / sv2 : 0.0;
      alt[0] = du;
      alt[1] = dv;
    }
    double cur[2] = {u, v}, nw[2] = {u + du, v + dv};
    for (int a = 0; a < 2; ++a) {
      const int o = 1 - a;
      if (nw[a] >= lo[a] && nw[a] <= hi[a]) continue;
      const double bound = nw[a] < lo[a] ? lo[a] : hi[a];
      const double step = nw[a] - cur[a], gap = std::fabs(cur[a] - bound);
      // The step is cut where it meets the bound, so its direction is kept. In a unit range, from
      // (0.8, 0.5) to (1.2, 0.7), half the step fits and the result is (1, 0.6). A parameter
      // already on the bound would cut the step to nothing, so the other one then takes its
      // separate step and slides along the edge.
      if (std::fabs(step) > 1e-10 * gap && gap > 1e-10 * span[a]) {
        nw[o] = cur[o] + (nw[o] - cur[o]) * (bound - cur[a]) / step;
      } else {
        nw[o] = cur[o] + alt[o];
      }
      nw[a] = bound;
    }
    // Handling the second parameter can change the first again, and the separate step is not
    // checked against its bound, so both are clamped once more.
    u = clampd(nw[0], lo[0], hi[0]);
    v = clampd(nw[1], lo[1], hi[1]);
    if (++k >= maxit) break;
  }

  auto give_best = [&]() {
    copy3(point, bestS);
    double unit[3];
    if (vec3_normalize(bestN, unit) == 0) copy3(normal, unit);
    else copy3(normal, bestN);
    uv[0] = best_uv[0];
    uv[1] = best_uv[1];
  };
  auto restore = [&]() {
    copy3(point, entry_point);
    copy3(normal, entry_normal);
    uv[0] = entry_uv[0];
    uv[1] = entry_uv[1];
  };
  // Reached when the first evaluation failed or no merit was below FLT_MAX.
  if (!have_best) {
    restore();
    return;
  }
  if (outcome == OUTCOME_A) {
    if (local) {
      give_best();
      return;
    }
    // The fallback takes its start from uv and a tolerance from point, so both must hold the entry
    // values again rather than the zeroed normal and a failed iterate.
    restore();
    project_to_surface_gauss_newton(maxit, surface, p, point, normal, uv, hint);
    return;
  }
  // A stalled result stands if the call is local, the surface has no trim loops, or the parameters
  // lie inside them within a rounding tolerance scaled by L.
  if (local || !has_trim_loops(ops, surface) ||
      inside_trim(ops, surface, best_uv[0], best_uv[1], static_cast<float>(L * 2.220446049250313e-16))) {
    give_best();
    return;
  }
  sub_surface* root = subsurface(const_cast<surface_record*>(surface));
  double X[3], N[3], prm[4];
  int id = -1;
  if (root && pj_project_to_tree_list(1, &root, p, std::sqrt(tiny), X, N, &id, prm, PROJECTION_NO_REFINE, 0)) {
    double p1[3], n1[3], uv1[2] = {best_uv[0], best_uv[1]};
    copy3(p1, bestS);
    copy3(n1, bestN);
    // Passing local as 1 ends these calls in the local branches above, so the recursion goes no
    // deeper. The first call looks for a foot point, the second starts from its result and looks
    // for the closest point, and the second wins just when it is strictly nearer.
    pj_project_to_surface_uv(maxit, surface, p, p1, n1, uv1, 1, 0, hint);
    double p2[3], n2[3], uv2[2] = {uv1[0], uv1[1]};
    copy3(p2, p1);
    copy3(n2, n1);
    pj_project_to_surface_uv(maxit, surface, p, p2, n2, uv2, 1, 1, hint);
    const bool second = dist2(p, p2) < dist2(p, p1);
    copy3(point, second ? p2 : p1);
    copy3(normal, second ? n2 : n1);
    uv[0] = second ? uv2[0] : uv1[0];
    uv[1] = second ? uv2[1] : uv1[1];
    return;
  }
  // The last resort is the clamped start itself, if it is inside the trim and already a foot
  // point; failing that, the caller gets its entry values back.
  if (!accept_start(ops, surface, p, start, hint, point, normal, uv)) restore();
}

void pj_project_to_surface_uv_f(int maxit, const surface_record* surface, const float* p, float* point,
                                float* normal, float* uv, int local) {
  // Single precision wrapper with closest and hint set to 0. Point and normal are converted on the
  // way in too, because the refinement reads them and may return them unchanged.
  double P[3], X[3], N[3], UV[2] = {uv[0], uv[1]};
  for (int k = 0; k < 3; ++k) {
    P[k] = p[k];
    X[k] = point[k];
    N[k] = normal[k];
  }
  pj_project_to_surface_uv(maxit, surface, P, X, N, UV, local, 0, 0);
  for (int k = 0; k < 3; ++k) {
    point[k] = static_cast<float>(X[k]);
    normal[k] = static_cast<float>(N[k]);
  }
  uv[0] = static_cast<float>(UV[0]);
  uv[1] = static_cast<float>(UV[1]);
}

// ---- the fallback iteration ------------------------------------------------------------------

void project_to_surface_gauss_newton(int maxit, const surface_record* surface, const double* p, double* point,
                                     double* normal, double* uv, int hint) {
  // Steps with first derivatives alone over the whole knot range and keeps the iterate nearest to
  // p. The arguments stay untouched until an iterate has been accepted.
  const parametric_surface_ops* ops = ops_of(surface);
  // A kind that answers refinements itself has no fallback here.
  const surface_kind_ops* kind = surface_kind_of(surface);
  if (maxit < 1 || !ops || (kind && kind->refine_uv)) return;
  double range[4];
  knot_range(ops, surface, range);
  const double lo[2] = {range[0], range[2]}, hi[2] = {range[1], range[3]};
  const double start[2] = {clampd(uv[0], lo[0], hi[0]), clampd(uv[1], lo[1], hi[1])};
  double u = start[0], v = start[1];
  // The floor for the squared derivative lengths grows with the largest coordinate of the entry
  // point: for (10, -200, 3) it is 5e-10 * 200 = 1e-7.
  const double w = 5e-10 * std::max({std::fabs(point[0]), std::fabs(point[1]), std::fabs(point[2])});
  const double L = dot(p, p);
  double bestS[3] = {0, 0, 0}, bestN[3] = {0, 0, 0}, best_uv[2] = {u, v}, best_d = 0.0;
  bool have_best = false;
  for (int k = 0; k < maxit; ++k) {
    double S[3], Su[3], Sv[3];
    if (ops->evaluate(surface, u, v, S, Su, Sv, nullptr, nullptr, nullptr, hint) != 0) break;
    const double su2 = dot(Su, Su), sv2 = dot(Sv, Sv);
    // Such a degenerate place ends the search before its point is recorded, so a start at a pole
    // can leave have_best false and the call without effect.
    if (su2 < w || sv2 < w) break;
    const double dd = std::sqrt(dist2(p, S));
    if (k == 0 || dd < best_d) {
      copy3(bestS, S);
      cross(Su, Sv, bestN);
      best_uv[0] = u;
      best_uv[1] = v;
      best_d = dd;
      have_best = true;
    }
    if (k == maxit - 1) break;
    double d[3];
    sub(p, S, d);
    const double f = dot(Su, d), g = dot(Sv, d), suv = dot(Su, Sv);
    const double det = su2 * sv2 - suv * suv;
    // By the Cauchy-Schwarz inequality the determinant is not negative, and it is near zero when
    // Su and Sv are almost parallel; the step would then be meaningless.
    if (det <= 5e-10) break;
    const double du = (sv2 * f - suv * g) / det, dv = (su2 * g - suv * f) / det;
    double nu = u + du, nv = v + dv;
    // Both cuts start from the full step, and the u cut comes second and overrides nv. From (0.5,
    // 0.5) with the step (1, 2) in a unit range, the v cut gives (0.75, 1), the u cut turns it
    // into (1, 1.5), and the clamp ends at the corner (1, 1).
    if (v + dv < lo[1] || v + dv > hi[1]) {
      const double bound = v + dv < lo[1] ? lo[1] : hi[1];
      if (std::fabs(dv) > 1e-10 * std::fabs(v - bound)) nu = u + du * (bound - v) / dv;
      nv = bound;
    }
    if (u + du < lo[0] || u + du > hi[0]) {
      const double bound = u + du < lo[0] ? lo[0] : hi[0];
      if (std::fabs(du) > 1e-10 * std::fabs(u - bound)) nv = v + dv * (bound - u) / du;
      nu = bound;
    }
    u = clampd(nu, lo[0], hi[0]);
    v = clampd(nv, lo[1], hi[1]);
  }
  if (!have_best) return;
  double entry_point[3], entry_normal[3], entry_uv[2] = {uv[0], uv[1]};
  copy3(entry_point, point);
  copy3(entry_normal, normal);
  copy3(point, bestS);
  uv[0] = best_uv[0];
  uv[1] = best_uv[1];
  const double n2 = dot(bestN, bestN);
  // bestN is the raw cross product. If it is too short to normalize, the entry normal is kept with
  // the new point.
  if (n2 > 1e-24 * L * L) {
    const double r = std::sqrt(n2);
    for (int q = 0; q < 3; ++q) normal[q] = bestN[q] / r;
  }
  // The iteration ignores trim loops, so the result is checked afterwards. Outside them the
  // clamped start is tried, and then the entry values are restored.
  if (has_trim_loops(ops, surface) && !inside_trim(ops, surface, best_uv[0], best_uv[1], 0.0f)) {
    if (!accept_start(ops, surface, p, start, hint, point, normal, uv)) {
      copy3(point, entry_point);
      copy3(normal, entry_normal);
      uv[0] = entry_uv[0];
      uv[1] = entry_uv[1];
    }
  }
}

// ---- projection from the sample grid ---------------------------------------------------------

namespace {

// The comparison is exact: a boundary edge counts as a pole when its two samples are identical,
// with no tolerance.
bool same_point(const double* a, const double* b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

}  // namespace

// Returns the distance found, or -1 when the surface is not parametric or cannot be evaluated at
// the start, so callers must test the sign. A null surface gives 0 with the outputs untouched.
double pj_project_to_surface_sampled(int maxit, const surface_record* surface, const double* p, double* point,
                                     double* normal, double* uv, int keep_grid, int no_retry, int many,
                                     int no_grid) {
  if (!surface) return 0.0;
  const surface_kind_ops* kind = surface_kind_of(surface);
  if (kind && kind->project_sampled)
    return kind->project_sampled(maxit, surface, p, point, normal, uv, keep_grid, no_retry, many, no_grid);
  const parametric_surface_ops* ops = ops_of(surface);
  if (!ops) return -1.0;
  double range[4];
  knot_range(ops, surface, range);
  const double lo[2] = {range[0], range[2]}, hi[2] = {range[1], range[3]};
  const double span[2] = {hi[0] - lo[0], hi[1] - lo[1]};
  // Taken before the clamping below, because the seam handling needs to know where the caller
  // really started.
  const double entry_uv[2] = {uv[0], uv[1]};

  surface_sample_grid* grid = nullptr;
  if (!no_grid && ops->sample_grid) {
    grid = ops->sample_grid(surface);
    // Existing samples are reused when made is set and keep_grid is nonzero. Otherwise all 121 are
    // evaluated again, with i running along u and j along v.
    if (grid && (!grid->made || !keep_grid)) {
      for (int i = 0; i <= 10; ++i)
        for (int j = 0; j <= 10; ++j) {
          double gu = lo[0] + i * span[0] / 10, gv = lo[1] + j * span[1] / 10;
          double* g = grid->points[11 * i + j];
          if (ops->evaluate(surface, gu, gv, g, nullptr, nullptr, nullptr, nullptr, nullptr, 0) != 0)
            g[0] = g[1] = g[2] = 0.0;
        }
      grid->made = 1;
    }
  }

  uv[0] = clampd(uv[0], lo[0], hi[0]);
  uv[1] = clampd(uv[1], lo[1], hi[1]);
  double S[3];
  if (ops->evaluate(surface, uv[0], uv[1], S, nullptr, nullptr, nullptr, nullptr, nullptr, 0) != 0) return -1.0;
  copy3(point, S);
  // Two candidates are tracked: the parameters whose real surface point is nearest, and those
  // whose flat triangle is nearest. On a coarse grid they can differ, and both start from the
  // clamped input.
  double true_uv[2] = {uv[0], uv[1]}, facet_uv[2] = {uv[0], uv[1]};
  double best_true = std::sqrt(dist2(p, S)), best_facet = best_true;

  if (grid) {
    const double du = span[0] / 10, dv = span[1] / 10;
    for (int i = 0; i < 10; ++i)
      for (int j = 0; j < 10; ++j) {
        const double* P00 = grid->points[11 * i + j];
        const double* P01 = grid->points[11 * i + j + 1];
        const double* P10 = grid->points[11 * (i + 1) + j];
        const double* P11 = grid->points[11 * (i + 1) + j + 1];
        // Each cell is split into P00 P10 P11 (0) and P00 P11 P01 (1). At a pole one cell edge
        // shrinks to a point and the triangle containing that edge has no area, so it is skipped.
        bool skip[2] = {false, false};
        int polar = 0;  // 1: pole of the u boundary, 2: of the v boundary
        if (i == 0 && same_point(P00, P01)) {
          skip[1] = true;
          polar = 1;
        } else if (i == 9 && same_point(P10, P11)) {
          skip[0] = true;
          polar = 1;
        } else if (j == 0 && same_point(P00, P10)) {
          skip[0] = true;
          polar = 2;
        } else if (j == 9 && same_point(P01, P11)) {
          skip[1] = true;
          polar = 2;
        }
        const bool interior = i >= 1 && i <= 8 && j >= 1 && j <= 8;
        const double ui = lo[0] + i * du, vj = lo[1] + j * dv;
        for (int tri = 0; tri < 2; ++tri) {
          if (skip[tri]) continue;
          const double* A = P00;
          const double* B = tri == 0 ? P10 : P11;
          const double* C = tri == 0 ? P11 : P01;
          double X[3], s = 0.0, t = 0.0;
          // Inner cells drop a triangle when the projection reports failure. Cells on the rim use
          // the closest point of the triangle instead, so a p beyond the edge of the sheet still
          // gets a candidate.
          if (interior) {
            if (triangle_project_tol(A[0], A[1], A[2], B[0], B[1], B[2], C[0], C[1], C[2], p[0], p[1], p[2], X, &s,
                                     &t) != 0)
              continue;
          } else {
            closest_point_on_triangle(A[0], A[1], A[2], B[0], B[1], B[2], C[0], C[1], C[2], p[0], p[1], p[2], X,
                                      nullptr, &s, &t);
          }
          double a, b;
          if (tri == 0) {
            a = s + t;
            b = t;
            // s and t are the weights of B and C, and a and b the position within the cell. At a
            // pole the plain mapping would squeeze the collapsed parameter, so it is rescaled to
            // the fraction across the opposite edge. With s = t = 0.2 at the u pole, a is 0.4 and
            // b becomes 0.2 / 0.4 = 0.5 instead of 0.2.
            if (polar == 1) b = s + t <= 0 ? 0.0 : t / (s + t);
            else if (polar == 2) a = t >= 1 ? 0.0 : s / (1 - t);
          } else {
            a = s;
            b = s + t;
            if (polar == 1) b = s >= 1 ? 0.0 : t / (1 - s);
            else if (polar == 2) a = s + t <= 0 ? 0.0 : s / (s + t);
          }
          const double cu = ui + a * du, cv = vj + b * dv;
          const double fd = std::sqrt(dist2(p, X));
          // The surface is evaluated just for triangles nearer than all before them, which spares
          // most of the evaluations but means the true candidate is the best among those tried,
          // not among all cells.
          if (!(fd < best_facet)) continue;
          best_facet = fd;
          facet_uv[0] = cu;
          facet_uv[1] = cv;
          double Sc[3];
          if (ops->evaluate(surface, cu, cv, Sc, nullptr, nullptr, nullptr, nullptr, nullptr, 0) != 0) continue;
          const double td = std::sqrt(dist2(p, Sc));
          if (td < best_true) {
            best_true = td;
            true_uv[0] = cu;
            true_uv[1] = cv;
          }
        }
      }
  }

  // Refinement of the true candidate, then of the faceted one when it looked nearer.
  double best = best_true;
  bool improved = false;
  // The second start is worth its cost when the nearest triangle was nearer than any surface point
  // tried, a sign that the true candidate may lie in the wrong cell.
  const int n_refine = (!no_grid && best_true > best_facet) ? 2 : 1;
  for (int r = 0; r < n_refine; ++r) {
    const double* cuv = r == 0 ? true_uv : facet_uv;
    double Sc[3], Su[3], Sv[3];
    if (ops->evaluate(surface, cuv[0], cuv[1], Sc, Su, Sv, nullptr, nullptr, nullptr, 0) != 0) continue;
    double n[3], ruv[2] = {cuv[0], cuv[1]};
    unit_normal(Su, Sv, n);
    // Local closest mode keeps the refinement free of trim handling and of the fallback; a result
    // counts if it beats the unrefined distance.
    pj_project_to_surface_uv(maxit, surface, p, Sc, n, ruv, 1, 1, 0);
    const double d = std::sqrt(dist2(p, Sc));
    if (d < best) {
      best = d;
      improved = true;
      copy3(point, Sc);
      copy3(normal, n);
      uv[0] = ruv[0];
      uv[1] = ruv[1];
    }
  }
  // No refinement gained anything, so the unrefined true candidate is the answer. It is evaluated
  // again to supply the normal, which has not been set so far.
  if (!improved) {
    double Sc[3], Su[3], Sv[3];
    if (ops->evaluate(surface, true_uv[0], true_uv[1], Sc, Su, Sv, nullptr, nullptr, nullptr, 0) == 0) {
      copy3(point, Sc);
      unit_normal(Su, Sv, normal);
    }
    uv[0] = true_uv[0];
    uv[1] = true_uv[1];
    best = best_true;
  }

  // On a closed surface the search stops at the seam although the surface continues at the other
  // end of the range. A result on the seam is therefore tried again from the opposite end, with
  // no_retry set so that this happens one level deep.
  if (!no_retry && ops->closed) {
    int closed[2] = {0, 0};
    ops->closed(surface, closed);
    for (int a = 0; a < 2; ++a) {
      if (!closed[a]) continue;
      const double eps = 1e-5 * std::fabs(span[a]);
      const bool at_low = std::fabs(uv[a] - lo[a]) <= eps, at_high = std::fabs(uv[a] - hi[a]) <= eps;
      if (!at_low && !at_high) continue;
      const bool entry_inside = entry_uv[a] >= lo[a] + eps && entry_uv[a] <= hi[a] - eps;
      bool low = at_low;
      // A caller that started on or beyond one end gets the seam reported on that same side: in a
      // unit range, a start at 1 with a result at 0 is moved to 1. This keeps the parameters from
      // jumping by a whole period.
      if (!entry_inside) {
        if (at_low && entry_uv[a] > lo[a] + 0.95 * span[a]) {
          uv[a] = hi[a];
          low = false;
        } else if (!at_low && entry_uv[a] < lo[a] + 0.05 * span[a]) {
          uv[a] = lo[a];
          low = true;
        }
      }
      double rp[3], rn[3], ruv[2] = {uv[0], uv[1]};
      copy3(rp, point);
      copy3(rn, normal);
      ruv[a] = low ? hi[a] : lo[a];
      const double d = pj_project_to_surface_sampled(maxit, surface, p, rp, rn, ruv, 1, 1, many, no_grid);
      // A start on the seam changes sides just for a distance under a fifth of the current one,
      // while a start in the interior accepts any gain. With best 1.0, a retry at 0.3 wins for an
      // interior start alone, and one at 0.1 wins for both.
      if (d >= 0 && (best / 5 > d || (entry_inside && best > d))) {
        best = d;
        copy3(point, rp);
        copy3(normal, rn);
        uv[0] = ruv[0];
        uv[1] = ruv[1];
      }
    }
  }
  return best;
}

// ---- candidates ------------------------------------------------------------------------------

projection_candidates::~projection_candidates() {
  if (records != inline_records) std::free(records);
}

// Returns 1 when n records fit and 0 when memory runs out, with the list still intact. Growth may
// move the records, so pointers and references into them do not survive it.
int projection_candidates_grow(projection_candidates* list, int n) {
  if (list->capacity >= n) return 1;
  // At least ten spare places are added to avoid frequent reallocation: capacity 2 with n = 3
  // becomes 12.
  const int cap = std::max(n, list->capacity + 10);
  const size_t bytes = sizeof(projection_candidate) * static_cast<size_t>(cap);
  projection_candidate* r;
  // The inline array was not allocated, so it must be copied and cannot be passed to realloc.
  if (list->records == list->inline_records) {
    r = static_cast<projection_candidate*>(std::malloc(bytes));
    if (!r) return 0;
    std::memcpy(static_cast<void*>(r), list->inline_records, sizeof list->inline_records);
  } else {
    r = static_cast<projection_candidate*>(std::realloc(static_cast<void*>(list->records), bytes));
    if (!r) return 0;
  }
  list->records = r;
  list->capacity = cap;
  return 1;
}

// Empties the list but keeps an allocated buffer for reuse; candidate_list_clear gives it back.
void candidate_list_init(projection_candidates* list) { list->count = 0; }

void candidate_list_clear(projection_candidates* list) {
  if (list->records != list->inline_records) std::free(list->records);
  list->records = list->inline_records;
  // Must match the length of the inline array, since growth is decided from this number.
  list->capacity = 2;
  list->count = 0;
}

void projection_candidates_add(const double* point, const double* normal, const double* params, double F, double U,
                               double L, int id, projection_candidates* list) {
  if (id < 0) return;
  int first_freed = -1;
  bool same_exists = false, replaced = false, dominated = false;
  int small_upper = -1, small_facet = -1;
  // An id of -1 marks a hole, which every loop over the records has to skip. The first hole made
  // by this call is reused for the new hit.
  auto release = [&](int i) {
    list->records[i].id = -1;
    if (first_freed < 0) first_freed = i;
  };
  for (int i = 0; i < list->count; ++i) {
    projection_candidate& r = list->records[i];
    if (r.id < 0) continue;
    if (r.id != id) {
      // The other surface cannot hold the nearest point if even its lower bound is above the new
      // upper bound, as with a lower bound of 3 against U = 2.
      if (r.lower > U) release(i);
      continue;
    }
    same_exists = true;
    if (r.upper > U && r.facet > F) {
      release(i);
      replaced = true;
    } else if (r.upper <= U && r.facet <= F) {
      dominated = true;
    } else {
      if (small_upper < 0 || r.upper < list->records[small_upper].upper) small_upper = i;
      if (small_facet < 0 || r.facet < list->records[small_facet].facet) small_facet = i;
    }
  }
  // The new hit is kept when no record of its surface is at least as good in both bounds and it
  // beats the best mixed record in one of them, so that the smallest upper bound and the smallest
  // facet distance of each surface both survive.
  bool wins = false;
  // With records (upper 5, facet 1) and (upper 2, facet 4), a new hit U = 1, F = 2 frees the
  // second, beats the first in the upper bound, and is stored beside it. A new hit U = 3, F = 2
  // beats neither minimum and is dropped.
  if (!dominated && small_upper >= 0) {
    const bool beats_upper = list->records[small_upper].upper > U;
    const bool beats_facet = list->records[small_facet].facet > F;
    wins = beats_upper || beats_facet;
    for (int i = 0; i < list->count; ++i) {
      projection_candidate& r = list->records[i];
      if (r.id != id || (r.upper <= U && r.facet <= F)) continue;
      const bool keep = (i == small_upper && !beats_upper) || (i == small_facet && !beats_facet);
      if (!keep) {
        release(i);
        replaced = true;
      }
    }
  }
  // The hit is dropped when its surface already has a record with an upper bound no greater than
  // U, so releases made above for other surfaces remain justified. The first hit of a surface goes
  // on to be stored.
  if (same_exists && !replaced && !wins) return;
  int slot = first_freed;
  if (slot < 0) {
    if (!projection_candidates_grow(list, list->count + 1)) return;
    slot = list->count++;
  }
  // The reference is taken after the growth above, which may have moved the array.
  projection_candidate& c = list->records[slot];
  c.id = id;
  c.u = params ? params[0] : 0.0;
  c.v = params ? params[1] : 0.0;
  c.extra[0] = params ? params[2] : 0.0;
  c.extra[1] = params ? params[3] : 0.0;
  c.lower = L;
  c.upper = U;
  c.facet = F;
  copy3(c.point, point);
  if (normal) copy3(c.normal, normal);
  else c.normal[0] = c.normal[1] = c.normal[2] = 0.0;
}

// Refines each live record in place and returns the one nearest to p within limit. The ids of all
// surfaces within radius can be collected as well, nearest first.
void projection_candidates_refine(const double* p, double* out_point, double* out_normal, double* out_params,
                                  int* out_id, projection_candidates* list, double limit, int maxit, int local,
                                  int max_ids, int* ids, int* n_ids, double radius, int closest, int hint) {
  if (n_ids) *n_ids = 0;
  if (!pj_current_model()) return;
  bool any = false;
  for (int i = 0; i < list->count && !any; ++i) any = list->records[i].id >= 0;
  // Without candidates, an answer the caller already holds is refined instead, with closest and
  // hint at 0 and without applying limit.
  if (!any) {
    if (*out_id >= 0) {
      const surface_record* s = pj_surface(*out_id);
      if (s) pj_project_to_surface_uv(maxit, s, p, out_point, out_normal, out_params, local, 0, 0);
    }
    return;
  }
  const bool want_ids = n_ids && ids && max_ids > 0 && radius > 0;
  struct near_entry {
    double d2;
    int id;
  };
  std::vector<near_entry> near;
  double best2 = limit * limit;
  int answer = -1;
  for (int i = 0; i < list->count; ++i) {
    projection_candidate& r = list->records[i];
    if (r.id < 0) continue;
    const surface_record* s = pj_surface(r.id);
    // A record whose surface is not found keeps its stored point and still competes with it.
    if (s) {
      double uv[2] = {r.u, r.v};
      pj_project_to_surface_uv(maxit, s, p, r.point, r.normal, uv, local, closest, hint);
      r.u = uv[0];
      r.v = uv[1];
    }
    const double d2 = dist2(p, r.point);
    if (want_ids) near.push_back({d2, r.id});
    if (d2 < best2) {
      best2 = d2;
      answer = i;
    }
  }
  // Nothing lies strictly within limit: the id becomes -1, the other outputs stay as they were,
  // and the id list remains empty.
  if (answer < 0) {
    *out_id = -1;
    return;
  }
  const projection_candidate& a = list->records[answer];
  out_params[0] = a.u;
  out_params[1] = a.v;
  out_params[2] = a.extra[0];
  out_params[3] = a.extra[1];
  copy3(out_point, a.point);
  if (out_normal) copy3(out_normal, a.normal);
  *out_id = a.id;
  if (want_ids) {
    // The stable sort keeps equal distances in list order, so the result is repeatable. Being
    // sorted, the loop below can stop at the first entry beyond the radius. A surface with two
    // surviving records can appear twice.
    std::stable_sort(near.begin(), near.end(), [](const near_entry& x, const near_entry& y) { return x.d2 < y.d2; });
    const double r2 = radius * radius;
    for (const near_entry& e : near) {
      if (*n_ids >= max_ids || e.d2 > r2) break;
      if (e.id < 0) continue;
      ids[(*n_ids)++] = e.id;
    }
  }
}

}  // namespace gridbrick
