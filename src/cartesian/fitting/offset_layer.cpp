// The offset layer of a body-fitted hexahedral mesh.
#include "cartesian/fitting/offset_layer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "cartesian/cart_mesh.h"
#include "cartesian/classify/part_families.h"
#include "cartesian/fitting/boundary_faces.h"
#include "cartesian/fitting/boundary_projection.h"
#include "cartesian/fitting/layer_hanging_nodes.h"
#include "cartesian/fitting/layer_vertex_aim.h"
#include "cartesian/fitting/smoothing_driver.h"
#include "cartesian/octree/couplings.h"
#include "cartesian/dual/vertex_passes.h"
#include "cartesian/convert/volume_elements.h"
#include "geometry/bodies.h"
#include "mesh/element.h"
#include "mesh/element_facts.h"
#include "mesh/element_type.h"
#include "mesh/find_edge_neighbors.h"
#include "mesh/orient.h"
#include "mesh/unstruct_mesh.h"
#include "smoothing/hexa_repair/inverted_hexas.h"
#include "smoothing/hexa_repair/repair_elements.h"
#include "utils/family_table.h"
#include "utils/gridbrick_error.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

constexpr int k_edge_elements = 50;

float prism_of(int family) {
  int found = 0;
  const float v = family_float_param(family, "prism", &found);
  return found ? v : 0.0f;
}

std::vector<base_vertex*> all_vertices(unstruct_mesh& uns) {
  std::vector<base_vertex*> out;
  out.reserve(static_cast<std::size_t>(uns.n_vertices()));
  (void)uns.enumerate_vertices([](base_vertex* v, void* u) { static_cast<std::vector<base_vertex*>*>(u)->push_back(v); },
                               &out);
  return out;
}

std::vector<element*> elements_of(unstruct_mesh& uns, int type) {
  std::vector<element*> out;
  (void)uns.enumerate_elements(type, [](element* e, void* u) { static_cast<std::vector<element*>*>(u)->push_back(e); },
                               &out);
  return out;
}

// The vertices joined to v by an element edge (a plain copy of the library's list).
std::vector<base_vertex*> neighbours_of(base_vertex* v) {
  base_vertex** list = nullptr;
  const int n = v->neighbor_vertices(&list);
  std::vector<base_vertex*> out(list, list + n);
  std::free(list);
  return out;
}

// The surface vertices move onto the layer's far side and their partners take their places, so
// the new layer lies between the old surface and the volume.
void swap_with_layer_partners(const std::vector<base_vertex*>& vs, const std::vector<base_vertex*>& partners) {
  for (base_vertex* v : vs) {
    if (v->dim() >= 3 || v->extnum() < 0) continue;
    base_vertex* l = partners[static_cast<std::size_t>(v->extnum())];
    vec3 a;
    vec3 b;
    v->get_double(a);
    l->get_double(b);
    v->set_position(b);
    l->set_position(a);
  }
}

bool holds_all(const element* e, const element* s) {
  for (int i = 0; i < s->n_verts(); ++i) {
    bool in = false;
    for (int k = 0; k < e->n_verts() && !in; ++k) in = e->vert(k) == s->vert(i);
    if (!in) return false;
  }
  return true;
}

// The volume elements holding all of the shell's vertices, found around its first vertex.
template <class F>
void for_volumes_holding(const element* s, F&& f) {
  element* e = nullptr;
  for (int i = vertex_incidence_first(s->vert(0), e); e; i = vertex_incidence_next(e, i))
    if (e->topo_dim() == 3 && holds_all(e, s)) f(e);
}

void make_partner(unstruct_mesh& uns, base_vertex* v, const vec3& at, std::vector<base_vertex*>& partners) {
  base_vertex* p = uns.new_vertex();
  p->set_position(at);
  p->set_dim(2);
  p->set_extnum(-1);
  p->set_mark(1);
  v->set_extnum(static_cast<int>(partners.size()));
  v->set_mark(1);
  partners.push_back(p);
}

bool has_tagged_shell(const base_vertex* v) {
  element* e = nullptr;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i))
    if (e->topo_dim() == 2 && e->mark() != 0) return true;
  return false;
}

// Shells of a family with "prism" above 0 whose vertices a volume element of the family holds
// (all of them when family < 0); a body with layers takes only its own families. With hanging
// nodes, a shell tiling one coarse face of such a volume element counts as held.
bool layer_shell_of(const element* e, int family, const hanging_node_index* hanging) {
  if (family >= 0) {
    const char* name = family_name_or_null(family);
    const int body = name ? pj_body_index(name) : -1;
    if (body >= 0 && pj_body_nlayers(body) > 0 && !pj_body_has_family(body, e->id())) return false;
  }
  if (prism_of(e->id()) <= 0) return false;
  if (family < 0) return true;
  bool held = false;
  for_volumes_holding(e, [&](element* h) { held = held || h->id() == family; });
  return held || (hanging && hanging->on_coarse_face_of(e, family));
}

void mark_layer_shell(element* e, int family, const hanging_node_index* hanging = nullptr) {
  if (e->topo_dim() != 2) return;
  e->set_mark(layer_shell_of(e, family, hanging) ? 1 : 0);
}

// The same for the families extruded together: a layer shell of any of them.
void mark_group_layer_shell(element* e, const std::vector<int>& group) {
  if (e->topo_dim() != 2) return;
  bool marked = false;
  for (std::size_t i = 0; i < group.size() && !marked; ++i) marked = layer_shell_of(e, group[i], nullptr);
  e->set_mark(marked ? 1 : 0);
}

void mark_next_ring(const std::vector<base_vertex*>& vs, int m) {
  std::vector<base_vertex*> next;
  for (base_vertex* v : vs) {
    if (v->mark() != m) continue;
    for (base_vertex* w : neighbours_of(v))
      if (w->mark() == 0) next.push_back(w);
  }
  for (base_vertex* w : next) w->set_mark(m + 1);
}

void mark_prism_face_nodes(unstruct_mesh& uns) {
  (void)uns.enumerate_elements(0, [](element* e, void*) {
    if (e->topo_dim() != 2 || prism_of(e->id()) <= 0) return;
    for (int i = 0; i < e->n_verts(); ++i) e->vert(i)->set_mark(1);
  }, nullptr);
}

// The families that own hexahedra, indexed only within the family table.
std::vector<char> volume_families(unstruct_mesh& uns) {
  std::vector<char> has(static_cast<std::size_t>(family_max_number() + 1), 0);
  (void)uns.enumerate_elements(HEXA_8, [](element* e, void* u) {
    auto* h = static_cast<std::vector<char>*>(u);
    if (e->id() >= 0 && e->id() < static_cast<int>(h->size())) (*h)[static_cast<std::size_t>(e->id())] = 1;
  }, &has);
  return has;
}

std::size_t find_root(std::vector<std::size_t>& parent, std::size_t f) {
  while (parent[f] != f) {
    parent[f] = parent[parent[f]];
    f = parent[f];
  }
  return f;
}

