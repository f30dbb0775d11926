// Vertex insertion into the tetrahedral mesh.
#include "smoothing/smoother_mesh/edits/vertex_insertion.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <vector>

#include "geometry/periodic.h"
#include "geometry/projection.h"
#include "geoprim/orient_predicates.h"
#include "mesh/element.h"
#include "mesh/element_type.h"
#include "mesh/find_edge_neighbors.h"
#include "mesh/tetra_across_triangle.h"
#include "mesh/unstruct_mesh.h"
#include "quality/pyramid_quality.h"
#include "quality/tet_quality.h"
#include "smoothing/smoother_mesh/edits/edge_split.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"
#include "smoothing/smoother_mesh/tet_quality_ops.h"
#include "smoothing/smoother_mesh/tet_split.h"
#include "smoothing/smoother_mesh/vertex_checks.h"
#include "utils/gridbrick_error.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

// Null when mesh is not a smoother_mesh; insert_face then makes the same edit without telling
// anyone before or after it.
edit_observers* observers_of(unstruct_mesh* mesh) {
  auto* store = dynamic_cast<smoother_mesh*>(mesh);
  return store ? &store->observers() : nullptr;
}

double tet_quality_of(const vec3& a, const vec3& b, const vec3& c, const vec3& d) {
  const vec3* p[4] = {&a, &b, &c, &d};
  return tet_shape_quality(p);
}

// Reports what it finds around the new vertex; nothing is decided by it here.
void report_vertex_orientation(base_vertex* v) { (void)check_vertex_orientation(v, myprintf); }

// A list of at most N items on the stack: the elements on one face are few, and an insertion
// allocates nothing but the elements and the vertex it makes.
template <class T, int N>
struct fixed_list {
  T items[N];
  int n = 0;
  // The list cannot grow and the assertion is the only bound check, so N has to cover the largest
  // count a caller can push.
  void push_back(const T& x) {
    GB_ASSERT(n < N);
    items[n++] = x;
  }
  std::size_t size() const { return std::size_t(n); }
  bool empty() const { return n == 0; }
  T& operator[](std::size_t i) { return items[i]; }
  const T& operator[](std::size_t i) const { return items[i]; }
  T* begin() { return items; }
  T* end() { return items + n; }
  const T* begin() const { return items; }
  const T* end() const { return items + n; }
  T* data() { return items; }
};

// The elements on one face, sorted by what a face split can do with them. other_type keeps the
// type of the first element that is neither a tetrahedron nor a triangle, or -1 when there is
// none, and frozen is set by a single immutable element of any type.
struct face_sharers {
  fixed_list<element*, 16> tets;
  fixed_list<element*, 16> tris;
  int other_type = -1;
  bool frozen = false;
};

// The most elements a face search takes.
constexpr int k_face_elements = 16;

face_sharers sharers_from(element* const* out, int n) {
  face_sharers s;
  for (int k = 0; k < n; ++k) {
    element* e = out[k];
    if (!e->ismutable()) s.frozen = true;
    if (e->type() == TETRA_4)
      s.tets.push_back(e);
    else if (e->type() == TRI_3)
      s.tris.push_back(e);
    else if (s.other_type < 0)
      s.other_type = e->type();
  }
  return s;
}

face_sharers sharers_of(base_vertex* f1, base_vertex* f2, base_vertex* f3) {
  base_vertex* f[3] = {f1, f2, f3};
  element* out[k_face_elements];
  // The count is clamped to the length of out before it is used as an index bound, so the sorting
  // stays inside the array whatever number the search reports.
  const int n = std::min(k_face_elements, find_incident_elements_triangle(f, k_face_elements, out));
  return sharers_from(out, n);
}

// Returns the first node of t that is not a face node. That is the apex over the face only if t
// really holds all three face nodes, which is not tested here; null means that t has no node
// besides them.
base_vertex* opposite_node(const element* t, base_vertex* f1, base_vertex* f2, base_vertex* f3) {
  for (int i = 0; i < 4; ++i) {
    base_vertex* x = t->vert(i);
    if (x != f1 && x != f2 && x != f3) return x;
  }
  return nullptr;
}

