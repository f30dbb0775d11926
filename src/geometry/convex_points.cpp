// Separation and distance of convex point sets.
#include "geometry/convex_points.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

namespace gridbrick {

namespace {

// ---- separating slab -------------------------------------------------------------------------

float value(const separating_plane& pl, const float* p) { return pl.n[0] * p[0] + pl.n[1] * p[1] + pl.n[2] * p[2] + pl.d; }

float dotf(const float* n, const float* p) { return n[0] * p[0] + n[1] * p[1] + n[2] * p[2]; }

// The plane halfway between the two side values; the margin keeps a relative safety term so that
// rounding never turns touching sets into separated ones.
float finish_plane(separating_plane* plane, float first, float second) {
  // The offset puts the plane midway between the sides: with first 6 and second 2, d is -4, the
  // nearest points get the values 2 and -2, and the margin is 2 less 0.0006. Margin and values are
  // in units of the normal's length, which need not be 1.
  plane->d = -(first + second) / 2.0f;
  const float safety = 1e-4f * std::max(std::fabs(first), std::fabs(second));
  return (first - second) / 2.0f - safety;
}

// The smallest value over the first-class and the largest over the second-class points.
void side_values(int count, const classified_point* pts, const float* n, float* first, float* second) {
  *first = FLT_MAX;
  *second = -FLT_MAX;
  // A class without points would leave its start value of plus or minus FLT_MAX, so callers pass
  // at least one point of each class.
  for (int i = 0; i < count; ++i) {
    const float v = dotf(n, pts[i].p);
    if (pts[i].cls) *first = std::min(*first, v);
    else *second = std::max(*second, v);
  }
}

int first_class_count(int count, const classified_point* pts) {
  int c = 0;
  for (int i = 0; i < count; ++i) c += pts[i].cls ? 1 : 0;
  return c;
}

// Picks the plane by the number of support points and whether they mix classes. A support of 0
// still reads pts[0], so the array must hold a point; a support of one class goes to
// separating_plane_1, because the other fits need a point on each side.
float base_solution(int support, const classified_point* pts, separating_plane* plane) {
  if (support < 2) return separating_plane_1(support < 1 ? 1 : support, pts, plane, pts[0].cls);
  if (support > 4) return 0.0f;
  const int ones = first_class_count(support, pts);
  if (ones == 0 || ones == support) return separating_plane_1(support, pts, plane, pts[0].cls);
  if (support == 2) return separating_plane_2(pts, plane);
  if (support == 3) return separating_plane_3(pts, plane);
  return separating_plane_4(pts, plane);
}

}  // namespace

// One class alone puts no bound on the slab, so a plane across x is set about 1e10 away and 1e10
// stands for an unlimited margin. A later point of the other class then lies far on the wrong
// side, fails the test in separating_plane_solve and forces a real fit.
float separating_plane_1(int count, const classified_point* pts, separating_plane* plane, int cls) {
  plane->n[0] = 1.0f;
  plane->n[1] = plane->n[2] = 0.0f;
  if (cls) {
    float lo = FLT_MAX;
    for (int i = 0; i < count; ++i) lo = std::min(lo, pts[i].p[0]);
    plane->d = 1e10f - lo;
  } else {
    float hi = -FLT_MAX;
    for (int i = 0; i < count; ++i) hi = std::max(hi, pts[i].p[0]);
    plane->d = -1e10f - hi;
  }
  return 1e10f;
}

// The normal runs from the second-class point to the first and keeps its length. For x values 3
// and 1 it is (2,0,0) and the margin is just under 2; point_sets_separation divides by the length
// 2 and doubles, which gives just under 2, the distance of the points.
float separating_plane_2(const classified_point* pts, separating_plane* plane) {
  const float* a = pts[0].cls ? pts[0].p : pts[1].p;
  const float* b = pts[0].cls ? pts[1].p : pts[0].p;
  for (int k = 0; k < 3; ++k) plane->n[k] = a[k] - b[k];
  return finish_plane(plane, dotf(plane->n, a), dotf(plane->n, b));
}

float separating_plane_3(const classified_point* pts, separating_plane* plane) {
  // Two points of one class span a line; the normal is the part of (first - second) across it.
  const int ones = first_class_count(3, pts);
  // With one first-class point that point is the lone one; with two, the single second-class point
  // is. The sign of w below follows this, so that the normal points to the first class either way.
  const int lone_cls = ones == 1 ? 1 : 0;
  int lone = 0;
  while (pts[lone].cls != lone_cls) ++lone;
  const float* pair[2];
  for (int i = 0, j = 0; i < 3; ++i)
    if (i != lone) pair[j++] = pts[i].p;
  float e[3], w[3];
  for (int k = 0; k < 3; ++k) {
    e[k] = pair[1][k] - pair[0][k];
    w[k] = lone_cls ? pts[lone].p[k] - pair[0][k] : pair[0][k] - pts[lone].p[k];
  }
  const float ee = dotf(e, e), we = dotf(w, e);
  // Scaling by ee avoids a division. With the lone first-class point (0,2,0) and the pair (-1,0,0)
  // and (1,0,0), e is (2,0,0), w is (1,2,0), ee is 4 and we is 2, so the normal is (0,8,0). A
  // coinciding pair gives a zero normal and margin 0.
  for (int k = 0; k < 3; ++k) plane->n[k] = ee * w[k] - we * e[k];
  float first, second;
  side_values(3, pts, plane->n, &first, &second);
  return finish_plane(plane, first, second);
}

float separating_plane_4(const classified_point* pts, separating_plane* plane) {
  const float* a[4];
  const float* b[4];
  int na = 0, nb = 0;
  for (int i = 0; i < 4; ++i) {
    if (pts[i].cls) a[na++] = pts[i].p;
    else b[nb++] = pts[i].p;
  }
  float u[3], v[3];
  // Two against two takes the cross product of one edge from each class; three against one takes
  // the normal of the triangle. The sign depends on the order of the points, hence the flip
  // further down.
  if (na == 2) {
    for (int k = 0; k < 3; ++k) {
      u[k] = a[1][k] - a[0][k];
      v[k] = b[1][k] - b[0][k];
    }
  } else {
    const float* const* three = na == 3 ? a : b;
    for (int k = 0; k < 3; ++k) {
      u[k] = three[1][k] - three[0][k];
      v[k] = three[2][k] - three[0][k];
    }
  }
  float* n = plane->n;
  n[0] = u[1] * v[2] - u[2] * v[1];
  n[1] = u[2] * v[0] - u[0] * v[2];
  n[2] = u[0] * v[1] - u[1] * v[0];
  // Point from the second class to the first.
  if (dotf(n, a[0]) < dotf(n, b[0]))
    for (int k = 0; k < 3; ++k) n[k] = -n[k];
  float first, second;
  side_values(4, pts, n, &first, &second);
  return finish_plane(plane, first, second);
}

// The plane fitted to the support is kept until a point falls inside the slab or on the wrong
// side; that point then joins the support and the plane is fitted again. A margin of exactly 0
// means failure and is passed straight up.
float separating_plane_solve(int support, int n, classified_point* pts, separating_plane* plane) {
  float margin = base_solution(support, pts, plane);
  if (margin == 0.0f) return 0.0f;
  // Each failing point joins the support set: the depth is bounded by the five support points
  // after which no plane separates, so the recursion never runs deep.
  for (int k = support; k < n; ++k) {
    const float v = value(*plane, pts[k].p);
    if (pts[k].cls ? v >= margin : v <= -margin) continue;
    if (support >= 4) return 0.0f;
    // The swap puts the failing point behind the present support and the displaced one at k, which
    // is still among the k + 1 points solved again. The loop then goes on from k + 1 against the
    // new plane.
    std::swap(pts[support], pts[k]);
    margin = separating_plane_solve(support + 1, k + 1, pts, plane);
    if (margin == 0.0f) return 0.0f;
  }
  return margin;
}

float point_sets_separation(int n, classified_point* points) {
  if (n < 1) return 2e10f;
  separating_plane plane;
  float margin = separating_plane_solve(0, n, points, &plane);
  if (margin > 0.0f) {
    const float len = std::sqrt(dotf(plane.n, plane.n));
    // A margin of 1e10 marks an absent class and is no scaled length, so it is not divided and the
    // result becomes 2e10.
    if (len > 0.0f && margin < 1e10f) margin /= len;
  }
  return 2.0f * margin;
}

// ---- hull distance -------------------------------------------------------------------------

double support_point(const float* points, int n, const double dir[3], double out[3]) {
  // n must be at least 1, because the copy at the end reads point 0 even when the loop never ran.
  double best = -DBL_MAX;
  int at = 0;
  for (int i = 0; i < n; ++i) {
    const float* p = points + 3 * i;
    const double v = dir[0] * p[0] + dir[1] * p[1] + dir[2] * p[2];
    if (v > best) {
      best = v;
      at = i;
    }
  }
  for (int k = 0; k < 3; ++k) out[k] = points[3 * at + k];
  return best;
}

double minkowski_support(const float* a, int na, const float* b, int nb, const double dir[3], double out[3]) {
  // The farthest difference a - b along dir pairs the farthest point of a along dir with the
  // farthest point of b against it, so the na * nb differences never have to be formed.
  const double opp[3] = {-dir[0], -dir[1], -dir[2]};
  double pa[3], pb[3];
  const double sa = support_point(a, na, dir, pa);
  const double sb = support_point(b, nb, opp, pb);
  for (int k = 0; k < 3; ++k) out[k] = pa[k] - pb[k];
  return sa + sb;
}

int johnson_closest(const double* y, int size, double out[3], int* members, double* weights) {
  if (size < 2 || size > 4) return -1;
  double dp[4][4];
  for (int i = 0; i < size; ++i)
    for (int j = 0; j < size; ++j) dp[i][j] = y[3 * i] * y[3 * j] + y[3 * i + 1] * y[3 * j + 1] + y[3 * i + 2] * y[3 * j + 2];
  const int full = (1 << size) - 1;
  double det[16][4] = {};
  for (int i = 0; i < size; ++i) det[1 << i][i] = 1.0;
  // Every subset of a set is numerically smaller, so one pass in numeric order sees each subset's
  // determinants complete before they are extended.
  for (int mask = 1; mask <= full; ++mask) {
    int k = 0;
    while (!(mask & (1 << k))) ++k;
    for (int j = 0; j < size; ++j) {
      if (mask & (1 << j)) continue;
      // Here k is the lowest member of the subset. For the points (2,0,0) and (0,2,0), det[3][1]
      // is 1 * (4 - 0) = 4 and det[3][0] is 4 as well, so each weight is 0.5 and the closest point
      // is (1,1,0).
      double s = 0.0;
      for (int i = 0; i < size; ++i)
        if (mask & (1 << i)) s += det[mask][i] * (dp[i][k] - dp[i][j]);
      det[mask | (1 << j)][j] = s;
    }
  }
  // Subsets by size, then in lexicographic order of their members.
  int order[15], n_order = 0;
  for (int mask = 1; mask <= full; ++mask) order[n_order++] = mask;
  auto members_of = [size](int mask, int* m) {
    int c = 0;
    for (int i = 0; i < size; ++i)
      if (mask & (1 << i)) m[c++] = i;
    return c;
  };
  // This differs from numeric order: members 0 and 3 make mask 9, which sorts before members 1 and
  // 2 with mask 6.
  std::sort(order, order + n_order, [&](int x, int z) {
    int mx[4], mz[4];
    const int cx = members_of(x, mx), cz = members_of(z, mz);
    if (cx != cz) return cx < cz;
    return std::lexicographical_compare(mx, mx + cx, mz, mz + cz);
  });
  auto point_of = [&](int mask, double* v, double* sum) {
    *sum = 0.0;
    for (int i = 0; i < size; ++i)
      if (mask & (1 << i)) *sum += det[mask][i];
    v[0] = v[1] = v[2] = 0.0;
    for (int i = 0; i < size; ++i)
      if (mask & (1 << i))
        for (int c = 0; c < 3; ++c) v[c] += det[mask][i] / *sum * y[3 * i + c];
  };
  auto positive = [&](int mask) {
    for (int i = 0; i < size; ++i)
      if ((mask & (1 << i)) && !(det[mask][i] > 0.0)) return false;
    return true;
  };
  int chosen = -1;
  for (int o = 0; o < n_order && chosen < 0; ++o) {
    const int mask = order[o];
    if (!positive(mask)) continue;
    bool ok = true;
    // A point outside the subset that would get a positive weight if added shows that a larger
    // subset lies nearer to the origin; 1e-5 absorbs rounding.
    for (int j = 0; j < size && ok; ++j)
      if (!(mask & (1 << j)) && det[mask | (1 << j)][j] > 1e-5) ok = false;
    if (ok) chosen = mask;
  }
  if (chosen < 0) {
    // Rounding left no subset that passes every test: take the nearest of the admissible ones.
    double best = DBL_MAX;
    for (int o = 0; o < n_order; ++o) {
      const int mask = order[o];
      if (!positive(mask)) continue;
      double v[3], sum;
      point_of(mask, v, &sum);
      const double d = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
      if (d < best) {
        best = d;
        chosen = mask;
      }
    }
    if (chosen < 0) return -1;
  }
  double sum;
  point_of(chosen, out, &sum);
  int c = 0;
  for (int i = 0; i < size; ++i)
    if (chosen & (1 << i)) {
      members[c] = i;
      weights[c] = det[chosen][i] / sum;
      ++c;
    }
  return c;
}

double convex_hull_distance(int na, const float* a, int nb, const float* b) {
  if (na < 1 || nb < 1 || !a || !b) return 0.0;
  double simplex[12];
  int size = 1;
  for (int k = 0; k < 3; ++k) simplex[k] = double(a[k]) - double(b[k]);
  double v[3] = {simplex[0], simplex[1], simplex[2]};
  double w[3] = {v[0], v[1], v[2]};
  double m = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
  double prev = DBL_MAX;
  const long limit = long(na) * long(nb);
  for (long it = 0; it < limit; ++it) {
    if (size >= 2) {
      int members[4];
      double weights[4];
      const int kept = johnson_closest(simplex, size, v, members, weights);
      if (kept < 0) return -1.0;
      // The members come in ascending order, so members[i] is never below i and this copy in place
      // overwrites no point that is still needed.
      for (int i = 0; i < kept; ++i)
        for (int k = 0; k < 3; ++k) simplex[3 * i + k] = simplex[3 * members[i] + k];
      size = kept;
    }
    m = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    if (m == 0.0) return 0.0;
    // A closest point inside a tetrahedron of the difference set: the origin is enclosed.
    if (size == 4) return 0.0;
    const double dir[3] = {-v[0], -v[1], -v[2]};
    const double s = minkowski_support(a, na, b, nb, dir, w);
    // s is minus the smallest v . w over the difference set, so m + s tells how much further
    // towards the origin the set reaches than v does. Near zero, v is already the nearest point.
    if (std::fabs(m + s) < 1e-5) break;
    // The squared distance has to fall in each round. When rounding stops that, the previous value
    // is the result, and the loop cannot cycle.
    if (m >= prev) {
      m = prev;
      break;
    }
    prev = m;
    // A simplex of 4 has returned above, so size is at most 3 and the write stays within the 12
    // doubles.
    for (int k = 0; k < 3; ++k) simplex[3 * size + k] = w[k];
    ++size;
  }
  if (v[0] * w[0] + v[1] * w[1] + v[2] * w[2] <= 0.0) return 0.0;
  return std::sqrt(m);
}

}  // namespace gridbrick