// The extruded families in the groups that are extruded together. Families whose volume elements
// meet across faces without a shell (materials touching at an interface the mesh does not wall
// off) share one layer: extruded one after the other, the first family's layer pulls its
// elements off the interface while the other family's stay on the old boundary, and the
// interface opens between them where the layer ends. Such an interface is told by a vertex no
// shell holds that volume elements of two families hold. Each group lists its families in
// increasing number; the groups come in the order of their first family.
std::vector<std::vector<int>> layer_groups(unstruct_mesh& uns, const std::vector<char>& extruded) {
  struct joining {
    std::vector<std::size_t> parent;
    const std::vector<char>& extruded;
  } join{std::vector<std::size_t>(extruded.size()), extruded};
  for (std::size_t f = 0; f < join.parent.size(); ++f) join.parent[f] = f;
  (void)uns.enumerate_vertices([](base_vertex* v, void* u) {
    std::vector<std::size_t>& parent = static_cast<joining*>(u)->parent;
    const std::vector<char>& extruded = static_cast<joining*>(u)->extruded;
    int first = -1;
    element* e = nullptr;
    for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i))
      if (e->topo_dim() == 2) return;
    for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
      const int f = e->id();
      if (e->topo_dim() != 3 || f < 0 || f >= static_cast<int>(extruded.size()) || !extruded[static_cast<std::size_t>(f)])
        continue;
      if (first < 0) {
        first = f;
        continue;
      }
      const std::size_t a = find_root(parent, static_cast<std::size_t>(first));
      const std::size_t b = find_root(parent, static_cast<std::size_t>(f));
      if (a != b) parent[std::max(a, b)] = std::min(a, b);
    }
  }, &join);
  std::vector<std::size_t>& parent = join.parent;
  std::vector<std::vector<int>> groups;
  std::vector<int> slot(extruded.size(), -1);
  for (std::size_t f = 0; f < extruded.size(); ++f) {
    if (!extruded[f]) continue;
    const std::size_t r = find_root(parent, f);
    if (slot[r] < 0) {
      slot[r] = static_cast<int>(groups.size());
      groups.emplace_back();
    }
    groups[static_cast<std::size_t>(slot[r])].push_back(static_cast<int>(f));
  }
  return groups;
}

bool in_group(const std::vector<int>& group, int f) {
  return std::find(group.begin(), group.end(), f) != group.end();
}

// The turn of a hexahedron with bit-coded corners (corner c = x + 2y + 4z), positive when its
// faces face out: the sum of its eight corner triple products, each taken the way round the
// parity of its corner gives.
double layer_hexa_turn(const vec3 p[8]) {
  double sum = 0;
  for (int c = 0; c < 8; ++c) {
    const double t = (p[c ^ 1] - p[c]).dot((p[c ^ 2] - p[c]).cross(p[c ^ 4] - p[c]));
    const int odd = (c & 1) ^ ((c >> 1) & 1) ^ ((c >> 2) & 1);
    sum += odd ? -t : t;
  }
  return sum;
}

// The same for a prism (triangles 0 1 2 and 3 4 5, side edges i, i + 3): six times its volume,
// from its three tetrahedra.
double layer_prism_turn(const vec3 p[6]) {
  auto tet = [&](int a, int b, int c, int d) { return (p[b] - p[a]).dot((p[c] - p[a]).cross(p[d] - p[a])); };
  return tet(0, 1, 2, 3) + tet(1, 2, 3, 4) + tet(2, 3, 4, 5);
}

// The wall vertices the offset layer leaves where they are (sorted): the layer thins to nothing
// there. Empty for the buffer layer.
using thin_vertices = std::vector<const base_vertex*>;

bool is_thin(const thin_vertices& thin, const base_vertex* v) {
  return std::binary_search(thin.begin(), thin.end(), v);
}

// Six times the volume of a volume element from its corner tetrahedra (internal corner order).
double corner_volume_sum(int type, base_vertex* const* nodes) {
  const int(*tets)[4] = nullptr;
  const int n = element_corner_tetrahedra(type, &tets);
  double sum = 0;
  for (int i = 0; i < n; ++i) {
    const vec3 a = nodes[tets[i][0]]->position();
    sum += (nodes[tets[i][1]]->position() - a).dot((nodes[tets[i][2]]->position() - a).cross(nodes[tets[i][3]]->position() - a));
  }
  return sum;
}

// The corners of the outward face of a volume element (kind and corners in internal order) on
// exactly the given vertices, in the face's outward cycle; their count, 0 for none.
int outward_face_on(int type, base_vertex* const* nodes, base_vertex* const* on, int n, base_vertex** out) {
  // Hexahedra keep their corners bit-coded; the face table counts them round each face.
  static constexpr int hexa_corner[8] = {0, 1, 3, 2, 4, 5, 7, 6};
  const element_face_list& faces = element_outward_faces(type);
  for (int f = 0; f < faces.n; ++f) {
    const element_face& face = faces.f[f];
    if (face.n != n) continue;
    bool all = true;
    for (int i = 0; i < n && all; ++i) {
      base_vertex* c = nodes[type == HEXA_8 ? hexa_corner[face.v[i]] : face.v[i]];
      all = std::find(on, on + n, c) != on + n;
      out[i] = c;
    }
    if (all) return n;
  }
  return 0;
}

// +1 when the new element's face on the shell's corners runs the other way round from the
// holder's face on them (the two meet as a mesh's elements do), -1 when it runs the same way, 0
// when either has no such face.
int face_turn_against(const element* holder, int type, base_vertex* const* nodes, base_vertex* const* shell, int n) {
  base_vertex* held[8];
  const int nh = std::min(holder->n_verts(), 8);
  for (int i = 0; i < nh; ++i) held[i] = holder->vert(i);
  base_vertex* a[4];
  base_vertex* b[4];
  if (outward_face_on(holder->type(), held, shell, n, a) != n || outward_face_on(type, nodes, shell, n, b) != n) return 0;
  int at = 0;
  while (at < n && b[at] != a[0]) ++at;
  if (at == n) return 0;
  return b[(at + 1) % n] == a[1] ? -1 : 1;
}

