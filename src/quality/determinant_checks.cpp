// Determinant checks of tetrahedra (Cartesian and cylindrical) and of collapsed parent
// hexahedra at Gauss points.
#include "quality/determinant_checks.h"

#include <algorithm>
#include <cmath>

#include "geoprim/element_measures.h"
#include "mesh/domain_file.h"
#include "mesh/element_type.h"
#include "quality/element_volume.h"
#include "quality/gauss_integration.h"
#include "quality/metric_contract.h"
#include "quality/shape_functions.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {

namespace {

// Samples the Jacobian determinant of solid elements along two separate routes. Tetrahedra use
// barycentric point sets built once and shared: their nodes are reordered, differentiated and
// reduced to a smallest determinant, a ratio or a flag, either in Cartesian coordinates or, once
// TRANSF has converted the arrays, in CYCCHK. The Gauss point route maps a solid onto a parent
// hexahedron and measures how far the samples stray from the largest one.
constexpr double two_pi = 6.283185307179586;
constexpr double pi = 3.141592653589793;

// Element node at each position of the tetrahedron routines (edges 0-1, 1-2, 2-0, 1-3, 2-3, 0-3).
constexpr int tetra_position_node[10] = {0, 1, 2, 3, 4, 5, 6, 8, 9, 7};

// The 17 slots fit the largest set, number 5, with orbits of 1, 4 and 12 points. Rows past count
// are uninitialised.
struct tetra_point_set {
  int count = 0;
  double p[17][3];
};

struct tetra_point_sets {
  tetra_point_set set[6];  // 1..5, and 0 the default corners and centroid
};

// Every distinct arrangement of a barycentric quadruple (L, u, v, w), stored as (u, v, w).
void add_orbit(tetra_point_set& s, double a, double b, double c, double d) {
  double q[4] = {a, b, c, d};
  // next_permutation only moves forward, so unsorted values would lose arrangements. Four equal
  // values give 1 point, three equal give 4, two equal give 12. q[0] is dropped because the four
  // sum to 1 and tetra_shape recovers it.
  std::sort(q, q + 4);
  do {
    s.p[s.count][0] = q[1];
    s.p[s.count][1] = q[2];
    s.p[s.count][2] = q[3];
    ++s.count;
  } while (std::next_permutation(q, q + 4));
}

tetra_point_sets make_point_sets() {
  tetra_point_sets t;
  constexpr double quarter = 0.25, sixth = 0.166666666666667;
  add_orbit(t.set[1], quarter, quarter, quarter, quarter);
  add_orbit(t.set[2], 0.585410196624969, 0.138196601125015, 0.138196601125015, 0.138196601125015);
  add_orbit(t.set[3], quarter, quarter, quarter, quarter);
  add_orbit(t.set[3], 0.5, sixth, sixth, sixth);
  add_orbit(t.set[4], 0.771642902067237, 0.076119032644254, 0.076119032644254, 0.076119032644254);
  add_orbit(t.set[4], 0.119700527797802, 0.071831645267669, 0.404233913467264, 0.404233913467264);
  add_orbit(t.set[5], quarter, quarter, quarter, quarter);
  add_orbit(t.set[5], 0.731636907957618, 0.089454364014127, 0.089454364014127, 0.089454364014127);
  add_orbit(t.set[5], 0.132581099938466, 0.02454003792903, 0.421439431066252, 0.421439431066252);
  const double def[5][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.25, 0.25, 0.25}};
  for (int i = 0; i < 5; ++i)
    for (int c = 0; c < 3; ++c) t.set[0].p[i][c] = def[i][c];
  t.set[0].count = 5;
  return t;
}

const tetra_point_set& point_set(int use_set, int set) {
  // Built on the first call and only read afterwards; the language runs this initialisation once
  // even with several threads. With use_set 0 the number in set is ignored.
  static const tetra_point_sets sets = make_point_sets();
  if (!use_set) return sets.set[0];
  GB_ASSERT(set >= 1 && set <= 5);
  return sets.set[set];
}

