// Folded elements mended by moving their corners into the region where the elements around each
// corner are positive.
#include "cartesian/dual/fold_untangle.h"

#include "cartesian/dual/element_apex_split.h"
#include "cartesian/dual/vertex_passes.h"
#include "cartesian/convert/volume_elements.h"
#include "smoothing/hexa_repair/repair_elements.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>
#include <vector>

#include "geoprim/coords.h"
#include "mesh/element.h"
#include "mesh/element_scan.h"
#include "mesh/element_type.h"
#include "mesh/unstruct_mesh.h"
#include "quality/mesh_audit.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

constexpr unsigned volume_types = (1u << TETRA_4) | (1u << PYRA_5) | (1u << PENTA_6) | (1u << HEXA_8);

// The store keeps hexahedra with bit-coded corners; the file (and the audit) cycles them.
int file_corner(int type, int i) {
  static const int hexa[8] = {0, 1, 3, 2, 4, 5, 7, 6};
  return type == HEXA_8 ? hexa[i] : i;
}

bool is_volume(const element* e) { return e->topo_dim() == 3 && ((volume_types >> e->type()) & 1u); }

// One half-space the free vertex must stay in: its height over the plane of the other three
// corners of a corner tetrahedron, n . (on - x), positive inside.
struct half_space {
  vec3 n;   // unit
  vec3 on;  // a point of the plane
};

struct vertex_star {
  std::vector<element*> elements;
  std::vector<half_space> planes;
  double reach = 0;  // mean distance from the vertex to the planes' points
};

// The elements around v and, of each one, the corner tetrahedra holding v once as half-spaces.
// A tetrahedron whose other three corners lie on a line cannot be mended by v and is left out.
void collect_star(base_vertex* v, vertex_star& s) {
  s.elements.clear();
  s.planes.clear();
  s.reach = 0;
  const vec3 x = v->position();
  element* e;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
    if (!is_volume(e)) continue;
    s.elements.push_back(e);
    const int type = e->type();
    base_vertex* c[8];
    for (int k = 0; k < e->n_verts(); ++k) c[k] = e->vert(file_corner(type, k));
    const int (*rows)[4] = nullptr;
    const int n = element_corner_tetrahedra(type, &rows);
    for (int r = 0; r < n; ++r) {
      int at = -1, held = 0;
      for (int j = 0; j < 4; ++j)
        if (c[rows[r][j]] == v) {
          at = j;
          ++held;
        }
      if (held != 1) continue;
      // An even reordering that puts v first keeps the sign: (a b)(c d), (a c)(b d), (a d)(b c).
      static const int order[4][4] = {{0, 1, 2, 3}, {1, 0, 3, 2}, {2, 3, 0, 1}, {3, 2, 1, 0}};
      const vec3 p = c[rows[r][order[at][1]]]->position();
      const vec3 q = c[rows[r][order[at][2]]]->position();
      const vec3 t = c[rows[r][order[at][3]]]->position();
      // orient(v, p, q, t) = (p - v) . ((q - p) x (t - p)).
      const vec3 normal = (q - p).cross(t - p);
      const double len = normal.length();
      if (!(len > 0)) continue;
      s.planes.push_back({normal * (1.0 / len), p});
      s.reach += (p - x).length();
    }
  }
  if (!s.planes.empty()) s.reach /= static_cast<double>(s.planes.size());
}

int non_positive_count(const std::vector<element*>& elements) {
  int n = 0;
  for (const element* e : elements)
    if (!volume_element_positive(e)) ++n;
  return n;
}

// Cyclic projections onto the half-spaces shrunk by the margin, from x; true when a pass found
// every one met. The sets are convex, so the projections reach a common point when there is one.
bool project_into(const std::vector<half_space>& planes, double margin, vec3& x, int passes = 200) {
  for (int pass = 0; pass < passes; ++pass) {
    bool met = true;
    for (const half_space& h : planes) {
      const double height = h.n.dot(h.on - x);
      if (height >= margin) continue;
      met = false;
      // Moving against the normal raises the height; a little past the margin, so that the
      // neighbouring planes' small pulls do not bring it back at once.
      x = x - h.n * (margin - height + 1e-3 * margin);
    }
    if (met) return true;
  }
  return false;
}

