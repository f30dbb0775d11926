// Affixing B-spline curves onto nearby surfaces.
#include "geometry/affix.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "geometry/bspline_curve.h"
#include "geometry/curve.h"
#include "geometry/projection.h"
#include "geometry/surface.h"
#include "geoprim/coords.h"

namespace gridbrick {

namespace {

// Moves the control points of one B-spline curve, or of every curve, onto the surfaces near them.
// Each point first has its nearby surfaces sorted into one or two groups by the direction of their
// normals, and this is done for the whole curve before a point moves. The second group is used
// only when every point of the curve has one; then a repeated step between the two tangent planes
// looks for a common point. Otherwise each point is projected onto the first surface of its first
// group. A point that can't be moved keeps its old place.
constexpr float k_two_surfaces = 0.36f;  // |nA x nB|^2 above this: the point lies on an edge

void cross3(const float* a, const float* b, float* out) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}
float dist3(const float* a, const float* b) {
  const float d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return std::sqrt(dot(d, d));
}
// The squared length of a x b. For unit normals this is the squared sine of their angle, so the
// limit 0.36 stands for a sine of 0.6, about 37 degrees; opposite normals give 0 and count as the
// same direction.
float cross2(const float* a, const float* b) {
  float c[3];
  cross3(a, b, c);
  return dot(c, c);
}

struct surface_group {
  int first = -1;
  int second = -1;
  float point[3] = {0, 0, 0};
  float normal[3] = {0, 0, 0};
};

struct point_groups {
  surface_group a, b;
};

// The nearby surfaces of p in their two groups; the number of hits within the limit.
int gather(const std::vector<sub_surface*>& roots, const float* p, float d, point_groups* g) {
  float dist[4], pts[12], nrm[12];
  int ids[4];
  (void)pj_nearest_surfaces_f(static_cast<int>(roots.size()), roots.data(), p, d, dist, 4, pts, nrm, ids);
  // The search distance shrinks to the smallest max size among the hits still inside it, so a
  // small surface doesn't pull in distant neighbours. With d = 1, a hit at 0.2 on a surface of max
  // size 0.5 lowers the limit to 0.5, and a hit at 0.6 is then dropped by the second loop.
  float limit = d;
  for (int k = 0; k < 4; ++k)
    if (ids[k] >= 0 && dist[k] < limit) {
      const float ms = pj_surface_max_size(ids[k]);
      if (ms < limit) limit = ms;
    }
  int n = 0;
  for (int k = 0; k < 4; ++k) {
    if (ids[k] < 0 || !(dist[k] < limit)) continue;
    ++n;
    const float* hp = pts + 3 * k;
    const float* hn = nrm + 3 * k;
    if (g->a.first < 0) {
      g->a.first = ids[k];
      std::copy(hp, hp + 3, g->a.point);
      std::copy(hn, hn + 3, g->a.normal);
    } else if (cross2(g->a.normal, hn) > k_two_surfaces) {
      if (g->b.first < 0) {
        g->b.first = ids[k];
        std::copy(hp, hp + 3, g->b.point);
        std::copy(hn, hn + 3, g->b.normal);
      } else {
        g->b.second = ids[k];
      }
    } else if (dist3(p, hp) < dist3(p, g->a.point)) {
      // A closer hit of the same direction takes over as the group's point, and the former first
      // surface is kept as second.
      g->a.second = g->a.first;
      g->a.first = ids[k];
      std::copy(hp, hp + 3, g->a.point);
      std::copy(hn, hn + 3, g->a.normal);
    } else {
      g->a.second = ids[k];
    }
  }
  return n;
}

// Projects x onto the group's surfaces: the new point and normal in the group.
bool project_group(surface_group& g, const float* x) {
  sub_surface* nodes[2];
  int n = 0;
  for (int id : {g.first, g.second})
    if (id >= 0)
      if (sub_surface* r = subsurface(pj_surface(id))) nodes[n++] = r;
  int hit = -1;
  double params[4];
  // Both surfaces of the group are offered together, so the foot point may pass from one to the
  // other between steps of move_point.
  return n > 0 && pj_project_to_tree_list_f(n, nodes, x, FLT_MAX, g.point, g.normal, &hit, params, 0, 0) != 0;
}

bool move_point(float* p, point_groups& g, bool with_b, float tol) {
  if (!with_b || g.b.first < 0) {
    sub_surface* root = subsurface(pj_surface(g.a.first));
    float out[3], normal[3];
    int hit = -1;
    double params[4];
    if (!root || pj_project_to_tree_list_f(1, &root, p, FLT_MAX, out, normal, &hit, params, 0, 0) == 0) {
      myprintf("error-1 projecting to point\n");
      return false;
    }
    if (hit != g.a.first) {
      myprintf("internal error\n");
      return false;
    }
    std::copy(out, out + 3, p);
    return true;
  }
  float x[3];
  if (!intersect_tangent_planes(g.a.point, g.a.normal, g.b.point, g.b.normal, p, x)) return false;
  float prev = FLT_MAX;
  for (;;) {
    const float m = std::max(dist3(x, g.a.point), dist3(x, g.b.point));
    // Stops as soon as the larger distance to the two foot points no longer shrinks. p still holds
    // the best earlier x, since it is copied only after this test, and it is accepted when the
    // last distance is below tol.
    if (!(m < prev)) return m < tol;
    prev = m;
    std::copy(x, x + 3, p);
    if (!project_group(g.a, x)) {
      myprintf("error-2 projecting to point\n");
      return false;
    }
    if (!project_group(g.b, x)) {
      myprintf("error-3 projecting to point\n");
      return false;
    }
    // The normals have turned nearly parallel at the new foot points, so the planes no longer fix
    // an edge.
    if (cross2(g.a.normal, g.b.normal) < k_two_surfaces) return false;
    if (!intersect_tangent_planes(g.a.point, g.a.normal, g.b.point, g.b.normal, p, x)) return false;
  }
}

}  // namespace

