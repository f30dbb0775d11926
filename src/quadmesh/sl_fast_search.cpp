// Searches of splitting lines in the loop's own plane: the fast searches (a sweep by pseudo-angle
// from each node) and the hidden-line search (exact visibility from each node).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "geoprim/sl_helpers.h"
#include "quadmesh/sl_base.h"
#include "quadmesh/sl_loop_geometry.h"
#include "quadmesh/sl_search.h"
#include "quadmesh/sl_shell.h"
#include "utils/interrupt.h"

namespace gridbrick {

namespace {

// Candidate marks: one bit per unordered pair of positions (a < b, not neighbours), indexed with
// 64-bit arithmetic so that long loops cannot overflow the index.
class pair_marks {
 public:
  // Three nodes or fewer leave no such pairs and an empty table. Otherwise the highest index is (n
  // - 3) * (n - 3), which fits the bits reserved.
  explicit pair_marks(int n) : n_(n) {
    std::int64_t count = n > 3 ? std::int64_t(n - 3) * std::int64_t(n - 2) : 0;
    bits_.assign(std::size_t((count + 63) / 64), 0);
  }
  std::int64_t index(int a, int b) const { return SL_mark_index(n_, a, b); }
  void mark(int a, int b) {
    std::int64_t t = index(a, b);
    bits_[std::size_t(t >> 6)] |= std::uint64_t(1) << (t & 63);
  }
  // Emits the marked pairs in index order (by a, then b).
  void emit(int* ns, int** sl) const {
    int count = 0;
    for (std::uint64_t w : bits_) count += __builtin_popcountll(w);
    *ns = 0;
    if (count == 0) {
      std::free(*sl);
      *sl = nullptr;
      return;
    }
    if (SL_iroc(sl, 2 * count)) SL_prnt(-3, "s wrecked (*ns = %d)\n", count);
    int j = 0;
    for (std::size_t k = 0; k < bits_.size(); k++) {
      std::uint64_t w = bits_[k];
      while (w) {
        int bit = __builtin_ctzll(w);
        w &= w - 1;
        std::int64_t t = std::int64_t(k) * 64 + bit;
        if (j < count) SL_mark_decode(n_, t, &(*sl)[2 * j], &(*sl)[2 * j + 1]);
        j++;
      }
    }
    if (j != count) SL_prnt(-4, "somewhat mysterious (j = %d, ns = %d)\n", j, count);
    *ns = count;
  }