// How far a vertex may move under the limits: unbounded for an inner vertex, nothing for a wall
// vertex when the walls stay, else the given share of the distance to its nearest corner.
double move_bound(base_vertex* v, const untangle_limits& limits) {
  if (v->dim() >= 3) return std::numeric_limits<double>::infinity();
  if (limits.walls_stay) return 0;
  if (!(limits.wall_move > 0)) return std::numeric_limits<double>::infinity();
  double nearest = std::numeric_limits<double>::infinity();
  const vec3 x = v->position();
  element* e;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
    if (!is_volume(e)) continue;
    for (int k = 0; k < e->n_verts(); ++k)
      if (e->vert(k) != v) nearest = std::min(nearest, x.dist(e->vert(k)->position()));
  }
  return limits.wall_move * nearest;
}

// Tries places for v within its bound: into the positive region at shrinking margins, then part
// of the way to the middle of the planes' points, then part of the way home. Keeps the first that
// leaves fewer non-positive elements around v.
bool relocate(base_vertex* v, vertex_star& s, const vertex_homes* homes, const untangle_limits& limits) {
  const double bound = move_bound(v, limits);
  if (!(bound > 0)) return false;
  collect_star(v, s);
  const int before = non_positive_count(s.elements);
  if (before == 0 || s.planes.empty()) return false;
  const vec3 from = v->position();
  auto within = [&](const vec3& x) { return x.dist(from) <= bound; };
  static constexpr double margins[] = {0.02, 0.1, 0.002};
  for (const double m : margins) {
    vec3 x = from;
    if (!project_into(s.planes, m * s.reach, x) || !within(x)) continue;
    v->set_position(x);
    if (non_positive_count(s.elements) < before) return true;
    v->set_position(from);
  }
  vec3 middle;
  for (const half_space& h : s.planes) middle += h.on;
  middle = middle * (1.0 / static_cast<double>(s.planes.size()));
  vec3 targets[2] = {middle, from};
  int n_targets = 1;
  if (homes) {
    const auto it = homes->find(v);
    if (it != homes->end()) targets[n_targets++] = it->second;
  }
  static constexpr double fractions[] = {0.25, 0.5, 1.0};
  for (int k = 0; k < n_targets; ++k)
    for (const double t : fractions) {
      const vec3 x = from + (targets[k] - from) * t;
      if (!within(x)) continue;
      v->set_position(x);
      if (non_positive_count(s.elements) < before) return true;
    }
  v->set_position(from);
  return false;
}

// The volume elements around any of the vertices, each once.
void elements_around(const std::vector<base_vertex*>& vertices, std::vector<element*>& out) {
  out.clear();
  std::unordered_set<const element*> seen;
  for (const base_vertex* v : vertices) {
    element* e;
    for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i))
      if (is_volume(e) && seen.insert(e).second) out.push_back(e);
  }
}

// The corners of a folded element that have homes go back together, part of the way and then all
// of it; failing that, so do the corners of the elements around it. Kept when fewer elements
// around the moved corners are non-positive.
bool retreat_home(element* folded, const vertex_homes& homes, std::vector<base_vertex*>& touched) {
  std::vector<base_vertex*> group;
  for (int k = 0; k < folded->n_verts(); ++k) group.push_back(folded->vert(k));
  std::vector<element*> around;
  for (int widen = 0; widen < 2; ++widen) {
    if (widen) {
      elements_around(group, around);
      std::unordered_set<const base_vertex*> in(group.begin(), group.end());
      for (element* e : around)
        for (int k = 0; k < e->n_verts(); ++k)
          if (in.insert(e->vert(k)).second) group.push_back(e->vert(k));
    }
    std::vector<base_vertex*> moving;
    std::vector<vec3> from, home;
    for (base_vertex* v : group) {
      const auto it = homes.find(v);
      if (it == homes.end()) continue;
      moving.push_back(v);
      from.push_back(v->position());
      home.push_back(it->second);
    }
    if (moving.empty()) continue;
    elements_around(moving, around);
    const int before = non_positive_count(around);
    static constexpr double kept[] = {0.5, 0.0};
    for (const double t : kept) {
      for (std::size_t i = 0; i < moving.size(); ++i) moving[i]->set_position(home[i] + (from[i] - home[i]) * t);
      if (non_positive_count(around) < before) {
        touched.insert(touched.end(), moving.begin(), moving.end());
        return true;
      }
    }
    for (std::size_t i = 0; i < moving.size(); ++i) moving[i]->set_position(from[i]);
  }
  return false;
}

