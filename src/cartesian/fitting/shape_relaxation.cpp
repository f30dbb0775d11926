// The relaxation of inner vertices by the shape of their elements: one vertex at a time, then two
// of a poor element together; and the relaxation of inner vertices against the faces a
// finite-volume solver's check finds past its bars.
#include "cartesian/fitting/shape_relaxation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cartesian/fitting/solver_cell_measures.h"
#include "mesh/element.h"
#include "mesh/element_facts.h"
#include "mesh/element_scan.h"
#include "mesh/element_type.h"
#include "mesh/unstruct_mesh.h"
#include "utils/gridbrick_error.h"
#include "utils/threads.h"

namespace gridbrick {

namespace {

// A pass never takes more than this many improving moves of one vertex in one sweep.
constexpr int k_moves_per_vertex = 3;
// A move must lower the energy around the vertex by this part of it to be taken.
constexpr double k_gain = 1e-6;
// A poor element is let fall to the worst of the mesh, but not to this: a shape near 0 by the
// corners seen from the vertices' mean may be a fold seen from the solver's cell centre.
constexpr double k_lowest_poor = 0.05;

// Six times the signed volume of the tetrahedron a, b, c, d and the sum of its squared edges.
struct tet_measures {
  double six_v, edges;
};

tet_measures measures_of(const vec3& a, const vec3& b, const vec3& c, const vec3& d) {
  const vec3 u = b - a, v = c - a, w = d - a;
  return {u.cross(v).dot(w),
          u.dot(u) + v.dot(v) + w.dot(w) + (c - b).length2() + (d - b).length2() + (d - c).length2()};
}

// The signed mean ratio 12 (3 V)^(2/3) / E of a tetrahedron of those measures.
double mean_ratio_of(const tet_measures& m) {
  if (!(m.edges > 0.0)) return -1.0;
  const double r = std::cbrt(0.5 * std::fabs(m.six_v));
  const double q = 12.0 * r * r / m.edges;
  return m.six_v > 0.0 ? q : -q;
}

// The signed mean ratio of the tetrahedron a, b, c, d.
double mean_ratio(const vec3& a, const vec3& b, const vec3& c, const vec3& d) {
  return mean_ratio_of(measures_of(a, b, c, d));
}

// The least of the mean ratios of up to k_max tetrahedra (and 1), bit for bit what a running
// minimum of mean_ratio gives, with few cube roots: the cube of a mean ratio over 1728 is the
// root-free (3 V)^2 / E^3 (signed), which orders the tetrahedra alike, so only those whose cube
// lies within a rounding margin of the least cube are taken by the root. A measure the cube
// cannot carry (no edge length, an overflow or underflow of E^3, a square of the volume out of
// range) is always taken by the root.
class least_mean_ratio {
 public:
  static constexpr int k_max = 24;  // a hexahedron's face-centre tetrahedra, the most any element has

  void add(const tet_measures& m) {
    GB_ASSERT(n_ < k_max);
    m_[n_++] = m;
  }

  // The tetrahedron functor corner_shape takes: records, answers 1.
  [[nodiscard]] auto adder() {
    return [this](const vec3& a, const vec3& b, const vec3& c, const vec3& d) {
      add(measures_of(a, b, c, d));
      return 1.0;
    };
  }

  [[nodiscard]] double least() const {
    double cube[k_max];
    bool root[k_max];
    double least_cube = std::numeric_limits<double>::infinity();
    for (int i = 0; i < n_; ++i) {
      const double h = 0.5 * std::fabs(m_[i].six_v), e3 = m_[i].edges * m_[i].edges * m_[i].edges, h2 = h * h;
      // Where E^3 or h^2 leave the normal range the cube's order is not the mean ratio's.
      root[i] = !(m_[i].edges > 0.0) || !(e3 > k_tiny && e3 < k_huge) || !(h2 < k_huge) || (h > 0.0 && h2 < k_tiny);
      if (root[i]) continue;
      const double t = h2 / e3;
      cube[i] = m_[i].six_v > 0.0 ? t : -t;
      least_cube = std::min(least_cube, cube[i]);
    }
    // The cube and the root each carry a few units of rounding; this margin is far above both.
    const double bar = least_cube + 1e-9 * std::fabs(least_cube) + k_tiny;
    double worst = 1.0;
    for (int i = 0; i < n_; ++i)
      if (root[i] || cube[i] <= bar) worst = std::min(worst, mean_ratio_of(m_[i]));
    return worst;
  }

