// Cyclic Jacobi rotations on a symmetric 3 x 3 matrix.
#include "geoprim/symmetric_eigen3.h"

#include <cmath>

namespace gridbrick {

namespace {

// Quadratic convergence leaves nothing to rotate after five or six sweeps; the cap only guards
// against an endless loop.
constexpr int k_max_sweeps = 32;
// From this sweep on an off-diagonal entry that no longer changes either diagonal entry it
// couples is set to zero without a rotation.
constexpr int k_negligible_from = 4;

}  // namespace

int symmetric_eigen3(const double a_in[9], double values[3], double vectors[9]) {
  double a[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = r; c < 3; ++c) {
      if (!std::isfinite(a_in[r * 3 + c])) return 1;
      a[r][c] = a[c][r] = a_in[r * 3 + c];
    }
  double v[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  static constexpr int k_pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
  for (int sweep = 0; sweep < k_max_sweeps; ++sweep) {
    if (a[0][1] == 0.0 && a[0][2] == 0.0 && a[1][2] == 0.0) break;
    for (const auto& pair : k_pairs) {
      const int p = pair[0], q = pair[1], o = 3 - p - q;
      const double apq = a[p][q];
      if (apq == 0.0) continue;
      const double g = 100.0 * std::fabs(apq);
      if (sweep >= k_negligible_from && std::fabs(a[p][p]) + g == std::fabs(a[p][p]) &&
          std::fabs(a[q][q]) + g == std::fabs(a[q][q])) {
        a[p][q] = a[q][p] = 0.0;
        continue;
      }
      // The rotation angle's tangent, the smaller root of t^2 + 2 theta t - 1 = 0; a theta so
      // large that its square overflows gives t = 0, the entry being far below the gap.
      const double theta = (a[q][q] - a[p][p]) / (2.0 * apq);
      double t = 1.0 / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
      if (theta < 0.0) t = -t;
      const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
      a[p][p] -= t * apq;
      a[q][q] += t * apq;
      a[p][q] = a[q][p] = 0.0;
      const double aop = a[o][p], aoq = a[o][q];
      a[o][p] = a[p][o] = c * aop - s * aoq;
      a[o][q] = a[q][o] = s * aop + c * aoq;
      for (auto& row : v) {
        const double vp = row[p], vq = row[q];
        row[p] = c * vp - s * vq;
        row[q] = s * vp + c * vq;
      }
    }
  }
  for (int k = 0; k < 3; ++k) {
    values[k] = a[k][k];
    for (int i = 0; i < 3; ++i) vectors[k * 3 + i] = v[i][k];
  }
  return 0;
}

}  // namespace gridbrick
