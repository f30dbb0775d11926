// Exact segment-triangle and triangle-triangle tests: signs of orient3d decide the crossings in
// space, and coplanar pieces are projected onto the coordinate plane where the triangle's
// projection keeps its area (dropping a coordinate is exact), where orient2d decides.
#include "geoprim/triangle_intersect.h"

#include <cmath>

#include "geoprim/orient_predicates.h"

namespace gridbrick {

namespace {

int sign(double x) { return x > 0 ? 1 : (x < 0 ? -1 : 0); }

// The two coordinates kept by the projection along axis `drop`.
struct point2 {
  double p[2];
};
point2 project(const vec3& v, int drop) {
  const int i = (drop + 1) % 3, j = (drop + 2) % 3;
  return point2{{v.pt[i], v.pt[j]}};
}

// The axis to drop for a non-degenerate triangle: the one whose projection has the largest area,
// among those whose exact projected area is not zero.
int drop_axis(const vec3& a, const vec3& b, const vec3& c) {
  int best = -1;
  double best_area = 0;
  for (int d = 0; d < 3; ++d) {
    const point2 pa = project(a, d), pb = project(b, d), pc = project(c, d);
    const double area = std::fabs(orient2d(pa.p, pb.p, pc.p));
    if (area > best_area) {
      best_area = area;
      best = d;
    }
  }
  return best < 0 ? 2 : best;
}

double o2(const point2& a, const point2& b, const point2& c) { return orient2d(a.p, b.p, c.p); }

bool segments_meet_2d(const point2& p, const point2& q, const point2& a, const point2& b) {
  const int s1 = sign(o2(p, q, a)), s2 = sign(o2(p, q, b));
  const int s3 = sign(o2(a, b, p)), s4 = sign(o2(a, b, q));
  if (s1 * s2 > 0 || s3 * s4 > 0) return false;
  if (s1 != 0 || s2 != 0 || s3 != 0 || s4 != 0) return true;
  // Collinear: overlap of the coordinate ranges along an axis on which the line is not constant.
  for (int k = 0; k < 2; ++k) {
    const double lo1 = std::fmin(p.p[k], q.p[k]), hi1 = std::fmax(p.p[k], q.p[k]);
    const double lo2 = std::fmin(a.p[k], b.p[k]), hi2 = std::fmax(a.p[k], b.p[k]);
    if (lo1 != hi1 || lo2 != hi2) return !(hi1 < lo2 || hi2 < lo1);
  }
  return p.p[0] == a.p[0] && p.p[1] == a.p[1];
}

bool point_in_triangle_2d(const point2& p, const point2& a, const point2& b, const point2& c) {
  const int s = sign(o2(a, b, c));
  const int s1 = sign(o2(a, b, p)), s2 = sign(o2(b, c, p)), s3 = sign(o2(c, a, p));
  return s1 * s != -1 && s2 * s != -1 && s3 * s != -1;
}

bool segment_meets_triangle_2d(const point2& p, const point2& q, const point2& a, const point2& b, const point2& c) {
  return point_in_triangle_2d(p, a, b, c) || point_in_triangle_2d(q, a, b, c) || segments_meet_2d(p, q, a, b) ||
         segments_meet_2d(p, q, b, c) || segments_meet_2d(p, q, c, a);
}

bool triangles_meet_2d(const vec3* t, const vec3* u, int drop) {
  point2 a[3], b[3];
  for (int i = 0; i < 3; ++i) {
    a[i] = project(t[i], drop);
    b[i] = project(u[i], drop);
  }
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (segments_meet_2d(a[i], a[(i + 1) % 3], b[j], b[(j + 1) % 3])) return true;
  return point_in_triangle_2d(a[0], b[0], b[1], b[2]) || point_in_triangle_2d(b[0], a[0], a[1], a[2]);
}

}  // namespace

bool triangle_degenerate(const vec3& a, const vec3& b, const vec3& c) {
  for (int d = 0; d < 3; ++d) {
    const point2 pa = project(a, d), pb = project(b, d), pc = project(c, d);
    if (o2(pa, pb, pc) != 0) return false;
  }
  return true;
}

bool segment_meets_triangle(const vec3& p, const vec3& q, const vec3& a, const vec3& b, const vec3& c) {
  const int sp = sign(orient3d(a, b, c, p)), sq = sign(orient3d(a, b, c, q));
  if (sp * sq > 0) return false;
  if (sp == 0 && sq == 0) {
    const int d = drop_axis(a, b, c);
    return segment_meets_triangle_2d(project(p, d), project(q, d), project(a, d), project(b, d), project(c, d));
  }
  // The segment reaches the plane; the line through it passes the triangle where it sees the three
  // edges turn one way (or lies on an edge or corner).
  const int s1 = sign(orient3d(p, q, a, b)), s2 = sign(orient3d(p, q, b, c)), s3 = sign(orient3d(p, q, c, a));
  const bool some_pos = s1 > 0 || s2 > 0 || s3 > 0, some_neg = s1 < 0 || s2 < 0 || s3 < 0;
  return !(some_pos && some_neg);
}

bool triangles_meet(const vec3* t, const vec3* u) {
  int su[3], st[3];
  for (int i = 0; i < 3; ++i) {
    su[i] = sign(orient3d(u[0], u[1], u[2], t[i]));
    st[i] = sign(orient3d(t[0], t[1], t[2], u[i]));
  }
  if (su[0] == 0 && su[1] == 0 && su[2] == 0) return triangles_meet_2d(t, u, drop_axis(t[0], t[1], t[2]));
  if ((su[0] > 0 && su[1] > 0 && su[2] > 0) || (su[0] < 0 && su[1] < 0 && su[2] < 0)) return false;
  if ((st[0] > 0 && st[1] > 0 && st[2] > 0) || (st[0] < 0 && st[1] < 0 && st[2] < 0)) return false;
  // Not coplanar: the two meet in a segment whose ends lie on edges of one or the other.
  for (int i = 0; i < 3; ++i) {
    if (segment_meets_triangle(t[i], t[(i + 1) % 3], u[0], u[1], u[2])) return true;
    if (segment_meets_triangle(u[i], u[(i + 1) % 3], t[0], t[1], t[2])) return true;
  }
  return false;
}

bool surface_triangles_cross(const int* ti, const vec3* t, const int* ui, const vec3* u) {
  int at_t[3], at_u[3], shared = 0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (ti[i] == ui[j]) {
        at_t[shared] = i;
        at_u[shared] = j;
        ++shared;
      }
  if (shared == 0) return triangles_meet(t, u);
  if (shared >= 3) return true;
  if (shared == 1) {
    // Both meet in one segment from the shared corner (or only there): it goes further than the
    // corner exactly when an opposite edge of one reaches the other.
    const int i = at_t[0], j = at_u[0];
    return segment_meets_triangle(t[(i + 1) % 3], t[(i + 2) % 3], u[0], u[1], u[2]) ||
           segment_meets_triangle(u[(j + 1) % 3], u[(j + 2) % 3], t[0], t[1], t[2]);
  }
  // A shared edge: only coplanar triangles on one side of it overlap.
  const vec3& v = t[at_t[0]];
  const vec3& w = t[at_t[1]];
  const vec3& a = t[3 - at_t[0] - at_t[1]];
  const vec3& b = u[3 - at_u[0] - at_u[1]];
  if (orient3d(v, w, a, b) != 0) return false;
  const int d = drop_axis(t[0], t[1], t[2]);
  const point2 pv = project(v, d), pw = project(w, d);
  return sign(o2(pv, pw, project(a, d))) * sign(o2(pv, pw, project(b, d))) > 0;
}

}  // namespace gridbrick