// Shape functions (optional) and derivatives d[k][j] = dN_k / d(natural j) at (u, v, w), positions
// 0..3 corners and 4..9 the edge nodes.
void tetra_shape(double u, double v, double w, int quadratic, double n[10], double d[10][3]) {
  const double l = 1.0 - u - v - w;
  n[0] = l, n[1] = u, n[2] = v, n[3] = w;
  // These derivatives are constant, so a 4-node element has one determinant everywhere. The linear
  // case leaves slots 4 to 9 unwritten.
  const double lin[4][3] = {{-1, -1, -1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int k = 0; k < 4; ++k)
    for (int j = 0; j < 3; ++j) d[k][j] = lin[k][j];
  if (!quadratic) return;
  n[4] = 4 * u * l, n[5] = 4 * u * v, n[6] = 4 * v * l, n[7] = 4 * u * w, n[8] = 4 * v * w, n[9] = 4 * w * l;
  const double e[6][3] = {{4 * (l - u), -4 * u, -4 * u}, {4 * v, 4 * u, 0},         {-4 * v, 4 * (l - v), -4 * v},
                          {4 * w, 0, 4 * u},             {0, 4 * w, 4 * v},         {-4 * w, -4 * w, 4 * (l - w)}};
  for (int k = 0; k < 6; ++k)
    for (int j = 0; j < 3; ++j) d[4 + k][j] = e[k][j];
  // Each corner loses half of its three edge functions: edges 0-1 (4), 2-0 (6), 0-3 (9) for
  // corner 0 and so on.
  constexpr int corner_edges[4][3] = {{4, 6, 9}, {4, 5, 7}, {5, 6, 8}, {7, 8, 9}};
  // Has to run after the edge slots are filled. At u = 0.5, v = w = 0 edge slot 4 is 1, and
  // corners 0 and 1 drop from 0.5 to 0, so each function vanishes at the other nodes.
  for (int k = 0; k < 4; ++k) {
    const int* ce = corner_edges[k];
    n[k] -= (n[ce[0]] + n[ce[1]] + n[ce[2]]) / 2;
    for (int j = 0; j < 3; ++j) d[k][j] -= (d[ce[0]][j] + d[ce[1]][j] + d[ce[2]][j]) / 2;
  }
}

double det3(const double m[3][3]) {
  return m[0][0] * (m[1][1] * m[2][2] - m[2][1] * m[1][2]) - m[0][1] * (m[1][0] * m[2][2] - m[2][0] * m[1][2]) +
         m[0][2] * (m[1][0] * m[2][1] - m[2][0] * m[1][1]);
}

double tetra_det(const vec3* pos, int count, const double d[10][3]) {
  double j[3][3];
  for (int k = 0; k < 3; ++k)
    for (int c = 0; c < 3; ++c) {
      double sum = 0.0;
      for (int p = 0; p < count; ++p) sum += d[p][c] * pos[p].pt[k];
      j[k][c] = sum;
    }
  return det3(j);
}

// Profile of det J of a right pyramid on a square base along the third parent coordinate, at
// the Gauss abscissae of each order: 0.02209709375 (1 + t)^2.
constexpr double pyramid_reference[5][4] = {
    {0, 0, 0, 0},
    {0.02209709375, 0, 0, 0},
    {0.003947265616925355, 0.05497831771640667, 0, 0},
    {0.0011226795626662358, 0.022097093749999998, 0.06958802043733486, 0},
    {0.0004261009978859667, 0.009626046969260246, 0.03967641894253373, 0.07654054023318213}};

}  // namespace

void tetra_jacobian_extremes(const vec3* nodes, double& minimum, int node_count, int scan_all, int use_set,
                             int set, double& ratio, int& flag) {
  const tetra_point_set& pts = point_set(use_set, set);
  const int quadratic = node_count != 4;
  if (!scan_all) flag = 0;
  const int count = quadratic ? 10 : 4;
  vec3 pos[10];
  for (int p = 0; p < count; ++p) pos[p] = nodes[tetra_position_node[p]];
  double n[10], d[10][3];
  tetra_shape(0.0, 0.0, 0.0, 0, n, d);
  // Uses linear derivatives even for ten nodes, so this is the determinant of the straight
  // tetrahedron, the reference for orientation below.
  const double corner = tetra_det(pos, 4, d);
  if (!scan_all && corner == 0.0) {
    minimum = 0.0;
    flag = 1;
    return;
  }
  double mn = corner, mx = corner;
  if (quadratic) {
    for (int i = 0; i < pts.count; ++i) {
      tetra_shape(pts.p[i][0], pts.p[i][1], pts.p[i][2], 1, n, d);
      const double det = tetra_det(pos, 10, d);
      // The first sample replaces the corner value, so the extremes of a ten-node element come
      // from the point set alone.
      if (i == 0) {
        mn = mx = det;
      } else {
        if (det < mn) mn = det;
        if (det > mx) mx = det;
      }
    }
  }
  minimum = mn;
  // The curved map vanishes or disagrees in sign with the straight one. An element inverted
  // throughout passes this test, since both factors are negative, and gets an ordinary ratio.
  if (quadratic && corner * mn <= 0.0) {
    ratio = -100.0;
    if (!scan_all) flag = 1;
  } else if (!(mn * mx <= 0.0)) {
    ratio = mx / mn;
    // Negative extremes give a quotient below 1: minimum -4 and maximum -2 give 0.5, turned into
    // 2.
    if (ratio < 1.0) ratio = 1.0 / ratio;
  } else {
    ratio = -100.0;
    if (!scan_all) flag = 1;
  }
}

