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

// Column-major views: entry (i, j) of a matrix with leading dimension ld is p[i + j * ld].

// The first index of the largest magnitude (a NaN never replaces the best so far).
int largest_magnitude(int n, const double* x) {
  int best = 0;
  double top = std::fabs(x[0]);
  for (int i = 1; i < n; ++i)
    if (std::fabs(x[i]) > top) {
      top = std::fabs(x[i]);
      best = i;
    }
  return best;
}

// Interchanges rows i and pivots[i] - 1 for i in [first, last) over ncols columns.
void swap_rows(int ncols, double* a, int ld, int first, int last, const int* pivots) {
  for (int i = first; i < last; ++i) {
    const int p = pivots[i] - 1;
    if (p == i) continue;
    for (int j = 0; j < ncols; ++j) std::swap(a[i + j * ld], a[p + j * ld]);
  }
}

// b := L^-1 b for the unit lower triangle of l (m x m), b m x ncols.
void solve_unit_lower(int m, int ncols, const double* l, int ldl, double* b, int ldb) {
  for (int j = 0; j < ncols; ++j) {
    double* c = b + j * ldb;
    for (int k = 0; k < m; ++k)
      if (c[k] != 0.0)
        for (int i = k + 1; i < m; ++i) c[i] = c[i] - c[k] * l[i + k * ldl];
  }
}

// b := U^-1 b for the upper triangle of u (m x m, its own diagonal), b m x ncols.
void solve_upper(int m, int ncols, const double* u, int ldu, double* b, int ldb) {
  for (int j = 0; j < ncols; ++j) {
    double* c = b + j * ldb;
    for (int k = m - 1; k >= 0; --k)
      if (c[k] != 0.0) {
        c[k] = c[k] / u[k + k * ldu];
        for (int i = 0; i < k; ++i) c[i] = c[i] - c[k] * u[i + k * ldu];
      }
  }
}

// c := c - a b, a m x k, b k x n (a negative unit multiple taken first, as the library does).
void subtract_product(int m, int n, int k, const double* a, int lda, const double* b, int ldb, double* c, int ldc) {
  for (int j = 0; j < n; ++j)
    for (int l = 0; l < k; ++l) {
      const double t = -1.0 * b[l + j * ldb];
      for (int i = 0; i < m; ++i) c[i + j * ldc] = c[i + j * ldc] + t * a[i + l * lda];
    }
}

// LU factors of the m x n matrix a in place; info 0 or the first zero pivot (1-based).
void factor(int m, int n, double* a, int ld, int* pivots, int* info) {
  *info = 0;
  if (m == 0 || n == 0) return;
  if (m == 1) {
    pivots[0] = 1;
    if (a[0] == 0.0) *info = 1;
    return;
  }
  if (n == 1) {
    const int p = largest_magnitude(m, a);
    pivots[0] = p + 1;
    if (a[p] == 0.0) {
      *info = 1;
      return;
    }
    if (p != 0) std::swap(a[0], a[p]);
    if (std::fabs(a[0]) >= DBL_MIN) {
      const double r = 1.0 / a[0];
      for (int i = 1; i < m; ++i) a[i] = r * a[i];
    } else {
      for (int i = 1; i < m; ++i) a[i] = a[i] / a[0];
    }
    return;
  }
  const int n1 = std::min(m, n) / 2, n2 = n - n1;
  int sub = 0;
  factor(m, n1, a, ld, pivots, &sub);
  if (*info == 0 && sub > 0) *info = sub;
  double* right = a + n1 * ld;
  swap_rows(n2, right, ld, 0, n1, pivots);
  solve_unit_lower(n1, n2, a, ld, right, ld);
  subtract_product(m - n1, n2, n1, a + n1, ld, right, ld, right + n1, ld);
  factor(m - n1, n2, right + n1, ld, pivots + n1, &sub);
  if (*info == 0 && sub > 0) *info = sub + n1;
  for (int i = n1; i < std::min(m, n); ++i) pivots[i] += n1;
  swap_rows(n1, a, ld, n1, std::min(m, n), pivots);
}

}  // namespace

int small_lu_solve(int m, double* a, int* pivots, double* b) {
  GB_ASSERT(m >= 1 && m <= small_lu_max_order);
  int info = 0;
  factor(m, m, a, m, pivots, &info);
  if (info != 0) return info;
  swap_rows(1, b, m, 0, m, pivots);
  solve_unit_lower(m, 1, a, m, b, m);
  solve_upper(m, 1, a, m, b, m);
  return 0;
}

}  // namespace gridbrick
