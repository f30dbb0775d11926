// Spikes, turn-backs, small loops and seam stretches taken out of trim loops.
#include "geometry/loop_normalize.h"

#include <algorithm>
#include <cmath>

#include "geometry/construction_loop.h"
#include "geometry/param_surface.h"
#include "geometry/trim_classify.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {

namespace {

// Where segment a0-a1 meets b0-b1: a1 when it is b0 exactly, else their proper crossing (each
// segment's ends strictly on both sides of the other's line); touching ends elsewhere do not count.
bool segments_meet(const double* a0, const double* a1, const double* b0, const double* b1, double out[2]) {
  if (a1[0] == b0[0] && a1[1] == b0[1]) {
    out[0] = a1[0], out[1] = a1[1];
    return true;
  }
  auto side = [](const double* p, const double* q, const double* r) {
    return (q[0] - p[0]) * (r[1] - p[1]) - (q[1] - p[1]) * (r[0] - p[0]);
  };
  const double s1 = side(a0, a1, b0), s2 = side(a0, a1, b1), s3 = side(b0, b1, a0), s4 = side(b0, b1, a1);
  if (!((s1 > 0 && s2 < 0) || (s1 < 0 && s2 > 0)) || !((s3 > 0 && s4 < 0) || (s3 < 0 && s4 > 0))) return false;
  const double t = s3 / (s3 - s4);
  out[0] = a0[0] + t * (a1[0] - a0[0]), out[1] = a0[1] + t * (a1[1] - a0[1]);
  return true;
}

struct uv_list {
  std::vector<double>& p;
  std::vector<int> origin;  // the input index each point stands for
  const double* lo;
  const double* hi;

