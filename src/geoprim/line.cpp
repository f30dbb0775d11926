// Lines and segments: parameters, distances, closest points and intersections.
#include "geoprim/line.h"

#include <cmath>
#include <cstdio>

#include "geoprim/plane.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {

namespace {
inline double clamp01(double t) { return t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t); }
inline int sign_of(double x) { return x > 0 ? 1 : (x < 0 ? -1 : 0); }
}  // namespace

// Touching intervals count as overlapping. Both outputs are written even when the result is false,
// and then lo exceeds hi by the width of the gap. For (5, 1) and (3, 9) the sorted ends give lo =
// max(1, 3) = 3 and hi = min(5, 9) = 5.
bool interval_overlap(double a, double b, double c, double d, double* lo, double* hi) {
  double l = std::max(std::min(a, b), std::min(c, d));
  double h = std::min(std::max(a, b), std::max(c, d));
  if (lo) *lo = l;
  if (hi) *hi = h;
  return h >= l;
}

// Reads a single coordinate of q, so the answer is meaningful only for a q already on the line.
// For an arbitrary point take its foot from point_dist first, as line3_segment_hit does.
double line3::param_of(const vec3& q) const {
  vec3 d = p1 - p0;
  for (int a = 0; a < 3; a++)
    if (!almostZero(d.pt[a])) return (q.pt[a] - p0.pt[a]) / d.pt[a];
  return 0.0;
}

namespace {
// Divides by the direction's component on axis a, which is why the three public callers assert
// that it is not almost zero.
vec3 point_at_axis(const line3& l, int a, double c) {
  vec3 d = l.p1 - l.p0;
  vec3 r = l.p0 - d * ((l.p0.pt[a] - c) / d.pt[a]);
  // Pins the coordinate to exactly c, since the multiplication and division above may leave it off
  // by rounding.
  r.pt[a] = c;
  return r;
}
}  // namespace

vec3 line3::point_at_x(double c) const {
  GB_ASSERT(!almostZero(p1.pt[0] - p0.pt[0]));
  return point_at_axis(*this, 0, c);
}
vec3 line3::point_at_y(double c) const {
  GB_ASSERT(!almostZero(p1.pt[1] - p0.pt[1]));
  return point_at_axis(*this, 1, c);
}
vec3 line3::point_at_z(double c) const {
  GB_ASSERT(!almostZero(p1.pt[2] - p0.pt[2]));
  return point_at_axis(*this, 2, c);
}

// Any common factor of a, b and c is kept, so a and b scale with the segment's length. The points
// (0, 2) and (2, 0) give a = -2, b = -2, c = 4.
void line3::xy_equation(double& a, double& b, double& c) const {
  double x0 = p0.pt[0], y0 = p0.pt[1], x1 = p1.pt[0], y1 = p1.pt[1];
  a = y1 - y0;
  b = x0 - x1;
  c = -x0 * (y1 - y0) + y0 * (x1 - x0);
}

double line3::point_dist(const vec3& q, vec3* foot) const {
  vec3 d = p1 - p0;
  double dd = d.dot(d);
  vec3 f = p0;
  // A line whose two points coincide has no direction to project on; the foot then stays at p0 and
  // the result is the plain distance to it.
  if (!almostZeroSq(dd)) f = p0 + d * (d.dot(q - p0) / dd);
  if (foot) *foot = f;
  return f.dist(q);
}

double segment_point_dist(const vec3* p, const vec3& q, vec3* closest) {
  vec3 d = p[1] - p[0];
  double dd = d.dot(d);
  vec3 c = p[0];
  // Clamping the projection parameter moves a foot beyond either end onto that end, which is the
  // nearest point of the segment.
  if (!almostZeroSq(dd)) c = p[0] + d * clamp01(d.dot(q - p[0]) / dd);
  if (closest) *closest = c;
  return c.dist(q);
}