 private:
  static constexpr double k_tiny = 1e-280;
  static constexpr double k_huge = 1e280;
  tet_measures m_[k_max];
  int n_ = 0;
};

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

// corner_shape by mean ratio, with the cube roots least_mean_ratio spares.
double corner_mean_ratio(int type, const vec3* p) {
  if (type == TETRA_4) return mean_ratio(p[0], p[1], p[2], p[3]);
  least_mean_ratio m;
  (void)corner_shape(type, p, m.adder());
  return m.least();
}

// The tetrahedra each face edge (a, b) makes with the face's middle and the element's, (a, mid,
// b, centre), outward: the solver splits its cells so, and a negative one is a fold it refuses.
// Calls take(m) with the measures of each, face by face and edge by edge in cycle order, while
// take answers true. The tetrahedra share their edges with their neighbours: each difference and
// its square is taken once, the same values measures_of takes of each (a difference turned round
// is the same number negated).
template <class Take>
void for_each_face_tet(int type, const vec3* p, int n, Take take) {
  const element_face_cycles& f = element_faces(type);
  vec3 centre;
  for (int i = 0; i < n; ++i) centre += p[i];
  centre = centre * (1.0 / n);
  vec3 to_centre[8];
  double to_centre2[8];
  for (int i = 0; i < n; ++i) {
    to_centre[i] = centre - p[i];
    to_centre2[i] = to_centre[i].length2();
  }
  for (int k = 0; k < f.n; ++k) {
    const int size = f.size[k];
    vec3 mid;
    for (int i = 0; i < size; ++i) mid += p[f.v[k][i]];
    mid = mid * (1.0 / size);
    vec3 to_mid[4];
    double to_mid2[4];
    for (int i = 0; i < size; ++i) {
      to_mid[i] = mid - p[f.v[k][i]];
      to_mid2[i] = to_mid[i].length2();
    }
    const double mid_to_centre2 = (centre - mid).length2();
    for (int i = 0; i < size; ++i) {
      const int j = (i + 1) % size, a = f.v[k][i], b = f.v[k][j];
      const vec3 side = p[b] - p[a];
      const double edges = to_mid2[i] + side.length2() + to_centre2[a] + to_mid2[j] + mid_to_centre2 + to_centre2[b];
      if (!take(tet_measures{to_mid[i].cross(side).dot(to_centre[a]), edges})) return;
    }
  }
}

// The least mean ratio of those tetrahedra (and 1).
double face_tets_mean_ratio(int type, const vec3* p, int n) {
  least_mean_ratio m;
  for_each_face_tet(type, p, n, [&m](const tet_measures& t) {
    m.add(t);
    return true;
  });
  return m.least();
}

bool shaped_type(int type) { return element_linear_volume_nodes(type) != 0; }

// The normals of a four-sided face's triangles about its middle (t, each side's with the middle)
// and their sum, the face's normal, as the solver's twist takes them.
void quad_face_triangles(const vec3* p, const int* corner, vec3 t[4], vec3& normal) {
  const vec3 q[4] = {p[corner[0]], p[corner[1]], p[corner[2]], p[corner[3]]};
  const vec3 mid = (q[0] + q[1] + q[2] + q[3]) * 0.25;
  for (int i = 0; i < 4; ++i) normal += (t[i] = (q[(i + 1) % 4] - q[i]).cross(mid - q[i]));
}

// Every triangle of the element's four-sided faces about their middles, handed with the dot of its
// normal and the face's and both squared lengths, while `visit` answers true; false when a face's
// normal vanishes (the face folded onto itself). Triangles of no area are passed over.
template <typename Visit>
bool for_each_twist_triangle(int type, const vec3* p, Visit&& visit) {
  const element_face_cycles& f = element_faces(type);
  for (int k = 0; k < f.n; ++k) {
    if (f.size[k] != 4) continue;
    vec3 t[4], normal;
    quad_face_triangles(p, f.v[k], t, normal);
    const double ln2 = normal.length2();
    if (!(ln2 > 0.0)) return false;
    for (const vec3& ti : t) {
      const double lt2 = ti.length2();
      if (!(lt2 > 0.0)) continue;
      if (!visit(normal.dot(ti), ln2, lt2)) return true;
    }
  }
  return true;
}

// The worst twist of the element's four-sided faces, as the solver's check takes it: the cosine
// between the face's normal (its triangles about its middle) and each such triangle's normal. 1
// for a flat face, below 0 where a face folds.
template <bool screen>
double quad_twist(int type, const vec3* p) {
  double worst = 1.0;
  const bool open = for_each_twist_triangle(type, p, [&worst](double dot, double ln2, double lt2) {
    if (screen) {
      // Below the poor bar, without roots: 0 for poor, 1 for sound.
      if (dot <= 0.0 || dot * dot < k_poor_shape * k_poor_shape * ln2 * lt2) {
        worst = 0.0;
        return false;
      }
    } else {
      worst = std::min(worst, dot / std::sqrt(ln2 * lt2));
    }
    return true;
  });
  return open ? worst : -1.0;
}

// The twist as quad_twist takes it, but for the triangles whose cosine is surely at least `bar` (by the squares,
// with a margin far above their rounding): no root is taken of those and they weigh as 1. The
// least of bar and the answer is the least of bar and the twist.
double quad_twist_below(int type, const vec3* p, double bar) {
  double worst = 1.0;
  const double bar2 = bar * bar * (1.0 + 1e-6);
  const bool open = for_each_twist_triangle(type, p, [&](double dot, double ln2, double lt2) {
    const double lhs = dot * dot, rhs = bar2 * ln2 * lt2;
    const bool above = bar <= 0.0 ? dot >= 0.0 : dot > 0.0 && std::isfinite(lhs) && std::isfinite(rhs) && lhs >= rhs;
    if (!above) worst = std::min(worst, dot / std::sqrt(ln2 * lt2));
    return true;
  });
  return open ? worst : -1.0;
}

double shape_of(int type, const vec3* p, int n) {
  const double corners = corner_mean_ratio(type, p);
  if (type == TETRA_4) return corners;
  const double faces = face_tets_mean_ratio(type, p, n);
  return std::min({corners, faces, quad_twist_below(type, p, std::min(corners, faces))});
}

// Whether a tetrahedron of those measures has a mean ratio of at least k_poor_shape: the test
// without the cube root (q >= t when 0.5 |6 V| >= (t E / 12)^(3/2), E the sum of squared edges).
bool sound_measures(const tet_measures& m) {
  if (!(m.six_v > 0.0)) return false;
  const double x = k_poor_shape * m.edges / 12.0;
  return 0.5 * m.six_v >= x * std::sqrt(x);
}

// 1 when the tetrahedron is sound by sound_measures, else 0.
double sound_tetra(const vec3& a, const vec3& b, const vec3& c, const vec3& d) {
  return sound_measures(measures_of(a, b, c, d)) ? 1.0 : 0.0;
}

// Whether the element is poor, without the cube roots of its shape.
bool poor_element_shape(const element* e) {
  if (!shaped_type(e->type())) return false;
  vec3 p[8];
  const int n = e->n_verts();
  for (int k = 0; k < n; ++k) p[k] = e->vert(k)->position();
  if (corner_shape(e->type(), p, sound_tetra) < 1.0) return true;
  if (e->type() == TETRA_4) return false;
  bool sound = true;
  for_each_face_tet(e->type(), p, n, [&sound](const tet_measures& t) { return sound = sound_measures(t); });
  return !sound || quad_twist<true>(e->type(), p) < 1.0;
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

// Calls visit(e, p, n) with the corners p of each shaped volume element around a or b (each
// once; b may be null), a's corner put at xa and b's at xb, in incidence order: a's elements,
// then those of b's without a. Stops when visit answers false.
template <class Visit>
void visit_shaped_around(const base_vertex* a, const vec3& xa, const base_vertex* b, const vec3& xb, Visit visit) {
  element* e;
  vec3 p[8];
  for (const base_vertex* v : {a, b}) {
    if (!v) break;
    for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
      if (!shaped_type(e->type())) continue;
      const int n = e->n_verts();
      bool around_a = false;
      for (int k = 0; k < n; ++k) {
        const base_vertex* c = e->vert(k);
        around_a = around_a || c == a;
        p[k] = c == a ? xa : c == b ? xb : c->position();
      }
      if (v == b && around_a) continue;
      if (!visit(e, p, n)) return;
    }
  }
}

// The shape of an element with corners p whose corners alone have the shape `corners`.
double shape_with_corners(int type, const vec3* p, int n, double corners) {
  if (type == TETRA_4) return corners;
  const double faces = face_tets_mean_ratio(type, p, n);
  return std::min({corners, faces, quad_twist_below(type, p, std::min(corners, faces))});
}

// The shapes of the volume elements around a or b (a at xa, b at xb; b may be null), in the
// order visit_shaped_around takes them. Two entries an element: its shape and the shape of its
// corners alone.
void shapes_around(const base_vertex* a, const vec3& xa, const base_vertex* b, const vec3& xb,
                   std::vector<double>& out) {
  out.clear();
  visit_shaped_around(a, xa, b, xb, [&out](const element* e, const vec3* p, int n) {
    const double corners = corner_mean_ratio(e->type(), p);
    out.push_back(shape_with_corners(e->type(), p, n, corners));
    out.push_back(corners);
    return true;
  });
}

// The lowest a shape may fall to from `was`: a sound one to the poor bar, a poor one to the floor
// (the worst of the mesh when the sweep began, but not below k_lowest_poor) or to what it was.
double lowest_from(double was, double floor) {
  return was >= k_poor_shape ? k_poor_shape : std::min(was, std::max(floor, k_lowest_poor));
}

// What one element of shape q adds to a vertex move's energy; it never grows as q does.
double term_of(double q) { return q > 1e-12 ? 1.0 / q : 1e12 * (2.0 - q); }

// What a vertex move minimises: the sum of the inverse shapes (so the worst weighs most), infinite
// when a move lowers an element's shape, or its corners' alone, past lowest_from (an element
// folded across a face may not fold at a corner too).
double energy_of(const std::vector<double>& now, const std::vector<double>& before, double floor) {
  double sum = 0.0;
  for (std::size_t i = 0; i + 1 < now.size(); i += 2) {
    const double q = now[i];
    if (q < lowest_from(before[i], floor) || now[i + 1] < lowest_from(before[i + 1], floor))
      return std::numeric_limits<double>::infinity();
    sum += term_of(q);
  }
  return sum;
}

// energy_of the shapes with a at xa and b at xb (b may be null) against the shapes before, taken
// element by element: a trial that folds or flattens an element past its floor, as most do, ends
// at that element and skips the shapes after it. The sum is energy_of's, term by term. A trial
// whose sum cannot end below `bound` ends as early, infinite too: a shape is at most its
// corners' (no shape is above 1), so each element still to come adds at least the term of its
// corners, and a rounded sum never falls as a term grows, nor as terms are added. The corners
// are taken first, all of them: most trials that fail fail by the bound, late, and the terms of
// the corners still to come end them before the faces of the last elements are taken.
double energy_at(const base_vertex* a, const vec3& xa, const base_vertex* b, const vec3& xb,
                 const std::vector<double>& before, double floor,
                 double bound = std::numeric_limits<double>::infinity()) {
  const bool bounded = bound < std::numeric_limits<double>::infinity();
  // The corners' shapes and terms of the elements, when they fit here (else each term still to
  // come is taken as 1, the least a term is).
  constexpr std::size_t k_kept = 64;
  const std::size_t count = before.size() / 2;
  const bool kept = count <= k_kept;
  double corners_of[k_kept], corner_term[k_kept];
  if (kept) {
    std::size_t j = 0;
    bool fell = false;
    visit_shaped_around(a, xa, b, xb, [&](const element* e, const vec3* p, int) {
      corners_of[j] = corner_mean_ratio(e->type(), p);
      if (corners_of[j] < lowest_from(before[2 * j + 1], floor)) return !(fell = true);
      ++j;
      return true;
    });
    if (fell) return std::numeric_limits<double>::infinity();
    GB_ASSERT(j == count);
    for (std::size_t k = 0; k < count; ++k) corner_term[k] = term_of(corners_of[k]);
  }
  double sum = 0.0;
  std::size_t i = 0;
  bool held = false;
  // The least the sum can end at when this element's term is at least `term`: the terms still to
  // come added in the order the sum takes them.
  const auto least_end = [&](double term) {
    double least = sum + term;
    if (kept) {
      for (std::size_t k = i / 2 + 1; k < count; ++k) least += corner_term[k];
    } else {
      for (std::size_t left = (before.size() - i) / 2 - 1; left > 0; --left) least += 1.0;
    }
    return least;
  };
  visit_shaped_around(a, xa, b, xb, [&](const element* e, const vec3* p, int n) {
    double corners;
    if (kept) {
      corners = corners_of[i / 2];
    } else {
      if (bounded && least_end(1.0) >= bound) return !(held = true);
      corners = corner_mean_ratio(e->type(), p);
    }
    if (corners < lowest_from(before[i + 1], floor)) return !(held = true);
    // The shape is at most its corners', and its term at least theirs.
    if (bounded && least_end(term_of(corners)) >= bound) return !(held = true);
    double q = corners;
    if (e->type() != TETRA_4) {
      // As shape_with_corners takes it, with the same two tests at the least of the corners and
      // the faces before the twist is taken: the shape is at most that least too.
      const double faces = face_tets_mean_ratio(e->type(), p, n);
      const double upper = std::min(corners, faces);
      if (upper < lowest_from(before[i], floor)) return !(held = true);
      if (bounded && least_end(term_of(upper)) >= bound) return !(held = true);
      q = std::min({corners, faces, quad_twist_below(e->type(), p, upper)});
    }
    if (q < lowest_from(before[i], floor)) return !(held = true);
    sum += term_of(q);
    i += 2;
    return true;
  });
  return held ? std::numeric_limits<double>::infinity() : sum;
}

// The middle of v's neighbours (each corner of an element around v but v, counted once per
// element) and the mean distance to them from p.
vec3 middle_of_neighbours_from(const base_vertex* v, const vec3& p, double* reach) {
  vec3 sum;
  int n = 0;
  double dist = 0.0;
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

// The middle of v's neighbours and the mean distance to them from where v is.
vec3 middle_of_neighbours(const base_vertex* v, double* reach) { return middle_of_neighbours_from(v, v->position(), reach); }

// The trial points of one move of a vertex at p: part or all of the way to the middle of its
// neighbours, then steps along each axis of a tenth and a fortieth of its reach; a step size is
// tried only while found() says nothing better has turned up yet.
template <class Trial, class Found>
void try_vertex_moves(const vec3& p, const vec3& mid, double reach, Trial& trial, Found found) {
  for (const double t : {1.0, 0.5, 0.25}) trial(p + (mid - p) * t);
  for (const double h : {0.1, 0.025}) {
    if (found()) return;
    for (int a = 0; a < 3; ++a)
      for (const double s : {-1.0, 1.0}) {
        vec3 x = p;
        x.pt[a] += s * h * reach;
        trial(x);
      }
  }
}

// Where v goes when moved to the best of its trial points while that lowers its energy, its
// neighbours where they are: true, with the place in `to`, when it would move. Reads the mesh
// only, so that the vertices of a sweep can be weighed on the workers at once.
bool shape_move_of(const base_vertex* v, double floor, std::vector<double>& before, vec3& to) {
  bool moved = false;
  vec3 p = v->position();
  for (int m = 0; m < k_moves_per_vertex; ++m) {
    shapes_around(v, p, nullptr, p, before);
    const double now = energy_of(before, before, floor);
    double reach = 0.0;
    const vec3 mid = middle_of_neighbours_from(v, p, &reach);
    if (!(reach > 0.0)) break;
    vec3 best = p;
    double best_e = now;
    const auto trial = [&](const vec3& x) {
      const double e = energy_at(v, x, nullptr, x, before, floor, best_e * (1.0 - k_gain));
      if (e < best_e * (1.0 - k_gain)) {
        best_e = e;
        best = x;
      }
    };
    try_vertex_moves(p, mid, reach, trial, [] { return false; });
    if (!(best_e < now * (1.0 - k_gain))) break;
    p = best;
    moved = true;
  }
  to = p;
  return moved;
}

// Vertices a chunk of the moves weighed ahead: a move tries dozens of points on each element
// around the vertex, and a sweep has a few hundred vertices.
constexpr int k_vertex_chunk = 4;

// The moves of a sweep's vertices made one after another in the sweep's order, each vertex from
// where the moves before it left its neighbours, but weighed ahead on the workers. A weighing is
// the move the vertex makes in its turn while nothing it read has changed since. At the first
// vertex whose weighing a move since has spoilt, it is weighed again on the workers together
// with the next spoilt ones that read no vertex which may move before their turn (one that
// moves by its weighing, or one spoilt itself), and the turns go on from there.
class ordered_moves {
 public:
  // Whether u moved after the clock read `since`.
  [[nodiscard]] bool moved_since(const base_vertex* u, int since) const {
    if (moved_at_.empty()) return false;
    const auto it = moved_at_.find(u);
    return it != moved_at_.end() && it->second > since;
  }
  // weigh(i) weighs the move of order[i] on the mesh as it is (on the workers, reading only);
  // reads(i, hit) answers whether that read a vertex but order[i] for which hit(vertex) is true;
  // kept(i) whether the rest of what it read is as it was; moves(i) whether the move weighed
  // moves the vertex; take(i) takes the weighing in the vertex's turn.
  template <class Weigh, class Reads, class Kept, class Moves, class Take>
  void run(const std::vector<base_vertex*>& order, int threads, Weigh& weigh, Reads& reads, Kept& kept, Moves& moves,
           Take& take) {
    const int n = static_cast<int>(order.size());
    moved_at_.clear();
    clock_ = 0;
    weighed_at_.assign(order.size(), 0);
    auto all = [&](int first, int end) {
      for (int i = first; i < end; ++i) weigh(i);
    };
    enumerate_chunks(n, k_vertex_chunk, threads, all);
    const auto stale = [&](int i) {
      const int since = weighed_at_[std::size_t(i)];
      return reads(i, [&](const base_vertex* u) { return moved_since(u, since); }) || !kept(i);
    };
    // Two weighings a worker at most, and the vertices looked at for them a few dozen a worker.
    const std::size_t window = std::size_t(2) * std::size_t(threads);
    const int reach = 16 * threads;
    for (int f = 0; f < n;) {
      for (; f < n && !stale(f); ++f) {
        take(f);
        if (moves(f)) moved_at_[order[std::size_t(f)]] = ++clock_;
      }
      if (f == n) break;
      redo_.clear();
      may_move_.clear();
      for (int j = f; j < n && j < f + reach && redo_.size() < window; ++j) {
        const bool spoilt = stale(j);
        if (spoilt && !reads(j, [&](const base_vertex* u) { return may_move_.count(u) != 0; })) redo_.push_back(j);
        if (spoilt || moves(j)) may_move_.insert(order[std::size_t(j)]);
      }
      auto again = [&](int first, int end) {
        for (int k = first; k < end; ++k) weigh(redo_[std::size_t(k)]);
      };
      enumerate_chunks(static_cast<int>(redo_.size()), 1, threads, again);
      for (const int j : redo_) weighed_at_[std::size_t(j)] = clock_;
      GB_ASSERT(!stale(f) && "a move weighed on the mesh as it is stays fresh");
    }
  }

 private:
  std::unordered_map<const base_vertex*, int> moved_at_;  // the clock at each vertex's move
  std::unordered_set<const base_vertex*> may_move_;
  std::vector<int> weighed_at_;                           // per vertex of the order
  std::vector<int> redo_;
  int clock_ = 0;
};

// Whether hit(w) is true for a corner w of an element around v, v itself aside: what
// shape_move_of reads of v's neighbours.
template <class Hit>
bool neighbours_hit(const base_vertex* v, const Hit& hit) {
  element* e;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i))
    for (int k = 0; k < e->n_verts(); ++k)
      if (const base_vertex* w = e->vert(k); w != v && hit(w)) return true;
  return false;
}

// The least twist of a four-sided face the solver's check lets pass, and the sine of the most a
// face corner may turn against the face (80 degrees).
constexpr double k_face_twist_bar = 0.02;
constexpr double k_concave_sine_bar = 0.98480775301220806;

// The solver's face decompositions of the elements around a or b (b may be null; a at xa, b at
// xb), in the order visit_shaped_around takes them.
void decompositions_around(const base_vertex* a, const vec3& xa, const base_vertex* b, const vec3& xb,
                           std::vector<face_decomposition>& out) {
  out.clear();
  solver_cell cell;
  visit_shaped_around(a, xa, b, xb, [&](const element* e, const vec3* p, int) {
    measure_solver_cell(e->type(), p, cell);
    out.push_back(decompose_faces(e->type(), p, cell));
    return true;
  });
}

// Whether a move keeps the solver's face decompositions: no face-centre tetrahedron that was
// positive turns, none that was not gets smaller, and no twist or concave corner goes past its
// bar or, past it already, any further. The shapes the moves weigh take the element's corners' mean for its
// centre; the solver takes the faces' pyramids, and on a thin element the two part.
bool decompositions_hold(const base_vertex* a, const vec3& xa, const base_vertex* b, const vec3& xb,
                         const std::vector<face_decomposition>& before) {
  std::size_t i = 0;
  bool held = true;
  solver_cell cell;
  visit_shaped_around(a, xa, b, xb, [&](const element* e, const vec3* p, int) {
    measure_solver_cell(e->type(), p, cell);
    const face_decomposition now = decompose_faces(e->type(), p, cell);
    const face_decomposition& was = before[i++];
    held = (was.least_tet > 0.0 ? now.least_tet > 0.0 : now.least_tet >= was.least_tet) &&
           now.least_twist >= std::min(was.least_twist, k_face_twist_bar) &&
           now.most_concave_sine <= std::max(was.most_concave_sine, k_concave_sine_bar);
    return held;
  });
  return held;
}

// The ways a pair moves together: each axis and each diagonal of the axis planes, both ways.
struct pair_directions {
  vec3 d[18];
  pair_directions() {
    int n = 0;
    for (int a = 0; a < 3; ++a)
      for (const double s : {-1.0, 1.0}) {
        vec3 x;
        x.pt[a] = s;
        d[n++] = x;
      }
    const double r = std::sqrt(0.5);
    for (int a = 0; a < 3; ++a)
      for (const double s : {-1.0, 1.0})
        for (const double t : {-1.0, 1.0}) {
          vec3 x;
          x.pt[a] = s * r;
          x.pt[(a + 1) % 3] = t * r;
          d[n++] = x;
        }
  }
};

// Moves two vertices of a poor element together to the best of their joint trial points while
// that lowers the energy of the elements around either: where each alone is held (a move of one
// folds what the other flattens, as at the single point a cavity was filled from when that point
// lies in the plane of two of the cavity's sides), a step of both may unfold both. True when
// they moved.
bool relax_pair_by_shape(base_vertex* a, base_vertex* b, double floor, std::vector<double>& before,
                         std::vector<face_decomposition>& decompositions) {
  static const pair_directions dirs;
  bool moved = false;
  for (int m = 0; m < k_moves_per_vertex; ++m) {
    const vec3 pa = a->position(), pb = b->position();
    shapes_around(a, pa, b, pb, before);
    decompositions_around(a, pa, b, pb, decompositions);
    const double now = energy_of(before, before, floor);
    double reach_a = 0.0, reach_b = 0.0;
    const vec3 mid_a = middle_of_neighbours(a, &reach_a), mid_b = middle_of_neighbours(b, &reach_b);
    const double reach = std::min(reach_a, reach_b);
    if (!(reach > 0.0)) return moved;
    vec3 best_a = pa, best_b = pb;
    double best_e = now;
    const auto trial = [&](const vec3& xa, const vec3& xb) {
      const double e = energy_at(a, xa, b, xb, before, floor, best_e * (1.0 - k_gain));
      if (e < best_e * (1.0 - k_gain) && decompositions_hold(a, xa, b, xb, decompositions)) {
        best_e = e;
        best_a = xa;
        best_b = xb;
      }
    };
    for (const double t : {1.0, 0.5, 0.25}) trial(pa + (mid_a - pa) * t, pb + (mid_b - pb) * t);
    for (const double h : {0.1, 0.025})
      for (const vec3& d : dirs.d) {
        const vec3 step = d * (h * reach);
        trial(pa + step, pb + step);
        trial(pa + step, pb - step);
      }
    if (!(best_e < now * (1.0 - k_gain))) return moved;
    a->set_position(best_a);
    b->set_position(best_b);
    moved = true;
  }
  return moved;
}

// Whether corners i < j of an element of that type are the ends of one of its edges.
bool corners_share_an_edge(int type, int i, int j) {
  switch (type) {
    case TETRA_4:
      return true;
    case PYRA_5:  // the base's cycle and the apex's edges
      return j == 4 || j - i == 1 || (i == 0 && j == 3);
    case PENTA_6:  // each triangle's cycle and the edges between them
      return j - i == 3 || (j < 3 || i >= 3);
    case HEXA_8: {  // bit-coded corners: an edge changes one bit
      const int x = i ^ j;
      return x == 1 || x == 2 || x == 4;
    }
    default:
      return false;
  }
}

// Below this an element is nearly flat, and the pair moves try it: a poor element above it is one
// the single moves have taken as far as they may, not one two vertices hold flat.
constexpr double k_flat_shape = 0.02;

// The move a vertex of a sweep makes, weighed ahead.
struct shape_move {
  vec3 to;
  bool moves = false;
};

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

int relax_poor_element_vertices(unstruct_mesh& uns, int max_sweeps, int threads) {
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
  // tries, whose shapes are taken again after it. The shapes are taken on the workers, each in
  // its element's slot, and read in the mesh's order.
  std::vector<poor_element> poor;
  {
    const std::vector<element*> all = elements_of_types(uns, ~0u);
    std::vector<double> shape(all.size(), 1.0);
    auto measure = [&](int first, int end) {
      for (int i = first; i < end; ++i)
        if (const element* e = all[std::size_t(i)]; e->topo_dim() == 3 && poor_element_shape(e))
          shape[std::size_t(i)] = element_shape(e);
    };
    enumerate_chunks(static_cast<int>(all.size()), element_scan_chunk, std::max(1, threads), measure);
    for (std::size_t i = 0; i < all.size(); ++i)
      if (shape[i] < k_poor_shape) poor.push_back({all[i], shape[i]});
  }
  int moves = 0;
  std::vector<double> before;
  std::vector<face_decomposition> decompositions;
  shape_census was = census_of(poor);
  std::unordered_set<const base_vertex*> seen;
  std::unordered_set<const element*> in_touched;
  std::vector<base_vertex*> order;  // the vertices tried, in the order of their poor elements
  std::vector<element*> touched;    // the volume elements around them, each once
  std::vector<vec3> at;
  std::vector<poor_element> next;
  std::vector<shape_move> ahead;  // per vertex of the order, its move weighed ahead
  ordered_moves in_order;
  worker_scratch<std::vector<double>> before_of;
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
    // Each vertex in turn moves with its neighbours where the ones before it left them.
    int moved = 0;
    if (threads <= 1) {
      for (base_vertex* v : order) {
        vec3 to;
        if (!shape_move_of(v, was.worst, before, to)) continue;
        v->set_position(to);
        ++moved;
      }
    } else {
      ahead.resize(order.size());
      auto weigh = [&](int i) {
        shape_move& m = ahead[std::size_t(i)];
        m.moves = shape_move_of(order[std::size_t(i)], was.worst, before_of.mine(), m.to);
      };
      auto reads = [&](int i, const auto& hit) { return neighbours_hit(order[std::size_t(i)], hit); };
      auto kept = [](int) { return true; };
      auto moves_of = [&](int i) { return ahead[std::size_t(i)].moves; };
      auto take = [&](int i) {
        if (!ahead[std::size_t(i)].moves) return;
        order[std::size_t(i)]->set_position(ahead[std::size_t(i)].to);
        ++moved;
      };
      in_order.run(order, threads, weigh, reads, kept, moves_of, take);
    }
    // What single moves leave nearly flat: the movable ends of its edges two at a time.
    for (const poor_element& p : poor) {
      if (!poor_element_shape(p.e) || !(element_shape(p.e) < k_flat_shape)) continue;
      const int type = p.e->type();
      for (int i = 0; i < p.e->n_verts(); ++i)
        for (int j = i + 1; j < p.e->n_verts(); ++j)
          if (corners_share_an_edge(type, i, j) && seen.count(p.e->vert(i)) && seen.count(p.e->vert(j)))
            moved += relax_pair_by_shape(p.e->vert(i), p.e->vert(j), was.worst, before, decompositions) ? 2 : 0;
    }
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

namespace {

// Faces weigh in a move's energy from this many degrees below k_orthogonality_bar on, so that a
// face is taken back from past the bar without its neighbours being pushed up to it.
constexpr double k_orthogonality_slack = 20.0;
constexpr double k_degrees = 57.29577951308232;
// The cosines of k_orthogonality_bar and of the slack's start.
const double k_cos_bar = std::cos(k_orthogonality_bar / k_degrees);
const double k_cos_slack = std::cos((k_orthogonality_bar - k_orthogonality_slack) / k_degrees);

// The elements around a vertex and their faces' neighbours, gathered once for the trials of
// its moves: each face's element across, as an index into the elements around (when it moves
// with the vertex) or as its fixed centre and volume.
struct orthogonality_region {
  std::vector<element*> cells;
  std::vector<int> across;          // per cell and face (6 a cell): index into cells, -1 fixed, -2 none
  std::vector<vec3> fixed_centre;   // per cell and face
  std::vector<double> fixed_volume;  // per cell and face
  std::vector<solver_cell> now;      // per cell: the faces without the vertex stay as gathered
  std::vector<uint8_t> moving;       // per cell: bit k set when face k holds the vertex
};

// The solver's measures of a region: per face with an element across, its non-orthogonality,
// skewness, weight and volume ratio; per face with none, its skewness on the boundary; per
// element, the determinant of its faces' area tensor.
// Also the most skewed face of the elements with the vertex and how far its centre is off the
// line it is measured against.
struct region_measures {
  std::vector<double> angle, skew, boundary_skew, weight, ratio, determinant;
  double worst_skew = 0.0;
  vec3 worst_off;
  void clear() {
    angle.clear(), skew.clear(), boundary_skew.clear(), weight.clear(), ratio.clear(), determinant.clear();
    worst_skew = 0.0;
  }
  void note_skew(double skew_of_face, const vec3& off, bool with_vertex) {
    if (with_vertex && skew_of_face > worst_skew) worst_skew = skew_of_face, worst_off = off;
  }
};

// The element across each face of every shaped volume element, found once for a pass: the moves
// change no topology, and without it each face of each cell of a vertex's region walks a corner's
// incidence list again, trial vertex after trial vertex. Found by the element's number; an element
// whose number another holds (or none) is walked for as before.
class face_neighbours {
 public:
  // The faces are walked on the workers, each element into its own row.
  void build(const std::vector<element*>& elements, int threads) {
    element_of_.assign(elements.begin(), elements.end());
    across_.assign(elements.size() * 6, nullptr);
    int top = -1;
    for (const element* e : elements) top = std::max(top, e->number());
    slot_.assign(std::size_t(top + 1), -1);
    for (std::size_t i = 0; i < elements.size(); ++i)
      if (const int n = elements[i]->number(); n >= 0 && slot_[std::size_t(n)] < 0) slot_[std::size_t(n)] = std::int32_t(i);
    auto body = [&](int first, int end) {
      for (int i = first; i < end; ++i) {
        const element* e = elements[std::size_t(i)];
        for (int k = 0, n = element_faces(e->type()).n; k < n; ++k)
          across_[std::size_t(i) * 6 + std::size_t(k)] = element_across_face(e, k);
      }
    };
    enumerate_chunks(static_cast<int>(elements.size()), element_scan_chunk, std::max(1, threads), body);
  }
  // What element_across_face(e, k) answers.
  [[nodiscard]] element* across(const element* e, int k) const {
    const int n = e->number();
    if (k >= 0 && k < 6 && n >= 0 && std::size_t(n) < slot_.size())
      if (const std::int32_t s = slot_[std::size_t(n)]; s >= 0 && element_of_[std::size_t(s)] == e)
        return across_[std::size_t(s) * 6 + std::size_t(k)];
    return element_across_face(e, k);
  }

 private:
  std::vector<const element*> element_of_;
  std::vector<element*> across_;     // 6 a row
  std::vector<std::int32_t> slot_;   // by element number: row, -1 for none
};

// The bars of the solver's mesh check that a move must not take a measure past (nor, past it
// already, any further): the least face weight, volume ratio and cell determinant.
constexpr double k_face_weight_bar = 0.05;
constexpr double k_volume_ratio_bar = 0.01;
constexpr double k_cell_determinant_bar = 0.001;
// The most skewness the solver's check lets a face have: its report flags any face past it, on
// the boundary too. A mesh may keep boundary faces up to 20, but no move takes a face past 4, nor
// one past it already any further.
constexpr double k_skewness_bar = 4.0;
// Skewness weighs in a move's energy from this on: half the bar, as the slack of the angles.
constexpr double k_skewness_slack = 2.0;

// Gathers the region of v; false, and the vertex is left, when an element of it has a face that a
// coupling joins to finer faces (or a fine face on a coarser one): the solver takes such a face
// as its finer faces, which the region does not see, so a move could spoil them unseen.
bool gather_region(const base_vertex* v, const std::unordered_set<const base_vertex*>& coupled,
                   const face_neighbours& faces, orthogonality_region& r) {
  r.cells.clear();
  element* e;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i))
    if (e->topo_dim() == 3 && shaped_type(e->type())) r.cells.push_back(e);
  r.across.assign(r.cells.size() * 6, -2);
  r.fixed_centre.assign(r.cells.size() * 6, vec3());
  r.fixed_volume.assign(r.cells.size() * 6, 0.0);
  r.now.resize(r.cells.size());
  r.moving.assign(r.cells.size(), 0);
  solver_cell other;
  for (std::size_t c = 0; c < r.cells.size(); ++c) {
    const element* e = r.cells[c];
    measure_solver_cell(e, r.now[c]);
    const element_face_cycles& f = element_faces(e->type());
    for (int k = 0; k < f.n; ++k)
      for (int i = 0; i < f.size[k]; ++i)
        if (e->vert(f.v[k][i]) == v) r.moving[c] |= uint8_t(1u << k);
  }
  for (std::size_t c = 0; c < r.cells.size(); ++c) {
    const int n_faces = element_faces(r.cells[c]->type()).n;
    for (int k = 0; k < n_faces; ++k) {
      element* o = faces.across(r.cells[c], k);
      if (!o) {
        const element_face_cycles& f = element_faces(r.cells[c]->type());
        bool joined = true;
        for (int i = 0; i < f.size[k] && joined; ++i) joined = coupled.count(r.cells[c]->vert(f.v[k][i])) != 0;
        if (joined) return false;
        continue;
      }
      const auto at = std::find(r.cells.begin(), r.cells.end(), o);
      if (at != r.cells.end()) {
        r.across[c * 6 + size_t(k)] = int(at - r.cells.begin());
      } else {
        r.across[c * 6 + size_t(k)] = -1;
        measure_solver_cell(o, other);
        r.fixed_centre[c * 6 + size_t(k)] = other.centre;
        r.fixed_volume[c * 6 + size_t(k)] = other.volume;
      }
    }
  }
  return true;
}

// The measures of every face and element of the region with v at x, in a fixed order, into out.
// With the measures before a trial, false as soon as the trial surely fails: a measure goes past
// what orthogonality_energy lets it (the energy is infinite), or the angles' part of the energy
// alone reaches `bound` (the rest only adds); out is then left part filled.
bool region_orthogonality(orthogonality_region& r, const base_vertex* v, const vec3& x, region_measures& out,
                          const region_measures* before = nullptr,
                          double bound = std::numeric_limits<double>::infinity()) {
  out.clear();
  double angles_energy = 0.0;
  vec3 p[8];
  for (std::size_t c = 0; c < r.cells.size(); ++c) {
    const element* e = r.cells[c];
    for (int k = 0; k < e->n_verts(); ++k) p[k] = e->vert(k) == v ? x : e->vert(k)->position();
    for (int k = 0; k < r.now[c].n; ++k)
      if (r.moving[c] >> k & 1) measure_solver_face(e->type(), p, k, r.now[c]);
    finish_solver_cell(r.now[c]);
  }
  for (std::size_t c = 0; c < r.cells.size(); ++c) {
    const element* e = r.cells[c];
    for (int k = 0; k < e->n_verts(); ++k) p[k] = e->vert(k) == v ? x : e->vert(k)->position();
    for (int k = 0; k < r.now[c].n; ++k) {
      const int a = r.across[c * 6 + size_t(k)];
      const solver_cell& own = r.now[c];
      const bool with_vertex = r.moving[c] != 0;
      vec3 off;
      if (a == -2) {
        out.boundary_skew.push_back(boundary_face_skewness(e->type(), p, own, k, &off));
        out.note_skew(out.boundary_skew.back(), off, with_vertex);
        if (before && out.boundary_skew.back() >
                          std::max(before->boundary_skew[out.boundary_skew.size() - 1], k_skewness_bar))
          return false;
        continue;
      }
      const vec3& across = a >= 0 ? r.now[size_t(a)].centre : r.fixed_centre[c * 6 + size_t(k)];
      const double across_volume = a >= 0 ? r.now[size_t(a)].volume : r.fixed_volume[c * 6 + size_t(k)];
      const vec3& s = own.face_area[k];
      // A face square enough to weigh nothing counts as at the slack's start: what the energy and
      // the bar's test read of it is the same, and most faces skip the arc cosine.
      const double cosine = face_orthogonality_cosine(s, own.centre, across);
      out.angle.push_back(cosine >= k_cos_slack ? k_orthogonality_bar - k_orthogonality_slack
                                                : std::acos(cosine) * k_degrees);
      if (before) {
        // The same terms, in the same order, as orthogonality_energy sums first.
        const std::size_t i = out.angle.size() - 1;
        if (out.angle[i] > std::max(before->angle[i], k_orthogonality_bar)) return false;
        const double over = out.angle[i] - (k_orthogonality_bar - k_orthogonality_slack);
        if (over > 0.0) angles_energy += over * over;
        if (angles_energy >= bound) return false;
      }
      out.skew.push_back(face_skewness(e->type(), p, own, k, across, &off));
      out.note_skew(out.skew.back(), off, with_vertex);
      const double d_own = std::fabs(s.dot(own.face_centre[k] - own.centre));
      const double d_across = std::fabs(s.dot(across - own.face_centre[k]));
      out.weight.push_back(std::min(d_own, d_across) / (d_own + d_across + 1e-300));
      out.ratio.push_back(std::min(own.volume, across_volume) / (std::max(own.volume, across_volume) + 1e-300));
      if (before) {
        const std::size_t i = out.skew.size() - 1;
        if (out.skew[i] > std::max(before->skew[i], k_skewness_bar) ||
            out.weight[i] < std::min(before->weight[i], k_face_weight_bar) ||
            out.ratio[i] < std::min(before->ratio[i], k_volume_ratio_bar))
          return false;
      }
    }
  }
  for (std::size_t c = 0; c < r.cells.size(); ++c) {
    bool internal[6];
    for (int k = 0; k < 6; ++k) internal[k] = r.across[c * 6 + size_t(k)] != -2;
    out.determinant.push_back(solver_cell_determinant(r.now[c], internal));
  }
  return true;
}

// A least-is-worst measure at 0 weighs as a face at the bar.
constexpr double k_short_weight = k_orthogonality_slack * k_orthogonality_slack;

// The squares of how far a least-is-worst measure falls short of its bar, as parts of the bar.
double short_of(const std::vector<double>& now, double bar) {
  double sum = 0.0;
  for (const double x : now)
    if (x < bar) sum += k_short_weight * (1.0 - x / bar) * (1.0 - x / bar);
  return sum;
}

// Whether a least-is-worst measure stays at or above its bar, or at what it was below it.
bool holds(const std::vector<double>& now, const std::vector<double>& before, double bar) {
  for (std::size_t i = 0; i < now.size(); ++i)
    if (now[i] < std::min(before[i], bar)) return false;
  return true;
}

// The squares of how far a skewness is past k_skewness_slack, as parts of the way from there to
// k_skewness_bar (a face at the bar weighs as one at the angles' bar); infinite when one goes past
// the bar or past what it was beyond it.
double skewness_energy(const std::vector<double>& now, const std::vector<double>& before) {
  double sum = 0.0;
  for (std::size_t i = 0; i < now.size(); ++i) {
    if (now[i] > std::max(before[i], k_skewness_bar)) return std::numeric_limits<double>::infinity();
    const double over = (now[i] - k_skewness_slack) / (k_skewness_bar - k_skewness_slack);
    if (over > 0.0) sum += k_short_weight * over * over;
  }
  return sum;
}

// What a move against non-orthogonality minimises: the squares of the degrees past the slack
// below the bar, and of the skewness past its slack, infinite when a face goes past a bar or past
// what it was beyond it.
double orthogonality_energy(const region_measures& now, const region_measures& before) {
  double sum = 0.0;
  for (std::size_t i = 0; i < now.angle.size(); ++i) {
    if (now.angle[i] > std::max(before.angle[i], k_orthogonality_bar)) return std::numeric_limits<double>::infinity();
    const double over = now.angle[i] - (k_orthogonality_bar - k_orthogonality_slack);
    if (over > 0.0) sum += over * over;
  }
  if (!holds(now.weight, before.weight, k_face_weight_bar) || !holds(now.ratio, before.ratio, k_volume_ratio_bar) ||
      !holds(now.determinant, before.determinant, k_cell_determinant_bar))
    return std::numeric_limits<double>::infinity();
  sum += short_of(now.weight, k_face_weight_bar) + short_of(now.ratio, k_volume_ratio_bar) +
         short_of(now.determinant, k_cell_determinant_bar);
  sum += skewness_energy(now.skew, before.skew) + skewness_energy(now.boundary_skew, before.boundary_skew);
  return sum;
}

// How far the moves against the solver's measures let a poor element's shape (and its corners'
// alone) fall in one pass: to this part of what it was when the pass first met it. A nearly flat
// element (a wall-side cell wrapped round a sharp edge) changes its shape a little whichever way
// one of its corners goes, and held to never falling it would hold its faces past their bars.
constexpr double k_poor_shape_kept = 0.5;

// The shapes of the elements around a vertex when the pass first met them, by element number:
// shape and corners' shape, NaN until met. A slot holds the element that filled it, so that two
// elements with one number never read each other's (the second gets none).
struct first_shapes {
  std::vector<double> of;
  std::vector<const element*> owner;
  void reset(int top) {
    of.assign(std::size_t(top + 1) * 2, std::numeric_limits<double>::quiet_NaN());
    owner.assign(std::size_t(top + 1), nullptr);
  }
  // The slot of e, claimed for it when free; null when another element holds it.
  [[nodiscard]] double* at(const element* e) {
    const int n = e->number();
    if (n < 0 || std::size_t(n) >= owner.size()) return nullptr;
    if (!owner[std::size_t(n)]) owner[std::size_t(n)] = e;
    return owner[std::size_t(n)] == e ? of.data() + std::size_t(n) * 2 : nullptr;
  }
};

// The first shapes as one vertex's move sees them while the moves of a sweep are weighed ahead:
// the pass's table read as it was when the sweep began, the slots this move claims or notes kept
// apart, in the order it claims them, for the sweep to check and take over in the vertex's turn.
struct first_shapes_ahead {
  struct slot {
    const element* owner;
    double of[2];
  };
  const first_shapes* base = nullptr;
  std::vector<slot> claimed;
  // What first_shapes::at(e) answers with the claims of this move added.
  [[nodiscard]] double* at(const element* e) {
    const int n = e->number();
    if (n < 0 || std::size_t(n) >= base->owner.size()) return nullptr;
    for (slot& c : claimed)
      if (c.owner->number() == n) return c.owner == e ? c.of : nullptr;
    const element* owner = base->owner[std::size_t(n)];
    if (owner && owner != e) return nullptr;
    const double* was = base->of.data() + std::size_t(n) * 2;
    if (owner && !std::isnan(was[0])) return const_cast<double*>(was);  // read only: a noted slot is never written
    claimed.push_back({e, {was[0], was[1]}});
    return claimed.back().of;
  }
  // Whether the claims can be taken over by `first` as it is now: no slot they claim holds another
  // element there, and a slot noted since the sweep began holds what this move noted.
  [[nodiscard]] bool fits(const first_shapes& first) const {
    for (const slot& c : claimed) {
      const std::size_t n = std::size_t(c.owner->number());
      if (first.owner[n] && first.owner[n] != c.owner) return false;
      const double* now = first.of.data() + n * 2;
      if (!std::isnan(now[0]) && !(now[0] == c.of[0] && now[1] == c.of[1])) return false;
    }
    return true;
  }
  // Takes the claims over into `first`.
  void take_into(first_shapes& first) const {
    for (const slot& c : claimed) {
      double* f = first.at(c.owner);
      if (std::isnan(f[0])) f[0] = c.of[0], f[1] = c.of[1];
    }
  }
};

// Notes the shapes around v at p (as shapes_around took them) of the elements met for the first
// time.
template <class First>
void note_first_shapes(const base_vertex* v, const vec3& p, const std::vector<double>& shapes, First& first) {
  std::size_t i = 0;
  visit_shaped_around(v, p, nullptr, p, [&](const element* e, const vec3*, int) {
    if (double* f = first.at(e); f && std::isnan(f[0])) f[0] = shapes[i], f[1] = shapes[i + 1];
    i += 2;
    return true;
  });
}

// Whether v at x keeps the shapes around it: as the shape relaxation lets them fall, or a poor
// element to no less than k_poor_shape_kept of its shape when first met, and above 0.
template <class First>
bool shapes_hold(const base_vertex* v, const vec3& x, const std::vector<double>& before, First& first) {
  std::size_t i = 0;
  bool held = true;
  visit_shaped_around(v, x, nullptr, x, [&](const element* e, const vec3* p, int n) {
    const double corners = corner_shape(e->type(), p, mean_ratio);
    const double q = shape_with_corners(e->type(), p, n, corners);
    const double* f = first.at(e);
    const auto keeps = [&](double now, double was, double met) {
      if (now >= lowest_from(was, 0.0)) return true;
      return f && !std::isnan(met) && was < k_poor_shape && now > 0.0 && now >= k_poor_shape_kept * met;
    };
    held = keeps(corners, before[i + 1], f ? f[1] : 0.0) && keeps(q, before[i], f ? f[0] : 0.0);
    i += 2;
    return held;
  });
  return held;
}

// The scratch of one vertex's move against the solver's measures.
struct orthogonality_scratch {
  orthogonality_region region;
  std::vector<double> shapes;
  std::vector<face_decomposition> decompositions;
  region_measures angles, trial_angles;
};

// Where v goes when moved to the best of its trial points while that lowers the energy of the
// solver's measures of the elements around it (and of their faces) without letting an element's
// shape fall past what shapes_hold lets, nor a face-centre tetrahedron turn, the other vertices
// where they are: true, with the place in `to`, when it would move. Reads the mesh only.
template <class First>
bool orthogonality_move_of(const base_vertex* v, const std::unordered_set<const base_vertex*>& coupled,
                           const face_neighbours& faces, orthogonality_scratch& w, First& first, vec3& to) {
  orthogonality_region& r = w.region;
  std::vector<double>& shapes = w.shapes;
  std::vector<face_decomposition>& decompositions = w.decompositions;
  region_measures& angles = w.angles;
  region_measures& trial_angles = w.trial_angles;
  if (!gather_region(v, coupled, faces, r)) return false;
  bool moved = false;
  vec3 p = v->position();
  for (int m = 0; m < k_moves_per_vertex; ++m) {
    (void)region_orthogonality(r, v, p, angles);
    const double now = orthogonality_energy(angles, angles);
    if (!(now > 0.0)) break;
    shapes_around(v, p, nullptr, p, shapes);
    note_first_shapes(v, p, shapes, first);
    decompositions_around(v, p, nullptr, p, decompositions);
    double reach = 0.0;
    const vec3 mid = middle_of_neighbours_from(v, p, &reach);
    if (!(reach > 0.0)) break;
    vec3 best = p;
    double best_e = now;
    const auto trial = [&](const vec3& x) {
      const double bound = best_e * (1.0 - k_gain);
      if (!region_orthogonality(r, v, x, trial_angles, &angles, bound)) return;
      const double e = orthogonality_energy(trial_angles, angles);
      if (e < best_e * (1.0 - k_gain) && shapes_hold(v, x, shapes, first) &&
          decompositions_hold(v, x, nullptr, x, decompositions)) {
        best_e = e;
        best = x;
      }
    };
    // The shorter steps only where the longer ones and the middle find nothing better.
    try_vertex_moves(p, mid, reach, trial, [&] { return best_e < now * (1.0 - k_gain); });
    // A skewed face of a cell with the vertex wants that cell's centre moved towards the line it
    // is measured against, or (the vertex on the face) the face's centre moved back to it: steps
    // along that way, both ways, which the axis steps take only in part.
    if (angles.worst_skew > k_skewness_slack) {
      const vec3 way = angles.worst_off * (1.0 / (angles.worst_off.length() + 1e-300));
      for (const double h : {0.5, 0.25, 0.1})
        for (const double s : {-1.0, 1.0}) trial(p + way * (s * h * reach));
    }
    if (!(best_e < now * (1.0 - k_gain))) break;
    p = best;
    moved = true;
  }
  to = p;
  return moved;
}

// Whether hit(u) is true for a corner u of an element around v, or of one across a face of
// those, v itself aside: what orthogonality_move_of reads of v's region.
template <class Hit>
bool region_hit(const base_vertex* v, const face_neighbours& faces, const Hit& hit) {
  const auto any_hit = [&](const element* x) {
    for (int k = 0; k < x->n_verts(); ++k)
      if (const base_vertex* u = x->vert(k); u != v && hit(u)) return true;
    return false;
  };
  element* e;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
    if (any_hit(e)) return true;
    if (e->topo_dim() != 3 || !shaped_type(e->type())) continue;
    for (int k = 0, n = element_faces(e->type()).n; k < n; ++k)
      if (const element* o = faces.across(e, k); o && any_hit(o)) return true;
  }
  return false;
}

