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
#include "geometry/curve.h"
#include "geometry/curve_ops.h"
#include "geometry/param_surface.h"
#include "geometry/proj_malloc.h"
#include "geometry/projection.h"
#include "geometry/surface.h"
#include "geometry/trim_loop.h"

namespace gridbrick {

namespace {

// The box of the grid lines (u min, u max, v min, v max); the parameter box before scanning.
void grid_box(const param_surface* s, double box[4]) {
  for (int d = 0; d < 2; ++d) {
    const std::vector<double>& g = d == 0 ? s->grid_u : s->grid_v;
    const int n = d == 0 ? s->grid_nu : s->grid_nv;
    if (n >= 2 && static_cast<int>(g.size()) >= n) {
      box[2 * d] = g.front();
      box[2 * d + 1] = g[static_cast<size_t>(n - 1)];
    } else {
      box[2 * d] = s->param_start[d];
      box[2 * d + 1] = s->param_end[d];
    }
  }
}

void append_loop(surface_record* s, std::unique_ptr<loop> lp) {
  lp->surface = s;
  s->loops = static_cast<loop**>(proj_realloc(s->loops, sizeof(loop*) * static_cast<uint64_t>(s->n_loops + 1)));
  s->loops[s->n_loops++] = lp.release();
}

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
  static const int corner[2][2] = {{0, 3}, {1, 2}};  // [u side][v side]
  return corner[side[0]][side[1]];
}

int uv_side_index(const double uv[2], const double box[4]) {
  double q[2];
  for (int d = 0; d < 2; ++d) {
    const double lo = box[2 * d], hi = box[2 * d + 1];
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
      ends.push_back(k);
      continue;
    }
    const double a[2] = {p[2 * (k - 1)] - p[2 * k], p[2 * (k - 1) + 1] - p[2 * k + 1]};
    const double b[2] = {p[2 * (k + 1)] - p[2 * k], p[2 * (k + 1) + 1] - p[2 * k + 1]};
    const double aa = a[0] * a[0] + a[1] * a[1], bb = b[0] * b[0] + b[1] * b[1], ab = a[0] * b[0] + a[1] * b[1];
    if (0.5 * aa * bb > ab * ab) ends.push_back(k);
  }
  if (ends.size() < 2) return;
  std::vector<std::unique_ptr<coedge>> pieces;
  int start = 0;
  for (int e : ends) {
    auto c = std::make_unique<coedge>();
    c->p_curve = std::make_unique<pcurve>();
    c->p_curve->pnts.assign(pc.pnts.begin() + 2 * start, pc.pnts.begin() + 2 * (e + 1));
    c->lp = &lp;
    pieces.push_back(std::move(c));
    start = e;
  }
  lp.coedges = std::move(pieces);
}

int pcurve_longer_than(surface_record* s, const pcurve& pc, double length) {
  const int n = pc.npnts();
  if (n < 2) return 0;
  // Each step is sampled at eight points so that a curved image is not cut short.
  constexpr int k_steps = 8;
  double sum = 0.0, prev[3];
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
      if (sum > length) return 1;
    }
  return 0;
}

int remove_seam_wrap_loop(surface_record* r) {
  param_surface* s = as_param_surface(r);
  if (!s || s->n_loops != 1 || !s->loops[0]) return 0;
  const int cu = param_surface_closed_u(s), cv = param_surface_closed_v(s);
  if (cu == cv) return 0;
  const int i = cu ? 0 : 1, o = 1 - i;
  if (param_surface_degenerate_side(s, o, 0) || param_surface_degenerate_side(s, o, 1)) return 0;
  const double lo = param_surface_param_min(s, i), hi = param_surface_param_max(s, i);
  const loop& lp = *s->loops[0];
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
  const bool on_start = mx <= start + 1e-7 * std::fabs(start), on_end = mn >= end - 1e-7 * std::fabs(end);
  if (!on_start && !on_end) return 0;
  surface_delete_loops(s);
  return 1;
}

void add_natural_boundary_loop(surface_record* r, double t, int /*merge_coedges*/) {
  param_surface* s = as_param_surface(r);
  if (!s) return;
  // stand-in: merging neighbouring curve-less coedges whose pcurves continue each other, and closing loops in parameter space first
  if (has_outer_loop(s) && !remove_seam_wrap_loop(s)) return;
  s->regularized = 1;
  double box[4];
  grid_box(s, box);
  const double corner[4][2] = {{box[0], box[2]}, {box[1], box[2]}, {box[1], box[3]}, {box[0], box[3]}};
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
  if (mx[0] > mn[0] && mx[1] > mn[1]) {
    // stand-in: a B-spline curve fitted through the surface points of a pcurve that runs across the parameters
    if (unfit) ++*unfit;
    return nullptr;
  }
  const int dir = mn[1] == mx[1] ? 1 : 0;  // the constant direction
  const int along = 1 - dir;
  const double constant = mn[dir];
  const double* first = pc.pnts.data();
  const double* last = pc.pnts.data() + 2 * static_cast<size_t>(pc.npnts() - 1);
  double range[2] = {first[along], last[along]};
  if (c.sense == 1) std::swap(range[0], range[1]);
  if (t != 0.0) {
    double pa[3], pb[3], pm[3];
    const double mid[2] = {0.5 * (first[0] + last[0]), 0.5 * (first[1] + last[1])};
    if (surface_point(s, first, pa) && surface_point(s, last, pb) && surface_point(s, mid, pm) &&
        dist3(pa, pb) <= t && dist3(pa, pm) <= t)
      return nullptr;
  } else {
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
  k->topology_state = 2;
  return k;
}

int param_surface_build_loops(surface_record* r, double t, printer_fn printer, int max_ids, int* ids, int family,
                              int merge_coedges, int* unfit) {
  param_surface* s = as_param_surface(r);
  if (!s) return 0;
  add_natural_boundary_loop(s, t, merge_coedges);
  float rv = 0.0f, ru = 0.0f;
  (void)pj_surface_cp_radius(s->id, &rv, 0);
  (void)pj_surface_cp_radius(s->id, &ru, 1);
  const double radius = std::min(rv, ru);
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
      if (!c->curve && !c->curve_name.empty() && c->sense != -1) {
        if (curve_record* named = pj_curve(pj_curve_index(c->curve_name.c_str()))) coedge_link_curve(*c, named);
        c->curve_name.clear();
      }
      if (!c->curve && c->sense != -1) {
        if (!curve_from_coedge(s, *c, family, t, printer, unfit) && t > radius / 200.0)
          (void)curve_from_coedge(s, *c, family, radius / 200.0, printer, unfit);
      }
      if (!c->curve) continue;
      curve_set_dormant(c->curve, 0);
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
        if (end == begin || (end != lo && end != hi) || (begin != lo && begin != hi)) continue;
        bool along = true;
        for (int m = 0; m < b->p_curve->npnts() && along; ++m)
          along = std::fabs(q[2 * static_cast<size_t>(m) + static_cast<size_t>(d)] - begin) <= 1e-10;
        if (!along) continue;
        for (int m = 0; m < b->p_curve->npnts(); ++m) q[2 * static_cast<size_t>(m) + static_cast<size_t>(d)] = end;
      }
    }
  }
}

}  // namespace gridbrick