// The image of x under the model's periodic transform, the direction chosen by the face's second
// node and its twin; false when the model is not periodic.
bool periodic_image(base_vertex* second, const vec3& x, vec3& out) {
  double R[9], t[3];
  if (pj_periodic_transform_d(R, t, 0) == 0) return false;
  double Ri[9], ti[3];
  if (pj_periodic_transform_d(Ri, ti, 1) == 0) return false;
  // M is a 3 by 3 matrix stored row by row and s is the shift added after the rotation.
  auto apply = [](const double* M, const double* s, const vec3& p) {
    return vec3(M[0] * p.pt[0] + M[1] * p.pt[1] + M[2] * p.pt[2] + s[0],
                M[3] * p.pt[0] + M[4] * p.pt[1] + M[5] * p.pt[2] + s[1],
                M[6] * p.pt[0] + M[7] * p.pt[1] + M[8] * p.pt[2] + s[2]);
  };
  // Both directions are tried on the second node, and the one that lands nearer to its twin is
  // then applied to x. If forward shifts x by +1 and the node and its twin stand at 0 and 1, the
  // squared misses are 0 for forward and 4 for backward, so forward is used. The node must have a
  // twin; the caller tests that for all three face nodes.
  const vec3 s = second->position(), tw = second->ptwin()->position();
  const vec3 fwd = apply(R, t, s) - tw, bwd = apply(Ri, ti, s) - tw;
  const bool use_forward = bwd.dot(bwd) > fwd.dot(fwd);
  out = use_forward ? apply(R, t, x) : apply(Ri, ti, x);
  return true;
}

}  // namespace

// Strict test: a point lying in the plane of a, b and c gives a zero product and counts as being
// on neither side.
bool vertices_same_side(base_vertex* a, base_vertex* b, base_vertex* c, base_vertex* p, base_vertex* q) {
  const vec3 pa = a->position(), pb = b->position(), pc = c->position();
  return orient3d(pa, pb, pc, p->position()) * orient3d(pa, pb, pc, q->position()) > 0;
}

// Puts the point in place of each corner in turn and compares the orientation with that of the
// whole tetrahedron, which amounts to reading the signs of the barycentric coordinates. In the
// unit corner tetrahedron the point (1, 1, 1) has the coordinate 1 - 3 = -2 for the origin corner,
// so it is outside. A zero sign passes, so faces, edges and corners belong to the tetrahedron,
// while a flat tetrahedron holds nothing.
bool point_in_tetra(const element* t, const double point[3]) {
  vec3 p[4];
  for (int i = 0; i < 4; ++i) t->vert(i)->get_double(p[i]);
  const vec3 x(point[0], point[1], point[2]);
  const double whole = orient3d(p[0], p[1], p[2], p[3]);
  if (whole == 0) return false;
  for (int i = 0; i < 4; ++i) {
    vec3 q[4] = {p[0], p[1], p[2], p[3]};
    q[i] = x;
    if (orient3d(q[0], q[1], q[2], q[3]) * whole < 0) return false;
  }
  return true;
}