// The move of a vertex of a sweep against the solver's measures, weighed ahead.
struct orthogonality_move {
  vec3 to;
  bool moves = false;
  first_shapes_ahead first;
};

// The centres and volumes of a list of elements as the solver takes them, each measured once and
// found by the element's number (32 bytes an element and a slot a number: the first sweep holds
// every volume element of the mesh).
struct measured_cells {
  struct centre_volume {
    vec3 centre;
    double volume;
  };
  std::vector<const element*> element_of;
  std::vector<centre_volume> cell;
  std::vector<std::int32_t> slot;  // by element number: index into cell, -1 for none
  // The cells are measured on the workers, each into its own place.
  void measure(const std::vector<element*>& elements, int threads) {
    element_of.assign(elements.begin(), elements.end());
    cell.resize(elements.size());
    int top = -1;
    for (const element* e : elements) top = std::max(top, e->number());
    slot.assign(std::size_t(top + 1), -1);
    auto body = [&](int first, int end) {
      solver_cell c;
      for (int i = first; i < end; ++i) {
        measure_solver_cell(elements[std::size_t(i)], c);
        cell[std::size_t(i)] = {c.centre, c.volume};
      }
    };
    enumerate_chunks(static_cast<int>(elements.size()), element_scan_chunk, std::max(1, threads), body);
    for (std::size_t i = 0; i < elements.size(); ++i)
      if (elements[i]->number() >= 0) slot[std::size_t(elements[i]->number())] = std::int32_t(i);
  }
  // The centre and volume of e, measured with scratch when it is not in the list.
  centre_volume of(const element* e, solver_cell& scratch) const {
    const int n = e->number();
    if (n >= 0 && std::size_t(n) < slot.size() && slot[std::size_t(n)] >= 0 && element_of[std::size_t(slot[std::size_t(n)])] == e)
      return cell[std::size_t(slot[std::size_t(n)])];
    measure_solver_cell(e, scratch);
    return {scratch.centre, scratch.volume};
  }
};

