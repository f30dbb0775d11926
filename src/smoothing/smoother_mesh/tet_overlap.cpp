// Overlap of a proposed tetrahedron with the elements at its corners.
#include "smoothing/smoother_mesh/tet_overlap.h"

#include "geoprim/coords.h"
#include "mesh/element.h"
#include "smoothing/smoother_mesh/ring_geometry.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {

namespace {


// Tests a proposed tetrahedron corner by corner against the elements already there.
// tet_overlaps_mesh pairs each corner with its opposite face, tet_overlaps_at_vertex walks the
// elements around that corner, and a helper per element family picks a test by how many face
// vertices the element also has. For tetrahedra, none shared leads to the cone separation, one to
// the wing test about the common edge, two to a same-side test on the common face. An element that
// touches none of the four corners is never looked at.
bool is_face_vertex(const base_vertex* x, base_vertex* const face[3]) {
  return x == face[0] || x == face[1] || x == face[2];
}

bool is_node(const element* e, const base_vertex* x) {
  for (int k = 0; k < e->n_verts(); ++k)
    if (e->vert(k) == x) return true;
  return false;
}

// The face vertices that are not nodes of e.
int face_vertices_not_in(const element* e, base_vertex* const face[3], base_vertex* out[3]) {
  int n = 0;
  for (int k = 0; k < 3; ++k)
    if (!is_node(e, face[k])) out[n++] = face[k];
  return n;
}

// Same side of the plane through v, p and q, or on it.
bool same_side(base_vertex* v, base_vertex* p, base_vertex* q, base_vertex* a, base_vertex* b) {
  base_vertex* t[3] = {v, p, q};
  return same_side_of_triangle(t, a, b);
}

// x0 and x1 are the element's wing tips about the edge v c, q the proposal's. Both entries of q
// must be set, so exactly one face vertex may be shared.
bool edge_wings_overlap(base_vertex* v, base_vertex* c, base_vertex* x0, base_vertex* x1, base_vertex* const q[2]) {
  base_vertex* edge[2] = {v, c};
  base_vertex* x[2] = {x0, x1};
  base_vertex* y[2] = {q[0], q[1]};
  return wings_overlap(edge, x, y) != 0;
}

// Tetrahedra, prisms and pyramids at v (its local index a).
bool simplex_like_overlaps(element* e, int a, base_vertex* v, base_vertex* const face[3]) {
  base_vertex* shared[3];
  base_vertex* other[16];
  int ns = 0, no = 0;
  for (int k = 0; k < e->n_verts(); ++k) {
    if (k == a) continue;
    base_vertex* x = e->vert(k);
    if (is_face_vertex(x, face)) {
      if (ns < 3) shared[ns] = x;
      ++ns;
    } else if (no < 16) {
      other[no++] = x;
    }
  }
  // s counts v too, so s == 4 means the element has all four corners of the proposal.
  const int s = 1 + ns;
  base_vertex* q[3];
  face_vertices_not_in(e, face, q);
  const bool tet = e->type() == TETRA_4;
  if (s == 4) return true;
  // Two shared face vertices leave exactly one in q. The proposal overlaps when its free corner
  // q[0] is on the element's side of the common triangle, or in its plane.
  if (s == 3) return no > 0 && same_side(v, shared[0], shared[1], other[0], q[0]);
  // The tests below take exactly three or two other nodes, which is what a tetrahedron leaves when
  // it shares one or two vertices.
  if (!tet) return false;
  if (s == 1) return corner_cones_overlap(v, other, face);
  return edge_wings_overlap(v, shared[0], other[0], other[1], q);
}

bool hexa_overlaps(element* e, int a, base_vertex* v, base_vertex* const face[3]) {
  int shared[3];
  int ns = 0;
  for (int k = 0; k < 8; ++k)
    if (k != a && is_face_vertex(e->vert(k), face)) {
      if (ns < 3) shared[ns] = k;
      ++ns;
    }
  base_vertex* q[3];
  face_vertices_not_in(e, face, q);
  // Corner numbers are bit-coded, one bit per axis: flipping one bit follows an edge, two bits
  // cross a face, three cross the body. For a = 5, corner(1), corner(2) and corner(4) are nodes 4,
  // 7 and 1.
  auto corner = [&](int bits) { return e->vert(a ^ bits); };
  if (ns == 0) {
    base_vertex* cone[3] = {corner(1), corner(2), corner(4)};
    return corner_cones_overlap(v, cone, face);
  }
  if (ns == 1) {
    const int d = a ^ shared[0];
    // The common edge is the body diagonal and runs through the interior.
    if (d == 7) return true;
    for (int j = 0; j < 3; ++j)
      if (d == 1 << j)
        return edge_wings_overlap(v, e->vert(shared[0]), corner(1 << (j + 1) % 3), corner(1 << (j + 2) % 3), q);
    // The common edge is a face diagonal and k the axis off that face: d = 3 gives k = 2. The
    // hexahedron spans both sides of the diagonal, so it is tested as two wedges, corner(4) with
    // corner(1) and corner(4) with corner(2).
    int k = 0;
    while (k < 3 && d != (7 ^ (1 << k))) ++k;
    GB_ASSERT(k < 3);
    if (edge_wings_overlap(v, e->vert(shared[0]), corner(1 << k), corner(1 << (k + 1) % 3), q)) return true;
    return edge_wings_overlap(v, e->vert(shared[0]), corner(1 << k), corner(1 << (k + 2) % 3), q);
  }
  if (ns == 2) {
    const int d0 = a ^ shared[0], d1 = a ^ shared[1];
    // A nonzero d with d & (d - 1) zero has a single bit, so both shared corners are edge
    // neighbours of v.
    const bool edges = (d0 & (d0 - 1)) == 0 && (d1 & (d1 - 1)) == 0;
    if (edges) {
      // The remaining axis: d0 = 1 and d1 = 4 leave d = 2, whose corner marks the hexahedron's
      // side of the common plane.
      const int d = 7 ^ d0 ^ d1;
      return same_side(v, e->vert(shared[0]), e->vert(shared[1]), q[0], corner(d));
    }
    // v and both corners on one face of the hexahedron: the tetrahedron lies against it.
    for (int axis = 0; axis < 3; ++axis)
      if (((d0 | d1) & (1 << axis)) == 0) return false;
    // No common face, as with d0 = 1 and d1 = 6: the triangle cuts through the interior.
    return true;
  }
  return true;
}

}  // namespace

