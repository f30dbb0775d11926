// Flat and collapsed volume elements given up at the boundary or merged away at a short edge.
#include "cartesian/fitting/degenerate_elements.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <unordered_set>

#include "cartesian/dual/vertex_passes.h"
#include "cartesian/fitting/boundary_projection.h"
#include "cartesian/fitting/cavity_fill.h"
#include "cartesian/octree/couplings.h"
#include "mesh/element_scan.h"
#include "mesh/element_type.h"
#include "quality/mesh_audit.h"
#include "smoothing/hexa_repair/repair_elements.h"

namespace gridbrick {

namespace {

constexpr int k_max_corners = 8;
// How far the summed face areas of a sheet may exceed the length of their summed area vector:
// the faces of one flat sheet all face one way; a sheet folded onto itself (faces over a
// zero-area triangle, or shells on both sides of a thin element) cancels.
constexpr double k_sheet_tolerance = 1e-2;
// An edge this short against the element's longest is merged away; a longer one would move the
// elements around it by a large share of their size (the merge checks they stay sound, not how
// much worse they get).
constexpr double k_short_edge = 0.25;

using cycle = face_cycle;
using cycle_list = outward_face_cycles;

// The area vector of a polygon by the triangles about the mean of its points (as the solver
// takes a face's area).
vec3 polygon_area(const vec3* p, int n) {
  if (n == 3) return (p[1] - p[0]).cross(p[2] - p[0]) * 0.5;
  vec3 c;
  for (int i = 0; i < n; ++i) c += p[i];
  c = c * (1.0 / n);
  vec3 a;
  for (int i = 0; i < n; ++i) a += (p[i] - c).cross(p[(i + 1) % n] - c) * 0.5;
  return a;
}

vec3 cycle_area(const cycle& c) {
  vec3 p[4];
  for (int i = 0; i < c.n; ++i) p[i] = c.v[i]->position();
  return polygon_area(p, c.n);
}

// A shell's area vector in its own node order (a quad's nodes are corner-bit coded).
vec3 shell_area(const element* s) {
  vec3 p[4];
  const int n = s->n_verts();
  if (n == 4) {
    p[0] = s->vert(0)->position();
    p[1] = s->vert(1)->position();
    p[2] = s->vert(3)->position();
    p[3] = s->vert(2)->position();
  } else {
    for (int i = 0; i < n; ++i) p[i] = s->vert(i)->position();
  }
  return polygon_area(p, n);
}

// Corners in the order the audit's measures read them (a hexahedron's are written face by face
// in turn, not corner-bit coded as held).
void file_order(int type, const vec3* p, int n, vec3* out) {
  for (int i = 0; i < n; ++i) out[i] = p[i];
  if (type == HEXA_8) {
    std::swap(out[2], out[3]);
    std::swap(out[6], out[7]);
  }
}

// What the solver's aspect ratio is made of, from the element's faces alone: the summed face-area
// components and six times the volume (the tetrahedra from the first corner to the triangles about
// each face's mean point, as the faces' areas are taken).
struct face_sums {
  vec3 mag;
  double v6 = 0.0;
};

// Corners p in the element's own order (those of the faces' nodes; p may hold moved positions).
face_sums sum_faces(const vec3* p, const cycle_list& faces, const element* e) {
  face_sums out;
  const vec3& ref = p[0];
  for (int k = 0; k < faces.n; ++k) {
    const int n = faces.f[k].n;
    vec3 q[4];
    for (int i = 0; i < n; ++i) {
      int at = 0;
      while (at < e->n_verts() && e->vert(at) != faces.f[k].v[i]) ++at;
      q[i] = p[at];
    }
    const vec3 a = polygon_area(q, n);
    for (int d = 0; d < 3; ++d) out.mag.pt[d] += std::fabs(a.pt[d]);
    if (n == 3) {
      out.v6 += (q[0] - ref).dot((q[1] - ref).cross(q[2] - ref));
    } else {
      const vec3 m = (q[0] + q[1] + q[2] + q[3]) * 0.25;
      for (int i = 0; i < n; ++i) out.v6 += (m - ref).dot((q[i] - ref).cross(q[(i + 1) % n] - ref));
    }
  }
  return out;
}

double aspect_of(const face_sums& s) {
  const vec3& m = s.mag;
  const double lo = std::min({m.pt[0], m.pt[1], m.pt[2]}), hi = std::max({m.pt[0], m.pt[1], m.pt[2]});
  const double v = std::max(1e-150, s.v6 / 6.0);
  return std::max(hi / (lo + 1e-150), (m.pt[0] + m.pt[1] + m.pt[2]) / 6.0 / std::pow(v, 2.0 / 3.0));
}

// aspect_of(s) > bar, without the power: a sixth of the summed components cubed against the bar
// cubed times the volume squared.
bool past_aspect_bar(const face_sums& s, double bar) {
  const vec3& m = s.mag;
  const double lo = std::min({m.pt[0], m.pt[1], m.pt[2]}), hi = std::max({m.pt[0], m.pt[1], m.pt[2]});
  if (hi > bar * (lo + 1e-150)) return true;
  const double v = std::max(1e-150, s.v6 / 6.0);
  const double a = (m.pt[0] + m.pt[1] + m.pt[2]) / 6.0;
  return a * a * a > bar * bar * bar * v * v;
}

double solver_aspect(const vec3* p, const cycle_list& faces, const element* e) {
  return aspect_of(sum_faces(p, faces, e));
}

bool is_linear_volume(const element* e) {
  const int t = e->type();
  return t == TETRA_4 || t == PYRA_5 || t == PENTA_6 || t == HEXA_8;
}

bool holds_node(const element* e, const base_vertex* v) {
  for (int i = 0; i < e->n_verts(); ++i)
    if (e->vert(i) == v) return true;
  return false;
}

bool is_coupled(const std::vector<base_vertex*>& coupled, const base_vertex* v) {
  return std::binary_search(coupled.begin(), coupled.end(), v);
}

bool touches_coupled(const element* e, const std::vector<base_vertex*>& coupled) {
  for (int i = 0; i < e->n_verts(); ++i)
    if (is_coupled(coupled, e->vert(i))) return true;
  return false;
}

bool same_nodes(const cycle& a, const cycle& b) {
  if (a.n != b.n) return false;
  for (int i = 0; i < a.n; ++i) {
    bool held = false;
    for (int j = 0; j < b.n && !held; ++j) held = a.v[i] == b.v[j];
    if (!held) return false;
  }
  return true;
}

// The volume elements other than e with a face on exactly the nodes of f (the last one met in
// other).
int others_on_face(const element* e, const cycle& f, element** other) {
  int n = 0;
  element* x;
  for (int i = vertex_incidence_first(f.v[0], x); x; i = vertex_incidence_next(x, i)) {
    if (x == e || x->topo_dim() != 3 || !holds_all(x, f.v, f.n)) continue;
    const cycle_list xf = outward_faces_of(x);
    for (int k = 0; k < xf.n; ++k)
      if (same_nodes(xf.f[k], f)) {
        *other = x;
        ++n;
        break;
      }
  }
  return n;
}

// The shells on the edge (a, b).
int shells_on_edge(base_vertex* a, base_vertex* b) {
  int n = 0;
  element* x;
  for (int i = vertex_incidence_first(a, x); x; i = vertex_incidence_next(x, i))
    if (x->topo_dim() == 2 && topo_has_edge(x, a, b)) ++n;
  return n;
}

bool cycle_has_edge(const cycle& c, const base_vertex* a, const base_vertex* b) {
  for (int i = 0; i < c.n; ++i) {
    const base_vertex* p = c.v[i];
    const base_vertex* q = c.v[(i + 1) % c.n];
    if ((p == a && q == b) || (p == b && q == a)) return true;
  }
  return false;
}

bool cycle_holds(const cycle& c, const base_vertex* v) {
  for (int i = 0; i < c.n; ++i)
    if (c.v[i] == v) return true;
  return false;
}

// The give-up of a flat element on the boundary, planned: its shells and its faces on other
// elements; false when it is not one.
struct give_up_plan {
  std::vector<element*> shells;
  std::vector<cycle> inner;  // faces on another element, facing out of the element
  int family = 0;
  bool reverse = false;  // the new shells take the reverse of the inner cycles
};

bool plan_give_up(const element* e, give_up_plan& plan) {
  plan = give_up_plan{};
  const cycle_list faces = outward_faces_of(e);
  if (faces.n == 0) return false;
  vec3 shells_sum, inner_sum;
  double shells_mag = 0.0, inner_mag = 0.0, largest = 0.0;
  for (int k = 0; k < faces.n; ++k) {
    const cycle& f = faces.f[k];
    element* shell = shell_on(f.v, f.n);
    element* other = nullptr;
    const int others = others_on_face(e, f, &other);
    const vec3 a = cycle_area(f);
    if (shell && others == 0) {
      // New shells face the way the element's largest shell does against the volume it bounds.
      if (plan.shells.empty() || a.length() > largest) {
        largest = a.length();
        plan.family = shell->id();
        plan.reverse = shell_area(shell).dot(a) > 0.0;
      }
      plan.shells.push_back(shell);
      shells_sum += a;
      shells_mag += a.length();
    } else if (!shell && others == 1) {
      plan.inner.push_back(f);
      inner_sum += a;
      inner_mag += a.length();
    } else {
      return false;  // open, a wall between two elements, or a face on three
    }
  }
  if (plan.shells.empty() || plan.inner.empty()) return false;
  const double s = shells_sum.length(), i = inner_sum.length();
  if (!(s > 0.0) || !(i > 0.0)) return false;
  if (shells_mag > (1.0 + k_sheet_tolerance) * s || inner_mag > (1.0 + k_sheet_tolerance) * i) return false;
  // The boundary after: every edge of the element's faces on no shell or on two.
  for (int k = 0; k < faces.n; ++k) {
    const cycle& f = faces.f[k];
    for (int j = 0; j < f.n; ++j) {
      base_vertex* a = f.v[j];
      base_vertex* b = f.v[(j + 1) % f.n];
      int after = shells_on_edge(a, b);
      for (const element* sh : plan.shells)
        if (topo_has_edge(sh, a, b)) --after;
      for (const cycle& c : plan.inner)
        if (cycle_has_edge(c, a, b)) ++after;
      if (after != 0 && after != 2) return false;
    }
  }
  // A node that stays: on a volume element still, and, when the new boundary reaches it and it
  // was on the boundary before, on one of the shells that go (else the boundary would pinch there).
  for (int j = 0; j < e->n_verts(); ++j) {
    base_vertex* v = e->vert(j);
    bool on_inner = false;
    for (const cycle& c : plan.inner) on_inner = on_inner || cycle_holds(c, v);
    bool on_old_shell = false;
    for (const element* sh : plan.shells) on_old_shell = on_old_shell || holds_node(sh, v);
    bool other_volume = false, other_lower = false, other_shell = false;
    element* x;
    for (int i = vertex_incidence_first(v, x); x; i = vertex_incidence_next(x, i)) {
      if (x == e || std::find(plan.shells.begin(), plan.shells.end(), x) != plan.shells.end()) continue;
      if (x->topo_dim() == 3) other_volume = true;
      else if (x->topo_dim() == 2) other_shell = true;
      else other_lower = true;
    }
    if (!other_volume && (other_lower || other_shell)) return false;  // something would lose its volume element
    if (on_inner && other_shell && !on_old_shell) return false;
  }
  return true;
}

void apply_give_up(unstruct_mesh& uns, element* e, const give_up_plan& plan, std::unordered_set<const element*>& gone) {
  base_vertex* nodes[k_max_corners];
  const int n = e->n_verts();
  for (int j = 0; j < n; ++j) nodes[j] = e->vert(j);
  for (element* sh : plan.shells) {
    gone.insert(sh);
    (void)delete_mesh_element(uns, sh, nullptr);
  }
  gone.insert(e);
  (void)delete_mesh_element(uns, e, nullptr);
  for (const cycle& c : plan.inner) {
    base_vertex* cyc[4];
    for (int i = 0; i < c.n; ++i) cyc[i] = plan.reverse ? c.v[(c.n - i) % c.n] : c.v[i];
    if (c.n == 4) {
      base_vertex* q[4] = {cyc[0], cyc[1], cyc[3], cyc[2]};  // corner-bit order
      (void)create_shell_element(uns, QUAD_4, q, plan.family);
    } else {
      (void)create_shell_element(uns, TRI_3, cyc, plan.family);
    }
    for (int i = 0; i < c.n; ++i)
      if (c.v[i]->dim() == 3) c.v[i]->set_dim(2);
  }
  for (int j = 0; j < n; ++j) delete_loose_vertex(nodes[j], &uns);
}

// Whether a volume element with corners p (in its own order) is sound as the audit takes it
// and no flatter than the solver's bar, or than it was (aspect_before).
bool volume_sound(const element* x, const vec3* p, double aspect_before) {
  if (!volume_corners_positive(x->type(), p)) return false;
  vec3 f[k_max_corners];
  file_order(x->type(), p, x->n_verts(), f);
  bool corners = false;
  const double v6 = element_volume6(f, x->type(), &corners);
  if (!corners || element_collapsed(f, x->type(), v6) || !(element_least_face_pyramid(f, x->type()) > 0.0))
    return false;
  return solver_aspect(p, outward_faces_of(x), x) <= std::max(k_solver_aspect_bar, aspect_before);
}

// The same for a tetrahedron not yet made, corners q.
bool volume_sound_tet(const vec3* q, double aspect_before) {
  if (!volume_corners_positive(TETRA_4, q)) return false;
  bool corners = false;
  const double v6 = element_volume6(q, TETRA_4, &corners);
  if (!corners || element_collapsed(q, TETRA_4, v6) || !(element_least_face_pyramid(q, TETRA_4) > 0.0)) return false;
  face_sums sums;
  sums.v6 = v6;
  const int faces[4][3] = {{0, 1, 3}, {1, 2, 3}, {2, 0, 3}, {0, 2, 1}};
  for (const auto& f : faces) {
    const vec3 t[3] = {q[f[0]], q[f[1]], q[f[2]]};
    const vec3 a = polygon_area(t, 3);
    for (int d = 0; d < 3; ++d) sums.mag.pt[d] += std::fabs(a.pt[d]);
  }
  return aspect_of(sums) <= std::max(k_solver_aspect_bar, aspect_before);
}

// The nodes sharing a volume element or a shell with v.
void neighbours_of(base_vertex* v, std::vector<base_vertex*>& out) {
  out.clear();
  element* x;
  for (int i = vertex_incidence_first(v, x); x; i = vertex_incidence_next(x, i)) {
    if (x->topo_dim() < 2) continue;
    for (int j = 0; j < x->n_verts(); ++j)
      if (x->vert(j) != v) out.push_back(x->vert(j));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

// A face of an element (a shell is its own face) by its sorted nodes, r read as k.
struct face_key {
  std::array<const base_vertex*, 4> nodes{};
  bool shell = false;
  bool operator<(const face_key& o) const { return nodes != o.nodes ? nodes < o.nodes : shell < o.shell; }
};

void add_face_keys(const element* x, const base_vertex* r, const base_vertex* k, std::vector<face_key>& keys) {
  auto add = [&](base_vertex* const* f, int n, bool shell) {
    face_key key;
    key.shell = shell;
    for (int i = 0; i < n; ++i) key.nodes[static_cast<std::size_t>(i)] = f[i] == r ? k : f[i];
    // Three or four nodes: in order by hand.
    for (int i = 1; i < n; ++i)
      for (int j = i; j > 0 && key.nodes[static_cast<std::size_t>(j)] < key.nodes[static_cast<std::size_t>(j - 1)]; --j)
        std::swap(key.nodes[static_cast<std::size_t>(j)], key.nodes[static_cast<std::size_t>(j - 1)]);
    keys.push_back(key);
  };
  if (x->topo_dim() == 2 && x->n_verts() <= 4) {
    add(x->verts(), x->n_verts(), true);
  } else if (x->topo_dim() == 3) {
    const cycle_list fl = outward_faces_of(x);
    for (int f = 0; f < fl.n; ++f) add(fl.f[f].v, fl.f[f].n, false);
  }
}

// What an element on the merged edge becomes with one corner fewer: a pyramid whose base holds
// the edge a tetrahedron (the base's other corners, in their turn, and the apex), a shell quad a
// triangle.
struct lesser {
  int type = 0;
  base_vertex* nodes[4] = {};
  int family = 0;
  double aspect_before = 0.0;  // the pyramid's
  vec3 area_before;            // the quad's
};

bool lesser_of(const element* x, const base_vertex* r, const base_vertex* k, lesser& l) {
  // The corners in their turn round the base or the quad (a quad's are corner-bit coded).
  base_vertex* cyc[4];
  if (x->type() == PYRA_5) {
    for (int j = 0; j < 4; ++j) cyc[j] = x->vert(j);
  } else {
    cyc[0] = x->vert(0);
    cyc[1] = x->vert(1);
    cyc[2] = x->vert(3);
    cyc[3] = x->vert(2);
  }
  int at = -1;
  for (int j = 0; j < 4; ++j)
    if (cyc[j] == r) at = j;
  // The pyramid's apex (the merge would fold it onto its base), or a diagonal.
  if (at < 0 || (cyc[(at + 1) % 4] != k && cyc[(at + 3) % 4] != k)) return false;
  l = lesser{};
  l.family = x->id();
  int n = 0;
  for (int j = 1; j < 4; ++j) l.nodes[n++] = cyc[(at + j) % 4];
  if (x->type() == PYRA_5) {
    l.type = TETRA_4;
    l.nodes[3] = x->vert(4);
    l.aspect_before = element_solver_aspect(x);
  } else {
    l.type = TRI_3;
    l.area_before = shell_area(x);
  }
  return true;
}

void add_lesser_face_keys(const lesser& l, std::vector<face_key>& keys) {
  auto add = [&](base_vertex* a, base_vertex* b, base_vertex* c, bool shell) {
    face_key key;
    key.shell = shell;
    key.nodes = {a, b, c, nullptr};
    for (int i = 1; i < 3; ++i)
      for (int j = i; j > 0 && key.nodes[static_cast<std::size_t>(j)] < key.nodes[static_cast<std::size_t>(j - 1)]; --j)
        std::swap(key.nodes[static_cast<std::size_t>(j)], key.nodes[static_cast<std::size_t>(j - 1)]);
    keys.push_back(key);
  };
  if (l.type == TRI_3) {
    add(l.nodes[0], l.nodes[1], l.nodes[2], true);
    return;
  }
  const int faces[4][3] = {{0, 1, 2}, {0, 1, 3}, {1, 2, 3}, {2, 0, 3}};
  for (const auto& f : faces) add(l.nodes[f[0]], l.nodes[f[1]], l.nodes[f[2]], false);
}

// Node r joins node k (r's elements take k, those on both go), planned and checked; false, the
// mesh untouched, when the merge would leave something unsound.
bool try_merge(unstruct_mesh& uns, base_vertex* r, base_vertex* k, const std::vector<base_vertex*>& coupled,
               std::unordered_set<const element*>& gone, int& removed) {
  if (is_coupled(coupled, r) || is_coupled(coupled, k) || k->dim() > r->dim()) return false;
  std::vector<element*> both, only;
  std::vector<lesser> lessers;
  bool r_on_shell = false, edge_on_shell = false, r_on_bar = false, edge_on_bar = false;
  element* x;
  for (int i = vertex_incidence_first(r, x); x; i = vertex_incidence_next(x, i)) {
    const bool with_k = holds_node(x, k);
    const int dim = x->topo_dim();
    if (dim == 0) return false;  // a corner point stays where it is
    if (dim == 2) r_on_shell = true;
    if (dim == 1) r_on_bar = true;
    if (with_k) {
      if (dim == 1 && x->type() != BAR_2) return false;
      if (dim == 3 && touches_coupled(x, coupled)) return false;
      if (x->type() == PYRA_5 || x->type() == QUAD_4) {
        // One corner fewer: the element keeps its other corners, in their turn.
        lesser l;
        if (!lesser_of(x, r, k, l)) return false;
        lessers.push_back(l);
      } else if (x->type() != TETRA_4 && x->type() != TRI_3 && x->type() != BAR_2) {
        return false;  // a hexahedron or a prism on the edge has no shape with one corner fewer
      }
      if (dim == 2) edge_on_shell = true;
      if (dim == 1) edge_on_bar = true;
      both.push_back(x);
    } else {
      only.push_back(x);
    }
  }
  // On the boundary the edge must be a boundary edge, along a feature line one of its bars.
  if (r_on_shell && !edge_on_shell) return false;
  if (r_on_bar && !edge_on_bar) return false;
  // The link of the edge is all the two ends share: the merge joins no two faces or elements.
  std::vector<base_vertex*> nr, nk, ring;
  neighbours_of(r, nr);
  neighbours_of(k, nk);
  for (const element* b : both)
    if (b->topo_dim() >= 2)
      for (int j = 0; j < b->n_verts(); ++j)
        if (b->vert(j) != r && b->vert(j) != k) ring.push_back(b->vert(j));
  std::sort(ring.begin(), ring.end());
  ring.erase(std::unique(ring.begin(), ring.end()), ring.end());
  std::vector<base_vertex*> common;
  std::set_intersection(nr.begin(), nr.end(), nk.begin(), nk.end(), std::back_inserter(common));
  for (base_vertex* c : common)
    if (c != r && c != k && !std::binary_search(ring.begin(), ring.end(), c)) return false;
  // No face on three volume elements or two shells after: the faces of k's elements and of r's
  // that stay, r read as k.
  std::vector<face_key> keys;
  for (int i = vertex_incidence_first(k, x); x; i = vertex_incidence_next(x, i))
    if (std::find(both.begin(), both.end(), x) == both.end()) add_face_keys(x, r, k, keys);
  for (element* o : only) add_face_keys(o, r, k, keys);
  for (const lesser& l : lessers) add_lesser_face_keys(l, keys);
  std::sort(keys.begin(), keys.end());
  for (std::size_t i = 0; i < keys.size();) {
    std::size_t j = i;
    int volumes = 0, shells = 0;
    for (; j < keys.size() && keys[j].nodes == keys[i].nodes; ++j) (keys[j].shell ? shells : volumes) += 1;
    if (volumes > 2 || shells > 1 || (shells == 1 && volumes > 1)) return false;
    i = j;
  }
  // Every element that keeps r, with r at k, stays sound; its shells keep their side.
  const vec3 at = r->position();
  vec3 p[k_max_corners];
  std::vector<double> aspects;
  for (const element* o : only) {
    if (o->topo_dim() != 3) continue;
    if (!is_linear_volume(o)) return false;
    for (int j = 0; j < o->n_verts(); ++j) p[j] = o->vert(j)->position();
    aspects.push_back(solver_aspect(p, outward_faces_of(o), o));
  }
  std::vector<vec3> shell_before;
  for (const element* o : only)
    if (o->topo_dim() == 2) shell_before.push_back(shell_area(o));
  r->set_position(k->position());
  bool sound = true;
  std::size_t a = 0, s = 0;
  for (const element* o : only) {
    if (!sound) break;
    if (o->topo_dim() == 3) {
      for (int j = 0; j < o->n_verts(); ++j) p[j] = o->vert(j)->position();
      sound = volume_sound(o, p, aspects[a++]);
    } else if (o->topo_dim() == 2) {
      sound = shell_area(o).dot(shell_before[s++]) > 0.0;
    }
  }
  for (const lesser& l : lessers) {
    if (!sound) break;
    vec3 q[4];
    // r is none of its nodes: its shape is that after the merge.
    for (int j = 0; j < (l.type == TETRA_4 ? 4 : 3); ++j) q[j] = l.nodes[j]->position();
    if (l.type == TETRA_4) {
      sound = volume_sound_tet(q, l.aspect_before);
    } else {
      sound = polygon_area(q, 3).dot(l.area_before) > 0.0;
    }
  }
  r->set_position(at);
  if (!sound) return false;
  for (element* b : both) {
    gone.insert(b);
    if (b->topo_dim() == 3) ++removed;
    (void)delete_mesh_element(uns, b, nullptr);
  }
  for (const lesser& l : lessers) {
    if (l.type == TETRA_4)
      (void)create_mesh_element(uns, TETRA_4, l.nodes, l.family);
    else
      (void)create_shell_element(uns, TRI_3, l.nodes, l.family);
  }
  for (element* o : only) o->replace_vertex(r, k);
  delete_loose_vertex(r, &uns);
  return true;
}

// The element's edges from the shortest, those short against its longest; each tried both ways
// (the end on more dimensions goes).
bool merge_short_edge(unstruct_mesh& uns, element* e, const std::vector<base_vertex*>& coupled,
                      std::unordered_set<const element*>& gone, int& removed) {
  struct edge {
    double length;
    int a, b;
  };
  std::vector<edge> edges;
  double longest = 0.0;
  const int n = e->n_verts();
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j) {
      const double d = e->vert(i)->position().dist(e->vert(j)->position());
      longest = std::max(longest, d);
      if (e->type() == TETRA_4 || topo_has_edge(e, e->vert(i), e->vert(j))) edges.push_back({d, i, j});
    }
  std::stable_sort(edges.begin(), edges.end(), [](const edge& p, const edge& q) { return p.length < q.length; });
  for (const edge& d : edges) {
    if (!(d.length <= k_short_edge * longest)) break;
    base_vertex* u = e->vert(d.a);
    base_vertex* w = e->vert(d.b);
    if (u->dim() < w->dim()) std::swap(u, w);  // u, on more dimensions, goes first
    if (try_merge(uns, u, w, coupled, gone, removed) || try_merge(uns, w, u, coupled, gone, removed)) return true;
  }
  return false;
}

}  // namespace

double element_solver_aspect(const element* e) {
  if (!is_linear_volume(e)) return 1.0;
  vec3 p[k_max_corners];
  for (int j = 0; j < e->n_verts(); ++j) p[j] = e->vert(j)->position();
  return solver_aspect(p, outward_faces_of(e), e);
}

std::vector<element*> degenerate_volume_elements(unstruct_mesh& uns, int threads) {
  std::vector<base_vertex*> coupled;
  uns.enumerate_couplings(collect_coupled, &coupled);
  std::sort(coupled.begin(), coupled.end());
  coupled.erase(std::unique(coupled.begin(), coupled.end()), coupled.end());
  std::vector<element*> volumes;
  (void)uns.enumerate_elements(0, [](element* e, void* u) {
    if (is_linear_volume(e)) static_cast<std::vector<element*>*>(u)->push_back(e);
  }, &volumes);
  // The measures only read the mesh: they run on the workers, the verdicts read back in order.
  return pick_elements(volumes, threads, [&coupled](const element* e) {
    if (touches_coupled(e, coupled)) return false;
    vec3 p[k_max_corners];
    for (int j = 0; j < e->n_verts(); ++j) p[j] = e->vert(j)->position();
    // The faces give both the volume and the areas: the audit's exact corner signs are not needed
    // to find a cell with next to no volume.
    const face_sums sums = sum_faces(p, outward_faces_of(e), e);
    return element_collapsed(p, e->type(), sums.v6) || past_aspect_bar(sums, k_solver_aspect_bar);
  });
}

degenerate_mend_counts mend_degenerate_elements(unstruct_mesh& uns, const std::vector<element*>& elements) {
  degenerate_mend_counts counts;
  if (elements.empty()) return counts;
  std::vector<base_vertex*> coupled;
  uns.enumerate_couplings(collect_coupled, &coupled);
  std::sort(coupled.begin(), coupled.end());
  coupled.erase(std::unique(coupled.begin(), coupled.end()), coupled.end());
  // The listed elements an edit deleted (their storage may hold new shells after).
  std::unordered_set<const element*> gone;
  give_up_plan plan;
  for (element* e : elements) {
    if (gone.count(e) || !is_linear_volume(e) || touches_coupled(e, coupled)) continue;
    if (plan_give_up(e, plan)) {
      apply_give_up(uns, e, plan, gone);
      ++counts.given_up;
      continue;
    }
    if (merge_short_edge(uns, e, coupled, gone, counts.removed)) ++counts.collapsed;
  }
  return counts;
}

}  // namespace gridbrick
