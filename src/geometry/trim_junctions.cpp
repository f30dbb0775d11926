// Repair of points where several pcurves of a surface's loops start.
#include "geometry/trim_junctions.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "geometry/model.h"
#include "geometry/param_surface.h"
#include "geoprim/point_ops.h"
#include "utils/messages.h"

namespace gridbrick {

int in_sector(const double a[2], const double b[2], const double c[2]) {
  constexpr double eps = 2e-16;
  const double x = a[0] * b[1] - b[0] * a[1];
  if (std::fabs(x) <= eps) {
    if (a[0] * b[0] + a[1] * b[1] > 0.0) return std::fabs(c[1] * a[0] - c[0] * a[1]) <= eps ? 0 : -1;
    // Opposite directions: the half-plane to the left of a.
  } else if (x < 0.0) {
    return -in_sector(b, a, c);
  }
  // On a ray means pointing along it: a direction opposite a or b is told by the other side test,
  // so that a loop running straight through the point (its two ends opposite) can be ordered.
  const double p = c[1] * a[0] - c[0] * a[1];
  const double q = c[0] * b[1] - c[1] * b[0];
  if (std::fabs(p) <= eps && c[0] * a[0] + c[1] * a[1] > 0.0) return 0;
  if (std::fabs(q) <= eps && c[0] * b[0] + c[1] * b[1] > 0.0) return 0;
  return p > eps && q > eps ? 1 : -1;
}

float loop_uv_box_area(const loop& lp) {
  double mn[2] = {DBL_MAX, DBL_MAX}, mx[2] = {-DBL_MAX, -DBL_MAX};
  for (const std::unique_ptr<coedge>& c : lp.coedges) {
    if (!c || !c->p_curve) continue;
    const std::vector<double>& p = c->p_curve->pnts;
    for (size_t k = 0; k + 1 < p.size(); k += 2)
      for (int d = 0; d < 2; ++d) {
        mn[d] = std::min(mn[d], p[k + static_cast<size_t>(d)]);
        mx[d] = std::max(mx[d], p[k + static_cast<size_t>(d)]);
      }
  }
  if (mn[0] > mx[0]) return 0.0f;
  return static_cast<float>((mx[0] - mn[0]) * (mx[1] - mn[1]));
}

namespace {

struct loop_end {
  int is_end;     // 0: a pcurve starts at the point, 1: one ends there
  double dir[2];  // from the point along the pcurve
  int loop;
};

bool quiet_model() {
  const pj_model* m = pj_current_model();
  return m && m->quiet();
}

}  // namespace

int handle_multiple(int count, const double p[2], int* n_loops, loop** loops, const char* name) {
  if (count < 1 || !n_loops || !loops) return 0;
  const size_t room = 2 * static_cast<size_t>(count);
  std::vector<loop_end> ends;
  ends.reserve(room);
  for (int j = 0; j < *n_loops; ++j) {
    if (!loops[j]) continue;
    for (const std::unique_ptr<coedge>& c : loops[j]->coedges) {
      if (!c || !c->p_curve || c->p_curve->npnts() < 2) continue;
      const std::vector<double>& q = c->p_curve->pnts;
      const size_t n = q.size();
      if (q[0] == p[0] && q[1] == p[1]) {
        if (ends.size() >= room) return 0;
        ends.push_back({0, {q[2] - p[0], q[3] - p[1]}, j});
      }
      if (q[n - 2] == p[0] && q[n - 1] == p[1]) {
        if (ends.size() >= room) return 0;
        ends.push_back({1, {q[n - 4] - p[0], q[n - 3] - p[1]}, j});
      }
    }
  }
  const int m = static_cast<int>(ends.size());
  int starts = 0;
  for (const loop_end& e : ends) starts += e.is_end ? 0 : 1;
  if (2 * starts != m || m < 2) return 0;
  for (loop_end& e : ends) {
    // A pcurve whose first two points coincide has no direction to order by: leave it be.
    if (e.dir[0] == 0.0 && e.dir[1] == 0.0) return 0;
    double unit[2];
    if (vec2_normalize_tol(e.dir, unit, 0.0) != 0) return 0;
    e.dir[0] = unit[0], e.dir[1] = unit[1];
  }
  // Counter-clockwise order round the point.
  for (int j = 1; j < m; ++j)
    for (int k = j + 1; k < m; ++k) {
      const int s = in_sector(ends[static_cast<size_t>(j - 1)].dir, ends[static_cast<size_t>(j)].dir, ends[static_cast<size_t>(k)].dir);
      if (s == 0) return 0;
      if (s > 0) std::swap(ends[static_cast<size_t>(j)], ends[static_cast<size_t>(k)]);
    }
  for (int e = 0; e < m; ++e)
    if (in_sector(ends[static_cast<size_t>(e)].dir, ends[static_cast<size_t>((e + 2) % m)].dir,
                  ends[static_cast<size_t>((e + 1) % m)].dir) < 0)
      return 0;
  bool paired = true;
  for (int j = 1; j < m && paired; ++j) paired = ends[static_cast<size_t>(j - 1)].is_end != ends[static_cast<size_t>(j)].is_end;
  if (paired) return 0;
  // The loops passing the point once: the one with the smallest box goes.
  std::vector<int> n_start(static_cast<size_t>(*n_loops), 0), n_end(static_cast<size_t>(*n_loops), 0);
  for (const loop_end& e : ends) ++(e.is_end ? n_end : n_start)[static_cast<size_t>(e.loop)];
  int victim = -1;
  float best = 0.0f;
  for (int j = 0; j < *n_loops; ++j) {
    if (n_start[static_cast<size_t>(j)] != 1 || n_end[static_cast<size_t>(j)] != 1) continue;
    const float a = loop_uv_box_area(*loops[j]);
    if (victim < 0 || a < best) victim = j, best = a;
  }
  if (victim < 0) {
    if (!quiet_model()) myprintf("internal error in handle_multiple for surface %s\n", name ? name : "");
    return 0;
  }
  myprintf("impossible loop connections at %g %g for surface %s\n", p[0], p[1], name ? name : "");
  myprintf("I am deleting loop %d\n", victim);
  --*n_loops;
  delete loops[victim];
  loops[victim] = loops[*n_loops];
  loops[*n_loops] = nullptr;
  return 1;
}

int repair_multiple_junctions(int* n_loops, loop** loops, const char* name) {
  if (!n_loops || !loops) return 0;
  std::vector<std::pair<double, double>> starts;
  for (int j = 0; j < *n_loops; ++j) {
    if (!loops[j]) continue;
    for (const std::unique_ptr<coedge>& c : loops[j]->coedges)
      if (c && c->p_curve && c->p_curve->npnts() >= 1) starts.emplace_back(c->p_curve->pnts[0], c->p_curve->pnts[1]);
  }
  std::sort(starts.begin(), starts.end());
  const size_t n = starts.size();
  for (size_t j = 0; j < n; ++j) {
    size_t run = 1;
    while (j + run < n && starts[j + run] == starts[j]) ++run;
    if (run < 2) continue;
    const double p[2] = {starts[j].first, starts[j].second};
    if (handle_multiple(static_cast<int>(run), p, n_loops, loops, name)) return 1;
  }
  return 0;
}

void param_surface_repair_junctions(param_surface* s) {
  if (!s || !s->spline || s->n_loops < 1) return;
  if (param_surface_closed_u(s) || param_surface_closed_v(s)) return;
  for (int d = 0; d < 2; ++d)
    for (int side = 0; side < 2; ++side)
      if (param_surface_degenerate_side(s, d, side)) return;
  // Each change deletes a loop, so the passes end.
  while (repair_multiple_junctions(&s->n_loops, s->loops, s->name ? s->name : "")) {
  }
}

}  // namespace gridbrick
