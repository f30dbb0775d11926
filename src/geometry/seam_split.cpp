// Lifting and cutting of pcurves at the seams of closed surfaces, the shift flags, and the refresh
// of a trimmed surface's chains after its pcurves changed.
#include "geometry/seam_split.h"

#include <algorithm>
#include <cmath>

#include "geometry/param_surface.h"
#include "geometry/pcurve_compute.h"
#include "geometry/reference_surface.h"
#include "geometry/surface_copy_trim.h"
#include "geometry/trim_setup.h"

namespace gridbrick {

namespace {

// Where a pcurve leaves through one side of the seam and comes back through the other.
struct seam_point {
  int segment = 0;       // the segment (segment - 1, segment) that crosses
  // Point on the bound where the piece before the crossing ends.
  double leave[2] = {0, 0};
  // Same place seen from the opposite bound, where the next piece starts; it differs from leave
  // only in the crossed coordinate.
  double back[2] = {0, 0};
};

double l1(const double* a, const double* b) { return std::fabs(a[0] - b[0]) + std::fabs(a[1] - b[1]); }

}  // namespace

// Direction 0 or 1 overwrites that one flag, also with zero. Any other direction merges: a flag
// still zero takes its nonzero value and a flag already set stays. Surfaces of neither kind are
// left alone.
void surface_set_shift(surface_record* s, int direction, const int values[2]) {
  uint8_t* pu = nullptr;
  uint8_t* pv = nullptr;
  if (param_surface* p = as_param_surface(s)) {
    pu = &p->shift_u, pv = &p->shift_v;
  } else if (reference_surface* r = as_reference_surface(s)) {
    pu = reinterpret_cast<uint8_t*>(&r->shift_u), pv = reinterpret_cast<uint8_t*>(&r->shift_v);
  }
  if (!pu) return;
  if (direction == 0) {
    *pu = static_cast<uint8_t>(values[0]);
  } else if (direction == 1) {
    *pv = static_cast<uint8_t>(values[1]);
  } else {
    if (*pu == 0 && values[0] != 0) *pu = static_cast<uint8_t>(values[0]);
    if (*pv == 0 && values[1] != 0) *pv = static_cast<uint8_t>(values[1]);
  }
}

// Fills both flags, zero for surfaces of neither kind; the return value is the second flag alone.
int surface_uv_flags(const surface_record* s, int flags[2]) {
  flags[0] = flags[1] = 0;
  if (const param_surface* p = as_param_surface(s)) {
    flags[0] = p->shift_u, flags[1] = p->shift_v;
  } else if (const reference_surface* r = as_reference_surface(s)) {
    flags[0] = r->shift_u, flags[1] = r->shift_v;
  }
  return flags[1];
}

void param_surface_set_shift(param_surface* s, int direction, const int values[2]) {
  surface_set_shift(s, direction, values);
}
void iproj_surface_set_shift(reference_surface* s, int direction, const int values[2]) {
  surface_set_shift(s, direction, values);
}
int param_surface_uv_flags(const param_surface* s, int flags[2]) { return surface_uv_flags(s, flags); }
int iproj_surface_uv_flags(const reference_surface* s, int flags[2]) { return surface_uv_flags(s, flags); }

// Works in one of two ways. In the plain case nodes past a seam are raised by a period inside pc
// and the shift flags are set; otherwise the crossings are collected and the curve is cut into
// pieces there. The result is 1 when nothing was cut, else the number of pieces long enough to
// keep. A choice of 1 or 2 restricts the search to u or v; 0 and values above 2 take both.
int split_pcurves_at_seam(pcurve& pc, surface_record* s, std::vector<std::unique_ptr<pcurve>>* pieces, int single,
                          int choice) {
  if (pieces) pieces->clear();
  if (!s) return 1;
  const double R = pcurve_surface_size(s);
  if (!(R > 0.0)) return 1;
  const pcurve_surface_view view(s);
  if (!view.parametric) return 1;
  const bool ref = view.reference != nullptr;
  // A trimmed surface closed both ways is cut even with choice 0, since this rules out the plain
  // case.
  const bool both = view.trimmed && view.closed[0] && view.closed[1];
  // Share of the period a step must exceed to count as a jump. With period 1, a step from 0.95 to
  // 0.1 is a jump at 0.7 but not at 0.9.
  const double frac = view.trimmed ? 0.9 : 0.7;
  const bool plain = (choice == 0 && !both) || ref;
  const int n = pc.npnts();
  // Returns a reference into pc, so nodes moved for one segment are seen moved by the later
  // segments and by the second direction.
  auto at = [&](int i, int d) -> double& { return pc.pnts[2 * static_cast<size_t>(i) + static_cast<size_t>(d)]; };
  std::vector<seam_point> seams;
  double T = 0.0;
  int shifted[2] = {0, 0};
  for (int d = 0; d < 2; ++d) {
    // Reference surfaces are also examined in a direction that is not closed, because their end
    // nodes may still have to change sides.
    if (!(ref || (n > 2 && view.closed[d]))) continue;
    if (single && n <= 2) continue;
    if (!(choice == 0 || choice > 2 || choice == d + 1)) continue;
    if (n < 2) continue;
    const double lo = view.lo[d], hi = view.hi[d];
    const double period = std::fabs(hi - lo), mid = 0.5 * (lo + hi), threshold = frac * period;
    T += period;
    const int o = 1 - d;
    bool touch = false;
    // A three-point curve may just touch the seam with its middle node. With bounds 0 and 1 and
    // nodes 0.5, 0.99, 0.5 the step is 0.49 and the gap 0.01 is below 0.049, so it counts as
    // touching though no step is long enough to be a jump.
    if (view.trimmed && n == 3) {
      const double x0 = at(0, d), x1 = at(1, d), x2 = at(2, d);
      const double step = std::min(std::fabs(x1 - x0), std::fabs(x1 - x2));
      if (x1 > x0 && x1 > x2 && hi - x1 < step && hi - x1 < 0.1 * step) touch = true;
      if (x1 < x0 && x1 < x2 && x1 - lo < step && x1 - lo < 0.1 * step) touch = true;
    }
    int first_changed = 0, last_changed = 0;
    for (int j = 1; j < n; ++j) {
      if (!view.closed[d] && j != 1 && j != n - 1) continue;
      // Three-point curves on a trimmed surface get at most one crossing per direction, on the
      // first segment and only when touching.
      if (view.trimmed && n == 3 && (j != 1 || !touch)) continue;
      const double x = at(j - 1, d), y = at(j, d);
      bool jumps = touch || std::fabs(x - y) > threshold;
      if (!jumps) continue;
      if (plain) {
        // The jump is a seam crossing only when the moved copy of one end lies near the other.
        double a[2] = {at(j - 1, 0), at(j - 1, 1)}, b[2] = {at(j, 0), at(j, 1)};
        double end[2], copy[2];
        bool from_a;
        // Choose the end to test and its copy. An end already on a bound is copied to the opposite
        // bound; otherwise the end closer to the bound it would leave through is pushed onto that
        // bound.
        if (std::fabs(x - lo) < 1e-9 || std::fabs(x - hi) < 1e-9) {
          from_a = true;
          copy[d] = std::fabs(x - lo) < 1e-9 ? hi : lo;
        } else if (std::fabs(y - lo) < 1e-9 || std::fabs(y - hi) < 1e-9) {
          from_a = false;
          copy[d] = std::fabs(y - lo) < 1e-9 ? hi : lo;
        } else if (y <= x) {
          from_a = std::fabs(x - hi) < std::fabs(y - lo);
          copy[d] = from_a ? hi : lo;
        } else {
          from_a = std::fabs(x - lo) <= std::fabs(y - hi);
          copy[d] = from_a ? lo : hi;
        }
        const double* e = from_a ? a : b;
        end[0] = e[0], end[1] = e[1];
        copy[o] = e[o];
        double pa[3], pb[3], pe[3], pcpy[3];
        const bool ok = view.eval(a, pa) && view.eval(b, pb) && view.eval(end, pe) && view.eval(copy, pcpy);
        if (ok) {
          // Compares, in space, the gap between the two nodes with the gap between the chosen end
          // and its own copy. If the copy moved further than the nodes are apart, the step is
          // ordinary travel across the surface.
          const double ends = std::hypot(std::hypot(pa[0] - pb[0], pa[1] - pb[1]), pa[2] - pb[2]);
          const double moved = std::hypot(std::hypot(pe[0] - pcpy[0], pe[1] - pcpy[1]), pe[2] - pcpy[2]);
          if (moved > ends) jumps = false;
        } else if (!ref) {
          // Without all four points nothing can be compared; a reference surface then keeps the
          // jump, other surfaces drop it.
          jumps = false;
        }
        if (!jumps) continue;
      }
      if (ref) {
        // An end on a bound of a reference surface belongs to the other side of the seam.
        if (j == 1 && (std::fabs(at(0, d) - lo) < 1e-9 || std::fabs(at(0, d) - hi) < 1e-9)) {
          // Only the end node changes sides and the rest stays: with bounds 0 and 1, nodes 0 and
          // 0.9 become 1 and 0.9, so the jump is gone without raising anything.
          at(0, d) = std::fabs(at(0, d) - lo) < 1e-9 ? hi : lo;
          ++first_changed;
          continue;
        }
        if (j == n - 1 && (std::fabs(at(n - 1, d) - lo) < 1e-9 || std::fabs(at(n - 1, d) - hi) < 1e-9)) {
          at(n - 1, d) = std::fabs(at(n - 1, d) - lo) < 1e-9 ? hi : lo;
          ++last_changed;
          continue;
        }
      }
      if (!view.closed[d]) continue;
      if ((!touch && plain) || ref) {
        shifted[d] = 1;
        // The side with the lower value is raised, whether it lies before or after the jump: 0.8,
        // 0.95, 0.05, 0.2 becomes 0.8, 0.95, 1.05, 1.2. Nodes already above the upper bound are
        // skipped, so they are not raised twice.
        const int from = x < y ? 0 : j, to = x < y ? j : n;
        for (int i = from; i < to; ++i)
          if (!(at(i, d) > hi)) at(i, d) += period;
        continue;
      }
      seam_point sp;
      sp.segment = j;
      double other;
      // L is the length of the step taken through the seam, and the other coordinate is
      // interpolated along it. From 0.9 to 0.2 with period 1, L is 0.3 and the seam lies a third
      // of the way. When L vanishes both nodes sit on the seam, and the division is avoided.
      if (x >= mid) {
        const double L = period + (y - x);
        other = L <= 2.220446049250313e-16 ? at(j - 1, o) : at(j - 1, o) + (hi - x) / L * (at(j, o) - at(j - 1, o));
        sp.leave[d] = hi, sp.back[d] = lo;
      } else {
        const double L = period + (x - y);
        other = L <= 2.220446049250313e-16 ? at(j - 1, o) : at(j, o) + (hi - y) / L * (at(j - 1, o) - at(j, o));
        sp.leave[d] = lo, sp.back[d] = hi;
      }
      sp.leave[o] = sp.back[o] = other;
      seams.push_back(sp);
    }
    if (!view.closed[d]) {
      if (first_changed)
        myprintf("first pcurve node index changed in surface %d (index %d) which is not closed\n", s->id, d);
      if (last_changed)
        myprintf("last pcurve node index changed in surface %d (index %d) which is not closed\n", s->id, d);
    }
  }
  // Direction 2 merges, so a flag set by an earlier curve is not cleared by this one.
  if (plain && (shifted[0] || shifted[1])) surface_set_shift(s, 2, shifted);
  if (seams.empty()) return 1;
  // Crossings were gathered direction by direction, but the pieces need them in curve order. Two
  // on one segment give a middle piece with no nodes of its own, only the two seam points.
  std::stable_sort(seams.begin(), seams.end(), [](const seam_point& a, const seam_point& b) { return a.segment < b.segment; });
  const double eps = T * 1.1920928955078125e-7;
  std::vector<std::unique_ptr<pcurve>> kept;
  for (size_t i = 0; i <= seams.size(); ++i) {
    const int first = i == 0 ? 0 : seams[i - 1].segment;
    const int last = i == seams.size() ? n - 1 : seams[i].segment - 1;
    auto piece = std::make_unique<pcurve>();
    std::vector<double>& p = piece->pnts;
    for (int k = first; k <= last; ++k) p.insert(p.end(), {at(k, 0), at(k, 1)});
    // A node within eps of the seam point is replaced by it, which puts the piece exactly on the
    // bound without a duplicate point.
    if (i > 0) {
      const double* b = seams[i - 1].back;
      if (!p.empty() && l1(b, p.data()) <= eps)
        p[0] = b[0], p[1] = b[1];
      else
        p.insert(p.begin(), {b[0], b[1]});
    }
    if (i < seams.size()) {
      const double* l = seams[i].leave;
      if (!p.empty() && l1(l, &p[p.size() - 2]) < eps)
        p[p.size() - 2] = l[0], p[p.size() - 1] = l[1];
      else
        p.insert(p.end(), {l[0], l[1]});
    }
    double len = 0.0, prev[3] = {0, 0, 0};
    for (int k = 0; k < piece->npnts(); ++k) {
      double x[3];
      if (!view.eval(&p[2 * static_cast<size_t>(k)], x)) continue;
      if (k > 0) len += std::hypot(std::hypot(x[0] - prev[0], x[1] - prev[1]), x[2] - prev[2]);
      prev[0] = x[0], prev[1] = x[1], prev[2] = x[2];
    }
    // Length is measured in space, so a piece that is long in (u,v) but shrinks to a point, as at
    // a pole, is dropped. For a surface size of 1000 the limit is 0.002.
    if (pieces && len > R / 500000.0) kept.push_back(std::move(piece));
  }
  // When one piece survives, the curve was not really divided; it replaces the points of pc,
  // except with choice 1 or 2, where pc keeps its own.
  if (kept.size() == 1) {
    if (choice != 1 && choice != 2) pc.pnts = std::move(kept[0]->pnts);
    return 1;
  }
  const int count = static_cast<int>(kept.size());
  if (pieces && count >= 2) *pieces = std::move(kept);
  return count;
}

namespace {

// The travel-weighted mean of coordinate 1 - dir along the coedge's own pcurve (the plain mean of
// its points when it does not travel in dir).
double coedge_mean(const coedge& c, int dir) {
  // A coedge without a pcurve counts as lying at 0.
  if (!c.p_curve || c.p_curve->npnts() < 1) return 0.0;
  const std::vector<double>& p = c.p_curve->pnts;
  const size_t n = p.size() / 2, d = static_cast<size_t>(dir), o = 1 - d;
  double weight = 0.0, sum = 0.0, plain = 0.0;
  for (size_t k = 0; k < n; ++k) {
    plain += p[2 * k + o];
    if (k + 1 < n) {
      // Steps across dir carry no weight: for dir 0 and points (0,1), (3,1), (3,5) the result is
      // 1, where the plain mean would be 7/3.
      const double step = std::fabs(p[2 * (k + 1) + d] - p[2 * k + d]);
      weight += step;
      sum += step * 0.5 * (p[2 * (k + 1) + o] + p[2 * k + o]);
    }
  }
  return weight > 0.0 ? sum / weight : plain / static_cast<double>(n);
}

// Tests each coedge by itself, since a loop's overall mean can hide one that lies elsewhere.
// Missing coedges are skipped and an empty loop passes.
bool coedges_beyond(const loop& lp, int dir, bool above, double value) {
  for (const std::unique_ptr<coedge>& c : lp.coedges) {
    if (!c) continue;
    const double m = coedge_mean(*c, dir);
    if (above ? m < value : m > value) return false;
  }
  return true;
}

// Flattens the loop onto one line of the parameter plane; the coordinate along dir is kept.
void set_other(loop& lp, int dir, double value) {
  const size_t o = static_cast<size_t>(1 - dir);
  for (std::unique_ptr<coedge>& c : lp.coedges)
    if (c && c->p_curve)
      for (size_t k = o; k < c->p_curve->pnts.size(); k += 2) c->p_curve->pnts[k] = value;
}

}  // namespace

// A forward loop lying at the upper bound of the other direction goes to the lower one, a backward
// loop at the lower bound to the upper. This keeps their place in space only where the surface is
// closed in that direction. A negative index means there is no such loop.
void move_wrap_loops_onto_seam(surface_record* s, int dir, int forward_loop, double forward_mean, int backward_loop,
                               double backward_mean) {
  const int o = 1 - dir;
  const pcurve_surface_view view(s);
  const double lo = view.lo[o], hi = view.hi[o];
  // Limits a thousandth of the range inside each bound: 0.999 and 0.001 for a range from 0 to 1.
  const double near_hi = (999 * hi + lo) / 1000, near_lo = (999 * lo + hi) / 1000;
  if (forward_loop >= 0 && forward_loop < s->n_loops && forward_mean >= near_hi &&
      coedges_beyond(*s->loops[forward_loop], dir, true, near_hi))
    set_other(*s->loops[forward_loop], dir, lo);
  if (backward_loop >= 0 && backward_loop < s->n_loops && backward_mean <= near_lo &&
      coedges_beyond(*s->loops[backward_loop], dir, false, near_lo))
    set_other(*s->loops[backward_loop], dir, hi);
}

// Brings chains with values outside the bounds back into one period, cutting them at the seam
// lines. The second direction works on the pieces left by the first, so a chain raised in both is
// cut in both.
void fold_shifted_chains(param_surface* s) {
  const uint8_t shift[2] = {s->shift_u, s->shift_v};
  const int closed[2] = {param_surface_closed_u(s), param_surface_closed_v(s)};
  for (int d = 0; d < 2; ++d) {
    if (!shift[d] || !closed[d]) continue;
    const double lo = param_surface_param_min(s, d), hi = param_surface_param_max(s, d), period = hi - lo;
    if (!(period > 0.0)) continue;
    const double eps = 1e-9 * period;
    const int o = 1 - d;
    std::vector<uv_chain> out;
    for (uv_chain& c : s->root.edit().loops) {
      const int n = c.npnts();
      bool outside = false;
      for (int k = 0; k < n && !outside; ++k) {
        const double x = c.pnts[2 * static_cast<size_t>(k) + static_cast<size_t>(d)];
        outside = x > hi + eps || x < lo - eps;
      }
      if (!outside) {
        out.push_back(std::move(c));
        continue;
      }
      uv_chain piece;
      piece.loop_index = c.loop_index;
      // Refs run parallel to the points, so a point made on a seam gets an empty ref to keep the
      // two in step.
      const bool refs = !c.refs.empty();
      auto add = [&](double x, double y, const coedge_param_ref* r) {
        piece.pnts.push_back(d == 0 ? x : y);
        piece.pnts.push_back(d == 0 ? y : x);
        if (refs) piece.refs.push_back(r ? *r : coedge_param_ref{});
      };
      // Closes the current piece and opens another for the same loop; a piece of fewer than two
      // points is discarded.
      auto restart = [&]() {
        if (piece.npnts() >= 2) out.push_back(std::move(piece));
        piece = uv_chain();
        piece.loop_index = c.loop_index;
      };
      auto X = [&](int k) { return c.pnts[2 * static_cast<size_t>(k) + static_cast<size_t>(d)]; };
      auto Y = [&](int k) { return c.pnts[2 * static_cast<size_t>(k) + static_cast<size_t>(o)]; };
      auto R = [&](int k) { return refs ? &c.refs[static_cast<size_t>(k)] : nullptr; };
      double last_mapped = 0.0;
      for (int k = 1; k < n; ++k) {
        const double a = X(k - 1), b = X(k);
        // The period the segment lies in, from its lower end; a segment reaching past the next
        // seam line is cut there.
        const double q = std::floor((std::min(a, b) + eps - lo) / period);
        const double line = lo + (q + 1) * period;
        const double shift = q * period;
        if (std::max(a, b) > line + eps) {
          // From 0.9 to 1.2 the line is 1 and t is a third: the piece ends at the upper bound, and
          // the next starts at the lower bound and goes on to 0.2. A falling segment swaps the
          // bounds.
          const double t = (line - a) / (b - a), y = Y(k - 1) + t * (Y(k) - Y(k - 1));
          const bool up = b > a;
          const double ma = up ? a - shift : a - shift - period;
          if (piece.npnts() == 0 || std::fabs(last_mapped - ma) > eps) {
            restart();
            add(ma, Y(k - 1), R(k - 1));
          }
          add(up ? hi : lo, y, nullptr);
          restart();
          add(up ? lo : hi, y, nullptr);
          add(up ? b - shift - period : b - shift, Y(k), R(k));
          last_mapped = up ? b - shift - period : b - shift;
          continue;
        }
        const double ma = a - shift, mb = b - shift;
        // A node on a seam line can end one segment at the upper bound and start the next at the
        // lower: 0.8, 1.0, 1.2 maps to 0.8, 1.0 and then 0, 0.2. The mismatch with last_mapped
        // starts a new piece, so no segment runs back across the whole range.
        if (piece.npnts() == 0 || std::fabs(last_mapped - ma) > eps) {
          restart();
          add(ma, Y(k - 1), R(k - 1));
        }
        add(mb, Y(k), R(k));
        last_mapped = mb;
      }
      restart();
    }
    // The old chains were moved from above, so the list is replaced as a whole.
    s->root.edit().loops = std::move(out);
  }
}

// Returns 0 for a surface that is not trimmed, otherwise the error set by the final subsurface
// call.
int refresh_surface_pcurves(surface_record* s, int keep_triangulation) {
  param_surface* p = as_param_surface(s);
  if (!p) return 0;
  (void)keep_triangulation;  // a trimmed surface always drops its triangulation
  param_surface_reset_triangulation(p);
  param_surface_normalize_loops(p, -1.0);
  // Has to come before the extents are taken; a chain still reaching to 1.2 would push the range
  // past the bounds.
  fold_shifted_chains(p);
  if (!p->root.loops().empty()) {
    double mn[2] = {FLT_MAX, FLT_MAX}, mx[2] = {-FLT_MAX, -FLT_MAX};
    for (const uv_chain& c : p->root.loops())
      for (int k = 0; k < c.npnts(); ++k)
        for (int d = 0; d < 2; ++d) {
          mn[d] = std::min(mn[d], c.pnts[2 * static_cast<size_t>(k) + static_cast<size_t>(d)]);
          mx[d] = std::max(mx[d], c.pnts[2 * static_cast<size_t>(k) + static_cast<size_t>(d)]);
        }
    // A direction in which the chains have practically no extent keeps its former range, which
    // avoids an empty interval.
    for (int d = 0; d < 2; ++d)
      if (mx[d] - mn[d] > 1.1920928955078125e-7) p->param_start[d] = mn[d], p->param_end[d] = mx[d];
  }
  int error = 0;
  (void)param_surface_subsurface(p, &error);
  return error;
}

}  // namespace gridbrick
