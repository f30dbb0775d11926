// The boundary faces of a body-fitted mesh and the filling of holes left by deleted hexahedra.
#include "cartesian/fitting/boundary_faces.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cartesian/cart_mesh.h"
#include "cartesian/convert/interface_elements.h"
#include "cartesian/convert/tetra_fill.h"
#include "cartesian/dual/vertex_passes.h"
#include "cartesian/fitting/boundary_projection.h"
#include "cartesian/fitting/cavity_fill.h"
#include "cartesian/octree/couplings.h"
#include "geoprim/orient_predicates.h"
#include "mesh/element.h"
#include "mesh/element_type.h"
#include "mesh/unstruct_mesh.h"
#include "smoothing/hexa_repair/bad_hexas.h"
#include "smoothing/hexa_repair/repair_elements.h"
#include "utils/family_table.h"
#include "utils/gridbrick_error.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

base_vertex* partner_of(const base_vertex* v, const std::vector<base_vertex*>* partners) {
  const int k = v->extnum();
  if (!partners || k < 0 || k >= static_cast<int>(partners->size())) return nullptr;
  return (*partners)[static_cast<std::size_t>(k)];
}

// The nearest of the six box planes (minimum corner first, axes in order, the first of equal
// distances) takes the vertex.
void snap_to_box(const CartMesh& mesh, base_vertex* v) {
  vec3 p = v->position();
  int best_axis = 0;
  double best_at = mesh.resolved.bbox[0][0];
  double best = INFINITY;
  for (int side = 0; side < 2; ++side)
    for (int a = 0; a < 3; ++a) {
      const double d = std::fabs(p[a] - mesh.resolved.bbox[side][a]);
      if (d < best) {
        best = d;
        best_axis = a;
        best_at = mesh.resolved.bbox[side][a];
      }
    }
  p[best_axis] = best_at;
  v->set_position(p);
}

struct snap_pass {
  const CartMesh* mesh;
  int boundary;
  const std::vector<base_vertex*>* partners;
  std::vector<base_vertex*> on_shells;
};

using quad_key = std::array<const base_vertex*, 4>;

quad_key key_of(base_vertex* const* face) {
  quad_key k{face[0], face[1], face[2], face[3]};
  std::sort(k.begin(), k.end());
  return k;
}

// The coarse faces of the hanging-node couplings, sorted: a coarse hexahedron's face there has one
// element of its own, its other side being the fine faces the coupling joins to it. It is inside
// the mesh, however its vertices lie.
std::vector<quad_key> coupled_coarse_faces(unstruct_mesh& uns) {
  std::vector<quad_key> keys;
  uns.enumerate_couplings(
      [](coupling_info* ci, void* u) {
        auto& out = *static_cast<std::vector<quad_key>*>(u);
        if (!ci->coarse) return;
        if (ci->kind == 0) {
          if (ci->ncoarse[0] != 2 || ci->ncoarse[1] != 2) return;
          base_vertex* const face[4] = {ci->coarse[0], ci->coarse[1], ci->coarse[2], ci->coarse[3]};
          if (std::find(face, face + 4, nullptr) == face + 4) out.push_back(key_of(face));
          return;
        }
        for (int f = 0; f < ci->nunstruct[0]; ++f) {
          base_vertex* const* face = ci->coarse + 4 * f;
          if (std::find(face, face + 4, nullptr) == face + 4) out.push_back(key_of(face));
        }
      },
      &keys);
  std::sort(keys.begin(), keys.end());
  return keys;
}

struct cover_pass {
  unstruct_mesh* mesh;
  int family;
  const std::vector<quad_key>* coupled;
};

int cover_open_boundary_face(base_vertex** face, int n, void* user) {
  GB_ASSERT(n == 4 && "nv == 4");
  const cover_pass* c = static_cast<const cover_pass*>(user);
  for (int i = 0; i < 4; ++i)
    if (face[i]->dim() > 2) return 0;
  element* found[2];
  if (find_incident_elements(4, face, 2, found, nullptr) > 1) return 0;
  if (c->coupled && std::binary_search(c->coupled->begin(), c->coupled->end(), key_of(face))) return 0;
  (void)create_shell_element(*c->mesh, QUAD_4, face, c->family);
  return 0;
}

// The filler closes every region the walls it is given enclose, the inside of a closed body among
// them: there its tetrahedra touch no element that carries a material (the material pass leaves
// them in the fill's family, unmarked). Those go again, so the fill adds the holes' volume and
// nothing else (the vertices they leave unused are not written). Answers how many.
int remove_unreached_fill_tetrahedra(unstruct_mesh& uns, int volume_family) {
  struct pass {
    int family;
    std::vector<element*> unreached;
  } p{volume_family, {}};
  (void)uns.enumerate_elements(TETRA_4, [](element* e, void* u) {
    auto* x = static_cast<pass*>(u);
    if (e->id() == x->family && e->mark() == 0) x->unreached.push_back(e);
  }, &p);
  for (element* e : p.unreached) (void)delete_mesh_element(uns, e, nullptr);
  return int(p.unreached.size());
}

// A vertex on a wall the filler is handed: a shell's corner, or a corner of a face of a volume
// element that no other element holds.
bool lies_on_wall(base_vertex* v) {
  struct probe {
    base_vertex* v;
    bool open;
  };
  element* e;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
    if (e->topo_dim() == 2) return true;
    if (e->topo_dim() != 3) continue;
    probe p{v, false};
    (void)e->enumerate_faces([](base_vertex** f, int n, void* u) {
      auto* q = static_cast<probe*>(u);
      if (q->open || std::find(f, f + n, q->v) == f + n) return 0;
      element* found[2];
      if (find_incident_elements(n, f, 2, found, nullptr) == 1) q->open = true;
      return 0;
    }, &p);
    if (p.open) return true;
  }
  return false;
}

// The face of an element with drop read as keep, its corners sorted (a triangle's fourth null).
struct renamed_face {
  const base_vertex* drop;
  const base_vertex* keep;
  std::vector<quad_key>* out;
};

int collect_renamed_face(base_vertex** f, int n, void* u) {
  auto* r = static_cast<renamed_face*>(u);
  quad_key k{nullptr, nullptr, nullptr, nullptr};
  bool has_keep = false;
  for (int i = 0; i < n && i < 4; ++i) {
    k[static_cast<std::size_t>(i)] = f[i] == r->drop ? r->keep : f[i];
    has_keep = has_keep || k[static_cast<std::size_t>(i)] == r->keep;
  }
  if (!has_keep) return 0;
  std::sort(k.begin(), k.end());
  r->out->push_back(k);
  return 0;
}