// The layer element over a shell some of whose corners stay on the wall (thin): the layer's
// side edges there have collapsed, and what is left is a prism (a quadrilateral with two
// neighbouring corners staying), a pyramid or a tetrahedron (a triangle with one or two). Its
// faces towards the volume and the wall are the shell's corners at their two places, so it meets
// the volume element behind the shell and the layer elements beside it face to face. Answers the
// element's kind and its corners turned to face outward, or 0 where nothing is left (every
// corner staying: the shell keeps its place on the volume) and -1 for a pattern no such element
// has (never made: the thinned vertices are chosen so).
int thinned_layer_element(const element* e, base_vertex* const* v, base_vertex* const* l, const thin_vertices& thin,
                          const element* holder, base_vertex** nodes) {
  const int n = e->n_verts();
  static constexpr int quad_cycle[4] = {0, 1, 3, 2};
  int stay = 0;
  for (int i = 0; i < n; ++i) stay += is_thin(thin, v[i]) ? 1 : 0;
  if (stay == n) return 0;
  int type = -1;
  if (n == 4 && stay == 2) {
    // Cycle A B D E with A and B staying: triangles (B, D, D') and (A, E, E').
    for (int k = 0; k < 4 && type < 0; ++k) {
      const int a = quad_cycle[k];
      const int b = quad_cycle[(k + 1) % 4];
      const int d = quad_cycle[(k + 2) % 4];
      const int f = quad_cycle[(k + 3) % 4];
      if (!is_thin(thin, v[a]) || !is_thin(thin, v[b])) continue;
      base_vertex* c[6] = {v[b], v[d], l[d], v[a], v[f], l[f]};
      std::copy(c, c + 6, nodes);
      type = PENTA_6;
    }
  } else if (n == 3 && stay == 1) {
    for (int k = 0; k < 3 && type < 0; ++k) {
      if (!is_thin(thin, v[k])) continue;
      const int b = (k + 1) % 3;
      const int c = (k + 2) % 3;
      base_vertex* q[5] = {v[b], v[c], l[c], l[b], v[k]};
      std::copy(q, q + 5, nodes);
      type = PYRA_5;
    }
  } else if (n == 3 && stay == 2) {
    for (int k = 0; k < 3 && type < 0; ++k) {
      if (is_thin(thin, v[k])) continue;
      base_vertex* q[4] = {v[(k + 1) % 3], v[(k + 2) % 3], v[k], l[k]};
      std::copy(q, q + 4, nodes);
      type = TETRA_4;
    }
  }
  if (type < 0) return -1;
  // Turned so that the face it shares with the volume element behind the shell runs the other way
  // round from that element's: the mesh's faces then join whatever the corners' places (a folded
  // corner is the untangling's to mend, a wrongly turned element no pass mends). Without such a
  // holder, by the element's volume.
  const int turn = holder ? face_turn_against(holder, type, nodes, v, n) : 0;
  if (turn < 0 || (turn == 0 && corner_volume_sum(type, nodes) < 0)) {
    if (type == PENTA_6) {
      std::swap(nodes[0], nodes[1]);
      std::swap(nodes[3], nodes[4]);
    } else if (type == PYRA_5) {
      std::swap(nodes[1], nodes[3]);
    } else {
      std::swap(nodes[0], nodes[1]);
    }
  }
  return type;
}

void create_layer_element(unstruct_mesh& uns, element* e, const std::vector<base_vertex*>& partners, int family,
                          const thin_vertices& thin = {}) {
  if (e->mark() == 0) return;
  const int n = e->n_verts();
  base_vertex* v[4];
  base_vertex* l[4];
  int stay = 0;
  for (int i = 0; i < n; ++i) {
    v[i] = e->vert(i);
    if (is_thin(thin, v[i])) {
      // Left on the wall: the vertex is its own place there.
      l[i] = v[i];
      ++stay;
      continue;
    }
    const int k = v[i]->extnum();
    if (k < 0) {
      message_printer()("error in volume buffer layer element creation\n");
      return;
    }
    if (k >= static_cast<int>(partners.size()) || !partners[static_cast<std::size_t>(k)]) {
      message_printer()("error in  volume buffer blayer element creation\n");
      return;
    }
    l[i] = partners[static_cast<std::size_t>(k)];
  }
  for (int i = 0; i < n; ++i)
    if (l[i] != v[i]) l[i]->set_dim(2);
  // The layer element takes the family of the layer's volume element on the shell; on a shell
  // held only by the family's other kinds (a tetrahedron, a pyramid: the marked ones are its
  // hexahedra), that of the first of those. Given the run's default family instead, which with
  // several materials names none of them, it was no element of the family being extruded: the
  // next material's extrusion moved its corners onto that one's partners and flattened it onto
  // the wall, opening the faces beside it.
  int vol_family = family;
  int any_family = family;
  bool found = false;
  bool any = false;
  const element* holder = nullptr;
  const element* any_holder = nullptr;
  for_volumes_holding(e, [&](element* h) {
    if (!found && h->mark() != 0) {
      vol_family = h->id();
      found = true;
      holder = h;
    }
    if (!any) {
      any_family = h->id();
      any = true;
      any_holder = h;
    }
  });
  if (!found) {
    vol_family = any_family;
    holder = any_holder;
  }
  if (stay > 0) {
    base_vertex* nodes[8];
    const int type = thinned_layer_element(e, v, l, thin, holder, nodes);
    if (type == 0) {
      // No layer here: the shell stays on the volume element behind it.
      e->set_mark(0);
      return;
    }
    if (type < 0) {
      message_printer()("error in volume buffer layer element creation\n");
      return;
    }
    element* h = uns.new_element(type);
    h->connect(nodes, uns.n_elements(0), vol_family);
    h->set_mark(0);
    element* w = uns.new_element(e->type());
    w->connect(l, uns.n_elements(0), e->id());
    w->set_extnum(e->extnum());
  } else if (e->type() == QUAD_4) {
    base_vertex* nodes[8] = {v[0], v[1], v[2], v[3], l[0], l[1], l[2], l[3]};
    vec3 p[8];
    for (int i = 0; i < 8; ++i) nodes[i]->get_double(p[i]);
    // Turned by its whole volume: at a convex corner of the boundary the partner moves off
    // along the corner's bisector, and the one corner a single-corner test reads may fold.
    if (layer_hexa_turn(p) < 0.0) {
      std::swap(nodes[0], nodes[3]);
      std::swap(nodes[4], nodes[7]);
    }
    element* h = uns.new_element(HEXA_8);
    h->connect(nodes, uns.n_elements(0), vol_family);
    h->set_mark(0);
    element* q = uns.new_element(QUAD_4);
    q->connect(l, uns.n_elements(0), e->id());
    q->set_extnum(e->extnum());
  } else if (e->type() == TRI_3) {
    base_vertex* nodes[6] = {v[0], v[1], v[2], l[0], l[1], l[2]};
    vec3 p[6];
    for (int i = 0; i < 6; ++i) nodes[i]->get_double(p[i]);
    if (layer_prism_turn(p) < 0.0) {
      std::swap(nodes[0], nodes[1]);
      std::swap(nodes[3], nodes[4]);
    }
    element* h = uns.new_element(PENTA_6);
    h->connect(nodes, uns.n_elements(0), vol_family);
    h->set_mark(0);
    element* t = uns.new_element(TRI_3);
    t->connect(l, uns.n_elements(0), e->id());
    t->set_extnum(e->extnum());
  } else {
    return;
  }
  for (int i = 0; i < n; ++i)
    if (l[i] != v[i]) v[i]->set_dim(3);
  e->set_mark(1);
}

// Elements outside the family's layer volume follow the old boundary, now carried by the partners.
void move_to_offset_vertices(element* e, const std::vector<int>& group, const std::vector<base_vertex*>& partners) {
  const int dim = e->topo_dim();
  if (dim == 3 && in_group(group, e->id())) return;
  if (dim == 2) {
    bool shared = false;
    for_volumes_holding(e, [&](element* h) { shared = shared || h->mark() != 0; });
    if (shared) return;
  }
  for (int i = 0; i < e->n_verts(); ++i) {
    base_vertex* v = e->vert(i);
    const int k = v->extnum();
    if (k >= 0 && k < static_cast<int>(partners.size()) && partners[static_cast<std::size_t>(k)])
      e->replace_vertex(v, partners[static_cast<std::size_t>(k)]);
  }
}