// Sets the derivatives of the squared distance between p[0] + s*u and q[0] + t*v to zero and
// solves the two linear equations. On result 0 the parameters tell the cause: -1 for a zero-length
// input, 0 for parallel lines. With p from (0,0,0) to (1,0,0) and q from (2,-1,0) to (2,1,0), b =
// 1, c = 0, e = 4, d = 2 and f = 2, so t = 2/4 = 0.5 and s = 2, both meaning the point (2,0,0).
int line_closest_params(const vec3* p, const vec3* q, double* s, double* t) {
  vec3 u = p[1] - p[0], v = q[1] - q[0];
  double b = u.dot(u), c = u.dot(v), e = v.dot(v);
  if (almostZeroSq(b) || almostZeroSq(e)) {
    if (s) *s = -1.0;
    if (t) *t = -1.0;
    return 0;
  }
  double d = (q[0] - p[0]).dot(u), f = (p[0] - q[0]).dot(v);
  double den = b * e - c * c;
  if (almostZero(den)) {
    if (s) *s = 0.0;
    if (t) *t = 0.0;
    return 0;
  }
  double tt = (b * f + c * d) / den;
  double ss = (d + c * tt) / b;
  if (s) *s = ss;
  if (t) *t = tt;
  return 1;
}

namespace {
// Parameters of the infinite-line problem with both 0 for parallel lines.
void solve_params(const vec3* p, const vec3* q, double& s, double& t) {
  vec3 u = p[1] - p[0], v = q[1] - q[0];
  double b = u.dot(u), c = u.dot(v), e = v.dot(v);
  double d = (q[0] - p[0]).dot(u), f = (p[0] - q[0]).dot(v);
  // The squared length of u cross v. It vanishes for parallel directions and also when either
  // length is zero, so the test below guards the division by b as well.
  double den = b * e - c * c;
  if (almostZero(den)) {
    s = t = 0.0;
    return;
  }
  t = (b * f + c * d) / den;
  s = (d + c * t) / b;
}
}  // namespace

// The minimum lies either inside both segments, where the line solution finds it, or at an end of
// one of them. The clamped line solution is therefore only a first candidate, and the four
// end-to-segment distances compete with it.
double segment_segment_closest(const vec3* P, const vec3* Q, vec3* onP, vec3* onQ) {
  vec3 u = P[1] - P[0], v = Q[1] - Q[0];
  if (almostZeroSq(u.dot(u))) {
    if (onP) *onP = P[0];
    return segment_point_dist(Q, P[0], onQ);
  }
  if (almostZeroSq(v.dot(v))) {
    if (onQ) *onQ = Q[0];
    return segment_point_dist(P, Q[0], onP);
  }
  double s, t;
  solve_params(P, Q, s, t);
  // Clamping s and t separately does not in general give the closest pair, because moving one
  // parameter shifts the best value of the other. The end tests below cover those cases, and also
  // parallel segments, for which solve_params returns only 0 and 0.
  s = clamp01(s);
  t = clamp01(t);
  vec3 bp = P[0] + u * s, bq = Q[0] + v * t;
  double best = bp.dist(bq);
  vec3 c;
  double d;
  d = segment_point_dist(P, Q[0], &c);
  if (d < best) best = d, bp = c, bq = Q[0];
  d = segment_point_dist(P, Q[1], &c);
  if (d < best) best = d, bp = c, bq = Q[1];
  d = segment_point_dist(Q, P[0], &c);
  if (d < best) best = d, bp = P[0], bq = c;
  d = segment_point_dist(Q, P[1], &c);
  if (d < best) best = d, bp = P[1], bq = c;
  if (onP) *onP = bp;
  if (onQ) *onQ = bq;
  return best;
}

double line_line_closest(const vec3* P, const vec3* Q, vec3* onP, vec3* onQ) {
  vec3 u = P[1] - P[0], v = Q[1] - Q[0];
  if (almostZeroSq(u.dot(u))) {
    if (onP) *onP = P[0];
    return segment_point_dist(Q, P[0], onQ);
  }
  if (almostZeroSq(v.dot(v))) {
    if (onQ) *onQ = Q[0];
    return segment_point_dist(P, Q[0], onP);
  }
  double s, t;
  solve_params(P, Q, s, t);
  // The parameters stay unclamped here, unlike in segment_segment_closest, so both points can lie
  // beyond the given ends.
  vec3 a = P[0] + u * s, b = Q[0] + v * t;
  if (onP) *onP = a;
  if (onQ) *onQ = b;
  return a.dist(b);
}