// The corners of a folded element and of the elements around it, where no one of them alone
// has a place that mends: each is projected a few passes towards its own region in turn, the
// whole patch some rounds over, so that they make room for each other. Kept when fewer elements
// around the patch are non-positive and every corner is within its bound (the walls that stay are
// not in the patch), else every corner goes back.
bool relax_patch(element* folded, vertex_star& s, std::vector<base_vertex*>& touched, const untangle_limits& limits) {
  std::vector<base_vertex*> patch;
  for (int k = 0; k < folded->n_verts(); ++k) patch.push_back(folded->vert(k));
  std::vector<element*> around;
  elements_around(patch, around);
  std::unordered_set<const base_vertex*> in(patch.begin(), patch.end());
  for (element* e : around)
    for (int k = 0; k < e->n_verts(); ++k)
      if (in.insert(e->vert(k)).second) patch.push_back(e->vert(k));
  if (limits.walls_stay) {
    patch.erase(std::remove_if(patch.begin(), patch.end(), [](const base_vertex* v) { return v->dim() < 3; }), patch.end());
    if (patch.empty()) return false;
  }
  elements_around(patch, around);
  const int before = non_positive_count(around);
  std::vector<vec3> from;
  std::vector<double> bound;
  for (base_vertex* v : patch) {
    from.push_back(v->position());
    bound.push_back(move_bound(v, limits));
  }
  for (int round = 0; round < 20; ++round) {
    for (base_vertex* v : patch) {
      collect_star(v, s);
      if (non_positive_count(s.elements) == 0) continue;
      vec3 x = v->position();
      (void)project_into(s.planes, 0.02 * s.reach, x, 5);
      v->set_position(x);
    }
    if (non_positive_count(around) == 0) break;
  }
  bool within = true;
  for (std::size_t i = 0; i < patch.size() && within; ++i) within = patch[i]->position().dist(from[i]) <= bound[i];
  if (within && non_positive_count(around) < before) {
    touched.insert(touched.end(), patch.begin(), patch.end());
    return true;
  }
  for (std::size_t i = 0; i < patch.size(); ++i) patch[i]->set_position(from[i]);
  return false;
}

// The non-positive volume elements in the mesh's walk order. The exact corner tests are the cost
// of a whole-mesh scan, and they only read, so they run on the workers.
std::vector<element*> non_positive_elements(unstruct_mesh& mesh, int threads) {
  return pick_elements(elements_of_types(mesh, volume_types), threads,
                       [](const element* e) { return !volume_element_positive(e); });
}

// The element's corners in file order, each at its home where it has one.
bool positive_at_homes(const element* e, const vertex_homes& homes, bool turned) {
  const int type = e->type();
  const int n = e->n_verts();
  vec3 p[8];
  for (int k = 0; k < n; ++k) {
    const base_vertex* v = e->vert(file_corner(type, k));
    const auto it = homes.find(v);
    if (it == homes.end()) return false;
    p[k] = it->second;
  }
  if (turned) {
    // The mirror image: the first face's cycle reversed (and the opposite face's with it).
    if (type == HEXA_8) {
      std::swap(p[1], p[3]);
      std::swap(p[5], p[7]);
    } else if (type == PENTA_6) {
      std::swap(p[1], p[2]);
      std::swap(p[4], p[5]);
    } else if (type == PYRA_5) {
      std::swap(p[1], p[3]);
    } else {
      std::swap(p[1], p[2]);
    }
  }
  bool corners = true;
  const double v6 = element_volume6(p, type, &corners);
  return corners && v6 > 0;
}

