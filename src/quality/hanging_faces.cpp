// Open faces that a level step leaves unjoined: a coarse face exactly tiled by the smaller faces of
// the cells beyond it (on its surface, facing it, each inside it), and those smaller faces. The
// mesh is closed there to the eye but not by its records (no coupling): a solver needs the hanging
// nodes joined. A coarse quadrilateral is its bilinear surface, which a warped one (a cell of a
// cylindrical grid whose corner lies on a still coarser cell's face) is not flat on: the smaller
// faces tile it when their corners lie on that surface and their pieces of its parameter square
// fill it. Found through a box tree over the open faces only.
#include <cmath>

#include "geoprim/search_tree.h"
#include "quality/mesh_audit_internal.h"

namespace gridbrick::audit_detail {

namespace {

constexpr double k_flat = 1e-9;  // relative plane and area tolerance

struct open_face {
  float mn[3], mx[3];
  int n;
  int v[4];
  vec3 centre, normal;
  double area, extent;
  double tiled = 0;       // area of the smaller facing faces inside it (of its parameter square for a quad)
  long container = -1;    // a larger facing face it lies inside
};

// The parameters (s, t) of the point of the quad's bilinear surface nearest to x, corners in their
// cycle at (0, 0), (1, 0), (1, 1), (0, 1); false when the point lies off the surface by more than
// tol. Newton steps on the least-squares system from the middle; a surface near a plane (every
// coarse face of a grid) converges in a few.
bool bilinear_parameters(const std::vector<vec3>& p, const open_face& f, const vec3& x, double tol, double& s,
                         double& t) {
  const vec3& a = p[size_t(f.v[0])];
  const vec3& b = p[size_t(f.v[1])];
  const vec3& c = p[size_t(f.v[2])];
  const vec3& d = p[size_t(f.v[3])];
  s = t = 0.5;
  for (int it = 0; it < 30; ++it) {
    const vec3 at = a * ((1 - s) * (1 - t)) + b * (s * (1 - t)) + c * (s * t) + d * ((1 - s) * t);
    const vec3 ds = (b - a) * (1 - t) + (c - d) * t;
    const vec3 dt = (d - a) * (1 - s) + (c - b) * s;
    const vec3 r = x - at;
    const double m00 = ds.dot(ds), m01 = ds.dot(dt), m11 = dt.dot(dt);
    const double det = m00 * m11 - m01 * m01;
    if (!(std::fabs(det) > 0)) return false;
    const double r0 = ds.dot(r), r1 = dt.dot(r);
    const double step_s = (m11 * r0 - m01 * r1) / det, step_t = (m00 * r1 - m01 * r0) / det;
    s += step_s;
    t += step_t;
    if (std::fabs(step_s) + std::fabs(step_t) < 1e-15) break;
  }
  const vec3 at = a * ((1 - s) * (1 - t)) + b * (s * (1 - t)) + c * (s * t) + d * ((1 - s) * t);
  return at.dist(x) <= tol;
}

void face_box(search_item item, float mn[3], float mx[3]) {
  const auto* f = static_cast<const open_face*>(item);
  for (int d = 0; d < 3; ++d) {
    mn[d] = f->mn[d];
    mx[d] = f->mx[d];
  }
}

// Whether every corner of g lies on f's surface and inside f (f convex); for a quad f, the area
// of g's piece of f's parameter square goes to piece.
bool inside(const std::vector<vec3>& p, const open_face& f, const open_face& g, double& piece) {
  const double tol = k_flat * f.extent;
  if (f.n == 4) {
    double st[4][2];
    for (int i = 0; i < g.n; ++i) {
      if (!bilinear_parameters(p, f, p[size_t(g.v[i])], tol, st[i][0], st[i][1])) return false;
      for (const double u : st[i])
        if (u < -k_flat || u > 1 + k_flat) return false;
    }
    double twice = 0;
    for (int i = 0; i < g.n; ++i) {
      const int j = (i + 1) % g.n;
      twice += st[i][0] * st[j][1] - st[j][0] * st[i][1];
    }
    piece = 0.5 * std::fabs(twice);
    return true;
  }
  piece = g.area;
  for (int i = 0; i < g.n; ++i) {
    const vec3& x = p[size_t(g.v[i])];
    if (std::fabs(f.normal.dot(x - f.centre)) > tol) return false;
    for (int k = 0; k < f.n; ++k) {
      const vec3& a = p[size_t(f.v[k])];
      const vec3& b = p[size_t(f.v[(k + 1) % f.n])];
      if ((b - a).cross(x - a).dot(f.normal) < -tol * (b - a).length()) return false;
    }
  }
  return true;
}

struct query {
  const open_face* self;
  std::vector<const open_face*> hits;
};

}  // namespace

std::vector<bool> hanging_faces(const std::vector<vec3>& p, const cell_list& cells, const std::vector<int32_t>& uses) {
  std::vector<open_face> faces(uses.size());
  for (std::size_t i = 0; i < uses.size(); ++i) {
    open_face& f = faces[i];
    f.n = cells.face_nodes(use_cell(uses[i]), use_face(uses[i]), f.v);
    vec3 s, c;
    for (int k = 0; k < f.n; ++k) c += p[size_t(f.v[k])];
    c = c * (1.0 / f.n);
    for (int k = 0; k < f.n; ++k) s += (p[size_t(f.v[k])] - c).cross(p[size_t(f.v[(k + 1) % f.n])] - c);
    f.centre = c;
    f.area = 0.5 * s.length();
    f.normal = s * (1.0 / std::max(s.length(), 1e-300));
    f.extent = 0;
    for (int d = 0; d < 3; ++d) {
      f.mn[d] = 1e30f;
      f.mx[d] = -1e30f;
    }
    for (int k = 0; k < f.n; ++k) {
      const vec3& x = p[size_t(f.v[k])];
      f.extent = std::max(f.extent, x.dist(c));
      for (int d = 0; d < 3; ++d) {
        f.mn[d] = std::min(f.mn[d], std::nextafter(float(x.pt[d]), -INFINITY));
        f.mx[d] = std::max(f.mx[d], std::nextafter(float(x.pt[d]), INFINITY));
      }
    }
  }
  std::vector<bool> hanging(uses.size(), false);
  if (faces.empty()) return hanging;
  std::vector<search_item> items(faces.size());
  for (std::size_t i = 0; i < faces.size(); ++i) items[i] = &faces[i];
  search_tree tree;
  tree.build(int(items.size()), items.data(), face_box);
  query q{nullptr, {}};
  for (open_face& f : faces) {
    if (!(f.area > 0)) continue;
    q.self = &f;
    q.hits.clear();
    tree.query(f.mn, f.mx,
               [](search_item item, void* data) {
                 auto& c = *static_cast<query*>(data);
                 const auto* g = static_cast<const open_face*>(item);
                 if (g != c.self) c.hits.push_back(g);
               },
               &q);
    for (const open_face* g : q.hits) {
      // Facing it: turned against it, exactly so on a flat face, within a right angle on a warped
      // one (whose pieces tilt with its surface).
      const double facing = f.n == 4 ? 0.0 : -1 + k_flat;
      if (!(g->area < (1 - k_flat) * f.area) || f.normal.dot(g->normal) > facing) continue;
      double piece = 0;
      if (!inside(p, f, *g, piece)) continue;
      f.tiled += piece;
      const_cast<open_face*>(g)->container = &f - faces.data();
    }
  }
  for (std::size_t i = 0; i < faces.size(); ++i) {
    const open_face& f = faces[i];
    const double whole = f.n == 4 ? 1.0 : f.area;
    if (f.area > 0 && std::fabs(f.tiled - whole) <= k_flat * whole) hanging[i] = true;
  }
  for (std::size_t i = 0; i < faces.size(); ++i)
    if (faces[i].container >= 0 && hanging[size_t(faces[i].container)]) hanging[i] = true;
  return hanging;
}

}  // namespace gridbrick::audit_detail