// A shell of a volume's family on a face two elements of that volume hold: a cover of a face that
// is no longer open, no wall.
bool covers_closed_face(element* shell) {
  const int n = shell->n_verts();
  base_vertex* corners[4];
  for (int c = 0; c < n; ++c) corners[c] = shell->vert(c);
  element* found[4];
  const int m = std::min(find_incident_elements(n, corners, 4, found, nullptr), 4);
  int inside = 0;
  for (int k = 0; k < m; ++k)
    if (found[k]->topo_dim() == 3 && found[k]->id() == shell->id()) ++inside;
  return inside == 2;
}

// A shell on a face that two volume elements hold.
bool between_two_volume_elements(element* shell) {
  const int n = shell->n_verts();
  base_vertex* corners[4];
  for (int c = 0; c < n; ++c) corners[c] = shell->vert(c);
  element* found[4];
  const int m = std::min(find_incident_elements(n, corners, 4, found, nullptr), 4);
  int volumes = 0;
  for (int k = 0; k < m; ++k) volumes += found[k]->topo_dim() == 3;
  return volumes == 2;
}

// A shell that parts what lies on its two sides: of an internal-wall family, or on a face two
// volume elements of different families (materials) hold.
bool parts_its_sides(element* shell) {
  if (family_internal_wall(shell->id())) return true;
  const int n = shell->n_verts();
  base_vertex* corners[4];
  for (int c = 0; c < n; ++c) corners[c] = shell->vert(c);
  element* found[4];
  const int m = std::min(find_incident_elements(n, corners, 4, found, nullptr), 4);
  int volume_family = -1;
  for (int k = 0; k < m; ++k) {
    if (found[k]->topo_dim() != 3) continue;
    if (volume_family >= 0 && found[k]->id() != volume_family) return true;
    volume_family = found[k]->id();
  }
  return false;
}

std::vector<element*> elements_at(base_vertex* v) {
  std::vector<element*> out;
  element* e;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) out.push_back(e);
  return out;
}

// A feature bar or point that two nodes joined into v each had is there twice: one goes.
void drop_repeated_features(unstruct_mesh& uns, base_vertex* v) {
  std::vector<std::pair<quad_key, element*>> seen;
  std::vector<element*> gone;
  for (element* x : elements_at(v)) {
    if ((x->topo_dim() != 0 && x->topo_dim() != 1) || x->n_verts() > 4) continue;
    quad_key key{nullptr, nullptr, nullptr, nullptr};
    for (int c = 0; c < x->n_verts(); ++c) key[static_cast<std::size_t>(c)] = x->vert(c);
    std::sort(key.begin(), key.end());
    bool twice = false;
    for (const auto& [other_key, other] : seen) twice = twice || (other_key == key && other->type() == x->type());
    if (twice) {
      if (std::find(gone.begin(), gone.end(), x) == gone.end()) gone.push_back(x);
    } else {
      seen.emplace_back(key, x);
    }
  }
  for (element* x : gone) (void)delete_mesh_element(uns, x, nullptr);
}

// The share of the mesh's extent within which two wall nodes of the dual road are one point.
constexpr double k_one_point_share = 1e-12;

// The extent of the mesh's finite vertices (the largest box side) and their largest magnitude.
struct vertex_spread {
  double extent = 0, magnitude = 0;
};

vertex_spread spread_of_vertices(unstruct_mesh& uns) {
  struct box {
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
  } b;
  (void)uns.enumerate_vertices([](base_vertex* v, void* u) {
    auto* q = static_cast<box*>(u);
    const vec3 p = v->position();
    if (!v->first() || !std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) return;
    for (int k = 0; k < 3; ++k) {
      q->lo[k] = std::min(q->lo[k], p[k]);
      q->hi[k] = std::max(q->hi[k], p[k]);
    }
  }, &b);
  vertex_spread s;
  for (int k = 0; k < 3; ++k) {
    if (b.hi[k] < b.lo[k]) return {};
    s.extent = std::max(s.extent, b.hi[k] - b.lo[k]);
    s.magnitude = std::max({s.magnitude, std::abs(b.lo[k]), std::abs(b.hi[k])});
  }
  return s;
}

// The projection's last bits of rounding (vertices one unit in the last place apart) count as one
// point: a rounding far above them and far below any edge.
double one_point_rounding(unstruct_mesh& uns) { return k_one_point_share * spread_of_vertices(uns).extent; }


// drop may go into keep (two nodes of different elements at one point) when no element holds
// both (that would collapse it) and no face through keep then has more than two volume elements:
// the positions are equal, so no element changes its shape, and every face stays shared by two
// at most.
bool may_join(base_vertex* keep, base_vertex* drop) {
  std::vector<element*> all = elements_at(keep);
  const std::vector<element*> at_drop = elements_at(drop);
  for (element* x : at_drop)
    for (int i = 0; i < x->n_verts(); ++i)
      if (x->vert(i) == keep) return false;
  all.insert(all.end(), at_drop.begin(), at_drop.end());
  std::vector<quad_key> faces;
  renamed_face r{drop, keep, &faces};
  for (element* x : all)
    if (x->topo_dim() == 3) (void)x->enumerate_faces(collect_renamed_face, &r);
  std::sort(faces.begin(), faces.end());
  for (std::size_t i = 0; i + 2 < faces.size(); ++i)
    if (faces[i] == faces[i + 2]) return false;
  return true;
}

// A shell with drop read as keep: its corners sorted and in their cycle, and its family.
struct renamed_shell {
  quad_key corners;
  std::array<base_vertex*, 4> cycle;
  int n;
  int family;
};