// Steps from tetrahedron to tetrahedron, leaving each through the face that the line from origin
// to point crosses first. The line parameter is 0 at origin and 1 at point and is measured from
// origin in every tetrahedron. The arithmetic is single precision, so a caller that needs
// certainty has to test the result, as insert_vertex_d does with point_in_tetra.
element* walk_to_point(const double origin[3], element* start, const double point[3], int, int max_steps,
                       base_vertex** visited, int* count) {
  if (max_steps <= 0) return start;
  const float o[3] = {float(origin[0]), float(origin[1]), float(origin[2])};
  const float d[3] = {float(point[0] - origin[0]), float(point[1] - origin[1]), float(point[2] - origin[2])};
  element* cur = start;
  for (int step = 0; step < max_steps; ++step) {
    // Starting at 1 makes only crossings before the point count. With a unit normal, an origin 2
    // inside a face and a direction component of -8 give t = 2 / 8 = 0.25, so the line leaves
    // there; a component of -1 gives t = 2, and the point is reached before that face.
    float best = 1.0f;
    int kept = -1;
    float corner[4][3];
    for (int i = 0; i < 4; ++i) cur->vert(i)->get_single(corner[i]);
    for (int f = 0; f < 4; ++f) {
      const float* a = corner[(f + 1) % 4];
      const float* b = corner[(f + 2) % 4];
      const float* c = corner[(f + 3) % 4];
      const float* x = corner[f];
      const float u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, w[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
      float n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
      // The normal is turned towards the corner opposite the face. A negative nd then means that
      // the line heads out through this face, and parallel or inward directions are skipped below
      // without a division by zero.
      if (n[0] * (x[0] - a[0]) + n[1] * (x[1] - a[1]) + n[2] * (x[2] - a[2]) < 0)
        for (float& k : n) k = -k;
      const float nd = n[0] * d[0] + n[1] * d[1] + n[2] * d[2];
      if (!(nd < 0)) continue;
      const float t = -(n[0] * (o[0] - a[0]) + n[1] * (o[1] - a[1]) + n[2] * (o[2] - a[2])) / nd;
      if (t < best) {
        best = t;
        kept = f;
      }
    }
    // No face is crossed before the point, so the walk ends in this tetrahedron.
    if (kept < 0) return cur;
    base_vertex* face[3] = {cur->vert((kept + 1) % 4), cur->vert((kept + 2) % 4), cur->vert((kept + 3) % 4)};
    element* next = find_tetra_across_triangle(face, cur, 8);
    if (!next || next->id() != start->id()) return nullptr;
    if (visited && count) {
      // count includes what the caller stored beforehand, so max_steps limits the total and not
      // just the nodes added here. With a capacity of 10 insert_vertex_d passes 9 and has stored 4
      // nodes, so the walk may add 5 and the last slot stays free.
      if (*count >= max_steps) return nullptr;
      visited[(*count)++] = opposite_node(next, face[0], face[1], face[2]);
    }
    cur = next;
  }
  // The steps ran out, so cur is only as far as the walk came and need not hold the point.
  return cur;
}

// Rates the split of an edge between the apex and a base corner. The result is a pyramid on the
// old base with X as its apex, and two tetrahedra that fill the space between X and the two side
// faces not touching the split edge. A base edge is refused with -1, as is an edge whose other end
// is not in the base.
double pyramid_split_quality(element* pyr, base_vertex* e1, base_vertex* e2, const double point[3]) {
  base_vertex* apex = pyr->vert(4);
  if (e1 != apex && e2 != apex) return -1.0;
  base_vertex* b_end = e1 == apex ? e2 : e1;
  const vec3 A = apex->position(), X(point[0], point[1], point[2]);
  vec3 base[4];
  int b = -1;
  for (int k = 0; k < 4; ++k) {
    base[k] = pyr->vert(k)->position();
    if (pyr->vert(k) == b_end) b = k;
  }
  if (b < 0) return -1.0;
  // The base need not be flat, so X has to lie strictly on the apex's side of the plane through
  // each three consecutive base corners, not of one plane only.
  for (int k = 0; k < 4; ++k)
    if (orient3d(base[k], base[(k + 1) % 4], base[(k + 2) % 4], A) * orient3d(base[k], base[(k + 1) % 4], base[(k + 2) % 4], X) <= 0)
      return -1.0;
  const vec3 p[5] = {base[0], base[1], base[2], base[3], X};
  double q = pyramid_quality(p, 0);
  const vec3 B = base[b], far = base[(b + 2) % 4];
  // Each neighbour of B in the base, with the far corner and the apex, spans a side face that
  // keeps its shape. X must lie on the same side of it as B did; written as a negated comparison,
  // the test also refuses a zero or NaN product.
  for (int nb : {(b + 1) % 4, (b + 3) % 4}) {
    const double qb = tet_quality_of(far, A, base[nb], B);
    const double qx = tet_quality_of(far, A, base[nb], X);
    if (!(qb * qx > 0)) return -1.0;
    q = std::fmin(q, std::fabs(qx));
  }
  return q;
}

namespace {

// The split quality of the edge (e1, e2) at P from the elements around it. Every test is one over
// the whole set (a minimum, or a refusal by any element), so the tetrahedra are taken as found,
// without ordering them into a ring.
// floor: a caller that wants only a quality above it gets, once the minimum is down to floor, that
// minimum so far (no more than floor, and no less than the whole answer) without the rest.
double split_quality_of(base_vertex* e1, base_vertex* e2, base_vertex* P, int allow_prisms, element* const* tets, int n,
                        element* const* others, int n_others, double floor = -HUGE_VAL) {
  const vec3 x = P->position();
  double q = 1.0;
  for (int k = 0; k < n_others; ++k) {
    element* e = others[k];
    // One immutable element of any type on the edge refuses the whole split, since every element
    // there would have to change.
    if (!e->ismutable()) return -1.0;
    switch (e->type()) {
      case PYRA_5: {
        const double r = pyramid_split_quality(e, e1, e2, x.pt);
        if (r < 0) return -1.0;
        q = std::fmin(q, r);
        break;
      }
      case TRI_3:
        // The edge lies on a surface triangle here, so the new vertex would be a surface vertex; a
        // vertex of dimension 3 is refused. The bar case below asks the same for a curve, with
        // dimension 1 as the limit.
        if (P->dim() > 2) return -1.0;
        break;
      case BAR_2:
        if (P->dim() > 1) return -1.0;
        break;
      case PENTA_6:
        // Prisms are either allowed or not; they add nothing to the quality.
        if (!allow_prisms) return -1.0;
        break;
      default: break;
    }
  }
  for (int k = 0; k < n; ++k) {
    element* t = tets[k];
    if (!t->ismutable()) return -1.0;
    base_vertex* o[2];
    int nop = 0;
    for (int i = 0; i < 4; ++i) {
      base_vertex* w = t->vert(i);
      if (w != e1 && w != e2) {
        GB_ASSERT(nop < 2);
        o[nop++] = w;
      }
    }
    GB_ASSERT(nop == 2);
    const vec3 o1 = o[0]->position(), o2 = o[1]->position();
    // Each tetrahedron becomes two, with the opposite edge (o1, o2) kept and x taking the place of
    // one end and then of the other.
    for (int end = 0; end < 2; ++end) {
      const vec3 e = (end == 0 ? e1 : e2)->position(), other = (end == 0 ? e2 : e1)->position();
      const double so = orient3d(o1, o2, e, other), sx = orient3d(o1, o2, e, x);
      // so is the orientation of the old tetrahedron and sx that of the piece in the same node
      // order. Opposite signs mean that x lies beyond the plane through o1, o2 and e. A flat old
      // tetrahedron is refused too, but a flat piece passes this test and is left to the quality.
      if (so == 0 || so * sx < 0) return -1.0;
      q = std::fmin(q, std::fabs(tet_quality_of(o1, o2, e, x)));
      // The minimum can only fall from here on, so a caller with a better edge in hand already has
      // its answer.
      if (q <= floor) return q;
    }
  }
  return q;
}

constexpr int k_edge_pairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};

// edge_split_quality of the tetrahedron's six edges, in the order of k_edge_pairs, and the
// elements on its faces i = (v[i], v[i + 1], v[i + 2]) (indices mod 4) as sharers_of finds them.
// One walk of each corner's list serves the edges from that corner and the face whose search walks
// it (four walks in place of ten); each search finds its elements in its own order, and the edge
// searches print their messages in their order. The caller wants the best edge only (the first
// of the highest q): an edge that cannot beat the best before it stops rating once its minimum is
// down to that best, so its q is no more than the best and the best and its edge stay as they are.
void tetra_split_searches(base_vertex* const v[4], base_vertex* P, int allow_prisms, double q[6],
                          face_sharers faces[4]) {
  edge_fan_elements fan[3];
  double best = -1.0;
  // k keeps step with k_edge_pairs: corner 0 has the edges 0 to 2, corner 1 the edges 3 and 4,
  // corner 2 the edge 5. Corner 3 has no edge left and walks its list for the face alone.
  for (int from = 0, k = 0; from < 4; ++from) {
    base_vertex* ends[3];
    int slot[3];
    int count = 0;
    for (int to = from + 1; to < 4; ++to, ++k) {
      q[k] = -1.0;
      // An edge whose two ends both have twins keeps its -1, as in edge_split_quality.
      if (v[from]->ptwin() && v[to]->ptwin()) continue;
      // Skipped edges leave no gap in ends, so slot remembers where each result belongs. If only
      // the edge to corner 1 is skipped for corner 0, ends holds corners 2 and 3 and slot holds 1
      // and 2.
      slot[count] = k;
      ends[count++] = v[to];
    }
    // The face whose search walks this corner's list: the one with the corner last.
    const int face = (from + 2) % 4;
    element* on_face[k_face_elements];
    fan_triangle triangle;
    triangle.a = v[face];
    triangle.b = v[(face + 1) % 4];
    triangle.max = k_face_elements;
    triangle.out = on_face;
    find_edge_fan(v[from], ends, count, 1000, fan, &triangle);
    faces[face] = sharers_from(on_face, triangle.count);
    for (int j = 0; j < count; ++j) {
      const edge_fan_elements& f = fan[j];
      // On an error the -1 set above stays, which can never win. The best so far is passed as the
      // floor, so a losing edge may be left with a partial minimum; only the best of the six
      // values may be relied on.
      if (!f.error)
        q[slot[j]] = split_quality_of(v[from], ends[j], P, allow_prisms, f.tets, f.n_tets, f.others, f.n_others, best);
      if (q[slot[j]] > best) best = q[slot[j]];
    }
  }
}

}  // namespace

