// Sampled determinant and distortion ratios and their corner-only forms.
#include "quality/det_distortion.h"

#include <cmath>

#include "mesh/element_type.h"
#include "quality/gauss_integration.h"
#include "quality/shape_functions.h"

namespace gridbrick {

namespace {

// Measures how evenly an element's Jacobian behaves over a set of sample points, as a ratio that
// is 1 when the samples agree. Solids are compared by determinant, quadrilaterals by the normals
// formed from two Jacobian rows. sampled_jacobian_ratio works from shape-function derivatives, and
// element_det_ratio feeds it nodes in the order it expects. The corner-only functions build their
// rows directly from the corner nodes with corner_jacobian_rows, and both routes share the helpers
// that pick a largest sample and compare the rest with it.
constexpr int max_samples = 216;

int sample_dimension(int type) {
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
    default:
      return 3;
  }
}

double det_rows(const double m[3][3]) {
  return m[0][0] * (m[1][1] * m[2][2] - m[2][1] * m[1][2]) - m[0][1] * (m[1][0] * m[2][2] - m[2][0] * m[1][2]) +
         m[0][2] * (m[1][0] * m[2][1] - m[2][0] * m[1][1]);
}

vec3 row_cross(const double a[3], const double b[3]) {
  return vec3(a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]);
}

// Largest magnitude and the first determinant that reaches it (a later one only when larger).
int first_largest(const double* d, int count, double& largest) {
  // Index 0 is also the answer when every determinant is zero, so callers test largest before
  // dividing. Ties keep the earlier entry along with its sign: -2 followed by 2 makes -2 the
  // reference.
  int m = 0;
  largest = 0.0;
  for (int i = 0; i < count; ++i)
    if (std::fabs(d[i]) > largest) {
      largest = std::fabs(d[i]);
      m = i;
    }
  return m;
}

// The quadrilateral reductions over sample normals: every normal against each longest one.
double normal_ratio(const vec3* nrm, int count, int distortion) {
  double s[max_samples];
  double big = 0.0;
  for (int i = 0; i < count; ++i) {
    s[i] = nrm[i].length2();
    if (s[i] > big) big = s[i];
  }
  // With no normal of any length there is nothing to divide by, and the element scores 0.
  if (big == 0.0) return 0.0;
  if (!distortion) {
    // r starts at the squared length of the longest normal, which caps the ratio at 1. Normals
    // (0,0,2) and (0,0,1) give a dot product of 2 against 4, hence 0.5; a normal pointing the
    // other way makes the ratio negative.
    double r = big;
    for (int m = 0; m < count; ++m) {
      // Exact comparison works because big is a copy of one of these entries.
      if (s[m] != big) continue;
      for (int p = 0; p < count; ++p)
        if (p != m) r = std::fmin(r, nrm[p].dot(nrm[m]));
    }
    return r / big;
  }
  double best = 0.0;
  bool first = true;
  for (int m = 0; m < count; ++m) {
    if (s[m] != big) continue;
    double mn = 0.0, sum = 0.0;
    int n = 0;
    for (int p = 0; p < count; ++p) {
      if (p == m) continue;
      // Distortion uses magnitudes, so orientation does not count here. The result is the smallest
      // projection over their mean: 4, 4 and 1 give 1 * 3 / 9, about 0.33.
      const double c = std::fabs(nrm[p].dot(nrm[m]));
      if (n == 0 || c < mn) mn = c;
      sum += c;
      ++n;
    }
    // Normals all perpendicular to the longest one: no spread to compare against.
    const double rho = sum != 0.0 ? mn * n / sum : 0.0;
    if (first || rho < best) best = rho;
    first = false;
  }
  return best;
}

// Shape-function slot of each metric node: the element's mid-edges along its joining edges
// come after those of its second face.
constexpr int hexa_node_map[27] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 16, 17,
                                   18, 19, 12, 13, 14, 15, 21, 22, 23, 24, 20, 25, 26};

}  // namespace

