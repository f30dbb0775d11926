// The ball of a vertex and its re-meshing from an apex.
#include "smoothing/smoother_mesh/vertex_ball.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "geoprim/point_ops.h"
#include "geoprim/primitives.h"
#include "mesh/element.h"
#include "mesh/element_type.h"
#include "mesh/unstruct_mesh.h"
#include "smoothing/smoother_mesh/corner_shapes.h"
#include "smoothing/smoother_mesh/mesh_edge.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"
#include "smoothing/smoother_mesh/tet_quality_ops.h"
#include "utils/gridbrick_error.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

void single(const base_vertex* v, float out[3]) { v->get_single(out); }

float dot3f(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void sub3f(const float* a, const float* b, float* out) {
  for (int c = 0; c < 3; ++c) out[c] = a[c] - b[c];
}

bool contains(const std::array<base_vertex*, 3>& f, const base_vertex* v) { return f[0] == v || f[1] == v || f[2] == v; }

// One warning per process, like the duplicate-number warning.
void warn_degenerate_tets() {
  static bool warned = false;
  if (warned) return;
  warned = true;
  myprintf("two degenerated tets!\n");
}

// Null for a mesh that is not a smoother_mesh; remesh then edits without notifying anyone.
edit_observers* observers_of(unstruct_mesh* mesh) {
  auto* store = dynamic_cast<smoother_mesh*>(mesh);
  return store ? &store->observers() : nullptr;
}

}  // namespace

// The sign tells the side: positive when d lies where (b - a) x (c - a) points. With a at the
// origin and b, c, d one unit along x, y and z the result is 1. build and check_apexes rely on
// this sign, not only on the size.
float vertex_tet_volume(const base_vertex* a, const base_vertex* b, const base_vertex* c, const base_vertex* d) {
  float p[4][3];
  single(a, p[0]);
  single(b, p[1]);
  single(c, p[2]);
  single(d, p[3]);
  return vec3f_tet_volume6(p[0], p[1], p[2], p[3]);
}

// Dividing by an edge length makes a dot product with the result a height relative to the face's
// size, so the fixed thresholds in check_apexes work at any mesh scale. With edges of length 2 and
// 3 at p0, a point 1 above the plane gives 0.5. A face without a usable normal gives the zero
// vector, which check_apexes then reads as height 0 for any point.
void scaled_face_normal(const float p0[3], const float p1[3], const float p2[3], float out[3]) {
  float u[3], w[3];
  sub3f(p1, p0, u);
  sub3f(p2, p0, w);
  const float n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
  float unit[3] = {0, 0, 0};
  if (vec3f_normalize(n, unit) != 0) unit[0] = unit[1] = unit[2] = 0.0f;
  const float len = std::sqrt(std::fmin(dot3f(u, u), dot3f(w, w)));
  for (int c = 0; c < 3; ++c) out[c] = len > 0 ? unit[c] / len : 0.0f;
}

// The scratch arrays and apex_ratings keep their old contents, so an operation has to assign or
// resize what it uses before reading it.
void vertex_ball::clear() {
  center = nullptr;
  checked = false;
  link.clear();
  link_count.clear();
  link_ok.clear();
  tets.clear();
  faces.clear();
  border.clear();
  tris.clear();
  bars.clear();
  bar_ends.clear();
  pyramids.clear();
  pyramid_bases.clear();
}

// link, link_count and link_ok are parallel arrays and must grow together. A vertex met again only
// raises its count; a new one starts as not ok until check_apexes has judged it.
void vertex_ball::add_link(base_vertex* u) {
  for (int i = 0; i < n_link(); ++i)
    if (link[std::size_t(i)] == u) {
      ++link_count[std::size_t(i)];
      return;
    }
  link.push_back(u);
  link_count.push_back(1);
  link_ok.push_back(0);
}

// Fills the gap with the last entry, so the order of the link changes. Callers walk from the
// highest index down: the entry moved into i has then already been examined and none is skipped.
void vertex_ball::remove_link_at(int i) {
  const std::size_t k = std::size_t(i);
  link[k] = link.back();
  link_count[k] = link_count.back();
  link_ok[k] = link_ok.back();
  link.pop_back();
  link_count.pop_back();
  link_ok.pop_back();
}