// The shells at keep and drop with drop read as keep, but for pairs of one family on the same
// corners (the covers of the two sides of a slit the join closes, which go with it). Answers
// false when a shell holds both nodes (the join would collapse it).
bool renamed_shells_at(base_vertex* keep, base_vertex* drop, std::vector<renamed_shell>& out) {
  std::vector<renamed_shell> all;
  for (base_vertex* v : {keep, drop})
    for (element* x : elements_at(v)) {
      if (x->topo_dim() != 2 || x->n_verts() > 4 || x->n_verts() < 3) continue;
      renamed_shell k{{nullptr, nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}, x->n_verts(), x->id()};
      bool has_keep = false;
      for (int c = 0; c < k.n; ++c) {
        // Quads run in their cycle (bit-coded corners 0, 1, 3, 2).
        base_vertex* w = x->vert(k.n == 4 ? (c == 2 ? 3 : c == 3 ? 2 : c) : c);
        has_keep = has_keep || w == keep;
        k.cycle[static_cast<std::size_t>(c)] = w == drop ? keep : w;
        k.corners[static_cast<std::size_t>(c)] = k.cycle[static_cast<std::size_t>(c)];
      }
      if (v == drop && has_keep) return false;
      std::sort(k.corners.begin(), k.corners.end());
      all.push_back(k);
    }
  std::sort(all.begin(), all.end(), [](const renamed_shell& a, const renamed_shell& b) {
    return a.corners != b.corners ? a.corners < b.corners : a.family < b.family;
  });
  out.clear();
  for (std::size_t i = 0; i < all.size();) {
    std::size_t j = i + 1;
    while (j < all.size() && all[j].corners == all[i].corners && all[j].family == all[i].family) ++j;
    if (j - i != 2) out.insert(out.end(), all.begin() + static_cast<long>(i), all.begin() + static_cast<long>(j));
    i = j;
  }
  return true;
}

bool shell_has_edge(const renamed_shell& s, const base_vertex* a, const base_vertex* b) {
  for (int c = 0; c < s.n; ++c) {
    const base_vertex* p = s.cycle[static_cast<std::size_t>(c)];
    const base_vertex* q = s.cycle[static_cast<std::size_t>((c + 1) % s.n)];
    if ((p == a && q == b) || (p == b && q == a)) return true;
  }
  return false;
}

double longest_shell_edge(const renamed_shell& s) {
  double longest = 0;
  for (int c = 0; c < s.n; ++c)
    longest = std::max(longest, s.cycle[static_cast<std::size_t>(c)]->position().dist(
                                    s.cycle[static_cast<std::size_t>((c + 1) % s.n)]->position()));
  return longest;
}

// Whether every volume element at v stays positive with v at p (v is put back).
bool positive_with_vertex_at(base_vertex* v, const vec3& p) {
  const vec3 was = v->position();
  v->set_position(p);
  bool positive = true;
  for (element* e : elements_at(v)) {
    if (e->topo_dim() != 3 || e->n_verts() > 8) continue;
    vec3 c[8];
    for (int k = 0; k < e->n_verts(); ++k) c[k] = e->vert(k)->position();
    positive = positive && volume_corners_positive(e->type(), c);
  }
  v->set_position(was);
  return positive;
}

// The share of its covers' longest edge within which a slit's far end counts as narrow.
constexpr double k_narrow_slit_share = 0.25;

// Whether drop may go into keep without leaving a wall edge through keep on more than two
// shells, closing the slit between their elements whole. The dual mesh's fitting can leave a
// slit that is one point at one end and open at the other (two nodes at one point on a sharp
// edge of the body, their neighbours along the edge a few hundredths of a cell apart): joined at
// that end alone, the two sides' covers still differ in the far corner, so they stay, four shells
// meet at one edge, and the multiple-edge repair after the fill takes the elements there away and
// leaves their neighbours meeting across the slit. So the far corners of such covers go into one
// another too (one on a feature stays, the other is moved onto it), where that
// end is narrow, no element holds both, no face gets a third volume element and every element at
// the moved node stays positive; the pairs to join so are appended to rest (moved, stays). Where
// the slit cannot be closed whole it is left open: the join after the fitting's passes decides
// it with the walls' own families known.
bool slit_closes_whole(base_vertex* keep, base_vertex* drop, const std::vector<base_vertex*>& coupled,
                       std::vector<std::pair<base_vertex*, base_vertex*>>& rest) {
  std::vector<renamed_shell> shells;
  if (!renamed_shells_at(keep, drop, shells)) return false;
  std::vector<std::pair<base_vertex*, base_vertex*>> edges;
  for (const renamed_shell& x : shells)
    for (int c = 0; c < x.n; ++c) {
      base_vertex* a = x.cycle[static_cast<std::size_t>(c)];
      base_vertex* b = x.cycle[static_cast<std::size_t>((c + 1) % x.n)];
      if (a == keep || b == keep) edges.emplace_back(std::min(a, b), std::max(a, b));
    }
  std::sort(edges.begin(), edges.end());
  std::vector<std::pair<base_vertex*, base_vertex*>> pairs;
  for (std::size_t i = 0; i < edges.size();) {
    std::size_t j = i + 1;
    while (j < edges.size() && edges[j] == edges[i]) ++j;
    if (j - i > 2) {
      // The shells on the edge pair up as the two covers of the slit: one family, one shape, all
      // corners shared but one each, those two close. What is left must be the two walls.
      std::vector<const renamed_shell*> on;
      for (const renamed_shell& x : shells)
        if (shell_has_edge(x, edges[i].first, edges[i].second)) on.push_back(&x);
      std::vector<char> used(on.size(), 0);
      std::size_t left = on.size();
      for (std::size_t p = 0; p < on.size(); ++p)
        for (std::size_t q = p + 1; q < on.size() && !used[p]; ++q) {
          if (used[q] || on[p]->family != on[q]->family || on[p]->n != on[q]->n) continue;
          base_vertex* u = nullptr;
          base_vertex* w = nullptr;
          int odd = 0;
          for (int c = 0; c < on[p]->n; ++c) {
            base_vertex* x = on[p]->cycle[static_cast<std::size_t>(c)];
            if (std::find(on[q]->cycle.begin(), on[q]->cycle.begin() + on[q]->n, x) == on[q]->cycle.begin() + on[q]->n) {
              u = x;
              ++odd;
            }
            base_vertex* y = on[q]->cycle[static_cast<std::size_t>(c)];
            if (std::find(on[p]->cycle.begin(), on[p]->cycle.begin() + on[p]->n, y) == on[p]->cycle.begin() + on[p]->n)
              w = y;
          }
          if (odd != 1 || !u || !w) continue;
          const double reach = k_narrow_slit_share * std::max(longest_shell_edge(*on[p]), longest_shell_edge(*on[q]));
          if (!(u->position().dist(w->position()) <= reach)) continue;
          used[p] = used[q] = 1;
          left -= 2;
          pairs.emplace_back(u, w);
        }
      if (left > 2) return false;
    }
    i = j;
  }
  for (auto [u, w] : pairs) {
    if (u == keep || u == drop || w == keep || w == drop) return false;
    if (std::binary_search(coupled.begin(), coupled.end(), u) || std::binary_search(coupled.begin(), coupled.end(), w))
      return false;
    // A node on a feature curve or point stays where it is, the other moves onto it; of two
    // alike the one first in x, then y, then z stays (not where they lie in memory).
    const vec3 pu = u->position(), pw = w->position();
    const bool u_first = pu[0] != pw[0] ? pu[0] < pw[0] : pu[1] != pw[1] ? pu[1] < pw[1] : pu[2] < pw[2];
    if (u->dim() < w->dim() || (u->dim() == w->dim() && u_first)) std::swap(u, w);
    if (!may_join(w, u) || !positive_with_vertex_at(u, w->position())) return false;
    if (std::find(rest.begin(), rest.end(), std::make_pair(u, w)) == rest.end()) rest.emplace_back(u, w);
  }
  return true;
}

