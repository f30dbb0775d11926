// The Jacobi eigen decomposition of symmetric 3 x 3 matrices: A V = V diag(values) with V
// orthonormal on diagonal, rotated, tied, rank-deficient and badly scaled matrices, and the
// refusal of entries that are no number.
#include "geoprim/symmetric_eigen3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace gridbrick {
namespace {

struct eigen_case {
  const char* name;
  double values[3];  // the eigenvalues of the matrix built
  double turn;       // the matrix is R diag(values) R^T, R a rotation by this angle about (1, 2, 3)
};

// The rotation by angle about the unit axis along (1, 2, 3), row-major.
void rotation(double angle, double r[9]) {
  const double n = std::sqrt(14.0), u[3] = {1 / n, 2 / n, 3 / n};
  const double c = std::cos(angle), s = std::sin(angle);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i * 3 + j] = (i == j ? c : 0.0) + (1 - c) * u[i] * u[j];
  r[1] -= s * u[2];
  r[2] += s * u[1];
  r[3] += s * u[2];
  r[5] -= s * u[0];
  r[6] -= s * u[1];
  r[7] += s * u[0];
}

TEST(SymmetricEigen3, DecomposesEveryShapeOfSymmetricMatrix) {
  const std::vector<eigen_case> cases = {
      {"diagonal", {3, 1, 2}, 0.0},
      {"rotated distinct", {5, 0.25, 1}, 0.7},
      {"two-fold tie", {2, 2, 0}, 1.1},
      {"two-fold tie above", {1, 4, 4}, 2.3},
      {"three-fold tie", {3, 3, 3}, 0.4},
      {"rank one", {0, 7, 0}, 0.9},
      {"zero", {0, 0, 0}, 0.5},
      {"negative and positive", {-2, 1e-3, 6}, 1.7},
      {"wide range", {1e12, 1, 1e-12}, 0.3},
      {"near tie", {1, 1 + 1e-13, 0.5}, 2.9},
  };
  for (const eigen_case& c : cases) {
    SCOPED_TRACE(c.name);
    double r[9], a[9];
    rotation(c.turn, r);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        a[i * 3 + j] = 0.0;
        for (int k = 0; k < 3; ++k) a[i * 3 + j] += r[i * 3 + k] * c.values[k] * r[j * 3 + k];
      }
    double scale = 0.0;
    for (const double v : c.values) scale = std::fmax(scale, std::fabs(v));
    double values[3], v[9];
    ASSERT_EQ(symmetric_eigen3(a, values, v), 0);
    for (int k = 0; k < 3; ++k) {
      for (int l = 0; l < 3; ++l) {
        const double d = v[k * 3] * v[l * 3] + v[k * 3 + 1] * v[l * 3 + 1] + v[k * 3 + 2] * v[l * 3 + 2];
        EXPECT_NEAR(d, k == l ? 1.0 : 0.0, 1e-14) << k << " . " << l;
      }
      for (int i = 0; i < 3; ++i) {
        const double av = a[i * 3] * v[k * 3] + a[i * 3 + 1] * v[k * 3 + 1] + a[i * 3 + 2] * v[k * 3 + 2];
        EXPECT_NEAR(av, values[k] * v[k * 3 + i], 1e-14 * std::fmax(scale, 1e-300)) << "vector " << k;
      }
    }
    // The values are the ones built, in some order.
    std::vector<double> got(values, values + 3), want(c.values, c.values + 3);
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], 1e-14 * std::fmax(scale, 1e-300));
  }
}

TEST(SymmetricEigen3, RefusesEntriesThatAreNoNumberAndWritesNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  for (int at : {0, 1, 2, 4, 5, 8}) {
    for (const double bad : {nan, inf, -inf}) {
      double a[9] = {2, 0.5, 0.25, 0.5, 3, 0.125, 0.25, 0.125, 4};
      a[at] = bad;
      double values[3] = {-9, -9, -9}, v[9];
      for (double& x : v) x = -9;
      SCOPED_TRACE(at);
      EXPECT_EQ(symmetric_eigen3(a, values, v), 1);
      for (const double x : values) EXPECT_EQ(x, -9);
      for (const double x : v) EXPECT_EQ(x, -9);
    }
  }
}

}  // namespace
}  // namespace gridbrick
