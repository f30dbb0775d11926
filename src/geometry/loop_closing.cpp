// Loops of parametric surfaces closed in parameter space.
#include "geometry/loop_closing.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "geometry/param_surface.h"
#include "geometry/pcurve_compute.h"
#include "geometry/pcurve_queries.h"
#include "geometry/proj_malloc.h"
#include "geometry/reference_surface.h"
#include "geometry/trim_loop.h"
#include "geometry/trim_setup.h"

namespace gridbrick {

namespace {

double dist3(const double* a, const double* b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// Box corners 0 (u min, v min), 1 (u max, v min), 2 (u max, v max), 3 (u min, v max); -1 none.
int uv_corner(const double p[2], const double lo[2], const double hi[2]) {
  int side[2];
  for (int d = 0; d < 2; ++d) {
    // The corner band is 1e-4 of the extent, so 0.001 for an extent of 10. Both coordinates must
    // fall in a band, else the point is at no corner.
    const double e = static_cast<float>(1e-4 * (hi[d] - lo[d]));
    if (p[d] < lo[d] + e)
      side[d] = 0;
    else if (p[d] > hi[d] - e)
      side[d] = 1;
    else
      return -1;
  }
  static const int corner[2][2] = {{0, 3}, {1, 2}};  // [u side][v side]
  return corner[side[0]][side[1]];
}

// Box sides 0 (v min), 1 (u max), 2 (v max), 3 (u min); -1 inside.
int uv_side(const double p[2], const double lo[2], const double hi[2]) {
  double s[2];
  // Maps the box to -1 .. 1, so the 0.95 limits below leave the outer 2.5% at each end: for 0 ..
  // 100, below 2.5 or above 97.5. The coordinate nearer its bound decides, and u wins a tie.
  for (int d = 0; d < 2; ++d) s[d] = hi[d] > lo[d] ? 2 * (p[d] - lo[d]) / (hi[d] - lo[d]) - 1 : 0.0;
  if (std::fabs(s[1]) > std::fabs(s[0])) return s[1] < -0.95 ? 0 : (s[1] > 0.95 ? 2 : -1);
  return s[0] < -0.95 ? 3 : (s[0] > 0.95 ? 1 : -1);
}

// The meeting point of segment a0-a1 (the end of one pcurve) and b0-b1 (the start of the next),
// in the scale of the parameter extents; false when they do not meet.
bool pcurve_joint(const double* a0, const double* a1, const double* b0, const double* b1, const double scale[2],
                  double out[2]) {
  if (a1[0] == b0[0] && a1[1] == b0[1]) {
    out[0] = a1[0], out[1] = a1[1];
    return true;
  }
  if (scale[0] > 0 && scale[1] > 0) {
    double g[2], sa[2], sb[2];
    for (int d = 0; d < 2; ++d) {
      g[d] = (a1[d] - b0[d]) / scale[d];
      // A gap of nearly the whole extent is a step across the seam, not a meeting.
      if (std::fabs(g[d]) > 0.99) return false;
      sa[d] = (a1[d] - a0[d]) / scale[d];
      sb[d] = (b1[d] - b0[d]) / scale[d];
    }
    const double G = g[0] * g[0] + g[1] * g[1], A = sa[0] * sa[0] + sa[1] * sa[1], B = sb[0] * sb[0] + sb[1] * sb[1];
    // G is a squared relative gap, so 1e-5 is about 0.3% of the extent. Asking it to be shorter
    // than both segments keeps the midpoint from swallowing a tiny one.
    if (G < 1e-5 && G < A && G < B) {
      out[0] = 0.5 * (a1[0] + b0[0]), out[1] = 0.5 * (a1[1] + b0[1]);
      return true;
    }
    if (G < 1e-4) {
      if (G < 2.220446049250313e-16 || A < 2.220446049250313e-16) return false;
      // The gap runs from b0 to a1 (g = a1 - b0); along a it continues a's direction.
      const double gl = std::sqrt(G), al = std::sqrt(A);
      const double ug[2] = {-g[0] / gl, -g[1] / gl}, ua[2] = {sa[0] / al, sa[1] / al};
      // For gaps up to 1%, a is prolonged to b0 when the gap runs forward along it, with a sine
      // below 0.1 (under 6 degrees). Failing that, b is prolonged backwards to a1 by the same
      // test.
      if (ug[0] * ua[0] + ug[1] * ua[1] > 0 && std::fabs(ug[0] * ua[1] - ug[1] * ua[0]) < 0.1) {
        out[0] = b0[0], out[1] = b0[1];
        return true;
      }
      if (B >= 2.220446049250313e-16) {
        const double bl = std::sqrt(B), ub[2] = {sb[0] / bl, sb[1] / bl};
        if (ug[0] * ub[0] + ug[1] * ub[1] > 0 && std::fabs(ug[0] * ub[1] - ug[1] * ub[0]) < 0.1) {
          out[0] = a1[0], out[1] = a1[1];
          return true;
        }
      }
    }
  }
  // The side tests below let collinear segments through, so segments with disjoint boxes are
  // turned away first.
  for (int d = 0; d < 2; ++d)
    if (std::max(a0[d], a1[d]) < std::min(b0[d], b1[d]) || std::max(b0[d], b1[d]) < std::min(a0[d], a1[d])) return false;
  auto side = [](const double* p, const double* q, const double* x) {
    return (q[0] - p[0]) * (x[1] - p[1]) - (q[1] - p[1]) * (x[0] - p[0]);
  };
  const double s0 = side(a0, a1, b0), s1 = side(a0, a1, b1), t0 = side(b0, b1, a0), t1 = side(b0, b1, a1);
  if (s0 * s1 > 0 || t0 * t1 > 0) return false;
  const double den = (a1[0] - a0[0]) * (b1[1] - b0[1]) - (a1[1] - a0[1]) * (b1[0] - b0[0]);
  if (den == 0.0) return false;
  // Fraction along a0-a1. For (0,0)-(2,2) and (0,2)-(2,0), den is -8 and the numerator -4, so t is
  // 0.5 and the point (1,1).
  const double t = ((b0[0] - a0[0]) * (b1[1] - b0[1]) - (b0[1] - a0[1]) * (b1[0] - b0[0])) / den;
  out[0] = a0[0] + t * (a1[0] - a0[0]), out[1] = a0[1] + t * (a1[1] - a0[1]);
  return true;
}

bool single_embedded(const loop* lp) { return lp && lp->first_word == 0 && lp->ncoedges() == 1; }

// This and last_point point into the pcurve's own storage: writing through them moves its end, and
// resizing pnts invalidates them.
double* first_point(coedge* c) { return c && c->p_curve && c->p_curve->npnts() > 0 ? c->p_curve->pnts.data() : nullptr; }
double* last_point(coedge* c) {
  return c && c->p_curve && c->p_curve->npnts() > 0 ? &c->p_curve->pnts[c->p_curve->pnts.size() - 2] : nullptr;
}

// Working state for one surface. lo, hi and tol must be final before split_windings or close_gaps
// runs, as every joint test uses them.
struct closing {
  surface_record* s;
  pcurve_surface_view view;
  double lo[2], hi[2], tol;

  // May move a or b onto the seam, so passing pcurve ends edits the pcurves. Pass copies for a
  // mere question.
  bool joined(double* a, double* b) {
    double d;
    return uv_points_joined(a, b, s, tol, &d, lo, hi) != 0;
  }
  bool on_seam(double x, int d) const { return std::fabs(x - lo[d]) <= 1e-9 || std::fabs(x - hi[d]) <= 1e-9; }

  // A coedge whose pcurve can follow P (whose end is f): its start is joined to f, or it lies within
  // 50 tol of f in space and meets P; then both ends move to the meeting point.
  bool follows(coedge* P, coedge* c) {
    double* f = last_point(P);
    double* g = first_point(c);
    if (!f || !g) return false;
    if (joined(f, g)) return true;
    double x[3], y[3];
    if (!view.eval(f, x) || !view.eval(g, y) || dist3(x, y) > 50 * tol) return false;
    const pcurve& p = *P->p_curve;
    const pcurve& q = *c->p_curve;
    // f - 2 and g + 2 are read below, so each pcurve needs a second point.
    if (p.npnts() < 2 || q.npnts() < 2) return false;
    const double scale[2] = {hi[0] - lo[0], hi[1] - lo[1]};
    double m[2];
    if (!pcurve_joint(f - 2, f, g, g + 2, scale, m)) return false;
    f[0] = g[0] = m[0], f[1] = g[1] = m[1];
    return true;
  }

  // Splits loops that wind several times round closed direction d. A run of coedges ends where it
  // comes back to its own start after crossing the seam; with six coedges and run ends 2 and 5,
  // the loop becomes 0..2 and 3..5.
  void split_windings(int d) {
    for (int li = 0; li < s->n_loops; ++li) {
      loop* lp = s->loops[li];
      if (!lp || single_embedded(lp)) continue;
      const int n = lp->ncoedges();
      std::vector<int> run_ends;
      int start = 0;
      bool across = false, broken = false;
      for (int k = 0; k < n && !broken; ++k) {
        coedge* c = lp->coedges[static_cast<size_t>(k)].get();
        if (k == start) {
          const double* p = first_point(c);
          // A run that starts on the seam ends the search, and the loop then stays whole, because
          // the runs found do not reach its last coedge.
          if (!p || on_seam(p[d], d)) broken = true;
          across = false;
          if (broken) break;
        }
        double* e = last_point(c);
        double* rs = first_point(lp->coedges[static_cast<size_t>(start)].get());
        if (!e || !rs) break;
        double e_copy[2] = {e[0], e[1]}, rs_copy[2] = {rs[0], rs[1]};
        if (joined(e_copy, rs_copy)) {
          // Coming back without a seam crossing is an ordinary closed loop, not a winding.
          if (!across) break;
          run_ends.push_back(k);
          start = k + 1;
          continue;
        }
        if (k + 1 >= n) break;
        double* nx = first_point(lp->coedges[static_cast<size_t>(k + 1)].get());
        if (!nx) break;
        // Worked out before joined is called, since that call may itself move e or nx onto the
        // seam.
        const bool crossing = (std::fabs(e[d] - lo[d]) <= 1e-9 && std::fabs(nx[d] - hi[d]) <= 1e-9) ||
                              (std::fabs(e[d] - hi[d]) <= 1e-9 && std::fabs(nx[d] - lo[d]) <= 1e-9);
        if (!joined(e, nx)) break;
        across |= crossing;
      }
      if (run_ends.size() < 2 || run_ends.back() != n - 1) continue;
      // One loop a winding, in place of this one.
      std::vector<loop*> made;
      int from = 0;
      for (int end : run_ends) {
        loop* nl = new loop;
        nl->first_word = lp->first_word;
        nl->surface = s;
        for (int k = from; k <= end; ++k) {
          // The back pointer is set first: after the move the old slot is empty.
          lp->coedges[static_cast<size_t>(k)]->lp = nl;
          nl->coedges.push_back(std::move(lp->coedges[static_cast<size_t>(k)]));
        }
        made.push_back(nl);
        from = end + 1;
      }
      lp->coedges.clear();
      delete lp;
      const int extra = static_cast<int>(made.size()) - 1;
      s->loops = static_cast<loop**>(proj_realloc(s->loops, sizeof(loop*) * static_cast<uint64_t>(s->n_loops + extra)));
      // The tail moves up from the back so that no entry is overwritten before it is copied. With
      // li 1 of 3 loops and one extra, entry 2 goes to 3 and the new loops take 1 and 2.
      for (int k = s->n_loops - 1; k > li; --k) s->loops[k + extra] = s->loops[k];
      for (size_t k = 0; k < made.size(); ++k) s->loops[li + static_cast<int>(k)] = made[k];
      s->n_loops += extra;
      // Steps over the loops just made.
      li += extra;
    }
  }

  // Looks for a later coedge that follows coedge i and swaps it into place i + 1. The search
  // starts at i + 2 because the caller has already found i + 1 not joined.
  bool reorder(loop* lp, int i) {
    coedge* P = lp->coedges[static_cast<size_t>(i)].get();
    for (int j = i + 2; j < lp->ncoedges(); ++j)
      if (follows(P, lp->coedges[static_cast<size_t>(j)].get())) {
        std::swap(lp->coedges[static_cast<size_t>(i + 1)], lp->coedges[static_cast<size_t>(j)]);
        return true;
      }
    return false;
  }

  // Takes a later loop into loop li when one of its coedges can follow coedge i. The coedges come
  // over cyclically from the match: with m 3 and k 2 the order is 2, 0, 1.
  bool merge(int li, int i) {
    loop* lp = s->loops[li];
    coedge* P = lp->coedges[static_cast<size_t>(i)].get();
    for (int lj = li + 1; lj < s->n_loops; ++lj) {
      loop* other = s->loops[lj];
      if (!other || single_embedded(other)) continue;
      const int m = other->ncoedges();
      for (int k = 0; k < m; ++k) {
        if (!follows(P, other->coedges[static_cast<size_t>(k)].get())) continue;
        const size_t first_new = lp->coedges.size();
        for (int q = 0; q < m; ++q) {
          std::unique_ptr<coedge>& c = other->coedges[static_cast<size_t>((k + q) % m)];
          c->lp = lp;
          lp->coedges.push_back(std::move(c));
        }
        // Puts the matching coedge straight after i; the one that stood there takes its slot.
        if (static_cast<size_t>(i + 1) < first_new) std::swap(lp->coedges[static_cast<size_t>(i + 1)], lp->coedges[first_new]);
        other->coedges.clear();
        delete other;
        // The last loop fills the hole, so loop order is not kept. li stays valid because lj is
        // greater.
        s->loops[lj] = s->loops[s->n_loops - 1];
        --s->n_loops;
        return true;
      }
    }
    return false;
  }

  // Last resort for a gap: unless close_seam_gap deals with it, new coedges run along the box
  // sides in the order 0, 1, 2, 3 from f's side to g's. From side 3 to side 1 they pass corners 0
  // and 1, then go on to g.
  void walk_box(loop* lp, int i, double* f, double* g) {
    const double box[4] = {lo[0], lo[1], hi[0], hi[1]};
    if (close_seam_gap(*lp, i, s, box)) return;
    const int sf = uv_side(f, lo, hi), sg = uv_side(g, lo, hi);
    if (sf < 0 || sg < 0) return;
    const double corners[4][2] = {{lo[0], lo[1]}, {hi[0], lo[1]}, {hi[0], hi[1]}, {lo[0], hi[1]}};
    double at[2] = {f[0], f[1]};
    const double to[2] = {g[0], g[1]};
    int where = i;
    for (int side = sf; side != sg; side = (side + 1) % 4) {
      const double* c = corners[(side + 1) % 4];
      coedge* made[2];
      // One call can make up to two coedges; where advances by that number so the next stretch
      // goes in after them.
      insert_seam_coedges(*lp, where, at, c, s, made);
      where += (made[0] ? 1 : 0) + (made[1] ? 1 : 0);
      at[0] = c[0], at[1] = c[1];
    }
    coedge* made[2];
    insert_seam_coedges(*lp, where, at, to, s, made);
  }

  // Tries the remedies from mildest to strongest at each joint, the last coedge being paired with
  // the first. The coedge count is read anew each time, since merging and walking lengthen the
  // loop, and the added coedges' joints are then visited too.
  void close_gaps() {
    const double scale[2] = {hi[0] - lo[0], hi[1] - lo[1]};
    for (int li = 0; li < s->n_loops; ++li) {
      loop* lp = s->loops[li];
      if (!lp || single_embedded(lp)) continue;
      for (int i = 0; i < lp->ncoedges(); ++i) {
        const int n = lp->ncoedges();
        coedge* P = lp->coedges[static_cast<size_t>(i)].get();
        coedge* Q = lp->coedges[static_cast<size_t>((i + 1) % n)].get();
        double* f = last_point(P);
        double* g = first_point(Q);
        if (!f || !g) continue;
        if (joined(f, g)) continue;
        double m[2];
        // m is not used: pcurves that meet count as closed here, and their points stay put.
        if (P->p_curve->npnts() >= 2 && Q->p_curve->npnts() >= 2 && pcurve_joint(f - 2, f, g, g + 2, scale, m)) continue;
        if (i + 1 < n && reorder(lp, i)) continue;
        if (merge(li, i)) continue;
        double fc[2] = {f[0], f[1]}, gc[2] = {g[0], g[1]};
        walk_box(lp, i, fc, gc);
      }
    }
  }
};

// Accepts each triangle and does nothing; the traversals below are run only for the triangulation
// they cause.
int no_triangle(const float*, const float*, const float*, float, void*) { return 0; }

}  // namespace

int uv_points_joined(double a[2], double b[2], surface_record* s, double tol, double* distance, const double lo[2],
                     const double hi[2]) {
  const pcurve_surface_view view(s);
  double pa[3] = {0, 0, 0}, pb[3] = {0, 0, 0};
  const bool ok = view.eval(a, pa) && view.eval(b, pb);
  // A failed evaluation counts as infinitely far, so the next test refuses it.
  const double d = ok ? dist3(pa, pb) : HUGE_VAL;
  if (distance) *distance = d;
  if (!(tol > 0.0 && d <= tol)) return 0;
  bool match[2];
  for (int k = 0; k < 2; ++k) {
    if (view.closed[k]) {
      auto bound = [&](double x) { return std::fabs(x - lo[k]) <= 1e-10 || std::fabs(x - hi[k]) <= 1e-10; };
      // In a closed direction only two points on the bounds match. Equal values inside give no
      // match, yet still end in 1 below, as neither point is then moved.
      match[k] = bound(a[k]) && bound(b[k]);
    } else {
      match[k] = std::fabs(a[k] - b[k]) < 1e-7;
    }
  }
  if (match[0] && match[1]) return 1;
  const int ca = uv_corner(a, lo, hi), cb = uv_corner(b, lo, hi);
  // When b is at the corner after a, the middle of the side between them is checked. If it lies
  // away from a, as on the rim of a cylinder, the side is a real stretch and the points are not
  // joined; if the side shrinks to a point, they can be.
  if (ca >= 0 && cb == (ca + 1) % 4) {
    const double mid[2] = {0.5 * (a[0] + b[0]), 0.5 * (a[1] + b[1])};
    double pm[3];
    if (view.eval(mid, pm) && dist3(pm, pa) > tol) return 0;
  }
  for (int k = 0; k < 2; ++k) {
    if (!view.closed[k]) continue;
    auto bound = [&](double x) { return std::fabs(x - lo[k]) <= 1e-10 || std::fabs(x - hi[k]) <= 1e-10; };
    double* inside = nullptr;
    if (bound(a[k]) && !bound(b[k]))
      inside = b;
    else if (bound(b[k]) && !bound(a[k]))
      inside = a;
    if (!inside) continue;
    // Moves the caller's point to the nearer bound: with 0 .. 6, 5.9 becomes 6 and 0.2 becomes 0.
    inside[k] = std::fabs(inside[k] - lo[k]) <= 0.5 * (hi[k] - lo[k]) ? lo[k] : hi[k];
  }
  return 1;
}

void close_loops_in_parameter_space(surface_record* s, double tol) {
  if (!s) return;
  closing c{s, pcurve_surface_view(s), {0, 0}, {1, 1}, tol};
  if (!c.view.parametric) return;
  int error = 0;
  // The traversal comes first because the box is read from the grid it leaves behind.
  if (param_surface* p = as_param_surface(s)) {
    (void)param_surface_traverse_triangles(p, 0, no_triangle, nullptr, nullptr, &error);
    if (error || p->grid_nu < 2 || p->grid_nv < 2) return;
    c.lo[0] = p->grid_u.front(), c.hi[0] = p->grid_u.back();
    c.lo[1] = p->grid_v.front(), c.hi[1] = p->grid_v.back();
  } else if (reference_surface* r = as_reference_surface(s)) {
    int stop = 0;
    if (traverse_triangles(s, 0, no_triangle, nullptr, nullptr, &stop) != 0) return;
    double range[4];
    surface_param_range(r, range);
    c.lo[0] = range[0], c.hi[0] = range[1], c.lo[1] = range[2], c.hi[1] = range[3];
  } else {
    return;
  }
  if (c.tol == 0.0) {
    float mn[3], mx[3];
    s->bounding_box(mn, mx);
    double e = 0.0;
    for (int k = 0; k < 3; ++k) e = std::max(e, static_cast<double>(mx[k]) - mn[k]);
    c.tol = 0.01 * e;
  }
  // Splitting needs exactly one closed direction, and runs first so that close_gaps works on
  // single windings.
  if (c.view.closed[0] != c.view.closed[1]) c.split_windings(c.view.closed[0] ? 0 : 1);
  c.close_gaps();
}

}  // namespace gridbrick