// largest must be the magnitude of d[m]. Determinants 4, 3 and 2 give 1 - 2/4 = 0.5, while 4 and
// -1 give 1 - 5/4 = -0.25, so a change of sign within the element shows as a negative ratio.
double ratio_to_largest_det(const double* d, double largest, int m, int count) {
  if (largest == 0.0) return 0.0;
  double worst = 0.0;
  if (std::isfinite(largest)) {
    // Division by one positive finite number keeps the order of the numerators (rounding is
    // monotone), so the largest difference is divided once; NaN differences are passed over, as
    // fmax does.
    for (int i = 0; i < count; ++i) {
      const double x = std::fabs(d[i] - d[m]);
      if (i != m && x > worst) worst = x;
    }
    return 1.0 - worst / largest;
  }
  for (int i = 0; i < count; ++i)
    if (i != m) worst = std::fmax(worst, std::fabs(d[i] - d[m]) / largest);
  return 1.0 - worst;
}

double sampled_jacobian_ratio(const vec3* nodes, int type, int distortion, int n) {
  // n + 1 Gauss points along each direction, or the corners and the middle
  const int k = n >= 1 && n <= 5 ? n + 1 : 3;
  const int dim = sample_dimension(type);
  if (dim == 1) return 0.0;
  const int nj = k, nk = dim == 3 ? k : 1;
  // k is at most 6, so three directions need no more than 6 * 6 * 6 = 216 entries.
  double det[max_samples];
  vec3 nrm[max_samples];
  int count = 0;
  double jac[3][3];
  const sample_derivatives* table = sample_point_derivatives(dim, type, n >= 1 && n <= 5 ? k : 0);
  if (!table) return 0.0;
  for (int a = 0; a < k; ++a)
    for (int b = 0; b < nj; ++b)
      for (int c = 0; c < nk; ++c) {
        // count runs through the table in loop order with a outermost, so the table's points must
        // be stored in that same order.
        const double d = assemble_jacobian(table->derivs[count], dim, type, nodes, 1, jac);
        if (dim == 3)
          det[count] = d;
        else
          nrm[count] = row_cross(jac[0], jac[1]);
        ++count;
      }
  if (dim == 2) return normal_ratio(nrm, count, distortion);
  if (!distortion) {
    double largest = 0.0;
    const int m = first_largest(det, count, largest);
    return ratio_to_largest_det(det, largest, m, count);
  }
  double sum = 0.0, mn = 0.0;
  for (int i = 0; i < count; ++i) {
    const double a = std::fabs(det[i]);
    sum += a;
    if (i == 0 || a < mn) mn = a;
  }
  // This is the smallest magnitude over the mean magnitude: determinants 1, 2 and 3 give 3 * 1 / 6
  // = 0.5.
  return sum == 0.0 ? 0.0 : count * mn / sum;
}

int element_det_ratio(const vec3* nodes, int type, double factor, double* value, const diag_context* record) {
  const int n = record ? record->sample_order : 0;
  int count = 0;
  switch (type) {
    case HEXA_8: count = 8; break;
    case HEXA_20: count = 20; break;
    case HEXA_27: count = 27; break;
    case QUAD_4: count = 4; break;
    case QUAD_8: count = 8; break;
    case QUAD_9: count = 9; break;
    default: break;
  }
  // Types not listed above keep -10000, which is scaled by factor like a real ratio and returned
  // with code 0.
  double r = -10000.0;
  if (count) {
    vec3 slots[27];
    const bool hexa = type == HEXA_8 || type == HEXA_20 || type == HEXA_27;
    // Hexahedron nodes are regrouped into shape-function order, so slot 12 takes node 16;
    // quadrilateral nodes go over as they are.
    for (int s = 0; s < count; ++s) slots[s] = nodes[hexa ? hexa_node_map[s] : s];
    r = sampled_jacobian_ratio(slots, type, 0, n);
  }
  *value = factor * r;
  return 0;
}