// Rates one edge by the rules of tetra_split_searches but without a floor, so a quality that is
// not a refusal is the full minimum.
double edge_split_quality(base_vertex* e1, base_vertex* e2, base_vertex* P, int allow_prisms) {
  if (e1->ptwin() && e2->ptwin()) return -1.0;
  element* tets[MAX_TETS];
  element* others[MAX_TETS];
  int n_others = 0, open = 0, err = 0;
  const int n = find_edge_neighbors(e1, e2, 1000, tets, nullptr, &n_others, others, &open, &err);
  if (err) return -1.0;
  return split_quality_of(e1, e2, P, allow_prisms, tets, n, others, n_others);
}

namespace {

// Rates the split of a face without changing anything. Each tetrahedron on the face would become
// three, one for each face edge, joined to its opposite node and P; the answer is the worst of
// them, or -1 when the split is refused.
float face_quality_of(const face_sharers& s, base_vertex* f1, base_vertex* f2, base_vertex* f3, base_vertex* P) {
  if (s.frozen || s.other_type >= 0) return -1.0f;
  if (!s.tris.empty() && P->dim() > 2) return -1.0f;
  // A face separates at most two tetrahedra and carries at most one surface triangle, so larger
  // counts mean a damaged mesh and are reported.
  if (s.tets.size() > 2) {
    myfprintf(stderr, "too many face neighbors\n");
    return -1.0f;
  }
  if (s.tris.size() > 1) {
    myfprintf(stderr, "too many triangles in insert_face\n");
    return -1.0f;
  }
  base_vertex* a[3] = {f1, f2, f3};
  float q = 1.0f;
  for (element* t : s.tets) {
    base_vertex* op = opposite_node(t, f1, f2, f3);
    if (!op) {
      myfprintf(stderr, "couldn't find op node in tet\n");
      return -1.0f;
    }
    for (int k = 0; k < 3; ++k) {
      // P has to be on the same side of the plane through this face edge and op as the third face
      // node, or the piece would be turned over. The test is strict, so a P lying exactly on a
      // face edge is refused here and can only go in through the edge or the element.
      if (!vertices_same_side(a[k], a[(k + 1) % 3], op, P, a[(k + 2) % 3])) return -1.0f;
      q = std::fmin(q, float(std::fabs(vertex_tet_quality(a[k], a[(k + 1) % 3], op, P))));
    }
  }
  return q;
}

}  // namespace

