// Newton refinement of a line/surface crossing on a trimmed B-spline surface.
#include "geometry/line_surface_newton.h"

#include <cmath>

#include "geometry/line_hits.h"
#include "geometry/param_surface.h"
#include "geoprim/point_ops.h"

namespace gridbrick {

namespace {

constexpr int k_max_steps = 100;

// The line point (1 - t) P0 + t P1, formed in single precision as the faceting does.
void line_point(const line_segment* L, double t, double out[3]) {
  for (int k = 0; k < 3; ++k) {
    const float a = static_cast<float>(L->start.pt[k]);
    const float b = static_cast<float>(L->end.pt[k]);
    out[k] = double((1.0f - static_cast<float>(t)) * a + static_cast<float>(t) * b);
  }
}

double clampd(double x, double lo, double hi) { return x < lo ? lo : (x > hi ? hi : x); }

// Solves Su du + Sv dv + D dt = r by Cramer's rule, refusing a system whose determinant is
// negligible against the column lengths; 0 with x.
int solve3(const double* a, const double* b, const double* c, const double* r, double x[3]) {
  double bc[3], rc[3], br[3];
  cross(b, c, bc);
  const double det = dot(a, bc);
  if (det * det <= 1e-10 * dot(a, a) * dot(b, b) * dot(c, c)) return 1;
  cross(r, c, rc);
  cross(b, r, br);
  x[0] = dot(r, bc) / det;
  x[1] = dot(a, rc) / det;
  x[2] = dot(a, br) / det;
  return 0;
}

}  // namespace

int line_surface_newton_intersect(const surface_record* r, double* t, double uv[2], const line_segment* L,
                                  double tolerance, double* dist2) {
  const param_surface* s = as_param_surface(r);
  if (!s || !s->spline || !t || !L) return 0;
  const BSpline& b = *s->spline;
  double S[3], P[3], d[3];
  eval_surface(b, uv, S, nullptr, 0);
  line_point(L, *t, P);
  sub(P, S, d);
  double d2 = dot(d, d);
  if (tolerance * tolerance > d2) {
    if (dist2) *dist2 = d2;
    return 1;
  }
  const double D[3] = {L->dir.pt[0], L->dir.pt[1], L->dir.pt[2]};
  double prev = 3.4028234663852886e+38;
  for (int k = 0; k < k_max_steps; ++k) {
    double blocks[12] = {0}, errs[4] = {0, 0, 0, 0};
    eval_surface_derivs(b, uv, blocks, errs);
    line_point(L, *t, P);
    sub(P, blocks, d);
    d2 = dot(d, d);
    if (std::isnan(d2)) return 0;
    if (tolerance != 0.0) {
      if (d2 <= tolerance * tolerance) {
        if (dist2) *dist2 = d2;
        return 1;
      }
      if (!(d2 < prev) && k > 4) return 0;
    } else if (d2 >= 0.9 * prev || d2 == 0.0) {
      if (dist2) *dist2 = d2;
      return d2 < errs[0] * errs[0] || d2 == 0.0 ? 1 : 0;
    }
    // Su du + Sv dv + D dt = d: the surface moves towards the line point, the line point back.
    double x[3];
    if (solve3(blocks + 3, blocks + 6, D, d, x) != 0) return 0;
    uv[0] = clampd(uv[0] + x[0], s->param_start[0], s->param_end[0]);
    uv[1] = clampd(uv[1] + x[1], s->param_start[1], s->param_end[1]);
    *t -= x[2];
    if (!L->unbounded) *t = clampd(*t, 0.0, 1.0);
    prev = d2;
  }
  // The iteration ran out of steps: no meeting found.
  return 0;
}

}  // namespace gridbrick
