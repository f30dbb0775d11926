// Eigenvalues of general real matrices: balancing by powers of two, reduction to Hessenberg
// form by stabilised elementary similarity transformations, and the Francis double-shift QR
// iteration. Eigenvectors are not formed.
#include <algorithm>
#include <cmath>

#include "geoprim/tv_matrix.h"

namespace gridbrick {

namespace {

// Finds the eigenvalues of a square matrix in three steps that must run in order: balance, reduce
// to Hessenberg form, then iterate with shifted QR. Each step is a template core that reaches its
// entries through an accessor, so plain row-major arrays and tvMatrix objects share one algorithm.
// The cores overwrite their input; the const methods copy first and work on the copy. Only
// hqr_in_place chains all three steps, while the array functions leave the order to the caller.
constexpr double eps = 2.220446049250313e-16;

// Dividing row i by f and multiplying column i by the same f is a similarity transformation, so
// the eigenvalues stay. As f is a power of two, the scaling adds no rounding error short of
// underflow or overflow. Passes repeat until none rescales anything.
template <class Acc>
void balance_core(int n, Acc a) {
  bool changed = true;
  while (changed) {
    changed = false;
    for (int i = 0; i < n; i++) {
      double c = 0.0, r = 0.0;
      for (int j = 0; j < n; j++)
        if (j != i) {
          c += std::fabs(a(j, i));
          r += std::fabs(a(i, j));
        }
      // A sum of zero would never leave the doubling or halving loops below, so such an index is
      // skipped.
      if (!(c > eps && r > eps)) continue;
      double f = 1.0, s = c + r;
      while (c < r / 2.0) {
        f *= 2.0;
        c *= 2.0;
      }
      while (c > 2.0 * r) {
        f /= 2.0;
        c /= 4.0;
      }
      if ((c + r) / f < 0.95 * s) {
        changed = true;
        double g = 1.0 / f;
        for (int j = 0; j < n; j++) a(i, j) *= g;
        for (int j = 0; j < n; j++) a(j, i) *= f;
      }
    }
  }
}

// Gaussian elimination turned into a similarity: each row operation is matched by the inverse
// column operation. The multipliers stay stored below the subdiagonal, so the result is Hessenberg
// only once those entries are ignored or cleared.
template <class Acc>
void hessenberg_core(int n, Acc a) {
  for (int i = 1; i + 1 < n; i++) {
    double x = 0.0;
    int p = i;
    for (int k = i; k < n; k++)
      if (std::fabs(a(k, i - 1)) > std::fabs(x)) {
        x = a(k, i - 1);
        p = k;
      }
    if (p != i) {
      // Taking the largest entry as pivot keeps each multiplier at most 1 in size: entries 2 and 4
      // swap and give 2 / 4 = 0.5. Columns left of i - 1 hold only old multipliers and need no
      // swap.
      for (int j = i - 1; j < n; j++) std::swap(a(p, j), a(i, j));
      for (int j = 0; j < n; j++) std::swap(a(j, p), a(j, i));
    }
    if (std::fabs(x) > eps) {
      for (int j = i + 1; j < n; j++) {
        double y = a(j, i - 1);
        if (std::fabs(y) > eps) {
          y /= x;
          a(j, i - 1) = y;
          for (int k = i; k < n; k++) a(j, k) -= y * a(i, k);
          for (int k = 0; k < n; k++) a(k, i) += y * a(k, j);
        }
      }
    }
  }
}

// Eigenvalues split off from the bottom: rows 0 to nn are still open, and each turn of the outer
// loop settles one or two of them. Returns 0 if one turn needs more than 30 sweeps; entries of wr
// and wi above nn are then already final.
template <class Acc, class OutR, class OutI>
int hqr_core(int n, Acc a, OutR wr, OutI wi) {
  double anorm = 0.0;
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) anorm += std::fabs(a(i, j));
  int nn = n - 1;
  double t = 0.0;
  double p = 0.0, q = 0.0, r = 0.0, s, w, x, y, z;
  while (nn >= 0) {
    int its = 0;
    int l;
    do {
      for (l = nn; l >= 1; l--) {
        s = std::fabs(a(l - 1, l - 1)) * std::fabs(a(l, l));
        if (s < eps) s = anorm;
        if (std::fabs(a(l, l - 1)) + s == s) break;
      }
      if (l < 0) l = 0;
      x = a(nn, nn);
      // A 1 x 1 block is an eigenvalue once the shifts gathered in t are added back.
      if (l == nn) {
        wr(nn) = x + t;
        wi(nn) = 0.0;
        nn--;
      } else {
        y = a(nn - 1, nn - 1);
        w = a(nn, nn - 1) * a(nn - 1, nn);
        // A 2 x 2 block is solved directly. For rows (4, 1) and (2, 3), p = 0.5, q = 2.25 and z
        // becomes 2, giving 3 + 2 = 5 and 3 - 2 / 2 = 2. A negative q gives a conjugate pair.
        if (l == nn - 1) {
          p = 0.5 * (y - x);
          q = p * p + w;
          z = std::sqrt(std::fabs(q));
          x += t;
          if (q >= 0.0) {
            z = p + tv_sign(p) * z;
            wr(nn - 1) = wr(nn) = x + z;
            if (std::fabs(z) > eps) wr(nn) = x - w / z;
            wi(nn - 1) = wi(nn) = 0.0;
          } else {
            wr(nn - 1) = wr(nn) = x + p;
            wi(nn) = z;
            wi(nn - 1) = -z;
          }
          nn -= 2;
        } else {
          if (its == 30) return 0;
          // Progress has stalled, so an exceptional shift replaces the usual one. What is taken
          // off the diagonal goes into t, or the later eigenvalues would be off by it.
          if (its == 10 || its == 20) {
            t += x;
            for (int i = 0; i <= nn; i++) a(i, i) -= x;
            s = std::fabs(a(nn, nn - 1)) + std::fabs(a(nn - 1, nn - 2));
            y = x = 0.75 * s;
            w = -0.4375 * s * s;
          }
          ++its;
          int m;
          // Looks upwards for the lowest row where the sweep can start because the entry left of
          // it is negligible. p, q and r are the scaled first column of the double-shift product,
          // formed in real arithmetic even for complex shifts.
          for (m = nn - 2; m >= l; m--) {
            z = a(m, m);
            r = x - z;
            s = y - z;
            p = (r * s - w) / a(m + 1, m) + a(m, m + 1);
            q = a(m + 1, m + 1) - z - r - s;
            r = a(m + 2, m + 1);
            s = std::fabs(p) + std::fabs(q) + std::fabs(r);
            p /= s;
            q /= s;
            r /= s;
            if (m == l) break;
            double u = std::fabs(a(m, m - 1)) * (std::fabs(q) + std::fabs(r));
            double v = std::fabs(p) * (std::fabs(a(m - 1, m - 1)) + std::fabs(z) + std::fabs(a(m + 1, m + 1)));
            if (u + v == v) break;
          }
          // Clears the leftover multipliers, which the sweep would otherwise read as part of its
          // bulge.
          for (int i = m + 2; i <= nn; i++) {
            a(i, i - 2) = 0.0;
            if (i != m + 2) a(i, i - 3) = 0.0;
          }
          for (int k = m; k <= nn - 1; k++) {
            if (k != m) {
              p = a(k, k - 1);
              q = a(k + 1, k - 1);
              r = 0.0;
              if (k != nn - 1) r = a(k + 2, k - 1);
              x = std::fabs(p) + std::fabs(q) + std::fabs(r);
              if (x > eps) {
                p /= x;
                q /= x;
                r /= x;
              }
            }
            // Giving s the sign of p keeps p + s from cancelling.
            s = tv_sign(p) * std::sqrt(p * p + q * q + r * r);
            if (std::fabs(s) > eps) {
              if (k == m) {
                if (l != m) a(k, k - 1) = -a(k, k - 1);
              } else {
                a(k, k - 1) = -s * x;
              }
              p += s;
              x = p / s;
              y = q / s;
              z = r / s;
              q /= p;
              r /= p;
              for (int j = k; j <= nn; j++) {
                p = a(k, j) + q * a(k + 1, j);
                if (k != nn - 1) {
                  p += r * a(k + 2, j);
                  a(k + 2, j) -= p * z;
                }
                a(k + 1, j) -= p * y;
                a(k, j) -= p * x;
              }
              // Column k + 2 reaches down to row k + 3, so the update must go that far; this
              // creates the bulge entry the next k removes.
              int mmin = std::min(nn, k + 3);
              for (int i = 0; i <= mmin; i++) {
                p = x * a(i, k) + y * a(i, k + 1);
                if (k != nn - 1) {
                  p += z * a(i, k + 2);
                  a(i, k + 2) -= p * r;
                }
                a(i, k + 1) -= p * q;
                a(i, k) -= p;
              }
            }
          }
        }
      }
    } while (l < nn - 1);
  }
  return 1;
}

auto matrix_acc(tvMatrix& m) {
  return [&m](int i, int j) -> double& { return *m.at(unsigned(i), unsigned(j)); };
}
auto column_acc(tvMatrix& m) {
  return [&m](int i) -> double& { return *m.at(unsigned(i), 0); };
}

}  // namespace

