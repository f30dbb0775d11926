// Element edges pressed to a point, merged; the elements on them made again with fewer corners.
#include "cartesian/fitting/collapsed_edges.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "cartesian/dual/graded_node_duals.h"
#include "cartesian/dual/vertex_passes.h"
#include "cartesian/fitting/boundary_projection.h"
#include "cartesian/fitting/cavity_fill.h"
#include "mesh/element.h"
#include "mesh/element_type.h"
#include "smoothing/hexa_repair/repair_elements.h"

namespace gridbrick {

namespace {

constexpr int k_max_corners = 8;

using node_key = std::array<base_vertex*, 4>;

using cycle = face_cycle;

// A piece of a remade element or a shell that replaces one: its type and nodes.
struct piece {
  int type = 0;
  base_vertex* v[6] = {};
  int family = 0;
};

// What the merge does to one element on a group's nodes.
struct element_plan {
  element* e = nullptr;
  bool renamed = false;  // its corners stay distinct: it takes the kept node
  std::vector<piece> pieces;  // else these replace it (none and no fan: it goes)
  std::vector<cycle> fan;     // or a fan of its faces (turned in) to a new vertex
  vec3 centre;
  int family = 0;
};

// The node each joined node becomes (others stay themselves): pairs sorted by the joined node.
struct group_map {
  std::vector<std::pair<base_vertex*, base_vertex*>> to;
  [[nodiscard]] base_vertex* operator()(base_vertex* v) const {
    const auto it = std::lower_bound(to.begin(), to.end(), std::make_pair(v, static_cast<base_vertex*>(nullptr)));
    return it != to.end() && it->first == v ? it->second : v;
  }
};

bool linear_volume(const element* e) {
  const int t = e->type();
  return t == TETRA_4 || t == PYRA_5 || t == PENTA_6 || t == HEXA_8;
}

int piece_corners(int type) {
  switch (type) {
    case TETRA_4:
      return 4;
    case PYRA_5:
      return 5;
    case PENTA_6:
      return 6;
    case TRI_3:
      return 3;
    default:
      return 0;
  }
}

// The cycle with the merged nodes read, repeated corners gone; 0 corners when nothing with an
// area is left (an edge, or a quad whose opposite corners met).
cycle merged_cycle(const cycle& c, const group_map& map) {
  cycle out;
  for (int i = 0; i < c.n; ++i) {
    base_vertex* v = map(c.v[i]);
    if (out.n > 0 && out.v[out.n - 1] == v) continue;
    out.v[out.n++] = v;
  }
  if (out.n > 1 && out.v[out.n - 1] == out.v[0]) --out.n;
  if (out.n == 4 && (out.v[0] == out.v[2] || out.v[1] == out.v[3])) out.n = 0;
  if (out.n < 3) out.n = 0;
  return out;
}

node_key key_of(base_vertex* const* v, int n) {
  node_key k{nullptr, nullptr, nullptr, nullptr};
  const std::size_t m = n < 4 ? static_cast<std::size_t>(n) : 4;
  for (std::size_t i = 0; i < m; ++i) k[i] = v[i];
  std::sort(k.begin(), k.begin() + static_cast<std::ptrdiff_t>(m));
  return k;
}

bool positive(int type, base_vertex* const* v) {
  vec3 p[k_max_corners];
  const int n = piece_corners(type);
  for (int i = 0; i < n; ++i) p[i] = v[i]->position();
  return volume_corners_positive(type, p);
}

// The smallest corner tetrahedron of a piece against its longest edge cubed: how far it is from
// flat (for the choice among cones).
double piece_shape(const piece& p) {
  const int n = piece_corners(p.type);
  const vec3 apex = p.v[n - 1]->position();
  double longest = 0.0;
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j) longest = std::max(longest, p.v[i]->position().dist(p.v[j]->position()));
  if (!(longest > 0.0)) return 0.0;
  const int base = n - 1;
  double least = std::numeric_limits<double>::max();
  for (int i = 0; i < base; ++i) {
    const vec3 a = p.v[i]->position(), b = p.v[(i + 1) % base]->position(), c = p.v[(i + 2) % base]->position();
    least = std::min(least, (b - a).cross(c - a).dot(apex - a));
  }
  return least / (longest * longest * longest);
}

// The prism on the two triangles of five faces of six corners: the first triangle turned in, each
// corner then joined along a quad's edge to one of the second.
bool prism_of(const std::vector<cycle>& inward, piece& out) {
  const cycle* tri[2] = {nullptr, nullptr};
  int t = 0;
  for (const cycle& c : inward)
    if (c.n == 3 && t < 2) tri[t++] = &c;
  if (t != 2) return false;
  for (int i = 0; i < 3; ++i) out.v[i] = tri[0]->v[i];
  for (int i = 0; i < 3; ++i) {
    base_vertex* partner = nullptr;
    for (const cycle& q : inward) {
      if (q.n != 4) continue;
      for (int k = 0; k < 4; ++k) {
        base_vertex* a = q.v[k];
        base_vertex* b = q.v[(k + 1) % 4];
        if (a == out.v[i] && std::find(tri[1]->v, tri[1]->v + 3, b) != tri[1]->v + 3) partner = b;
        if (b == out.v[i] && std::find(tri[1]->v, tri[1]->v + 3, a) != tri[1]->v + 3) partner = a;
      }
    }
    if (!partner) return false;
    out.v[3 + i] = partner;
  }
  if (out.v[3] == out.v[4] || out.v[4] == out.v[5] || out.v[3] == out.v[5]) return false;
  out.type = PENTA_6;
  return true;
}

// The pieces a volume element with merged corners is made of: false when it cannot be made
// (a shape none of the rules takes, or a piece that folds where the element did not).
bool remake_volume(element* e, const group_map& map, element_plan& plan) {
  const outward_face_cycles of = outward_faces_of(e);
  const cycle* faces = of.f;
  const int nf = of.n;
  std::vector<cycle> inward;
  std::vector<base_vertex*> corners;
  for (int k = 0; k < nf; ++k) {
    const cycle m = merged_cycle(faces[k], map);
    if (m.n == 0) continue;
    cycle in;
    in.n = m.n;
    for (int i = 0; i < m.n; ++i) in.v[i] = m.v[m.n - 1 - i];
    inward.push_back(in);
  }
  for (int i = 0; i < e->n_verts(); ++i) corners.push_back(map(e->vert(i)));
  std::sort(corners.begin(), corners.end());
  corners.erase(std::unique(corners.begin(), corners.end()), corners.end());
  const int nd = static_cast<int>(corners.size());
  if (nd == e->n_verts()) {
    plan.renamed = true;
    return true;
  }
  int tris = 0, quads = 0;
  for (const cycle& c : inward) ++(c.n == 3 ? tris : quads);
  // Flattened to nothing: what is left are the two sides of its faces, which its neighbours on
  // them now share.
  if (nd < 4 || inward.size() < 4) {
    std::vector<node_key> keys;
    for (const cycle& c : inward) keys.push_back(key_of(c.v, c.n));
    std::sort(keys.begin(), keys.end());
    for (std::size_t i = 0; i < keys.size(); i += 2)
      if (i + 1 >= keys.size() || keys[i] != keys[i + 1] || (i + 2 < keys.size() && keys[i + 2] == keys[i])) return false;
    return true;
  }
  vec3 was[k_max_corners];
  for (int i = 0; i < e->n_verts(); ++i) was[i] = e->vert(i)->position();
  const bool folded_before = !volume_corners_positive(e->type(), was);
  auto sound = [folded_before](const std::vector<piece>& ps) {
    if (folded_before) return true;
    for (const piece& p : ps)
      if (!positive(p.type, p.v)) return false;
    return true;
  };
  piece one;
  one.family = e->id();
  bool standard = false;
  if (nd == 4 && tris == 4 && quads == 0) {
    for (int i = 0; i < 3; ++i) one.v[i] = inward[0].v[i];
    for (base_vertex* c : corners)
      if (std::find(one.v, one.v + 3, c) == one.v + 3) one.v[3] = c;
    one.type = TETRA_4;
    standard = true;
  } else if (nd == 5 && tris == 4 && quads == 1) {
    for (const cycle& c : inward)
      if (c.n == 4) std::copy(c.v, c.v + 4, one.v);
    for (base_vertex* c : corners)
      if (std::find(one.v, one.v + 4, c) == one.v + 4) one.v[4] = c;
    one.type = PYRA_5;
    standard = true;
  } else if (nd == 6 && tris == 2 && quads == 3) {
    standard = prism_of(inward, one);
  }
  if (standard) {
    plan.pieces.assign(1, one);
    return sound(plan.pieces);
  }
  // Cones from a corner over the faces not on it, where every face on it is a triangle (a quad on
  // it would be cut in two, which its neighbour across does not see): the best shaped set whose
  // pieces are all positive.
  double best = -std::numeric_limits<double>::max();
  std::vector<piece> chosen;
  for (base_vertex* apex : corners) {
    bool on_quad = false;
    for (const cycle& c : inward) on_quad = on_quad || (c.n == 4 && std::find(c.v, c.v + 4, apex) != c.v + 4);
    if (on_quad) continue;
    std::vector<piece> cone;
    for (const cycle& c : inward) {
      if (std::find(c.v, c.v + c.n, apex) != c.v + c.n) continue;
      piece p;
      p.family = e->id();
      p.type = c.n == 4 ? PYRA_5 : TETRA_4;
      std::copy(c.v, c.v + c.n, p.v);
      p.v[c.n] = apex;
      cone.push_back(p);
    }
    if (cone.empty()) continue;
    bool all_positive = true;
    double worst = std::numeric_limits<double>::max();
    for (const piece& p : cone) {
      all_positive = all_positive && positive(p.type, p.v);
      worst = std::min(worst, piece_shape(p));
    }
    if (!all_positive && !folded_before) continue;
    if (worst > best) {
      best = worst;
      chosen = cone;
    }
  }
  if (!chosen.empty()) {
    plan.pieces = chosen;
    return true;
  }
  // Else a fan of its faces, each kept whole, to a new vertex: amid its corners, or where the
  // smallest piece is largest when one would fold there (the fan itself takes that point too
  // where a piece is next to flat).
  if (inward.size() > 6) return false;
  apex_bound bounds[24];
  int n_bounds = 0;
  apex_box box;
  for (const cycle& c : inward) {
    bounds[n_bounds++] = bound_of(c.v[0], c.v[1], c.v[2]);
    if (c.n == 4) {
      bounds[n_bounds++] = bound_of(c.v[0], c.v[2], c.v[3]);
      bounds[n_bounds++] = bound_of(c.v[0], c.v[1], c.v[3]);
      bounds[n_bounds++] = bound_of(c.v[1], c.v[2], c.v[3]);
    }
    for (int i = 0; i < c.n; ++i) box.add(c.v[i]->position());
  }
  vec3 centre;
  for (base_vertex* c : corners) centre += c->position();
  centre = centre * (1.0 / nd);
  vec3 deepest;
  if (!(least_bound(bounds, n_bounds, centre) > 0.0) && deepest_apex(bounds, n_bounds, box, deepest)) centre = deepest;
  if (!folded_before && !(least_bound(bounds, n_bounds, centre) > 0.0)) return false;
  plan.fan = inward;
  plan.centre = centre;
  plan.family = e->id();
  return true;
}

// Shells and bars with merged corners: a quad with one edge gone a triangle, anything with less
// than its area or length gone; false for a kind the rules do not take.
bool remake_lower(element* e, const group_map& map, element_plan& plan) {
  const int n = e->n_verts();
  int distinct = 0;
  base_vertex* seen[4] = {};
  for (int i = 0; i < n && i < 4; ++i) {
    base_vertex* v = map(e->vert(i));
    if (std::find(seen, seen + distinct, v) == seen + distinct) seen[distinct++] = v;
  }
  const int type = e->type();
  if (type == NODE) {
    plan.renamed = true;
    return true;
  }
  if (type != BAR_2 && type != TRI_3 && type != QUAD_4) {
    // Higher-order lower elements: only a plain rename.
    plan.renamed = distinct == n;
    return plan.renamed;
  }
  if (distinct == n) {
    plan.renamed = true;
    return true;
  }
  if (type == QUAD_4 && distinct == 3) {
    // The quad's corners are bit-coded: in their turn 0, 1, 3, 2.
    cycle c;
    c.n = 4;
    c.v[0] = e->vert(0);
    c.v[1] = e->vert(1);
    c.v[2] = e->vert(3);
    c.v[3] = e->vert(2);
    const cycle m = merged_cycle(c, map);
    if (m.n != 3) return false;
    piece p;
    p.type = TRI_3;
    p.family = e->id();
    std::copy(m.v, m.v + 3, p.v);
    plan.pieces.push_back(p);
  }
  return true;
}

// The faces (volume or shell) the elements round the group have once the plans are carried out:
// false when one would lie on three volume elements or two shells, or a shell and two volumes.
bool faces_stay_shared_by_two(const std::vector<element_plan>& plans, const group_map& map) {
  struct face {
    node_key key;
    bool shell;
    bool operator<(const face& o) const { return key != o.key ? key < o.key : shell < o.shell; }
  };
  std::vector<face> all;
  auto add_volume = [&](const cycle* f, int nf) {
    for (int k = 0; k < nf; ++k) {
      const cycle m = merged_cycle(f[k], map);
      if (m.n) all.push_back({key_of(m.v, m.n), false});
    }
  };
  for (const element_plan& p : plans) {
    if (p.renamed) {
      if (p.e->topo_dim() == 3) {
        const outward_face_cycles of = outward_faces_of(p.e);
        add_volume(of.f, of.n);
      } else if (p.e->topo_dim() == 2 && p.e->n_verts() <= 4) {
        base_vertex* v[4];
        for (int i = 0; i < p.e->n_verts(); ++i) v[i] = map(p.e->vert(i));
        all.push_back({key_of(v, p.e->n_verts()), true});
      }
      continue;
    }
    for (const cycle& c : p.fan) all.push_back({key_of(c.v, c.n), false});
    for (const piece& q : p.pieces) {
      if (q.type == TRI_3) {
        all.push_back({key_of(q.v, 3), true});
        continue;
      }
      // The pieces' faces: the base and the sides to the last corner, or a prism's five.
      if (q.type == PENTA_6) {
        const int f[5][4] = {{0, 1, 2, -1}, {3, 4, 5, -1}, {0, 1, 4, 3}, {1, 2, 5, 4}, {2, 0, 3, 5}};
        for (const auto& r : f) {
          base_vertex* v[4];
          const int m = r[3] < 0 ? 3 : 4;
          for (int i = 0; i < m; ++i) v[i] = q.v[r[i]];
          all.push_back({key_of(v, m), false});
        }
        continue;
      }
      const int base = piece_corners(q.type) - 1;
      all.push_back({key_of(q.v, base), false});
      for (int i = 0; i < base; ++i) {
        base_vertex* v[3] = {q.v[i], q.v[(i + 1) % base], q.v[base]};
        all.push_back({key_of(v, 3), false});
      }
    }
  }
  std::sort(all.begin(), all.end());
  for (std::size_t i = 0; i < all.size();) {
    std::size_t j = i;
    int volumes = 0, shells = 0;
    for (; j < all.size() && all[j].key == all[i].key; ++j) ++(all[j].shell ? shells : volumes);
    if (volumes > 2 || shells > 1 || (shells == 1 && volumes > 1)) return false;
    i = j;
  }
  return true;
}

// A feature bar or point the joined nodes each had is there twice: one goes.
int drop_repeated_features(unstruct_mesh& uns, base_vertex* v) {
  std::vector<std::pair<node_key, element*>> seen;
  std::vector<element*> gone;
  element* x;
  for (int i = vertex_incidence_first(v, x); x; i = vertex_incidence_next(x, i)) {
    if ((x->topo_dim() != 0 && x->topo_dim() != 1) || x->n_verts() > 4) continue;
    base_vertex* nodes[4];
    for (int c = 0; c < x->n_verts(); ++c) nodes[c] = x->vert(c);
    const node_key key = key_of(nodes, x->n_verts());
    bool twice = false;
    for (const auto& [other_key, other] : seen) twice = twice || (other_key == key && other->type() == x->type());
    if (twice)
      gone.push_back(x);
    else
      seen.emplace_back(key, x);
  }
  for (element* g : gone) (void)delete_mesh_element(uns, g, nullptr);
  return static_cast<int>(gone.size());
}

// The elements on any of the nodes, each once, in the order the nodes' lists give them.
std::vector<element*> elements_on(const std::vector<base_vertex*>& nodes) {
  std::vector<element*> out;
  for (base_vertex* v : nodes) {
    element* e;
    for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i))
      if (std::find(out.begin(), out.end(), e) == out.end()) out.push_back(e);
  }
  return out;
}