// The sine below which two directions count as one line: the shell's spanning vectors, an
// element's centre seen from a shell's plane. Far above a float's rounding of a coordinate
// (about 1e-7 of it), far below any angle a sound element has.
constexpr double k_flat_sine = 1e-5;

// The unit normal of a shell from the two vectors that span it (a triangle's two edges from its
// first corner, a quadrilateral's diagonals); false where they lie on one line within the
// rounding of its corners, which leaves the normal to noise.
bool sharp_shell_normal(const element* s, vec3& normal) {
  vec3 a;
  vec3 b;
  if (s->type() == TRI_3) {
    a = s->vert(1)->position() - s->vert(0)->position();
    b = s->vert(2)->position() - s->vert(0)->position();
  } else if (s->type() == QUAD_4) {
    a = s->vert(3)->position() - s->vert(0)->position();
    b = s->vert(2)->position() - s->vert(1)->position();
  } else {
    return false;
  }
  const vec3 c = a.cross(b);
  const double len = c.length();
  if (!(len > k_flat_sine * a.length() * b.length())) return false;
  normal = c * (1.0 / len);
  return true;
}

// f(d, off) for each volume element holding the shell s (only the marked ones where marked_only)
// whose centre lies off the shell's plane: d from the shell's centre to the element's, off its
// height along the shell's unit normal. Elements in the plane say nothing of the shell's side.
template <class F>
void for_volumes_off_shell(const element* s, const vec3& normal, bool marked_only, F&& f) {
  vec3 cs;
  s->centroid(cs);
  for_volumes_holding(s, [&](element* e) {
    if (marked_only && e->mark() == 0) return;
    vec3 ce;
    e->centroid(ce);
    const vec3 d = ce - cs;
    const double off = normal.dot(d);
    if (std::fabs(off) > k_flat_sine * d.length()) f(d, off);
  });
}

// The unit normals of v's layer shells, each turned towards the side its layer element goes to
// (the volume element holding it, of the layer's family where one is), at most max of them; their
// count. A shell whose normal is rounding noise, or whose holders lie on both sides or in its
// plane, gives none.
int layer_wall_normals(const base_vertex* v, vec3* out, int max) {
  int count = 0;
  element* s = nullptr;
  for (int i = vertex_incidence_first(v, s); s && count < max; i = vertex_incidence_next(s, i)) {
    if (s->topo_dim() != 2 || s->mark() == 0) continue;
    vec3 normal;
    if (!sharp_shell_normal(s, normal)) continue;
    int ahead = 0;
    int behind = 0;
    for (const bool marked_only : {true, false}) {
      for_volumes_off_shell(s, normal, marked_only, [&](const vec3&, double off) { ++(off > 0 ? ahead : behind); });
      if (ahead + behind > 0) break;
    }
    if ((ahead > 0) == (behind > 0)) continue;
    out[count++] = ahead > 0 ? normal : normal * -1.0;
  }
  return count;
}

// The cosine past which a direction runs back through a wall face rather than along or past it:
// within about 25 degrees of straight behind it.
constexpr double k_back_through = -0.9;

// Whether the sum of a wall vertex's inner edges (unit u) needs the wall's side: it leads behind
// the summed side or one of the shells (normals, side their sum) and cannot be left to the turn
// into the visible cone after, which mends such a partner where its layer element folds. That
// turn misses two kinds: a partner sent back through a wall face (at a thin wedge's edge, across
// the solid to the layer of the far face, whose elements it folds besides its own), and a partner
// beside a corner where the layer thins to nothing, whose collapsed layer elements it judges as
// whole ones. Everywhere else the sum is kept: taking the wall's side there too changed meshes
// that were sound and left more poorly shaped cells.
bool needs_wall_side(const vec3& u, const vec3& side, const vec3* normals, int walls, bool beside_thinning) {
  bool behind = !(side.dot(u) > k_flat_sine * side.length());
  double least = 1;
  for (int i = 0; i < walls; ++i) {
    const double c = normals[i].dot(u);
    least = std::min(least, c);
    behind = behind || !(c > k_flat_sine);
  }
  return behind && (beside_thinning || least < k_back_through);
}

// A vertex the layer moved inward and its partner, which took its place on the wall.
struct offset_pair {
  base_vertex* inner;
  base_vertex* wall;
};

bool volume_folded(const element* e) {
  constexpr int k_max_corners = 8;
  const int n = e->n_verts();
  if (e->topo_dim() != 3 || n > k_max_corners) return false;
  vec3 c[k_max_corners];
  for (int i = 0; i < n; ++i) c[i] = e->vert(i)->position();
  return !volume_corners_positive(e->type(), c);
}

// The volume elements at v and which of them are folded.
void folded_state(const base_vertex* v, std::vector<element*>& around, std::vector<char>& folded) {
  around.clear();
  folded.clear();
  element* e = nullptr;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
    if (e->topo_dim() != 3) continue;
    around.push_back(e);
    folded.push_back(volume_folded(e) ? 1 : 0);
  }
}

// Where the wall bends round an element with most of its corners on the wall, the offsets of
// those corners run into each other and the element folds between them; no smoothing of its one
// inner corner unfolds it, since the corners that crossed are the layer's. Such a corner steps
// back towards its place on the wall, halving its offset, where that unfolds an element around it
// and folds none; the layer there gets thinner but stays whole. Answers the corners moved.
int step_back_folded_offsets(unstruct_mesh& uns, std::vector<offset_pair> offsets) {
  if (offsets.empty()) return 0;
  std::stable_sort(offsets.begin(), offsets.end(),
                   [](const offset_pair& a, const offset_pair& b) { return a.inner < b.inner; });
  constexpr int k_rounds = 4;
  constexpr double k_steps[] = {0.5, 0.25, 0.125};
  std::vector<element*> folded;
  std::vector<element*> around;
  std::vector<char> before;
  std::vector<element*> around_after;
  std::vector<char> after;
  int moved = 0;
  for (int round = 0; round < k_rounds; ++round) {
    folded.clear();
    (void)uns.enumerate_elements(0, [](element* e, void* u) {
      if (volume_folded(e)) static_cast<std::vector<element*>*>(u)->push_back(e);
    }, &folded);
    int changed = 0;
    for (element* e : folded)
      for (int k = 0; k < e->n_verts(); ++k) {
        base_vertex* v = e->vert(k);
        const auto at = std::lower_bound(offsets.begin(), offsets.end(), v,
                                         [](const offset_pair& a, const base_vertex* x) { return a.inner < x; });
        if (at == offsets.end() || at->inner != v) continue;
        folded_state(v, around, before);
        int was = 0;
        for (char f : before) was += f;
        if (was == 0) continue;
        const vec3 p = v->position();
        const vec3 w = at->wall->position();
        for (const double t : k_steps) {
          v->set_position(w + (p - w) * t);
          folded_state(v, around_after, after);
          int now = 0;
          bool folds_sound = false;
          for (std::size_t i = 0; i < after.size(); ++i) {
            now += after[i];
            folds_sound = folds_sound || (after[i] && !before[i]);
          }
          if (now < was && !folds_sound) {
            ++changed;
            break;
          }
          v->set_position(p);
        }
      }
    moved += changed;
    if (changed == 0) break;
  }
  return moved;
}

