// Insertion, face removal and edge removal edits of the volume pass.
#include "smoothing/smooth/volume_edits.h"

#include <algorithm>
#include <cmath>

#include "geoprim/coords.h"
#include "mesh/element.h"
#include "mesh/find_edge_neighbors.h"
#include "mesh/unstruct_mesh.h"
#include "quality/prism_quality.h"
#include "smoothing/smooth/degree_control.h"
#include "smoothing/smooth/smooth_command.h"
#include "smoothing/smoother_mesh/edits/adjacent_edges.h"
#include "smoothing/smoother_mesh/edits/vertex_insertion.h"
#include "smoothing/smoother_mesh/element_selector.h"
#include "smoothing/smoother_mesh/mesh_edge.h"
#include "smoothing/smoother_mesh/point_location.h"
#include "smoothing/smoother_mesh/edits/fan_removal.h"
#include "smoothing/smoother_mesh/edits/local_improvement.h"
#include "smoothing/smoother_mesh/quality_queues.h"
#include "smoothing/smoother_mesh/tet_quality_ops.h"

namespace gridbrick {

namespace {

// The fallback is a function-local static, so the reference outlives the call and callers may keep
// its address, as insert_above_face does.
const tet_quality_ops& ops_or_default(const tet_quality_ops* ops) {
  static const tet_quality_ops d;
  return ops ? *ops : d;
}

// Circumcentre and radius of a triangle in double precision; false when it is degenerate.
bool circumcircle(const vec3& a, const vec3& b, const vec3& c, vec3& centre, double& radius) {
  // With u and w as edges from a and n = u x w, the centre is a + (|w|^2 (n x u) + |u|^2 (w x n))
  // / (2 |n|^2). For a = (0,0,0), b = (2,0,0), c = (0,2,0): n = (0,0,4), the divisor is 32, the
  // terms are (0,32,0) and (32,0,0), and the centre is (1,1,0) with radius 1.414.
  const vec3 u = b - a, w = c - a;
  const vec3 n = u.cross(w);
  const double d = 2.0 * n.length2();
  // Only an exact zero counts as degenerate; a nearly straight triangle passes with a very large
  // radius.
  if (d == 0.0) return false;
  const vec3 off = (n.cross(u) * w.length2() + w.cross(n) * u.length2()) * (1.0 / d);
  centre = a + off;
  radius = off.length();
  return true;
}

// Plain float triple whose array x goes straight to the routines that take float coordinates.
struct fvec {
  float x[3];
  float operator[](int i) const { return x[i]; }
};
fvec fpos(base_vertex* v) {
  fvec r;
  v->get_single(r.x);
  return r;
}
fvec fsub(const fvec& a, const fvec& b) { return {{a[0] - b[0], a[1] - b[1], a[2] - b[2]}}; }
fvec fadd_scaled(const fvec& a, const fvec& d, float s) { return {{a[0] + s * d[0], a[1] + s * d[1], a[2] + s * d[2]}}; }
fvec fcross(const fvec& a, const fvec& b) {
  return {{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}};
}
float fdot(const fvec& a, const fvec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
float flen(const fvec& a) { return std::sqrt(fdot(a, a)); }
// Leaves the vector untouched when it returns false. The negated comparison also turns away a NaN
// length, which l <= 0 would let through.
bool fnormalise(fvec& a) {
  const float l = flen(a);
  if (!(l > 0.0f)) return false;
  for (float& c : a.x) c /= l;
  return true;
}

// Circumcentre and radius of a triangle in single precision; false when its corners are in a line.
bool circumcircle_f(const fvec& a, const fvec& b, const fvec& c, fvec& centre, float& radius) {
  const fvec u = fsub(b, a), w = fsub(c, a);
  const fvec n = fcross(u, w);
  const float d = 2.0f * fdot(n, n);
  if (!(d > 0.0f)) return false;
  const fvec t1 = fcross(n, u), t2 = fcross(w, n);
  // Each squared edge length is divided by d before it scales a vector, so the large products of
  // the double version are not formed in float.
  const float su = fdot(w, w) / d, sw = fdot(u, u) / d;
  const fvec off = {{t1[0] * su + t2[0] * sw, t1[1] * su + t2[1] * sw, t1[2] * su + t2[2] * sw}};
  centre = {{a[0] + off[0], a[1] + off[1], a[2] + off[2]}};
  radius = flen(off);
  return true;
}

// A vertex made for an insertion: it takes part in no pass until the next one.
base_vertex* fresh_vertex(unstruct_mesh* mesh, const fvec& at, int dim) {
  // The vertex has no elements yet. Callers make it only once their own tests have passed and hand
  // it directly to insert_into, which attaches or frees it.
  base_vertex* v = mesh->new_vertex();
  v->set_position(vec3(double(at[0]), double(at[1]), double(at[2])));
  v->set_mark(1);
  v->set_extnum(-1);
  v->set_dim(dim);
  return v;
}

// Puts v into tet; on success its dimension follows its elements and the edges around it are
// improved, on failure it is freed. True on success.
bool insert_into(base_vertex* v, element* tet, unstruct_mesh* mesh, int display, float tolerance,
                 const tet_quality_ops* ops) {
  // After a failed insertion the vertex is freed only if no element refers to it; freeing one
  // still in use would leave those elements with a dangling corner.
  if (!insert_vertex_in_tetra(v, tet, mesh, display ? 2 : 0, display, double(tolerance), 0)) {
    if (!v->first()) mesh->free_vertex(v);
    return false;
  }
  // Comes after the insertion because it reads the elements now around v; it may replace the
  // dimension given by fresh_vertex.
  classify_vertex_dim(v);
  (void)ModifyAdjacentEdges(v, 10, display ? 2 : 0, nullptr, mesh, &vertex_triangle_quality, ops, 0, nullptr, 0);
  return true;
}

bool point_inside(element* tet, const fvec& p) {
  const double at[3] = {double(p[0]), double(p[1]), double(p[2])};
  return point_in_tetra(tet, at);
}

}  // namespace

// The two counters live only for this call and are dropped; they exist to satisfy
// insert_above_face.
void insert_above_prism_faces(element* tet, unstruct_mesh* mesh, int display, const tet_quality_ops* ops,
                              float tolerance) {
  if (tet->type() != TETRA_4 || !tet->vert(0)) return;
  int n_volume = 0, n_boundary = 0;
  for (int i = 0; i < 4; ++i) {
    // An insertion rebuilds the tetrahedron: the faces are those it has now.
    if (tet->type() != TETRA_4 || !tet->vert(0)) return;
    // Corners i, i + 1, i + 2 modulo 4 give each face once; i = 2 gives corners 2, 3, 0.
    base_vertex* face[3] = {tet->vert(i), tet->vert((i + 1) % 4), tet->vert((i + 2) % 4)};
    element* on[8];
    const int n = find_incident_elements_triangle(face, 8, on);
    element* prism = nullptr;
    // The count is checked against 8 as well as n, so the loop stays within the array even if more
    // elements are reported than it holds.
    for (int k = 0; k < n && k < 8 && !prism; ++k)
      if (on[k]->type() == PENTA_6) prism = on[k];
    if (prism) insert_above_face(tet, mesh, face, display, &n_volume, &n_boundary, ops, tolerance);
  }
}

// Tries the surface first: a face edge where one triangle and one quadrilateral meet gets a point
// in that triangle's plane. Only a face without such an edge gets a point in the volume, above its
// circumcentre. The height test on the tetrahedron comes before both.
void insert_above_face(element* tet, unstruct_mesh* mesh, base_vertex* const face[3], int display, int* n_volume,
                       int* n_boundary, const tet_quality_ops* ops, float tolerance) {
  const tet_quality_ops* q = &ops_or_default(ops);
  base_vertex* apex = nullptr;
  // The apex is the corner that is not on the face; without one there is no height to measure.
  for (int k = 0; k < 4; ++k) {
    base_vertex* x = tet->vert(k);
    if (x != face[0] && x != face[1] && x != face[2]) apex = x;
  }
  if (!apex) return;
  const fvec f0 = fpos(face[0]), f1 = fpos(face[1]), f2 = fpos(face[2]), pa = fpos(apex);
  fvec c;
  float h = 0.0f;
  if (!circumcircle_f(f0, f1, f2, c, h)) {
    myprintf("face %d %d %d points colinear\n", face[0]->number(), face[1]->number(), face[2]->number());
    return;
  }
  fvec n = fcross(fsub(f1, f0), fsub(f2, f0));
  if (!fnormalise(n)) return;
  // Turns the normal towards the apex, so the height H below is not negative and the target lies
  // on the tetrahedron's side of the face.
  if (fdot(n, fsub(pa, f0)) < 0.0f)
    for (float& x : n.x) x = -x;
  const float H = fdot(n, fsub(pa, f0));
  // The target stands 1.414 h above the face, and the tetrahedron must be at least 1.5 times that
  // tall. For an equilateral face of edge 1, h is 0.577, the target height is 0.816, that of a
  // regular tetrahedron, and H must reach 1.225.
  if (H < 2.12132034345f * h) return;
  const fvec target = fadd_scaled(c, n, 1.4142135623f * h);

  bool boundary_edge = false;
  for (int j = 0; j < 3; ++j) {
    base_vertex* a = face[j];
    base_vertex* b = face[(j + 1) % 3];
    element* tets[MAX_TETS];
    base_vertex* ring[MAX_TETS + 2];
    element* others[MAX_TETS];
    int n_others = 0, open_loop = 0, error = 0;
    (void)find_edge_neighbors(a, b, 1000, tets, ring, &n_others, others, &open_loop, &error);
    // An edge whose neighbours could not be gathered is skipped and does not count as a boundary
    // edge.
    if (error) continue;
    element* tri = nullptr;
    int n_tri = 0, n_quad = 0;
    for (int k = 0; k < n_others; ++k) {
      if (others[k]->type() == TRI_3) {
        tri = others[k];
        ++n_tri;
      } else if (others[k]->type() == QUAD_4) {
        ++n_quad;
      }
    }
    if (n_tri != 1 || n_quad != 1) continue;
    // Set before the quality and position tests, so such an edge rules out the volume insertion
    // even when nothing is inserted on the surface. The counter likewise counts edges found, not
    // vertices made.
    boundary_edge = true;
    ++*n_boundary;
    base_vertex* third = nullptr;
    for (int k = 0; k < 3; ++k)
      if (tri->vert(k) != a && tri->vert(k) != b) third = tri->vert(k);
    if (!third) continue;
    const fvec pa2 = fpos(a), pb = fpos(b), pt = fpos(third);
    // A surface triangle rated above 0.5 is good enough to be left alone.
    if (triangle_quality(pa2.x, pb.x, pt.x) > 0.5f) continue;
    // In the triangle's plane, across the edge from its middle towards the third corner.
    const fvec e = fsub(pb, pa2);
    const float len = flen(e);
    fvec tn = fcross(e, fsub(pt, pa2));
    // (e x t) x e is the part of t across e, scaled by |e|^2. With e = (2,0,0) and t = (0,1,0), tn
    // is (0,0,2) and dir is (0,4,0). It vanishes when the third corner is in line with the edge,
    // and the edge is then skipped.
    fvec dir = fcross(tn, e);
    if (!fnormalise(dir)) continue;
    if (fdot(dir, fsub(pt, pa2)) < 0.0f)
      for (float& x : dir.x) x = -x;
    const fvec mid = {{0.5f * (pa2[0] + pb[0]), 0.5f * (pa2[1] + pb[1]), 0.5f * (pa2[2] + pb[2])}};
    // 0.866 len is the height of an equilateral triangle on this edge, so the new point is one
    // edge length from both a and b.
    const fvec bt = fadd_scaled(mid, dir, 0.8660254037f * len);
    const int family = tri->id();
    element* holder = find_containing_triangle_f(a, bt.x, 1, &family);
    if (!holder) continue;
    // The point lies on the surface, so the element to insert into is the tetrahedron that has the
    // holding triangle as a face. Where none does, the edge is skipped.
    base_vertex* hf[3] = {holder->vert(0), holder->vert(1), holder->vert(2)};
    element* on[8];
    const int non = find_incident_elements_triangle(hf, 8, on);
    element* under = nullptr;
    for (int k = 0; k < non && k < 8 && !under; ++k)
      if (on[k]->type() == TETRA_4) under = on[k];
    if (!under) continue;
    // Half the equilateral height: for an edge of length 2 the target is 1.732 from the edge, and
    // no corner of the receiving tetrahedron may be nearer to it than 0.866.
    const float keep_off = 0.5f * 0.8660254037f * len;
    bool clear = true;
    for (int k = 0; k < 4; ++k) clear = clear && flen(fsub(fpos(under->vert(k)), bt)) >= keep_off;
    if (!clear || !point_inside(under, bt)) continue;
    (void)insert_into(fresh_vertex(mesh, bt, 2), under, mesh, display, tolerance, q);
  }
  if (boundary_edge) return;
  // The face's corners are prism corners, where the search from a vertex cannot start: the
  // tetrahedron holding the target is found by walking from this one's centroid.
  const double at[3] = {double(target[0]), double(target[1]), double(target[2])};
  // The starting tetrahedron often holds the target itself; the walk runs only when it does not.
  element* holder = tet;
  if (!point_in_tetra(tet, at)) {
    vec3 g;
    for (int k = 0; k < 4; ++k) g = g + tet->vert(k)->position() * 0.25;
    base_vertex* visited[64];
    int n_visited = 0;
    holder = walk_to_point(g.pt, tet, at, display, 64, visited, &n_visited);
    // The walk may end without an element, in another element type or short of the target, so its
    // result is tested again before use.
    if (!holder || holder->type() != TETRA_4 || !point_in_tetra(holder, at)) return;
  }
  // The face's own corners are sqrt(1 + 2) h = 1.732 h from the target and the apex at least 0.707
  // h, so this can only reject a tetrahedron reached by the walk, one of whose corners is already
  // close to the target.
  for (int k = 0; k < 4; ++k)
    if (flen(fsub(fpos(holder->vert(k)), target)) < 0.5f * h) return;
  if (insert_into(fresh_vertex(mesh, target, 3), holder, mesh, display, tolerance, q)) ++*n_volume;
}

// Each corner must be the top of a prism. The prism edges below the corners tell which way is out
// of the layer, and the new point goes half a mean edge length that way from the centroid.
void insert_above_layer(float worst_chosen, element* tet, unstruct_mesh* mesh, int flags,
                        const element_selector* selector, const tet_quality_ops* ops) {
  if (tet->type() != TETRA_4 || !tet->vert(0) || !tet->vert(0)->first()) return;
  if (compute_ratio(tet) > worst_chosen) return;
  fvec dirs[4];
  fvec sum = {{0, 0, 0}};
  for (int k = 0; k < 4; ++k) {
    base_vertex* v = tet->vert(k);
    bool found = false;
    element* e = nullptr;
    for (int li = vertex_incidence_first(v, e); e && !found; li = vertex_incidence_next(e, li)) {
      // Corners 3 to 5 of a prism lie over 0 to 2, so local index 4 has its lower end at 1. A
      // vertex at index 0 to 2 is on the underside of that prism and the search goes on.
      if (e->type() != PENTA_6 || li < 3) continue;
      dirs[k] = fsub(fpos(v), fpos(e->vert(li - 3)));
      found = true;
    }
    if (!found) return;
    // Each new direction is compared with all earlier ones, which covers all six pairs. Two that
    // are more than 90 degrees apart mean the corners top layers facing each other, with no common
    // outward side.
    for (int j = 0; j < k; ++j)
      if (fdot(dirs[j], dirs[k]) < 0.0f) return;
    for (int c = 0; c < 3; ++c) sum.x[c] += dirs[k][c];
  }
  fvec p[4];
  fvec centre = {{0, 0, 0}};
  for (int k = 0; k < 4; ++k) {
    p[k] = fpos(tet->vert(k));
    for (int c = 0; c < 3; ++c) centre.x[c] += p[k][c] / 4.0f;
  }
  // Sum of the six edge lengths. With unit edges s is 6, the step s / 12 is 0.5 and the s / 120
  // passed to the insertion is 0.05.
  float s = 0.0f;
  for (int a = 0; a < 4; ++a)
    for (int b = a + 1; b < 4; ++b) s += flen(fsub(p[a], p[b]));
  fvec n = fcross(fsub(p[1], p[0]), fsub(p[2], p[0]));
  if (!fnormalise(n)) return;
  // The cross product's sign depends on corner order; the summed prism directions decide which
  // side is outward.
  if (fdot(n, sum) < 0.0f)
    for (float& x : n.x) x = -x;
  const fvec target = fadd_scaled(centre, n, s / 12.0f);
  const double point[3] = {double(target[0]), double(target[1]), double(target[2])};
  const double origin[3] = {double(centre[0]), double(centre[1]), double(centre[2])};
  base_vertex* found[100];
  // Goes in as the size of found and is read back as the number of entries, the last of which is
  // the new vertex.
  int count = 100;
  const int allow_prisms = selector_type_mode(selector, PENTA_6) != 0 ? 1 : 0;
  if (insert_vertex_d(point, origin, 3, tet, flags, double(s) / 120.0, mesh, &count, found, 0.0, allow_prisms) != 1)
    return;
  base_vertex* v = found[count - 1];
  swap_and_relocate(v, mesh, flags, selector, ops);
  // The same mark and external number that fresh_vertex gives, set here because this vertex comes
  // from insert_vertex_d.
  v->set_mark(1);
  v->set_extnum(-1);
}

namespace {

// The removal's bounds for a flat face: what the new tetrahedra must beat, and no shape floor.
constexpr float k_flat_face_ceiling = 0.3f;
// Both bounds are shared by read_flat_faces and remove_flat_face. A refused bit foretells the
// removal's answer only while the two use the same values.
constexpr float k_flat_face_min_shape = 0.0f;

// Fills f and returns it, so the call can stand as an argument. The corner left out is (j + 3) %
// 4; for j = 3 the face is 3, 0, 1 and the opposite corner 2.
base_vertex* const* face_at(const element* tet, int j, base_vertex* f[3]) {
  f[0] = tet->vert(j);
  f[1] = tet->vert((j + 1) % 4);
  f[2] = tet->vert((j + 2) % 4);
  return f;
}

}  // namespace

// An equilateral face of edge 1 has radius 0.577: an opposite corner 0.3 above its centre makes it
// flat, the 0.816 of a regular tetrahedron does not. A degenerate face has no circle and counts as
// not flat.
bool face_is_flat(const element* tet, int j) {
  vec3 c;
  double r = 0.0;
  if (!circumcircle(tet->vert(j)->position(), tet->vert((j + 1) % 4)->position(), tet->vert((j + 2) % 4)->position(),
                    c, r))
    return false;
  return tet->vert((j + 3) % 4)->position().dist(c) < r;
}

bool has_flat_face(const element* tet) {
  for (int j = 0; j < 4; ++j)
    if (face_is_flat(tet, j)) return true;
  return false;
}

// The refused bits are added to what the hint already holds while flat is overwritten, so pass a
// freshly initialised hint for each tetrahedron.
uint8_t read_flat_faces(element* tet, const tet_quality_ops* ops, flat_face_hint* hint) {
  uint8_t mask = 0;
  for (int j = 0; j < 4; ++j) {
    if (!face_is_flat(tet, j)) continue;
    mask = uint8_t(mask | (1 << j));
    if (!hint) continue;
    base_vertex* f[3];
    element* found[3];
    base_vertex* apex[2] = {nullptr, nullptr};
    // Room for three elements is enough to tell two from more. The count is tested first, so the
    // gain is worked out only for a face with exactly two elements.
    if (find_incident_elements_triangle(face_at(tet, j, f), 3, found) != 2 ||
        !face_removal_gains(f, found, k_flat_face_ceiling, &ops_or_default(ops), k_flat_face_min_shape, apex))
      hint->refused = uint8_t(hint->refused | (1 << j));
  }
  if (hint) hint->flat = mask;
  return mask;
}

// Errs towards touched: a negative number or one past the table counts as changed, so with n = 100
// vertex 100 is touched. This costs at most a repeated removal attempt.
bool touched_vertices::has(const base_vertex* v) const {
  const int k = v->number();
  return k < 0 || k >= n || mark[k] != 0;
}

// Stops at the first removal, since the tetrahedron may no longer exist and its remaining faces
// and hint bits no longer apply.
int remove_flat_face(element* tet, unstruct_mesh* mesh, int flags, const tet_quality_ops* ops,
                     const flat_face_hint* hint, const touched_vertices* touched) {
  for (int j = 0; j < 4; ++j) {
    // The shift binds before the mask, so a flat value of 5 selects faces 0 and 2.
    if (hint ? !(hint->flat >> j & 1) : !face_is_flat(tet, j)) continue;
    base_vertex* f[3];
    face_at(tet, j, f);
    // An element on the face that came or went since the read touched all three corners: with
    // none touched the face has the elements read, and the removal would refuse again.
    if (hint && touched && (hint->refused >> j & 1) && !touched->has(f[0]) && !touched->has(f[1]) &&
        !touched->has(f[2]))
      continue;
    if (remove_face_func(f[0], f[1], f[2], k_flat_face_ceiling, &ops_or_default(ops), &vertex_triangle_quality,
                         nullptr, flags, 10, mesh, k_flat_face_min_shape, 0))
      return 1;
  }
  return 0;
}

void remove_single_interior_edge(float worst_chosen, element* tet, unstruct_mesh* mesh, int flags,
                                 const tet_quality_ops* ops, float worst_queued) {
  if (tet->type() != TETRA_4 || !tet->vert(0)) return;
  // 0.05 caps the bound: with worst_chosen at 0.3 only tetrahedra rated 0.05 or less go on, with
  // 0.02 only those at or below 0.02.
  if (compute_ratio(tet) > std::min(worst_chosen, 0.05f)) return;
  static constexpr int edges[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
  int boundary = 0, interior = -1;
  for (int k = 0; k < 6; ++k) {
    element* tets[MAX_TETS];
    base_vertex* ring[MAX_TETS + 2];
    element* others[MAX_TETS];
    int n_others = 0, open_loop = 0, error = 0;
    (void)find_edge_neighbors(tet->vert(edges[k][0]), tet->vert(edges[k][1]), 1000, tets, ring, &n_others, others,
                              &open_loop, &error);
    if (error) return;
    // An open ring of elements marks a boundary edge and a closed one an interior edge; any other
    // value ends the attempt. A second interior edge also ends it early, before the remaining
    // rings are gathered.
    if (open_loop == 1) {
      ++boundary;
    } else if (open_loop == 0) {
      if (interior >= 0) return;
      interior = k;
    } else {
      return;
    }
  }
  // Here every edge has been counted as one kind or the other, so this turns away the tetrahedron
  // whose six edges are all on the boundary.
  if (boundary != 5 || interior < 0) return;
  // The edge goes directly, or by clearing the edges from its ends to the ring vertices that
  // stand out most, repeated while that changes the mesh. The fan removals take the bound as the
  // shape every new tetrahedron must beat, which cannot be below zero.
  (void)clear_edge(tet->vert(edges[interior][0]), tet->vert(edges[interior][1]), flags | 4, mesh,
                   &ops_or_default(ops), nullptr, nullptr, 0.0f, std::max(0.0f, worst_queued), 0);
}

}  // namespace gridbrick