  int n() const { return static_cast<int>(p.size() / 2); }
  double* at(int i) { return &p[2 * static_cast<size_t>(i)]; }
  bool on_wrap(int i) const {
    if (!lo || !hi) return false;
    const double* q = &p[2 * static_cast<size_t>(i)];
    for (int d = 0; d < 2; ++d)
      if (std::fabs(q[d] - lo[d]) < 1e-9 || std::fabs(q[d] - hi[d]) < 1e-9) return true;
    return false;
  }
  void erase(int from, int to) {  // points from .. to - 1
    if (to <= from) return;
    p.erase(p.begin() + 2 * from, p.begin() + 2 * to);
    origin.erase(origin.begin() + from, origin.begin() + to);
  }
  void set(int i, const double* x) { at(i)[0] = x[0], at(i)[1] = x[1]; }
};

// Whether two (u,v) points meet, measured against the box extents.
bool ends_meet(const double* a, const double* b, const double* ext) {
  const double du = (a[0] - b[0]) / ext[0], dv = (a[1] - b[1]) / ext[1];
  return du * du + dv * dv < 1e-6;
}

// A pcurve whose first (last) step runs the whole period along a line of the other coordinate
// starts (ends) at the seam image of its second (last but one) point. When the neighbouring
// pcurve of the loop meets it at that second point, the image is taken out so that the two meet.
// When the neighbour meets the image instead the step is a boundary of its own (a rim given as
// one step round a cylinder, a ring closing across the seam) and stays.
void drop_seam_image_ends(loop& lp, const double* ext, int closed_u, int closed_v) {
  const int n = lp.ncoedges();
  const double t[2] = {std::max(1e-8 * ext[0], 1e-10), std::max(1e-8 * ext[1], 1e-10)};
  const int closed[2] = {closed_u, closed_v};
  for (int i = 0; i < n; ++i) {
    pcurve* pc = lp.coedges[static_cast<size_t>(i)] ? lp.coedges[static_cast<size_t>(i)]->p_curve.get() : nullptr;
    if (!pc) continue;
    for (int k = 0; k < 2; ++k) {
      if (!closed[k]) continue;
      for (int end = 0; end < 2; ++end) {
        std::vector<double>& p = pc->pnts;
        const size_t m = p.size() / 2;
        if (m <= 2) break;
        const size_t a = end == 0 ? 0 : m - 1, b = end == 0 ? 1 : m - 2;
        const double step = std::fabs(p[2 * a + static_cast<size_t>(k)] - p[2 * b + static_cast<size_t>(k)]);
        const double across = std::fabs(p[2 * a + static_cast<size_t>(1 - k)] - p[2 * b + static_cast<size_t>(1 - k)]);
        if (std::fabs(step - ext[k]) > t[k] || across >= t[1 - k]) continue;
        // The neighbour's end at this joint: the previous pcurve's last point, or the next one's first.
        const coedge* nb = lp.coedges[static_cast<size_t>(end == 0 ? (i + n - 1) % n : (i + 1) % n)].get();
        const pcurve* q = nb ? nb->p_curve.get() : nullptr;
        if (!q || q->npnts() < 1) continue;
        const double* qe = end == 0 ? &q->pnts[q->pnts.size() - 2] : q->pnts.data();
        if (!ends_meet(qe, &p[2 * b], ext) || ends_meet(qe, &p[2 * a], ext)) continue;
        p.erase(p.begin() + 2 * static_cast<std::ptrdiff_t>(a), p.begin() + 2 * static_cast<std::ptrdiff_t>(a) + 2);
        if (pc->point_marks.size() == m) pc->point_marks.erase(pc->point_marks.begin() + static_cast<std::ptrdiff_t>(a));
      }
    }
  }
}

// Two pcurves of a surface closed both ways that meet across a corner of the period box (their
// ends a period apart in u and in v): a stretch at the start of the second (or the end of the
// first) that only runs along a seam to the other image of the joint is cut off, so the joint
// is a plain seam crossing. Each pcurve keeps two points at least.
void cut_corner_retrace(pcurve& first, pcurve& second, const double* ext, const double* lo, const double* hi) {
  const double t[2] = {std::max(1e-8 * ext[0], 1e-10), std::max(1e-8 * ext[1], 1e-10)};
  auto on_bound = [&](const double* p, int c) { return std::fabs(p[c] - lo[c]) <= 1e-10 || std::fabs(p[c] - hi[c]) <= 1e-10; };
  // q is an image of p: the same c, the other coordinate the same or a period away.
  auto image_of = [&](const double* q, const double* p, int c) {
    const int o = 1 - c;
    const double d = std::fabs(q[o] - p[o]);
    return std::fabs(q[c] - p[c]) <= 1e-10 && (d <= t[o] || std::fabs(d - ext[o]) <= t[o]);
  };
  // The B-spline parameters of the points follow them (points from .. to - 1 stay).
  auto keep_marks = [](pcurve& pc, size_t from, size_t to) {
    if (pc.point_marks.size() != pc.pnts.size() / 2) return;
    pc.point_marks.resize(to);
    pc.point_marks.erase(pc.point_marks.begin(), pc.point_marks.begin() + static_cast<std::ptrdiff_t>(from));
  };
  for (int c = 0; c < 2; ++c) {
    std::vector<double>& pa = first.pnts;
    std::vector<double>& pb = second.pnts;
    const size_t na = pa.size() / 2, nb = pb.size() / 2;
    if (na < 2 || nb < 2) return;
    const double* A = &pa[2 * (na - 1)];
    const double* B = pb.data();
    if (!(std::fabs(A[0] - B[0]) > 0.99 * ext[0] && std::fabs(A[1] - B[1]) > 0.99 * ext[1])) return;
    if (on_bound(A, c)) {
      size_t hit = 0;
      for (size_t k = 1; k <= nb / 2 && k + 2 <= nb && !hit; ++k)
        if (image_of(&pb[2 * k], A, c)) hit = k;
      if (hit) {
        keep_marks(second, hit, nb);
        pb.erase(pb.begin(), pb.begin() + 2 * static_cast<std::ptrdiff_t>(hit));
        continue;
      }
    }
    if (on_bound(B, c)) {
      size_t hit = 0;
      for (size_t k = na - 2; k >= na / 2 && k >= 1 && !hit; --k)
        if (image_of(&pa[2 * k], B, c)) hit = k;
      if (hit) {
        keep_marks(first, 0, hit + 1);
        pa.resize(2 * (hit + 1));
      }
    }
  }
}

}  // namespace