int pj_affix_setting() { return 0; }

bool intersect_tangent_planes(const float p1[3], const float n1[3], const float p2[3], const float n2[3],
                              const float p3[3], float out[3]) {
  float n3[3];
  cross3(n1, n2, n3);
  // The third plane passes through p3 across the intersection line, so the result is the point of
  // that line nearest p3. The determinant equals |n1 x n2|^2. Planes x = 2 and y = 3 with p3 = (5,
  // 5, 7) give n3 = (0, 0, 1) and the point (2, 3, 7).
  const double a[3][3] = {{n1[0], n1[1], n1[2]}, {n2[0], n2[1], n2[2]}, {n3[0], n3[1], n3[2]}};
  const double r[3] = {dot(n1, p1), dot(n2, p2), dot(n3, p3)};
  const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                     a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                     a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  // Written as a negated comparison so that a NaN determinant is refused too.
  if (!(std::fabs(det) > 1e-30)) {
    myprintf("singular matrix in intersect_tangent_planes\n");
    return false;
  }
  // Cramer's rule: the column k of the matrix replaced by the right side.
  for (int k = 0; k < 3; ++k) {
    double m[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) m[i][j] = j == k ? r[i] : a[i][j];
    const double dk = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                      m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                      m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    out[k] = static_cast<float>(dk / det);
  }
  return true;
}

void pj_affix_curve(int i) {
  curve_record* c = pj_curve(i);
  if (!c || c->curve_type != 0) return;
  auto* b = static_cast<bspline_curve*>(c);
  const int n = b->n_points();
  if (n == 0) return;
  const sub_curve& root = b->root;
  float diag[3], corner = 0.0f;
  for (int k = 0; k < 3; ++k) {
    diag[k] = root.box_max[k] - root.box_min[k];
    corner = std::max({corner, std::fabs(root.box_min[k]), std::fabs(root.box_max[k])});
  }
  const float max_size = c->max_size > 0.0f ? c->max_size : 1e10f;
  // The search distance is a tenth of the box diagonal, but at most half the curve's max size: a
  // diagonal of 5 gives 0.5, and a max size of 0.6 lowers it to 0.3.
  const float d = std::min(std::sqrt(dot(diag, diag)) / 10.0f, max_size / 2.0f);
  std::vector<sub_surface*> roots;
  for (int s = 0; s < pj_n_surfaces(); ++s)
    if (sub_surface* r = subsurface(pj_surface(s))) roots.push_back(r);
  if (roots.empty()) return;
  std::vector<point_groups> groups(static_cast<size_t>(n));
  std::vector<float> pts(static_cast<size_t>(3 * n));
  bool with_b = true;
  for (int k = 0; k < n; ++k) {
    for (int j = 0; j < 3; ++j) pts[static_cast<size_t>(3 * k + j)] = static_cast<float>(b->pnts[static_cast<size_t>(3 * k + j)]);
    // One point without a nearby surface leaves the whole curve as it was, because nothing has
    // been written to b->pnts yet.
    if (gather(roots, &pts[static_cast<size_t>(3 * k)], d, &groups[static_cast<size_t>(k)]) == 0) return;
    if (groups[static_cast<size_t>(k)].b.first < 0) with_b = false;
  }
  // Far from the origin float coordinates are coarse, so the tolerance also grows with the largest
  // box coordinate.
  const float tol = std::max(d, 5e-6f * corner);
  for (int k = 0; k < n; ++k) {
    float p[3] = {pts[static_cast<size_t>(3 * k)], pts[static_cast<size_t>(3 * k + 1)], pts[static_cast<size_t>(3 * k + 2)]};
    if (!move_point(p, groups[static_cast<size_t>(k)], with_b, tol)) continue;
    for (int j = 0; j < 3; ++j) b->pnts[static_cast<size_t>(3 * k + j)] = static_cast<double>(p[j]);
  }
}

int pj_affix_all_curves() {
  for (int i = 0; i < pj_n_curves(); ++i) pj_affix_curve(i);
  return 1;
}

int affix_command(int argc, char** argv, FILE*, printer_fn printer) {
  if (!printer) printer = myprintf;
  if (argc == 0) {
    printer("affix curves\n");
    return 1;
  }
  int flag = 0;
  if (argc != 2 || std::sscanf(argv[1], "%d", &flag) != 1) {
    printer("Usage: %s [affix flag %%d] ", argc > 0 && argv && argv[0] ? argv[0] : "affix");
    return 1;
  }
  if (flag) (void)pj_affix_all_curves();
  return 0;
}

}  // namespace gridbrick