// Whether the volume elements at a and b all belong to one family (one material). Before a fill,
// nodes at one point of two materials' elements (the two sides of an internal wall, which the dual
// mesh's fitting leaves a slit between) stay apart: joined there, the wall's covers of the two
// sides, still in their materials' families, would meet the box's at one edge four times, and
// the multiple-edge repair after the fill would take the elements there away, their volume with
// them. The join after the fitting's passes, with the walls' own families known, closes that slit.
bool of_one_material(base_vertex* a, base_vertex* b) {
  int family = -1;
  for (base_vertex* v : {a, b}) {
    element* e;
    for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
      if (e->topo_dim() != 3) continue;
      if (family >= 0 && e->id() != family) return false;
      family = e->id();
    }
  }
  return true;
}

// Shells through keep, once nodes went into it, that cover a face inside their volume go; so do
// two shells of one family on the same corners, the covers of the two sides of what was a slit
// (with keep_parting_walls, of a wall that parts the two sides one stays).
void drop_closed_covers(unstruct_mesh& uns, base_vertex* keep, bool keep_parting_walls) {
  std::vector<std::pair<quad_key, element*>> shells;
  std::vector<element*> gone;
  for (element* x : elements_at(keep)) {
    if (x->topo_dim() != 2 || x->n_verts() > 4) continue;
    if (covers_closed_face(x) ||
        (keep_parting_walls && between_two_volume_elements(x) && !parts_its_sides(x))) {
      if (std::find(gone.begin(), gone.end(), x) == gone.end()) gone.push_back(x);
      continue;
    }
    quad_key key{nullptr, nullptr, nullptr, nullptr};
    for (int c = 0; c < x->n_verts(); ++c) key[static_cast<std::size_t>(c)] = x->vert(c);
    std::sort(key.begin(), key.end());
    // Of a wall that parts the two sides, one stays.
    for (const auto& [other_key, other] : shells)
      if (other_key == key && other->id() == x->id())
        for (element* y : {other, x}) {
          if (y == other && keep_parting_walls && parts_its_sides(x)) continue;
          if (std::find(gone.begin(), gone.end(), y) == gone.end()) gone.push_back(y);
        }
    shells.emplace_back(key, x);
  }
  for (element* x : gone) (void)delete_mesh_element(uns, x, nullptr);
}

// Gives every node (p, order, group; group starting as its order) the lowest order of the nodes
// it is one point with: chains of nodes each at most within apart along every axis (at one
// position exactly when within is 0). Neighbours are found through cells of that size, sorted,
// so two nodes a rounding apart never fall on two sides of a cell's edge unseen.
template <class Node>
void group_nodes_within(std::vector<Node>& nodes, double within) {
  if (nodes.empty()) return;
  std::vector<int> parent(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) parent[i] = static_cast<int>(i);
  auto root = [&parent](int i) {
    while (parent[static_cast<std::size_t>(i)] != i) {
      int& up = parent[static_cast<std::size_t>(i)];
      up = parent[static_cast<std::size_t>(up)];
      i = up;
    }
    return i;
  };
  auto unite = [&](int a, int b) {
    a = root(a), b = root(b);
    if (a != b) parent[static_cast<std::size_t>(std::max(a, b))] = std::min(a, b);
  };
  if (!(within > 0)) {
    // No rounding: nodes at one position exactly.
    std::vector<int> by_position(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) by_position[i] = static_cast<int>(i);
    std::sort(by_position.begin(), by_position.end(), [&nodes](int a, int b) {
      const vec3& p = nodes[static_cast<std::size_t>(a)].p;
      const vec3& q = nodes[static_cast<std::size_t>(b)].p;
      for (int k = 0; k < 3; ++k)
        if (p[k] != q[k]) return p[k] < q[k];
      return a < b;
    });
    for (std::size_t i = 1; i < by_position.size(); ++i) {
      const vec3& p = nodes[static_cast<std::size_t>(by_position[i - 1])].p;
      const vec3& q = nodes[static_cast<std::size_t>(by_position[i])].p;
      if (p[0] == q[0] && p[1] == q[1] && p[2] == q[2]) unite(by_position[i - 1], by_position[i]);
    }
  } else {
    using cell = std::array<long long, 3>;
    vec3 lo = nodes[0].p;
    for (const Node& a : nodes) lo = lo.min(a.p);
    std::vector<std::pair<cell, int>> cells(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      cell c{0, 0, 0};
      for (int k = 0; k < 3; ++k) c[static_cast<std::size_t>(k)] = static_cast<long long>(std::floor((nodes[i].p[k] - lo[k]) / within));
      cells[i] = {c, static_cast<int>(i)};
    }
    std::vector<std::pair<cell, int>> sorted = cells;
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      const cell& c = cells[i].first;
      for (long long dx = -1; dx <= 1; ++dx)
        for (long long dy = -1; dy <= 1; ++dy)
          for (long long dz = -1; dz <= 1; ++dz) {
            const cell n{c[0] + dx, c[1] + dy, c[2] + dz};
            for (auto it = std::lower_bound(sorted.begin(), sorted.end(), std::make_pair(n, -1));
                 it != sorted.end() && it->first == n; ++it) {
              const std::size_t j = static_cast<std::size_t>(it->second);
              if (j <= i) continue;
              const vec3& p = nodes[i].p;
              const vec3& q = nodes[j].p;
              if (std::abs(p[0] - q[0]) <= within && std::abs(p[1] - q[1]) <= within && std::abs(p[2] - q[2]) <= within)
                unite(static_cast<int>(i), static_cast<int>(j));
            }
          }
    }
  }
  for (std::size_t i = 0; i < nodes.size(); ++i) nodes[i].group = nodes[static_cast<std::size_t>(root(static_cast<int>(i)))].order;
}

