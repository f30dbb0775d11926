// The relaxation of inner vertices by the shape of their elements.
#include "cartesian/fitting/shape_relaxation.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <unordered_set>
#include <vector>

#include "mesh/element.h"
#include "mesh/element_facts.h"
#include "mesh/element_type.h"
#include "mesh/unstruct_mesh.h"

namespace gridbrick {

namespace {

// A pass never takes more than this many improving moves of one vertex in one sweep.
constexpr int k_moves_per_vertex = 3;
// A move must lower the energy around the vertex by this part of it to be taken.
constexpr double k_gain = 1e-6;
// A poor element is let fall to the worst of the mesh, but not to this: a shape near 0 by the
// corners seen from the vertices' mean may be a fold seen from the solver's cell centre.
constexpr double k_lowest_poor = 0.05;

// The signed mean ratio of the tetrahedron a, b, c, d.
double mean_ratio(const vec3& a, const vec3& b, const vec3& c, const vec3& d) {
  const vec3 u = b - a, v = c - a, w = d - a;
  const double six_v = u.cross(v).dot(w);
  const double edges = u.dot(u) + v.dot(v) + w.dot(w) + (c - b).length2() + (d - b).length2() + (d - c).length2();
  if (!(edges > 0.0)) return -1.0;
  const double r = std::cbrt(0.5 * std::fabs(six_v));
  const double q = 12.0 * r * r / edges;
  return six_v > 0.0 ? q : -q;
}

template <class Tet>
double corner_shape(int type, const vec3* p, Tet tet) {
  double worst = 1.0;
  switch (type) {
    case TETRA_4:
      return tet(p[0], p[1], p[2], p[3]);
    case PYRA_5:
      for (int i = 0; i < 4; ++i) worst = std::min(worst, tet(p[i], p[(i + 1) % 4], p[(i + 3) % 4], p[4]));
      return worst;
    case PENTA_6: {
      static constexpr int k_corners[6][4] = {{0, 1, 2, 3}, {1, 2, 0, 4}, {2, 0, 1, 5},
                                              {3, 5, 4, 0}, {4, 3, 5, 1}, {5, 4, 3, 2}};
      for (const auto& k : k_corners) worst = std::min(worst, tet(p[k[0]], p[k[1]], p[k[2]], p[k[3]]));
      return worst;
    }
    case HEXA_8:
      // Each corner with its three edge neighbours (bit-coded: a xor 1, 2, 4), right-handed.
      for (int a = 0; a < 8; ++a) {
        const bool odd = ((a & 1) ^ ((a >> 1) & 1) ^ ((a >> 2) & 1)) != 0;
        worst = std::min(worst, tet(p[a], p[a ^ (odd ? 2 : 1)], p[a ^ (odd ? 1 : 2)], p[a ^ 4]));
      }
      return worst;
    default:
      return 1.0;
  }
}

// The faces of each type as cycles whose normal points out of an element with positive corners.
struct face_cycles {
  int n = 0;
  int size[6] = {};
  int v[6][4] = {};
};

face_cycles faces_of(int type) {
  face_cycles f;
  const auto add = [&f](std::initializer_list<int> c) {
    int k = 0;
    for (int x : c) f.v[f.n][k++] = x;
    f.size[f.n++] = k;
  };
  switch (type) {
    case TETRA_4:  // (1 - 0) x (2 - 0) points to 3
      add({0, 2, 1}), add({0, 1, 3}), add({1, 2, 3}), add({2, 0, 3});
      break;
    case PYRA_5:  // (1 - 0) x (3 - 0) points to the apex
      add({0, 3, 2, 1}), add({0, 1, 4}), add({1, 2, 4}), add({2, 3, 4}), add({3, 0, 4});
      break;
    case PENTA_6:  // (1 - 0) x (2 - 0) points to 3
      add({0, 2, 1}), add({3, 4, 5}), add({0, 1, 4, 3}), add({1, 2, 5, 4}), add({2, 0, 3, 5});
      break;
    case HEXA_8:  // bit-coded corners: (1 - 0) x (2 - 0) points to 4
      add({0, 2, 3, 1}), add({4, 5, 7, 6}), add({0, 1, 5, 4}), add({2, 6, 7, 3}), add({0, 4, 6, 2}), add({1, 3, 7, 5});
      break;
    default:
      break;
  }
  return f;
}

// The worst of the tetrahedra each face edge makes with the face's middle and the element's: the
// solver splits its cells so, and a negative one is a fold it refuses.
template <class Tet>
double face_tets_shape(int type, const vec3* p, int n, Tet tet) {
  static const face_cycles cycles[4] = {faces_of(TETRA_4), faces_of(PYRA_5), faces_of(PENTA_6), faces_of(HEXA_8)};
  const face_cycles& f = cycles[type == TETRA_4 ? 0 : type == PYRA_5 ? 1 : type == PENTA_6 ? 2 : 3];
  vec3 centre;
  for (int i = 0; i < n; ++i) centre += p[i];
  centre = centre * (1.0 / n);
  double worst = 1.0;
  for (int k = 0; k < f.n; ++k) {
    vec3 mid;
    for (int i = 0; i < f.size[k]; ++i) mid += p[f.v[k][i]];
    mid = mid * (1.0 / f.size[k]);
    for (int i = 0; i < f.size[k]; ++i) {
      const vec3& a = p[f.v[k][i]];
      const vec3& b = p[f.v[k][(i + 1) % f.size[k]]];
      // Outward: (b - a) x (mid - a) points away from the centre.
      worst = std::min(worst, tet(a, mid, b, centre));
    }
  }
  return worst;
}

bool shaped_type(int type) { return element_linear_volume_nodes(type) != 0; }

// The worst twist of the element's four-sided faces, as the solver's check takes it: the cosine
// between the face's normal (its triangles about its middle) and each such triangle's normal. 1
// for a flat face, below 0 where a face folds.
template <bool screen>
double quad_twist(int type, const vec3* p) {
  static const face_cycles cycles[3] = {faces_of(PYRA_5), faces_of(PENTA_6), faces_of(HEXA_8)};
  const face_cycles& f = cycles[type == PYRA_5 ? 0 : type == PENTA_6 ? 1 : 2];
  double worst = 1.0;
  for (int k = 0; k < f.n; ++k) {
    if (f.size[k] != 4) continue;
    const vec3 q[4] = {p[f.v[k][0]], p[f.v[k][1]], p[f.v[k][2]], p[f.v[k][3]]};
    const vec3 mid = (q[0] + q[1] + q[2] + q[3]) * 0.25;
    vec3 t[4], normal;
    for (int i = 0; i < 4; ++i) normal += (t[i] = (q[(i + 1) % 4] - q[i]).cross(mid - q[i]));
    const double ln2 = normal.length2();
    if (!(ln2 > 0.0)) return -1.0;
    for (const vec3& ti : t) {
      const double lt2 = ti.length2();
      if (!(lt2 > 0.0)) continue;
      const double dot = normal.dot(ti);
      if (screen) {
        // Below the poor bar, without roots: 0 for poor, 1 for sound.
        if (dot <= 0.0 || dot * dot < k_poor_shape * k_poor_shape * ln2 * lt2) return 0.0;
      } else {
        worst = std::min(worst, dot / std::sqrt(ln2 * lt2));
      }
    }
  }
  return worst;
}

double shape_of(int type, const vec3* p, int n) {
  const double corners = corner_shape(type, p, mean_ratio);
  if (type == TETRA_4) return corners;
  return std::min({corners, face_tets_shape(type, p, n, mean_ratio), quad_twist<false>(type, p)});
}

// 1 when the tetrahedron's mean ratio is at least k_poor_shape, else 0: the test without the cube
// root (q >= t when 0.5 |6 V| >= (t E / 12)^(3/2), E the sum of squared edges).
double sound_tetra(const vec3& a, const vec3& b, const vec3& c, const vec3& d) {
  const vec3 u = b - a, v = c - a, w = d - a;
  const double six_v = u.cross(v).dot(w);
  if (!(six_v > 0.0)) return 0.0;
  const double edges = u.dot(u) + v.dot(v) + w.dot(w) + (c - b).length2() + (d - b).length2() + (d - c).length2();
  const double x = k_poor_shape * edges / 12.0;
  return 0.5 * six_v >= x * std::sqrt(x) ? 1.0 : 0.0;
}

// Whether the element is poor, without the cube roots of its shape.
bool poor_element_shape(const element* e) {
  if (!shaped_type(e->type())) return false;
  vec3 p[8];
  const int n = e->n_verts();
  for (int k = 0; k < n; ++k) p[k] = e->vert(k)->position();
  if (corner_shape(e->type(), p, sound_tetra) < 1.0) return true;
  if (e->type() == TETRA_4) return false;
  return face_tets_shape(e->type(), p, n, sound_tetra) < 1.0 || quad_twist<true>(e->type(), p) < 1.0;
}

// Volume elements of one family alone around v: a vertex between two materials lies on the wall
// that parts them, shells or not, and would carry volume from one to the other.
bool inner_vertex(const base_vertex* v) {
  if (v->dim() != 3) return false;
  element* e;
  int volumes = 0, family = 0;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
    if (e->topo_dim() != 3) return false;
    if (volumes++ == 0) family = e->id();
    else if (e->id() != family) return false;
  }
  return volumes > 0;
}

// The shapes of the volume elements around v with v at x (in incidence order).
// Two entries an element: its shape and the shape of its corners alone.
void shapes_around(const base_vertex* v, const vec3& x, std::vector<double>& out) {
  out.clear();
  element* e;
  vec3 p[8];
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
    if (!shaped_type(e->type())) continue;
    const int n = e->n_verts();
    for (int k = 0; k < n; ++k) p[k] = e->vert(k) == v ? x : e->vert(k)->position();
    const double corners = corner_shape(e->type(), p, mean_ratio);
    out.push_back(e->type() == TETRA_4 ? corners
                                       : std::min({corners, face_tets_shape(e->type(), p, n, mean_ratio),
                                                   quad_twist<false>(e->type(), p)}));
    out.push_back(corners);
  }
}