// A wall vertex with no side to move off (every shell a sliver, collapsed to a line or a point or
// spanned by corners a float's rounding apart, as in the fans the dual mesh makes where a body's
// edge lies on a grid line, several vertices on one point of it; or its walls' normals cancelling)
// got no partner, and the layer elements over its shells were not made: the wall opened there.
// It moves as its neighbours on the layer's shells do, by the mean of their offsets; a cluster of
// such vertices takes its offset from the rim inward, one ring a round. Answers the partners made.
int follow_neighbour_offsets(unstruct_mesh& uns, const std::vector<base_vertex*>& vs,
                             std::vector<base_vertex*>& partners, const thin_vertices& thin) {
  constexpr int k_rounds = 4;
  struct pending {
    base_vertex* v;
    vec3 at;
  };
  std::vector<pending> found;
  int made = 0;
  for (int round = 0; round < k_rounds; ++round) {
    found.clear();
    for (base_vertex* v : vs) {
      if (v->dim() >= 3 || v->extnum() >= 0 || !has_tagged_shell(v) || is_thin(thin, v)) continue;
      vec3 shift;
      int n = 0;
      for (base_vertex* w : neighbours_of(v)) {
        const int k = w->extnum();
        if (w->dim() >= 3 || k < 0 || k >= static_cast<int>(partners.size()) || !has_tagged_shell(w)) continue;
        shift += partners[static_cast<std::size_t>(k)]->position() - w->position();
        ++n;
      }
      if (n > 0) found.push_back({v, v->position() + shift * (1.0 / n)});
    }
    if (found.empty()) break;
    // Made after the round: a vertex's offset comes only from partners the round began with.
    for (const pending& f : found) make_partner(uns, f.v, f.at, partners);
    made += static_cast<int>(found.size());
  }
  return made;
}

// Whether a neighbour of v stays on the wall.
bool beside_thin(const thin_vertices& thin, base_vertex* v) {
  for (base_vertex* w : neighbours_of(v))
    if (is_thin(thin, w)) return true;
  return false;
}

// The number of edges from z through w straight on across the layer's quadrilaterals (at each
// vertex with four of them and no triangle, on along the edge that shares none with the one it
// came by) to a vertex on a layer triangle or already thinned, where a thinned line can end;
// k_far when none is within reach.
constexpr int k_far = 1 << 20;

int straight_run(const base_vertex* z, const base_vertex* w, const thin_vertices& thin) {
  constexpr int k_reach = 32;
  static constexpr int quad_cycle[4] = {0, 1, 3, 2};
  for (int steps = 1; steps <= k_reach; ++steps) {
    if (is_thin(thin, w)) return steps;
    const base_vertex* next[8];
    const base_vertex* beside[8];
    int n_next = 0;
    int n_beside = 0;
    int quads = 0;
    element* e = nullptr;
    for (int i = vertex_incidence_first(w, e); e; i = vertex_incidence_next(e, i)) {
      if (e->topo_dim() != 2 || e->mark() == 0) continue;
      if (e->type() != QUAD_4) return steps;  // on a triangle
      if (++quads > 4) return k_far;
      int at = 0;
      while (at < 4 && e->vert(quad_cycle[at]) != w) ++at;
      if (at == 4) return k_far;
      const base_vertex* a = e->vert(quad_cycle[(at + 1) % 4]);
      const base_vertex* b = e->vert(quad_cycle[(at + 3) % 4]);
      const bool has_z = a == z || b == z;
      for (const base_vertex* c : {a, b}) {
        if (c == z) continue;
        const base_vertex** list = has_z ? beside : next;
        int& count = has_z ? n_beside : n_next;
        if (std::find(list, list + count, c) == list + count && count < 8) list[count++] = c;
      }
    }
    if (quads != 4) return k_far;
    const base_vertex* u = nullptr;
    for (int i = 0; i < n_next; ++i)
      if (std::find(beside, beside + n_beside, next[i]) == beside + n_beside) {
        if (u) return k_far;
        u = next[i];
      }
    if (!u) return k_far;
    z = w;
    w = u;
  }
  return k_far;
}

// The wall vertices where the layer cannot be made and thins to nothing. Where more than two layer
// shells meet round one wall edge (the dual mesh's wall touching itself along the edge: a slit of
// solid between two reaches of the material, or two solid pieces meeting edge to edge), the
// material lies on two sides of the edge and its ends' one partner each cannot move into both:
// every direction folds the layer elements of one side, and the layer elements of all the shells
// there would share one side face (a face on four elements). The edge's ends stay on the wall,
// and the layer thins to nothing at them. A quadrilateral shell with one staying corner, or two
// opposite ones, or three, leaves no element kind between its two places; more of its corners
// stay (a neighbour of a lone one along the shell, the one from which a straight line of edges
// reaches a triangle, where the thinning can end, soonest), until every such shell has none, two
// neighbouring or all four staying.
// Answers the vertices, sorted; none where that does not settle within k_rounds rounds or spreads
// past k_most vertices (the layer is then made as before).
thin_vertices thin_layer_vertices(unstruct_mesh& uns) {
  constexpr int k_rounds = 64;
  constexpr std::size_t k_most = 4096;
  static constexpr int quad_cycle[4] = {0, 1, 3, 2};
  std::vector<element*> shells;
  (void)uns.enumerate_elements(0, [](element* e, void* u) {
    if (e->topo_dim() == 2 && e->mark() != 0 && (e->type() == QUAD_4 || e->type() == TRI_3))
      static_cast<std::vector<element*>*>(u)->push_back(e);
  }, &shells);
  std::vector<const base_vertex*> thin;
  auto add = [&](const base_vertex* v) {
    if (!is_thin(thin, v)) thin.insert(std::upper_bound(thin.begin(), thin.end(), v), v);
  };
  for (element* e : shells) {
    const int n = e->n_verts();
    for (int k = 0; k < n; ++k) {
      base_vertex* a = e->vert(n == 4 ? quad_cycle[k] : k);
      base_vertex* b = e->vert(n == 4 ? quad_cycle[(k + 1) % n] : (k + 1) % n);
      element* around[k_edge_elements];
      const int m = std::min(find_edge_elements(a, b, around, k_edge_elements), k_edge_elements);
      int layer_shells = 0;
      for (int i = 0; i < m; ++i)
        if (around[i]->topo_dim() == 2 && around[i]->mark() != 0) ++layer_shells;
      if (layer_shells > 2) {
        add(a);
        add(b);
      }
    }
  }
  if (thin.empty()) return thin;
  for (int round = 0; round < k_rounds; ++round) {
    int added = 0;
    for (element* e : shells) {
      if (e->type() != QUAD_4) continue;
      bool stays[4];
      int stay = 0;
      for (int k = 0; k < 4; ++k) {
        stays[k] = is_thin(thin, e->vert(quad_cycle[k]));
        stay += stays[k] ? 1 : 0;
      }
      if (stay == 0 || stay == 4) continue;
      if (stay == 2) {
        bool neighbouring = false;
        for (int k = 0; k < 4; ++k) neighbouring = neighbouring || (stays[k] && stays[(k + 1) % 4]);
        if (neighbouring) continue;
      }
      // One staying corner: the neighbour along the shorter straight run to where the thinning
      // can end; two opposite: the next corner; three: the fourth.
      int pick = -1;
      int best = 0;
      for (int k = 0; k < 4; ++k) {
        if (stays[k] || !(stays[(k + 1) % 4] || stays[(k + 3) % 4])) continue;
        const int from = stays[(k + 1) % 4] ? (k + 1) % 4 : (k + 3) % 4;
        const int run = stay == 1 ? straight_run(e->vert(quad_cycle[from]), e->vert(quad_cycle[k]), thin) : 0;
        if (pick < 0 || run < best) {
          pick = k;
          best = run;
        }
      }
      add(e->vert(quad_cycle[pick]));
      ++added;
    }
    if (added == 0) return thin;
    if (thin.size() > k_most) break;
  }
  return {};
}