int simplify_uv_points(std::vector<double>& pts, std::vector<coedge_param_ref>* refs, const double* scale, int ring,
                       double tol, const double* wrap_lo, const double* wrap_hi) {
  const int n0 = static_cast<int>(pts.size() / 2);
  GB_ASSERT(n0 > 1);
  uv_list L{pts, {}, wrap_lo, wrap_hi};
  L.origin.resize(static_cast<size_t>(n0));
  for (int i = 0; i < n0; ++i) L.origin[static_cast<size_t>(i)] = i;
  // 1. The ring's ends meet where its last and first segments join.
  if (ring && n0 > 3 && !L.on_wrap(0) && !L.on_wrap(n0 - 1)) {
    double J[2];
    if (pcurve_joint(L.at(n0 - 2), L.at(n0 - 1), L.at(0), L.at(1), scale, J)) {
      L.set(0, J);
      L.set(n0 - 1, J);
    }
  }
  // 2. The walk: repeated points go, a step turning back replaces the point it turns at.
  std::vector<double> out;
  std::vector<int> from;
  out.reserve(pts.size());
  auto kept = [&](int k) { return &out[2 * static_cast<size_t>(k)]; };
  auto wrap_point = [&](const double* q) {
    if (!wrap_lo || !wrap_hi) return false;
    for (int d = 0; d < 2; ++d)
      if (std::fabs(q[d] - wrap_lo[d]) < 1e-9 || std::fabs(q[d] - wrap_hi[d]) < 1e-9) return true;
    return false;
  };
  auto push = [&](int i) {
    out.push_back(L.at(i)[0]);
    out.push_back(L.at(i)[1]);
    from.push_back(L.origin[static_cast<size_t>(i)]);
  };
  push(0);
  for (int i = 1; i < n0; ++i) {
    const double* a = L.at(i);
    const int m = static_cast<int>(from.size());
    const double* b = kept(m - 1);
    const double* c = m >= 2 ? kept(m - 2) : nullptr;
    int kind = uv_step_kind(a, b, c, scale, tol);
    // Points on the wrap box are neither dropped nor moved.
    if (wrap_point(a) || (kind == -1 && wrap_point(b))) kind = 1;
    if (kind == 0) {
      // The last input point always ends the output.
      if (i == n0 - 1 && m >= 2 && !wrap_point(b)) {
        out[out.size() - 2] = a[0], out[out.size() - 1] = a[1];
        from.back() = L.origin[static_cast<size_t>(i)];
      } else if (i == n0 - 1) {
        push(i);
      }
      continue;
    }
    if (kind == -1) {
      out[out.size() - 2] = a[0], out[out.size() - 1] = a[1];
      from.back() = L.origin[static_cast<size_t>(i)];
      // Back along the way it came: kept points the new step still does not pass go too.
      while (from.size() >= 3) {
        const int k = static_cast<int>(from.size());
        if (wrap_point(kept(k - 2))) break;
        if (uv_step_kind(kept(k - 1), kept(k - 2), kept(k - 3), scale, tol) == 1) break;
        out.erase(out.begin() + 2 * (k - 2), out.begin() + 2 * (k - 1));
        from.erase(from.begin() + (k - 2));
      }
      continue;
    }
    push(i);
  }
  if (from.size() < 2) {
    // Everything fell onto one point: the two ends stay.
    out = {pts[0], pts[1], pts[pts.size() - 2], pts[pts.size() - 1]};
    from = {0, n0 - 1};
  }
  pts.swap(out);
  L.origin.swap(from);
  // 3. Small loops: a segment crossing one of the next few cuts off what lies between.
  for (int j = 0; L.n() >= 5 && j + 3 < L.n(); ++j) {
    for (int k = j + 3; k <= j + 5 && k < L.n(); ++k) {
      bool wrap = false;
      for (int q = j; q <= k; ++q) wrap = wrap || L.on_wrap(q);
      if (wrap) continue;
      double X[2];
      if (!segments_meet(L.at(j), L.at(j + 1), L.at(k - 1), L.at(k), X)) continue;
      L.set(j + 1, X);
      L.erase(j + 2, k);
      break;
    }
  }
  // 4. A ring whose ends overlap across its start: the overlap goes.
  if (ring && L.n() >= 5) {
    const int n = L.n();
    double X[2];
    bool wrap = L.on_wrap(0) || L.on_wrap(1) || L.on_wrap(2) || L.on_wrap(n - 2) || L.on_wrap(n - 1);
    if (!wrap && segments_meet(L.at(1), L.at(2), L.at(n - 2), L.at(n - 1), X)) {
      L.set(0, X);
      L.erase(1, 2);
      L.set(L.n() - 1, X);
    }
    const int m = L.n();
    wrap = m < 5 || L.on_wrap(0) || L.on_wrap(1) || L.on_wrap(m - 3) || L.on_wrap(m - 2) || L.on_wrap(m - 1);
    if (!wrap && segments_meet(L.at(0), L.at(1), L.at(m - 3), L.at(m - 2), X)) {
      L.set(0, X);
      L.erase(m - 1, m);
      L.set(L.n() - 1, X);
    }
  }
  GB_ASSERT(L.n() > 1);
  if (refs && refs->size() == static_cast<size_t>(n0)) {
    std::vector<coedge_param_ref> r;
    r.reserve(L.origin.size());
    for (int o : L.origin) r.push_back((*refs)[static_cast<size_t>(o)]);
    refs->swap(r);
  }
  return L.n();
}

