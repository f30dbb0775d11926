// The small dense solve of the untangling LP: LU factors by recursive halving of the columns with
// partial pivoting, row interchanges, then the two triangular solves, each step the same
// arithmetic in the same order as the reference LAPACK routines, so the results match theirs bit
// for bit (the LP's pivoting decisions, and with them the untangled mesh, are unchanged).
#include "smoothing/optimiser/small_lu_solve.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

#include "utils/gridbrick_error.h"

namespace gridbrick {

namespace {

// Column-major views: entry (i, j) of a matrix with leading dimension LD is p[i + j * LD]. The
// sizes are template arguments so that the loops of the three- and four-unknown systems unroll.

// The first index of the largest magnitude (a NaN never replaces the best so far).
template <int N>
int largest_magnitude(const double* x) {
  int best = 0;
  double top = std::fabs(x[0]);
  for (int i = 1; i < N; ++i)
    if (std::fabs(x[i]) > top) {
      top = std::fabs(x[i]);
      best = i;
    }
  return best;
}

// Interchanges rows i and pivots[i] - 1 for i in [FIRST, LAST) over NCOLS columns.
template <int NCOLS, int LD, int FIRST, int LAST>
void swap_rows(double* a, const int* pivots) {
  for (int i = FIRST; i < LAST; ++i) {
    const int p = pivots[i] - 1;
    if (p == i) continue;
    for (int j = 0; j < NCOLS; ++j) std::swap(a[i + j * LD], a[p + j * LD]);
  }
}

// b := L^-1 b for the unit lower triangle of l (M x M), b M x NCOLS.
template <int M, int NCOLS, int LD>
void solve_unit_lower(const double* l, double* b) {
  for (int j = 0; j < NCOLS; ++j) {
    double* c = b + j * LD;
    for (int k = 0; k < M; ++k)
      if (c[k] != 0.0)
        for (int i = k + 1; i < M; ++i) c[i] = c[i] - c[k] * l[i + k * LD];
  }
}

// b := U^-1 b for the upper triangle of u (M x M, its own diagonal), b a column of M.
template <int M>
void solve_upper(const double* u, double* c) {
  for (int k = M - 1; k >= 0; --k)
    if (c[k] != 0.0) {
      c[k] = c[k] / u[k + k * M];
      for (int i = 0; i < k; ++i) c[i] = c[i] - c[k] * u[i + k * M];
    }
}

// c := c - a b, a M x K, b K x N (a negative unit multiple taken first, as the library does).
template <int M, int N, int K, int LD>
void subtract_product(const double* a, const double* b, double* c) {
  for (int j = 0; j < N; ++j)
    for (int l = 0; l < K; ++l) {
      const double t = -1.0 * b[l + j * LD];
      for (int i = 0; i < M; ++i) c[i + j * LD] = c[i + j * LD] + t * a[i + l * LD];
    }
}

// LU factors of the M x N matrix a in place; info 0 or the first zero pivot (1-based).
template <int M, int N, int LD>
void factor(double* a, int* pivots, int* info) {
  *info = 0;
  if constexpr (M == 1) {
    pivots[0] = 1;
    if (a[0] == 0.0) *info = 1;
  } else if constexpr (N == 1) {
    const int p = largest_magnitude<M>(a);
    pivots[0] = p + 1;
    if (a[p] == 0.0) {
      *info = 1;
      return;
    }
    if (p != 0) std::swap(a[0], a[p]);
    if (std::fabs(a[0]) >= DBL_MIN) {
      const double r = 1.0 / a[0];
      for (int i = 1; i < M; ++i) a[i] = r * a[i];
    } else {
      for (int i = 1; i < M; ++i) a[i] = a[i] / a[0];
    }
  } else {
    constexpr int mn = std::min(M, N), n1 = mn / 2, n2 = N - n1;
    int sub = 0;
    factor<M, n1, LD>(a, pivots, &sub);
    if (*info == 0 && sub > 0) *info = sub;
    double* right = a + n1 * LD;
    swap_rows<n2, LD, 0, n1>(right, pivots);
    solve_unit_lower<n1, n2, LD>(a, right);
    subtract_product<M - n1, n2, n1, LD>(a + n1, right, right + n1);
    factor<M - n1, n2, LD>(right + n1, pivots + n1, &sub);
    if (*info == 0 && sub > 0) *info = sub + n1;
    for (int i = n1; i < mn; ++i) pivots[i] += n1;
    swap_rows<n1, LD, n1, mn>(a, pivots);
  }
}

template <int M>
int solve_order(double* a, int* pivots, double* b) {
  int info = 0;
  factor<M, M, M>(a, pivots, &info);
  if (info != 0) return info;
  swap_rows<1, M, 0, M>(b, pivots);
  solve_unit_lower<M, 1, M>(a, b);
  solve_upper<M>(a, b);
  return 0;
}

}  // namespace

int small_lu_solve(int m, double* a, int* pivots, double* b) {
  static_assert(small_lu_max_order == 5, "one case per order below");
  switch (m) {
    case 1: return solve_order<1>(a, pivots, b);
    case 2: return solve_order<2>(a, pivots, b);
    case 3: return solve_order<3>(a, pivots, b);
    case 4: return solve_order<4>(a, pivots, b);
    case 5: return solve_order<5>(a, pivots, b);
    default: GB_ASSERT(m >= 1 && m <= small_lu_max_order);
  }
  return 0;
}

}  // namespace gridbrick
