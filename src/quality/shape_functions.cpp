// Closed-form derivatives of the parent shape functions and the linear solids' natural maps.
#include "quality/shape_functions.h"

#include "mesh/element_type.h"

namespace gridbrick {

// Evaluates, at one natural coordinate, the slopes of the shape functions of a bar, quadrilateral
// or hexahedron, and blends the nodes of a linear solid into a model point.
// shape_function_derivatives picks the family from dimension and type and fills the caller's
// array, one column per slot. The quadratic families other than hexa27 are built in steps: linear
// corner columns first, then the mid-side columns, then a correction of the corners that reads
// those mid-side columns, so the order is fixed. natural_to_physical stands apart, with weights
// and node numbering of its own. The only shared data are constant tables.
const double hexa_slot_position[27][3] = {
    {+1, +1, +1}, {-1, +1, +1}, {-1, -1, +1}, {+1, -1, +1},  // corners, upper layer
    {+1, +1, -1}, {-1, +1, -1}, {-1, -1, -1}, {+1, -1, -1},  // corners, lower layer
    {0, +1, +1},  {-1, 0, +1},  {0, -1, +1},  {+1, 0, +1},   // mid-edges, upper layer
    {0, +1, -1},  {-1, 0, -1},  {0, -1, -1},  {+1, 0, -1},   // mid-edges, lower layer
    {+1, +1, 0},  {-1, +1, 0},  {-1, -1, 0},  {+1, -1, 0},   // mid-edges along zeta
    {0, +1, 0},   {-1, 0, 0},   {0, -1, 0},   {+1, 0, 0},    // side face centres
    {0, 0, +1},   {0, 0, -1},   {0, 0, 0}};                  // end face centres, body centre

namespace {

constexpr double quad_corner[4][2] = {{+1, +1}, {-1, +1}, {-1, -1}, {+1, -1}};
// The two mid-sides (quadrilateral) next to each corner.
constexpr int quad_corner_mids[4][2] = {{4, 7}, {4, 5}, {5, 6}, {6, 7}};
// The three mid-edges (hexahedron) next to each corner.
constexpr int hexa_corner_mids[8][3] = {{8, 11, 16},  {8, 9, 17},   {9, 10, 18},  {10, 11, 19},
                                        {12, 15, 16}, {12, 13, 17}, {13, 14, 18}, {14, 15, 19}};

// The middle node's function is 1 - xi^2, and each end keeps its linear slope minus half of the
// middle one. At xi = 1 the columns are 0.5, 1.5 and -2, which sum to zero as the slopes of
// functions summing to one must. Any other type leaves the array untouched.
void bar_derivatives(double d[3][27], int type, double xi) {
  if (type == BAR_2) {
    d[0][0] = -0.5;
    d[0][1] = 0.5;
  } else if (type == BAR_3) {
    double d2 = -2.0 * xi;
    d[0][2] = d2;
    d[0][0] = -0.5 - 0.5 * d2;
    d[0][1] = 0.5 - 0.5 * d2;
  }
}

// Differentiates 1/4 (1 + a xi)(1 + b eta), where a and b are the corner's signs. It overwrites
// columns 0 to 3, so it has to run before any correction of them.
void bilinear(double d[3][27], double xi, double eta) {
  for (int s = 0; s < 4; ++s) {
    double a = quad_corner[s][0], b = quad_corner[s][1];
    d[0][s] = 0.25 * a * (1.0 + b * eta);
    d[1][s] = 0.25 * b * (1.0 + a * xi);
  }
}

// Mid-side functions of the 8-node quadrilateral: slots 4 and 6 at (0, +-1), 5 and 7 at (-+1, 0).
void serendipity_mids(double d[3][27], double xi, double eta) {
  // The signs are the non-zero coordinate of each mid-side slot, so slots 4 and 6 are quadratic in
  // xi, and slots 5 and 7 in eta.
  constexpr double b4 = +1, b6 = -1, a5 = -1, a7 = +1;
  d[0][4] = -xi * (1.0 + b4 * eta);
  d[1][4] = 0.5 * (1.0 - xi * xi) * b4;
  d[0][6] = -xi * (1.0 + b6 * eta);
  d[1][6] = 0.5 * (1.0 - xi * xi) * b6;
  d[0][5] = 0.5 * a5 * (1.0 - eta * eta);
  d[1][5] = -eta * (1.0 + a5 * xi);
  d[0][7] = 0.5 * a7 * (1.0 - eta * eta);
  d[1][7] = -eta * (1.0 + a7 * xi);
}

void quad8(double d[3][27], double xi, double eta) {
  bilinear(d, xi, eta);
  serendipity_mids(d, xi, eta);
  // Taking half of both neighbouring mid-sides away makes each corner function vanish at those
  // nodes. For corner 0 at (1, 1) the xi slope is 0.5 - 0.5 * (-2 + 0) = 1.5, the end slope of a
  // three-node bar.
  for (int s = 0; s < 4; ++s)
    for (int r = 0; r < 2; ++r)
      d[r][s] -= 0.5 * (d[r][quad_corner_mids[s][0]] + d[r][quad_corner_mids[s][1]]);
}

void quad9(double d[3][27], double xi, double eta) {
  bilinear(d, xi, eta);
  serendipity_mids(d, xi, eta);
  // Slopes of the centre function (1 - xi^2)(1 - eta^2), which is 1 at the centre and 0 along the
  // whole boundary.
  double c[2] = {-2.0 * xi * (1.0 - eta * eta), -2.0 * eta * (1.0 - xi * xi)};
  for (int r = 0; r < 2; ++r) {
    d[r][8] = c[r];
    // The mid-sides lose half the centre function before the corners are corrected. The corner
    // loop therefore reads reduced mid-sides, which already hand back +0.5 c, and its -0.25 c
    // leaves the net +0.25 c that the corners need. Swapping the two loops would break that
    // balance.
    for (int s = 4; s < 8; ++s) d[r][s] -= 0.5 * c[r];
    for (int s = 0; s < 4; ++s)
      d[r][s] = d[r][s] - 0.5 * (d[r][quad_corner_mids[s][0]] + d[r][quad_corner_mids[s][1]]) - 0.25 * c[r];
  }
}

// Differentiates 1/8 (1 + a xi)(1 + b eta)(1 + c zeta); each row drops the factor of its own
// coordinate and keeps that coordinate's sign.
void trilinear(double d[3][27], double xi, double eta, double zeta) {
  for (int s = 0; s < 8; ++s) {
    double a = hexa_slot_position[s][0], b = hexa_slot_position[s][1], c = hexa_slot_position[s][2];
    double fx = 1.0 + a * xi, fy = 1.0 + b * eta, fz = 1.0 + c * zeta;
    d[0][s] = 0.125 * a * fy * fz;
    d[1][s] = 0.125 * b * fx * fz;
    d[2][s] = 0.125 * c * fx * fy;
  }
}

void hexa20(double d[3][27], double xi, double eta, double zeta) {
  trilinear(d, xi, eta, zeta);
  const double x[3] = {xi, eta, zeta};
  for (int s = 8; s < 20; ++s) {
    const double* p = hexa_slot_position[s];
    // f = 1/4 (1 - t^2) (1 + c1 u1) (1 + c2 u2), t the coordinate whose slot position is zero.
    double f[3], df[3];
    for (int r = 0; r < 3; ++r) {
      // Slots 8 to 19 have exactly one zero coordinate, and the table holds exact values, so
      // comparing with 0.0 is reliable. Slot 8 at (0, +1, +1) gives 1/4 (1 - xi^2)(1 + eta)(1 +
      // zeta).
      if (p[r] == 0.0) {
        f[r] = 1.0 - x[r] * x[r];
        df[r] = -2.0 * x[r];
      } else {
        f[r] = 1.0 + p[r] * x[r];
        df[r] = p[r];
      }
    }
    d[0][s] = 0.25 * df[0] * f[1] * f[2];
    d[1][s] = 0.25 * f[0] * df[1] * f[2];
    d[2][s] = 0.25 * f[0] * f[1] * df[2];
  }
  // Needs all twelve mid-edge columns finished, because each corner gives up half of its three
  // neighbours. For corner 0 at (1, 1, 1) the xi slope becomes 0.5 - 0.5 * (-2 + 0 + 0) = 1.5.
  for (int s = 0; s < 8; ++s)
    for (int r = 0; r < 3; ++r)
      d[r][s] -= 0.5 * (d[r][hexa_corner_mids[s][0]] + d[r][hexa_corner_mids[s][1]] + d[r][hexa_corner_mids[s][2]]);
}

// One-dimensional quadratic Lagrange factor at position a (-1, 0, +1) and its derivative.
inline void lagrange3(double a, double t, double& f, double& df) {
  if (a > 0.0) {
    f = 0.5 * t * (1.0 + t);
    df = 0.5 + t;
  } else if (a < 0.0) {
    f = 0.5 * t * (t - 1.0);
    df = t - 0.5;
  } else {
    f = 1.0 - t * t;
    df = -2.0 * t;
  }
}

// Each function is the product of three one-dimensional factors, already 1 at its own slot and 0
// at the others, so no corner correction follows.
void hexa27(double d[3][27], double xi, double eta, double zeta) {
  const double x[3] = {xi, eta, zeta};
  for (int s = 0; s < 27; ++s) {
    double f[3], df[3];
    for (int r = 0; r < 3; ++r) lagrange3(hexa_slot_position[s][r], x[r], f[r], df[r]);
    d[0][s] = df[0] * f[1] * f[2];
    d[1][s] = f[0] * df[1] * f[2];
    d[2][s] = f[0] * f[1] * df[2];
  }
}

}  // namespace

void shape_function_derivatives(double derivs[3][27], int dimension, int type, double xi, double eta,
                                double zeta) {
  switch (dimension) {
    case 1:
      bar_derivatives(derivs, type, xi);
      break;
    case 2:
      // The six-node triangle is evaluated as an eight-slot quadrilateral, and below the quadratic
      // tetrahedra, prisms and pyramids as hexahedra. The columns therefore belong to parent
      // slots, not to the element's own nodes. Types not listed fall through to the linear parent.
      if (type == QUAD_8 || type == TRI_6)
        quad8(derivs, xi, eta);
      else if (type == QUAD_9)
        quad9(derivs, xi, eta);
      else
        bilinear(derivs, xi, eta);
      break;
    case 3:
      if (type == TETRA_10 || type == HEXA_20 || type == PENTA_15 || type == PYRA_13)
        hexa20(derivs, xi, eta, zeta);
      else if (type == HEXA_27 || type == PENTA_18 || type == PYRA_14)
        hexa27(derivs, xi, eta, zeta);
      else
        trilinear(derivs, xi, eta, zeta);
      break;
    default:
      break;
  }
}

void natural_to_physical(int type, const double natural[3], const vec3* nodes, vec3& point) {
  const double xi = natural[0], eta = natural[1], zeta = natural[2];
  double w[8];
  // Stays 0 for a type without a case, so the unset weights are never read and the sum gives the
  // origin.
  int n = 0;
  switch (type) {
    case TETRA_4:
      n = 4;
      w[0] = 1.0 - xi - eta - zeta;
      w[1] = xi;
      w[2] = eta;
      w[3] = zeta;
      break;
    // Node 0 sits at (-,-,-) here, while parent slot 0 sits at (+1,+1,+1); the two numberings must
    // not be mixed.
    case HEXA_8: {
      n = 8;
      const double lo[3] = {(1.0 - xi) * 0.5, (1.0 - eta) * 0.5, (1.0 - zeta) * 0.5};
      const double hi[3] = {(1.0 + xi) * 0.5, (1.0 + eta) * 0.5, (1.0 + zeta) * 0.5};
      // Node k: bit pattern of the cyclic bottom/top numbering (0 (-,-,-), 1 (+,-,-), 2 (+,+,-) ...).
      constexpr int sx[8] = {0, 1, 1, 0, 0, 1, 1, 0}, sy[8] = {0, 0, 1, 1, 0, 0, 1, 1},
                    sz[8] = {0, 0, 0, 0, 1, 1, 1, 1};
      for (int k = 0; k < 8; ++k)
        w[k] = (sx[k] ? hi[0] : lo[0]) * (sy[k] ? hi[1] : lo[1]) * (sz[k] ? hi[2] : lo[2]);
      break;
    }
    case PENTA_6: {
      n = 6;
      const double l = 1.0 - xi - eta;
      w[0] = 0.5 * l * (1.0 - zeta);
      w[1] = 0.5 * xi * (1.0 - zeta);
      w[2] = 0.5 * eta * (1.0 - zeta);
      w[3] = 0.5 * l * (1.0 + zeta);
      w[4] = 0.5 * xi * (1.0 + zeta);
      w[5] = 0.5 * eta * (1.0 + zeta);
      break;
    }
    case PYRA_5:
      n = 5;
      // Above the cut the section has shrunk to the apex; the cut sits just below 1/2 so the
      // 1/(2 zeta - 1) factor never meets a vanishing denominator.
      if (zeta < 0.5 - 1e-10) {
        // The section at height zeta spans zeta to 1 - zeta in xi and eta, a unit square at the
        // base that closes at 1/2. At (0.5, 0.5, 0.25) e is -2, each base node weighs 0.125 and
        // the apex 0.5, which sum to 1.
        const double e = 1.0 / (2.0 * zeta - 1.0);
        w[0] = -(xi + zeta - 1.0) * (eta + zeta - 1.0) * e;
        w[1] = (xi - zeta) * (eta + zeta - 1.0) * e;
        w[2] = -(eta - zeta) * (xi - zeta) * e;
        w[3] = (eta - zeta) * (xi + zeta - 1.0) * e;
        w[4] = 2.0 * zeta;
      } else {
        w[0] = w[1] = w[2] = w[3] = 0.0;
        w[4] = 1.0;
      }
      break;
    default:
      break;
  }
  for (int c = 0; c < 3; ++c) {
    double sum = 0.0;
    for (int k = 0; k < n; ++k) sum += w[k] * nodes[k].pt[c];
    point.pt[c] = sum;
  }
}

}  // namespace gridbrick