using node_group = std::vector<base_vertex*>;

// The groups merged each into its first node, all at once (an element on nodes of several groups
// is made again once, from all its merged corners), planned and checked first; false, the mesh
// untouched, when they cannot be.
bool merge_groups(unstruct_mesh& uns, const std::vector<const node_group*>& groups, collapsed_edge_counts& counts) {
  group_map map;
  std::vector<base_vertex*> nodes;
  for (const node_group* g : groups) {
    nodes.insert(nodes.end(), g->begin(), g->end());
    for (std::size_t k = 1; k < g->size(); ++k) map.to.emplace_back((*g)[k], g->front());
  }
  std::sort(map.to.begin(), map.to.end());
  std::vector<element_plan> plans;
  for (element* e : elements_on(nodes)) {
    element_plan p;
    p.e = e;
    const bool ok = e->topo_dim() == 3 ? linear_volume(e) && remake_volume(e, map, p) : remake_lower(e, map, p);
    if (!ok) return false;
    plans.push_back(std::move(p));
  }
  if (!faces_stay_shared_by_two(plans, map)) return false;
  for (const element_plan& p : plans) {
    if (p.renamed) continue;
    if (p.e->topo_dim() == 3) ++(p.pieces.empty() && p.fan.empty() ? counts.dropped : counts.remade);
    else if (p.pieces.empty()) ++counts.dropped;
    (void)delete_mesh_element(uns, p.e, nullptr);
  }
  for (const element_plan& p : plans) {
    if (!p.renamed) continue;
    for (int i = 0; i < p.e->n_verts(); ++i)
      if (base_vertex* to = map(p.e->vert(i)); to != p.e->vert(i)) p.e->replace_vertex(p.e->vert(i), to);
  }
  for (const element_plan& p : plans) {
    if (p.fan.empty()) continue;
    base_vertex* faces[6][5];
    int sizes[6];
    const int n = static_cast<int>(p.fan.size());
    for (int k = 0; k < n; ++k) {
      sizes[k] = p.fan[static_cast<std::size_t>(k)].n;
      std::copy(p.fan[static_cast<std::size_t>(k)].v, p.fan[static_cast<std::size_t>(k)].v + sizes[k], faces[k]);
    }
    fan_faces_to_apex(uns, faces, sizes, n, p.centre, p.family, -1);
  }
  for (const element_plan& p : plans)
    for (const piece& q : p.pieces) {
      if (q.type == TRI_3)
        (void)create_shell_element(uns, TRI_3, q.v, q.family);
      else
        (void)create_mesh_element(uns, q.type, q.v, q.family);
    }
  for (const node_group* g : groups) {
    base_vertex* keep = g->front();
    int dim = keep->dim();
    for (std::size_t k = 1; k < g->size(); ++k) {
      dim = std::min(dim, (*g)[k]->dim());
      delete_loose_vertex((*g)[k], &uns);
    }
    keep->set_dim(dim);
    counts.joined += static_cast<int>(g->size()) - 1;
    (void)drop_repeated_features(uns, keep);
  }
  return true;
}