void corner_jacobian_rows(const vec3* P, double rows[27][3][3], int three_d, int& count) {
  const vec3 a = P[0] - P[1], b = P[3] - P[0];
  // h is the s*t coefficient of the mapping on the unit square and vanishes for a parallelogram,
  // whose rows are then the same at each sample. e, g and k are the s*u, t*u and s*t*u
  // coefficients of a solid.
  const vec3 h = P[0] - P[1] + P[2] - P[3];
  vec3 c, e, g, k;
  if (three_d) {
    c = P[4] - P[0];
    e = P[0] - P[1] - P[4] + P[5];
    g = P[7] - P[4] - P[3] + P[0];
    k = (P[4] - P[5] + P[6] - P[7]) - h;
  }
  count = 0;
  const int nu = three_d ? 3 : 1;
  for (int is = 0; is < 3; ++is)
    for (int it = 0; it < 3; ++it)
      for (int iu = 0; iu < nu; ++iu) {
        // Each parameter takes 0, 0.5 and 1, giving 27 samples for a solid and 9 for a
        // quadrilateral. Row 0 is the derivative along s, row 1 along t and row 2 along u.
        const double s = is * 0.5, t = it * 0.5, u = three_d ? iu * 0.5 : 0.0;
        double(*r)[3] = rows[count++];
        for (int x = 0; x < 3; ++x) {
          if (three_d) {
            r[0][x] = -a.pt[x] + t * h.pt[x] + u * e.pt[x] + t * u * k.pt[x];
            r[1][x] = b.pt[x] + s * h.pt[x] + u * g.pt[x] + s * u * k.pt[x];
            r[2][x] = c.pt[x] + s * e.pt[x] + t * g.pt[x] + s * t * k.pt[x];
          } else {
            r[0][x] = -a.pt[x] + t * h.pt[x];
            r[1][x] = b.pt[x] + s * h.pt[x];
            r[2][x] = 0.0;
          }
        }
      }
}

double hexa_trilinear_det_ratio(const vec3 corners[8]) {
  double rows[27][3][3];
  int count = 0;
  corner_jacobian_rows(corners, rows, 1, count);
  double d[27];
  for (int i = 0; i < count; ++i) d[i] = det_rows(rows[i]);
  double largest = 0.0;
  const int m = first_largest(d, count, largest);
  return ratio_to_largest_det(d, largest, m, count);
}

double det_spread(const double rows[][3][3], int count) {
  double d[27];
  for (int i = 0; i < count; ++i) d[i] = det_rows(rows[i]);
  double largest = 0.0;
  const int m = first_largest(d, count, largest);
  // This function returns a loss, where 0 means even, so a fully flat element answers 1 and ends
  // as 0 once the caller subtracts it.
  if (largest == 0.0) return 1.0;
  double worst = 0.0;
  for (int i = 0; i < count; ++i)
    if (i != m) worst = std::fmax(worst, std::fabs(d[i] - d[m]) / largest);
  return worst;
}

// Exactly nine rows are read, the number the flat form of corner_jacobian_rows produces.
double normal_alignment_ratio(const double rows[][3][3]) {
  vec3 nrm[9];
  for (int i = 0; i < 9; ++i) nrm[i] = row_cross(rows[i][0], rows[i][1]);
  return normal_ratio(nrm, 9, 0);
}

int corner_det_ratio(const vec3* nodes, int type, double* value) {
  double rows[27][3][3];
  int count = 0;
  // Quadratic types are judged by their corner nodes alone, so curved edges do not affect the
  // result.
  if (type == HEXA_8 || type == HEXA_20 || type == HEXA_27) {
    corner_jacobian_rows(nodes, rows, 1, count);
    *value = 1.0 - det_spread(rows, count);
    return 0;
  }
  if (type == QUAD_4 || type == QUAD_8 || type == QUAD_9) {
    corner_jacobian_rows(nodes, rows, 0, count);
    *value = normal_alignment_ratio(rows);
    return 0;
  }
  return 1;
}

}  // namespace gridbrick
