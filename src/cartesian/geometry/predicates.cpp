// Triangle/box overlap (outcodes against the unit cube, then edge piercing, then the cube
// diagonals through the triangle), the segment/triangle classification in single precision, and
// the random unit directions of the inside test.
#include "cartesian/geometry/predicates.h"

#include <cmath>

#include "cartesian/geometry/faceted_geometry.h"
#include "geoprim/park_miller.h"
#include "geoprim/point_ops.h"

namespace gridbrick {

// Decides how triangles lie against boxes, segments against triangles and points against
// triangles, and draws random directions. For a box, a cheap per-axis rejection runs first; then
// the triangle is mapped so that the box becomes the cube of half-width 0.5 at the origin, and
// corners, edges and cube diagonals are tried in turn. For a segment, its place against the
// triangle's plane selects either three volume signs or a 2D projection, and the result is a
// letter code. The box tests work in doubles, while the segment tests take floats and the caller's
// eps.
double facet_orient3d(const double p[3], const double a[3], const double b[3], const double c[3]) {
  const double pc[3] = {p[0] - c[0], p[1] - c[1], p[2] - c[2]};
  const double ac[3] = {a[0] - c[0], a[1] - c[1], a[2] - c[2]};
  const double bc[3] = {b[0] - c[0], b[1] - c[1], b[2] - c[2]};
  const double x = ac[1] * bc[2] - ac[2] * bc[1];
  const double y = ac[2] * bc[0] - ac[0] * bc[2];
  const double z = ac[0] * bc[1] - ac[1] * bc[0];
  return pc[0] * x + pc[1] * y + pc[2] * z;
}

// One bit per cube face the point lies beyond. The comparisons are strict, so a point exactly on a
// face sets no bit and counts as inside: (0.5, 0, 0) gives 0, (0.6, 0, -0.7) gives 0x21.
int cube_face_outcode(const double p[3]) {
  int code = 0;
  if (p[0] > 0.5) code |= 0x01;
  if (p[0] < -0.5) code |= 0x02;
  if (p[1] > 0.5) code |= 0x04;
  if (p[1] < -0.5) code |= 0x08;
  if (p[2] > 0.5) code |= 0x10;
  if (p[2] < -0.5) code |= 0x20;
  return code;
}

// One bit per plane that touches the cube along an edge. Inside the cube x + y is at most 0.5 +
// 0.5 = 1, so a larger sum puts the point outside, even where a triangle's corners share no face
// bit.
int cube_edge_outcode(const double p[3]) {
  const double x = p[0], y = p[1], z = p[2];
  int code = 0;
  if (x + y > 1.0) code |= 0x001;
  if (x - y > 1.0) code |= 0x002;
  if (-x + y > 1.0) code |= 0x004;
  if (-x - y > 1.0) code |= 0x008;
  if (x + z > 1.0) code |= 0x010;
  if (x - z > 1.0) code |= 0x020;
  if (-x + z > 1.0) code |= 0x040;
  if (-x - z > 1.0) code |= 0x080;
  if (y + z > 1.0) code |= 0x100;
  if (y - z > 1.0) code |= 0x200;
  if (-y + z > 1.0) code |= 0x400;
  if (-y - z > 1.0) code |= 0x800;
  return code;
}

// One bit per plane that touches the cube at a single corner; 1.5 is the largest value the signed
// sum of three coordinates reaches inside the cube.
int cube_corner_outcode(const double p[3]) {
  const double x = p[0], y = p[1], z = p[2];
  int code = 0;
  if (x + y + z > 1.5) code |= 0x01;
  if (x + y - z > 1.5) code |= 0x02;
  if (x - y + z > 1.5) code |= 0x04;
  if (x - y - z > 1.5) code |= 0x08;
  if (-x + y + z > 1.5) code |= 0x10;
  if (-x + y - z > 1.5) code |= 0x20;
  if (-x - y + z > 1.5) code |= 0x40;
  if (-x - y - z > 1.5) code |= 0x80;
  return code;
}

int cube_check_point(const double a[3], const double b[3], double alpha, int mask) {
  const double p[3] = {a[0] + alpha * (b[0] - a[0]), a[1] + alpha * (b[1] - a[1]), a[2] + alpha * (b[2] - a[2])};
  return cube_face_outcode(p) & mask;
}

// Cuts the segment with each face plane flagged in outcode and checks whether the cut lies on the
// cube. The ends must share no face bit: then one end is beyond a flagged plane and the other is
// not, which keeps the divisor for alpha from being zero.
int cube_check_line(const double a[3], const double b[3], int outcode) {
  // Each mask clears the bit of the plane being cut, since rounding may leave the computed point
  // slightly beyond that plane. For f = 0 the mask 0x3e ignores bit 0x01.
  static const int masks[6] = {0x3e, 0x3d, 0x3b, 0x37, 0x2f, 0x1f};
  for (int f = 0; f < 6; ++f) {
    if (!(outcode & (1 << f))) continue;
    const int axis = f / 2;
    const double plane = (f & 1) ? -0.5 : 0.5;
    const double alpha = (plane - a[axis]) / (b[axis] - a[axis]);
    if (cube_check_point(a, b, alpha, masks[f]) == cube_inside) return cube_inside;
  }
  return cube_outside;
}

// Compares the signed volumes of the triangle with A and with B. Only two strictly equal signs
// mean the same side, so an end lying in the plane counts as straddling.
bool segment_straddles_plane(const double t0[3], const double t1[3], const double t2[3], const double A[3],
                             const double B[3]) {
  const double a = facet_orient3d(t0, t1, t2, A);
  const double b = facet_orient3d(t0, t1, t2, B);
  return !((a > 0.0 && b > 0.0) || (a < 0.0 && b < 0.0));
}

// The line AB passes inside the triangle when the volumes it spans with the three edges share one
// strict sign, whichever way the triangle winds. It says nothing about where the segment ends,
// hence the separate plane test.
bool segment_through_triangle(const double t0[3], const double t1[3], const double t2[3], const double A[3],
                              const double B[3]) {
  const double a = facet_orient3d(A, t0, t1, B);
  const double b = facet_orient3d(A, t1, t2, B);
  const double c = facet_orient3d(A, t2, t0, B);
  return (a > 0.0 && b > 0.0 && c > 0.0) || (a < 0.0 && b < 0.0 && c < 0.0);
}

int triangle_unit_cube_test(const double t0[3], const double t1[3], const double t2[3]) {
  long long c0 = cube_face_outcode(t0);
  if (c0 == 0) return cube_inside;
  long long c1 = cube_face_outcode(t1);
  if (c1 == 0) return cube_inside;
  long long c2 = cube_face_outcode(t2);
  if (c2 == 0) return cube_inside;
  // A bit common to all three codes means the whole triangle lies beyond one plane, so it cannot
  // reach the cube. The same rejection is repeated below as finer planes are added.
  if ((c0 & c1 & c2) != 0) return cube_outside;

  // Face bits take positions 0 to 5, edge bits 8 to 19 and corner bits 24 to 31. The wide type
  // keeps bit 31 clear of the sign, and the groups must not overlap for the AND tests to hold.
  c0 |= static_cast<long long>(cube_edge_outcode(t0)) << 8;
  c1 |= static_cast<long long>(cube_edge_outcode(t1)) << 8;
  c2 |= static_cast<long long>(cube_edge_outcode(t2)) << 8;
  if ((c0 & c1 & c2) != 0) return cube_outside;

  c0 |= static_cast<long long>(cube_corner_outcode(t0)) << 24;
  c1 |= static_cast<long long>(cube_corner_outcode(t1)) << 24;
  c2 |= static_cast<long long>(cube_corner_outcode(t2)) << 24;
  if ((c0 & c1 & c2) != 0) return cube_outside;

  // An edge whose ends share a bit of any group lies wholly outside and is skipped. The mask 0x3f
  // passes on the face bits alone, the only ones the line check understands.
  if ((c0 & c1) == 0 && cube_check_line(t0, t1, static_cast<int>((c0 | c1) & 0x3f)) == cube_inside)
    return cube_inside;
  if ((c0 & c2) == 0 && cube_check_line(t0, t2, static_cast<int>((c0 | c2) & 0x3f)) == cube_inside)
    return cube_inside;
  if ((c1 & c2) == 0 && cube_check_line(t1, t2, static_cast<int>((c1 | c2) & 0x3f)) == cube_inside)
    return cube_inside;

  // A triangle larger than the cube, with every vertex and edge outside it, still cuts the cube
  // when one of the four diagonals pierces it.
  static const double diagonals[4][2][3] = {
      {{0.5, 0.5, 0.5}, {-0.5, -0.5, -0.5}},
      {{-0.5, 0.5, 0.5}, {0.5, -0.5, -0.5}},
      {{0.5, -0.5, 0.5}, {-0.5, 0.5, -0.5}},
      {{0.5, 0.5, -0.5}, {-0.5, -0.5, 0.5}},
  };
  for (const auto& d : diagonals) {
    if (segment_straddles_plane(t0, t1, t2, d[0], d[1]) && segment_through_triangle(t0, t1, t2, d[0], d[1]))
      return cube_inside;
  }
  return cube_outside;
}

// Returns 1 for overlap and 0 otherwise. The box holds its three lower limits first, then the
// three upper ones.
int triangle_box_overlap_exact(const double* p0, const double* p1, const double* p2, const double box[6]) {
  double lo[3], hi[3];
  for (int i = 0; i < 3; ++i) {
    // The small widening lets a triangle that just touches the box count as overlapping despite
    // rounding.
    lo[i] = box[i] - 1e-12;
    hi[i] = box[3 + i] + 1e-12;
  }
  double t[3][3];
  const double* src[3] = {p0, p1, p2};
  // The cube test answers inside at the first corner inside the cube: the later corners are
  // moved to the cube only when the earlier ones lie out.
  for (int v = 0; v < 3; ++v) {
    // Moves the box centre to the origin and scales each axis to length 1. With limits 0 and 2, a
    // coordinate of 1.5 becomes about (1.5 - 1) / 2 = 0.25, which is inside.
    for (int i = 0; i < 3; ++i) t[v][i] = (src[v][i] - (lo[i] + hi[i]) / 2.0) / (hi[i] - lo[i]);
    if (cube_face_outcode(t[v]) == 0) return 1;
  }
  return triangle_unit_cube_test(t[0], t[1], t[2]) == cube_inside ? 1 : 0;
}

// True is a final rejection, while false only means that no box axis separates the two, so the
// exact test must still decide.
bool triangle_box_surely_apart(const double* p0, const double* p1, const double* p2, const double box[6]) {
  for (int i = 0; i < 3; ++i) {
    const double a = p0[i], b = p1[i], c = p2[i];
    // An axis with a NaN is never the reason to reject (the exact test sets no outcode bit of
    // that axis for the vertex).
    if (a != a || b != b || c != c) continue;
    const double tmin = a < b ? (a < c ? a : c) : (b < c ? b : c);
    const double tmax = a > b ? (a > c ? a : c) : (b > c ? b : c);
    if (axis_surely_apart(tmin, tmax, box[i], box[3 + i])) return true;
  }
  return false;
}

int triangle_box_overlap(const double* p0, const double* p1, const double* p2, const double box[6]) {
  if (triangle_box_surely_apart(p0, p1, p2, box)) return 0;
  return triangle_box_overlap_exact(p0, p1, p2, box);
}

int triangle_box_overlap(const FacetedGeometry& geometry, const FacetTriangle& tri, const double box[6]) {
  return triangle_box_overlap(geometry.points[tri.v[0]].pt, geometry.points[tri.v[1]].pt,
                              geometry.points[tri.v[2]].pt, box);
}

// Sign of twice the area of a, b, c, positive when they turn counter-clockwise. Values within eps
// squared of zero count as collinear; (0,0), (1,0), (0,1) give 1 for a small eps.
int area_sign(const float a[2], const float b[2], const float c[2], float eps) {
  const float area2 = (b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1]);
  const float e2 = eps * eps;
  if (area2 > e2) return 1;
  if (area2 < -e2) return -1;
  return 0;
}