// The groups that share an element, together: the elements with merged corners of two groups are
// made again once. A cluster that cannot be merged whole is tried group by group.
void merge_clusters(unstruct_mesh& uns, const std::vector<node_group>& groups, collapsed_edge_counts& counts) {
  std::vector<std::pair<element*, int>> touched;
  for (std::size_t g = 0; g < groups.size(); ++g)
    for (element* e : elements_on(groups[g])) touched.emplace_back(e, static_cast<int>(g));
  std::sort(touched.begin(), touched.end());
  std::vector<int> parent(groups.size());
  for (std::size_t i = 0; i < parent.size(); ++i) parent[i] = static_cast<int>(i);
  auto root = [&parent](int i) {
    while (parent[static_cast<std::size_t>(i)] != i) i = parent[static_cast<std::size_t>(i)];
    return i;
  };
  for (std::size_t i = 1; i < touched.size(); ++i) {
    if (touched[i].first != touched[i - 1].first) continue;
    const int a = root(touched[i].second), b = root(touched[i - 1].second);
    if (a != b) parent[static_cast<std::size_t>(std::max(a, b))] = std::min(a, b);
  }
  std::vector<std::vector<const node_group*>> clusters(groups.size());
  for (std::size_t g = 0; g < groups.size(); ++g)
    clusters[static_cast<std::size_t>(root(static_cast<int>(g)))].push_back(&groups[g]);
  for (const std::vector<const node_group*>& cluster : clusters) {
    if (cluster.empty() || merge_groups(uns, cluster, counts) || cluster.size() == 1) continue;
    for (const node_group* g : cluster) (void)merge_groups(uns, {g}, counts);
  }
}

}  // namespace