// Nodes of different elements at one point (within apart along every axis), both on walls the
// filler is handed, become one: the dual mesh's fitting can put two vertices on one point of a
// sharp edge, with a slit between their elements covered on both sides, and the filler cannot close walls that meet at
// two nodes at one point. The covers that then lie inside a volume, or pair up on the same
// corners, go; with keep_parting_walls (no fill follows) so does any shell on a face two elements
// of one material hold, and of a pair that parts two materials or is an internal wall one stays.
// Answers the nodes joined away.
int join_wall_nodes_at_one_point(unstruct_mesh& uns, const std::vector<base_vertex*>& coupled,
                                 bool keep_parting_walls, double within) {
  struct at_point {
    vec3 p;
    int order;
    int group;  // the lowest order of the nodes it is one point with
    base_vertex* v;
  };
  struct gather {
    const std::vector<base_vertex*>* coupled;
    std::vector<at_point> nodes;
  } g{&coupled, {}};
  (void)uns.enumerate_vertices([](base_vertex* v, void* u) {
    auto* q = static_cast<gather*>(u);
    if (!v->first() || std::binary_search(q->coupled->begin(), q->coupled->end(), v)) return;
    const vec3 p = v->position();
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) return;
    const int order = static_cast<int>(q->nodes.size());
    q->nodes.push_back({p, order, order, v});
  }, &g);
  group_nodes_within(g.nodes, within);
  std::sort(g.nodes.begin(), g.nodes.end(), [](const at_point& a, const at_point& b) {
    return a.group != b.group ? a.group < b.group : a.order < b.order;
  });
  int joined = 0;
  // The far corners of slits closed on the way are gone from the mesh but still in the list.
  std::unordered_set<const base_vertex*> gone;
  std::vector<std::pair<base_vertex*, base_vertex*>> rest;
  const auto is_gone = [&gone](const base_vertex* v) { return gone.count(v) != 0; };
  for (std::size_t i = 0; i < g.nodes.size();) {
    std::size_t j = i + 1;
    while (j < g.nodes.size() && g.nodes[j].group == g.nodes[i].group) ++j;
    std::size_t first = i;
    while (j - first > 1 && is_gone(g.nodes[first].v)) ++first;
    if (j - first > 1 && lies_on_wall(g.nodes[first].v)) {
      base_vertex* keep = g.nodes[first].v;
      for (std::size_t k = first + 1; k < j; ++k) {
        base_vertex* drop = g.nodes[k].v;
        if (is_gone(drop) || !lies_on_wall(drop) || !may_join(keep, drop)) continue;
        if (!keep_parting_walls && !of_one_material(keep, drop)) continue;
        rest.clear();
        if (!keep_parting_walls && !slit_closes_whole(keep, drop, coupled, rest)) continue;
        for (element* x : elements_at(drop)) x->replace_vertex(drop, keep);
        keep->set_dim(std::min(keep->dim(), drop->dim()));
        delete_loose_vertex(drop, &uns);
        ++joined;
        drop_repeated_features(uns, keep);
        drop_closed_covers(uns, keep, keep_parting_walls);
        for (auto [moved, stays] : rest) {
          if (!may_join(stays, moved)) continue;
          moved->set_position(stays->position());
          for (element* x : elements_at(moved)) x->replace_vertex(moved, stays);
          stays->set_dim(std::min(stays->dim(), moved->dim()));
          gone.insert(moved);
          delete_loose_vertex(moved, &uns);
          ++joined;
          drop_repeated_features(uns, stays);
          drop_closed_covers(uns, stays, keep_parting_walls);
        }
        if (!rest.empty()) drop_closed_covers(uns, keep, keep_parting_walls);
      }
    }
    i = j;
  }
  return joined;
}

}  // namespace

// The filler would take the sliver walls between two nodes a float's rounding apart for walls
// that cross; before a fill they count as one point.
double geometry_rounding(unstruct_mesh& uns) {
  const vertex_spread s = spread_of_vertices(uns);
  return std::max(k_one_point_share * s.extent, static_cast<double>(std::numeric_limits<float>::epsilon()) * s.magnitude);
}

bool snap_boundary_vertex(const CartMesh& mesh, base_vertex* v, int pass, int boundary,
                          const std::vector<base_vertex*>* partners) {
  element* last_shell = nullptr;
  int last_index = -1;
  bool on_box = false;
  element* e = nullptr;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
    if (e->topo_dim() != 2) continue;
    if (boundary >= 0 && e->id() == boundary) on_box = true;
    last_shell = e;
    (void)i;
  }
  if (on_box) snap_to_box(mesh, v);
  if (!last_shell) return false;
  if (v->dim() != 3 || v->mark() != 0) return true;
  base_vertex* partner = partner_of(v, partners);
  if (!partner) return true;
  // An inner layer vertex left on a shell the layer did not replace stays on that shell: it goes
  // half way between its partner and a boundary vertex joined to it along the shell.
  base_vertex* u = nullptr;
  const int n = last_shell->n_verts();
  for (int k = 0; k < n; ++k)
    if (last_shell->vert(k) == v) last_index = k;
  for (int k = 0; k < n; ++k) {
    base_vertex* w = last_shell->vert(k);
    if (w == v || w->dim() >= 3) continue;
    // A quad's corners are bit-coded (edges join corners one bit apart); a triangle's all meet.
    if (n == 4 && ((k ^ last_index) == 3)) continue;
    u = w;
  }
  if (!u) {
    if (pass == 0 || n != 4) return true;
    u = last_shell->vert(last_index ^ 3);
  }
  v->set_position((u->position() + partner->position()) * 0.5);
  v->set_mark(1);
  return true;
}

void cover_open_boundary_faces(unstruct_mesh& uns, element* hexa, int family) {
  cover_pass c{&uns, family, nullptr};
  (void)hexa->enumerate_faces(cover_open_boundary_face, &c);
}