int volume_sign(const float a[3], const float b[3], const float c[3], const float d[3], float eps) {
  // The floats are widened before the subtraction, so the differences are formed in double and
  // only the threshold is computed in float.
  const double ax = double(a[0]) - d[0], ay = double(a[1]) - d[1], az = double(a[2]) - d[2];
  const double bx = double(b[0]) - d[0], by = double(b[1]) - d[1], bz = double(b[2]) - d[2];
  const double cx = double(c[0]) - d[0], cy = double(c[1]) - d[1], cz = double(c[2]) - d[2];
  const double vol = ax * (by * cz - bz * cy) + ay * (bz * cx - bx * cz) + az * (bx * cy - by * cx);
  const float e3 = eps * eps * eps;
  if (vol > e3) return 1;
  if (vol < -e3) return -1;
  return 0;
}

// Compares p with the three edges and accepts both windings, since a projection may reverse the
// triangle. One zero with two equal signs is an edge, two zeros a vertex. For (0,0), (1,0), (0,1)
// and p = (0.5, 0) the signs are 0, 1, 1, so the answer is 'E'.
int in_triangle_2d(const float t[3][2], const float p[2], float eps) {
  const int a0 = area_sign(p, t[0], t[1], eps);
  const int a1 = area_sign(p, t[1], t[2], eps);
  const int a2 = area_sign(p, t[2], t[0], eps);
  if ((a0 == 0 && a1 > 0 && a2 > 0) || (a1 == 0 && a0 > 0 && a2 > 0) || (a2 == 0 && a0 > 0 && a1 > 0)) return 'E';
  if ((a0 == 0 && a1 < 0 && a2 < 0) || (a1 == 0 && a0 < 0 && a2 < 0) || (a2 == 0 && a0 < 0 && a1 < 0)) return 'E';
  if ((a0 > 0 && a1 > 0 && a2 > 0) || (a0 < 0 && a1 < 0 && a2 < 0)) return 'F';
  if (a0 == 0 && a1 == 0 && a2 == 0) return segtri_degenerate;
  if ((a0 == 0 && a1 == 0) || (a0 == 0 && a2 == 0) || (a1 == 0 && a2 == 0)) return 'V';
  return '0';
}