// Whether a face of e (measured as own, corners p) with a volume element across is past a bar of
// the solver's check (its non-orthogonality, skewness, weight or volume ratio), or one with none
// is past the skewness the check flags, or e's determinant is past its bar.
bool past_a_bar(const element* e, const vec3* p, const solver_cell& own, const face_neighbours& faces,
                const measured_cells& cells, solver_cell& scratch) {
  bool internal[6] = {};
  for (int k = 0; k < own.n; ++k) {
    const element* o = faces.across(e, k);
    internal[k] = o != nullptr;
    if (!o) {
      if (boundary_face_skewness(e->type(), p, own, k) > k_skewness_bar) return true;
      continue;
    }
    const measured_cells::centre_volume other = cells.of(o, scratch);
    const vec3& s = own.face_area[k];
    if (face_orthogonality_cosine(s, own.centre, other.centre) < k_cos_bar) return true;
    if (face_skewness(e->type(), p, own, k, other.centre) > k_skewness_bar) return true;
    const double d_own = std::fabs(s.dot(own.face_centre[k] - own.centre));
    const double d_across = std::fabs(s.dot(other.centre - own.face_centre[k]));
    if (std::min(d_own, d_across) < k_face_weight_bar * (d_own + d_across)) return true;
    if (std::min(own.volume, other.volume) < k_volume_ratio_bar * std::max(own.volume, other.volume)) return true;
  }
  return solver_cell_determinant(own, internal) < k_cell_determinant_bar;
}

}  // namespace