 private:
  int n_;
  std::vector<std::uint64_t> bits_;
};

// u and v are indexed by loop position, not by node number, so a node met twice in the loop has
// two entries.
struct planar_loop {
  std::vector<double> u, v;
  double d = 0, h = 0;
};

// Planar coordinates of the loop in its reference frame; false when there is none.
bool project_loop(const int* loop, double** xyz, int mode, planar_loop& pl) {
  int n = loop[0];
  double X[3], Y[3];
  int status = SL_reference_plane(n, loop + 1, xyz, X, Y, mode, &pl.d, &pl.h, nullptr, 0);
  if (status) return false;
  pl.u.resize(std::size_t(n));
  pl.v.resize(std::size_t(n));
  for (int i = 0; i < n; i++)
    SL_plane_coords(xyz[loop[1 + i]], X, Y, &pl.u[std::size_t(i)], &pl.v[std::size_t(i)], nullptr, nullptr);
  return true;
}

// Answers 1 when the search must stop (stop flag or host interrupt), 2 when the time is up.
int poll(int i, int n, SL_context* ctx, int* status) {
  const SL_params* p = &ctx->p;
  if (i % 10 == 0 && p->run_clock != 0) {
    *status = SL_time_limit(p->time_limit);
    if (*status) return 2;
  }
  if (SL_stop_flag(ctx) || SL_signal_pending()) return 1;
  if (p->progress_reporting != 0 && InterruptCheck(nullptr, i, n, "searching splitting lines", nullptr, 0.2)) return 1;
  return 0;
}

}  // namespace

// Row a starts at a * (n - 3) with b = a + 2. For n = 6 the pair (1, 4) gives 1 * 2 - 2 + 4 = 4.
// Neighbours must stay out: (0, 5) would give 3, the index of (1, 3).
std::int64_t SL_mark_index(int n, int a, int b) { return std::int64_t(a) * (n - 4) - 2 + b; }

// Rows are n - 3 wide, so the quotient is a, and b follows from the index formula: for n = 6, t =
// 4 gives a = 1 and b = 4 - 2 + 2 = 4. Needs n > 3.
void SL_mark_decode(int n, std::int64_t t, int* a, int* b) {
  std::int64_t first = t / (n - 3);
  *a = int(first);
  *b = int(t - first * (n - 4) + 2);
}

// At each node i a forward sweep accepts nodes whose angle rises inside the corner, then a
// backward sweep drops those hidden by later ones. A pair is marked when either end accepts it.
// The result is 1 only after a stop or interrupt; a time-out shows in *status, and in both cases
// the pairs marked so far are emitted. With fewer than 4 nodes or no plane, *sl is left untouched.
int SL_fast_search(const int* loop, double** xyz, int* ns, int** sl, SL_context* ctx, double* loop_ratio,
                   int* status) {
  const SL_params* p = &ctx->p;
  int n = loop[0];
  *ns = 0;
  *status = 0;
  planar_loop pl;
  if (n < 4 || !project_loop(loop, xyz, 3, pl)) return 0;
  if (loop_ratio) *loop_ratio = SL_safe_divide(pl.d, pl.h);
  const std::vector<double>& u = pl.u;
  const std::vector<double>& v = pl.v;
  pair_marks marks(n);
  std::vector<double> w(static_cast<std::size_t>(n - 3));
  bool six = p->six_node_patterns != 0 && n == 6;
  int result = 0;
  for (int i = 0; i < n; i++) {
    int why = poll(i, n, ctx, status);
    if (why == 2) break;
    if (why == 1) {
      result = 1;
      break;
    }
    auto psi = [&](int k) {
      return SL_pseudo_angle(v[std::size_t(k)] - v[std::size_t(i)], u[std::size_t(k)] - u[std::size_t(i)]);
    };
    double an = psi((i + 1) % n);
    double span = an - psi((i + n - 1) % n);
    if (span < 0) span += 4;
    span -= 1e-8;
    double lo = 1e-8;
    bool accepted_before = false, any = false;
    for (int j = 0; j <= n - 4; j++) {
      int k = (i + 2 + j) % n;
      double a = an - psi(k);
      if (a < 0) a += 4;
      if (lo <= a && a <= span && (!six || j == 1)) {
        w[std::size_t(j)] = a;
        lo = a + 1e-8;
        accepted_before = true;
        any = true;
      } else {
        // A rejected node inside the corner is kept negative: it cannot be marked, but it still
        // narrows the view in the backward sweep. Zero takes it out altogether.
        w[std::size_t(j)] = (a < 1e-8 || a > span) ? 0 : -a;
        if (accepted_before && a > span) lo = span;
        accepted_before = false;
      }
    }
    if (!any) continue;
    // With span 1.2 and angles 0.5, 0.9, 0.7 the forward sweep stores 0.5, 0.9, -0.7. Going back,
    // 0.7 lowers span to just under 0.7 without a mark, 0.9 is then too large, and only 0.5 is
    // marked.
    for (int j = n - 4; j >= 0; j--) {
      double wj = w[std::size_t(j)];
      if (wj != 0 && std::fabs(wj) < span) {
        span = std::fabs(wj) - 1e-8;
        int k = (i + 2 + j) % n;
        if (wj >= 0 && loop[1 + i] != loop[1 + k]) marks.mark(i < k ? i : k, i < k ? k : i);
      }
    }
  }
  marks.emit(ns, sl);
  return result;
}

// Differs from SL_fast_search in keeping a margin from the corner's edges and visiting concave
// corners twice, the second time with a margin of a quarter of the corner. Both passes mark into
// one table, so a pair found twice is emitted once.
int SL_fast_search2(const int* loop, double** xyz, int* ns, int** sl, SL_context* ctx, double* loop_ratio,
                    int* status) {
  const SL_params* p = &ctx->p;
  int n = loop[0];
  *ns = 0;
  *status = 0;
  planar_loop pl;
  if (n < 4 || !project_loop(loop, xyz, 3, pl)) return 0;
  if (loop_ratio) *loop_ratio = SL_safe_divide(pl.d, pl.h);
  const std::vector<double>& u = pl.u;
  const std::vector<double>& v = pl.v;
  pair_marks marks(n);
  std::vector<double> w(static_cast<std::size_t>(n - 3));
  bool six = p->six_node_patterns != 0 && n == 6;
  int result = 0;
  bool met_concave = false;
  bool halted = false;
  auto check = [](bool ok, const char* text) {
    if (!ok) SL_prnt(-4, "%s\n", text);
  };
  for (int pass = 1; pass <= 2 && !halted; pass++) {
    if (pass == 2 && !met_concave) break;
    for (int i = 0; i < n; i++) {
      auto psi = [&](int k) {
        return SL_pseudo_angle(v[std::size_t(k)] - v[std::size_t(i)], u[std::size_t(k)] - u[std::size_t(i)]);
      };
      double an = psi((i + 1) % n);
      double span = an - psi((i + n - 1) % n);
      if (span <= 0) span += 4;
      // Adding half centres the corner on 2, which puts the jump between 4 and 0 in the middle of
      // the outside. With span = 3, half is 0.5 and the corner covers 0.5 to 3.5.
      double half = 2 - span / 2;
      bool concave = span > 2.1;
      if (concave) met_concave = true;
      if (pass == 2 && !concave) continue;
      int why = poll(i, n, ctx, status);
      if (why) {
        if (why == 1) result = 1;
        halted = true;
        break;
      }
      // For a corner with span = 3, pass 1 searches from 0.7 to 3.3 and pass 2 from 1.25 to 2.75,
      // the middle half.
      double margin = concave ? (pass == 1 ? 0.2 : span / 4) : (n < 20 ? 1e-8 : 0.2);
      double amax = span + half - margin;
      if (amax <= 0) amax += 4;
      double amin = half + margin;
      check(amax >= 0 && amax <= 4, "amax >= 0 && amax <= 4");
      check(amin >= 0 && amin <= 4, "amin >= 0 && amin <= 4");
      auto angle = [&](int j) {
        double a = an - psi((i + 2 + j) % n) + half;
        if (a < 0) a += 4;
        else if (a > 4) a -= 4;
        check(a >= 0 && a <= 4, "a >= 0 && a <= 4");
        return a;
      };
      double lo = amin, prev = amin;
      int s = n - 4;
      bool any = false;
      for (int j = 0; j <= n - 4; j++) {
        double a = angle(j);
        if (a < lo || a > amax || (six && j != 1)) {
          w[std::size_t(j)] = -a;
          // A step of less than 2 counts as a real crossing of amax, a larger one as the jump
          // between 0 and 4. After a crossing the slots beyond s are not filled for this node.
          if (a - prev < 2 && a > amax && prev < amax) {
            s = j;
            break;
          }
        } else {
          w[std::size_t(j)] = a;
          lo = a + 1e-8;
          any = true;
        }
        prev = a;
      }
      if (!any) continue;
      lo = amin;
      double hi = amax;
      prev = amax;
      for (int j = n - 4; j >= 0; j--) {
        double a;
        // Slots past s may still hold values of an earlier node, so the angle is computed anew and
        // stored negative: it can narrow hi but not be marked.
        if (j > s) {
          a = angle(j);
          w[std::size_t(j)] = -a;
        } else {
          a = std::fabs(w[std::size_t(j)]);
        }
        if (a < lo || a > hi || (six && j != 1)) {
          w[std::size_t(j)] = 0;
          if (prev - a < 2 && a < lo && lo < prev) break;
        } else {
          hi = a - 1e-8;
          int k = (i + 2 + j) % n;
          if (w[std::size_t(j)] >= 0 && loop[1 + i] != loop[1 + k]) {
            int lo_pos = i < k ? i : k, hi_pos = i < k ? k : i;
            std::int64_t t = marks.index(lo_pos, hi_pos);
            if (t >= 0 && t < 2147483647LL) marks.mark(lo_pos, hi_pos);
          }
          if (w[std::size_t(j)] < 0) w[std::size_t(j)] = 0;
        }
        prev = a;
      }
    }
  }
  marks.emit(ns, sl);
  return result;
}

// Tells on which side of the line from c to a the point p lies: 1 for left, -1 for right, 0 within
// the tolerance. With c = (0, 0), a = (1, 0) and p = (0, 2), t = 2 and the answer is 1. The
// tolerance is scaled by R, the largest coordinate difference.
int SL_orientation(double ax, double ay, double cx, double cy, double px, double py, double extra, double tol) {
  double t = (py - cy) * (ax - cx) - (px - cx) * (ay - cy);
  if (extra != 0) t += extra * std::sqrt((px - cx) * (px - cx) + (py - cy) * (py - cy));
  double R = std::fmax(std::fmax(std::fabs(px - cx), std::fabs(py - cy)),
                       std::fmax(std::fmax(std::fabs(ax - cx), std::fabs(ay - cy)), std::fabs(extra)));
  if (tol * R >= std::fabs(t)) return 0;
  return t > 0 ? 1 : -1;
}

// Meets the line from a through c with the segment d-f. With a = (0, 0), c = (1, 0), d = (2, -1),
// f = (2, 1), q = -2 and w = 0.5, so the point is (2, 0) and t = 2: a hit for a ray, a miss for
// the segment a-c. Read x and y only when *hit is 1; near-parallel lines leave them unset.
void SL_ray_segment(int ray, double ax, double ay, double cx, double cy, double dx, double dy, double fx, double fy,
                    double* x, double* y, int* hit, double tol) {
  *hit = 0;
  double ex = cx - ax, ey = cy - ay, sx = fx - dx, sy = fy - dy;
  double q = ey * sx - ex * sy;
  double R = std::fmax(std::fmax(std::fabs(ex), std::fabs(ey)), std::fmax(std::fabs(sx), std::fabs(sy)));
  if (std::fabs(q) <= tol * R) return;
  double w = (ey * (ax - dx) - ex * (ay - dy)) / q;
  if (w < -tol || w > 1 + tol) return;
  *x = dx + w * sx;
  *y = dy + w * sy;
  double t = std::fabs(ex) >= std::fabs(ey) ? (*x - ax) / ex : (*y - ay) / ey;
  if (ray ? t >= -tol : (t >= -tol && t <= 1 + tol)) *hit = 1;
}

// u and v hold nv + 1 vertices, numbered 0 to nv, and vis needs room for as many. vis is filled in
// rising order and *top is its last index, -1 when empty. With nv <= 0 *err is not written.
void SL_visibility(double zu, double zv, int nv, const double* u, const double* v, int* top, int* vis, double tol,
                   int debug, int* err) {
  // Vertex k is visible from the viewpoint z when the open segment z-k crosses no polygon edge
  // and runs inside the polygon (its midpoint is inside). This answers the same vertex set as a
  // visibility-polygon sweep, at a quadratic cost per viewpoint.
  *top = -1;
  if (nv <= 0) return;
  *err = 0;
  if (debug) SL_prnt(1, "nv = %d\n", nv);
  int count = nv + 2;  // polygon: z, 0, 1, ..., nv
  auto px = [&](int k) { return k == 0 ? zu : u[k - 1]; };
  auto py = [&](int k) { return k == 0 ? zv : v[k - 1]; };
  auto inside = [&](double x, double y) {
    bool in = false;
    for (int e = 0; e < count; e++) {
      int f = (e + 1) % count;
      double x0 = px(e), y0 = py(e), x1 = px(f), y1 = py(f);
      if ((y0 > y) != (y1 > y)) {
        double xc = x0 + (y - y0) * (x1 - x0) / (y1 - y0);
        if (xc > x) in = !in;
      }
    }
    return in;
  };
  for (int k = 0; k <= nv; k++) {
    double kx = u[k], ky = v[k];
    if (kx == zu && ky == zv) {
      // The viewpoint's own node met again: the caller decides what a repeated node means.
      vis[++*top] = k;
      continue;
    }
    bool blocked = false;
    for (int e = 0; e < count && !blocked; e++) {
      int f = (e + 1) % count;
      // Edges at the segment's own ends cannot block it.
      if (e == 0 || f == 0 || e == k + 1 || f == k + 1) continue;
      int s1 = SL_orientation(kx, ky, zu, zv, px(e), py(e), 0, tol);
      int s2 = SL_orientation(kx, ky, zu, zv, px(f), py(f), 0, tol);
      int s3 = SL_orientation(px(f), py(f), px(e), py(e), zu, zv, 0, tol);
      int s4 = SL_orientation(px(f), py(f), px(e), py(e), kx, ky, 0, tol);
      if (s1 * s2 < 0 && s3 * s4 < 0) blocked = true;
      // A vertex lying on the open segment blocks the view as well.
      if (!blocked && s1 == 0) {
        double ex = px(e) - zu, ey = py(e) - zv, dx = kx - zu, dy = ky - zv;
        double t = (ex * dx + ey * dy) / (dx * dx + dy * dy);
        if (t > tol && t < 1 - tol) blocked = true;
      }
    }
    // Vertices 0 and nv are the neighbours of z, so their segments are polygon edges with the
    // midpoint on the boundary, where the inside test would decide nothing.
    if (!blocked && k != 0 && k != nv && !inside(0.5 * (zu + kx), 0.5 * (zv + ky))) blocked = true;
    if (!blocked) vis[++*top] = k;
  }
  if (debug) {
    SL_prnt(1, "vis =");
    for (int t = 0; t <= *top; t++) SL_prnt(4, " %d", vis[t]);
    SL_prnt(0, "\n");
  }
}

// Runs SL_visibility from each node in turn. Pairs are stored viewer first and put in order only
// at the end. The list grows by one pair at a time, and *sl stays allocated even when no pair is
// found.
void SL_hidden_line_search(const int* loop, double** xyz, int* ns, int** sl, const SL_params* p, int* err) {
  int n = loop[0];
  *ns = 0;
  *err = 0;
  planar_loop pl;
  project_loop(loop, xyz, 2, pl);
  std::vector<double> u(static_cast<std::size_t>(n)), v(static_cast<std::size_t>(n));
  std::vector<int> vis(static_cast<std::size_t>(n) + 2);
  if (!*sl) {
    *sl = SL_iloc(2);
    if (!*sl) SL_exit(3);
  }
  bool six = p->six_node_patterns != 0 && n == 6;
  for (int i = 0; i < n && !*err; i++) {
    if (p->hidden_line_print_level != 0) SL_prnt(1, "i = %d, nne = %d\n", i, n);
    // Turns the loop so that node i is left out as the viewpoint. With n = 6 and i = 4, vertex 2
    // is position 7 % 6 = 1.
    for (int k = 0; k < n - 1; k++) {
      int pos = (i + 1 + k) % n;
      u[std::size_t(k)] = pl.u[std::size_t(pos)];
      v[std::size_t(k)] = pl.v[std::size_t(pos)];
    }
    int top = -1, e = 0;
    SL_visibility(pl.u[std::size_t(i)], pl.v[std::size_t(i)], n - 2, u.data(), v.data(), &top, vis.data(), 0.0001,
                  int(p->hidden_line_print_level), &e);
    if (e) {
      SL_prnt(3, "hidden-line error\n");
      *err = e;
    }
    for (int t = top; t >= 0; t--) {
      int s = vis[std::size_t(t)];
      if (s < 0 || s == 0 || s == n - 2) continue;
      int j = (i + 1 + s) % n;
      if (six && std::abs(j - i) != 3) continue;
      if (loop[1 + i] == loop[1 + j]) SL_prnt(-4, "selected algorithm doesn't allow non-simple nodes\n");
      // With i < j the pair cannot be in the list yet, because j has not been the viewpoint.
      if (i > j) {
        bool known = false;
        for (int q = 0; q < *ns && !known; q++) known = (*sl)[2 * q] == j && (*sl)[2 * q + 1] == i;
        if (known) continue;
      }
      if (SL_iroc(sl, 2 * (*ns + 1))) {
        SL_prnt(3, "s too small (*ns != %d)\n", *ns);
        return;
      }
      (*sl)[2 * *ns] = i;
      (*sl)[2 * *ns + 1] = j;
      (*ns)++;
    }
  }
  for (int q = 0; q < *ns; q++) SL_order_ints(&(*sl)[2 * q], &(*sl)[2 * q + 1]);
}

}  // namespace gridbrick