int extrude_layer_families(CartMesh& mesh, unstruct_mesh& uns, std::vector<offset_pair>& offsets,
                           thin_vertices& stay) {
  message_printer()("creating offset layer...\n");
  const std::vector<char> has = volume_families(uns);
  bool any_layer = false;
  for (std::size_t f = 0; f < has.size(); ++f) any_layer = any_layer || (has[f] && is_layer_family(static_cast<int>(f)));
  std::vector<char> extruded(has.size(), 0);
  for (std::size_t fi = 0; fi < has.size(); ++fi)
    extruded[fi] = has[fi] && (!any_layer || is_layer_family(static_cast<int>(fi))) ? 1 : 0;
  for (std::vector<int>& group : layer_groups(uns, extruded)) {
    (void)uns.enumerate_elements(HEXA_8, [](element* e, void* u) {
      e->set_mark(in_group(*static_cast<const std::vector<int>*>(u), e->id()) ? 1 : 0);
    }, &group);
    (void)uns.enumerate_elements(0, [](element* e, void* u) {
      mark_group_layer_shell(e, *static_cast<const std::vector<int>*>(u));
    }, &group);
    const std::vector<base_vertex*> vs = all_vertices(uns);
    for (base_vertex* v : vs) {
      v->set_mark(0);
      v->set_extnum(-1);
    }
    std::vector<base_vertex*> partners;
    const thin_vertices thin = thin_layer_vertices(uns);
    if (!thin.empty())
      message_printer()("Num. of wall vertices where the offset layer thins to nothing = %d\n", static_cast<int>(thin.size()));
    for (base_vertex* v : vs)
      if (!is_thin(thin, v)) create_offset_vertex(uns, v, partners, !thin.empty() && beside_thin(thin, v));
    if (const int followed = follow_neighbour_offsets(uns, vs, partners, thin); followed > 0)
      message_printer()("Num. of offset layer vertices moved with their wall neighbours = %d\n", followed);
    // Along the sum of its inner edges a partner at a sharp turn of the wall points out through
    // one of its other wall faces and the layer element there folds; it turns into the cone its
    // wall faces see, as in the buffer layer. The dual mesh comes with folds of its own, which the
    // untangling after mends: only a folding layer element sets a partner aiming. A group of
    // several families has no one side to judge its shells by: any holds them.
    {
      const hanging_node_index hanging(uns);
      const int side_family = group.size() == 1 ? group.front() : -1;
      if (const int aimed = aim_folding_layer_vertices(uns, vs, partners, hanging, side_family,
                                                       layer_aim_trigger::layer_element_folds);
          aimed > 0)
        message_printer()("Num. of offset layer vertices turned into their wall's visible cone = %d\n", aimed);
    }
    for (base_vertex* v : vs)
      if (v->dim() < 3 && v->extnum() >= 0) offsets.push_back({v, partners[static_cast<std::size_t>(v->extnum())]});
    swap_with_layer_partners(vs, partners);
    for (element* e : elements_of(uns, QUAD_4))
      create_layer_element(uns, e, partners, mesh.resolved.volume_family_number, thin);
    for (element* e : elements_of(uns, TRI_3))
      create_layer_element(uns, e, partners, mesh.resolved.volume_family_number, thin);
    stay.insert(stay.end(), thin.begin(), thin.end());
    for (int type : {QUAD_4, TRI_3})
      for (element* e : elements_of(uns, type))
        if (e->mark() != 0) (void)delete_mesh_element(*mesh.uns_mesh, e, nullptr);
    for (element* e : elements_of(uns, 0)) move_to_offset_vertices(e, group, partners);
    (void)set_boundary_faces(mesh, 0, &partners);
  }
  for (element* e : elements_of(uns, QUAD_4)) e->set_mark(0);
  const int orphan = 0;
  for (element* e : elements_of(uns, QUAD_4)) (void)set_closest_family_cb(e, &orphan);
  (void)reset_interface_families(mesh.uns_mesh, 0);
  return 0;
}

// The inner vertices of the layer take the mean offset of their wall ring. A wall vertex where the
// layer thins to nothing (stay) is both wall and volume vertex: it has no inner vertex and no
// offset to give.
void smooth_marching_direction(unstruct_mesh& uns, const thin_vertices& stay) {
  const std::vector<char> has = volume_families(uns);
  const std::vector<base_vertex*> vs = all_vertices(uns);
  for (base_vertex* v : vs) v->set_mark(0);
  mark_prism_face_nodes(uns);
  mark_next_ring(vs, 1);
  // The first neighbour of q with mark 2 and dimension 3 on a volume element of the family.
  auto inner_of = [](base_vertex* q, int f) -> base_vertex* {
    for (base_vertex* r : neighbours_of(q)) {
      if (r->mark() != 2 || r->dim() != 3) continue;
      element* e = nullptr;
      for (int i = vertex_incidence_first(r, e); e; i = vertex_incidence_next(e, i))
        if (e->topo_dim() == 3 && e->id() == f) return r;
    }
    return nullptr;
  };
  for (std::size_t fi = 0; fi < has.size(); ++fi) {
    const int f = static_cast<int>(fi);
    if (!has[fi] || !is_layer_family(f)) continue;
    for (int round = 0; round < 2; ++round)
      for (base_vertex* v : vs) {
        if (v->dim() != 2 || v->mark() != 1 || is_thin(stay, v)) continue;
        base_vertex* own = inner_of(v, f);
        if (!own) continue;
        vec3 sum;
        int count = 0;
        std::vector<base_vertex*> ring = neighbours_of(v);
        ring.push_back(v);
        for (base_vertex* q : ring) {
          if (q->dim() > 2 || q->mark() != 1 || is_thin(stay, q)) continue;
          base_vertex* r = inner_of(q, f);
          if (!r) continue;
          vec3 a;
          vec3 b;
          r->get_double(a);
          q->get_double(b);
          sum += a - b;
          ++count;
        }
        if (count == 0) continue;
        vec3 p;
        v->get_double(p);
        own->set_position(p + sum * (1.0 / count));
      }
  }
}

void clear_ring_mark(const std::vector<base_vertex*>& vs, int m) {
  for (base_vertex* v : vs)
    if (v->mark() == m) v->set_mark(0);
}