void uv_chain_simplify(uv_chain& chain, const double* scale, double a, double b) {
  if (chain.npnts() < 2) return;
  const std::vector<double> pts = chain.pnts;
  const std::vector<coedge_param_ref> refs = chain.refs;
  std::vector<coedge_param_ref>* r = chain.refs.empty() ? nullptr : &chain.refs;
  const int n = simplify_uv_points(chain.pnts, r, scale, 1, a, nullptr, nullptr);
  if (pts.size() / 2 > 2 && a > b && b > 0 && n <= 2) {
    chain.pnts = pts;
    chain.refs = refs;
    (void)simplify_uv_points(chain.pnts, r, scale, 1, b, nullptr, nullptr);
  }
}

void pcurve_fit_to_seam(pcurve& pc, const double* extents, int single, surface_record* s, const pcurve* next,
                        const pcurve* previous, int closed_u, int closed_v) {
  const trim_frame f(s);
  if (!f.parametric || pc.npnts() < 2) return;
  const int closed[2] = {closed_u, closed_v};
  const int n = pc.npnts();
  if (n > 2 && !single) {
    for (int d = 0; d < 2; ++d) {
      if (!closed[d]) continue;
      const double lo = f.start[d], hi = f.end[d], band = 0.001 * (hi - lo);
      bool near_lo = false, near_hi = false, all = true;
      for (int k = 0; k < n && all; ++k) {
        const double x = pc.pnts[2 * static_cast<size_t>(k) + static_cast<size_t>(d)];
        const bool a = std::fabs(x - lo) <= band, b = std::fabs(x - hi) <= band;
        near_lo = near_lo || a;
        near_hi = near_hi || b;
        all = a || b;
      }
      if (!all || !near_lo || !near_hi || !next || !previous || next->npnts() < 1 || previous->npnts() < 1) continue;
      const double pe = previous->pnts[previous->pnts.size() - 2 + static_cast<size_t>(d)];
      const double nf = next->pnts[static_cast<size_t>(d)];
      double to = 0.0;
      if (pe < lo + band && nf < lo + band)
        to = lo;
      else if (pe > lo + band && nf > lo + band)
        to = hi;
      else
        continue;
      for (int k = 0; k < n; ++k) pc.pnts[2 * static_cast<size_t>(k) + static_cast<size_t>(d)] = to;
    }
  }
  const bool wrap = (closed_u && !f.shift[0]) || (closed_v && !f.shift[1]);
  const double tol = f.surface && as_param_surface(f.surface) ? 5e-5 : 1e-8;
  std::vector<coedge_param_ref>* none = nullptr;
  // The parameters of a B-spline pcurve's points follow the points kept.
  std::vector<coedge_param_ref> marks;
  const bool marked = pc.point_marks.size() == static_cast<size_t>(n);
  if (marked) {
    marks.resize(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) marks[static_cast<size_t>(k)].t = pc.point_marks[static_cast<size_t>(k)];
  }
  (void)simplify_uv_points(pc.pnts, marked ? &marks : none, extents, single, tol, wrap ? f.start : nullptr,
                           wrap ? f.end : nullptr);
  if (marked) {
    pc.point_marks.resize(marks.size());
    for (size_t k = 0; k < marks.size(); ++k) pc.point_marks[k] = marks[k].t;
  }
}