int relax_non_orthogonal_faces(unstruct_mesh& uns, int max_sweeps, int threads) {
  std::unordered_set<const base_vertex*> coupled;
  uns.enumerate_couplings([](coupling_info* c, void* u) {
    auto* set = static_cast<std::unordered_set<const base_vertex*>*>(u);
    for (int i = 0, n = c->n_coarse_entries(); i < n; ++i)
      if (c->coarse[i]) set->insert(c->coarse[i]);
    for (int i = 0, n = c->n_fine_entries(); i < n; ++i)
      if (c->fine[i]) set->insert(c->fine[i]);
  }, &coupled);
  std::vector<element*> candidates;
  (void)uns.enumerate_elements(0, [](element* e, void* u) {
    if (e->topo_dim() == 3 && shaped_type(e->type())) static_cast<std::vector<element*>*>(u)->push_back(e);
  }, &candidates);
  int moves = 0;
  orthogonality_scratch mine;
  worker_scratch<orthogonality_scratch> scratch_of;
  std::vector<orthogonality_move> ahead;  // per vertex of the order, its move weighed ahead
  ordered_moves in_order;
  std::unordered_set<const base_vertex*> seen;
  std::unordered_set<const element*> in_next;
  std::vector<base_vertex*> order, moved;
  measured_cells cells;
  face_neighbours faces;
  faces.build(candidates, threads);
  first_shapes first;
  {
    int top = -1;
    for (const element* e : candidates) top = std::max(top, e->number());
    first.reset(top);
  }
  std::vector<std::uint8_t> past;
  // A move changes only the faces of the elements around the vertex, and so what those elements
  // and the ones across their faces measure: after the first sweep only they are looked at again.
  for (int sweep = 0; sweep < max_sweeps && !candidates.empty(); ++sweep) {
    seen.clear();
    order.clear();
    cells.measure(candidates, threads);
    // Which candidates are past a bar is read on the workers; their vertices are taken in order.
    past.assign(candidates.size(), 0);
    auto judge = [&](int lo, int hi) {
      solver_cell own, scratch;
      vec3 corners[8];
      for (int c = lo; c < hi; ++c) {
        const element* e = candidates[std::size_t(c)];
        for (int k = 0; k < e->n_verts(); ++k) corners[k] = e->vert(k)->position();
        measure_solver_cell(e->type(), corners, own);
        past[std::size_t(c)] = past_a_bar(e, corners, own, faces, cells, scratch) ? 1 : 0;
      }
    };
    enumerate_chunks(static_cast<int>(candidates.size()), element_scan_chunk, std::max(1, threads), judge);
    for (std::size_t c = 0; c < candidates.size(); ++c) {
      const element* e = candidates[c];
      if (!past[c]) continue;
      for (int k = 0; k < e->n_verts(); ++k) {
        base_vertex* v = e->vert(k);
        if (coupled.count(v) || !inner_vertex(v) || !seen.insert(v).second) continue;
        order.push_back(v);
      }
    }
    // Each vertex in turn moves with the others where the ones before it left them. Weighed ahead,
    // a move is also spoilt when a first shape it met was noted otherwise since.
    moved.clear();
    if (threads <= 1) {
      for (base_vertex* v : order) {
        vec3 to;
        if (!orthogonality_move_of(v, coupled, faces, mine, first, to)) continue;
        v->set_position(to);
        moved.push_back(v);
      }
    } else {
      ahead.resize(order.size());
      auto weigh = [&](int i) {
        orthogonality_move& m = ahead[std::size_t(i)];
        m.first.base = &first;
        m.first.claimed.clear();
        m.moves = orthogonality_move_of(order[std::size_t(i)], coupled, faces, scratch_of.mine(), m.first, m.to);
      };
      auto reads = [&](int i, const auto& hit) { return region_hit(order[std::size_t(i)], faces, hit); };
      auto kept = [&](int i) { return ahead[std::size_t(i)].first.fits(first); };
      auto moves_of = [&](int i) { return ahead[std::size_t(i)].moves; };
      auto take = [&](int i) {
        const orthogonality_move& m = ahead[std::size_t(i)];
        m.first.take_into(first);
        if (!m.moves) return;
        order[std::size_t(i)]->set_position(m.to);
        moved.push_back(order[std::size_t(i)]);
      };
      in_order.run(order, threads, weigh, reads, kept, moves_of, take);
    }
    moves += int(moved.size());
    candidates.clear();
    in_next.clear();
    for (const base_vertex* v : moved) {
      element* e;
      for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i))
        if (e->topo_dim() == 3 && shaped_type(e->type()) && in_next.insert(e).second) candidates.push_back(e);
    }
    for (std::size_t c = 0, around = candidates.size(); c < around; ++c)
      for (int k = 0, n = element_faces(candidates[c]->type()).n; k < n; ++k)
        if (element* o = faces.across(candidates[c], k); o && in_next.insert(o).second) candidates.push_back(o);
  }
  return moves;
}

}  // namespace gridbrick