// The lowest a shape may fall to from `was`: a sound one to the poor bar, a poor one to the floor
// (the worst of the mesh when the sweep began, but not below k_lowest_poor) or to what it was.
double lowest_from(double was, double floor) {
  return was >= k_poor_shape ? k_poor_shape : std::min(was, std::max(floor, k_lowest_poor));
}

// What a vertex move minimises: the sum of the inverse shapes (so the worst weighs most), infinite
// when a move lowers an element's shape, or its corners' alone, past lowest_from (an element
// folded across a face may not fold at a corner too).
double energy_of(const std::vector<double>& now, const std::vector<double>& before, double floor) {
  double sum = 0.0;
  for (std::size_t i = 0; i + 1 < now.size(); i += 2) {
    const double q = now[i];
    if (q < lowest_from(before[i], floor) || now[i + 1] < lowest_from(before[i + 1], floor))
      return std::numeric_limits<double>::infinity();
    sum += q > 1e-12 ? 1.0 / q : 1e12 * (2.0 - q);
  }
  return sum;
}

// The middle of v's neighbours (each corner of an element around v but v, counted once per
// element) and the mean distance to them.
vec3 middle_of_neighbours(const base_vertex* v, double* reach) {
  vec3 sum;
  int n = 0;
  double dist = 0.0;
  const vec3 p = v->position();
  element* e;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
    for (int k = 0; k < e->n_verts(); ++k) {
      if (e->vert(k) == v) continue;
      const vec3 q = e->vert(k)->position();
      sum += q;
      dist += (q - p).length();
      ++n;
    }
  }
  *reach = n ? dist / n : 0.0;
  return n ? sum * (1.0 / n) : p;
}

