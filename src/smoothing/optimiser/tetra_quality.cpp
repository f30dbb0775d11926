// Tetrahedron quality functions of the 3-D patch and their exact gradients at the free vertex.
#include "smoothing/optimiser/tetra_quality.h"

#include <cmath>

#include "smoothing/optimiser/smoothing_error.h"
#include "smoothing/optimiser/untangle_lp.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

// Scores a tetrahedron by its corners, edges, volume or dihedral angles, and differentiates some
// of these scores as p0 moves while p1, p2 and p3 stay fixed. Most formulas start from the edge
// vectors and determinant held in tet; the condition number goes on through ideal_jacobian, and
// the dihedral functions use unit face normals instead. The caller supplies the output array, and
// the quality functions write their number of values or rows through n. Degenerate input usually
// leaves by the exception of smoothing_error. Nothing is shared between calls, so their order does
// not matter.
constexpr double tiny = 1e-15;
constexpr double elv_scale = 8.47967;

struct v3 {
  double x[3];
  v3() : x{0, 0, 0} {}
  v3(double a, double b, double c) : x{a, b, c} {}
  explicit v3(const double* p) : x{p[0], p[1], p[2]} {}
  v3 operator+(const v3& o) const { return {x[0] + o.x[0], x[1] + o.x[1], x[2] + o.x[2]}; }
  v3 operator-(const v3& o) const { return {x[0] - o.x[0], x[1] - o.x[1], x[2] - o.x[2]}; }
  v3 operator*(double s) const { return {x[0] * s, x[1] * s, x[2] * s}; }
  double dot(const v3& o) const { return x[0] * o.x[0] + x[1] * o.x[1] + x[2] * o.x[2]; }
  v3 cross(const v3& o) const {
    return {x[1] * o.x[2] - x[2] * o.x[1], x[2] * o.x[0] - x[0] * o.x[2], x[0] * o.x[1] - x[1] * o.x[0]};
  }
  double length() const { return std::sqrt(dot(*this)); }
  void store(double* out) const { out[0] = x[0], out[1] = x[1], out[2] = x[2]; }
};

// Edge vectors from p0, D and its gradient at p0.
struct tet {
  v3 p[4], e[3];
  double D;
  v3 gradD;
  tet(const double* p0, const double* p1, const double* p2, const double* p3) {
    p[0] = v3(p0), p[1] = v3(p1), p[2] = v3(p2), p[3] = v3(p3);
    for (int i = 0; i < 3; ++i) e[i] = p[i + 1] - p[0];
    // D is six times the signed volume. With p0 at the origin and p1, p2, p3 at the unit points of
    // the x, y and z axes it is 1; swapping two of those points makes it -1.
    D = e[0].dot(e[1].cross(e[2]));
    // Moving p0 shifts all three edges by the opposite amount, so the product rule leaves minus
    // the sum of the cross products. The unit-axes example gives (-1, -1, -1).
    gradD = (e[1].cross(e[2]) + e[2].cross(e[0]) + e[0].cross(e[1])) * -1.0;
  }
  // The three edge lengths at each corner.
  void corner_lengths(double L[4][3]) const {
    const double l01 = e[0].length(), l02 = e[1].length(), l03 = e[2].length();
    const double l12 = (p[1] - p[2]).length(), l13 = (p[3] - p[1]).length(), l23 = (p[3] - p[2]).length();
    // Callers divide by products of these lengths, so one check of all six edges covers every
    // corner.
    if (l01 < tiny || l02 < tiny || l03 < tiny || l12 < tiny || l13 < tiny || l23 < tiny)
      smoothing_error(57, 0, "Colocated vertices");
    // Row i belongs to corner i. In rows 1 to 3 the first entry is the edge to p0, the only one of
    // the three that changes when p0 moves.
    const double rows[4][3] = {{l01, l02, l03}, {l01, l12, l13}, {l02, l12, l23}, {l03, l13, l23}};
    for (int i = 0; i < 4; ++i)
      for (int k = 0; k < 3; ++k) L[i][k] = rows[i][k];
  }
};

