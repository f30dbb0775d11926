// The quadratic-error minimiser of the dual vertices.
#include "cartesian/dual/qef_minimiser.h"

#include <cmath>

#include "cartesian/cart_mesh.h"
#include "geoprim/symmetric_eigen3.h"
#include "utils/gridbrick_error.h"
#include "utils/messages.h"

extern "C" void dgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n, double* a, const int* lda,
                        double* s, double* u, const int* ldu, double* vt, const int* ldvt, double* work,
                        const int* lwork, int* info);

namespace gridbrick {

int solve_qef_svd(const double AtA[9], const double Atb[3], double x[3]) {
  double a[9];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) a[c * 3 + r] = AtA[r * 3 + c];
  double s[3], u[9], vt[9], work[50];
  const int m = 3, lwork = 50;
  int info = 0;
  dgesvd_("A", "A", &m, &m, a, &m, s, u, &m, vt, &m, work, &lwork, &info);
  if (info != 0) return 1;
  double d[3];
  for (int k = 0; k < 3; ++k) d[k] = (s[0] > 0.0 && s[k] / s[0] > 0.1) ? 1.0 / s[k] : 0.0;
  // The residual of the start point, r = Atb - AtA x0.
  double r[3];
  for (int i = 0; i < 3; ++i) r[i] = Atb[i] - (AtA[i * 3] * x[0] + AtA[i * 3 + 1] * x[1] + AtA[i * 3 + 2] * x[2]);
  // w = diag(d) U^T r (U column-major: column k is u[k*3 .. k*3+2]).
  double w[3];
  for (int k = 0; k < 3; ++k) w[k] = d[k] * (u[k * 3] * r[0] + u[k * 3 + 1] * r[1] + u[k * 3 + 2] * r[2]);
  // x += V w, with V = VT^T: V[i][k] = VT[k][i] = vt[i * 3 + k] (column-major VT).
  for (int i = 0; i < 3; ++i) x[i] += vt[i * 3] * w[0] + vt[i * 3 + 1] * w[1] + vt[i * 3 + 2] * w[2];
  return 0;
}

int solve_qef_symmetric(const double AtA[9], const double Atb[3], double x[3]) {
  double lambda[3], v[9];
  if (symmetric_eigen3(AtA, lambda, v) != 0) return 1;
  double top = 0.0;
  for (const double l : lambda) top = std::fmax(top, std::fabs(l));
  // A direction is kept under the decomposition's rule on |lambda| (the singular value); a
  // negative lambda flips its left vector, so 1 / lambda carries the sign.
  double d[3];
  for (int k = 0; k < 3; ++k) d[k] = (top > 0.0 && std::fabs(lambda[k]) / top > 0.1) ? 1.0 / lambda[k] : 0.0;
  double r[3];
  for (int i = 0; i < 3; ++i) r[i] = Atb[i] - (AtA[i * 3] * x[0] + AtA[i * 3 + 1] * x[1] + AtA[i * 3 + 2] * x[2]);
  // Every direction's weight is formed, dropped ones as 0 * (v . r), so a residual that is no
  // number spoils x as it does through the singular value decomposition.
  double w[3];
  for (int k = 0; k < 3; ++k) w[k] = d[k] * (v[k * 3] * r[0] + v[k * 3 + 1] * r[1] + v[k * 3 + 2] * r[2]);
  for (int i = 0; i < 3; ++i) x[i] += v[i] * w[0] + v[3 + i] * w[1] + v[6 + i] * w[2];
  return 0;
}

int compute_minQEF(int feature_split, const edge_crossing* const* points, int n, double out[3], double start[3],
                   qef_solver solver) {
  if (n <= 0) {
    message_printer()("internal error: compute_minQEF called without any xpts\n");
    return 1;
  }
  GB_ASSERT(n <= MAX_ELEMS && "nxpts <= MAX_ELEMS");
  if (!feature_split) {
    double sum[3] = {0.0, 0.0, 0.0};
    for (int j = 0; j < n; ++j)
      for (int a = 0; a < 3; ++a) sum[a] += points[j]->point[a];
    for (int a = 0; a < 3; ++a) start[a] = sum[a] / n;
  }
  for (int a = 0; a < 3; ++a) out[a] = start[a];
  double normals[MAX_ELEMS][3];
  double rhs[MAX_ELEMS];
  for (int j = 0; j < n; ++j) {
    double* nj = normals[j];
    for (int a = 0; a < 3; ++a) nj[a] = points[j]->normal[a];
    if (j > 0) {
      const double* prev = normals[j - 1];
      if (nj[0] * prev[0] + nj[1] * prev[1] + nj[2] * prev[2] < 0.0)
        for (int a = 0; a < 3; ++a) nj[a] = -nj[a];
    }
    rhs[j] = nj[0] * points[j]->point[0] + nj[1] * points[j]->point[1] + nj[2] * points[j]->point[2];
  }
  double AtA[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0}, Atb[3] = {0, 0, 0};
  for (int j = 0; j < n; ++j) {
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) AtA[r * 3 + c] += normals[j][r] * normals[j][c];
      Atb[r] += normals[j][r] * rhs[j];
    }
  }
  return solver == qef_solver::symmetric_eigen ? solve_qef_symmetric(AtA, Atb, out) : solve_qef_svd(AtA, Atb, out);
}

int compute_minQEF(const CartMesh& mesh, const edge_crossing* const* points, int n, double out[3], double start[3],
                   qef_solver solver) {
  return compute_minQEF(mesh.feature_split, points, n, out, start, solver);
}

}  // namespace gridbrick
