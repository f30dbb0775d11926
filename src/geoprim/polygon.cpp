// Polygon tests, local coordinates and quadrilateral clipping.
#include "geoprim/polygon.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "geoprim/line.h"
#include "geoprim/plane.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {

namespace {
// Measures angles, computes triangle and quadrilateral weights of a point, tests points against
// prisms, polygons and tubes, and clips one quadrilateral by another. The weight functions clamp
// their weights and report through the result whether the point lay outside. Containment uses sign
// agreement along the edges, or a sum of signed angles for polygons not marked convex. Clipping
// projects both quadrilaterals to two coordinates, cuts one by the four edges of the other in
// turn, and lifts the result back.
constexpr double pi = 3.141592653589793;
inline double clamp(double x, double lo, double hi) { return x < lo ? lo : (x > hi ? hi : x); }
}  // namespace

// The arcsine alone covers -pi/2 .. pi/2, so the sign of u . v selects the half turn. For u =
// (1,0,0) and v = (-1,1,0) it gives pi/4, and the negative dot product turns that into 3 pi/4.
// With n, the angle is negative when u x v points against it. Exactly opposite vectors give -pi.
double vec3_signed_angle(const vec3& u, const vec3& v, const vec3* n) {
  vec3 c = u.cross(v);
  double s = c.length();
  if (n && n->dot(c) < 0) s = -s;
  double m = u.length() * v.length();
  if (almostZero(m)) {
    std::fputs("Error: can't compute angle\n", stderr);
    return 0.0;
  }
  // Rounding can push s / m slightly past 1, where asin would return NaN.
  double a = std::asin(clamp(s / m, -1.0, 1.0));
  if (u.dot(v) > 0) return a;
  if (a > 0) return pi - a;
  return -pi - a;
}

double vertex_angle(const vec3& a, const vec3& b, const vec3& c) { return vec3_signed_angle(b - a, c - a); }

// Writes weights of a, b, c that sum to 1 and belong to the projection of X on the triangle's
// plane. The result is 0 inside, -1 for a negative weight of b or c, and 1 beyond the far edge;
// shrunken triangles are handled first because the general formula divides by A and B.
int triangle_local_coords(const vec3& X, const vec3& a, const vec3& b, const vec3& c, double w[3]) {
  vec3 p = b - a, q = c - a, r = X - a;
  double A = p.dot(p), B = q.dot(q);
  if (A < 1e-60 && B < 1e-60) {
    w[0] = w[1] = w[2] = 1.0 / 3.0;
    return r.dot(r) > 1e-38 ? 1 : 0;
  }
  if (A < 1e-60) {
    double w2 = r.dot(q) / B;
    int res = w2 < -1e-28 ? -1 : (w2 > 1 ? 1 : 0);
    w2 = clamp(w2, 0.0, 1.0);
    w[2] = w2;
    // a and b coincide here, so they share what c leaves over: w2 = 0.4 gives 0.3, 0.3, 0.4.
    w[0] = w[1] = 0.5 - w2 / 2.0;
    return res;
  }
  if (B < 1e-60) {
    double w1 = r.dot(p) / A;
    int res = w1 < -1e-28 ? -1 : (w1 > 1 ? 1 : 0);
    w1 = clamp(w1, 0.0, 1.0);
    w[1] = w1;
    w[0] = w[2] = 0.5 - w1 / 2.0;
    return res;
  }
  double cc = std::sqrt(A * B), e = r.dot(p), f = r.dot(q);
  double cs = p.dot(q) / cc, g = 1.0 - cs * cs;
  double w1, w2;
  bool flagged = false;
  // g is the squared sine of the angle at a. Below this limit the edges are practically collinear
  // and the division by g would blow up rounding errors.
  if (g > 1e-16) {
    double k = cs / (cc * g);
    w1 = e / (A * g) - f * k;
    w2 = f / (B * g) - e * k;
  } else {
    if (e <= 0) {
      w1 = 0.0;
      w2 = f / B;
    } else if (f <= 0) {
      w1 = e / A;
      w2 = 0.0;
    } else {
      w1 = w2 = (e + f) / (2.0 * (A + B));
    }
    double rr = r.dot(r);
    // With collinear edges the weights can't show a sideways offset, so X is flagged when it lies
    // off the edge direction.
    flagged = rr > 1e-28 && (1.0 - e * e / (rr * A)) > 1e-16;
  }
  int res;
  if (w1 < -1e-28 || w2 < -1e-28)
    res = -1;
  else if (w1 + w2 > 1)
    res = 1;
  else if (flagged)
    res = -1;
  else
    res = 0;
  // Clamping w1 first and w2 to the remainder keeps the sum at 1. For w1 = 0.7 and w2 = 0.6 the
  // result is 1 and the weights become 0, 0.7, 0.3.
  w1 = clamp(w1, 0.0, 1.0);
  double w0 = 1.0 - w1;
  w2 = clamp(w2, 0.0, w0);
  w0 -= w2;
  w[0] = w0;
  w[1] = w1;
  w[2] = w2;
  return res;
}