// The ideal-element Jacobian rows and how each depends on p0 (d J_r / d p0 = w_r I).
struct ideal_jacobian {
  v3 J[3];
  double w[3];
  // The combinations are chosen so that a regular tetrahedron of unit edge gives three orthonormal
  // rows, the reference shape for the condition number.
  ideal_jacobian(const tet& t) {
    const double s3 = 1.0 / std::sqrt(3.0), s6 = 1.0 / std::sqrt(6.0);
    J[0] = t.e[0];
    J[1] = (t.e[1] * 2.0 - t.e[0]) * s3;
    J[2] = (t.e[2] * 3.0 - t.e[0] - t.e[1]) * s6;
    // Each edge moves by minus the shift of p0, so a weight is minus the sum of its row's edge
    // coefficients: -(2 - 1) / sqrt(3) for J[1], -(3 - 1 - 1) / sqrt(6) for J[2]. A changed row
    // needs its weight changed too.
    w[0] = -1.0;
    w[1] = -s3;
    w[2] = -s6;
  }
  double det() const { return J[0].dot(J[1].cross(J[2])); }
};

// N[i] is the normal of the face opposite p_i. The vertex orders make all four point inward when D
// is positive and all outward when it is negative, so products of two normals do not depend on the
// orientation.
void dihedral_normals(const double* p0, const double* p1, const double* p2, const double* p3, v3 N[4]) {
  double n[3];
  (void)tri3_unit_normal(p2, p1, p3, n);
  N[0] = v3(n);
  (void)tri3_unit_normal(p0, p2, p3, n);
  N[1] = v3(n);
  (void)tri3_unit_normal(p1, p0, p3, n);
  N[2] = v3(n);
  (void)tri3_unit_normal(p0, p1, p2, n);
  N[3] = v3(n);
}

// Two faces meet in the edge joining the two vertices not listed, so the results follow the edges
// 01, 02, 03, 12, 13, 23.
constexpr int face_pairs[6][2] = {{2, 3}, {1, 3}, {1, 2}, {0, 3}, {0, 2}, {0, 1}};

}  // namespace

double tet_six_volume(const double* x, const double* p1, const double* p2, const double* p3) {
  const v3 o(x);
  return (v3(p1) - o).dot((v3(p2) - o).cross(v3(p3) - o));
}

// The free vertex is the fourth argument here, unlike in the quality functions, and is put first
// for tet.
int tet_ideal_jacobian(const double* p1, const double* p2, const double* p3, const double* p0, double* J0, double* J1,
                       double* J2) {
  const ideal_jacobian j(tet(p0, p1, p2, p3));
  j.J[0].store(J0);
  j.J[1].store(J1);
  j.J[2].store(J2);
  return 0;
}

int tri3_unit_normal(const double* a, const double* b, const double* c, double* out) {
  const v3 n = (v3(b) - v3(a)).cross(v3(c) - v3(a));
  const double l = n.length();
  // l is twice the triangle's area, so collinear points are caught as well as coinciding ones.
  if (l < tiny) smoothing_error(57, 0, "Division by zero");
  (n * (1.0 / l)).store(out);
  return 0;
}

int tet_corner_scaled_jacobians(const double* p0, const double* p1, const double* p2, const double* p3, double* v, int* n) {
  const tet t(p0, p1, p2, p3);
  double L[4][3];
  t.corner_lengths(L);
  // A corner with three perpendicular edges scores 1 or -1 by orientation. In the unit-axes
  // example corner 0 gives 1 and corner 1 gives 1 / (1 * sqrt(2) * sqrt(2)) = 0.5.
  for (int i = 0; i < 4; ++i) v[i] = t.D / (L[i][0] * L[i][1] * L[i][2]);
  *n = 4;
  return 0;
}

int tet_corner_scaled_jacobians_grad(const double* p0, const double* p1, const double* p2, const double* p3,
                                     double (*g)[3], int* n) {
  const tet t(p0, p1, p2, p3);
  double L[4][3];
  t.corner_lengths(L);
  // Corner 0: all three lengths depend on p0; corner i only through |p_i - p0|.
  const double abc0 = L[0][0] * L[0][1] * L[0][2];
  v3 row = t.gradD * (1.0 / abc0);
  // The quotient rule: each length l_i adds -D / (l_i * abc0) times its derivative -e_i / l_i. For
  // the unit-axes example the terms cancel gradD and the row is zero, as the score is at its
  // maximum there.
  for (int i = 0; i < 3; ++i) row = row - (t.e[i] * -1.0) * (t.D / (L[0][i] * L[0][i] * abc0));
  row.store(g[0]);
  for (int i = 1; i <= 3; ++i) {
    const double abc = L[i][0] * L[i][1] * L[i][2];
    const double li = t.e[i - 1].length();
    ((t.gradD * (1.0 / abc)) - (t.e[i - 1] * -1.0) * (t.D / (li * li * abc))).store(g[i]);
  }
  *n = 4;
  return 0;
}