void loop_normalize(surface_record* s, loop& lp, int is_first, const double* ext, const double* box_lo,
                    const double* box_hi, int closed_u, int closed_v) {
  const int n = lp.ncoedges();
  if (n < 1) return;
  for (int i = 0; i < n; ++i) {
    coedge* c = lp.coedges[static_cast<size_t>(i)].get();
    if (!c || !c->p_curve) continue;
    const coedge* nx = lp.coedges[static_cast<size_t>((i + 1) % n)].get();
    const coedge* pv = lp.coedges[static_cast<size_t>((i + n - 1) % n)].get();
    pcurve_fit_to_seam(*c->p_curve, ext, n == 1 ? 1 : 0, s, nx ? nx->p_curve.get() : nullptr,
                       pv ? pv->p_curve.get() : nullptr, closed_u, closed_v);
  }
  if (closed_u || closed_v) drop_seam_image_ends(lp, ext, closed_u, closed_v);
  // A later loop of one straight pcurve on no curve trims nothing (it goes out and back); on a
  // curve it is the curve lying in the face, which the topology builder embeds or cuts along.
  if (n == 1 && !is_first && !closed_u && !closed_v && as_param_surface(s)) {
    const coedge* c = lp.coedges[0].get();
    if (c && !c->curve && c->curve_name.empty() && c->p_curve && c->p_curve->npnts() == 2) {
      lp.coedges.clear();
      return;
    }
  }
  if (n == 1) return;
  for (int i = 0; i < n; ++i) {
    coedge* a = lp.coedges[static_cast<size_t>(i)].get();
    coedge* b = lp.coedges[static_cast<size_t>((i + 1) % n)].get();
    if (!a || !b || !a->p_curve || !b->p_curve || a->p_curve->npnts() < 1 || b->p_curve->npnts() < 1) continue;
    std::vector<double>& pa = a->p_curve->pnts;
    std::vector<double>& pb = b->p_curve->pnts;
    if (closed_u && closed_v && box_lo && box_hi) cut_corner_retrace(*a->p_curve, *b->p_curve, ext, box_lo, box_hi);
    double* A = &pa[pa.size() - 2];
    double* B = pb.data();
    if (closed_u && std::fabs(A[0] - B[0]) > 0.99 * ext[0]) {
      A[1] = B[1] = 0.5 * (A[1] + B[1]);
      continue;
    }
    if (closed_v && std::fabs(A[1] - B[1]) > 0.99 * ext[1]) {
      A[0] = B[0] = 0.5 * (A[0] + B[0]);
      continue;
    }
    if (pa.size() < 4 || pb.size() < 4) continue;
    double J[2];
    if (pcurve_joint(&pa[pa.size() - 4], A, B, B + 2, ext, J) && (J[0] != A[0] || J[1] != A[1] || J[0] != B[0] || J[1] != B[1])) {
      A[0] = B[0] = J[0];
      A[1] = B[1] = J[1];
    }
  }
}

}  // namespace gridbrick