// Solves X = a + h p + l q + h l r for h along a b and l along a d. Taking dot products with p and
// q and eliminating h leaves k0 l^2 + k1 l - k2 = 0.
int quad_bilinear_coords(const vec3& X, const vec3& a, const vec3& b, const vec3& c, const vec3& d, double w[4]) {
  vec3 p = b - a, q = d - a, r = a - b + c - d;
  if (p.dot(p) < 1e-60) {
    double t[3];
    // a and b coincide, so the quadrilateral is the triangle d, a, c, and the weight of a is split
    // between the two.
    int res = triangle_local_coords(X, d, a, c, t);
    w[0] = w[1] = t[1] / 2.0;
    w[2] = t[2];
    w[3] = t[0];
    return res;
  }
  if (q.dot(q) < 1e-60) {
    double t[3];
    int res = triangle_local_coords(X, a, b, c, t);
    w[0] = w[3] = (t[0] + t[2]) / 2.0;
    w[1] = t[1] - t[2];
    w[2] = t[2];
    return res;
  }
  vec3 s = X - a;
  double pp = p.dot(p), qq = q.dot(q), pq = p.dot(q), pr = p.dot(r), qr = q.dot(r), ps = p.dot(s), qs = q.dot(s);
  double k0 = pr * qq - qr * pq;
  double k1 = ps * qr - qs * pr + pp * qq - pq * pq;
  double k2 = qs * pp - ps * pq;
  double l;
  // Without the quadratic term, as for a parallelogram, the equation is linear. On the unit square
  // X = (0.25, 0.5) gives k1 = 1, k2 = 0.5, l = 0.5 and h = 0.25, with weights 0.375, 0.125,
  // 0.125, 0.375.
  if (almostZero(k0)) {
    l = almostZero(k1) ? 0.5 : k2 / k1;
  } else {
    double m = -k1 / (2.0 * k0);
    double D = m * m + k2 / k0;
    if (D > 0) {
      double sq = std::sqrt(D);
      double l1 = m + sq, l2 = m - sq;
      auto in01 = [](double x) { return x >= 0.0 && x <= 1.0; };
      // l1 wins if it lies in 0 .. 1, otherwise l2 is taken even when it lies outside too; the
      // clamp and the result code below deal with that.
      if (in01(l1)) {
        l = l1;
        if (in01(l2)) std::fprintf(stderr, "debug warning: (%g %g)\n", l1, l2);
      } else {
        l = l2;
        if (!in01(l2)) std::fprintf(stderr, "debug warning: (%g %g)\n", l1, l2);
      }
    } else {
      l = m;
    }
  }
  int res = l < -1e-28 ? -1 : (l > 1 ? 1 : 0);
  l = clamp(l, 0.0, 1.0);
  double den = pp + pr * l;
  // h follows from the clamped l, and an h out of range overrides the result that l gave.
  double h = almostZero(den) ? 0.5 : (ps - pq * l) / den;
  if (h < -1e-28)
    res = -1;
  else if (h > 1)
    res = 1;
  h = clamp(h, 0.0, 1.0);
  w[0] = (1.0 - h) * (1.0 - l);
  w[1] = h * (1.0 - l);
  w[2] = h * l;
  w[3] = (1.0 - h) * l;
  return res;
}

namespace {
// Signs of the edge tests of a prism; zero_edges counts degenerate edges (skipped).
int prism_test(const vec3& X, const vec3& n, const vec3* c, int m, int allowed_zero) {
  int zero = 0, pos = 0, neg = 0;
  for (int i = 0; i < m; i++) {
    // The vector is perpendicular to the edge and to n, so the sign of d tells the side of X
    // whatever its height along n.
    vec3 s = (c[(i + 1) % m] - c[i]).cross(n);
    if (s.is_zero()) {
      if (++zero > allowed_zero) return 0;
      continue;
    }
    double d = s.dot(X - c[i]);
    if (d > 0) pos++;
    if (d < 0) neg++;
  }
  // Points on an edge plane count for neither side and are accepted. Either winding works, since
  // agreement of the signs is all that matters.
  return (pos == 0 || neg == 0) ? 1 : 0;
}
}  // namespace

