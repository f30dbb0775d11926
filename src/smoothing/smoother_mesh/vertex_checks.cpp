// The move check of a vertex against its elements, and the orientation check around it.
#include "smoothing/smoother_mesh/vertex_checks.h"

#include <algorithm>
#include <cmath>

#include "mesh/element.h"
#include "mesh/find_edge_neighbors.h"
#include "smoothing/smoother_mesh/face_orientation.h"
#include "smoothing/smoother_mesh/ring_geometry.h"
#include "quality/hexa_quality.h"
#include "quality/prism_quality.h"
#include "quality/pyramid_quality.h"
#include "quality/tet_quality.h"

namespace gridbrick {

int check_vertex_move(base_vertex* v, const vec3& x, double limit) {
  vec3 here;
  v->get_double(here);
  element* e;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
    const int t = e->type();
    double q;
    if (t == TETRA_4) {
      vec3 a, b, c;
      e->vert((i + 1) % 4)->get_double(a);
      e->vert((i + 2) % 4)->get_double(b);
      e->vert((i + 3) % 4)->get_double(c);
      vec3 n = (b - a).cross(c - a);
      double s1 = n.dot(x - a), s2 = n.dot(here - a);
      if (!(s1 * s2 > 0)) return 1;
      q = std::fabs(tet_shape_quality4(&a, &b, &c, &x));
    } else if (t == HEXA_8 || t == PENTA_6 || t == PYRA_5) {
      vec3 p[8];
      for (int k = 0; k < e->n_verts(); ++k) {
        if (k == i)
          p[k] = x;
        else
          e->vert(k)->get_double(p[k]);
      }
      q = t == HEXA_8 ? hexa_jacobian_ratio(p) : t == PENTA_6 ? prism_quality(p, -1) : pyramid_quality(p, 0);
    } else {
      continue;
    }
    if (limit > q) return 1;
  }
  return 0;
}

namespace {

bool is_volume(int t) { return t == TETRA_4 || t == PENTA_6 || t == PYRA_5; }

// The first node of e that is none of the face's three.
base_vertex* off_face_node(const element* e, base_vertex* const face[3]) {
  for (int i = 0; i < e->n_verts(); ++i) {
    base_vertex* x = e->vert(i);
    if (x != face[0] && x != face[1] && x != face[2]) return x;
  }
  return nullptr;
}

}  // namespace

