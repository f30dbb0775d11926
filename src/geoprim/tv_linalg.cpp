// Dense linear algebra of the matrix classes: Gauss-Jordan elimination with full pivoting,
// the inverse, Householder QR, Gram-Schmidt, conjugate gradients and the pattern products.
#include <cmath>
#include <vector>

#include "geoprim/tv_matrix.h"

namespace gridbrick {

namespace {

// Solves, inverts, factors and multiplies dense matrices, with the pattern products skipping zero
// entries of a factor. Elimination runs through one accessor-based core shared by the array
// function and the matrix method, and inverse is that method applied to a copy. The two conjugate
// gradient solvers build each step from the small vector helpers mul and axpy. The pattern
// products first collect the nonzero positions of a row or column and then sum over those alone.
// Most routines report success as 1 and failure as 0, but the iterative solvers return a pass
// index or -1.
constexpr double eps = 2.220446049250313e-16;

// Pivot bookkeeping of Gauss-Jordan: on the stack for the small systems solved per vertex,
// on the heap only beyond that.
class pivot_tables {
 public:
  // The three tables lie one after another in a single block of 3 n ints, so n = 16 just fills the
  // 48 on the stack. base_ may point into the object itself, which therefore must not be copied or
  // moved.
  explicit pivot_tables(int n) {
    if (n <= 16) {
      base_ = small_;
    } else {
      heap_.assign(3 * std::size_t(n), 0);
      base_ = heap_.data();
    }
    for (int i = 0; i < 3 * n; i++) base_[i] = 0;
    n_ = n;
  }
  int* ipiv() { return base_; }
  int* indxr() { return base_ + n_; }
  int* indxc() { return base_ + 2 * n_; }