float insert_face_quality(base_vertex* f1, base_vertex* f2, base_vertex* f3, base_vertex* P) {
  return face_quality_of(sharers_of(f1, f2, f3), f1, f2, f3, P);
}

// Makes all its tests before the first change, so a return of 0 leaves the mesh and P as they
// were. Without a mesh it stops after the tests and writes the quality. With one it takes the
// elements off the face and connects three pieces for each, reusing the old element for the first
// piece.
int insert_face(base_vertex* f1, base_vertex* f2, base_vertex* f3, base_vertex* P, void*, unstruct_mesh* mesh,
                int set_dim, double limit, float* quality_out) {
  const face_sharers s = sharers_of(f1, f2, f3);
  if (s.other_type >= 0) {
    myfprintf(stderr, "unknown element type in insert_face %d\n", s.other_type);
    return 0;
  }
  if (s.tets.size() > 2) {
    myfprintf(stderr, "too many face neighbors\n");
    return 0;
  }
  if (s.tris.size() > 1) {
    myfprintf(stderr, "too many triangles in insert_face\n");
    return 0;
  }
  base_vertex* a[3] = {f1, f2, f3};
  fixed_list<base_vertex*, 16> ops;
  for (element* t : s.tets) {
    base_vertex* op = opposite_node(t, f1, f2, f3);
    if (!op) {
      myfprintf(stderr, "couldn't find op node in tet\n");
      return 0;
    }
    for (int k = 0; k < 3; ++k) {
      if (!vertices_same_side(a[k], a[(k + 1) % 3], op, P, a[(k + 2) % 3])) return 0;
      // The limit itself is good enough here, while insert_vertex_in_tetra asks for more than its
      // limit.
      if (std::fabs(vertex_tet_quality(a[k], a[(k + 1) % 3], op, P)) < limit) return 0;
    }
    ops.push_back(op);
  }
  if (!mesh) {
    GB_ASSERT(quality_out != 0);
    float q = 1.0f;
    for (std::size_t l = 0; l < s.tets.size(); ++l)
      for (int k = 0; k < 3; ++k) {
        base_vertex* n[4] = {a[0], a[1], a[2], ops[l]};
        n[k] = P;
        q = std::fmin(q, vertex_tet_quality_abs(n[0], n[1], n[2], n[3]));
      }
    *quality_out = q;
    return 1;
  }
  // A surface triangle on the face makes P a surface vertex; otherwise it is a volume vertex.
  if (set_dim) P->set_dim(s.tris.empty() ? 3 : 2);
  edit_observers* obs = observers_of(mesh);
  fixed_list<element*, 32> cavity;
  for (element* e : s.tets) cavity.push_back(e);
  for (element* e : s.tris) cavity.push_back(e);
  // Observers are told while the elements are still connected and their nodes can be read.
  if (obs) notify_before_edit(*obs, *mesh, cavity.data(), int(cavity.size()));
  // Each piece is its element's own node list with one face node replaced by P, so every piece
  // turns the way its element did.
  struct old_element {
    element* e;
    base_vertex* n[4];
    int count, number, id;
  };
  fixed_list<old_element, 32> olds;
  for (element* e : cavity) {
    // Nodes, number and id are copied before the disconnect because the pieces are built from them
    // afterwards, when the element itself has been taken apart.
    old_element o{e, {}, e->n_verts(), e->number(), e->id()};
    for (int i = 0; i < o.count; ++i) o.n[i] = e->vert(i);
    e->disconnect(0);
    olds.push_back(o);
  }
  fixed_list<element*, 96> made;
  // k is the face node that P replaces. A tetrahedron (a0, a1, a2, op) gives (P, a1, a2, op), (a0,
  // P, a2, op) and (a0, a1, P, op), and a triangle is divided likewise. Two tetrahedra and a
  // triangle thus end as 9 elements, 3 reused and 6 new. Three pieces for each of at most 32 old
  // elements is also why made has room for 96.
  for (int k = 0; k < 3; ++k)
    for (const old_element& o : olds) {
      element* e = k == 0 ? o.e : mesh->new_element(o.e->type());
      if (!e) {
        myfprintf(stderr, "failed to allocated new tet!\n");
        assertion_failed("new element in insert_face", __FILE__, __LINE__);
      }
      base_vertex* n[4];
      for (int i = 0; i < o.count; ++i) n[i] = o.n[i] == a[k] ? P : o.n[i];
      // The reused element gets its old number back and a new one keeps the number it came with;
      // both take the id of the element they were cut from.
      e->connect(n, k == 0 ? o.number : e->number(), o.id);
      made.push_back(e);
    }
  if (obs) notify_after_edit(*obs, *mesh, made.data(), int(made.size()));
  return 1;
}

