// Open faces that a level step leaves unjoined: a coarse face exactly tiled by the smaller faces of
// the cells beyond it (coplanar, facing it, each inside it), and those smaller faces. The mesh is
// closed there to the eye but not by its records (no coupling): a solver needs the hanging nodes
// joined. Found through a box tree over the open faces only.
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
  double tiled = 0;       // area of the smaller facing faces inside it
  long container = -1;    // a larger facing face it lies inside
};

void face_box(search_item item, float mn[3], float mx[3]) {
  const auto* f = static_cast<const open_face*>(item);
  for (int d = 0; d < 3; ++d) {
    mn[d] = f->mn[d];
    mx[d] = f->mx[d];
  }
}

// Whether every corner of g lies on f's plane and inside f (f convex).
bool inside(const std::vector<vec3>& p, const open_face& f, const open_face& g) {
  const double tol = k_flat * f.extent;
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
      if (!(g->area < (1 - k_flat) * f.area) || f.normal.dot(g->normal) > -1 + k_flat) continue;
      if (!inside(p, f, *g)) continue;
      f.tiled += g->area;
      const_cast<open_face*>(g)->container = &f - faces.data();
    }
  }
  for (std::size_t i = 0; i < faces.size(); ++i) {
    const open_face& f = faces[i];
    if (f.area > 0 && std::fabs(f.tiled - f.area) <= k_flat * f.area) hanging[i] = true;
  }
  for (std::size_t i = 0; i < faces.size(); ++i)
    if (faces[i].container >= 0 && hanging[size_t(faces[i].container)]) hanging[i] = true;
  return hanging;
}

}  // namespace gridbrick::audit_detail