double segment_line_closest(const vec3* P, const line3& L, vec3* onP, vec3* onL) {
  vec3 u = P[1] - P[0];
  if (almostZeroSq(u.dot(u))) {
    if (onP) *onP = P[0];
    return L.point_dist(P[0], onL);
  }
  double s, t;
  if (almostZeroSq((L.p1 - L.p0).length2())) {
    s = t = -1.0;
  } else {
    const vec3 Lq[2] = {L.p0, L.p1};
    solve_params(P, Lq, s, t);
  }
  double sc = clamp01(s);
  vec3 a = P[0] + u * sc, b;
  // The parameter t belongs to the unclamped s. Once s has been moved to an end of the segment, t
  // is stale and the partner point must be found again as the foot of that end on the line.
  if (sc != s)
    L.point_dist(a, &b);
  else
    b = L.point_at(t);
  if (onP) *onP = a;
  if (onL) *onL = b;
  return a.dist(b);
}

void segment_closest_to_line(const line3& L, vec3& out, const vec3* P) { segment_line_closest(P, L, &out, nullptr); }

double segment_pair_dist_same_param(const vec3* P, const vec3* Q) {
  vec3 u = P[1] - P[0], v = Q[1] - Q[0];
  if (almostZero(u.dot(u))) return segment_point_dist(Q, P[0]);
  if (almostZero(v.dot(v))) return segment_point_dist(P, Q[0]);
  vec3 w = u - v;
  double den = w.dot(w);
  double c = almostZero(den) ? 0.0 : (P[0] - Q[0]).dot(u) / den;
  c = clamp01(c);
  return (P[0] + u * c).dist(Q[0] + v * c);
}

// Clips the segment by one pair of box faces only, those of the first axis along which L extends;
// the other two axes are not tested. The result runs from the lower to the higher coordinate on
// that axis, whatever the direction of L: x going from 5 to -1 against a box of 0 to 2 gives a
// segment from x = 0 to x = 2. Without an overlap out is left unwritten.
int line3_clip_to_box_axis(const line3& L, const vec3& lo, const vec3& hi, line3& out) {
  vec3 d = L.p0 - L.p1;
  for (int a = 0; a < 3; a++) {
    if (almostZero(d.pt[a])) continue;
    double l, h;
    if (!interval_overlap(L.p0.pt[a], L.p1.pt[a], lo.pt[a], hi.pt[a], &l, &h)) return 0;
    if (a == 0)
      out = line3(L.point_at_x(l), L.point_at_x(h));
    else if (a == 1)
      out = line3(L.point_at_y(l), L.point_at_y(h));
    else
      out = line3(L.point_at_z(l), L.point_at_z(h));
    return 1;
  }
  return 0;
}

// Intersects the parameter ranges in which the infinite line lies between each pair of faces. The
// parameters are not limited to 0..1, so entry and exit may lie outside p0..p1, but they follow
// the direction from p0 to p1. A line at y = z = 1 with x from -1 to 1 and a box from 0 to 4 gives
// the range 0.5 to 2.5, hence entry at x = 0 and exit at x = 4.
int line3_clip_to_box(const line3& L, const vec3& lo, const vec3& hi, vec3& entry, vec3& exit) {
  bool bounded = false;
  double tlo = 0.0, thi = 0.0;
  for (int i = 0; i < 3; i++) {
    // Along an axis on which the line does not advance there is no crossing to compute: the line
    // is between the two faces everywhere or nowhere.
    if (almostEqual(L.p0.pt[i], L.p1.pt[i])) {
      if (L.p0.pt[i] < lo.pt[i] || L.p0.pt[i] > hi.pt[i]) return 0;
      continue;
    }
    vec3 e;
    e.pt[i] = 1.0;
    plane3 a = plane3_from_point_normal(lo, e), b = plane3_from_point_normal(hi, e);
    vec3 xa, xb;
    a.intersect_line(L, xa);
    b.intersect_line(L, xb);
    double ta = L.param_of(xa), tb = L.param_of(xb);
    double l = std::min(ta, tb), h = std::max(ta, tb);
    if (!bounded) {
      tlo = l;
      thi = h;
      bounded = true;
    } else {
      tlo = std::max(tlo, l);
      thi = std::min(thi, h);
    }
  }
  // The range is still unbounded only when all three axes were skipped, that is when p0 and p1
  // coincide; this is reported as no hit even for a point inside the box.
  if (!bounded || tlo > thi) return 0;
  entry = L.point_at(tlo);
  exit = L.point_at(thi);
  return 1;
}