int point_in_triangle_prism(const vec3& X, const vec3& n, const vec3& c0, const vec3& c1, const vec3& c2) {
  const vec3 c[3] = {c0, c1, c2};
  return prism_test(X, n, c, 3, 0);
}

int point_in_quad_prism(const vec3& X, const vec3& n, const vec3& c0, const vec3& c1, const vec3& c2,
                        const vec3& c3) {
  const vec3 c[4] = {c0, c1, c2, c3};
  // One degenerate edge is allowed, so a quadrilateral with two coinciding neighbouring corners
  // still works as a triangle.
  return prism_test(X, n, c, 4, 1);
}

int point_in_convex_polygon(const vec3& X, const vec3* const* P, int n, const vec3& N, int convex) {
  GB_ASSERT(convex);
  int ref = 0;
  for (int i = 0; i < n; i++) {
    const vec3& a = *P[i];
    const vec3& b = *P[(i + 1) % n];
    double v = (b - a).cross(X - a).dot(N);
    int s = almostZero(v) ? 0 : (v > 0 ? 1 : -1);
    if (s == 0) continue;
    if (ref == 0)
      ref = s;
    else if (s != ref)
      return 0;
  }
  return 1;
}

int point_in_polygon(const vec3& X, const vec3* P, int n, const vec3& N, int convex) {
  if (convex) {
    int ref = 0;
    for (int i = 0; i < n; i++) {
      double v = (P[(i + 1) % n] - P[i]).cross(X - P[i]).dot(N);
      int s = almostZero(v) ? 0 : (v > 0 ? 1 : -1);
      if (s == 0) continue;
      if (ref == 0)
        ref = s;
      else if (s != ref)
        return 0;
    }
    return 1;
  }
  // The vertices are projected along N onto the plane through X, so the angles seen from X add up
  // to a full turn inside and to nothing outside.
  plane3 pl(X, N);
  double sum = 0.0;
  vec3 first, prev;
  for (int i = 0; i < n; i++) {
    vec3 proj;
    plane3_project_point(pl, proj, P[i]);
    vec3 u = proj - X;
    if (almostZero(u.length())) return 1;
    if (i == 0)
      first = u;
    else
      sum += vec3_signed_angle(prev, u, &N);
    prev = u;
  }
  if (n > 0) sum += vec3_signed_angle(prev, first, &N);
  // The sum is near 2 pi or -2 pi for a point enclosed once, depending on the winding, and near 0
  // outside, so a limit of 1 leaves ample room for rounding.
  return (sum < -1.0 || sum > 1.0) ? 1 : 0;
}

int point_near_axis(const vec3& X, const vec3& a, double r, const vec3& d) {
  vec3 proj;
  plane3_project_point(plane3(a, d), proj, X);
  return proj.dist2(a) < r * r ? 1 : 0;
}

// Dividing by the squared length lets the axes have any nonzero length: with e1 = (2, 0, 0) an
// offset of 6 along x gives 12 / 4 = 3. The axes must be perpendicular to one another for these to
// be true coordinates.
void frame_coords(const vec3& X, vec3& out, const vec3& o, const vec3& e1, const vec3& e2, const vec3& e3) {
  vec3 p = X - o;
  out = vec3(e1.dot(p) / e1.dot(e1), e2.dot(p) / e2.dot(e2), e3.dot(p) / e3.dot(e3));
}

int side_of_line_xy(const double P0[2], const double P1[2], const double Q[2], double t) {
  line3 l(vec3(P0[0], P0[1], 0.0), vec3(P1[0], P1[1], 0.0));
  double d = l.point_dist(vec3(Q[0], Q[1], 0.0));
  // t is a squared distance, so t = 0.01 treats points within 0.1 as lying on the line.
  if (d * d <= t) return 0;
  double cz = (P1[0] - P0[0]) * (Q[1] - P0[1]) - (P1[1] - P0[1]) * (Q[0] - P0[0]);
  return cz < 0 ? -1 : 1;
}