 private:
  int small_[48];
  std::vector<int> heap_;
  int* base_;
  int n_;
};

// Full-pivoting elimination on an accessor: A is n x n, B is n x m.
template <class AccA, class AccB>
int gauss_jordan_core(int n, int m, AccA A, AccB B) {
  pivot_tables t(n);
  int* ipiv = t.ipiv();
  int* indxr = t.indxr();
  int* indxc = t.indxc();
  int irow = 0, icol = 0;
  for (int i = 0; i < n; i++) {
    double big = 0.0;
    for (int j = 0; j < n; j++) {
      if (ipiv[j] == 1) continue;
      for (int k = 0; k < n; k++) {
        if (ipiv[k] == 0) {
          // With >= even a zero qualifies, so a remainder of nothing but zeros still selects an
          // unused position, and the zero pivot test below then reports the matrix as singular.
          if (std::fabs(A(j, k)) >= big) {
            big = std::fabs(A(j, k));
            irow = j;
            icol = k;
          }
        } else if (ipiv[k] > 1) {
          return 0;
        }
      }
    }
    // Counts how often a column has served as pivot; a count above 1 makes the next search give
    // up.
    ++ipiv[icol];
    if (irow != icol) {
      for (int l = 0; l < n; l++) std::swap(A(irow, l), A(icol, l));
      for (int l = 0; l < m; l++) std::swap(B(irow, l), B(icol, l));
    }
    indxr[i] = irow;
    indxc[i] = icol;
    if (A(icol, icol) == 0.0) return 0;
    double pivinv = 1.0 / A(icol, icol);
    // Setting the pivot to 1 before scaling builds the inverse in the same storage: a 1 x 1 matrix
    // holding 4 becomes 1, then 0.25. Zeroing A(ll, icol) before the row update below does the
    // same for the other rows.
    A(icol, icol) = 1.0;
    for (int l = 0; l < n; l++) A(icol, l) *= pivinv;
    for (int l = 0; l < m; l++) B(icol, l) *= pivinv;
    for (int ll = 0; ll < n; ll++) {
      if (ll == icol) continue;
      double dum = A(ll, icol);
      A(ll, icol) = 0.0;
      for (int l = 0; l < n; l++) A(ll, l) -= A(icol, l) * dum;
      for (int l = 0; l < m; l++) B(ll, l) -= B(icol, l) * dum;
    }
  }
  // Row swaps of A show up as column swaps in its inverse, so they are undone here, last one
  // first. B needs no such step, as its rows are already in the order of the unknowns.
  for (int l = n - 1; l >= 0; l--)
    if (indxr[l] != indxc[l])
      for (int k = 0; k < n; k++) std::swap(A(k, indxr[l]), A(k, indxc[l]));
  return 1;
}

}  // namespace

int gauss_jordan(double* a, int n, double* b, int m) {
  if (n <= 0) return 0;
  auto A = [a, n](int i, int j) -> double& { return a[i * n + j]; };
  auto B = [b, n](int i, int j) -> double& { return b[i * n + j]; };
  return gauss_jordan_core(n, m, A, B);
}

int tvMatrix::gauss_jordan(tvMatrix& B) {
  int n = int(nrows);
  if (n == 0 || nrows != ncols) return 0;
  // The right-hand side must offer n rows of n columns.
  if (B.getNrows() != nrows || B.getNcols() < nrows) return 0;
  auto A = [this](int i, int j) -> double& { return *at(unsigned(i), unsigned(j)); };
  auto R = [&B](int i, int j) -> double& { return *B.at(unsigned(i), unsigned(j)); };
  return gauss_jordan_core(n, n, A, R);
}

// B only rides along to satisfy the solver and is discarded. If the matrix is singular, dst is
// left half eliminated.
int tvMatrix::inverse(tvMatrix& dst) const {
  if (nrows != ncols || nrows == 0) return 0;
  copy_to(dst);
  tvMatrix B(static_cast<int>(nrows), static_cast<int>(nrows));
  return dst.gauss_jordan(B);
}

// Needs at least as many rows as columns. Q comes out m x m and R m x n; entries of R below the
// diagonal are computed, not set, so rounding residue may remain there.
int tvMatrix::qr(tvMatrix& Q, tvMatrix& R) const {
  unsigned m = nrows, n = ncols;
  if (m < n) return 0;
  tvMatrix W;
  copy_to(W);
  copy_to(R);
  std::vector<double> v(m, 0.0);
  tvMatrix V(static_cast<int>(m), static_cast<int>(m));
  Q.resize(m, m);
  Q.set_identity();
  for (unsigned k = 0; k < n; k++) {
    double alpha = R.get(k, k);
    double sigma = alpha * alpha;
    for (unsigned i = k + 1; i < m; i++) sigma += R.get(i, k) * R.get(i, k);
    // Adding the root with the sign of alpha avoids cancellation. For a column (3, 4), d = 3 + 5 =
    // 8, v = (1, 0.5) and beta = 0.625, and the reflection turns the column into (-5, 0).
    double d = alpha + tv_sign(alpha) * std::sqrt(sigma);
    // A column that is zero on and below the diagonal needs no reflection.
    if (d == 0.0) continue;
    for (unsigned i = k + 1; i < m; i++) {
      v[i] = R.get(i, k) / d;
      V.set_element(i, k, v[i]);
    }
    v[k] = 1.0;
    V.set_element(k, k, 1.0);
    double beta = 1.0;
    for (unsigned i = k + 1; i < m; i++) beta += v[i] * v[i];
    beta /= 2.0;
    R.copy_raw_to(W);
    for (unsigned j = 0; j < n; j++) {
      double s = 0.0;
      for (unsigned l = k; l < m; l++) s += v[l] * W.get(l, j);
      for (unsigned i = k; i < m; i++) R.set_element(i, j, W.get(i, j) - v[i] * s / beta);
    }
  }
  // Builds Q by applying the stored reflections to the identity, last one first. In that order the
  // columns left of kk are still zero from row kk down, so j can start at kk.
  for (unsigned kk = n; kk-- > 0;) {
    // A zero here marks a column that was skipped above and has no reflection.
    if (V.get(kk, kk) == 0.0) continue;
    double beta = 0.0;
    for (unsigned i = kk; i < m; i++) beta += V.get(i, kk) * V.get(i, kk);
    beta /= 2.0;
    Q.copy_raw_to(W);
    for (unsigned j = kk; j < m; j++) {
      double s = 0.0;
      for (unsigned l = kk; l < m; l++) s += V.get(l, kk) * W.get(l, j);
      for (unsigned i = kk; i < m; i++) Q.set_element(i, j, W.get(i, j) - V.get(i, kk) * s / beta);
    }
  }
  return 1;
}

int tvGenMatrix::orthonormalize(tvMatrix& dst) const {
  if (nrows != ncols) return 0;
  copy_to(dst);
  unsigned n = nrows;
  tvVector a, w, u;
  for (unsigned i = 0; i < n; i++) {
    dst.get_column(a, i);
    w = a;
    for (unsigned j = 0; j < i; j++) {
      dst.get_column(u, j);
      // The coefficient uses the original column a, not the partly reduced w. Columns before i are
      // already orthonormal, so no division by a length is needed.
      double c = u.dot(a);
      for (unsigned k = 0; k < n; k++) *w.at(k, 0) -= c * u.get(k, 0);
    }
    double nu = std::sqrt(std::max(w.dot(w), 0.0));
    // A remainder at the level of the rounding of the projections means a dependent column:
    // the absolute test alone would accept rounding noise as a new direction.
    double na = std::sqrt(std::max(a.dot(a), 0.0));
    // On failure the columns before i are already replaced and the rest still hold the input.
    if (nu < eps || nu < 4.0 * double(n) * eps * na) return 0;
    double r = 1.0 / nu;
    for (unsigned k = 0; k < n; k++) dst.set_element(k, i, w.get(k, 0) * r);
  }
  return 1;
}

namespace {
tvVector mul(const tvMatrix& A, const tvMatrix& x) { return tvVector(A * x); }
tvVector axpy(const tvVector& x, double a, const tvVector& p) { return tvVector(tvMatrix_add(x, tvMatrix_scale(a, p))); }
}  // namespace

// Meant for symmetric positive definite A, with b as the first guess. tol bounds squared
// quantities: 1e-10 asks for a residual norm about 1e-5 of the first one. When maxit passes are
// used up it returns -1, and x keeps the last iterate.
int tvMatrix_solve_cg(const tvMatrix& A, const tvVector& b, tvVector& x, double tol, int maxit) {
  if (A.getNcols() != b.getNrows()) return -1;
  x = b;
  tvVector p = b;
  tvVector q = mul(A, p);
  tvVector r = axpy(b, -1.0, q);
  double rho0 = r.dot(r);
  if (rho0 < tol) return 0;
  for (int i = 0;; i++) {
    double pi = p.dot(r), kappa = p.dot(q);
    // Guards the division by kappa and ends with x as it stands.
    if (std::fabs(kappa) < tol) return i;
    double alpha = pi / kappa;
    x = axpy(x, alpha, p);
    tvVector t = axpy(r, -alpha, q);
    double rr = r.dot(r);
    // rr belongs to the residual before this pass, while x has already taken the new step.
    if (rr / rho0 < tol) return i;
    double beta = t.dot(t) / rr;
    r = t;
    p = axpy(t, beta, p);
    q = mul(A, p);
    if (i + 1 >= maxit) return -1;
  }
}

int tvMatrix_solve_pcg(const tvMatrix& A, const tvVector& b, tvVector& x, double tol, int maxit) {
  unsigned n = A.getNrows();
  if (n != A.getNcols() || A.getNcols() != b.getNrows()) return -1;
  x = b;
  tvMatrix M(static_cast<int>(n)), H(static_cast<int>(n));
  M.set_identity();
  H.set_identity();
  // Where b exceeds tol, H gets a zero, which keeps x at its starting value b there; other rows
  // get the inverse diagonal in M. With tol = 1e-8, b = (5, 0) and A(1, 1) = 4, H has the diagonal
  // (0, 1) and M (1, 0.25), so x[0] stays 5.
  for (unsigned j = 0; j < n; j++) {
    if (b.get(j, 0) > tol)
      H.set_element(j, j, 0.0);
    else if (A.get(j, j) > tol)
      M.set_element(j, j, 1.0 / A.get(j, j));
  }
  tvVector r = axpy(b, -1.0, mul(A, b));
  tvVector p = mul(M, r);
  tvVector q = mul(A, p);
  double rho0 = r.dot(r);
  if (rho0 < tol) return 0;
  double rho = rho0;
  for (int i = 0;; i++) {
    double pi = p.dot(r), kappa = p.dot(q);
    tvVector z;
    double beta;
    if (std::fabs(kappa) >= tol) {
      double alpha = pi / kappa;
      p = mul(H, p);
      x = axpy(x, alpha, p);
      r = axpy(r, -alpha, q);
      z = mul(M, r);
      double rho1 = r.dot(z);
      if (rho / rho0 < tol) return i;
      beta = rho1 / rho;
      rho = rho1;
    } else {
      z = p;
      beta = 1.0;
    }
    p = axpy(z, beta, p);
    q = mul(A, p);
    if (i + 1 >= maxit) return -1;
  }
}

// Lists the columns in ascending order and empties cols first, so callers can reuse one buffer
// across rows.
void tvPatternMatrix::row_pattern(unsigned i, std::vector<int>& cols) const {
  cols.clear();
  for (unsigned j = 0; j < ncols; j++)
    if (get(i, j) != 0.0) cols.push_back(int(j));
}

void tvPatternMatrix::column_pattern(unsigned j, std::vector<int>& rows) const {
  rows.clear();
  for (unsigned i = 0; i < nrows; i++)
    if (get(i, j) != 0.0) rows.push_back(int(i));
}

void tvGenMatrix::embed_sparse(const tvPatternMatrix& S) {
  // Clearing comes before the size test, so an S that does not fit leaves this matrix all zero.
  // One that fits lands in the upper left corner.
  set_zero();
  if (S.getNrows() > nrows || S.getNcols() > ncols) return;
  std::vector<int> cols;
  for (unsigned i = 0; i < S.getNrows(); i++) {
    S.row_pattern(i, cols);
    for (int j : cols) put(i, unsigned(j), S.get(i, unsigned(j)));
  }
}

// T is resized before the factors are read, so it must be a different object from A and B; this
// holds for the two products below as well.
int sparse_multiply_dropping(const tvPatternMatrix& A, const tvGenMatrix& B, tvPatternMatrix& T) {
  if (A.getNcols() != B.getNrows()) return 0;
  T.resize(A.getNrows(), B.getNcols());
  std::vector<int> ks;
  for (unsigned i = 0; i < A.getNrows(); i++) {
    A.row_pattern(i, ks);
    for (unsigned j = 0; j < B.getNcols(); j++) {
      double s = 0.0;
      for (int k : ks) s += A.get(i, unsigned(k)) * B.get(unsigned(k), j);
      // Sums smaller than the threshold are not written, which keeps them out of later patterns as
      // long as T holds zeros there.
      if (std::fabs(s) >= T.drop_threshold) T.set_element(i, j, s);
    }
  }
  return 1;
}

// Every entry of T is written, so a column of B without nonzeros gives a column of zeros.
int sparse_multiply_columns(const tvGenMatrix& A, const tvPatternMatrix& B, tvGenMatrix& T) {
  if (A.getNcols() != B.getNrows()) return 0;
  T.resize(A.getNrows(), B.getNcols());
  std::vector<int> ks;
  for (unsigned j = 0; j < B.getNcols(); j++) {
    B.column_pattern(j, ks);
    for (unsigned i = 0; i < A.getNrows(); i++) {
      double s = 0.0;
      for (int k : ks) s += A.get(i, unsigned(k)) * B.get(unsigned(k), j);
      T.set_element(i, j, s);
    }
  }
  return 1;
}

// Goes row by row through A and adds multiples of the matching rows of B. The sums build on what T
// holds after the resize, so that must be zero.
int sparse_multiply_sparse(const tvPatternMatrix& A, const tvPatternMatrix& B, tvGenMatrix& T) {
  if (A.getNcols() != B.getNrows()) return 0;
  T.resize(A.getNrows(), B.getNcols());
  std::vector<int> ks, js;
  for (unsigned i = 0; i < A.getNrows(); i++) {
    A.row_pattern(i, ks);
    for (int k : ks) {
      B.row_pattern(unsigned(k), js);
      for (int j : js)
        T.set_element(i, unsigned(j), T.get(i, unsigned(j)) + A.get(i, unsigned(k)) * B.get(unsigned(k), unsigned(j)));
    }
  }
  return 1;
}

}  // namespace gridbrick
