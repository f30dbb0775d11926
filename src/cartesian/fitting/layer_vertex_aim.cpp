// The inward places of the buffer layer's vertices where the layer would fold.
#include "cartesian/fitting/layer_vertex_aim.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "cartesian/fitting/boundary_projection.h"
#include "cartesian/fitting/cavity_fill.h"
#include "cartesian/fitting/layer_hanging_nodes.h"
#include "mesh/element.h"
#include "mesh/element_type.h"
#include "mesh/unstruct_mesh.h"

namespace gridbrick {

namespace {

constexpr int k_max_corners = 8;
constexpr int k_rounds = 4;

// The point nearest the origin among the normals, their segments and their triangles (where it
// lies inside them): the nearest point of their hull when the hull leaves the origin out.
vec3 nearest_hull_point(const std::vector<vec3>& n) {
  vec3 best = n[0];
  double best_len = best.dot(best);
  auto offer = [&](const vec3& q) {
    const double l = q.dot(q);
    if (l < best_len) {
      best_len = l;
      best = q;
    }
  };
  const std::size_t m = n.size();
  for (std::size_t i = 0; i < m; ++i) {
    offer(n[i]);
    for (std::size_t j = i + 1; j < m; ++j) {
      const vec3 e = n[j] - n[i];
      const double ee = e.dot(e);
      if (ee <= 0) continue;
      const double t = -n[i].dot(e) / ee;
      if (t > 0 && t < 1) offer(n[i] + e * t);
      for (std::size_t k = j + 1; k < m; ++k) {
        // The foot of the origin on the triangle's plane, kept when inside the triangle.
        const vec3 f = n[k] - n[i];
        const vec3 c = e.cross(f);
        const double cc = c.dot(c);
        if (cc <= 0) continue;
        const vec3 q = c * (n[i].dot(c) / cc);
        const vec3 r = q - n[i];
        const double u = r.cross(f).dot(c) / cc;
        const double w = e.cross(r).dot(c) / cc;
        if (u > 0 && w > 0 && u + w < 1) offer(q);
      }
    }
  }
  return best;
}

vec3 future_position(const base_vertex* c, const std::vector<base_vertex*>& partners) {
  const int k = c->extnum();
  if (k >= 0 && k < static_cast<int>(partners.size()) && partners[static_cast<std::size_t>(k)])
    return partners[static_cast<std::size_t>(k)]->position();
  return c->position();
}

bool has_partner(const base_vertex* c, const std::vector<base_vertex*>& partners) {
  const int k = c->extnum();
  return k >= 0 && k < static_cast<int>(partners.size()) && partners[static_cast<std::size_t>(k)] != nullptr;
}

// A layer shell with the side its layer element goes to: towards the one volume element of the
// family that holds it (or the coarse one whose face it tiles). False for a shell held from both
// sides or from none, whose side is not known.
bool layer_side(const element* s, const hanging_node_index& hanging, int family, vec3& side) {
  const element* holder = nullptr;
  int held = 0;
  base_vertex* nodes[4];
  const int n = std::min(s->n_verts(), 4);
  for (int k = 0; k < n; ++k) nodes[k] = s->vert(k);
  element* e = nullptr;
  for (int i = vertex_incidence_first(s->vert(0), e); e; i = vertex_incidence_next(e, i))
    if (e->topo_dim() == 3 && (family < 0 || e->id() == family) && holds_all(e, nodes, n)) {
      holder = e;
      ++held;
    }
  if (held == 0) holder = hanging.coarse_volume_of(s, family);
  if (!holder || held > 1) return false;
  vec3 ce;
  vec3 cs;
  holder->centroid(ce);
  s->centroid(cs);
  side = ce - cs;
  return true;
}

bool is_layer_shell(const element* e, const std::vector<base_vertex*>& partners) {
  if (e->topo_dim() != 2 || e->mark() == 0 || (e->type() != QUAD_4 && e->type() != TRI_3)) return false;
  for (int i = 0; i < e->n_verts(); ++i)
    if (!has_partner(e->vert(i), partners)) return false;
  return true;
}

// The elements whose shape v's layer vertex decides: the volume elements holding v or a hanging
// node that follows it (with every surface corner at its layer vertex), and the layer elements of
// their layer shells; with the couplings whose fine nodes follow v.
struct vertex_cage {
  std::vector<const coupling_info*> couplings;
  std::vector<const base_vertex*> moved;
  std::vector<const element*> volumes;
  std::vector<const element*> shells;
  std::vector<vec3> sides;    // per shell, towards its layer element
  std::vector<vec3> normals;  // per shell at v, its unit normal at v towards the layer
};

// The unit normal at v of shell e towards side; false where its corners there are in line.
bool corner_normal(const element* e, const base_vertex* v, const vec3& side, vec3& normal) {
  // The corners before and after v in the shell's cycle (a quadrilateral's corners are kept
  // bit-coded: the cycle is 0 1 3 2).
  static constexpr int quad_cycle[4] = {0, 1, 3, 2};
  const int n = e->n_verts();
  int at = -1;
  for (int k = 0; k < n; ++k)
    if (e->vert(n == 4 ? quad_cycle[k] : k) == v) at = k;
  if (at < 0) return false;
  auto corner = [&](int k) { return e->vert(n == 4 ? quad_cycle[(k + n) % n] : (k + n) % n)->position(); };
  const vec3 p = v->position();
  normal = (corner(at + 1) - p).cross(corner(at - 1) - p);
  const double len = normal.length();
  if (!(len > 0)) return false;
  normal = normal * (1.0 / len);
  if (normal.dot(side) < 0) normal = normal * -1.0;
  return true;
}

template <class T>
bool listed(const std::vector<T>& list, const T& x) {
  return std::find(list.begin(), list.end(), x) != list.end();
}

bool gather_cage(const base_vertex* v, const std::vector<base_vertex*>& partners, const hanging_node_index& hanging,
                 int family, vertex_cage& cage) {
  cage.couplings.clear();
  cage.moved.clear();
  cage.volumes.clear();
  cage.shells.clear();
  cage.sides.clear();
  cage.normals.clear();
  hanging.couplings_with_coarse_node(v, cage.couplings);
  cage.moved.push_back(v);
  for (const coupling_info* c : cage.couplings)
    for (int k = 0; k < c->nfine[0] * c->nfine[1]; ++k) {
      const base_vertex* f = c->fine[k];
      if (has_partner(f, partners) && hanging.is_hanging(f) && !listed(cage.moved, f)) cage.moved.push_back(f);
    }
  for (const base_vertex* m : cage.moved) {
    element* e = nullptr;
    for (int i = vertex_incidence_first(m, e); e; i = vertex_incidence_next(e, i)) {
      if (e->topo_dim() == 3) {
        if (e->n_verts() <= k_max_corners && !listed(cage.volumes, static_cast<const element*>(e))) cage.volumes.push_back(e);
        continue;
      }
      if (!is_layer_shell(e, partners) || listed(cage.shells, static_cast<const element*>(e))) continue;
      vec3 side;
      if (!layer_side(e, hanging, family, side)) {
        // The vertex's own walls must all be known to aim it; a follower's unknown one is left.
        if (m == v) return false;
        continue;
      }
      cage.shells.push_back(e);
      cage.sides.push_back(side);
      // A shell whose corner at v has collapsed (a sliver of the dual mesh, two corners on one
      // point) gives the cone no side; its layer element is still judged.
      vec3 normal;
      if (m == v && corner_normal(e, v, side, normal)) cage.normals.push_back(normal);
    }
  }
  return !cage.normals.empty();
}

// Moves v's layer vertex to at, its hanging followers with it.
void place_layer_vertex(base_vertex* l, const vec3& at, const vertex_cage& cage, const std::vector<base_vertex*>& partners) {
  l->set_position(at);
  for (const coupling_info* c : cage.couplings) place_coupling_layer_vertices(c, partners);
}

// The layer element over shell s with its inner corners at the layer vertices, turned to face
// its side, judged by every corner tetrahedron.
bool layer_element_sound(const element* s, const vec3& side, const std::vector<base_vertex*>& partners) {
  vec3 p[k_max_corners];
  const int n = s->n_verts();
  for (int i = 0; i < n; ++i) {
    p[i] = s->vert(i)->position();
    p[n + i] = future_position(s->vert(i), partners);
  }
  const bool turned = (p[1] - p[0]).cross(p[2] - p[0]).dot(side) < 0;
  if (n == 4) {
    if (turned) {
      std::swap(p[0], p[3]);
      std::swap(p[4], p[7]);
    }
    return volume_corners_positive(HEXA_8, p);
  }
  if (turned) {
    std::swap(p[0], p[1]);
    std::swap(p[3], p[4]);
  }
  return volume_corners_positive(PENTA_6, p);
}

bool volume_sound(const element* e, const std::vector<base_vertex*>& partners) {
  vec3 p[k_max_corners];
  for (int i = 0; i < e->n_verts(); ++i) p[i] = future_position(e->vert(i), partners);
  return volume_corners_positive(e->type(), p);
}

// Which elements of the cage fold (volumes first, then the shells' layer elements); the count.
int folded_in(const vertex_cage& cage, const std::vector<base_vertex*>& partners, std::vector<char>& folded) {
  folded.clear();
  int n = 0;
  for (const element* e : cage.volumes) {
    folded.push_back(volume_sound(e, partners) ? 0 : 1);
    n += folded.back();
  }
  for (std::size_t i = 0; i < cage.shells.size(); ++i) {
    folded.push_back(layer_element_sound(cage.shells[i], cage.sides[i], partners) ? 0 : 1);
    n += folded.back();
  }
  return n;
}

}  // namespace

bool visible_cone_axis(const std::vector<vec3>& normals, vec3& axis, double& margin) {
  if (normals.empty()) return false;
  const vec3 m = nearest_hull_point(normals);
  const double len = m.length();
  if (!(len > 0)) return false;
  const vec3 a = m * (1.0 / len);
  double least = 1e300;
  for (const vec3& n : normals) least = std::min(least, a.dot(n));
  // With the origin inside the hull the nearest boundary point is no axis: some normal faces away.
  if (!(least > 0)) return false;
  axis = a;
  margin = least;
  return true;
}

int aim_folding_layer_vertices(unstruct_mesh& uns, const std::vector<base_vertex*>& surface,
                               const std::vector<base_vertex*>& partners, const hanging_node_index& hanging, int family,
                               layer_aim_trigger trigger) {
  constexpr double k_scales[] = {1.0, 0.5, 0.25, 0.125};
  constexpr double k_backs[] = {0.5, 0.25, 0.125};
  vertex_cage cage;
  std::vector<char> before;
  std::vector<char> after;
  std::vector<char> aimed_once(surface.size(), 0);
  int moved = 0;
  for (int round = 0; round < k_rounds; ++round) {
    int changed = 0;
    for (std::size_t i = 0; i < surface.size(); ++i) {
      base_vertex* v = surface[i];
      if (!has_partner(v, partners) || hanging.is_hanging(v)) continue;
      if (!gather_cage(v, partners, hanging, family, cage)) continue;
      const int was = folded_in(cage, partners, before);
      if (was == 0) continue;
      if (trigger == layer_aim_trigger::layer_element_folds) {
        // The shells' layer elements come after the volumes.
        int layer_folds = 0;
        for (std::size_t k = cage.volumes.size(); k < before.size(); ++k) layer_folds += before[k];
        if (layer_folds == 0) continue;
      }
      vec3 axis;
      double margin = 0;
      const bool aimed = visible_cone_axis(cage.normals, axis, margin);
      base_vertex* l = partners[static_cast<std::size_t>(v->extnum())];
      const vec3 p = v->position();
      const vec3 start = l->position();
      const double reach = (start - p).length();
      vec3 best = start;
      int best_count = was;
      auto offer = [&](const vec3& at) {
        if (best_count == 0) return;
        place_layer_vertex(l, at, cage, partners);
        const int now = folded_in(cage, partners, after);
        bool folds_sound = false;
        for (std::size_t i = 0; i < after.size(); ++i) folds_sound = folds_sound || (after[i] && !before[i]);
        if (!folds_sound && now < best_count) {
          best_count = now;
          best = at;
        }
      };
      if (aimed)
        for (const double s : k_scales) offer(p + axis * (reach * s));
      for (const double s : k_backs) offer(p + (start - p) * s);
      place_layer_vertex(l, best, cage, partners);
      if (best_count < was) {
        ++changed;
        if (!aimed_once[i]) ++moved;
        aimed_once[i] = 1;
      }
    }
    if (changed == 0) break;
    // Hanging nodes over several levels follow their coarse nodes' new places.
    place_hanging_layer_vertices(uns, partners);
  }
  return moved;
}

}  // namespace gridbrick