// Moves v to the best of its trial points while that lowers its energy; true when it moved.
bool relax_vertex_by_shape(base_vertex* v, double floor, std::vector<double>& before, std::vector<double>& trial_shapes) {
  bool moved = false;
  for (int m = 0; m < k_moves_per_vertex; ++m) {
    const vec3 p = v->position();
    shapes_around(v, p, before);
    const double now = energy_of(before, before, floor);
    double reach = 0.0;
    const vec3 mid = middle_of_neighbours(v, &reach);
    if (!(reach > 0.0)) return moved;
    vec3 best = p;
    double best_e = now;
    const auto trial = [&](const vec3& x) {
      shapes_around(v, x, trial_shapes);
      const double e = energy_of(trial_shapes, before, floor);
      if (e < best_e * (1.0 - k_gain)) {
        best_e = e;
        best = x;
      }
    };
    for (const double t : {1.0, 0.5, 0.25}) trial(p + (mid - p) * t);
    for (const double h : {0.1, 0.025})
      for (int a = 0; a < 3; ++a)
        for (const double s : {-1.0, 1.0}) {
          vec3 x = p;
          x.pt[a] += s * h * reach;
          trial(x);
        }
    if (!(best_e < now * (1.0 - k_gain))) return moved;
    v->set_position(best);
    moved = true;
  }
  return moved;
}