collapsed_edge_counts merge_collapsed_edges(unstruct_mesh& uns, double within) {
  collapsed_edge_counts counts;
  if (!(within > 0.0)) return counts;
  struct gather {
    double within;
    std::vector<std::pair<base_vertex*, base_vertex*>> edges;
  } g{within, {}};
  (void)uns.enumerate_elements(0, [](element* e, void* u) {
    if (e->topo_dim() != 3 || !linear_volume(e)) return;
    (void)e->enumerate_edges([](base_vertex** v, int, void* w) {
      auto* q = static_cast<gather*>(w);
      if (v[0] != v[1] && v[0]->position().dist(v[1]->position()) <= q->within) q->edges.emplace_back(v[0], v[1]);
      return 0;
    }, u);
  }, &g);
  if (g.edges.empty()) return counts;
  std::vector<base_vertex*> coupled;
  uns.enumerate_couplings(collect_coupled, &coupled);
  std::sort(coupled.begin(), coupled.end());
  // The nodes in the order the edges meet them (the mesh's element order, so the same at any run),
  // found again through a copy sorted by address, linked into groups.
  std::vector<base_vertex*> nodes;
  std::vector<std::pair<base_vertex*, int>> by_address;
  for (const auto& [a, b] : g.edges)
    for (base_vertex* v : {a, b}) by_address.emplace_back(v, static_cast<int>(by_address.size()));
  std::sort(by_address.begin(), by_address.end());
  std::vector<int> first_seen;
  for (std::size_t i = 0; i < by_address.size(); ++i)
    if (i == 0 || by_address[i].first != by_address[i - 1].first) first_seen.push_back(by_address[i].second);
  std::sort(first_seen.begin(), first_seen.end());
  for (int at : first_seen) {
    const auto& [a, b] = g.edges[static_cast<std::size_t>(at / 2)];
    nodes.push_back(at % 2 == 0 ? a : b);
  }
  std::vector<std::pair<base_vertex*, int>> index_of;
  index_of.reserve(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) index_of.emplace_back(nodes[i], static_cast<int>(i));
  std::sort(index_of.begin(), index_of.end());
  auto index = [&index_of](base_vertex* v) {
    return std::lower_bound(index_of.begin(), index_of.end(), std::make_pair(v, -1))->second;
  };
  std::vector<int> parent(nodes.size());
  for (std::size_t i = 0; i < parent.size(); ++i) parent[i] = static_cast<int>(i);
  auto root = [&parent](int i) {
    while (parent[static_cast<std::size_t>(i)] != i) i = parent[static_cast<std::size_t>(i)];
    return i;
  };
  for (const auto& [a, b] : g.edges) {
    if (std::binary_search(coupled.begin(), coupled.end(), a) || std::binary_search(coupled.begin(), coupled.end(), b))
      continue;
    const int ra = root(index(a)), rb = root(index(b));
    if (ra != rb) parent[static_cast<std::size_t>(std::max(ra, rb))] = std::min(ra, rb);
  }
  std::vector<node_group> by_root(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) by_root[static_cast<std::size_t>(root(static_cast<int>(i)))].push_back(nodes[i]);
  std::vector<node_group> groups;
  for (node_group& g : by_root)
    if (g.size() > 1) groups.push_back(std::move(g));
  merge_clusters(uns, groups, counts);
  return counts;
}

}  // namespace gridbrick