// Solves the two xy equations by Cramer's rule. For L from (0,0,0) to (2,2,4) and M from (0,2) to
// (2,0) in xy, det = -8 and x = y = 1, so t = 0.5 and z = 2. The z value is interpolated on L
// alone; that of M plays no part.
int line3_intersect_xy(const line3& L, const line3& M, vec3& out, double* tp) {
  double aL, bL, cL, aM, bM, cM;
  L.xy_equation(aL, bL, cL);
  M.xy_equation(aM, bM, cM);
  double det = aL * bM - aM * bL;
  if (almostZero(det)) return 0;
  double x = (bL * cM - bM * cL) / det, y = (cL * aM - cM * aL) / det;
  double t = clamp01(L.param_of(vec3(x, y, 0.0)));
  out = vec3(x, y, L.p0.pt[2] * (1.0 - t) + L.p1.pt[2] * t);
  if (tp) *tp = t;
  return 1;
}

// The vector v only tilts the plane through M. A hit needs the crossing within p0..p1 of L and its
// perpendicular foot within p0..p1 of M; the distance of the crossing from M is not limited.
int line3_segment_hit(const line3& L, const line3& M, const vec3& v, vec3* X) {
  plane3 pl = plane3_from_three_points(M.p0, M.p1, M.p0 + v);
  if (pl.parallel_to(L)) return 0;
  vec3 x;
  pl.intersect_line(L, x);
  double t = L.param_of(x);
  if (t < 0.0 || t > 1.0) return 0;
  vec3 foot;
  M.point_dist(x, &foot);
  double u = M.param_of(foot);
  if (u < 0.0 || u > 1.0) return 0;
  if (X) *X = x;
  return 1;
}

// Rewrites p in place and leaves it untouched on result 0. For (-2,0,0) to (2,0,0) and a unit
// sphere at the origin, a = 16, b = -16 and disc = 64 give the roots 0.75 and 0.25, so p becomes
// (1,0,0), (-1,0,0): the segment's direction is reversed.
int segment_sphere_chord(vec3* p, const vec3& c, double r, int flag) {
  vec3 d = p[1] - p[0];
  double a = d.dot(d);
  if (almostZero(a)) return 0;
  vec3 w = p[0] - c;
  double b = 2.0 * d.dot(w);
  double disc = b * b - 4.0 * a * (w.length2() - r * r);
  if (disc < 0) return 0;
  double sq = std::sqrt(disc);
  double e = (-b + sq) / (2.0 * a), f = (-b - sq) / (2.0 * a);
  if (flag) {
    // Both roots beyond the same end mean that the segment misses the sphere. Any other pair
    // clamps to the part inside, which is the whole segment when the roots lie on either side of
    // 0..1.
    if ((e < 0 && f < 0) || (e > 1 && f > 1)) return 0;
    e = clamp01(e);
    f = clamp01(f);
  }
  vec3 o = p[0];
  p[0] = o + d * e;
  p[1] = o + d * f;
  return 1;
}

int line3::intersect_sphere(double r, const vec3& c, vec3* X1, vec3* X2, int segment) const {
  vec3 d = p1 - p0;
  double a = d.dot(d);
  if (almostZero(a)) return 0;
  vec3 w = p0 - c;
  double b = 2.0 * d.dot(w);
  double disc = b * b - 4.0 * a * (w.length2() - r * r);
  if (disc < 0) return 0;
  double t1, t2 = 0.0;
  int count;
  if (almostZero(disc)) {
    t1 = -b / (2.0 * a);
    count = 1;
  } else {
    double sq = std::sqrt(disc);
    t1 = (-b + sq) / (2.0 * a);
    t2 = (-b - sq) / (2.0 * a);
    count = 2;
  }
  if (segment) {
    auto out = [](double t) { return t < 0.0 || t > 1.0; };
    if (out(t1)) {
      if (count == 2) {
        // The smaller root moves into the first slot, so that a single surviving point is always
        // delivered through X1; it still has to pass the range test itself.
        t1 = t2;
        count = 1;
      } else {
        count = 0;
      }
      if (count == 1 && out(t1)) count = 0;
    } else if (count == 2 && out(t2)) {
      count = 1;
    }
  }
  if (count >= 1 && X1) *X1 = point_at(t1);
  if (count == 2 && X2) *X2 = point_at(t2);
  return count;
}