double tetra_det_quality(int type, const vec3* nodes) {
  const int count = type == TETRA_4 ? 4 : 10;
  const double v = tetra_volume(nodes[0], nodes[1], nodes[2], nodes[3]);
  double m1 = 0.0, m2 = 0.0, ratio = 0.0;
  int flag = 0;
  // scan_all makes both calls write a minimum even for a zero corner determinant. The points of
  // set 4 all lie inside the element; the second scan adds the corners.
  tetra_jacobian_extremes(nodes, m1, count, 1, 1, 4, ratio, flag);
  tetra_jacobian_extremes(nodes, m2, count, 1, 0, 0, ratio, flag);
  const double m = m1 < m2 ? m1 : m2;
  // A straight tetrahedron has a determinant of six times its volume, so volume 1/6 and
  // determinant 1 give 1.
  return v > 0.0 ? m / (6.0 * v) : 0.0;
}

// error is set to -1 on failure but never cleared, so the caller must zero it first.
void cylindrical_transform_point(double cartesian[3], double cylindrical[3], int direction, int& error) {
  if (direction == 1) {
    const double x = cartesian[0], y = cartesian[1];
    const double r = std::sqrt(x * x + y * y);
    cylindrical[0] = r;
    if (x != 0.0) {
      cylindrical[1] = std::atan2(y, x);
    } else if (y > 0.0) {
      cylindrical[1] = 1.5707963705062866;
    } else if (y < 0.0) {
      cylindrical[1] = -1.5707963705062866;
    } else {
      error = -1;
      return;
    }
    cylindrical[2] = cartesian[2];
    // Catches coordinates so small that their squares underflow, such as x = 1e-200, which pass
    // the tests above.
    if (r == 0.0) error = -1;
  } else if (direction == -1) {
    cartesian[0] = cylindrical[0] * std::cos(cylindrical[1]);
    cartesian[1] = cylindrical[0] * std::sin(cylindrical[1]);
    cartesian[2] = cylindrical[2];
  } else {
    error = -1;
  }
}

void TRANSF(int, int first, int last, int itrans, double x[10], double y[10], double z[10], int& error) {
  error = 0;
  if (itrans != 1 && itrans != -1) {
    error = -1;
    return;
  }
  for (int k = first; k <= last; ++k) {
    GB_ASSERT(k >= 1 && k <= 10);
    double a[3] = {x[k - 1], y[k - 1], z[k - 1]};
    double b[3] = {a[0], a[1], a[2]};
    if (itrans == 1)
      cylindrical_transform_point(a, b, 1, error);
    else
      cylindrical_transform_point(b, a, -1, error);
    // Returning before the copy back leaves the failing point unconverted.
    if (error) return;
    const double* out = itrans == 1 ? b : a;
    x[k - 1] = out[0];
    y[k - 1] = out[1];
    z[k - 1] = out[2];
  }
}