namespace {

constexpr int kMaxVolumes = 4;
// A triangle search sees every element on the face; more than this many is a fault anyway.
constexpr int kMaxFaceElements = 32;
// A vertex list this long or shorter is walked for each face at its vertex.
constexpr int kShortList = 32;

// check_vertex_face on the face's elements found[0..m-1].
// two_sided_clean: the caller has found the face's two volume elements (the first two in found,
// their off-face nodes distinct) on opposite sides with two_sided_face_is_clean at this tolerance,
// the test the orientation check would make again.
int check_face_elements(base_vertex* const face[3], element* const* found, int m, element** elements_out,
                        double tolerance, printer_fn printer, bool two_sided_clean = false) {
  element* volumes[kMaxVolumes];
  base_vertex* opposite[kMaxVolumes];
  int n_volumes = 0, n_triangles = 0;
  element* triangle = nullptr;
  for (int k = 0; k < m; ++k) {
    element* e = found[k];
    if (is_volume(e->type())) {
      if (n_volumes == kMaxVolumes) {
        if (printer)
          printer("more than %d tets at face %d %d %d\n", kMaxVolumes, face[0]->number(), face[1]->number(),
                  face[2]->number());
        return 2;
      }
      if (elements_out && n_volumes < 2) elements_out[n_volumes] = e;
      opposite[n_volumes] = off_face_node(e, face);
      volumes[n_volumes++] = e;
    } else if (e->type() == TRI_3) {
      ++n_triangles;
      triangle = e;
    }
  }
  if (n_volumes + n_triangles < 2) {
    if (printer) printer("open face encountered at %d %d %d\n", face[0]->number(), face[1]->number(), face[2]->number());
    return 1;
  }
  if (n_triangles > 1 && printer)
    printer("%d triangles at %d %d %d\n", n_triangles, face[0]->number(), face[1]->number(), face[2]->number());
  if (n_volumes <= 1) return 0;
  for (int k = 0; k < n_volumes; ++k)
    if (!opposite[k]) return 3;  // an element folded onto the face itself
  if (two_sided_clean && n_volumes == 2 && opposite[0] != opposite[1]) return 0;
  int budget = 1000;
  return check_face_orientation1(face[0], face[1], face[2], n_volumes, opposite, volumes, tolerance, triangle,
                                 &budget, printer, 0, nullptr, nullptr, nullptr)
             ? 3
             : 0;
}

// True when the order of the face's elements cannot change what check_face_elements answers or
// prints: at most one volume element, or two that are duplicates or in order (the only cases
// whose messages name no element and whose answer reads no first or second).
// clean (may be null) is set when the answer came from finding the two volume elements, with
// distinct off-face nodes, clean with two_sided_face_is_clean.
bool face_check_ignores_order(base_vertex* const face[3], element* const* found, int m, double tolerance,
                              bool* clean = nullptr) {
  if (clean) *clean = false;
  element* volumes[2];
  int n = 0;
  for (int k = 0; k < m; ++k) {
    if (!is_volume(found[k]->type())) continue;
    if (n == 2) return false;
    volumes[n++] = found[k];
  }
  if (n < 2) return true;
  base_vertex* o0 = off_face_node(volumes[0], face);
  base_vertex* o1 = off_face_node(volumes[1], face);
  if (!o0 || !o1) return true;
  if (o0 == o1 && volumes[0] != volumes[1] && volumes[0]->type() == TETRA_4 && volumes[1]->type() == TETRA_4)
    return true;
  const bool is_clean = two_sided_face_is_clean(face[0], face[1], face[2], o0, o1, tolerance);
  if (clean && o0 != o1) *clean = is_clean;
  return is_clean;
}

// check_vertex_face(face, nullptr, ...) for a face at a vertex with a short list (face[0]): the
// elements are read off that list, and searched the usual way only where their order counts.
// two_clean (may be null) is set when exactly two elements were found there and the face was
// judged from them clean (answer 0, nothing printed).
int check_face_at_vertex(base_vertex* const face[3], double tolerance, printer_fn printer, bool* two_clean = nullptr) {
  if (two_clean) *two_clean = false;
  element* found[kMaxFaceElements];
  const int m = find_incident_elements_triangle_from_first(face, kMaxFaceElements, found);
  bool clean = false;
  if (m >= 0 && face_check_ignores_order(face, found, m, tolerance, &clean)) {
    const int r = check_face_elements(face, found, m, nullptr, tolerance, printer, clean);
    if (two_clean && m == 2 && r == 0) *two_clean = true;
    return r;
  }
  return check_vertex_face(face, nullptr, tolerance, printer);
}

// The faces (v, a, b) at a vertex whose check found them clean, as unordered pairs {a, b}.
struct clean_faces {
  static constexpr int k_max = 3 * (kShortList + 1);
  const base_vertex* pairs[k_max][2];
  int n = 0;
  static bool same(const base_vertex* const* p, const base_vertex* a, const base_vertex* b) {
    return (p[0] == a && p[1] == b) || (p[0] == b && p[1] == a);
  }
  bool holds(const base_vertex* a, const base_vertex* b) const {
    for (int k = 0; k < n; ++k)
      if (same(pairs[k], a, b)) return true;
    return false;
  }
  void add(const base_vertex* a, const base_vertex* b) {
    if (n == k_max) return;
    pairs[n][0] = a;
    pairs[n][1] = b;
    ++n;
  }
};

}  // namespace

int check_vertex_face(base_vertex* const face[3], element** elements_out, double tolerance, printer_fn printer) {
  element* found[kMaxFaceElements];
  int m = find_incident_elements_triangle(face, kMaxFaceElements, found);
  if (m > kMaxFaceElements) m = kMaxFaceElements;
  return check_face_elements(face, found, m, elements_out, tolerance, printer);
}

