// Gauss-Legendre tables, Jacobian assembly and integration of |det J| over parent elements.
#include "quality/gauss_integration.h"

#include <cmath>
#include <memory>
#include <mutex>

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
// Row order - 1 holds that order's weights, matched by position to the same row of
// gauss_abscissae. Entries past the order are zero filled. Each row sums to about 2, the length of
// the interval from -1 to 1.
constexpr double gauss_weights[6][6] = {
    {2.0},
    {1.0, 1.0},
    {0.5555555555556, 0.8888888888889, 0.5555555555556},
    {0.3478548451375, 0.6521451548625, 0.6521451548625, 0.3478548451375},
    {0.2369268850562, 0.4786286704994, 0.5688888888889, 0.4786286704994, 0.2369268850562},
    {0.1713244923792, 0.3607615730481, 0.4679139345727, 0.4679139345727, 0.3607615730481, 0.1713244923792}};

// 2^-51: below this |det J| counts as vanishing.
constexpr double near_zero_det = 4.440892098500626e-16;

// Triangles count as quadrilaterals and tetrahedra, pyramids and prisms as hexahedra, so the
// answer is the parent's slot count and not the type's own node count: TRI_6 reads 8 slots and
// TETRA_10 reads 20. The nodes array must be filled for that many slots.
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

// Dimension of the measure (length, area or volume). 0 marks a type that cannot be integrated,
// which integrate_element_measure turns into a value of 0 with MEASURE_DONE.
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
  // Must come before the copy, since order - 1 is the row index into both tables.
  if (order < 1 || order > 6) return MEASURE_BAD_ORDER;
  for (int i = 0; i < order; ++i) {
    abscissae[i] = gauss_abscissae[order - 1][i];
    weights[i] = gauss_weights[order - 1][i];
  }
  return 1;
}

double assemble_jacobian(const double derivs[3][27], int dimension, int type, const vec3* nodes, int all_columns,
                         double jacobian[3][3]) {
  // A dimension other than 1 or 2 is handled as a volume, so used_slots sees 1, 2 or 3 here.
  const int rows = dimension == 1 ? 1 : dimension == 2 ? 2 : 3;
  const int cols = all_columns ? 3 : rows;
  const int slots = used_slots(rows, type);
  // Each entry is summed in slot order from zero, as a plain triple loop would; the volume case
  // keeps its nine sums in registers and reads each node once.
  double J[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  if (rows == 3) {
    double a00 = 0, a01 = 0, a02 = 0, a10 = 0, a11 = 0, a12 = 0, a20 = 0, a21 = 0, a22 = 0;
    for (int s = 0; s < slots; ++s) {
      const double x = nodes[s].pt[0], y = nodes[s].pt[1], z = nodes[s].pt[2];
      const double d0 = derivs[0][s], d1 = derivs[1][s], d2 = derivs[2][s];
      a00 += d0 * x;
      a01 += d0 * y;
      a02 += d0 * z;
      a10 += d1 * x;
      a11 += d1 * y;
      a12 += d1 * z;
      a20 += d2 * x;
      a21 += d2 * y;
      a22 += d2 * z;
    }
    J[0][0] = a00, J[0][1] = a01, J[0][2] = a02;
    J[1][0] = a10, J[1][1] = a11, J[1][2] = a12;
    J[2][0] = a20, J[2][1] = a21, J[2][2] = a22;
  } else {
    for (int i = 0; i < rows; ++i)
      for (int j = 0; j < cols; ++j) {
        double sum = 0.0;
        for (int s = 0; s < slots; ++s) sum += derivs[i][s] * nodes[s].pt[j];
        J[i][j] = sum;
      }
  }
  // Only rows by cols entries are written. For a surface without all_columns the caller's third
  // row and column keep what they held.
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) jacobian[i][j] = J[i][j];
  // The determinant keeps its sign, which integrate_element_measure needs to detect a fold. A bar
  // with x = 0 and 4 and derivatives -0.5 and 0.5 gives 2, half its length, because the parent is
  // 2 long.
  if (rows == 1) return J[0][0];
  if (rows == 2) return J[0][0] * J[1][1] - J[0][1] * J[1][0];
  return J[0][0] * (J[1][1] * J[2][2] - J[2][1] * J[1][2]) - J[0][1] * (J[1][0] * J[2][2] - J[2][0] * J[1][2]) +
         J[0][2] * (J[1][0] * J[2][1] - J[2][0] * J[1][1]);
}

