// Randomised incremental linear programming (Seidel) and the Park-Miller generator.
#include "geoprim/seidel_lp.h"

#include <cmath>

#include "geoprim/park_miller.h"
#include "geoprim/point_ops.h"

namespace gridbrick {

// Solves linear programs by adding constraints one at a time: seidel_lp keeps an optimum and, when
// a constraint rejects it, reduces the earlier constraints to that constraint's plane and recurses
// one dimension lower, until seidel_lp_2d handles d == 1 as an arc of the unit circle. The lower
// result is lifted back and normalised. The levels share the next/prev order, which must be linked
// beforehand, while each takes its own part of work. The random generator keeps its state in the
// caller's seed; the solver does not call it.
int park_miller_next(int& seed) {
  const int mask = 123459876;
  int s = seed ^ mask;
  int k = s / 127773;
  // Schrage's split gives 16807 * s modulo 2147483647 without overflowing int; a negative
  // intermediate is brought back by adding the modulus.
  s = 16807 * (s - k * 127773) - 2836 * k;
  if (s < 0) s += 2147483647;
  int result = s & 0x7fff;
  seed = s ^ mask;
  return result;
}

void random_permutation(int count, int* perm, int& seed) {
  for (int i = 0; i < count; i++) perm[i] = i;
  for (int j = 0; j < count; j++) {
    unsigned r = unsigned(park_miller_next(seed)) % unsigned(count - j);
    int t = perm[j];
    perm[j] = perm[j + int(r)];
    perm[j + int(r)] = t;
  }
}

namespace {

constexpr float eps = 1e-7f;

inline float dotn(const float* a, const float* b, int n) {
  float s = 0.0f;
  for (int i = 0; i < n; i++) s += a[i] * b[i];
  return s;
}

inline void normalize2(const float in[2], float out[2]) { (void)vec2f_normalize_tol(in, out, eps); }

}  // namespace

// Level k holds three vectors and max_size constraints of k floats each: d = 3 with max_size = 10
// gives 39 + 26 = 65.
int seidel_lp_work_size(int d, int max_size) {
  int total = 0;
  for (int k = d; k >= 2; k--) total += 3 * k + k * max_size;
  return total;
}

void seidel_lp_identity_order(int m, int* next, int* prev) {
  for (int i = 0; i <= m; i++) {
    next[i] = i + 1;
    prev[i] = i - 1;
  }
  if (m >= 0) next[m] = m;
}

int seidel_lp_max_component(const float* a, int d) {
  int best = 0;
  for (int k = 1; k <= d; k++)
    if (std::fabs(a[k]) > std::fabs(a[best])) best = k;
  return best;
}

// Returns the old predecessor so that a running scan can go on from it. Moving 2 in the order 0,
// 1, 2, 3 gives 0, 2, 1, 3 and returns 1, whose next is 3.
int seidel_lp_move_to_front(int i, int* next, int* prev) {
  if (i == 0 || prev[i] == 0) return i;
  int p = prev[i];
  int nx = next[i];
  next[p] = nx;
  prev[nx] = p;
  int first = next[0];
  next[i] = first;
  prev[first] = i;
  next[0] = i;
  prev[i] = 0;
  return p;
}

// Subtracts the multiple of plane that makes component k zero, then drops that component. With
// plane (1, 2), k = 1 and a = (3, 4), c is 2 and out is (1).
void seidel_lp_eliminate(const float* plane, int k, int d, const float* a, float* out) {
  float c = a[k] / plane[k];
  int o = 0;
  for (int l = 0; l <= d; l++)
    if (l != k) out[o++] = a[l] - c * plane[l];
}

void seidel_lp_project(const float* plane, int k, int d, const float* a, float* out) {
  float c = dotn(plane, a, d + 1) / dotn(plane, plane, d + 1);
  int o = 0;
  for (int l = 0; l <= d; l++)
    if (l != k) out[o++] = a[l] - c * plane[l];
}

// Solves plane . out = 0 for the missing component, so plane[k] must not be zero.
void seidel_lp_lift(const float* plane, int k, int d, const float* low, float* out) {
  for (int l = 0; l < k; l++) out[l] = low[l];
  for (int l = k + 1; l <= d; l++) out[l] = low[l - 1];
  float s = 0.0f;
  for (int l = 0; l <= d; l++)
    if (l != k) s += plane[l] * out[l];
  out[k] = -s / plane[k];
}

int seidel_lp_unit(int d, const float* a, float* out) {
  float l2 = dotn(a, a, d + 1);
  if (l2 < float(d + 1) * eps * eps) return 1;
  float f = float(1.0 / std::sqrt(double(l2)));
  for (int i = 0; i <= d; i++) out[i] = a[i] * f;
  return 0;
}

// Takes the part of -n at right angles to w. If almost nothing remains, the objective is constant
// and 3 reports an arbitrary choice.
int seidel_lp_unconstrained(int d, const float* n, const float* w, float* opt) {
  float s = dotn(n, w, d + 1), t = dotn(w, w, d + 1);
  if (t >= eps * eps) {
    float q = s / t;
    for (int i = 0; i <= d; i++) opt[i] = q * w[i] - n[i];
  } else {
    for (int i = 0; i <= d; i++) opt[i] = -n[i];
  }
  if (seidel_lp_unit(d, opt, opt) == 0) return 1;
  opt[d] = 1.0f;
  return 3;
}

void seidel_lp_pick_end(int degenerate, const float L[2], const float R[2], const float n[2], const float w[2],
                        float opt[2]) {
  const float t2 = 2.0f * eps;
  float p1 = dotn(w, L, 2), p2 = dotn(w, R, 2), q1 = dotn(n, L, 2), q2 = dotn(n, R, 2);
  auto set = [opt](const float* v) {
    opt[0] = v[0];
    opt[1] = v[1];
  };
  if (degenerate) {
    set(q2 / p2 <= q1 / p1 ? R : L);
  } else if (std::fabs(p1) >= t2 && std::fabs(p2) >= t2) {
    // w . x changes sign between the ends, so the arc crosses its zero, where the ratio is
    // unbounded; opt becomes w after a quarter turn.
    if (p1 * p2 <= 0.0f) {
      if (p1 <= 0.0f) {
        opt[0] = w[1];
        opt[1] = -w[0];
      } else {
        opt[0] = -w[1];
        opt[1] = w[0];
      }
    } else {
      set(q2 / p2 <= q1 / p1 ? R : L);
    }
  } else if (std::fabs(p1) >= t2) {
    set(q2 * p1 <= 0.0f ? R : L);
  } else if (std::fabs(p2) < t2) {
    set(n[1] * w[0] - n[0] * w[1] <= 0.0f ? R : L);
  } else {
    set(q1 * p2 > t2 ? R : L);
  }
}

// Starts with the half circle of the first usable constraint, counterclockwise from L to R, and
// lets later ones trim an end. Returns 0 when nothing is feasible, 1 for an arc or isolated points
// (degenerate set), 2 without a usable constraint.
int seidel_lp_arc(const float* h, int m, int* next, int* prev, float L[2], float R[2], int* degenerate) {
  const float t2 = 2.0f * eps;
  *degenerate = 0;
  if (m == 0) return 2;
  bool found = false;
  for (int i = 0; i != m; i = next[i]) {
    float u[2];
    if (vec2f_normalize_tol(h + 2 * i, u, eps) == 0) {
      L[0] = u[1], L[1] = -u[0];
      R[0] = -u[1], R[1] = u[0];
      found = true;
      break;
    }
  }
  if (!found) return 2;
  int i = 0;
  for (; i != m; i = next[i]) {
    const float* c = h + 2 * i;
    float a = dotn(c, L, 2), b = dotn(c, R, 2);
    if (b >= t2 && a <= -t2) {
      float v[2] = {c[1], -c[0]};
      normalize2(v, L);
      i = seidel_lp_move_to_front(i, next, prev);
    } else if (a >= t2 && b <= -t2) {
      float v[2] = {-c[1], c[0]};
      normalize2(v, R);
      i = seidel_lp_move_to_front(i, next, prev);
    } else if (a < t2 && b < t2) {
      if (a <= -t2 && b <= -t2) return 0;
      // The inside of the arc is rejected here, so only end points can survive; if one end fails,
      // both become the other.
      if (a <= -t2 || b <= -t2 || c[1] * L[0] - c[0] * L[1] < 0.0f) {
        if (a <= -t2) {
          float v[2] = {R[0], R[1]};
          normalize2(v, L);
        } else if (b <= -t2) {
          float v[2] = {L[0], L[1]};
          normalize2(v, R);
        }
        *degenerate = 1;
        i = seidel_lp_move_to_front(i, next, prev);
        // The move returned the predecessor and break skips the loop's own step, so advance by
        // hand.
        i = next[i];
        break;
      }
    }
  }
  if (!*degenerate) return 1;
  for (; i != m; i = next[i]) {
    const float* c = h + 2 * i;
    float a = dotn(c, L, 2), b = dotn(c, R, 2);
    if (a >= -t2) {
      if (b < -t2) R[0] = L[0], R[1] = L[1];
    } else if (b < -t2) {
      return 0;
    } else {
      L[0] = R[0], L[1] = R[1];
    }
  }
  return 1;
}

int seidel_lp_2d(const float* h, int m, const float* n, const float* w, float* opt, int* next, int* prev) {
  const float e2 = 2.0f * eps * eps;
  float L[2], R[2];
  int flag;
  int r = seidel_lp_arc(h, m, next, prev, L, R, &flag);
  if (r == 0) return 0;
  if (r == 2) return seidel_lp_unconstrained(1, n, w, opt);
  float c = n[0] * w[1] - w[0] * n[1];
  if (std::fabs(c) >= e2) {
    seidel_lp_pick_end(flag, L, R, n, w, opt);
    return 1;
  }
  // n and w are parallel or one is negligible; in this branch the ratio is constant along the arc,
  // so L will do.
  if (dotn(n, n, 2) < e2 || dotn(w, w, 2) > e2) {
    opt[0] = L[0], opt[1] = L[1];
    return 3;
  }
  // With w negligible, least n . x is wanted: -n if it lies inside the arc, else the better end.
  if (flag || n[1] * L[0] - n[0] * L[1] > 0.0f || n[0] * R[1] - n[1] * R[0] > 0.0f) {
    const float* v = dotn(n, L, 2) <= dotn(n, R, 2) ? L : R;
    opt[0] = v[0], opt[1] = v[1];
  } else {
    opt[0] = -n[0], opt[1] = -n[1];
  }
  return 1;
}

int seidel_lp(const float* h, int istart, int m, const float* n, const float* w, int d, float* opt, float* work,
              int* next, int* prev, int max_size) {
  if (d == 1 && m > 0) return seidel_lp_2d(h, m, n, w, opt, next, prev);
  const int dd = d + 1;
  float s_w = dotn(w, w, dd);
  // A start past 0 relies on opt already holding the optimum for the constraints before istart.
  int status = istart == 0 ? seidel_lp_unconstrained(d, n, w, opt) : 1;
  if (m == 0) return status;
  float* low_opt = work;
  float* low_n = work + d;
  float* low_w = work + 2 * d;
  float* low_h = work + 3 * d;
  float* rest = work + 3 * d + d * max_size;
  for (int i = istart; i != m; i = next[i]) {
    const float* hi = h + dd * i;
    if (!(dotn(hi, opt, dd) < -float(dd) * eps)) continue;
    int k = seidel_lp_max_component(hi, d);
    float inv = 1.0f / hi[k];
    for (int j = 0; j != i; j = next[j]) {
      const float* hj = h + dd * j;
      float c = hj[k] * inv;
      float* out = low_h + d * j;
      int o = 0;
      for (int l = 0; l <= d; l++)
        if (l != k) out[o++] = hj[l] - c * hi[l];
    }
    // Eliminating both n and w keeps the ratio unchanged on the plane; a negligible w is passed
    // down as exact zero.
    if (s_w >= float(dd) * eps * eps) {
      seidel_lp_eliminate(hi, k, d, n, low_n);
      seidel_lp_eliminate(hi, k, d, w, low_w);
    } else {
      seidel_lp_project(hi, k, d, n, low_n);
      for (int l = 0; l < d; l++) low_w[l] = 0.0f;
    }
    // i serves as the end marker of the smaller problem: low_h keeps the original indices, so the
    // shared list can be walked up to i.
    status = seidel_lp(low_h, 0, i, low_n, low_w, d - 1, low_opt, rest, next, prev, max_size);
    if (status == 0) return 0;
    seidel_lp_lift(hi, k, d, low_opt, opt);
    // Lifting changes the length, and the violation test above expects a unit vector.
    float l2 = dotn(opt, opt, dd);
    float f = float(1.0 / std::sqrt(double(l2)));
    for (int l = 0; l < dd; l++) opt[l] *= f;
    i = seidel_lp_move_to_front(i, next, prev);
  }
  return status;
}

}  // namespace gridbrick
