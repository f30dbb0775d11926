// Point preparation of trim chains and grid evaluation of trimmed surfaces.
#include "geometry/trim_chains.h"

#include <algorithm>

#include "geometry/line_hits.h"
#include "geometry/param_subsurface.h"
#include "geometry/param_surface.h"
#include "geometry/projection.h"

namespace gridbrick {

namespace {

// The grid interval holding x, clamped to the intervals.
int grid_cell(const std::vector<double>& g, double x) {
  // Clamping to 0..last-1 keeps both line k and line k+1 of the result valid whenever the grid has
  // at least two lines. The inner max keeps the clamp bounds in order for a shorter grid.
  const int last = static_cast<int>(g.size()) - 1;
  return std::clamp(interval_index(last, g.data(), x), 0, std::max(last - 1, 0));
}

}  // namespace

int refine_chain_at_grid_lines(const param_surface* s, int n, const double* points, std::vector<double>* out,
                               std::vector<int>* src) {
  return refine_chain_at_grid_lines(s->grid_u, s->grid_v, n, points, out, src);
}

int refine_chain_at_grid_lines(const std::vector<double>& grid_u, const std::vector<double>& grid_v, int n,
                               const double* points, std::vector<double>* out, std::vector<int>* src) {
  out->clear();
  src->clear();
  if (n < 1) return 0;
  const std::vector<double>* g[2] = {&grid_u, &grid_v};
  // A direction with fewer than two lines has no cell to walk in, so the chain is copied as it is.
  // Point k then ends segment k-1, the same numbering the walk below gives.
  if (g[0]->size() < 2 || g[1]->size() < 2) {
    out->assign(points, points + 2 * n);
    src->resize(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) (*src)[static_cast<size_t>(k)] = k > 0 ? k - 1 : 0;
    return n;
  }
  out->reserve(2 * static_cast<size_t>(n));
  out->push_back(points[0]);
  out->push_back(points[1]);
  src->push_back(0);
  int cell[2] = {grid_cell(*g[0], points[0]), grid_cell(*g[1], points[1])};
  const int top[2] = {static_cast<int>(g[0]->size()) - 2, static_cast<int>(g[1]->size()) - 2};
  double cur[2] = {points[0], points[1]};
  for (int sgm = 0; sgm + 1 < n; ++sgm) {
    const double* target = points + 2 * (sgm + 1);
    // Each inserted point steps one cell; a segment cannot cross more lines than there are.
    for (size_t guard = 0; guard <= g[0]->size() + g[1]->size(); ++guard) {
      for (int d = 0; d < 2; ++d) {
        const std::vector<double>& L = *g[d];
        // A point exactly on a line belongs to two cells. The one towards the target is chosen,
        // because otherwise the next line ahead would not be among those tested below.
        if (cur[d] == L[static_cast<size_t>(cell[d])] && target[d] < cur[d] && cell[d] > 0) --cell[d];
        if (cur[d] == L[static_cast<size_t>(cell[d] + 1)] && target[d] > cur[d] && cell[d] < top[d]) ++cell[d];
      }
      double best = 1.0;
      int best_d = -1, best_side = 0;
      for (int d = 0; d < 2; ++d)
        for (int side = 0; side < 2; ++side) {
          const double line = (*g[d])[static_cast<size_t>(cell[d] + side)];
          // The strict sign change leaves out a line that passes through either end, so a chain
          // point already on a line gets no duplicate.
          if (!((cur[d] - line) * (target[d] - line) < 0.0)) continue;
          const double f = (cur[d] - line) / (cur[d] - target[d]);
          if (f < best) best = f, best_d = d, best_side = side;
        }
      if (best_d < 0) break;
      double p[2] = {cur[0] + best * (target[0] - cur[0]), cur[1] + best * (target[1] - cur[1])};
      // The interpolated coordinate is replaced by the line's own value, because the equality
      // tests at the top of the next pass rely on it and rounding would break them.
      p[best_d] = (*g[best_d])[static_cast<size_t>(cell[best_d] + best_side)];
      out->push_back(p[0]);
      out->push_back(p[1]);
      src->push_back(sgm);
      if (best_side == 0 && cell[best_d] > 0) --cell[best_d];
      if (best_side == 1 && cell[best_d] < top[best_d]) ++cell[best_d];
      cur[0] = p[0], cur[1] = p[1];
    }
    out->push_back(target[0]);
    out->push_back(target[1]);
    src->push_back(sgm);
    cur[0] = target[0], cur[1] = target[1];
  }
  return static_cast<int>(src->size());
}

int cut_chains_at_starts(std::vector<uv_chain>& chains, double du, double dv) {
  if (chains.size() < 2) return 0;
  // Distances are compared squared throughout. A width du of 2 gives a limit of 0.002, held here
  // as 0.000004.
  const double base[2] = {(du * 0.001) * (du * 0.001), (dv * 0.001) * (dv * 0.001)};
  auto seg2 = [](const uv_chain& c, int a, int b) {
    const double x = c.pnts[static_cast<size_t>(2 * b)] - c.pnts[static_cast<size_t>(2 * a)];
    const double y = c.pnts[static_cast<size_t>(2 * b + 1)] - c.pnts[static_cast<size_t>(2 * a + 1)];
    return x * x + y * y;
  };
  int cuts = 0;
  // Each cut makes a chain shorter; the bound only guards against a cycle of equal points.
  for (size_t l = 0; l < chains.size() && cuts < 1 << 20; ++l) {
    bool again = true;
    while (again) {
      again = false;
      const int n = chains[l].npnts();
      for (int f = 1; f + 1 < n && !again; ++f) {
        const uv_chain& L = chains[l];
        // The factor 0.04 is one fifth squared, as seg2 returns squared lengths. If the shorter
        // neighbour has length 0.01, the limit is a distance of 0.002.
        const double lim = 0.04 * std::min(seg2(L, f - 1, f), seg2(L, f, f + 1));
        const double tf[2] = {std::min(base[0], lim), std::min(base[1], lim)};
        const double fu = L.pnts[static_cast<size_t>(2 * f)], fv = L.pnts[static_cast<size_t>(2 * f + 1)];
        for (size_t k = 0; k < chains.size() && !again; ++k) {
          if (k == l) continue;
          const uv_chain& K = chains[k];
          // The first two points of K are tried, each with the limit further reduced by the
          // segments next to it.
          for (int i = 0; i < 2 && i < K.npnts() && !again; ++i) {
            double t[2] = {tf[0], tf[1]};
            if (i > 0) t[0] = std::min(t[0], 0.04 * seg2(K, i - 1, i)), t[1] = std::min(t[1], 0.04 * seg2(K, i - 1, i));
            if (i + 1 < K.npnts()) t[0] = std::min(t[0], 0.04 * seg2(K, i, i + 1)), t[1] = std::min(t[1], 0.04 * seg2(K, i, i + 1));
            const double a = fu - K.pnts[static_cast<size_t>(2 * i)], b = fv - K.pnts[static_cast<size_t>(2 * i + 1)];
            if (a * a <= t[0] && b * b <= t[1]) again = true;
          }
        }
        if (!again) continue;
        // The tail is copied out before push_back, which may move the chains and leave L and K
        // dangling. Point f goes into both parts: with five points and f = 2, the chain keeps
        // points 0 to 2 and the tail gets 2 to 4. References are split alike so that they stay
        // parallel to the points.
        uv_chain tail;
        tail.loop_index = L.loop_index;
        tail.pnts.assign(L.pnts.begin() + 2 * f, L.pnts.end());
        if (!L.refs.empty()) tail.refs.assign(L.refs.begin() + f, L.refs.end());
        chains[l].pnts.resize(2 * static_cast<size_t>(f + 1));
        if (!chains[l].refs.empty()) chains[l].refs.resize(static_cast<size_t>(f + 1));
        chains.push_back(std::move(tail));
        ++cuts;
      }
    }
  }
  return cuts;
}

int simplify_chain(int n, double* points, double sine_limit) {
  if (n < 3) return n;
  std::vector<char> keep(static_cast<size_t>(n), 1);
  int next = n - 1;  // the nearest kept point after the one examined
  const double x2 = sine_limit * sine_limit;
  // Going backwards, a is the direct predecessor, whose own fate is still open, while c has
  // already been kept. The loop bounds leave the first and last points in place.
  for (int k = n - 2; k >= 1; --k) {
    const double* a = points + 2 * (k - 1);
    const double* b = points + 2 * k;
    const double* c = points + 2 * next;
    const double d1[2] = {b[0] - a[0], b[1] - a[1]}, d2[2] = {c[0] - b[0], c[1] - b[1]};
    const double dot = d1[0] * d2[0] + d1[1] * d2[1];
    const double cr = d1[0] * d2[1] - d1[1] * d2[0];
    const double l1 = d1[0] * d1[0] + d1[1] * d1[1], l2 = d2[0] * d2[0] + d2[1] * d2[1];
    // This compares squared sines without dividing. For (0,0), (1,0), (2,0.01) and a limit of
    // 0.02, cr squared is 0.0001 against about 0.0004, so the middle point goes. A fold back or a
    // repeated point has no positive dot product and is kept.
    if (dot > 0.0 && x2 * l1 * l2 >= cr * cr)
      keep[static_cast<size_t>(k)] = 0;
    else
      next = k;
  }
  int m = 0;
  // m does not overtake k, so a point is read before its slot is overwritten.
  for (int k = 0; k < n; ++k) {
    if (!keep[static_cast<size_t>(k)]) continue;
    points[2 * m] = points[2 * k];
    points[2 * m + 1] = points[2 * k + 1];
    ++m;
  }
  return m;
}

int surface_grid_eval(const double uv[2], const surface_record* sr, float out[3], int mode) {
  const param_surface* s = as_param_surface(sr);
  if (!s) return 0;
  if (mode != 1) {
    if (!s->spline) return 0;
    const float f[2] = {static_cast<float>(uv[0]), static_cast<float>(uv[1])};
    eval_surface_f(*s->spline, f, out, nullptr, 0);
    return 1;
  }
  if (s->grid_nu < 2 || s->grid_nv < 2) return 0;
  const int ku = grid_cell(s->grid_u, uv[0]), kv = grid_cell(s->grid_v, uv[1]);
  const float tu = static_cast<float>((uv[0] - s->grid_u[static_cast<size_t>(ku)]) /
                                      (s->grid_u[static_cast<size_t>(ku + 1)] - s->grid_u[static_cast<size_t>(ku)]));
  const float tv = static_cast<float>((uv[1] - s->grid_v[static_cast<size_t>(kv)]) /
                                      (s->grid_v[static_cast<size_t>(kv + 1)] - s->grid_v[static_cast<size_t>(kv)]));
  auto at = [&](int i, int j) {
    // Grid points are stored with the u index running fastest, three floats each.
    return s->grid_points.data() + 3 * (static_cast<size_t>(i) + static_cast<size_t>(j) * static_cast<size_t>(s->grid_nu));
  };
  const float *p00 = at(ku, kv), *p10 = at(ku + 1, kv), *p01 = at(ku, kv + 1), *p11 = at(ku + 1, kv + 1);
  for (int k = 0; k < 3; ++k)
    out[k] = (p11[k] * tv + p10[k] * (1 - tv)) * tu + (p00[k] * (1 - tv) + p01[k] * tv) * (1 - tu);
  return 1;
}

}  // namespace gridbrick