int set_boundary_faces(CartMesh& mesh, int family, const std::vector<base_vertex*>* partners) {
  GB_ASSERT(mesh.uns_mesh != nullptr);
  unstruct_mesh& uns = *mesh.uns_mesh;
  const int boundary = uns.family_id("BOUNDARY");
  const int f = family == -1 ? boundary : family;
  (void)uns.enumerate_vertices(clear_vertex_mark, nullptr);
  // The second pass walks only the vertices the first found on a shell, in the same order: the
  // passes move no vertex onto or off a shell, and leave the others as they are.
  snap_pass sp{&mesh, boundary, partners, {}};
  (void)uns.enumerate_vertices(
      [](base_vertex* v, void* u) {
        snap_pass* p = static_cast<snap_pass*>(u);
        if (snap_boundary_vertex(*p->mesh, v, 0, p->boundary, p->partners)) p->on_shells.push_back(v);
      },
      &sp);
  for (base_vertex* v : sp.on_shells) (void)snap_boundary_vertex(mesh, v, 1, boundary, partners);
  set_vertex_dims_by_elements(uns);
  if (f < 0) return 0;
  // The new shells are collected first: covering while the hexahedra are walked would hand the
  // walk elements it has not met yet.
  std::vector<element*> hexas;
  hexas.reserve(static_cast<std::size_t>(uns.n_elements(HEXA_8)));
  (void)uns.enumerate_elements(HEXA_8, [](element* e, void* u) { static_cast<std::vector<element*>*>(u)->push_back(e); },
                               &hexas);
  const std::vector<quad_key> coupled = coupled_coarse_faces(uns);
  cover_pass c{&uns, f, &coupled};
  for (element* h : hexas) (void)h->enumerate_faces(cover_open_boundary_face, &c);
  return 0;
}

namespace {

// The nodes of the hanging-node couplings, sorted.
std::vector<base_vertex*> coupled_vertices(unstruct_mesh& uns) {
  std::vector<base_vertex*> coupled;
  uns.enumerate_couplings(collect_coupled, &coupled);
  std::sort(coupled.begin(), coupled.end());
  return coupled;
}

// The filler puts a pyramid on every quadrilateral wall of a hole it is handed, its apex over the
// face's centre along the face's normal, a sixteenth of the face's perimeter high or lowered by
// half up to three times (where it meets another wall, or has a corner tetrahedron that is not
// positive); a face none of those caps can sit on fails the whole fill.
constexpr double k_cap_height_share = 1.0 / 16.0;
constexpr int k_cap_lowerings = 3;

// Whether the quadrilateral (corners in their cycle) takes such a cap on the side away from the
// point inside its element: every corner tetrahedron with the apex positive at one of the
// heights. A face with a concave corner takes none, nor one warped further than the cap's height
// makes up for.
bool takes_filler_cap(const vec3 corner[4], const vec3& inside) {
  vec3 centre, normal;
  double perimeter = 0;
  for (int i = 0; i < 4; ++i) {
    const vec3& a = corner[i];
    const vec3& b = corner[(i + 1) % 4];
    centre += a;
    perimeter += a.dist(b);
    normal += vec3((a[1] - b[1]) * (a[2] + b[2]), (a[2] - b[2]) * (a[0] + b[0]), (a[0] - b[0]) * (a[1] + b[1]));
  }
  centre = centre * 0.25;
  const double length = normal.length();
  if (!(length > 0)) return false;
  normal = normal * (1.0 / length);
  // The filler turns the face's cycle away from its element; the corners' order follows.
  const bool turned = normal.dot(inside - centre) > 0;
  if (turned) normal = normal * -1.0;
  double height = k_cap_height_share * perimeter;
  for (int attempt = 0; attempt <= k_cap_lowerings; ++attempt, height *= 0.5) {
    const vec3 apex = centre + normal * height;
    bool positive = true;
    for (int i = 0; i < 4 && positive; ++i) {
      const int next = turned ? (i + 3) % 4 : (i + 1) % 4, prev = turned ? (i + 1) % 4 : (i + 3) % 4;
      positive = orient3d(corner[i], corner[next], corner[prev], apex) > 0;
    }
    if (positive) return true;
  }
  return false;
}

// The volume elements with a quadrilateral face on a hole that the filler caps (a face no other
// element holds, no shell covers and no hanging-node coupling closes; a pyramid's base is none,
// as the filler takes it to rest on an element it is not handed) that cannot take its cap.
struct uncappable_pass {
  const std::vector<base_vertex*>* coupled;
  vec3 inside;
  bool found;
  std::vector<element*> owners;
};

bool coupled_face(const std::vector<base_vertex*>& coupled, base_vertex* const* face, int n) {
  for (int i = 0; i < n; ++i)
    if (!std::binary_search(coupled.begin(), coupled.end(), face[i])) return false;
  return true;
}

int find_uncappable_quad(base_vertex** face, int n, void* user) {
  auto* p = static_cast<uncappable_pass*>(user);
  if (n != 4 || p->found) return 0;
  element* found[2];
  if (find_incident_elements(4, face, 2, found, nullptr) != 1) return 0;
  if (coupled_face(*p->coupled, face, 4)) return 0;
  // Faces come with their corners bit-coded: the cycle runs 0, 1, 3, 2.
  const vec3 corner[4] = {face[0]->position(), face[1]->position(), face[3]->position(), face[2]->position()};
  if (!takes_filler_cap(corner, p->inside)) p->found = true;
  return 0;
}

std::vector<element*> elements_behind_uncappable_quads(unstruct_mesh& uns, const std::vector<base_vertex*>& coupled) {
  uncappable_pass p{&coupled, vec3(), false, {}};
  for (int type : {HEXA_8, PENTA_6})
    (void)uns.enumerate_elements(type, [](element* e, void* u) {
      auto* q = static_cast<uncappable_pass*>(u);
      q->found = false;
      vec3 inside;
      for (int i = 0; i < e->n_verts(); ++i) inside += e->vert(i)->position();
      q->inside = inside * (1.0 / e->n_verts());
      (void)e->enumerate_faces(find_uncappable_quad, q);
      if (q->found) q->owners.push_back(e);
    }, &p);
  return std::move(p.owners);
}

// The hexahedra on the holes: their open faces (but those of hanging-node couplings) are covered
// with interface shells, and the pyramid layer splits each hexahedron behind one into pyramids
// and takes away the pyramid on that face: the hole's walls there are triangles, which need no cap.
void split_hexas_on_holes(CartMesh& mesh, int cartfaces) {
  unstruct_mesh& uns = *mesh.uns_mesh;
  (void)uns.enumerate_vertices(clear_vertex_mark, nullptr);
  uns.enumerate_couplings(coupling_mark_vertices, nullptr);
  (void)uns.enumerate_elements(HEXA_8, clear_element_mark, nullptr);
  // The pyramid layer takes a marked pyramid for a bad one and splits the hexahedra under it; the
  // dual mesh's own pyramids, prisms and tetrahedra still carry the layer marks they were made
  // with (and a layer made before leaves every element marked), which would open cavities
  // wherever they stand (across material interfaces too).
  for (int type : {TETRA_4, PYRA_5, PENTA_6}) (void)uns.enumerate_elements(type, clear_element_mark, nullptr);
  repair_pass cover{&uns, 0, &cartfaces};
  std::vector<element*> hexas;
  (void)uns.enumerate_elements(HEXA_8, [](element* e, void* u) { static_cast<std::vector<element*>*>(u)->push_back(e); },
                               &hexas);
  for (element* h : hexas) cover_hexa_faces(h, &cover);
  (void)build_bodyfit_pyramid_layer(mesh);
}

// How many times a hole grows by the elements behind the faces that cannot take a cap.
constexpr int k_hole_growths = 4;

// The holes grow by the elements behind their quadrilateral walls that cannot take the filler's
// cap, and the hexahedra that then stand on them are split as the first ones were; the faces that
// then bound the holes are looked at in turn, at most k_hole_growths times. Answers 0 when every
// quadrilateral wall takes its cap; else names the elements still behind one and answers 1.
int grow_holes_past_uncappable_quads(CartMesh& mesh, int cartfaces) {
  unstruct_mesh& uns = *mesh.uns_mesh;
  const std::vector<base_vertex*> coupled = coupled_vertices(uns);
  int grown = 0;
  for (int round = 0;; ++round) {
    const std::vector<element*> behind = elements_behind_uncappable_quads(uns, coupled);
    if (behind.empty()) break;
    if (round == k_hole_growths) {
      message_printer()("Error: %d elements have a quadrilateral face on the holes of the deleted hexahedra that the "
                        "filler cannot cap (a concave or warped face) after %d growths of the holes; first:\n",
                        static_cast<int>(behind.size()), k_hole_growths);
      for (std::size_t k = 0; k < behind.size() && k < 5; ++k) {
        const element* e = behind[k];
        vec3 c;
        for (int i = 0; i < e->n_verts(); ++i) c += e->vert(i)->position();
        c = c * (1.0 / e->n_verts());
        message_printer()("  %s %d at (%.6g, %.6g, %.6g)\n", element_type_name(e->type()), e->number(), c[0], c[1], c[2]);
      }
      return 1;
    }
    for (element* e : behind) (void)delete_mesh_element(uns, e, nullptr);
    grown += static_cast<int>(behind.size());
    split_hexas_on_holes(mesh, cartfaces);
  }
  if (grown > 0) message_printer()("Num. of elements behind faces the filler cannot cap taken into the holes = %d\n", grown);
  return 0;
}

}  // namespace