// Drops axis m from the triangle and the point and solves the rest in 2D. The caller passes the
// axis of the largest normal component, which keeps the projected triangle from collapsing to a
// line.
int in_triangle_3d(const float t[3][3], int m, const float p[3], float eps) {
  float tp[3][2], pp[2];
  int j = 0;
  for (int i = 0; i < 3; ++i) {
    if (i == m) continue;
    pp[j] = p[i];
    for (int v = 0; v < 3; ++v) tp[v][j] = t[v][i];
    ++j;
  }
  return in_triangle_2d(tp, pp, eps);
}

void triangle_unit_normal_f(const float t[3][3], float n[3]) {
  const float e1[3] = {t[1][0] - t[0][0], t[1][1] - t[0][1], t[1][2] - t[0][2]};
  const float e2[3] = {t[2][0] - t[0][0], t[2][1] - t[0][1], t[2][2] - t[0][2]};
  n[0] = e1[1] * e2[2] - e1[2] * e2[1];
  n[1] = e1[2] * e2[0] - e1[0] * e2[2];
  n[2] = e1[0] * e2[1] - e1[1] * e2[0];
  (void)vec3f_normalize(n, n);
}

// Gives the plane as n·x = d and returns the axis where the normal is largest in magnitude. A tie
// keeps the lower axis, and a zero normal returns 0.
int triangle_plane_coeffs(const float t[3][3], float n[3], float* d) {
  triangle_unit_normal_f(t, n);
  *d = n[0] * t[0][0] + n[1] * t[0][1] + n[2] * t[0][2];
  int m = 0;
  float biggest = 0.0f;
  for (int i = 0; i < 3; ++i) {
    const float a = std::fabs(n[i]);
    if (a > biggest) {
      biggest = a;
      m = i;
    }
  }
  return m;
}