namespace {

// One lazily filled table. The derivs pointer in table refers to the array owned by values, so
// values must not be replaced once table has been handed out.
struct derivative_store {
  std::once_flag made;
  sample_derivatives table{};
  std::unique_ptr<double[][3][27]> values;
};

// Indexed by dimension - 1, type and rule. The last extent is 7 because rule 0 (the points -1, 0,
// 1) sits beside the Gauss orders 1 to 6.
derivative_store g_derivative_stores[3][N_ELEMENT_TYPES][7];

// Fills one store, run through call_once from sample_point_derivatives. The first three entries of
// g already hold rule 0, and a Gauss rule overwrites them. The weights are only fetched along the
// way, as the table keeps derivatives alone.
void make_sample_derivatives(derivative_store& store, int dimension, int type, int rule) {
  double g[6] = {-1.0, 0.0, 1.0}, w[6];
  int per_axis = 3;
  if (rule > 0) {
    (void)gauss_legendre_points(g, w, rule);
    per_axis = rule;
  }
  // An unused axis gets one point, so its index stays 0 and g[0] is passed for it. Rule 2 gives 2
  // entries for a bar, 4 for a surface and 8 for a volume.
  const int nj = dimension >= 2 ? per_axis : 1, nk = dimension == 3 ? per_axis : 1;
  const int count = per_axis * nj * nk;
  store.values = std::make_unique<double[][3][27]>(std::size_t(count));
  int n = 0;
  for (int i = 0; i < per_axis; ++i)
    for (int j = 0; j < nj; ++j)
      for (int k = 0; k < nk; ++k) {
        double(*d)[27] = store.values[n++];
        // Cleared first, so a slot the shape functions do not write reads as zero.
        for (int r = 0; r < 3; ++r)
          for (int s = 0; s < 27; ++s) d[r][s] = 0.0;
        shape_function_derivatives(d, dimension, type, g[i], g[j], g[k]);
      }
  store.table = {per_axis, count, store.values.get()};
}

}  // namespace

// Concurrent first callers for the same key wait in call_once until the table is complete, and
// later calls only look it up. The range check has to precede the array access. The returned
// pointer stays valid for the run.
const sample_derivatives* sample_point_derivatives(int dimension, int type, int rule) {
  if (dimension < 1 || dimension > 3 || type < 0 || type >= N_ELEMENT_TYPES || rule < 0 || rule > 6) return nullptr;
  derivative_store& store = g_derivative_stores[dimension - 1][type][rule];
  std::call_once(store.made, make_sample_derivatives, std::ref(store), dimension, type, rule);
  return &store.table;
}

int integrate_element_measure(int type, const vec3* nodes, double& value, int order) {
  // Set before the early returns, so a type without a parent and a bad order both leave 0. The
  // type is tested first and therefore wins over a bad order.
  value = 0.0;
  const int dim = measure_dimension(type);
  if (dim == 0) return MEASURE_DONE;
  double g[6], w[6];
  if (gauss_legendre_points(g, w, order) != 1) return MEASURE_BAD_ORDER;
  const int ni = order, nj = dim >= 2 ? order : 1, nk = dim == 3 ? order : 1;
  int result = MEASURE_DONE;
  bool first = true, positive = false;
  const sample_derivatives* table = sample_point_derivatives(dim, type, order);
  double jac[3][3];
  int point = 0;
  for (int i = 0; i < ni; ++i)
    for (int j = 0; j < nj; ++j)
      for (int k = 0; k < nk; ++k) {
        // The running index works only because these loops nest in the same order as those in
        // make_sample_derivatives. Changing one side alone would pair weights with the wrong
        // points.
        const double det = assemble_jacobian(table->derivs[point++], dim, type, nodes, 0, jac);
        if (first) {
          positive = det > 0.0;
          first = false;
        } else if ((det > 0.0) != positive) {
          // Signs are compared with the first point's, where a zero determinant counts as not
          // positive. The sum goes on after either finding, and the status is that of the last
          // finding, with near zero winning at the same point.
          result = MEASURE_SIGN_CHANGE;
        }
        if (std::fabs(det) < near_zero_det) result = MEASURE_NEAR_ZERO;
        // The weight is the product over the used axes. A bar with determinant 2 at order 2 sums 1
        // * 2 + 1 * 2 = 4, its full length.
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