// The smoothing after the extrusion: the third ring around the layer moves while the layer and
// its first ring stay; with -infproj the boundary is pulled onto the geometry in growing steps
// (only a -uniform grid smooths in those rounds); then two volume passes over the whole mesh.
// The passes name their own projection factors; the user's -proj bounds the growing ones.
void smooth_layer_volume(CartMesh& mesh, unstruct_mesh& uns, const std::vector<base_vertex*>& vs) {
  const mesher_settings& s = mesh.settings;
  const float user_proj = s.proj_factor;
  clear_ring_mark(vs, 2);
  (void)smooth_mesh(mesh, smoothing_pass{SMOOTH_VOLUME, 2, user_proj});
  mesh.progress.report(1, "smooth volume done", 84);
  fix_inverted_hexas(uns);
  mesh.progress.report(1, "inverted hexas fixed", 85);
  mark_next_ring(vs, 1);
  mark_next_ring(vs, 2);
  if (!mesh.inflate_project) return;
  mesh.surface_mesh_type = 2;
  float proj = 0.2f;
  for (int round = 0; round < 4; ++round) {
    proj = std::min(1.0f, 1.5f * proj);
    bool last = round == 3;
    if (!(user_proj > proj)) {
      proj = user_proj;
      last = true;
    }
    if (s.uniform) {
      if (last) proj = 1.0f;
      mesh.smoothing.check_hexas = 1;
      (void)smooth_mesh(mesh, smoothing_pass{SMOOTH_ENVELOPE, 1, proj});
      mesh.smoothing.check_hexas = 0;
      mesh.progress.report(1, "smooth surface done", 86);
      mesh.progress.report(1, "smooth volume done", 87);
      fix_inverted_hexas(uns);
    }
    if (last) break;
  }
  message_printer()("\nsmoothing BFC mesh...\n");
  for (int pass = 0; pass < 2; ++pass) {
    (void)smooth_mesh(mesh, smoothing_pass{SMOOTH_VOLUME, 1, proj});
    fix_inverted_hexas(uns);
  }
}

}  // namespace

float ensure_prism_param(int family) {
  const float v = prism_of(family);
  if (v > 0) return v;
  if (const char* name = family_name_or_null(family)) set_family_param_by_name(name, "prism", "1.0");
  return 0;
}

int is_layer_family(int family) {
  const char* name = family_name_or_null(family);
  if (name && std::strncmp(name, "CREATED_MATERIAL", 16) == 0) return 1;
  if (prism_of(family) > 0) return 1;
  if (!name) return 0;
  const int body = pj_body_index(name);
  return body >= 0 && pj_body_nlayers(body) > 0 ? 1 : 0;
}

void create_offset_vertex(unstruct_mesh& uns, base_vertex* v, std::vector<base_vertex*>& partners,
                          bool beside_thinning) {
  if (v->dim() >= 3 || v->mark() != 0) return;
  if (!has_tagged_shell(v)) {
    v->set_mark(1);
    return;
  }
  vec3 p;
  v->get_double(p);
  vec3 dir;
  double length = 0;
  int inner = 0;
  // An inner edge whose far end is on the layer surface too spans a gap one element across:
  // both ends' partners move into it, so each may take a third of it at most.
  double gap = 1e300;
  // Where the dual mesh meets the wall with tetrahedra, pyramids and prisms (not the layer's
  // hexahedra), the edges left can run along the wall or behind it, and their sum moves the
  // partner along the wall or behind it, towards a neighbour's partner moving the other way.
  // Where that is past mending after (needs_wall_side), only the edges on the wall's side count;
  // with fewer than two such, the wall's normals give the direction. Elsewhere the sum is kept.
  constexpr int k_most_shells = 32;
  vec3 normals[k_most_shells];
  const int walls = layer_wall_normals(v, normals, k_most_shells);
  vec3 side;
  for (int i = 0; i < walls; ++i) side += normals[i];
  const bool has_side = walls > 0 && side.length() > k_flat_sine * walls;
  vec3 side_dir;
  double side_length = 0;
  int side_inner = 0;
  double side_gap = 1e300;
  for (base_vertex* w : neighbours_of(v)) {
    element* around[k_edge_elements];
    const int n = std::min(find_edge_elements(v, w, around, k_edge_elements), k_edge_elements);
    bool blocked = false;
    for (int i = 0; i < n && !blocked; ++i) {
      const int dim = around[i]->topo_dim();
      blocked = (dim == 2 && around[i]->mark() != 0) || (dim == 3 && around[i]->mark() == 0);
    }
    if (blocked) continue;
    vec3 q;
    w->get_double(q);
    const vec3 d = q - p;
    const double len = d.length();
    if (len <= 0) continue;
    dir += d * (1.0 / len);
    length += len;
    ++inner;
    if (has_tagged_shell(w)) gap = std::min(gap, len);
    if (has_side && side.dot(d) > k_flat_sine * len) {
      side_dir += d * (1.0 / len);
      side_length += len;
      ++side_inner;
      if (has_tagged_shell(w)) side_gap = std::min(side_gap, len);
    }
  }
  if (inner < 2) {
    create_offset_vertex_by_normals(uns, v, partners);
    return;
  }
  double dl = dir.length();
  if (dl <= 0) {
    create_offset_vertex_by_normals(uns, v, partners);
    return;
  }
  if (has_side && needs_wall_side(dir * (1.0 / dl), side, normals, walls, beside_thinning)) {
    dl = side_dir.length();
    if (side_inner < 2 || !(dl > 0)) {
      create_offset_vertex_by_normals(uns, v, partners);
      return;
    }
    dir = side_dir;
    length = side_length;
    inner = side_inner;
    gap = side_gap;
  }
  const double step = std::min(0.5 * length / inner, gap / 3.0);
  make_partner(uns, v, p + dir * (step / dl), partners);
}

void create_offset_vertex_by_normals(unstruct_mesh& uns, base_vertex* v, std::vector<base_vertex*>& partners) {
  if (v->dim() >= 3 || v->mark() != 0) return;
  if (!has_tagged_shell(v)) {
    v->set_mark(1);
    return;
  }
  vec3 sum;
  double length = 0;
  int count = 0;
  // The layer's volume elements are its family's hexahedra, marked; a shell is tagged when any
  // volume element of the family holds it, so at a wall of the family's tetrahedra, pyramids or
  // prisms none is marked, and the volume elements on its tagged shells then give the direction.
  // Where a body's face lies on a grid plane the dual mesh has slivers there: shells collapsed to
  // a line or a point, or spanned by corners a float's rounding apart, whose normals are rounding
  // noise, and flat elements lying in the wall's plane, whose centre is on neither side of it.
  // Neither says which way the wall faces; counted, they hid the real walls (held by pyramids
  // beside them) or cancelled them, and the vertex got no partner.
  for (const bool marked_only : {true, false}) {
    element* s = nullptr;
    for (int i = vertex_incidence_first(v, s); s; i = vertex_incidence_next(s, i)) {
      if (s->topo_dim() != 2 || (!marked_only && s->mark() == 0)) continue;
      vec3 normal;
      if (!sharp_shell_normal(s, normal)) continue;
      for_volumes_off_shell(s, normal, marked_only, [&](const vec3& d, double off) {
        length += d.length();
        sum += off < 0 ? normal * -1.0 : normal;
        ++count;
      });
    }
    if (count > 0) break;
  }
  // Unit normals that cancel to rounding (walls facing each other across a slit) give no side
  // either; such a vertex moves with its neighbours (follow_neighbour_offsets).
  if (count == 0) return;
  const double sl = sum.length();
  if (!(sl > k_flat_sine * count)) return;
  double step = length / count;
  if (count == 1) step *= 1.5;
  vec3 p;
  v->get_double(p);
  make_partner(uns, v, p + sum * (step / sl), partners);
}