int merge_coincident_vertices(unstruct_mesh& uns) {
  // Pairs of one element's corners at one point, the second going into the first. The nodes of
  // hanging-node couplings stay. Nodes the geometry's rounding apart count as one point.
  const std::vector<base_vertex*> coupled = coupled_vertices(uns);
  const double rounding = geometry_rounding(uns);
  struct pass {
    const std::vector<base_vertex*>* coupled;
    double rounding2;
    std::vector<std::pair<base_vertex*, base_vertex*>> pairs;
  } p{&coupled, rounding * rounding, {}};
  (void)uns.enumerate_elements(0, [](element* e, void* u) {
    auto* q = static_cast<pass*>(u);
    for (int i = 0; i < e->n_verts(); ++i)
      for (int j = i + 1; j < e->n_verts(); ++j) {
        base_vertex* a = e->vert(i);
        base_vertex* b = e->vert(j);
        if (a == b || !(a->position().dist2(b->position()) <= q->rounding2)) continue;
        if (std::binary_search(q->coupled->begin(), q->coupled->end(), a) ||
            std::binary_search(q->coupled->begin(), q->coupled->end(), b))
          continue;
        q->pairs.emplace_back(a, b);
      }
  }, &p);
  if (p.pairs.empty()) return join_wall_nodes_at_one_point(uns, coupled, false, rounding);
  // Chains of pairs go into their first node; everything in the order the walk met it, so the
  // result does not hang on where the nodes lie in memory.
  std::unordered_map<base_vertex*, base_vertex*> into;
  std::vector<base_vertex*> dropped;
  auto root = [&into](base_vertex* v) {
    for (auto it = into.find(v); it != into.end(); it = into.find(v)) v = it->second;
    return v;
  };
  for (const auto& pr : p.pairs) {
    base_vertex* a = root(pr.first);
    base_vertex* b = root(pr.second);
    if (a == b) continue;
    into[b] = a;
    dropped.push_back(b);
  }
  std::vector<element*> touched;
  for (base_vertex* drop : dropped) {
    base_vertex* keep = root(drop);
    std::vector<element*> around;
    element* e;
    for (int i = vertex_incidence_first(drop, e); e; i = vertex_incidence_next(e, i)) around.push_back(e);
    for (element* x : around) {
      x->replace_vertex(drop, keep);
      touched.push_back(x);
    }
    keep->set_dim(std::min(keep->dim(), drop->dim()));
  }
  // An element with a corner twice loses it: a quad becomes the triangle of its other corners;
  // anything else with a corner twice is gone (the fill takes a volume element's place).
  std::unordered_set<element*> done;
  for (element* x : touched) {
    if (!done.insert(x).second) continue;
    const int n = x->n_verts();
    base_vertex* distinct[8];
    int m = 0;
    for (int i = 0; i < n && i < 8; ++i) {
      // Quads run in their cycle (bit-coded corners 0, 1, 3, 2).
      base_vertex* v = x->vert(x->type() == QUAD_4 ? (i == 2 ? 3 : i == 3 ? 2 : i) : i);
      bool seen = false;
      for (int k = 0; k < m && !seen; ++k) seen = distinct[k] == v;
      if (!seen) distinct[m++] = v;
    }
    if (m == n) continue;
    const int family = x->id();
    const int type = x->type();
    (void)delete_mesh_element(uns, x, nullptr);
    if (type == QUAD_4 && m == 3) (void)create_shell_element(uns, TRI_3, distinct, family);
  }
  for (base_vertex* drop : dropped) drop_repeated_features(uns, root(drop));
  for (base_vertex* v : dropped) delete_loose_vertex(v, &uns);
  // The shells on the two sides of a slit the merge closed lie on one another.
  std::unordered_set<base_vertex*> kept;
  for (const auto& pr : p.pairs)
    if (base_vertex* keep = root(pr.first); kept.insert(keep).second) drop_closed_covers(uns, keep, false);
  return static_cast<int>(dropped.size()) + join_wall_nodes_at_one_point(uns, coupled, false, rounding);
}