// A false return leaves the ball partly filled, with border still empty, so its contents must not
// be used.
bool vertex_ball::build(base_vertex* v) {
  clear();
  center = v;
  element* e;
  // a is the position of v among the nodes of e; the cases below derive the other corners from it.
  for (int a = vertex_incidence_first(v, e); e; a = vertex_incidence_next(e, a)) {
    if (!e->ismutable()) return false;
    switch (e->type()) {
      case TETRA_4: {
        // The three corners other than v: for a = 2 they are nodes 3, 0 and 1. The turning sense
        // of this triple alternates with a, so a face's corner order does not tell which side the
        // centre is on; check_apexes finds that out itself.
        std::array<base_vertex*, 3> f{e->vert((a + 1) % 4), e->vert((a + 2) % 4), e->vert((a + 3) % 4)};
        for (base_vertex* u : f) add_link(u);
        tets.push_back(e);
        faces.push_back(f);
        break;
      }
      case BAR_2:
        if (e->vert(0) == v) {
          bar_ends.push_back(e->vert(1));
        } else if (e->vert(1) == v) {
          bar_ends.push_back(e->vert(0));
        } else {
          myprintf("internal error in create ball\n");
          return false;
        }
        bars.push_back(e);
        break;
      case TRI_3: tris.push_back(e); break;
      case PYRA_5: {
        // Only a pyramid with its apex (node 4) at v can be re-meshed by exchanging the apex; v as
        // a base corner makes the whole ball unusable.
        if (a != 4) return false;
        std::array<base_vertex*, 4> b{e->vert(0), e->vert(1), e->vert(2), e->vert(3)};
        for (base_vertex* u : b) add_link(u);
        // Base corners run around the base: reversing the ring (1 with 3) turns it to face v,
        // where exchanging neighbours would cross it.
        if (vertex_tet_volume(b[0], b[1], b[2], v) <= 0) std::swap(b[1], b[3]);
        pyramids.push_back(e);
        pyramid_bases.push_back(b);
        break;
      }
      default: return false;
    }
  }
  // Edges cancel in pairs: the first face with an edge adds it, the second removes it, a third
  // would add it again. A closed ball therefore ends with an empty border. Ordering the two ends
  // first makes the edge equal from both faces.
  for (const auto& f : faces)
    for (int k = 0; k < 3; ++k) {
      base_vertex* p = f[std::size_t(k)];
      base_vertex* q = f[std::size_t((k + 1) % 3)];
      (void)order_by_number(p, q);
      auto it = std::find(border.begin(), border.end(), std::array<base_vertex*, 2>{p, q});
      if (it != border.end()) {
        *it = border.back();
        border.pop_back();
      } else {
        border.push_back({p, q});
      }
    }
  return true;
}

// Counts the triangles at the centre that hold each link vertex. In an open fan (c,a,b), (c,b,d),
// (c,d,e) the counts are a 1, b 2, d 2, e 1, so only the fan's ends a and e stay. In a closed fan
// no count is 1 and the vertices with 2 stay. Without triangles the link is left as it is.
void vertex_ball::keep_surface_candidates() {
  std::vector<int>& on = scratch_ints;
  on.assign(link.size(), 0);
  for (element* t : tris)
    for (int k = 0; k < 3; ++k)
      for (std::size_t i = 0; i < link.size(); ++i) on[i] += link[i] == t->vert(k);
  int keep = 0;
  if (std::count(on.begin(), on.end(), 1) > 0)
    keep = 1;
  else if (std::count(on.begin(), on.end(), 2) > 0)
    keep = 2;
  if (keep == 0) return;
  // on shrinks by the same move as remove_link_at, so that on[i] keeps belonging to link[i].
  for (int i = n_link() - 1; i >= 0; --i)
    if (on[std::size_t(i)] != keep) {
      on[std::size_t(i)] = on.back();
      on.pop_back();
      remove_link_at(i);
    }
}