int segment_plane_code(const float n[3], float d, const float q[3], const float r[3], float p[3], float eps) {
  const float num = d - (n[0] * q[0] + n[1] * q[1] + n[2] * q[2]);
  const float rq[3] = {r[0] - q[0], r[1] - q[1], r[2] - q[2]};
  const float denom = n[0] * rq[0] + n[1] * rq[1] + n[2] * rq[2];
  // A segment parallel to the plane has no single crossing: it either lies in the plane, 'p', or
  // misses it. p is left unwritten on this path.
  if (std::fabs(denom) < eps) return std::fabs(num) < eps ? 'p' : '0';
  const float t = num / denom;
  for (int i = 0; i < 3; ++i) p[i] = q[i] + t * rq[i];
  // This must precede the 'r' test, which compares magnitudes only: t = -1 also has equal
  // magnitudes and would pass as an end on the plane. With n = (0,0,1), d = 0, q at z = 1 and r at
  // z = -1, t is -1 / -2 = 0.5 and the code is '1'.
  if (t < -eps) return '0';
  if (eps < t && t < 1.0f - eps) return '1';
  if (std::fabs(num) < eps) return 'q';
  if (std::fabs(std::fabs(num) - std::fabs(denom)) < eps) return 'r';
  return '0';
}

int segment_plane_intersection(const float t[3][3], const float q[3], const float r[3], float p[3], int* m,
                               float eps) {
  float n[3], d;
  *m = triangle_plane_coeffs(t, n, &d);
  if (n[0] * n[0] + n[1] * n[1] + n[2] * n[2] < eps * eps) return '0';
  return segment_plane_code(n, d, q, r, p, eps);
}