// Turns the element over: the same corners, the other way round (in the store's corner order).
void turn_over(element* e) {
  base_vertex* nodes[8];
  const int n = e->n_verts();
  for (int i = 0; i < n; ++i) nodes[i] = e->vert(i);
  switch (e->type()) {
    case HEXA_8:  // bit-coded: x mirrored
      std::swap(nodes[0], nodes[1]);
      std::swap(nodes[2], nodes[3]);
      std::swap(nodes[4], nodes[5]);
      std::swap(nodes[6], nodes[7]);
      break;
    case PENTA_6:
      std::swap(nodes[1], nodes[2]);
      std::swap(nodes[4], nodes[5]);
      break;
    case PYRA_5:
      std::swap(nodes[1], nodes[3]);
      break;
    default:
      std::swap(nodes[1], nodes[2]);
      break;
  }
  const int number = e->number();
  const int family = e->id();
  e->disconnect(0);
  e->connect(nodes, number, family);
}

// How many of the element's faces a neighbour runs the same way round (it should run each one
// the other way) and how many the other way.
struct face_turns {
  int same = 0, opposite = 0;
};
face_turns turns_against_neighbours(element* e) {
  struct probe {
    element* e;
    face_turns t;
  } p{e, {}};
  (void)e->enumerate_oriented_faces(
      [](base_vertex** f, int n, void* u) {
        auto& p = *static_cast<probe*>(u);
        if (n != 3 && n != 4) return 0;
        element* on[3];
        if (elements_holding(f, n, on, 3) != 2) return 0;
        element* other = on[0] == p.e ? on[1] : on[0];
        struct look {
          base_vertex** f;
          int n;
          int found = 0;
        } l{f, n};
        (void)other->enumerate_oriented_faces(
            [](base_vertex** g, int m, void* u2) {
              auto& l = *static_cast<look*>(u2);
              if (m != l.n || l.found) return 0;
              for (int i = 0; i < m; ++i)
                if (g[i] == l.f[0]) {
                  for (int j = 1; j < m; ++j) {
                    bool held = false;
                    for (int k = 0; k < m && !held; ++k) held = g[k] == l.f[j];
                    if (!held) return 0;
                  }
                  l.found = g[(i + 1) % m] == l.f[1] ? 2 : 1;
                  return 0;
                }
              return 0;
            },
            &l);
        if (l.found == 2) ++p.t.same;
        if (l.found == 1) ++p.t.opposite;
        return 0;
      },
      &p);
  return p.t;
}

// A folded element that is inside out even with every corner at home was turned by its folded
// points: it is turned the way the grid turns it. Elements turned together (a sheet of them along
// a thin part) agree with each other afterwards; one that then runs the same way as its
// neighbours on more faces than not is turned back. Answers how many stay turned.
int turn_by_homes(const std::vector<element*>& folded, const vertex_homes& homes) {
  std::vector<element*> turned;
  for (element* e : folded)
    if (!positive_at_homes(e, homes, false) && positive_at_homes(e, homes, true)) {
      turn_over(e);
      turned.push_back(e);
    }
  int kept = 0;
  for (element* e : turned) {
    const face_turns t = turns_against_neighbours(e);
    if (t.same > t.opposite)
      turn_over(e);
    else
      ++kept;
  }
  return kept;
}

// The elements of the list still non-positive and those around the moved vertices that now
// are: a move changes no element that does not hold the vertex.
std::vector<element*> still_folded(const std::vector<element*>& folded, const std::vector<base_vertex*>& moved) {
  std::vector<element*> candidates = folded;
  std::vector<element*> around;
  elements_around(moved, around);
  candidates.insert(candidates.end(), around.begin(), around.end());
  std::vector<element*> out;
  std::unordered_set<const element*> seen;
  for (element* e : candidates)
    if (seen.insert(e).second && !volume_element_positive(e)) out.push_back(e);
  return out;
}

}  // namespace