int tet_edge_length_volume(const double* p0, const double* p1, const double* p2, const double* p3, double* v, int* n) {
  const tet t(p0, p1, p2, p3);
  const double V = t.D / 6.0;
  if (std::fabs(V) < tiny) smoothing_error(62, 0, "Zero volume tetrahedron");
  double S = 0.0;
  for (int i = 0; i < 4; ++i)
    for (int j = i + 1; j < 4; ++j) S += (t.p[i] - t.p[j]).dot(t.p[i] - t.p[j]);
  // L is the root mean square of the six edge lengths. A regular tetrahedron of unit edge has S =
  // 6, L = 1 and V = 0.11785, which scores about -1.0007.
  const double L = std::sqrt(0.16666666666666666 * S);
  v[0] = -L * L * L / (elv_scale * V);
  *n = 1;
  return 0;
}

int tet_edge_length_volume_grad(const double* p0, const double* p1, const double* p2, const double* p3, double (*g)[3],
                                int* n) {
  const tet t(p0, p1, p2, p3);
  if (std::fabs(t.D) < tiny) smoothing_error(62, 0, "Zero volume tetrahedron");
  double S = 0.0;
  for (int i = 0; i < 4; ++i)
    for (int j = i + 1; j < 4; ++j) S += (t.p[i] - t.p[j]).dot(t.p[i] - t.p[j]);
  const double L = std::sqrt(0.16666666666666666 * S);
  // Only the three edges at p0 contribute: the sum of 2 (p0 - p_i). The next line combines dL = dS
  // / (12 L) with the derivative of 1 / D.
  const v3 dS = t.p[0] * 6.0 - t.p[1] * 2.0 - t.p[2] * 2.0 - t.p[3] * 2.0;
  (dS * (-1.5 * L / (elv_scale * t.D)) + t.gradD * (6.0 * L * L * L / (elv_scale * t.D * t.D))).store(g[0]);
  *n = 1;
  return 0;
}

int tet_condition(const double* p0, const double* p1, const double* p2, const double* p3, double* v, int* n) {
  const ideal_jacobian j(tet(p0, p1, p2, p3));
  const double d = j.det();
  if (std::fabs(d) < tiny) smoothing_error(62, 0, "Zero volume tetrahedron");
  const double F2 = j.J[0].dot(j.J[0]) + j.J[1].dot(j.J[1]) + j.J[2].dot(j.J[2]);
  const v3 a0 = j.J[1].cross(j.J[2]), a1 = j.J[2].cross(j.J[0]), a2 = j.J[0].cross(j.J[1]);
  const double G2 = a0.dot(a0) + a1.dot(a1) + a2.dot(a2);
  // This is the Frobenius norm of J times that of its inverse, over 3 and negated. A regular
  // tetrahedron has F2 = G2 = 3 and d = 1, so it scores about -1, the best possible; squaring d
  // drops the orientation.
  v[0] = -std::sqrt(F2 * G2 / (d * d)) * 0.3333333333333;
  *n = 1;
  return 0;
}