// Replaces the link by the ends of the border edges, then keeps those whose fan over the border
// would pass close to the centre. The counts are set to 0, as they no longer describe faces. With
// an empty border the link ends up empty.
void vertex_ball::keep_border_candidates() {
  std::vector<base_vertex*>& ends = scratch_verts;
  ends.clear();
  float longest = 0.0f;
  for (const auto& b : border) {
    for (base_vertex* u : b)
      if (std::find(ends.begin(), ends.end(), u) == ends.end()) ends.push_back(u);
    float p[3], q[3], d[3];
    single(b[0], p);
    single(b[1], q);
    sub3f(p, q, d);
    longest = std::fmax(longest, std::sqrt(dot3f(d, d)));
  }
  link = ends;
  link_count.assign(link.size(), 0);
  link_ok.assign(link.size(), 0);
  vec3 c;
  center->get_double(c);
  std::vector<float>& dist = scratch_floats;
  dist.assign(link.size(), FLT_MAX);
  for (std::size_t i = 0; i < link.size(); ++i) {
    vec3 pc;
    link[i]->get_double(pc);
    for (const auto& b : border) {
      // An edge that holds the candidate spans no triangle with it.
      if (b[0] == link[i] || b[1] == link[i]) continue;
      vec3 p0, p1;
      b[0]->get_double(p0);
      b[1]->get_double(p1);
      float x[3];
      closest_point_on_triangle_f(pc.pt[0], pc.pt[1], pc.pt[2], p0.pt[0], p0.pt[1], p0.pt[2], p1.pt[0], p1.pt[1],
                                  p1.pt[2], c.pt[0], c.pt[1], c.pt[2], x, nullptr, nullptr, nullptr);
      const float d[3] = {x[0] - float(c.pt[0]), x[1] - float(c.pt[1]), x[2] - float(c.pt[2])};
      // The candidate's distance is that of its nearest fan triangle to the centre, not a sum over
      // the fan.
      dist[i] = std::fmin(dist[i], std::sqrt(dot3f(d, d)));
    }
  }
  float mn = 0.0f, mx = 0.0f;
  if (!dist.empty()) {
    mn = *std::min_element(dist.begin(), dist.end());
    mx = *std::max_element(dist.begin(), dist.end());
  }
  // The cut lies a tenth of the way from the smallest to the largest distance, but not below 5% of
  // the longest border edge, so that tiny differences on a nearly flat border exclude nobody.
  // Distances from 0.1 to 1.1 give 0.2; with a longest edge of 6 the floor of 0.3 wins.
  const float cut = std::fmax(0.9f * mn + 0.1f * mx, 0.05f * longest);
  for (int i = n_link() - 1; i >= 0; --i)
    if (dist[std::size_t(i)] > cut) {
      dist[std::size_t(i)] = dist.back();
      dist.pop_back();
      remove_link_at(i);
    }
}

// remesh puts the apex on top of each pyramid base without a test, so a base corner chosen as apex
// would appear twice in one pyramid.
void vertex_ball::drop_pyramid_corners() {
  for (int i = n_link() - 1; i >= 0; --i) {
    bool corner = false;
    for (const auto& b : pyramid_bases)
      for (base_vertex* u : b) corner = corner || u == link[std::size_t(i)];
    if (corner) remove_link_at(i);
  }
}