// Expects a segment that crosses the plane between its ends. The volumes it spans with the edges
// then tell the place: equal signs mean the interior, mixed signs a miss, one zero an edge and two
// zeros a vertex.
int segment_triangle_cross(const float t[3][3], const float q[3], const float r[3], float eps) {
  const int v0 = volume_sign(q, t[0], t[1], r, eps);
  const int v1 = volume_sign(q, t[1], t[2], r, eps);
  const int v2 = volume_sign(q, t[2], t[0], r, eps);
  if ((v0 > 0 && v1 > 0 && v2 > 0) || (v0 < 0 && v1 < 0 && v2 < 0)) return 'f';
  if ((v0 > 0 || v1 > 0 || v2 > 0) && (v0 < 0 || v1 < 0 || v2 < 0)) return '0';
  const int zeros = (v0 == 0) + (v1 == 0) + (v2 == 0);
  if (zeros == 3) return segtri_degenerate;
  if (zeros == 2) return 'v';
  return 'e';
}

int segment_in_plane_code(const float[3][3], const float[3], const float[3]) { return 'p'; }

// Lower-case 'f', 'e' and 'v' come from a crossing between the ends; upper-case 'F', 'E' and 'V'
// mean that an end of the segment lies on the triangle. 'p' says only that the segment is in the
// plane, not that it meets the triangle, and '0' is no hit.
int segment_triangle_intersection(const float t[3][3], const float q[3], const float r[3], float p[3], float eps) {
  int m = 0;
  const int code = segment_plane_intersection(t, q, r, p, &m, eps);
  switch (code) {
    case '1':
      return segment_triangle_cross(t, q, r, eps);
    case 'q':
      return in_triangle_3d(t, m, q, eps);
    case 'r':
      return in_triangle_3d(t, m, r, eps);
    case 'p':
      return segment_in_plane_code(t, q, r);
    default:
      return '0';
  }
}

int segment_triangle_code(const float t[3][3], const float q[3], const float r[3], float eps) {
  float p[3];
  return segment_triangle_intersection(t, q, r, p, eps);
}

namespace {

int sign_code(const double c[3]) {
  if (c[0] < 1e-4) return 4;
  if (c[0] > -1e-4) return 32;
  if (c[1] < 1e-4) return 2;
  if (c[1] > -1e-4) return 16;
  if (c[2] < 1e-4) return 1;
  if (c[2] > -1e-4) return 8;
  return 0;
}

// Forms (a - b) × (a - p), which vanishes when p lies on the line through a and b.
void cross_of_differences(const double a[3], const double b[3], const double p[3], double out[3]) {
  const double u[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  const double w[3] = {a[0] - p[0], a[1] - p[1], a[2] - p[2]};
  out[0] = u[1] * w[2] - u[2] * w[1];
  out[1] = u[2] * w[0] - u[0] * w[2];
  out[2] = u[0] * w[1] - u[1] * w[0];
}

}  // namespace

int point_in_triangle_signs(const double t0[3], const double t1[3], const double t2[3], const double p[3]) {
  for (int i = 0; i < 3; ++i) {
    const double lo = std::fmin(t0[i], std::fmin(t1[i], t2[i]));
    const double hi = std::fmax(t0[i], std::fmax(t1[i], t2[i]));
    // A point beyond the triangle's extent on some axis gets 1 before any cross product is formed;
    // one level with a limit goes on.
    if (p[i] < lo || p[i] > hi) return 1;
  }
  double c[3];
  cross_of_differences(t0, t1, p, c);
  const int s0 = sign_code(c);
  cross_of_differences(t1, t2, p, c);
  const int s1 = sign_code(c);
  cross_of_differences(t2, t0, p, c);
  const int s2 = sign_code(c);
  return (s0 & s1 & s2) != 0 ? 0 : 1;
}

// Advances the caller's state by three draws and discards the first. Taking z and the angle
// linearly from separate draws spreads directions evenly over the sphere, because equal steps in z
// cover equal areas.
void random_unit_direction(float dir[3], int& state) {
  (void)park_miller_next(state);
  const int r2 = park_miller_next(state);
  const int r3 = park_miller_next(state);
  const float z = static_cast<float>(r2 * 2.0 / 32767.0) - 1.0f;
  const float phi = static_cast<float>(r3 * 2.0 * M_PI / 32767.0);
  // The radius of the circle at height z, which gives the direction unit length; at z = -1 it is 0
  // and the result is (0, 0, -1).
  const float s = std::sqrt(1.0f - z * z);
  dir[0] = std::cos(phi) * s;
  dir[1] = std::sin(phi) * s;
  dir[2] = z;
}

}  // namespace gridbrick