void CYCCHK(double r[10], double theta[10], double z[10], int node_count, int set, double sign, int quadratic,
            int& flag, double& minimum, int scan_all) {
  const tetra_point_set& pts = point_set(1, set);
  GB_ASSERT(node_count >= 1 && node_count <= 10);
  // quadratic, not node_count, decides how many nodes are summed; node_count must cover them all
  // or some angles stay wrapped.
  const int count = quadratic ? 10 : 4;
  flag = 0;
  // Brings the angles into [0, 2 pi) first, so that they differ by less than a full turn and the
  // single shift below is enough.
  for (int k = 0; k < node_count; ++k) {
    while (theta[k] < 0.0) theta[k] += two_pi;
    while (theta[k] >= two_pi) theta[k] -= two_pi;
  }
  // Node 0 is the reference and stays put. With angles 0.1 and 6.2 the gap exceeds pi, so 6.2
  // becomes about -0.083 and the element spans a short arc.
  for (int k = 1; k < node_count; ++k)
    if (std::fabs(theta[0] - theta[k]) > pi) theta[k] += theta[0] < pi ? -two_pi : two_pi;
  double n[10], d[10][3];
  for (int i = 0; i < pts.count; ++i) {
    tetra_shape(pts.p[i][0], pts.p[i][1], pts.p[i][2], quadratic, n, d);
    double rg = 0.0;
    for (int k = 0; k < count; ++k) rg += n[k] * r[k];
    // At zero radius the determinant stays 0, which the test below flags whatever the sign.
    double det = 0.0;
    if (rg != 0.0) {
      double a[3], b[3], c[3];
      for (int j = 0; j < 3; ++j) {
        double sr = 0.0, st = 0.0, sz = 0.0;
        for (int k = 0; k < count; ++k) {
          sr += d[k][j] * r[k];
          st += d[k][j] * theta[k];
          sz += d[k][j] * z[k];
        }
        a[j] = sr;
        // Scaling by the radius turns the angular derivative into a length, like the other two
        // rows.
        b[j] = rg * st;
        c[j] = sz;
      }
      det = a[0] * (b[1] * c[2] - b[2] * c[1]) + a[1] * (b[2] * c[0] - b[0] * c[2]) +
            a[2] * (b[0] * c[1] - b[1] * c[0]);
    }
    if (det * sign <= 0.0) {
      flag = 1;
      if (!scan_all) return;
    }
    if (scan_all && (i == 0 || det < minimum)) minimum = det;
  }
}

void tetra_jacobian_check(const vec3* nodes, double& minimum, int node_count, int scan_all, int& flag) {
  const int quadratic = node_count != 4;
  if (!scan_all) flag = 0;
  const int count = quadratic ? 10 : 4;
  double x[10] = {}, y[10] = {}, z[10] = {};
  for (int p = 0; p < count; ++p) {
    const vec3& q = nodes[tetra_position_node[p]];
    x[p] = q.pt[0];
    y[p] = q.pt[1];
    z[p] = q.pt[2];
  }
  int error = 0;
  TRANSF(count, 1, count, 1, x, y, z, error);
  if (error == 0) {
    CYCCHK(x, y, z, count, 3, 1.0, quadratic, flag, minimum, scan_all);
    TRANSF(count, 1, count, -1, x, y, z, error);
  } else {
    double ratio = 0.0;
    // TRANSF may have stopped with some points already converted, so the fallback reads the
    // caller's unchanged nodes.
    tetra_jacobian_extremes(nodes, minimum, node_count, scan_all, 0, 0, ratio, flag);
  }
}

int gauss_point_det_ratio(const vec3* nodes, int type, int n, double& value) {
  value = 0.0;
  if (n <= 0 || n >= 5) return 1;
  vec3 parent[27];
  if (collapsed_hexa_nodes(nodes, type, parent) != 0) return 1;
  const bool pyramid = type == PYRA_5 || type == PYRA_14 || type == PYRA_13;
  double v[64];
  int count = 0, m = 0;
  double amax = 0.0;
  double jac[3][3];
  const sample_derivatives* table = sample_point_derivatives(3, type, n);
  if (!table) return 1;
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < n; ++b)
      for (int c = 0; c < n; ++c) {
        // The library numbers a solid's first face so that it fills the slots at zeta = +1,
        // which makes det J of a valid element negative here.
        double s = -assemble_jacobian(table->derivs[count], 3, type, parent, 0, jac);
        // The determinant of a right pyramid shrinks towards the apex without any distortion;
        // dividing by its profile makes such a pyramid uniform. n is at least 1 here, so the zero
        // row is not reached.
        if (pyramid) s /= pyramid_reference[n][c];
        if (std::fabs(s) > amax) {
          amax = std::fabs(s);
          m = count;
        }
        v[count++] = s;
      }
  if (amax < 1e-100) {
    value = -100.0;
    return 0;
  }
  double dmax = 0.0;
  for (int k = 0; k < count; ++k)
    if (k != m) dmax = std::max(dmax, std::fabs(v[k] - v[m]));
  // Samples 2 and 1.5 give 1 - 0.5 / 2 = 0.75; samples 2 and -1 give 1 - 3 / 2 = -0.5. A single
  // nonzero sample gives 1.
  value = 1.0 - dmax / amax;
  return 0;
}

int gauss_point_det_metric(int type, const vec3* nodes, double* value) {
  const int count = df_sizeof_element(type);
  vec3 local[27];
  for (int k = 0; k < count && k < 27; ++k) local[k] = nodes[k];
  if (gauss_point_det_ratio(local, type, 4, *value) == 0) return 0;
  *value = undefined_quality;
  return 1;
}

}  // namespace gridbrick