bool corner_cones_overlap(base_vertex* v, base_vertex* const a[3], base_vertex* const b[3]) {
  float pv[3], x[3][3], y[3][3];
  v->get_single(pv);
  for (int i = 0; i < 3; ++i) {
    float p[3];
    a[i]->get_single(p);
    for (int c = 0; c < 3; ++c) x[i][c] = p[c] - pv[c];
    b[i]->get_single(p);
    for (int c = 0; c < 3; ++c) y[i][c] = p[c] - pv[c];
  }
  // A face plane of one cone with the whole other cone behind it separates them.
  for (int side = 0; side < 2; ++side) {
    const float(*c)[3] = side == 0 ? x : y;
    const float(*o)[3] = side == 0 ? y : x;
    for (int i = 0; i < 3; ++i) {
      float n[3];
      cross(c[i], c[(i + 1) % 3], n);
      // Turns the normal towards the cone's own third edge, so that "behind" means a product of
      // zero or less. Cones that merely touch along this plane count as separated.
      if (dot(n, c[(i + 2) % 3]) < 0.0f)
        for (float& k : n) k = -k;
      if (dot(n, o[0]) <= 0.0f && dot(n, o[1]) <= 0.0f && dot(n, o[2]) <= 0.0f) return false;
    }
  }
  // A plane spanned by one edge of each cone with the cones on opposite sides separates them.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      float n[3];
      cross(x[i], y[j], n);
      const float l = dot(n, x[(i + 1) % 3]);
      // x[(i + 1) % 3] lies in the plane too, or the two edges are parallel, so this pair gives no
      // side to compare with.
      if (l == 0.0f) continue;
      const float s = l > 0.0f ? 1.0f : -1.0f;
      if (s * dot(n, x[(i + 2) % 3]) > 0.0f && s * dot(n, y[(j + 1) % 3]) < 0.0f &&
          s * dot(n, y[(j + 2) % 3]) < 0.0f)
        return false;
    }
  // No separating plane among the six face planes and nine edge pairs counts as overlap.
  return true;
}

element* tet_overlaps_at_vertex(base_vertex* v, base_vertex* const face[3]) {
  element* e;
  for (int a = vertex_incidence_first(v, e); e; a = vertex_incidence_next(e, a)) {
    bool hit = false;
    switch (e->type()) {
      case TETRA_4:
      case PENTA_6:
      case PYRA_5:
        hit = simplex_like_overlaps(e, a, v, face);
        break;
      case HEXA_8:
        hit = hexa_overlaps(e, a, v, face);
        break;
      default:
        break;
    }
    if (hit) return e;
  }
  return nullptr;
}

element* tet_overlaps_mesh(base_vertex* const tet[4]) {
  // Every corner takes its turn, since an element may touch the proposal at just one of them.
  for (int i = 0; i < 4; ++i) {
    base_vertex* face[3] = {tet[(i + 1) % 4], tet[(i + 2) % 4], tet[(i + 3) % 4]};
    if (element* e = tet_overlaps_at_vertex(tet[i], face)) return e;
  }
  return nullptr;
}

}  // namespace gridbrick