// A poor volume element and its shape.
struct poor_element {
  element* e;
  double shape;
};

// The worst shape of the volume elements (all the others are sound) and how many are poor.
struct shape_census {
  double worst = 1.0;
  long poor = 0;
  [[nodiscard]] bool better_than(const shape_census& o) const {
    return worst >= o.worst && (poor < o.poor || worst > o.worst);
  }
};

shape_census census_of(const std::vector<poor_element>& poor) {
  shape_census c;
  for (const poor_element& p : poor) c.worst = std::min(c.worst, p.shape);
  c.poor = static_cast<long>(poor.size());
  return c;
}

}  // namespace

double element_shape(const element* e) {
  if (!shaped_type(e->type())) return 1.0;
  vec3 p[8];
  const int n = e->n_verts();
  for (int k = 0; k < n; ++k) p[k] = e->vert(k)->position();
  return shape_of(e->type(), p, n);
}

int relax_poor_element_vertices(unstruct_mesh& uns, int max_sweeps) {
  // The nodes of couplings stay where their coarse faces put them.
  std::unordered_set<const base_vertex*> coupled;
  uns.enumerate_couplings([](coupling_info* c, void* u) {
    auto* set = static_cast<std::unordered_set<const base_vertex*>*>(u);
    for (int i = 0, n = c->n_coarse_entries(); i < n; ++i)
      if (c->coarse[i]) set->insert(c->coarse[i]);
    for (int i = 0, n = c->n_fine_entries(); i < n; ++i)
      if (c->fine[i]) set->insert(c->fine[i]);
  }, &coupled);
  // The poor elements are found once; a sweep changes only the elements around the vertices it
  // tries, whose shapes are taken again after it.
  std::vector<poor_element> poor;
  (void)uns.enumerate_elements(0, [](element* e, void* u) {
    if (e->topo_dim() != 3 || !poor_element_shape(e)) return;
    if (const double s = element_shape(e); s < k_poor_shape) static_cast<std::vector<poor_element>*>(u)->push_back({e, s});
  }, &poor);
  int moves = 0;
  std::vector<double> before, trial;
  shape_census was = census_of(poor);
  std::unordered_set<const base_vertex*> seen;
  std::unordered_set<const element*> in_touched;
  std::vector<base_vertex*> order;  // the vertices tried, in the order of their poor elements
  std::vector<element*> touched;    // the volume elements around them, each once
  std::vector<vec3> at;
  std::vector<poor_element> next;
  for (int sweep = 0; sweep < max_sweeps && !poor.empty(); ++sweep) {
    seen.clear();
    order.clear();
    for (const poor_element& p : poor)
      for (int k = 0; k < p.e->n_verts(); ++k) {
        base_vertex* v = p.e->vert(k);
        if (coupled.count(v) || !inner_vertex(v) || !seen.insert(v).second) continue;
        order.push_back(v);
      }
    if (order.empty()) break;
    in_touched.clear();
    touched.clear();
    for (const base_vertex* v : order) {
      element* e;
      for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i))
        if (e->topo_dim() == 3 && in_touched.insert(e).second) touched.push_back(e);
    }
    at.clear();
    for (const base_vertex* v : order) at.push_back(v->position());
    int moved = 0;
    for (base_vertex* v : order) moved += relax_vertex_by_shape(v, was.worst, before, trial) ? 1 : 0;
    if (moved == 0) break;
    next.clear();
    for (const poor_element& p : poor)
      if (!in_touched.count(p.e)) next.push_back(p);
    for (element* e : touched)
      if (poor_element_shape(e))
        if (const double s = element_shape(e); s < k_poor_shape) next.push_back({e, s});
    // A sweep is kept only when the worst shape stays and the poor elements get fewer (or the
    // worst better): else the vertices go back and the pass ends.
    const shape_census now = census_of(next);
    if (!now.better_than(was)) {
      for (std::size_t i = 0; i < order.size(); ++i) order[i]->set_position(at[i]);
      break;
    }
    poor.swap(next);
    was = now;
    moves += moved;
  }
  return moves;
}

}  // namespace gridbrick