int clip_polygon_by_quad_xy(const double A[4][2], double B[8][2], int idx[8], double t) {
  int size = 4;
  for (int i = 0; i < 4 && size > 0; i++) {
    const double* a0 = A[i];
    const double* a1 = A[(i + 1) % 4];
    // The vertex of A before the edge shows which side is inside, so A may wind either way. It
    // must not lie within the tolerance of the edge.
    int ref = side_of_line_xy(a0, a1, A[(i + 3) % 4], t);
    GB_ASSERT(ref != 0);
    int cls[8];
    bool any_in = false, any_out = false;
    for (int j = 0; j < size; j++) {
      int s = side_of_line_xy(a0, a1, B[j], t);
      cls[j] = s == 0 ? 0 : (s == ref ? 1 : -1);
      if (cls[j] == 1) any_in = true;
      if (cls[j] == -1) any_out = true;
    }
    // Vertices on the edge don't count as inside, so mere contact along an edge gives an empty
    // result.
    if (!any_in) return 0;
    if (!any_out) continue;
    auto succ = [size](int j) { return (j + 1) % size; };
    int go = -1;
    // go is the last kept vertex before the outside run, gb the last one before the strictly
    // inside run. With classes 1, 1, -1, -1 they are 1 and 3, and the new polygon is B1, exit,
    // entry, B0 with indices 1, -1, -1, 0 in terms of the old positions.
    for (int j = 0; j < size && go < 0; j++)
      if (cls[j] >= 0 && cls[succ(j)] == -1) go = j;
    int gb = -1;
    if (go >= 0)
      for (int s = 1; s <= size && gb < 0; s++) {
        int j = (go + s) % size;
        if (cls[j] < 1 && cls[succ(j)] == 1) gb = j;
      }
    GB_ASSERT((go >= 0) && (gb >= 0));
    line3 edge(vec3(a0[0], a0[1], 0.0), vec3(a1[0], a1[1], 0.0));
    auto crossing = [&](int j) {
      vec3 seg[2] = {vec3(B[j][0], B[j][1], 0.0), vec3(B[succ(j)][0], B[succ(j)][1], 0.0)};
      vec3 x = seg[0];
      (void)line3_intersect_xy(edge, line3(seg[0], seg[1]), x);
      vec3 c;
      segment_point_dist(seg, x, &c);
      return c;
    };
    vec3 exit = crossing(go), entry = crossing(gb);
    double nb[8][2];
    int ni[8];
    int cnt = 0;
    auto add = [&](double x, double y, int index) {
      GB_ASSERT(cnt < 8);
      nb[cnt][0] = x;
      nb[cnt][1] = y;
      ni[cnt] = index;
      cnt++;
    };
    add(B[go][0], B[go][1], idx[go]);
    double dx = exit.pt[0] - B[go][0], dy = exit.pt[1] - B[go][1];
    // An exit point that practically coincides with the vertex just added is dropped, to avoid a
    // doubled corner.
    if (dx * dx + dy * dy > t) add(exit.pt[0], exit.pt[1], -1);
    add(entry.pt[0], entry.pt[1], -1);
    for (int j = succ(gb); j != go; j = succ(j)) add(B[j][0], B[j][1], idx[j]);
    GB_ASSERT(cnt <= 8);
    // B and idx are replaced as a whole, because the next edge of A clips this result.
    for (int j = 0; j < cnt; j++) {
      B[j][0] = nb[j][0];
      B[j][1] = nb[j][1];
      idx[j] = ni[j];
    }
    size = cnt;
  }
  return size;
}

int clip_quad_by_quad(const vec3* pts, const int qa[4], const int qb[4], int out_idx[8], vec3 out_pts[8], double t) {
  // The cross product of the diagonals of qa gives its normal. Dropping the dominant coordinate k
  // keeps the projection from collapsing to a line.
  vec3 nrm = (pts[qa[0]] - pts[qa[2]]).cross(pts[qa[1]] - pts[qa[3]]);
  int k = vec3_dominant_axis(nrm);
  int u = (k + 1) % 3, v = (k + 2) % 3;
  double A[4][2], B[8][2];
  for (int i = 0; i < 4; i++) {
    A[i][0] = pts[qa[i]].pt[u];
    A[i][1] = pts[qa[i]].pt[v];
    B[i][0] = pts[qb[i]].pt[u];
    B[i][1] = pts[qb[i]].pt[v];
    out_idx[i] = qb[i];
  }
  int n = clip_polygon_by_quad_xy(A, B, out_idx, t);
  for (int i = 0; i < n; i++) {
    out_pts[i].pt[u] = B[i][0];
    out_pts[i].pt[v] = B[i][1];
    // Coordinate k is copied from the first corner of qa, so the output is flat along k even if qa
    // is tilted.
    out_pts[i].pt[k] = pts[qa[0]].pt[k];
  }
  return n;
}

}  // namespace gridbrick
