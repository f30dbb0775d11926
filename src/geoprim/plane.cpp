// Planes: construction, intersections and box classification.
#include "geoprim/plane.h"

#include <cfloat>
#include <cmath>
#include <cstdio>

#include "geoprim/point_ops.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {

// Builds planes from points or from a point and a normal, meets them with lines, segments and
// other planes, and places axis-aligned boxes relative to them. Points come from intersect_line
// and lines from intersect_plane, while the box side and fraction functions read their answers
// from the corner distances of box_corner_range. Parallel input to the two intersections yields a
// fallback value without an error code, so a caller that must tell the cases apart has to test
// first.
void plane3::intersect_line(const line3& L, vec3& X) const {
  vec3 d = L.p1 - L.p0;
  double a = normal.dot(d);
  if (almostZero(a)) {
    X = L.p0;
    return;
  }
  // The length of the normal cancels in this quotient. For the plane z = 5 and a line from z = 1
  // to z = 3 it is (5 - 1) / 2 = 2, which puts X at z = 5, beyond p1.
  X = L.p0 + d * ((normal.dot(origin) - normal.dot(L.p0)) / a);
}

void plane3::intersect_plane(const plane3& B, line3& out) const {
  vec3 p = normal.cross(B.normal);
  if (p.is_zero()) {
    out = line3();
    return;
  }
  // Columns of the system whose rows are this normal, B's normal and p.
  double T[9];
  // mat3_solve_rel takes columns, so column j gathers component j of the three vectors. The third
  // equation, p . x = 0, picks the point of the line nearest the coordinate origin.
  for (int j = 0; j < 3; j++) {
    T[3 * j + 0] = normal.pt[j];
    T[3 * j + 1] = B.normal.pt[j];
    T[3 * j + 2] = p.pt[j];
  }
  double b[3] = {normal.dot(origin), B.normal.dot(B.origin), 0.0};
  vec3 x;
  if (mat3_solve_rel(T, b, x.pt)) {
    out = line3();
    return;
  }
  out = line3(x, x + p);
}

void plane3::box_corner_range(const vec3& lo, const vec3& hi, double& mn, double& mx) const {
  for (int i = 0; i < 8; i++) {
    // Bits 0, 1 and 2 of i choose lo or hi on x, y and z: i = 5 is the corner (hi, lo, hi).
    vec3 c((i & 1) ? hi.pt[0] : lo.pt[0], (i & 2) ? hi.pt[1] : lo.pt[1], (i & 4) ? hi.pt[2] : lo.pt[2]);
    double d = signed_dist(c);
    if (i == 0) {
      mn = mx = d;
    } else {
      if (d < mn) mn = d;
      if (d > mx) mx = d;
    }
  }
}

plane3 plane3_from_point_normal(const vec3& p, const vec3& d) { return plane3(p, vec3_unit(d)); }

plane3 plane3_from_three_points(const vec3& a, const vec3& b, const vec3& c) {
  return plane3(a, vec3_unit((b - a).cross(c - a)));
}

plane3 plane3_from_three_points_outward(const vec3& a, const vec3& b, const vec3& c) {
  vec3 n = vec3_unit((a - b).cross(a - c));
  // The signed distance of the coordinate origin is -n . a, so a negative n . a means the normal
  // must be flipped.
  if (n.dot(a) < 0) n = vec3_negate(n);
  return plane3(a, n);
}

plane3 plane_through_points(const vec3* P, int n) {
  GB_ASSERT(n > 2);
  plane3 pl(P[0], vec3(0.0, 0.0, 1.0));
  int i = 1;
  while (i < n && (P[i] - P[0]).is_zero()) i++;
  if (i == n) {
    std::fputs("Can't form plane!\n", stderr);
    return pl;
  }
  vec3 q = P[i] - P[0];
  for (int j = i + 1; j < n; j += 2) {
    // This order gives the opposite sign to plane3_from_three_points: (0,0,0), (1,0,0), (0,1,0)
    // yield (0, 0, -1) here and (0, 0, 1) there.
    vec3 c = (P[j] - P[i]).cross(q);
    if (!c.is_zero()) {
      pl.normal = vec3_unit(c);
      return pl;
    }
  }
  return pl;
}

plane3 plane3_interpolate(const plane3& A, const plane3& B, double w) {
  return plane3(A.origin * (1.0 - w) + B.origin * w, vec3_unit(A.normal * (1.0 - w) + B.normal * w));
}

void plane3_project_point(const plane3& pl, vec3& out, const vec3& q) { pl.intersect_line(line3(q, q + pl.normal), out); }