// Works in two passes: first each face gets a normal pointing into the ball, then each candidate
// must lie on that side of the faces it is not part of and reach the quality limit there. ok needs
// n_link() entries. Without reset, a candidate already at 0 is skipped and its ratings stay -1.
void vertex_ball::check_apexes(int* ok, int reset, double limit) {
  float c[3];
  single(center, c);
  std::vector<std::array<float, 3>>& normal = scratch_normals;
  normal.resize(faces.size());
  for (std::size_t k = 0; k < faces.size(); ++k) {
    const auto& f = faces[k];
    float p0[3], p1[3], p2[3];
    single(f[0], p0);
    single(f[1], p1);
    single(f[2], p2);
    float* n = normal[k].data();
    scaled_face_normal(p0, p1, p2, n);
    float d[3];
    sub3f(c, p0, d);
    const float h = dot3f(d, n);
    // h is the centre's height over the face relative to the face's edges. Clearly negative means
    // the normal points out of the ball and is turned round.
    if (h < -1e-4f) {
      for (int j = 0; j < 3; ++j) n[j] = -n[j];
    } else if (h < 1e-4f) {
      // The centre lies in the face's plane: the tetrahedron outside the ball tells the side.
      base_vertex* fv[3] = {f[0], f[1], f[2]};
      element* out[3];
      const int found = std::min(3, find_incident_elements_triangle(fv, 3, out));
      base_vertex* w = nullptr;
      for (int m = 0; m < found && !w; ++m) {
        if (out[m]->type() != TETRA_4) continue;
        for (int j = 0; j < 4 && !w; ++j) {
          base_vertex* x = out[m]->vert(j);
          if (x != f[0] && x != f[1] && x != f[2] && x != center) w = x;
        }
      }
      // w is the far corner of the tetrahedron beyond the face, so the normal has to point away
      // from it. When no such tetrahedron exists, the direction given by the corner order stays.
      if (w) {
        float pw[3];
        single(w, pw);
        sub3f(pw, p0, d);
        const float hw = dot3f(d, n);
        if (hw > 1e-4f) {
          for (int j = 0; j < 3; ++j) n[j] = -n[j];
        } else if (hw >= -1e-4f) {
          warn_degenerate_tets();
        }
      }
    }
  }
  apex_ratings.assign(std::size_t(n_link()) * faces.size(), -1.0);
  // Every candidate is rated on every face: the faces' points are read once, and a candidate that
  // keeps double positions is rated inline from them (vertex_tet_quality's value, same bits).
  std::vector<std::array<vec3, 3>>& face_points = scratch_face_points;
  face_points.resize(faces.size());
  bool faces_finite = true;
  for (std::size_t k = 0; k < faces.size(); ++k) {
    for (int j = 0; j < 3; ++j) faces[k][std::size_t(j)]->get_double(face_points[k][std::size_t(j)]);
    faces_finite = faces_finite && corner_points_finite(face_points[k][0], face_points[k].data() + 1, 2);
  }
  for (int i = 0; i < n_link(); ++i) {
    base_vertex* cand = link[std::size_t(i)];
    if (reset) ok[i] = 1;
    float pc[3];
    single(cand, pc);
    vec3 at;
    cand->get_double(at);
    const bool inline_rating = faces_finite && cand->precision() != 1 && corner_points_finite(at, nullptr, 0);
    for (std::size_t k = 0; k < faces.size() && ok[i]; ++k) {
      const auto& f = faces[k];
      // remesh frees the tetrahedron on a face that holds the apex, so there is nothing to rate;
      // the entry keeps its -1.
      if (contains(f, cand)) continue;
      float p0[3], d[3];
      single(f[0], p0);
      sub3f(pc, p0, d);
      // Being on the right side is not enough: the relative height must exceed 0.01. Over a face
      // whose shorter edge at f[0] is 2, a height of 0.01 gives 0.005 and fails, while 0.1 gives
      // 0.05 and passes.
      if (dot3f(d, normal[k].data()) <= 0.01f) {
        ok[i] = 0;
        break;
      }
      const auto& fp = face_points[k];
      const double q = std::fabs(inline_rating ? corner_shape(corner_edge_of(at, fp[0]), corner_edge_of(at, fp[1]),
                                                              corner_edge_of(at, fp[2]))
                                               : vertex_tet_quality(cand, f[0], f[1], f[2]));
      apex_ratings[std::size_t(i) * faces.size() + k] = q;
      // The rating is stored before the test, so the one that fails is recorded too; a quality
      // equal to the limit passes.
      if (limit > q) ok[i] = 0;
    }
    for (std::size_t k = 0; k < pyramid_bases.size() && ok[i]; ++k) {
      const auto& b = pyramid_bases[k];
      // Tests the four tetrahedra of three successive base corners and the candidate, from (0,1,2)
      // to (3,0,1), which covers both ways of cutting the base. build turned the base towards the
      // centre, so a positive volume means the candidate is on the centre's side.
      for (int j = 0; j < 4 && ok[i]; ++j) {
        base_vertex* x = b[std::size_t(j)];
        base_vertex* y = b[std::size_t((j + 1) % 4)];
        base_vertex* z = b[std::size_t((j + 2) % 4)];
        if (vertex_tet_volume(x, y, z, cand) <= 0 || limit > std::fabs(vertex_tet_quality(x, y, z, cand))) ok[i] = 0;
      }
    }
  }
}