int check_vertex_orientation(base_vertex* v, printer_fn printer) {
  float x[3];
  v->get_single(x);
  for (float c : x)
    if (!(c > -1e10f && c < 1e10f)) {
      if (printer) printer("bad value in check_vertex_orientation\n");
      return 1;
    }
  bool bad = false;
  // The faces at v are searched from v's own list when it is short (a vertex just inserted), in
  // place of a list of one of their other, older vertices.
  int degree = 0;
  element* e;
  // The lists the searches of the faces opposite v walk (their last corner), read side by side
  // first when v's list is short.
  base_vertex* far[kShortList + 1];
  int n_far = 0;
  bool only_tetrahedra = true;
  for (int i = vertex_incidence_first(v, e); e && degree <= kShortList; i = vertex_incidence_next(e, i)) {
    ++degree;
    if (e->type() != TETRA_4 || !element_has_distinct_corners(e, 4)) only_tetrahedra = false;
    if (e->type() != TETRA_4) continue;
    base_vertex* w = e->vert((i + 3) % 4);
    if (std::find(far, far + n_far, w) == far + n_far) far[n_far++] = w;
  }
  const bool short_list = degree <= kShortList;
  if (short_list) warm_incidence_lists(far, n_far);
  // Each face (v, a, b) inside the ball is met twice, once from each tetrahedron on it. When v's
  // list holds only proper tetrahedra, both meetings find the same two tetrahedra in the same
  // order (that list's), and the test of a face with two tetrahedra reads its corners as a set
  // and its normal only up to sign (b and a swapped negate it exactly): a face found clean the
  // first time, silently, is found so again, and its second check is left out.
  const bool reuse_clean = short_list && only_tetrahedra;
  clean_faces clean;
  // Edges (a, b) of the open faces (v, a, b); more than a ring can hold counts as a fault.
  base_vertex* open_edges[MAX_TETS][2];
  int n_open = 0;
  bool overflow = false;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
    if (e->type() == TETRA_4) {
      base_vertex* a[3] = {e->vert((i + 1) % 4), e->vert((i + 2) % 4), e->vert((i + 3) % 4)};
      for (base_vertex* w : a) {
        float y[3];
        w->get_single(y);
        const float dx = y[0] - x[0], dy = y[1] - x[1], dz = y[2] - x[2];
        if (std::sqrt(dx * dx + dy * dy + dz * dz) <= 1e-7f) {
          if (printer) myprintf("vertex close to neighbor\n");
          return 1;
        }
      }
      if (check_vertex_face(a, nullptr, 0.01, printer)) bad = true;
      for (int k = 0; k < 3; ++k) {
        base_vertex* f[3] = {v, a[k], a[(k + 1) % 3]};
        if (reuse_clean && clean.holds(f[1], f[2])) continue;
        bool two_clean = false;
        const int r = short_list ? check_face_at_vertex(f, 0.01, printer, &two_clean)
                                 : check_vertex_face(f, nullptr, 0.01, printer);
        if (reuse_clean && two_clean) clean.add(f[1], f[2]);
        if (r == 2 || r == 3) bad = true;
        if (r == 1) {
          if (n_open == MAX_TETS) {
            overflow = true;
          } else {
            open_edges[n_open][0] = f[1];
            open_edges[n_open][1] = f[2];
            ++n_open;
          }
        }
      }
    } else if (e->type() == PENTA_6) {
      const int c = i < 3 ? 0 : 3;
      base_vertex* cap[3] = {e->vert(c), e->vert(c + 1), e->vert(c + 2)};
      if (check_vertex_face(cap, nullptr, 0.01, printer)) bad = true;
    }
  }
  if (overflow) return 1;
  if (n_open > 0) {
    element* none[MAX_TETS] = {};
    element* ordered[MAX_TETS];
    base_vertex* chain[MAX_TETS + 1];
    int open = 0;
    if (order_edge_ring(n_open, none, open_edges, chain, ordered, &open) || open) return 1;
    constexpr float kTwoPi = 6.28318530717959f;
    for (int k = 0; k < n_open; ++k)
      if (edge_dihedral_sum(v, chain[k], nullptr) >= kTwoPi) return 1;
  }
  return bad ? 1 : 0;
}

}  // namespace gridbrick