// Two shells of one family on the same corners that no volume element holds are the two sides of
// a sheet that bounds nothing (a hexahedron split on a hole whose pyramids all went leaves such a
// fin in the hole): the filler would find it filled on both sides. Both go, and so does a node
// left on no element. Answers the shells taken away.
int drop_unbounded_shell_pairs(unstruct_mesh& uns) {
  struct sheet {
    quad_key key;
    int family;
    element* shell;
  };
  std::vector<sheet> sheets;
  for (int type : {TRI_3, QUAD_4})
    (void)uns.enumerate_elements(type, [](element* e, void* u) {
      quad_key key{nullptr, nullptr, nullptr, nullptr};
      for (int c = 0; c < e->n_verts(); ++c) key[static_cast<std::size_t>(c)] = e->vert(c);
      std::sort(key.begin(), key.end());
      static_cast<std::vector<sheet>*>(u)->push_back({key, e->id(), e});
    }, &sheets);
  std::sort(sheets.begin(), sheets.end(), [](const sheet& a, const sheet& b) {
    if (a.key != b.key) return a.key < b.key;
    return a.family != b.family ? a.family < b.family : a.shell->number() < b.shell->number();
  });
  std::vector<element*> gone;
  for (std::size_t i = 0; i < sheets.size();) {
    std::size_t j = i + 1;
    while (j < sheets.size() && sheets[j].key == sheets[i].key && sheets[j].family == sheets[i].family) ++j;
    if (j - i == 2) {
      element* shell = sheets[i].shell;
      base_vertex* face[4];
      for (int c = 0; c < shell->n_verts(); ++c) face[c] = shell->vert(c);
      element* found[4];
      const int n = find_incident_elements(shell->n_verts(), face, 4, found, nullptr);
      bool held = false;
      for (int k = 0; k < n && k < 4; ++k) held = held || found[k]->topo_dim() == 3;
      if (!held) gone.insert(gone.end(), {sheets[i].shell, sheets[i + 1].shell});
    }
    i = j;
  }
  // In the order of their numbers, whatever their places in memory.
  std::sort(gone.begin(), gone.end(), [](const element* a, const element* b) { return a->number() < b->number(); });
  for (element* x : gone) {
    base_vertex* corners[4];
    const int n = x->n_verts();
    for (int c = 0; c < n; ++c) corners[c] = x->vert(c);
    (void)delete_mesh_element(uns, x, nullptr);
    for (int c = 0; c < n; ++c) delete_loose_vertex(corners[c], &uns);
  }
  return static_cast<int>(gone.size());
}

int join_coincident_wall_nodes(unstruct_mesh& uns) {
  return join_wall_nodes_at_one_point(uns, coupled_vertices(uns), true, one_point_rounding(uns));
}

int fill_bad_hexa_holes(CartMesh& mesh) {
  GB_ASSERT(mesh.uns_mesh != nullptr);
  unstruct_mesh& uns = *mesh.uns_mesh;
  if (const int merged = merge_coincident_vertices(uns); merged > 0)
    message_printer()("Num. of coincident nodes merged before the fill = %d\n", merged);
  mesh.fill_holes = 1;
  int cartfaces = cartfaces_family(uns);
  // Cells the material flood left undecided carry no family yet; the road gives every volume
  // element the volume family once the fill is done (no material in force), but the filler reads
  // its input's families and refuses one it cannot name. They take that family now.
  if (mesh.resolved.volume_family_mode == 0 && mesh.resolved.volume_family_number >= 0) {
    struct family_pass {
      unstruct_mesh* uns;
      int family;
    } fp{&uns, mesh.resolved.volume_family_number};
    (void)uns.enumerate_elements(0, [](element* e, void* u) {
      auto* p = static_cast<family_pass*>(u);
      if (e->topo_dim() == 3 && !p->uns->family_name(e->id())) e->set_id(p->family);
    }, &fp);
  }
  split_hexas_on_holes(mesh, cartfaces);
  // A face the filler cannot cap fails the whole fill: the hole takes the element behind it.
  if (grow_holes_past_uncappable_quads(mesh, cartfaces) != 0) return 1;
  if (const int dropped = drop_unbounded_shell_pairs(uns); dropped > 0)
    message_printer()("Num. of shells in pairs on one face of no volume element deleted before the fill = %d\n", dropped);
  // The feature bars and points bound no cavity; the filler takes surfaces and volumes only.
  for (int type : {NODE, BAR_2}) (void)uns.enumerate_elements(type, clear_element_mark, nullptr);
  // The material pass leaves the tetrahedra inside closed bodies unreached; they go below.
  const int rc = run_tetra_fill(mesh, true);
  if (rc == 0 && !mesh.settings.tet2hex) {
    if (const int removed = remove_unreached_fill_tetrahedra(uns, mesh.resolved.volume_family_number); removed > 0)
      message_printer()("%d tetrahedra the filler put inside a closed body were removed\n", removed);
  }
  struct shell_pass {
    unstruct_mesh* mesh;
    int family, mesh_type;
  } sp{&uns, cartfaces, mesh.resolved.mesh_type};
  (void)uns.enumerate_elements(0, [](element* e, void* u) {
    const shell_pass* p = static_cast<const shell_pass*>(u);
    delete_cartfaces_shell(*p->mesh, e, p->family, p->mesh_type);
  }, &sp);
  return rc;
}

}  // namespace gridbrick
