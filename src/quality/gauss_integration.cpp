// Gauss-Legendre tables, Jacobian assembly and integration of |det J| over parent elements.
#include "quality/gauss_integration.h"

#include <cmath>

#include "mesh/element_type.h"
#include "quality/shape_functions.h"

namespace gridbrick {

namespace {

// Published abscissae and weights rounded to 13 decimals; kept as printed so that results match
// the ones users have always seen (the order-3 weights sum to 2.0000000000001).
constexpr double gauss_abscissae[6][6] = {
    {0.0},
    {-0.5773502691896, 0.5773502691896},
    {-0.7745966692415, 0.0, 0.7745966692415},
    {-0.8611363115941, -0.3399810435849, 0.3399810435849, 0.8611363115941},
    {-0.9061798459387, -0.5384693101057, 0.0, 0.5384693101057, 0.9061798459387},
    {-0.9324695142032, -0.6612093864663, -0.2386191860832, 0.2386191860832, 0.6612093864663, 0.9324695142032}};
constexpr double gauss_weights[6][6] = {
    {2.0},
    {1.0, 1.0},
    {0.5555555555556, 0.8888888888889, 0.5555555555556},
    {0.3478548451375, 0.6521451548625, 0.6521451548625, 0.3478548451375},
    {0.2369268850562, 0.4786286704994, 0.5688888888889, 0.4786286704994, 0.2369268850562},
    {0.1713244923792, 0.3607615730481, 0.4679139345727, 0.4679139345727, 0.3607615730481, 0.1713244923792}};

// 2^-51: below this |det J| counts as vanishing.
constexpr double near_zero_det = 4.440892098500626e-16;

int used_slots(int dimension, int type) {
  if (dimension == 1) return type == BAR_3 ? 3 : 2;
  if (dimension == 2) {
    if (type == QUAD_9) return 9;
    if (type == TRI_6 || type == QUAD_8) return 8;
    return 4;
  }
  switch (type) {
    case HEXA_27:
    case PENTA_18:
    case PYRA_14:
      return 27;
    case TETRA_10:
    case HEXA_20:
    case PENTA_15:
    case PYRA_13:
      return 20;
    default:
      return 8;
  }
}

int measure_dimension(int type) {
  switch (type) {
    case BAR_2:
    case BAR_3:
      return 1;
    case TRI_3:
    case TRI_6:
    case QUAD_4:
    case QUAD_8:
    case QUAD_9:
      return 2;
    case TETRA_4:
    case TETRA_10:
    case HEXA_8:
    case HEXA_20:
    case PENTA_6:
    case PENTA_15:
    case PYRA_5:
    case HEXA_27:
    case PENTA_18:
    case PYRA_14:
    case PYRA_13:
      return 3;
    default:
      return 0;
  }
}

}  // namespace

int gauss_legendre_points(double abscissae[6], double weights[6], int order) {
  if (order < 1 || order > 6) return MEASURE_BAD_ORDER;
  for (int i = 0; i < order; ++i) {
    abscissae[i] = gauss_abscissae[order - 1][i];
    weights[i] = gauss_weights[order - 1][i];
  }
  return 1;
}

double assemble_jacobian(const double derivs[3][27], int dimension, int type, const vec3* nodes, int all_columns,
                         double jacobian[3][3]) {
  const int rows = dimension == 1 ? 1 : dimension == 2 ? 2 : 3;
  const int cols = all_columns ? 3 : rows;
  const int slots = used_slots(rows, type);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) {
      double sum = 0.0;
      for (int s = 0; s < slots; ++s) sum += derivs[i][s] * nodes[s].pt[j];
      jacobian[i][j] = sum;
    }
  const double(*J)[3] = jacobian;
  if (rows == 1) return J[0][0];
  if (rows == 2) return J[0][0] * J[1][1] - J[0][1] * J[1][0];
  return J[0][0] * (J[1][1] * J[2][2] - J[2][1] * J[1][2]) - J[0][1] * (J[1][0] * J[2][2] - J[2][0] * J[1][2]) +
         J[0][2] * (J[1][0] * J[2][1] - J[2][0] * J[1][1]);
}

int integrate_element_measure(int type, const vec3* nodes, double& value, int order) {
  value = 0.0;
  const int dim = measure_dimension(type);
  if (dim == 0) return MEASURE_DONE;
  double g[6], w[6];
  if (gauss_legendre_points(g, w, order) != 1) return MEASURE_BAD_ORDER;
  const int ni = order, nj = dim >= 2 ? order : 1, nk = dim == 3 ? order : 1;
  int result = MEASURE_DONE;
  bool first = true, positive = false;
  double derivs[3][27];
  double jac[3][3];
  for (int i = 0; i < ni; ++i)
    for (int j = 0; j < nj; ++j)
      for (int k = 0; k < nk; ++k) {
        shape_function_derivatives(derivs, dim, type, g[i], g[j], g[k]);
        const double det = assemble_jacobian(derivs, dim, type, nodes, 0, jac);
        if (first) {
          positive = det > 0.0;
          first = false;
        } else if ((det > 0.0) != positive) {
          result = MEASURE_SIGN_CHANGE;
        }
        if (std::fabs(det) < near_zero_det) result = MEASURE_NEAR_ZERO;
        double wt = w[i];
        if (dim >= 2) wt *= w[j];
        if (dim == 3) wt *= w[k];
        value += wt * std::fabs(det);
      }
  return result;
}

int integrate_element_measure_4(int type, const vec3* nodes, double& value) {
  return integrate_element_measure(type, nodes, value, 4);
}

}  // namespace gridbrick