bool volume_element_positive(const element* e) {
  const int type = e->type();
  if (!((volume_types >> type) & 1u)) return true;
  vec3 p[8];
  for (int k = 0; k < e->n_verts(); ++k) p[k] = e->vert(file_corner(type, k))->position();
  bool corners = true;
  const double v6 = element_volume6(p, type, &corners);
  return corners && v6 > 0;
}

namespace {

bool same_corners(const element* a, const element* b) {
  if (a->type() != b->type() || a->n_verts() != b->n_verts()) return false;
  for (int i = 0; i < a->n_verts(); ++i) {
    bool held = false;
    for (int j = 0; j < b->n_verts() && !held; ++j) held = a->vert(i) == b->vert(j);
    if (!held) return false;
  }
  return true;
}

// Whether h has a face on exactly the n vertices f.
bool has_face(element* h, base_vertex* const* f, int n) {
  struct look {
    base_vertex* const* f;
    int n;
    bool found = false;
  } l{f, n};
  (void)h->enumerate_faces(
      [](base_vertex** g, int m, void* u) {
        auto& l = *static_cast<look*>(u);
        if (l.found || m != l.n) return 0;
        for (int i = 0; i < m; ++i) {
          bool held = false;
          for (int j = 0; j < m && !held; ++j) held = g[j] == l.f[i];
          if (!held) return 0;
        }
        l.found = true;
        return 0;
      },
      &l);
  return l.found;
}

// Whether no volume element but e and other has a face of e.
bool faces_between(element* e, element* other) {
  struct probe {
    element* e;
    element* other;
    bool ok = true;
  } p{e, other};
  (void)e->enumerate_faces(
      [](base_vertex** f, int n, void* u) {
        auto& p = *static_cast<probe*>(u);
        element* h;
        for (int i = vertex_incidence_first(f[0], h); h && p.ok; i = vertex_incidence_next(h, i))
          if (h != p.e && h != p.other && is_volume(h) && has_face(h, f, n)) p.ok = false;
        return 0;
      },
      &p);
  return p.ok;
}

double orient(const vec3& a, const vec3& b, const vec3& c, const vec3& d) { return (b - a).dot((c - a).cross(d - a)); }

}  // namespace