// Rates the six edges, the four faces and the tetrahedron itself, then carries out the best split
// only; if that one fails, the second best is not tried. The tests run in the order edge, face,
// element and accept equality, so with 0.3 for an edge, 0.3 for a face and 0.2 for the element the
// edge is split. The winner must also be strictly above limit.
int insert_vertex_in_tetra(base_vertex* P, element* tetra, unstruct_mesh* mesh, int options, int verbose, double limit,
                           int allow_prisms) {
  base_vertex* v[4] = {tetra->vert(0), tetra->vert(1), tetra->vert(2), tetra->vert(3)};
  const auto& pairs = k_edge_pairs;
  double edge_q = -1.0, face_q = -1.0;
  int best_edge = -1, best_face = -1;
  double edge_qs[6];
  face_sharers faces[4];
  // The searches below walk the four corners' lists again and again.
  warm_incidence_lists(v, 4);
  tetra_split_searches(v, P, allow_prisms, edge_qs, faces);
  for (int k = 0; k < 6; ++k) {
    const double q = edge_qs[k];
    // Strictly greater, so the first of equal edges is kept and a refused one, rated -1, is never
    // chosen. The faces below follow the same rule.
    if (q > edge_q) {
      edge_q = q;
      best_edge = k;
    }
  }
  for (int i = 0; i < 4; ++i) {
    const double q = face_quality_of(faces[i], v[i], v[(i + 1) % 4], v[(i + 2) % 4], P);
    if (q > face_q) {
      face_q = q;
      best_face = i;
    }
  }
  const double elem_q = split_tetra_quality(tetra, P);
  if (best_edge >= 0 && edge_q >= face_q && edge_q >= elem_q && edge_q > limit) {
    base_vertex* a = v[pairs[best_edge][0]];
    base_vertex* b = v[pairs[best_edge][1]];
    if (a->ptwin() && b->ptwin()) {
      myprintf("can insert vertex into periodic edge\n");
      return 0;
    }
    if (verbose) myprintf("inserting into edge %d %d\n", a->number(), b->number());
    // split_insert_vertex answers 0 for success, the reverse of insert_face and of this function.
    if (split_insert_vertex(a, b, P, options, mesh, 0) == 0) return 1;
    myprintf("error splitting edge at vertex %d\n", P->number());
    return 0;
  }
  if (best_face >= 0 && face_q >= edge_q && face_q >= elem_q && face_q > limit) {
    base_vertex* f[3] = {v[best_face], v[(best_face + 1) % 4], v[(best_face + 2) % 4]};
    if (verbose) myprintf("inserting into face %d %d %d\n", f[0]->number(), f[1]->number(), f[2]->number());
    // A limit of 0 or less becomes 0.0001 for faces, so a face rated 0.00005 can win the
    // comparison above with limit 0 and still be refused by insert_face.
    const double face_limit = limit > 0 ? limit : 0.0001;
    // With twins on all three nodes the face has a periodic image, which must be split at the
    // matching point or the two sides would no longer correspond.
    if (f[0]->ptwin() && f[1]->ptwin() && f[2]->ptwin()) {
      GB_ASSERT(P->ptwin() == 0);
      // Both faces are judged before the twin vertex is made: a refusal creates and links nothing.
      vec3 image;
      if (!periodic_image(f[1], P->position(), image)) return 0;
      float q = 0.0f;
      if (!insert_face(f[0], f[1], f[2], P, nullptr, nullptr, 0, face_limit, &q)) return 0;
      // A temporary vertex at the image point is enough for judging the twin face: without a mesh,
      // insert_face only reads its position and connects nothing to it.
      smooth_vertex probe;
      probe.set_internal(image);
      probe.set_dim(P->dim());
      if (!insert_face(f[0]->ptwin(), f[1]->ptwin(), f[2]->ptwin(), &probe, nullptr, nullptr, 0, face_limit, &q))
        return 0;
      base_vertex* T = mesh->new_vertex();
      GB_ASSERT(T != nullptr);
      T->set_position(image);
      T->set_dim(P->dim());
      if (!insert_face(f[0], f[1], f[2], P, nullptr, mesh, 0, face_limit, nullptr)) {
        mesh->free_vertex(T);
        return 0;
      }
      // This face was already accepted for the same point and limit, so a refusal now would leave
      // one side split and the other whole; hence the assertion.
      const int r = insert_face(f[0]->ptwin(), f[1]->ptwin(), f[2]->ptwin(), T, nullptr, mesh, 0, face_limit, nullptr);
      GB_ASSERT(r == 1);
      // P and T are linked in both directions only after both faces have been split.
      P->set_ptwin(T);
      T->set_ptwin(P);
      return 1;
    }
    return insert_face(f[0], f[1], f[2], P, nullptr, mesh, 0, face_limit, nullptr);
  }
  if (elem_q >= edge_q && elem_q >= face_q && elem_q > limit) {
    if (verbose)
      myprintf("inserting into element %d %d %d %d\n", v[0]->number(), v[1]->number(), v[2]->number(), v[3]->number());
    return split_tetra_at_vertex(tetra, P, nullptr, mesh, verbose, limit, nullptr);
  }
  if (verbose && P->dim() < 3)
    myprintf("cannot insert this vertex (%d) into the volume dimension (%d)\n", P->number(), P->dim());
  return 0;
}