// Works on the polygon as seen along w and picks the test by its shape: a self-crossing outline is
// split into triangles, a non-convex one uses crossing parity, and a convex one compares the
// line's side of each edge.
int line3::crosses_polygon(int n, const vec3* P, vec3* X) const {
  vec3 w = p1 - p0;
  auto at = [&](int i) -> const vec3& { return P[((i % n) + n) % n]; };
  bool convex = true;
  if (n > 3) {
    double d0 = 0.0;
    for (int i = 0; i < n; i++) {
      double di = (at(i + 2) - at(i + 1)).cross(at(i + 1) - at(i)).dot(w);
      if (i == 0)
        d0 = di;
      else if (di * d0 < 0) {
        convex = false;
        break;
      }
    }
  }
  bool simple = true;
  for (int i = 0; i + 2 < n && simple; i++) {
    vec3 q = (at(i + 1) - at(i)).cross(w);
    for (int j = i + 2; j < n; j++) {
      // The first and last edges share the vertex P[0], so their contact there is no
      // self-crossing.
      if (i == 0 && j == n - 1) continue;
      if ((at(j) - at(i)).dot(q) * (at(j + 1) - at(i)).dot(q) > 0) continue;
      vec3 r = (at(j + 1) - at(j)).cross(w);
      if ((at(i) - at(j)).dot(r) * (at(i + 1) - at(j)).dot(r) > 0) continue;
      simple = false;
      break;
    }
  }
  if (!simple) {
    // Fans out from P[0] and accepts a hit in any triangle. The recursion ends at once, because
    // three points have no pair of non-adjacent edges and skip the convexity test.
    for (int i = 1; i + 1 < n; i++) {
      vec3 tri[3] = {P[0], P[i], P[i + 1]};
      if (crosses_polygon(3, tri, X)) return 1;
    }
    return 0;
  }
  if (!convex) {
    // Counts the edges that cross the half-plane bounded by the line and passing through the
    // midpoint of the first edge. An odd count puts the line inside.
    vec3 m = (P[0] + P[1]) * 0.5;
    vec3 q = (m - p0).cross(w);
    int count = 0;
    for (int i = 0; i < n; i++) {
      double d = (at(i) - p0).dot(q), c = (at(i + 1) - p0).dot(q);
      if (d * c > 0) continue;
      vec3 x = vec3_div(at(i + 1) * d - at(i) * c, d - c);
      if (q.dot((x - p0).cross(w)) > 0) count++;
    }
    if (count % 2 == 0) return 0;
  } else {
    int ref = 0;
    for (int i = 0; i < n; i++) {
      int s = sign_of((at(i + 1) - at(i)).cross(w).dot(p0 - at(i)));
      if (ref == 0)
        ref = s;
      else if (s != ref)
        return 0;
    }
  }
  if (X) {
    plane3 pl = plane_through_points(P, n);
    pl.intersect_line(*this, *X);
  }
  return 1;
}

// A segment lying along y = 0 yields its whole x range; otherwise hi and lo coincide at the one
// crossing. An end exactly on the axis counts. From (0,-1) to (4,3) the crossing is 0 + 1 * 4 / 4
// = 1. Nothing is written on result 0.
int line3::zero_crossing_x(double& hi, double& lo) const {
  double x0 = p0.pt[0], y0 = p0.pt[1], x1 = p1.pt[0], y1 = p1.pt[1];
  if (almostEqual(y0, y1)) {
    if (!almostZero(y0)) return 0;
    hi = std::max(x0, x1);
    lo = std::min(x0, x1);
    return 1;
  }
  if ((y0 > 0 && y1 > 0) || (y0 < 0 && y1 < 0)) return 0;
  hi = lo = x0 - y0 * (x1 - x0) / (y1 - y0);
  return 1;
}

void line3_copy(line3& dst, const line3& src) { dst = src; }

line3 line3_from_coords(double x0, double y0, double z0, double x1, double y1, double z1) {
  return line3(vec3(x0, y0, z0), vec3(x1, y1, z1));
}

const char* line3_format(const line3& l) {
  static thread_local char buf[256];
  std::snprintf(buf, sizeof buf, "%g, %g, %g  ->  %g, %g, %g", l.p0.pt[0], l.p0.pt[1], l.p0.pt[2], l.p1.pt[0],
                l.p1.pt[1], l.p1.pt[2]);
  return buf;
}

}  // namespace gridbrick