void balance_array(double* a, int n) {
  balance_core(n, [a, n](int i, int j) -> double& { return a[i * n + j]; });
}

void hessenberg_array(double* a, int n) {
  hessenberg_core(n, [a, n](int i, int j) -> double& { return a[i * n + j]; });
}

// Expects a to be in Hessenberg form already and destroys it.
int hqr_array(double* a, int n, double* wr, double* wi) {
  auto acc = [a, n](int i, int j) -> double& { return a[i * n + j]; };
  auto r = [wr](int i) -> double& { return wr[i]; };
  auto im = [wi](int i) -> double& { return wi[i]; };
  return hqr_core(n, acc, r, im);
}

int tvMatrix::balance_in_place() {
  if (nrows != ncols) return 0;
  balance_core(int(nrows), matrix_acc(*this));
  return 0;
}

int tvMatrix::hessenberg_in_place() {
  if (nrows != ncols) return 0;
  hessenberg_core(int(nrows), matrix_acc(*this));
  return 1;
}

// Overwrites this matrix. The caller sizes wr and wi beforehand, as single columns.
int tvMatrix::hqr_in_place(tvMatrix& wr, tvMatrix& wi) {
  if (nrows != ncols) return 0;
  // The outputs must hold one value per eigenvalue.
  if (wr.size() < nrows || wi.size() < nrows || wr.getNcols() != 1 || wi.getNcols() != 1) return 0;
  (void)balance_in_place();
  (void)hessenberg_in_place();
  return hqr_core(int(nrows), matrix_acc(*this), column_acc(wr), column_acc(wi));
}

int tvGenMatrix::balance(tvMatrix& dst) const {
  if (nrows != ncols) return 0;
  copy_to(dst);
  (void)dst.balance_in_place();
  return 0;
}

int tvGenMatrix::hessenberg(tvMatrix& dst) const {
  if (nrows != ncols) return 0;
  copy_to(dst);
  return dst.hessenberg_in_place();
}

int tvGenMatrix::hqr(tvMatrix& work, tvMatrix& wr, tvMatrix& wi) const {
  if (nrows != ncols) return 0;
  copy_to(work);
  return work.hqr_in_place(wr, wi);
}

// Sizes the outputs itself and leaves this matrix unchanged; z gets its size but no eigenvectors.
int tvMatrix::eigenvalues(tvMatrix& wr, tvMatrix& wi, tvMatrix& z) const {
  if (nrows != ncols) return 0;
  tvMatrix work;
  copy_to(work);
  wr.resize(nrows, 1);
  wi.resize(nrows, 1);
  z.resize(nrows, nrows);
  return work.hqr_in_place(wr, wi);
}

}  // namespace gridbrick