int mend_folded_pairs(unstruct_mesh& mesh, int threads) {
  std::vector<element*> folded = non_positive_elements(mesh, threads);
  std::unordered_set<const element*> gone;
  int mended = 0;
  for (element* e : folded) {
    if (gone.count(e)) continue;
    // A partner: a volume element at e's first corner on the same corners, or for a pyramid one
    // on the same base.
    element* twin = nullptr;
    element* base_mate = nullptr;
    element* g;
    for (int i = vertex_incidence_first(e->vert(0), g); g; i = vertex_incidence_next(g, i)) {
      if (g == e || !is_volume(g) || gone.count(g)) continue;
      if (same_corners(e, g)) twin = g;
      if (e->type() == PYRA_5 && g->type() == PYRA_5 && g->vert(4) != e->vert(4)) {
        base_vertex* base[4] = {e->vert(0), e->vert(1), e->vert(2), e->vert(3)};
        bool all = true;
        for (base_vertex* b : base) {
          bool held = false;
          for (int k = 0; k < 4 && !held; ++k) held = g->vert(k) == b;
          all = all && held;
        }
        if (all) base_mate = g;
      }
    }
    if (twin && faces_between(e, twin)) {
      gone.insert(e);
      gone.insert(twin);
      (void)delete_mesh_element(mesh, e, nullptr);
      (void)delete_mesh_element(mesh, twin, nullptr);
      mended += 2;
      continue;
    }
    if (!base_mate || !volume_element_positive(base_mate)) continue;
    base_vertex* base[4] = {base_mate->vert(0), base_mate->vert(1), base_mate->vert(2), base_mate->vert(3)};
    bool base_free = true;
    element* h;
    for (int i = vertex_incidence_first(base[0], h); h && base_free; i = vertex_incidence_next(h, i))
      if (h != e && h != base_mate && is_volume(h) && has_face(h, base, 4)) base_free = false;
    if (!base_free) continue;
    // The tetrahedra over the base's edges between the apexes, turned alike (the mate's base
    // cycle), all of one sign: then they fill what the two pyramids folded over.
    base_vertex* inner = base_mate->vert(4);
    base_vertex* outer = e->vert(4);
    int sign = 0;
    bool one_sign = true;
    for (int k = 0; k < 4 && one_sign; ++k) {
      const double o = orient(base[k]->position(), base[(k + 1) % 4]->position(), inner->position(), outer->position());
      const int s = o > 0 ? 1 : o < 0 ? -1 : 0;
      one_sign = s != 0 && (sign == 0 || s == sign);
      sign = s;
    }
    if (!one_sign) continue;
    // The faces between the tetrahedra are new: no element may hold one already, nor may the
    // two pyramids share a side (the tetrahedron there would have no volume).
    bool fresh = true;
    for (int k = 0; k < 4 && fresh; ++k) {
      base_vertex* inside[3] = {base[k], inner, outer};
      element* h;
      for (int i = vertex_incidence_first(base[k], h); h && fresh; i = vertex_incidence_next(h, i))
        if (h != e && h != base_mate && is_volume(h) && has_face(h, inside, 3)) fresh = false;
    }
    if (!fresh) continue;
    const int family = base_mate->id(), folded_family = e->id();
    base_vertex* was[2][5];
    for (int k = 0; k < 5; ++k) {
      was[0][k] = e->vert(k);
      was[1][k] = base_mate->vert(k);
    }
    (void)delete_mesh_element(mesh, e, nullptr);
    (void)delete_mesh_element(mesh, base_mate, nullptr);
    element* made[4] = {};
    for (int k = 0; k < 4; ++k) {
      base_vertex* t[4] = {base[k], base[(k + 1) % 4], inner, outer};
      made[k] = create_volume_element(mesh, 4, t, family, 1);
    }
    // Every face of the tetrahedra on two elements at most, else the pair is put back.
    bool shared_right = true;
    for (element* t : made) {
      if (!t) {
        shared_right = false;
        continue;
      }
      for (int k = 0; k < 4 && shared_right; ++k) {
        base_vertex* f[3];
        for (int j = 0, m = 0; j < 4; ++j)
          if (j != k) f[m++] = t->vert(j);
        int holding = 0;
        element* h;
        for (int i = vertex_incidence_first(f[0], h); h; i = vertex_incidence_next(h, i))
          if (is_volume(h) && has_face(h, f, 3)) ++holding;
        shared_right = holding <= 2;
      }
    }
    if (!shared_right) {
      for (element* t : made)
        if (t) (void)delete_mesh_element(mesh, t, nullptr);
      mesh.new_element(PYRA_5)->connect(was[0], next_element_number(mesh), folded_family);
      mesh.new_element(PYRA_5)->connect(was[1], next_element_number(mesh), family);
      continue;
    }
    gone.insert(e);
    gone.insert(base_mate);
    mended += 2;
  }
  if (mended > 0) {
    delete_loose_vertices(mesh);
    message_printer()("Num. of folded elements mended with their partners = %d\n", mended);
  }
  return mended;
}

namespace {

// How many faces of e another volume element shares, and how many it has.
struct face_sharing {
  int shared = 0, faces = 0;
};
face_sharing faces_shared(element* e) {
  struct probe {
    element* e;
    face_sharing s;
  } p{e, {}};
  (void)e->enumerate_faces(
      [](base_vertex** f, int n, void* u) {
        auto& p = *static_cast<probe*>(u);
        ++p.s.faces;
        element* h;
        for (int i = vertex_incidence_first(f[0], h); h; i = vertex_incidence_next(h, i))
          if (h != p.e && is_volume(h) && has_face(h, f, n)) {
            ++p.s.shared;
            break;
          }
        return 0;
      },
      &p);
  return p.s;
}

// Whether some face of e is on no other volume element: e lies at the walls.
bool has_open_face(element* e) {
  const face_sharing s = faces_shared(e);
  return s.shared < s.faces;
}

}  // namespace