void plane3_segment_point(const plane3& pl, vec3& X, const vec3& s0, const vec3& s1) {
  vec3 d = s1 - s0;
  double a = pl.normal.dot(d);
  if (almostZero(a)) {
    X = s1;
    return;
  }
  double c = (pl.normal.dot(pl.origin) - pl.normal.dot(s0)) / a;
  // Both overshoots end at s1, including a plane behind s0. With s0 at z = 0, s1 at z = 4 and the
  // plane z = 5, c = 1.25 becomes 1.
  if (c < 0.0 || c > 1.0) c = 1.0;
  X = s0 + d * c;
}

void plane3_three_plane_point(const plane3& A, const plane3& B, const plane3& D, vec3& out) {
  vec3 p = B.normal.cross(D.normal);
  if (p.is_zero()) {
    out = vec3();
    return;
  }
  line3 l;
  B.intersect_plane(D, l);
  A.intersect_line(l, out);
}

int plane3_box_center_side(const plane3& pl, const vec3& lo, const vec3& hi) {
  double mn, mx;
  pl.box_corner_range(lo, hi, mn, mx);
  // Corner distances lie symmetrically about that of the box centre, so the mean of the extremes
  // is the centre's own distance.
  return (mn + mx) / 2.0 > 0 ? 1 : 0;
}

int plane3_box_side(const plane3& pl, const vec3& lo, const vec3& hi) {
  double mn, mx;
  pl.box_corner_range(lo, hi, mn, mx);
  if (mn > 0) return 1;
  if (mx < 0) return -1;
  return 0;
}

double plane3_box_fraction(plane3& pl, const vec3& lo, const vec3& hi, double* f) {
  double mn, mx;
  pl.box_corner_range(lo, hi, mn, mx);
  if (almostEqual(mn, mx)) {
    if (f) *f = 0.0;
    return 0.0;
  }
  double r = -mn / (mx - mn);
  // The returned r belongs to the plane before this move. With mn = -1 and mx = 3, r is 0.25; *f =
  // 0.5 shifts the origin by 0.5 * 4 - 1 = 1 along the normal, and the range becomes -2 .. 2.
  if (f) pl.origin = pl.origin + pl.normal * (*f * (mx - mn) + mn);
  return r;
}

void plane3_box_axis_points(const plane3& pl, const vec3& lo, const vec3& hi, vec3& q0, vec3& q1, vec3& q2,
                            vec3& q3) {
  // Lines along the dominant axis of the normal cannot run parallel to the plane. They are
  // infinite, so the hits may lie outside the box.
  int a = vec3_dominant_axis(pl.normal), b = (a + 1) % 3, c = (a + 2) % 3;
  auto hit = [&](double vb, double vc, vec3& out) {
    vec3 s;
    s.pt[a] = lo.pt[a];
    s.pt[b] = vb;
    s.pt[c] = vc;
    vec3 e = s;
    // A box that is flat along a would give a line without direction, so its end is moved by 1.
    e.pt[a] = hi.pt[a] == lo.pt[a] ? lo.pt[a] + 1.0 : hi.pt[a];
    pl.intersect_line(line3(s, e), out);
  };
  hit(lo.pt[b], lo.pt[c], q0);
  hit(lo.pt[b], hi.pt[c], q1);
  hit(hi.pt[b], hi.pt[c], q2);
  hit(hi.pt[b], lo.pt[c], q3);
}

int plane3_cone_section(const plane3& A, const vec3& a, const vec3& b, double r0, double r1, double vs, double ve,
                        const vec3& R, int n, vec3* out) {
  GB_ASSERT(n >= 2);
  vec3 axis = b - a;
  int k = vec3_dominant_axis(axis);
  line3 ab(a, b);
  for (int i = 0; i < n; i++) {
    double v = (vs * (n - i - 1) + ve * i) / (n - 1);
    vec3 q = a;
    q.pt[k] = v;
    double f = ab.param_of(q);
    double radius = r0 * (1.0 - f) + r1 * f;
    plane3 cut = plane3_from_point_normal(q, axis);
    line3 l;
    A.intersect_plane(cut, l);
    vec3 x1, x2;
    if (l.intersect_sphere(radius, q, &x1, &x2, 0) != 2) return 0;
    // Taking the hit nearer to R keeps the points on one side of the tube. Points stored before a
    // failing section stay in out.
    out[i] = x1.dist2(R) < x2.dist2(R) ? x1 : x2;
  }
  return 1;
}

}  // namespace gridbrick