int create_offset_layer(CartMesh& mesh) {
  GB_ASSERT(mesh.uns_mesh != nullptr);
  unstruct_mesh& uns = *mesh.uns_mesh;
  if (mesh.inflate_type == 2)
    for (int f = 0; f <= family_max_number(); ++f) {
      const char* name = family_name_or_null(f);
      if (name && std::strcmp(name, "ORFN") != 0) (void)ensure_prism_param(f);
    }
  std::vector<base_vertex*> vs = all_vertices(uns);
  for (base_vertex* v : vs) v->set_mark(0);
  mark_prism_face_nodes(uns);
  for (base_vertex* v : vs) {
    if (v->dim() != 3 || v->mark() == 0) continue;
    element* e = nullptr;
    for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i))
      if (e->topo_dim() == 2) {
        v->set_dim(2);
        break;
      }
  }
  mesh.progress.report(1, "Marked faces for extrusion", 81);
  const int before = uns.n_vertices();
  std::vector<offset_pair> offsets;
  thin_vertices stay;
  if (const int rc = extrude_layer_families(mesh, uns, offsets, stay)) return rc;
  std::sort(stay.begin(), stay.end());
  mesh.progress.report(1, "Marked faces extruded", 82);
  smooth_marching_direction(uns, stay);
  mesh.progress.report(1, "Smooth marching direction", 83);
  if (uns.n_vertices() <= before) {
    message_printer()("No new vertices created in offset layer\n");
    // The layer stands in for the run's own fix of the dual's inverted hexahedra: with no layer
    // made they must still be fixed, or the repairs after delete them and leave a cavity.
    fix_inverted_hexas(uns);
    return 0;
  }
  vs = all_vertices(uns);
  for (base_vertex* v : vs) v->set_mark(0);
  mark_prism_face_nodes(uns);
  mark_next_ring(vs, 1);
  mark_next_ring(vs, 2);
  const int saved_type = mesh.surface_mesh_type;
  smooth_layer_volume(mesh, uns, vs);
  mesh.surface_mesh_type = saved_type;
  if (const int stepped = step_back_folded_offsets(uns, std::move(offsets)); stepped > 0)
    message_printer()("Num. of offset nodes stepped back towards the wall to unfold elements = %d\n", stepped);
  return 0;
}

void create_layer_vertex(unstruct_mesh& uns, base_vertex* v, std::vector<base_vertex*>& partners) {
  if (v->dim() >= 3 || v->mark() != 1) return;
  vec3 p;
  v->get_double(p);
  vec3 s3;
  vec3 s2;
  int n3 = 0;
  int n2 = 0;
  for (base_vertex* w : neighbours_of(v)) {
    vec3 q;
    w->get_double(q);
    if (w->dim() == 3) {
      s3 += q - p;
      ++n3;
    } else {
      s2 += q - p;
      ++n2;
    }
  }
  if (n3 == 0 && n2 == 0) return;
  const vec3 at = n3 > 0 ? p + s3 * 0.2 : p + s2 * 0.15;
  base_vertex* l = uns.new_vertex();
  l->set_position(at);
  l->set_dim(2);
  l->set_extnum(-1);
  v->set_extnum(static_cast<int>(partners.size()));
  partners.push_back(l);
}

int surface_has_hanging_nodes(unstruct_mesh& uns) {
  for (base_vertex* v : all_vertices(uns)) v->set_mark(0);
  uns.enumerate_couplings(coupling_mark_vertices, nullptr);
  const int boundary = family_number("Boundary", nullptr, 0);
  for (element* q : elements_of(uns, QUAD_4)) {
    if (boundary >= 0 && q->id() == boundary) continue;
    for (int i = 0; i < 4; ++i)
      if (q->vert(i)->mark() != 0) return 1;
  }
  return 0;
}

int create_buffer_layer(CartMesh& mesh, std::vector<base_vertex*>* partners_out) {
  if (!mesh.inflate_type) return 0;
  GB_ASSERT(mesh.uns_mesh != nullptr);
  unstruct_mesh& uns = *mesh.uns_mesh;
  if (!surface_has_hanging_nodes(uns)) return create_offset_layer(mesh);
  if (mesh.inflate_type == 2)
    for (int f = 0; f <= family_max_number(); ++f) {
      const char* name = family_name_or_null(f);
      if (name && std::strcmp(name, "ORFN") != 0) (void)ensure_prism_param(f);
    }
  message_printer()("creating buffer layer...\n");
  const hanging_node_index hanging(uns);
  struct marking {
    int family;
    const hanging_node_index* hanging;
  } m{mesh.resolved.volume_family_number, &hanging};
  (void)uns.enumerate_elements(0, [](element* e, void* u) {
    const auto* mk = static_cast<const marking*>(u);
    mark_layer_shell(e, mk->family, mk->hanging);
  }, &m);
  const std::vector<base_vertex*> vs = all_vertices(uns);
  for (base_vertex* v : vs) {
    if (v->dim() >= 3) continue;
    int mark = 0;
    element* e = nullptr;
    for (int i = vertex_incidence_first(v, e); e && !mark; i = vertex_incidence_next(e, i))
      if (e->topo_dim() == 2 && e->mark() != 0) mark = 1;
    v->set_mark(mark);
  }
  for (base_vertex* v : vs) v->set_extnum(-1);
  std::vector<base_vertex*> partners;
  for (base_vertex* v : vs) create_layer_vertex(uns, v, partners);
  place_hanging_layer_vertices(uns, partners);
  if (const int aimed = aim_folding_layer_vertices(uns, vs, partners, hanging, mesh.resolved.volume_family_number);
      aimed > 0)
    message_printer()("Num. of buffer layer vertices turned into their wall's visible cone = %d\n", aimed);
  swap_with_layer_partners(vs, partners);
  std::vector<element*> layered;
  for (int type : {QUAD_4, TRI_3})
    for (element* e : elements_of(uns, type)) {
      if (e->mark() == 0) continue;
      create_layer_element(uns, e, partners, mesh.resolved.volume_family_number);
      // The element is made when every vertex has its layer vertex (else skipped with a message).
      bool made = e->type() == QUAD_4 || e->type() == TRI_3;
      for (int i = 0; i < e->n_verts() && made; ++i) {
        const int k = e->vert(i)->extnum();
        made = k >= 0 && k < static_cast<int>(partners.size()) && partners[static_cast<std::size_t>(k)];
      }
      if (made) layered.push_back(e);
    }
  (void)couple_layer_sides(uns, hanging, layered, partners);
  for (int type : {TRI_3, QUAD_4})
    for (element* e : elements_of(uns, type))
      if (e->mark() != 0) (void)delete_mesh_element(*mesh.uns_mesh, e, nullptr);
  mesh.blayer_status |= 1;
  if (partners_out) *partners_out = std::move(partners);
  return 0;
}

}  // namespace gridbrick