int remove_loose_folded_elements(unstruct_mesh& mesh, int threads) {
  std::vector<element*> loose;
  for (element* e : non_positive_elements(mesh, threads))
    if (faces_shared(e).shared == 0) loose.push_back(e);
  for (element* e : loose) (void)delete_mesh_element(mesh, e, nullptr);
  if (!loose.empty()) {
    delete_loose_vertices(mesh);
    message_printer()("Num. of loose folded elements removed = %d\n", static_cast<int>(loose.size()));
  }
  return static_cast<int>(loose.size());
}

folded_cut cut_out_folded_at_walls(unstruct_mesh& mesh, int threads) {
  folded_cut cut;
  std::vector<element*> folded = non_positive_elements(mesh, threads);
  std::unordered_set<const element*> gone;
  std::vector<base_vertex*> corners;
  std::vector<element*> star;
  for (element* e : folded) {
    if (gone.count(e)) continue;
    corners.clear();
    for (int k = 0; k < e->n_verts(); ++k) corners.push_back(e->vert(k));
    elements_around(corners, star);
    bool at_wall = false;
    for (element* h : star) at_wall = at_wall || has_open_face(h);
    if (!at_wall) continue;
    ++cut.folded;
    for (element* h : star) {
      gone.insert(h);
      (void)delete_mesh_element(mesh, h, nullptr);
      ++cut.removed;
    }
  }
  if (cut.removed > 0) {
    delete_loose_vertices(mesh);
    message_printer()("Num. of folded elements cut out at the walls = %d (%d elements removed)\n", cut.folded,
                      cut.removed);
  }
  return cut;
}

untangle_counts untangle_folded_elements(unstruct_mesh& mesh, int threads, const vertex_homes* homes,
                                         const untangle_limits& limits) {
  untangle_counts counts;
  std::vector<element*> folded = non_positive_elements(mesh, threads);
  counts.folded_before = static_cast<int>(folded.size());
  // A folded element that runs its faces the way its neighbours do was turned by its folded
  // points; moving its corners would only fold it onto them.
  int turned = 0;
  for (element* e : folded) {
    const face_turns t = turns_against_neighbours(e);
    if (t.same > t.opposite) {
      turn_over(e);
      ++turned;
    }
  }
  if (homes) turned += turn_by_homes(folded, *homes);
  std::vector<base_vertex*> touched;
  if (turned > 0) folded = still_folded(folded, touched);
  vertex_star star;
  std::vector<base_vertex*> corners;
  // Each kept move lowers the count of non-positive elements around its vertices and leaves the
  // rest alone, so the rounds end; the cap bounds a long tail of small gains on large meshes.
  for (int round = 0; round < 12 && !folded.empty(); ++round) {
    corners.clear();
    for (element* e : folded)
      for (int k = 0; k < e->n_verts(); ++k) corners.push_back(e->vert(k));
    // In first-seen order, each once: the result does not depend on pointer values.
    std::vector<base_vertex*> once;
    std::unordered_set<const base_vertex*> seen;
    for (base_vertex* v : corners)
      if (seen.insert(v).second) once.push_back(v);
    int moved = 0;
    touched.clear();
    for (base_vertex* v : once)
      if (relocate(v, star, homes, limits)) {
        touched.push_back(v);
        ++moved;
      }
    folded = still_folded(folded, touched);
    touched.clear();
    if (homes)
      for (element* e : folded)
        if (!volume_element_positive(e) && retreat_home(e, *homes, touched)) ++moved;
    folded = still_folded(folded, touched);
    touched.clear();
    for (element* e : folded)
      if (!volume_element_positive(e) && relax_patch(e, star, touched, limits)) ++moved;
    folded = still_folded(folded, touched);
    counts.moved += moved;
    if (moved == 0) break;
  }
  counts.folded_after = static_cast<int>(folded.size());
  const int mended = counts.folded_before - counts.folded_after;
  if (mended > 0) message_printer()("Num. of folded elements untangled = %d\n", mended);
  return counts;
}

}  // namespace gridbrick