int tet_condition_grad(const double* p0, const double* p1, const double* p2, const double* p3, double (*g)[3], int* n) {
  const ideal_jacobian j(tet(p0, p1, p2, p3));
  const v3* J = j.J;
  const double F = std::sqrt(J[0].dot(J[0]) + J[1].dot(J[1]) + J[2].dot(J[2]));
  // Cofactor of rows (r, s): |J_r x J_s|^2 and its derivative through both rows.
  const int pairs[3][2] = {{1, 2}, {2, 0}, {0, 1}};
  double G2 = 0.0;
  v3 dG2;
  for (const auto& pr : pairs) {
    const v3 &u = J[pr[0]], &w = J[pr[1]];
    const v3 c = u.cross(w);
    G2 += c.dot(c);
    // With c = u x w, the derivative of c.c is 2 (w x c) through u and 2 (c x u) through w, each
    // scaled by how far that row follows p0.
    dG2 = dG2 + (w.cross(c) * j.w[pr[0]] + c.cross(u) * j.w[pr[1]]) * 2.0;
  }
  const double G = std::sqrt(G2);
  const double d = j.det();
  if (F < tiny || G < tiny || std::fabs(d) < tiny) {
    myprintf("error in smooth\n");
    return 62;
  }
  const v3 dF = (J[0] * j.w[0] + J[1] * j.w[1] + J[2] * j.w[2]) * (1.0 / F);
  const v3 dG = dG2 * (0.5 / G);
  const v3 dd = J[1].cross(J[2]) * j.w[0] + J[2].cross(J[0]) * j.w[1] + J[0].cross(J[1]) * j.w[2];
  // kappa = F G / |d|.
  const double sign = d > 0 ? 1.0 : -1.0;
  // The quotient rule on F G / d; the sign then turns it into the derivative for |d|.
  const v3 dk = ((dF * G + dG * F) * (1.0 / d) - dd * (F * G / (d * d))) * sign;
  (dk * -0.333333333).store(g[0]);
  *n = 1;
  return 0;
}

int tet_neg_free_edge_lengths(const double* p0, const double* p1, const double* p2, const double* p3, double* v, int* n) {
  const tet t(p0, p1, p2, p3);
  v[0] = -(t.e[0].dot(t.e[0]) + t.e[1].dot(t.e[1]) + t.e[2].dot(t.e[2]));
  *n = 1;
  return 0;
}

int tet_neg_free_edge_lengths_grad(const double* p0, const double* p1, const double* p2, const double* p3,
                                   double (*g)[3], int* n) {
  // The score is minus a sum of squares, so its gradient points from p0 towards the centroid of
  // p1, p2, p3 and vanishes there.
  const tet t(p0, p1, p2, p3);
  ((t.e[0] + t.e[1] + t.e[2]) * 2.0).store(g[0]);
  *n = 1;
  return 0;
}

int tet_signed_volume(const double* p0, const double* p1, const double* p2, const double* p3, double* v, int* n) {
  v[0] = tet(p0, p1, p2, p3).D / 6.0;
  *n = 1;
  return 0;
}

int tet_dihedral_cosines(const double* p0, const double* p1, const double* p2, const double* p3, double* v, int* n) {
  v3 N[4];
  dihedral_normals(p0, p1, p2, p3, N);
  // The minus sign turns the angle between two inward normals into the interior angle. In the
  // unit-axes example edge 01 gives 0 (90 degrees) and edge 12 gives 0.577 (about 54.7 degrees).
  for (int i = 0; i < 6; ++i) v[i] = -N[face_pairs[i][0]].dot(N[face_pairs[i][1]]);
  *n = 6;
  return 0;
}

int tet_neg_dihedral_cosines(const double* p0, const double* p1, const double* p2, const double* p3, double* v, int* n) {
  (void)tet_dihedral_cosines(p0, p1, p2, p3, v, n);
  for (int i = 0; i < 6; ++i) v[i] = -v[i];
  return 0;
}

int tet_dihedral_angles(const double* p0, const double* p1, const double* p2, const double* p3, double* v, int* n) {
  (void)tet_dihedral_cosines(p0, p1, p2, p3, v, n);
  // Rounding can push a cosine just past 1 or -1, where acos would return NaN, hence the clamp.
  for (int i = 0; i < 6; ++i) v[i] = std::acos(dmax2(-1.0, dmin2(1.0, v[i])));
  return 0;
}

int tet_neg_dihedral_angles(const double* p0, const double* p1, const double* p2, const double* p3, double* v, int* n) {
  (void)tet_dihedral_angles(p0, p1, p2, p3, v, n);
  for (int i = 0; i < 6; ++i) v[i] = -v[i];
  return 0;
}

int tet_dihedral_sines(const double* p0, const double* p1, const double* p2, const double* p3, double* v, int* n) {
  v3 N[4];
  dihedral_normals(p0, p1, p2, p3, N);
  // A length is never negative, so an angle and its supplement give the same sine.
  for (int i = 0; i < 6; ++i) v[i] = N[face_pairs[i][0]].cross(N[face_pairs[i][1]]).length();
  *n = 6;
  return 0;
}

}  // namespace gridbrick