int insert_vertex_d(const double point[3], const double origin[3], int dim, element* start, int options,
                    double min_dist, unstruct_mesh* mesh, int* count, base_vertex** vertices, double limit,
                    int allow_prisms) {
  // The capacity has to be read first, because count is an input here and becomes the number
  // stored from the next line on.
  const int capacity = *count;
  *count = 0;
  if (capacity < 5 || !start) return -1;
  for (int i = 0; i < 4; ++i) vertices[(*count)++] = start->vert(i);
  // One slot stays free for the vertex the insertion answers with.
  element* T = walk_to_point(origin, start, point, options & 2, capacity - 1, vertices, count);
  if (!T || !T->ismutable()) return -1;
  base_vertex* near = nullptr;
  for (int i = 0; i < 4; ++i) {
    const vec3 d = T->vert(i)->position() - vec3(point[0], point[1], point[2]);
    // A corner closer than min_dist is answered in place of a new vertex, which keeps very short
    // edges out of the mesh. When several corners are that close, the last of them is taken.
    if (std::sqrt(d.dot(d)) < min_dist) near = T->vert(i);
  }
  if (near) {
    if (*count >= capacity) return -1;
    vertices[(*count)++] = near;
    return 0;
  }
  // The walk works in single precision and can stop a tetrahedron short or too far, so the result
  // is confirmed in double precision before anything is created.
  if (!point_in_tetra(T, point)) {
    myprintf("internal error in check insert\n");
    return -1;
  }
  base_vertex* V = mesh->new_vertex();
  GB_ASSERT(V != nullptr);
  V->set_position(vec3(point[0], point[1], point[2]));
  V->set_dim(dim);
  if (!insert_vertex_in_tetra(V, T, mesh, options & 2, 0, limit, allow_prisms)) {
    // The vertex may be freed only while no element uses it; otherwise it stays and the state is
    // reported.
    if (V->first())
      myprintf("internal error in insert_vertex_d\n");
    else
      mesh->free_vertex(V);
    return -1;
  }
  report_vertex_orientation(V);
  element* e;
  int family = -1;
  // A triangle among the new vertex's elements shows that the split touched the surface; its id is
  // the family to project onto.
  for (int i = vertex_incidence_first(V, e); e; i = vertex_incidence_next(e, i))
    if (e->type() == TRI_3) family = e->id();
  if (family >= 0) {
    V->set_dim(2);
    const vec3 p = V->position();
    double out[3], normal[3];
    int id = -1;
    // FLT_MAX puts no practical bound on the projection distance. If the projection fails, the
    // vertex keeps its position but still has dimension 2.
    if (pj_project_to_families(1, &family, p.pt, double(FLT_MAX), out, normal, &id) == 0 && id >= 0)
      V->set_position(vec3(out[0], out[1], out[2]));
    // Moving the vertex onto the surface can turn elements over, so the orientation is reported a
    // second time.
    report_vertex_orientation(V);
  }
  if (*count >= capacity) return -1;
  vertices[(*count)++] = V;
  return 1;
}

}  // namespace gridbrick
