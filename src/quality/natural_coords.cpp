// Inverse maps of the linear elements.
#include "quality/natural_coords.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "geoprim/coords.h"
#include "geoprim/point_ops.h"
#include "geoprim/tv_matrix.h"
#include "mesh/element_type.h"

namespace gridbrick {

namespace {

// Locates a model point in a linear element and gives the node weights that interpolate it.
// physical_to_natural chooses the method by type: a direct formula for bars, a matrix inverse for
// tetrahedra, a two-by-two system for triangles, and Newton iteration for hexahedra.
// Quadrilaterals are tried as triangles, while pyramids and prisms are filled up to eight corners.
// Except for bars, solved coordinates are snapped before the weights are formed from them, so both
// agree. The snap tolerance is one process-wide setting. After a result of 0 the outputs may
// already be partly written.
std::atomic<double> g_snap_tolerance{1e-5};

vec3 pt(const double* p) { return vec3(p[0], p[1], p[2]); }
void put(const vec3& v, double* out) {
  out[0] = v.pt[0];
  out[1] = v.pt[1];
  out[2] = v.pt[2];
}

// Allows a tenth beyond either end: 1.05 passes, 1.2 does not.
bool in_range(double x) { return !(x < -0.1 || x > 1.1); }

// Inverts a row-major 3x3 matrix in place; false when singular.
bool invert3(double m[9]) {
  double unused = 0.0;
  return gauss_jordan(m, 3, &unused, 0) == 1;
}

// The triangle steps: natural (s, t, 0) and weights of P0, P1, P2.
int triangle_natural(const vec3& p0, const vec3& p1, const vec3& p2, const vec3& q, double natural[3], double w[3],
                     int allow_outside) {
  const vec3 a = p1 - p0, b = p2 - p0, e = q - p0;
  // Within 1e-8 of P0 the vector e is too short to give a direction, so the answer is written
  // outright. This and the P1 case come before the normal is formed, so they also answer for a
  // collapsed triangle.
  if (e.length2() < 1e-16) {
    natural[0] = natural[1] = natural[2] = 0.0;
    w[0] = 1.0;
    w[1] = w[2] = 0.0;
    return 1;
  }
  if (q.dist2(p1) < 1e-16) {
    natural[0] = 1.0;
    natural[1] = natural[2] = 0.0;
    w[0] = w[2] = 0.0;
    w[1] = 1.0;
    return 1;
  }
  vec3 n1, n2;
  // Corners on one line have no normal and hence no plane to test against.
  if (vec3_normalize(a.cross(b).pt, n1.pt) != 0) return 0;
  // The point must lie in the triangle's plane. Either side of the line P0-P1, and the line
  // itself (where a x e vanishes), is left to the weights to judge.
  if (vec3_normalize(a.cross(e).pt, n2.pt) == 0) {
    // The cosine limit of 1e-8 lets the plane through P0, P1 and the point tilt by about 0.00014
    // radians from the triangle's plane.
    const double c = std::fabs(n1.dot(n2));
    if (c < 1.0 - 1e-8 || c > 1.0 + 1e-8) return 0;
  }
  // Writing e as s * a + t * b and taking dot products with a and b gives these two equations for
  // s and t.
  const double m[4] = {a.dot(a), a.dot(b), a.dot(b), b.dot(b)};
  const double r[2] = {e.dot(a), e.dot(b)};
  double st[2];
  if (!solve_2x2_gram(m, r, st)) return 0;
  natural[0] = st[0];
  natural[1] = st[1];
  natural[2] = 0.0;
  snap_natural_coordinates(natural);
  // Formed after the snap, so a point snapped onto an edge gets an exact zero weight for the node
  // opposite when that weight is s or t.
  w[0] = 1.0 - (natural[0] + natural[1]);
  w[1] = natural[0];
  w[2] = natural[1];
  if (!allow_outside && !(in_range(w[0]) && in_range(w[1]) && in_range(w[2]))) return 0;
  return 1;
}

// The point is tried where it is, and projected only if that fails. The projection runs without
// clamping, so a foot outside the triangle gives 0 even with allow_outside.
int triangle_case(const double* nodes, const vec3& q, double natural[3], double* w, int allow_outside, int project) {
  const vec3 p0 = pt(nodes), p1 = pt(nodes + 3), p2 = pt(nodes + 6);
  if (triangle_natural(p0, p1, p2, q, natural, w, allow_outside)) return 1;
  if (!project) return 0;
  const double corners[3][3] = {{nodes[0], nodes[1], nodes[2]}, {nodes[3], nodes[4], nodes[5]}, {nodes[6], nodes[7], nodes[8]}};
  double foot[3];
  if (!project_point_to_triangle(q.pt, corners, foot, 0)) return 0;
  return triangle_natural(p0, p1, p2, pt(foot), natural, w, allow_outside);
}

int quad_case(const double* nodes, const vec3& q, double natural[3], double* w, int allow_outside, int project) {
  // Corners are in tensor order, so 0-3 and 1-2 are the diagonals. The first two triangles split
  // the face along 1-2, the last two along 0-3, and the first that accepts the point wins.
  constexpr int sub[4][4] = {{0, 1, 2, 3}, {1, 3, 2, 0}, {0, 1, 3, 2}, {0, 3, 2, 1}};  // three nodes, left out
  // All four triangles are tried with the original point before any projection, so a hit in the
  // plane is preferred.
  for (int pass = 0; pass < (project ? 2 : 1); ++pass) {
    for (const auto& s : sub) {
      const vec3 a = pt(nodes + 3 * s[0]), b = pt(nodes + 3 * s[1]), c = pt(nodes + 3 * s[2]);
      vec3 x = q;
      if (pass == 1) {
        const double corners[3][3] = {{a.pt[0], a.pt[1], a.pt[2]}, {b.pt[0], b.pt[1], b.pt[2]}, {c.pt[0], c.pt[1], c.pt[2]}};
        double foot[3];
        if (!project_point_to_triangle(q.pt, corners, foot, 0)) continue;
        x = pt(foot);
      }
      double tw[3];
      // natural is measured in the accepted triangle from its first node, whereas the weights are
      // put back under the quadrilateral's own node numbers. With allow_outside the first triangle
      // takes points beyond its edges, and weights may be negative.
      if (triangle_natural(a, b, c, x, natural, tw, allow_outside)) {
        w[s[0]] = tw[0];
        w[s[1]] = tw[1];
        w[s[2]] = tw[2];
        w[s[3]] = 0.0;
        return 1;
      }
    }
  }
  return 0;
}

// Bit i of k says whether corner k is at the 0 or the 1 end of axis i. Corner 5 has bits 0 and 2
// set, so its weight is n0 * (1 - n1) * n2.
double trilinear_weight(int k, const double n[3]) {
  return ((k & 1) ? n[0] : 1.0 - n[0]) * ((k & 2) ? n[1] : 1.0 - n[1]) * ((k & 4) ? n[2] : 1.0 - n[2]);
}

// Runs the Newton inverse on eight tensor corners and the range test.
bool newton_case(const double corners[8][3], const vec3& q, double natural[3], int allow_outside) {
  if (hexa_trilinear_inverse(q.pt, corners, natural) != 0) return false;
  if (!allow_outside && !(in_range(natural[0]) && in_range(natural[1]) && in_range(natural[2]))) return false;
  snap_natural_coordinates(natural);
  return true;
}

void copy3(const double* from, double* to) {
  to[0] = from[0];
  to[1] = from[1];
  to[2] = from[2];
}

}  // namespace

// Returns the tolerance just set, not the previous one.
double set_natural_snap_tolerance(double tolerance) {
  g_snap_tolerance.store(tolerance, std::memory_order_relaxed);
  return tolerance;
}

// With the initial tolerance of 1e-5, 0.999995 becomes 1 and -0.000004 becomes 0, while 0.9999 is
// left alone.
void snap_natural_coordinates(double natural[3]) {
  const double tol = g_snap_tolerance.load(std::memory_order_relaxed);
  for (int i = 0; i < 3; ++i) {
    if (std::fabs(natural[i]) < tol) natural[i] = 0.0;
    if (std::fabs(1.0 - natural[i]) < tol) natural[i] = 1.0;
  }
}

int solve_2x2_gram(const double m[4], const double r[2], double x[2]) {
  // The limits are absolute, not relative to the element. Perpendicular edges of length 0.005 pass
  // the diagonal test with 2.5e-5, but their determinant of 6.25e-10 is refused.
  if (m[0] < 1e-8 || m[3] < 1e-8) return 0;
  const double det = m[0] * m[3] - m[1] * m[2];
  if (det > -1e-8 && det < 1e-8) return 0;
  x[0] = (m[3] * r[0] - m[1] * r[1]) / det;
  x[1] = (m[0] * r[1] - m[2] * r[0]) / det;
  return 1;
}

// Solves for the shares s and t of the two edges leaving corner 0, then rebuilds the foot from
// them. out is left alone when the result is 0.
int project_point_to_triangle(const double point[3], const double corners[3][3], double out[3], int clamp) {
  const vec3 p0 = pt(corners[0]);
  const vec3 u = pt(corners[1]) - p0, v = pt(corners[2]) - p0, w = pt(point) - p0;
  tvMatrix g(2, 2), inv;
  g.set_element(0, 0, u.dot(u));
  g.set_element(0, 1, u.dot(v));
  g.set_element(1, 0, u.dot(v));
  g.set_element(1, 1, v.dot(v));
  if (!g.inverse(inv)) return 0;
  const double wu = w.dot(u), wv = w.dot(v);
  double s = inv.get(0, 0) * wu + inv.get(0, 1) * wv;
  double t = inv.get(1, 0) * wu + inv.get(1, 1) * wv;
  if (!clamp) {
    if (s < 0.0 || t < 0.0 || s + t > 1.0) return 0;
  } else {
    // Each share is limited first; if the sum is still above 1, the larger is kept and the smaller
    // cut. From s = 0.9 and t = 0.4 comes t = 0.1. The result lies on the triangle but need not be
    // its nearest point.
    s = std::min(1.0, std::max(0.0, s));
    t = std::min(1.0, std::max(0.0, t));
    if (s + t > 1.0) {
      if (s < t)
        s = 1.0 - t;
      else if (t < s)
        t = 1.0 - s;
      else
        s = 1.0 - t;
    }
  }
  put(p0 + u * s + v * t, out);
  return 1;
}

// The parameter is not limited, so the foot may lie beyond either end. Coinciding ends give 0, and
// parameter may be null.
int project_point_to_line(const double point[3], const double ends[2][3], double out[3], double* parameter) {
  const vec3 p0 = pt(ends[0]);
  const vec3 d = pt(ends[1]) - p0, w = pt(point) - p0;
  const double h = d.dot(d);
  if (!(h > 0.0)) return 0;
  const double l = d.dot(w) / h;
  put(p0 + d * l, out);
  if (parameter) *parameter = l;
  return 1;
}

int point_projects_onto_face(const double corners[4][3], const double point[3]) {
  double foot[3];
  if (!project_point_to_triangle(point, corners, foot, 0)) return 0;
  // A face square to an axis has a box of zero thickness there, so without this margin rounding in
  // the foot could reject it.
  constexpr double widen = 1.1920928955078125e-6;
  for (int k = 0; k < 3; ++k) {
    double lo = corners[0][k], hi = lo;
    for (int c = 1; c < 4; ++c) {
      lo = std::min(lo, corners[c][k]);
      hi = std::max(hi, corners[c][k]);
    }
    if (foot[k] < lo - widen || foot[k] > hi + widen) return 0;
  }
  return 1;
}

// Blends eight corners to four along the first axis, four to two along the second, then two to
// one. Coordinates outside 0 to 1 extrapolate. The Newton solver also feeds it edge vectors in
// place of corners.
void hexa_trilinear_point(const double c[8][3], const double n[3], double out[3]) {
  for (int k = 0; k < 3; ++k) {
    double x[4], y[2];
    for (int i = 0; i < 4; ++i) x[i] = c[2 * i][k] + n[0] * (c[2 * i + 1][k] - c[2 * i][k]);
    for (int i = 0; i < 2; ++i) y[i] = x[2 * i] + n[1] * (x[2 * i + 1] - x[2 * i]);
    out[k] = y[0] + n[2] * (y[1] - y[0]);
  }
}

int hexa_trilinear_inverse(const double point[3], const double c[8][3], double natural[3]) {
  natural[0] = natural[1] = natural[2] = 0.5;
  // edge vectors of every corner along each axis
  double edge[3][8][3];
  double l2 = 0.0, C = std::max({std::fabs(point[0]), std::fabs(point[1]), std::fabs(point[2])});
  for (int a = 0; a < 3; ++a) {
    const int bit = 1 << a;
    for (int k = 0; k < 8; ++k) {
      double len2 = 0.0;
      for (int m = 0; m < 3; ++m) {
        // The difference between the two corners that differ only in this axis bit: for k = 5 and
        // axis 1 it is corner 7 minus corner 5. Blending these vectors trilinearly gives the exact
        // derivative of the map along the axis.
        edge[a][k][m] = c[k | bit][m] - c[k & ~bit][m];
        len2 += edge[a][k][m] * edge[a][k][m];
      }
      l2 = std::max(l2, len2);
    }
  }
  for (int k = 0; k < 8; ++k)
    for (int m = 0; m < 3; ++m) C = std::max(C, std::fabs(c[k][m]));
  // Far from the origin the residual cannot fall below the rounding of the coordinates.
  const double floor = (1e-15 * C) * (1e-15 * C);
  // Compared with a squared distance. Edges of length 1 or more stop at a residual of 1e-8, edges
  // of 0.01 at 1e-10. With coordinates near 1e8 the rounding floor of 1e-14 takes over.
  const double tau = std::max(1e-16 * std::min(1.0, l2), floor);
  for (int iter = 0; iter < 100; ++iter) {
    double x[3];
    hexa_trilinear_point(c, natural, x);
    const double r[3] = {point[0] - x[0], point[1] - x[1], point[2] - x[2]};
    // Tested before a step is taken, so a point at the element centre is done without inverting
    // anything.
    if (r[0] * r[0] + r[1] * r[1] + r[2] * r[2] <= tau) return 0;
    double J[9];
    for (int a = 0; a < 3; ++a) {
      double col[3];
      hexa_trilinear_point(edge[a], natural, col);
      for (int m = 0; m < 3; ++m) J[m * 3 + a] = col[m];
    }
    // J is replaced by its inverse, which the Newton step below multiplies by the residual.
    if (!invert3(J)) return 1;
    for (int a = 0; a < 3; ++a) natural[a] += J[a * 3] * r[0] + J[a * 3 + 1] * r[1] + J[a * 3 + 2] * r[2];
  }
  return 1;
}

// nodes holds packed x, y, z triples and w needs one slot per node of the type. natural is zeroed
// before the type is looked at, so it is set for unsupported types too.
int physical_to_natural(int type, const double* nodes, const double point[3], double natural[3], double* w,
                        int allow_outside, int project) {
  natural[0] = natural[1] = natural[2] = 0.0;
  const vec3 q = pt(point);
  switch (type) {
    case BAR_2: {
      const vec3 p0 = pt(nodes), d = pt(nodes + 3) - p0, e = q - p0;
      const double dd = d.dot(d), ee = e.dot(e);
      if (!(dd > 0.0)) return 0;
      if (ee > 0.0) {  // P0 itself is on the segment
        const double c = d.dot(e) / std::sqrt(dd * ee);
        // The cosine must be near +1, which rejects points beside the line as well as those behind
        // P0. The length test below then rejects points past P1. allow_outside plays no part for
        // bars.
        if (!(c > 1.0 - 1e-8 && c < 1.0 + 1e-8)) return 0;
        if (!(ee < dd + 1e-8)) return 0;
      }
      const double t = d.dot(e) / dd;
      natural[0] = t;
      w[0] = 1.0 - t;
      w[1] = t;
      return 1;
    }
    case TETRA_4: {
      const vec3 p0 = pt(nodes);
      double m[9];
      // The edges from P0 are the rows of m, so the point's coordinates come from multiplying e
      // from the left with the inverse, which is why the sum below runs down its columns.
      for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) m[r * 3 + k] = nodes[3 * (r + 1) + k] - p0.pt[k];
      if (!invert3(m)) return 0;
      const vec3 e = q - p0;
      for (int i = 0; i < 3; ++i) natural[i] = e.pt[0] * m[i] + e.pt[1] * m[3 + i] + e.pt[2] * m[6 + i];
      snap_natural_coordinates(natural);
      w[0] = 1.0 - natural[0] - natural[1] - natural[2];
      w[1] = natural[0];
      w[2] = natural[1];
      w[3] = natural[2];
      if (!allow_outside && !(in_range(w[0]) && in_range(w[1]) && in_range(w[2]) && in_range(w[3]))) return 0;
      return 1;
    }
    case TRI_3:
      return triangle_case(nodes, q, natural, w, allow_outside, project);
    case QUAD_4:
      return quad_case(nodes, q, natural, w, allow_outside, project);
    case HEXA_8: {
      double c[8][3];
      for (int k = 0; k < 8; ++k) copy3(nodes + 3 * k, c[k]);
      if (!newton_case(c, q, natural, allow_outside)) return 0;
      for (int k = 0; k < 8; ++k) w[k] = trilinear_weight(k, natural);
      return 1;
    }
    case PYRA_5: {
      double c[8][3];
      for (int k = 0; k < 4; ++k) copy3(nodes + 3 * k, c[k]);
      // The four upper corners all sit on the apex, which turns the pyramid into a collapsed
      // hexahedron for the Newton solver.
      for (int k = 4; k < 8; ++k) copy3(nodes + 12, c[k]);
      if (!newton_case(c, q, natural, allow_outside)) return 0;
      for (int k = 0; k < 4; ++k)
        w[k] = ((k & 1) ? natural[0] : 1.0 - natural[0]) * ((k & 2) ? natural[1] : 1.0 - natural[1]) * (1.0 - natural[2]);
      // The trilinear weights of the four collapsed corners add up to natural[2], so the apex
      // takes that sum.
      w[4] = natural[2];
      return 1;
    }
    case PENTA_6: {
      double c[8][3];
      copy3(nodes, c[0]);
      copy3(nodes + 3, c[1]);
      copy3(nodes + 6, c[2]);
      // The missing corner completes a parallelogram, p1 + p2 - p0. The products of xi and eta
      // then cancel, and the map across the triangle is exactly linear, matching the prism weights
      // below.
      for (int m = 0; m < 3; ++m) c[3][m] = nodes[3 + m] + nodes[6 + m] - nodes[m];
      copy3(nodes + 9, c[4]);
      copy3(nodes + 12, c[5]);
      copy3(nodes + 15, c[6]);
      for (int m = 0; m < 3; ++m) c[7][m] = nodes[12 + m] + nodes[15 + m] - nodes[9 + m];
      if (!newton_case(c, q, natural, allow_outside)) return 0;
      const double xi = natural[0], eta = natural[1], zeta = natural[2];
      // Half of the completed box lies outside the prism. This cut applies even with
      // allow_outside: 0.6 and 0.45 add up to 1.05 and are refused.
      if (xi + eta > 1.00000001) return 0;
      w[0] = (1 - xi - eta) * (1 - zeta);
      w[1] = xi * (1 - zeta);
      w[2] = eta * (1 - zeta);
      w[3] = (1 - xi - eta) * zeta;
      w[4] = xi * zeta;
      w[5] = eta * zeta;
      return 1;
    }
    default:
      return 0;
  }
}

}  // namespace gridbrick
