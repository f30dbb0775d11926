// Caps of the morphed staircase cut to prisms at their bend edge.
#include "cartesian/modes/bodyfit/cap_corner_cut.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cartesian/fitting/boundary_projection.h"
#include "mesh/element.h"
#include "mesh/element_type.h"
#include "mesh/unstruct_mesh.h"
#include "smoothing/hexa_repair/repair_elements.h"
#include "utils/family_table.h"

namespace gridbrick {

namespace {

// The faces of a hexahedron (corners bit-coded) as cycles, with the axis each is normal to.
constexpr int k_faces[6][4] = {{0, 2, 6, 4}, {1, 3, 7, 5}, {0, 4, 5, 1}, {2, 6, 7, 3}, {0, 1, 3, 2}, {4, 5, 7, 6}};
constexpr int k_face_axis[6] = {0, 0, 1, 1, 2, 2};

// Shell faces open to within this angle of a plane at their common edge (30 degrees) make a cap
// thin enough that its wedge at the edge is given up. A cap folded past the plane is cut too.
constexpr double k_open_cos = 0.866;

// A hexahedron with two shell quads on faces meeting at an edge (e0, e1): the corners by role,
// bit-coded; a0 and b0 are e0's neighbours on the first and second shell face, i0 the corner
// across from e0 on the end face, and likewise for e1.
struct cap {
  element* hex = nullptr;
  element* shell[2] = {nullptr, nullptr};
  int e[2], a[2], b[2], i[2];
};

// What lies on a face of a hexahedron: no shell, a whole shell quad, or another shell over part
// of it (a triangle of a cut quad) or of the box's family, which makes the hexahedron no plain cap.
struct face_shell {
  enum kind_t { none, quad, other } kind = none;
  element* shell = nullptr;
};

face_shell shell_quad_on(const element* hex, const int* f, int boundary) {
  base_vertex* q[4];
  for (int k = 0; k < 4; ++k) q[k] = hex->vert(f[k]);
  element* s = nullptr;
  for (int i = vertex_incidence_first(q[0], s); s; i = vertex_incidence_next(s, i)) {
    if (s->topo_dim() != 2) continue;
    int in = 0;
    for (int k = 0; k < s->n_verts(); ++k)
      for (const base_vertex* v : q) in += s->vert(k) == v;
    if (in < 3) continue;
    if (s->type() != QUAD_4 || in != 4 || s->id() == boundary) return {face_shell::other, nullptr};
    return {face_shell::quad, s};
  }
  return {};
}

vec3 outward_normal(const element* hex, const int* f, const vec3& centre) {
  const vec3 p0 = hex->vert(f[0])->position(), p1 = hex->vert(f[1])->position();
  const vec3 p2 = hex->vert(f[2])->position(), p3 = hex->vert(f[3])->position();
  vec3 n = (p2 - p0).cross(p3 - p1);
  if (n.dot((p0 + p1 + p2 + p3) * 0.25 - centre) < 0.0) n = n * -1.0;
  const double l = n.length();
  return l > 0.0 ? n * (1.0 / l) : n;
}

bool as_cap(element* hex, int boundary, cap& c) {
  int on[2];
  int n = 0;
  element* shells[2] = {nullptr, nullptr};
  for (int f = 0; f < 6; ++f) {
    const face_shell fs = shell_quad_on(hex, k_faces[f], boundary);
    if (fs.kind == face_shell::none) continue;
    if (fs.kind == face_shell::other || n == 2) return false;
    shells[n] = fs.shell;
    on[n++] = f;
  }
  if (n != 2 || k_face_axis[on[0]] == k_face_axis[on[1]]) return false;
  vec3 centre(0.0, 0.0, 0.0);
  for (int k = 0; k < 8; ++k) centre = centre + hex->vert(k)->position();
  centre = centre * 0.125;
  if (outward_normal(hex, k_faces[on[0]], centre).dot(outward_normal(hex, k_faces[on[1]], centre)) < k_open_cos)
    return false;
  // Face f of axis k holds the corners whose bit k is f & 1.
  const int ka = k_face_axis[on[0]], kb = k_face_axis[on[1]];
  const int sa = on[0] & 1, sb = on[1] & 1;
  const int d = 3 - ka - kb;
  const int e0 = (sa << ka) | (sb << kb);
  c.hex = hex;
  c.shell[0] = shells[0];
  c.shell[1] = shells[1];
  for (int s = 0; s < 2; ++s) {
    c.e[s] = e0 | (s << d);
    c.a[s] = c.e[s] ^ (1 << kb);
    c.b[s] = c.e[s] ^ (1 << ka);
    c.i[s] = c.e[s] ^ (1 << ka) ^ (1 << kb);
  }
  return true;
}

// The prism's corners with every corner tetrahedron positive; false when neither order is.
bool prism_corners(const cap& c, base_vertex* out[6]) {
  const element* h = c.hex;
  base_vertex* const orders[2][6] = {
      {h->vert(c.a[0]), h->vert(c.i[0]), h->vert(c.b[0]), h->vert(c.a[1]), h->vert(c.i[1]), h->vert(c.b[1])},
      {h->vert(c.a[0]), h->vert(c.b[0]), h->vert(c.i[0]), h->vert(c.a[1]), h->vert(c.b[1]), h->vert(c.i[1])}};
  for (const auto& o : orders) {
    vec3 p[6];
    for (int k = 0; k < 6; ++k) p[k] = o[k]->position();
    if (!volume_corners_positive(PENTA_6, p)) continue;
    for (int k = 0; k < 6; ++k) out[k] = o[k];
    return true;
  }
  return false;
}

bool coupled_vertex(const element* e, const std::vector<const base_vertex*>& coupled) {
  for (int k = 0; k < e->n_verts(); ++k)
    if (std::binary_search(coupled.begin(), coupled.end(), e->vert(k))) return true;
  return false;
}

// A hexahedron at the end of a bend: its corner v ends the bend edges of caps, and its faces at
// v are shell quads, caps' end faces or faces shared with other such hexahedra at v. Once the caps
// are cut, v goes and so does the thin corner of each of these hexahedra: what is left (seven
// corners) becomes a tetrahedron on each of its four triangles and a pyramid on each of its three
// whole quads, towards its centre; the shell quads' triangles off v and the cut triangle become
// shells.
struct corner_cut {
  element* hex = nullptr;
  base_vertex* v = nullptr;
  element* shells[3] = {nullptr, nullptr, nullptr};
  int n_shells = 0;
  vec3 apex;
  base_vertex* tris[4][3] = {};  // outward cycles: the cut triangle, then the faces at v less v
  bool shell_tri[4] = {};         // whether the triangle becomes a shell (of shells[k])
  int shell_of[4] = {-1, -1, -1, -1};
  base_vertex* quads[3][4] = {};  // outward cycles
};

// A corner of an end hexahedron is cut only while it is thin: v this close to the plane of its
// three neighbours, against their triangle's longest edge (a cap opened to 150 degrees is 0.13).
constexpr double k_corner_height = 0.15;

// The outward cycle of a face of the hexahedron, by the sign of its centre against the element's.
void outward(const element* hex, const int* f, base_vertex* out[4]) {
  vec3 centre(0.0, 0.0, 0.0);
  for (int k = 0; k < 8; ++k) centre = centre + hex->vert(k)->position();
  centre = centre * 0.125;
  base_vertex* q[4] = {hex->vert(f[0]), hex->vert(f[1]), hex->vert(f[2]), hex->vert(f[3])};
  const vec3 n = (q[2]->position() - q[0]->position()).cross(q[3]->position() - q[1]->position());
  const vec3 mid = (q[0]->position() + q[1]->position() + q[2]->position() + q[3]->position()) * 0.25;
  if (n.dot(mid - centre) < 0.0) std::swap(q[1], q[3]);
  for (int k = 0; k < 4; ++k) out[k] = q[k];
}

// The pieces of a corner cut made from its outward faces: each face's inward cycle with the apex.
bool corner_pieces_positive(const corner_cut& c) {
  for (const auto& t : c.tris) {
    const vec3 p[4] = {t[0]->position(), t[2]->position(), t[1]->position(), c.apex};
    if (!volume_corners_positive(TETRA_4, p)) return false;
  }
  for (const auto& q : c.quads) {
    const vec3 p[5] = {q[0]->position(), q[3]->position(), q[2]->position(), q[1]->position(), c.apex};
    if (!volume_corners_positive(PYRA_5, p)) return false;
  }
  return true;
}

}  // namespace

int cut_cap_corners(unstruct_mesh& uns) {
  const int boundary = family_number("BOUNDARY", nullptr, 0);
  std::vector<const base_vertex*> coupled;
  uns.enumerate_couplings(
      [](coupling_info* ci, void* u) {
        auto* c = static_cast<std::vector<const base_vertex*>*>(u);
        for (int i = 0, n = ci->n_coarse_entries(); i < n; ++i)
          if (ci->coarse[i]) c->push_back(ci->coarse[i]);
        for (int i = 0, n = ci->n_fine_entries(); i < n; ++i)
          if (ci->fine[i]) c->push_back(ci->fine[i]);
      },
      &coupled);
  std::sort(coupled.begin(), coupled.end());
  std::vector<element*> hexas;
  (void)uns.enumerate_elements(HEXA_8, [](element* e, void* u) { static_cast<std::vector<element*>*>(u)->push_back(e); },
                               &hexas);
  // A cap's two shell quads hold six of its corners: a hexahedron with fewer corners on a shell
  // is none, found by a look-up in place of the walks around every face's corner (nearly every
  // hexahedron is inside the volume).
  std::vector<const base_vertex*> on_shell;
  (void)uns.enumerate_elements(0, [](element* e, void* u) {
    if (e->topo_dim() != 2) return;
    auto* out = static_cast<std::vector<const base_vertex*>*>(u);
    for (int k = 0; k < e->n_verts(); ++k) out->push_back(e->vert(k));
  }, &on_shell);
  std::sort(on_shell.begin(), on_shell.end());
  on_shell.erase(std::unique(on_shell.begin(), on_shell.end()), on_shell.end());
  const auto enough_on_shell = [&on_shell](const element* h) {
    int off = 0;
    for (int k = 0; k < 8; ++k)
      if (!std::binary_search(on_shell.begin(), on_shell.end(), h->vert(k)) && ++off > 2) return false;
    return true;
  };
  std::vector<cap> caps;
  for (element* h : hexas) {
    cap c;
    if (enough_on_shell(h) && as_cap(h, boundary, c)) caps.push_back(c);
  }
  if (caps.empty()) return 0;
  std::unordered_map<const element*, std::size_t> index;  // hexahedra and their shells -> cap
  for (std::size_t k = 0; k < caps.size(); ++k) {
    index.emplace(caps[k].hex, k);
    index.emplace(caps[k].shell[0], k);
    index.emplace(caps[k].shell[1], k);
  }
  std::vector<char> alive(caps.size(), 1);
  for (std::size_t k = 0; k < caps.size(); ++k) {
    base_vertex* p[6];
    if (coupled_vertex(caps[k].hex, coupled) || !prism_corners(caps[k], p)) alive[k] = 0;
  }
  const auto live_cap_with_end = [&](const element* x, const base_vertex* v) {
    const auto at = index.find(x);
    if (at == index.end() || !alive[at->second]) return false;
    const cap& c = caps[at->second];
    return x == c.hex && (c.hex->vert(c.e[0]) == v || c.hex->vert(c.e[1]) == v);
  };
  // The corner cut of hexahedron x at v, when x is an end hexahedron of live caps there.
  const auto plan_corner = [&](element* x, base_vertex* v, corner_cut& out) {
    if (x->type() != HEXA_8 || index.count(x) || coupled_vertex(x, coupled)) return false;
    int c0 = -1;
    for (int k = 0; k < 8; ++k)
      if (x->vert(k) == v) c0 = k;
    if (c0 < 0) return false;
    out = corner_cut();
    out.hex = x;
    out.v = v;
    int n_tris = 0, n_quads = 0;
    for (int f = 0; f < 6; ++f) {
      const int* fc = k_faces[f];
      base_vertex* cyc[4];
      outward(x, fc, cyc);
      const bool at_v = fc[0] == c0 || fc[1] == c0 || fc[2] == c0 || fc[3] == c0;
      if (!at_v) {
        for (int k = 0; k < 4; ++k) out.quads[n_quads][k] = cyc[k];
        ++n_quads;
        continue;
      }
      ++n_tris;
      int m = 0;
      for (int k = 0; k < 4; ++k)
        if (cyc[k] != v) out.tris[n_tris][m++] = cyc[k];
      const face_shell fs = shell_quad_on(x, fc, boundary);
      if (fs.kind == face_shell::other) return false;
      if (fs.kind == face_shell::quad) {
        out.shell_tri[n_tris] = true;
        out.shell_of[n_tris] = out.n_shells;
        out.shells[out.n_shells++] = fs.shell;
        continue;
      }
      // Else a cap's end face at v, or a face shared with another hexahedron cut at v.
      base_vertex* q[4] = {x->vert(fc[0]), x->vert(fc[1]), x->vert(fc[2]), x->vert(fc[3])};
      element* across = nullptr;
      int held = 0;
      element* e;
      for (int i = vertex_incidence_first(q[0], e); e; i = vertex_incidence_next(e, i)) {
        if (e == x || e->topo_dim() != 3) continue;
        int in = 0;
        for (int k = 0; k < e->n_verts(); ++k)
          for (const base_vertex* w : q) in += e->vert(k) == w;
        if (in == 4) {
          across = e;
          ++held;
        }
      }
      if (held != 1) return false;
      if (!live_cap_with_end(across, v) && (across->type() != HEXA_8 || index.count(across))) return false;
    }
    if (n_tris != 3 || n_quads != 3 || out.n_shells == 0) return false;
    // The cut triangle through v's three neighbours, facing v.
    base_vertex* nb[3] = {x->vert(c0 ^ 1), x->vert(c0 ^ 2), x->vert(c0 ^ 4)};
    const vec3 n = (nb[1]->position() - nb[0]->position()).cross(nb[2]->position() - nb[0]->position());
    const double height = n.dot(v->position() - nb[0]->position());
    if (height < 0.0) std::swap(nb[1], nb[2]);
    double longest = 0.0;
    for (int k = 0; k < 3; ++k) longest = std::max(longest, (nb[k]->position() - nb[(k + 1) % 3]->position()).length());
    const double area2 = n.length();
    if (!(area2 > 0.0) || std::abs(height) / area2 > k_corner_height * longest) return false;
    for (int k = 0; k < 3; ++k) out.tris[0][k] = nb[k];
    out.shell_tri[0] = true;
    vec3 centre(0.0, 0.0, 0.0);
    for (int k = 0; k < 8; ++k)
      if (k != c0) centre = centre + x->vert(k)->position();
    centre = centre * (1.0 / 7.0);
    // Towards the centre of the seven corners, else part of the way from it to one of them.
    out.apex = centre;
    if (corner_pieces_positive(out)) return true;
    for (const double t : {0.25, 0.5})
      for (int k = 0; k < 8; ++k) {
        if (k == c0) continue;
        out.apex = centre + (x->vert(k)->position() - centre) * t;
        if (corner_pieces_positive(out)) return true;
      }
    return false;
  };
  // A bend vertex goes only when every volume element it is on is a live cap with it on the bend
  // edge or an end hexahedron whose corner there can be cut, and every shell at it is one of
  // theirs: caps whose bend ends elsewhere stay, and so, in turn, do the caps next to them. The
  // corner cuts at v are appended to plans.
  const auto removable = [&](base_vertex* v, std::vector<corner_cut>* plans) {
    if (v->dim() != 2) return false;
    std::vector<const element*> end_shells;
    const std::size_t mark = plans ? plans->size() : 0;
    std::vector<const element*> corner_shells;
    element* x;
    for (int i = vertex_incidence_first(v, x); x; i = vertex_incidence_next(x, i)) {
      if (live_cap_with_end(x, v)) continue;
      const auto at = index.find(x);
      if (at != index.end() && x != caps[at->second].hex && alive[at->second]) continue;  // a cap's shell
      if (x->topo_dim() == 2 && at == index.end()) {
        end_shells.push_back(x);
        continue;
      }
      corner_cut c;
      if (x->topo_dim() != 3 || !plan_corner(x, v, c)) {
        if (plans) plans->resize(mark);
        return false;
      }
      for (int k = 0; k < c.n_shells; ++k) corner_shells.push_back(c.shells[k]);
      if (plans) plans->push_back(c);
    }
    std::sort(end_shells.begin(), end_shells.end());
    std::sort(corner_shells.begin(), corner_shells.end());
    if (end_shells != corner_shells) {
      if (plans) plans->resize(mark);
      return false;
    }
    return true;
  };
  std::vector<corner_cut> corners;
  std::vector<base_vertex*> gone;
  for (;;) {
    for (bool changed = true; changed;) {
      changed = false;
      for (std::size_t k = 0; k < caps.size(); ++k) {
        if (!alive[k]) continue;
        const cap& c = caps[k];
        if (removable(c.hex->vert(c.e[0]), nullptr) && removable(c.hex->vert(c.e[1]), nullptr)) continue;
        alive[k] = 0;
        changed = true;
      }
    }
    // The end hexahedra, planned with the caps as they now stand.
    gone.clear();
    corners.clear();
    for (std::size_t k = 0; k < caps.size(); ++k) {
      if (!alive[k]) continue;
      for (int s = 0; s < 2; ++s) {
        base_vertex* v = caps[k].hex->vert(caps[k].e[s]);
        if (std::find(gone.begin(), gone.end(), v) != gone.end()) continue;
        gone.push_back(v);
        (void)removable(v, &corners);
      }
    }
    std::sort(gone.begin(), gone.end());
    // What stays must hold none of the vertices that go, and an end hexahedron is cut at one
    // corner only: the caps at a vertex where this breaks stay whole, and the rest is planned
    // again.
    const auto holds_gone = [&gone](base_vertex* const* v, int n) {
      for (int k = 0; k < n; ++k)
        if (std::binary_search(gone.begin(), gone.end(), v[k])) return true;
      return false;
    };
    bool settled = true;
    for (std::size_t k = 0; k < caps.size(); ++k) {
      base_vertex* prism[6];
      if (alive[k] && (!prism_corners(caps[k], prism) || holds_gone(prism, 6))) {
        alive[k] = 0;
        settled = false;
      }
    }
    for (std::size_t k = 0; k < corners.size(); ++k) {
      const corner_cut& c = corners[k];
      bool bad = false;
      for (std::size_t j = 0; j < corners.size() && !bad; ++j) bad = j != k && corners[j].hex == c.hex;
      for (const auto& t : c.tris) bad = bad || holds_gone(t, 3);
      for (const auto& q : c.quads) bad = bad || holds_gone(q, 4);
      if (!bad) continue;
      for (std::size_t j = 0; j < caps.size(); ++j)
        if (alive[j] && live_cap_with_end(caps[j].hex, c.v)) alive[j] = 0;
      settled = false;
    }
    if (settled) break;
  }
  int cut = 0;
  std::vector<base_vertex*> freed;
  for (std::size_t k = 0; k < caps.size(); ++k) {
    if (!alive[k]) continue;
    const cap& c = caps[k];
    base_vertex* prism[6];
    if (!prism_corners(c, prism)) continue;
    element* h = c.hex;
    base_vertex* quad[4] = {h->vert(c.a[0]), h->vert(c.a[1]), h->vert(c.b[0]), h->vert(c.b[1])};
    // The new shell faces the way the first one did.
    const element* s = c.shell[0];
    const vec3 old_n = (s->vert(3)->position() - s->vert(0)->position()).cross(s->vert(2)->position() - s->vert(1)->position());
    const vec3 new_n = (quad[3]->position() - quad[0]->position()).cross(quad[2]->position() - quad[1]->position());
    if (old_n.dot(new_n) < 0.0) {
      std::swap(quad[0], quad[1]);
      std::swap(quad[2], quad[3]);
    }
    const int shell_family = s->id();
    const int family = h->id();
    const int mark = h->mark();
    freed.push_back(h->vert(c.e[0]));
    freed.push_back(h->vert(c.e[1]));
    (void)delete_mesh_element(uns, c.shell[0], nullptr);
    (void)delete_mesh_element(uns, c.shell[1], nullptr);
    (void)delete_mesh_element(uns, h, nullptr);
    element* p = create_mesh_element(uns, PENTA_6, prism, family);
    if (p) p->set_mark(mark);
    (void)create_shell_element(uns, QUAD_4, quad, shell_family);
    ++cut;
  }
  for (corner_cut& c : corners) {
    const int family = c.hex->id();
    const int mark = c.hex->mark();
    // The shell triangles face the way the quads they replace did; the cut triangle takes the
    // family and sense of the first (the corner is thin: they face nearly alike).
    vec3 old_n[3];
    int shell_family[3];
    for (int k = 0; k < c.n_shells; ++k) {
      const element* s = c.shells[k];
      old_n[k] = (s->vert(3)->position() - s->vert(0)->position()).cross(s->vert(2)->position() - s->vert(1)->position());
      shell_family[k] = s->id();
      (void)delete_mesh_element(uns, c.shells[k], nullptr);
    }
    (void)delete_mesh_element(uns, c.hex, nullptr);
    base_vertex* apex = uns.new_vertex();
    apex->set_position(c.apex);
    for (const auto& t : c.tris) {
      base_vertex* n[4] = {t[0], t[2], t[1], apex};
      element* e = create_mesh_element(uns, TETRA_4, n, family);
      if (e) e->set_mark(mark);
    }
    for (const auto& q : c.quads) {
      base_vertex* n[5] = {q[0], q[3], q[2], q[1], apex};
      element* e = create_mesh_element(uns, PYRA_5, n, family);
      if (e) e->set_mark(mark);
    }
    for (int k = 0; k < 4; ++k) {
      if (!c.shell_tri[k]) continue;
      const int of = k == 0 ? 0 : c.shell_of[k];
      base_vertex* t[3] = {c.tris[k][0], c.tris[k][1], c.tris[k][2]};
      const vec3 n = (t[1]->position() - t[0]->position()).cross(t[2]->position() - t[0]->position());
      if (n.dot(old_n[of]) < 0.0) std::swap(t[1], t[2]);
      (void)create_shell_element(uns, TRI_3, t, shell_family[of]);
    }
    freed.push_back(c.v);
  }
  std::sort(freed.begin(), freed.end());
  freed.erase(std::unique(freed.begin(), freed.end()), freed.end());
  for (base_vertex* v : freed)
    if (!v->first()) uns.free_vertex(v);
  return cut + static_cast<int>(corners.size());
}

}  // namespace gridbrick