// Elements are reused where possible: with 12 tetrahedra and the apex on 5 of the faces, 5 are
// freed and 7 are reconnected with their number and id. Afterwards tets and bars may still point
// to freed elements, so the ball must be cleared or built again before they are used.
void vertex_ball::remesh(base_vertex* apex, int, unstruct_mesh* mesh) {
  GB_ASSERT(mesh != 0);
  edit_observers* obs = observers_of(mesh);
  std::vector<element*>& cavity = scratch_elements;
  cavity.assign(tets.begin(), tets.end());
  cavity.insert(cavity.end(), tris.begin(), tris.end());
  cavity.insert(cavity.end(), bars.begin(), bars.end());
  cavity.insert(cavity.end(), pyramids.begin(), pyramids.end());
  // Observers are told while the old elements are still connected; the closing call passes only
  // the elements that remain.
  if (obs) notify_before_edit(*obs, *mesh, cavity.data(), int(cavity.size()));
  std::vector<element*>& made = scratch_made;
  made.clear();
  std::vector<int>& ids = scratch_ints;
  ids.resize(tets.size());
  std::vector<std::array<base_vertex*, 4>>& nodes = scratch_nodes;
  nodes.resize(tets.size());
  // Nodes and ids are saved and all tetrahedra disconnected before the first one is connected
  // again, so old and new tetrahedra are never in the mesh together.
  for (std::size_t i = 0; i < tets.size(); ++i) {
    ids[i] = tets[i]->id();
    // The apex takes the centre's place in the node list, so each new tetrahedron turns the way
    // the old one did (the face followed by the apex would invert every other one).
    for (int k = 0; k < 4; ++k) nodes[i][std::size_t(k)] = tets[i]->vert(k) == center ? apex : tets[i]->vert(k);
    tets[i]->disconnect(0);
  }
  for (std::size_t i = 0; i < tets.size(); ++i) {
    const auto& f = faces[i];
    if (contains(f, apex)) {
      mesh->free_element(tets[i]);
      continue;
    }
    base_vertex* n[4] = {nodes[i][0], nodes[i][1], nodes[i][2], nodes[i][3]};
    const int number = tets[i]->number();
    tets[i]->connect(n, number, ids[i]);
    made.push_back(tets[i]);
  }
  // Must be known before the loop below starts disconnecting triangles. An apex on none of them
  // cannot carry the surface on, so then all triangles are freed; otherwise only those holding the
  // apex go, since they would get it twice.
  bool apex_on_tri = false;
  for (element* t : tris)
    for (int k = 0; k < 3; ++k) apex_on_tri = apex_on_tri || t->vert(k) == apex;
  for (element* t : tris) {
    base_vertex* n[3];
    bool has_apex = false;
    for (int k = 0; k < 3; ++k) {
      n[k] = t->vert(k) == center ? apex : t->vert(k);
      has_apex = has_apex || t->vert(k) == apex;
    }
    const int number = t->number(), id = t->id();
    t->disconnect(0);
    if (!apex_on_tri || has_apex) {
      mesh->free_element(t);
    } else {
      t->connect(n, number, id);
      made.push_back(t);
    }
  }
  if (!apex_on_tri) tris.clear();
  for (std::size_t i = 0; i < bars.size(); ++i) {
    element* b = bars[i];
    const int number = b->number(), id = b->id();
    b->disconnect(0);
    // A bar from the centre to the apex would shrink to a point; any other bar now runs from the
    // apex to its old far end.
    if (bar_ends[i] == apex) {
      mesh->free_element(b);
    } else {
      base_vertex* n[2] = {apex, bar_ends[i]};
      b->connect(n, number, id);
      made.push_back(b);
    }
  }
  for (std::size_t i = 0; i < pyramids.size(); ++i) {
    element* p = pyramids[i];
    const int number = p->number(), id = p->id();
    p->disconnect(0);
    const auto& b = pyramid_bases[i];
    // Takes the base as build turned it, so the node order can differ from the one the pyramid had
    // before.
    base_vertex* n[5] = {b[0], b[1], b[2], b[3], apex};
    p->connect(n, number, id);
    made.push_back(p);
  }
  if (obs) notify_after_edit(*obs, *mesh, made.data(), int(made.size()));
}

}  // namespace gridbrick
