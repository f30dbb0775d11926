// Surface preparation: opaque faces, curve-edge fixing per tetrahedron, completion passes.
#include "cutter/surface_preparation.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "cutter/cutter_faces.h"
#include "cutter/cutter_state.h"
#include "cutter/edge_table.h"
#include "cutter/face_lookup.h"
#include "cutter/missing_faces.h"
#include "cutter/opaque_faces.h"
#include "cutter/tet_arrays.h"
#include "geometry/projection.h"
#include "geometry/surface.h"
#include "mesh/element.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"

namespace gridbrick {

namespace {

// Opposite edge of (c, d) in a tetrahedron: (T[c][d], T[d][c]).
const int opposite_table[4][4] = {{-1, 2, 1, 1}, {3, -1, 0, 0}, {3, 3, -1, 0}, {2, 2, 1, -1}};

// Strict at both ends: the larger and the smaller dim of the first edge must each be below their
// counterpart. Dims (0,1) against (1,2) pass, while (1,1) against (1,2) fail because the minima
// are equal.
bool lower(const base_vertex* a, const base_vertex* b, const base_vertex* c, const base_vertex* d) {
  const int hi1 = std::max(a->dim(), b->dim()), lo1 = std::min(a->dim(), b->dim());
  const int hi2 = std::max(c->dim(), d->dim()), lo2 = std::min(c->dim(), d->dim());
  return hi1 < hi2 && lo1 < lo2;
}

bool surface_edge(base_vertex* a, base_vertex* b) { return edge_count(a, b) > 0; }

int faces_with_tri(element* t) {
  int n = 0;
  for (int i = 0; i < 4; ++i) {
    int f[3];
    tet_face_nodes(i, f);
    if (find_face(t->vert(f[0]), t->vert(f[1]), t->vert(f[2]))) ++n;
  }
  return n;
}

// Another tetrahedron on face (r, s, x) with exactly two faces carrying TRI_3 elements.
element* other_two_face_tet(element* tet, base_vertex* r, base_vertex* s, base_vertex* x) {
  base_vertex* n[3] = {r, s, x};
  element* tets[4];
  const int k = face_tets_nodes(n, 4, tets, 0, nullptr, nullptr, 1);
  for (int i = 0; i < k; ++i)
    if (tets[i] != tet && faces_with_tri(tets[i]) == 2) return tets[i];
  return nullptr;
}

base_vertex* fourth(const element* t, const base_vertex* a, const base_vertex* b, const base_vertex* c) {
  for (int l = 0; l < 4; ++l) {
    base_vertex* v = t->vert(l);
    if (v != a && v != b && v != c) return v;
  }
  return nullptr;
}

}  // namespace

int swap_faces(smoother_mesh& mesh, base_vertex* const ab[2], base_vertex* const cd[2]) {
  // With more than two faces at cd, removing the two below would leave others hanging on that
  // edge, so the swap is refused before anything changes.
  if (edge_count(cd[0], cd[1]) > 2) return 0;
  // A point that finds no surface still gets its face, with the family of a face it replaces:
  // leaving it out would open the wall the fill stops at.
  int replaced_family = -1;
  // Both old faces are looked up before any is destroyed; the first one found supplies the
  // fallback family.
  for (base_vertex* a : {ab[0], ab[1]})
    if (const element* old = find_face(cd[0], cd[1], a); old && replaced_family < 0) replaced_family = old->id();
  for (base_vertex* x : {cd[0], cd[1]}) {
    float p[3], foot[3], normal[3];
    x->get_single(p);
    int id = -1;
    base_vertex* f[3] = {ab[0], ab[1], x};
    // A triangle already on these nodes is destroyed first, so the new one carries the family of
    // the surface that x projects to.
    if (pj_project_to_surfaces_f(p, FLT_MAX, foot, normal, &id) && id >= 0) {
      (void)destroy_face(mesh, f, 1);
      element* face = create_face(mesh, f, pj_surface_family(id), 1);
      if (face) set_face_added_later(face, 1);
    } else {
      if (replaced_family >= 0 && !find_face(f[0], f[1], f[2])) {
        element* face = create_face(mesh, f, replaced_family, 1);
        if (face) set_face_added_later(face, 1);
      }
      cutter_state& st = the_cutter_state();
      // Only the first failure is printed; later ones just raise the counter.
      if (st.projection_failures++ == 0)
        st.printer("error projecting point %g %g %g (no surface found; further points are counted)\n", double(p[0]),
                   double(p[1]), double(p[2]));
    }
  }
  base_vertex* r1[3] = {cd[0], cd[1], ab[0]};
  base_vertex* r2[3] = {cd[0], cd[1], ab[1]};
  (void)destroy_face(mesh, r1, 1);
  (void)destroy_face(mesh, r2, 1);
  return 1;
}

// Works on the wanted edge pq and the opposite edge rs. The first checks only read the mesh; then
// a missing triangle on face (r, s, x) is brought in from a neighbouring tetrahedron, and the last
// swap turns the faces at rs into the faces at pq. That preparing swap may already be done when 0
// is returned further down.
int move_surface_to_edge(smoother_mesh& mesh, element* tet, base_vertex* const e1[2], base_vertex* const e2[2]) {
  base_vertex* p = e1[0];
  base_vertex* q = e1[1];
  base_vertex* r = e2[0];
  base_vertex* s = e2[1];
  if (edge_count(p, q) > 1) return 0;
  int counted = 0;
  // Each of the two faces at rs must carry a triangle or have a neighbour whose surface can be
  // moved onto it.
  for (base_vertex* x : {p, q}) {
    if (find_face(r, s, x))
      ++counted;
    else if (!other_two_face_tet(tet, r, s, x))
      return 0;
  }
  // At least one face at rs must already carry a triangle. With just one, a triangle on either
  // face at pq also rules the move out.
  if (counted == 0) return 0;
  if (counted == 1 && (find_face(p, q, r) || find_face(p, q, s))) return 0;
  float a[3], b[3], m[3], foot[3];
  p->get_single(a);
  q->get_single(b);
  for (int d = 0; d < 3; ++d) m[d] = 0.5f * (a[d] + b[d]);
  if (!nearest_curve(m, foot, nullptr, nullptr)) return 0;
  const float L = std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
  const float dm = std::sqrt((m[0] - foot[0]) * (m[0] - foot[0]) + (m[1] - foot[1]) * (m[1] - foot[1]) +
                             (m[2] - foot[2]) * (m[2] - foot[2]));
  // An edge whose midpoint lies close to a curve passes without the costlier question: for length
  // 2 the limit is 0.54. Beyond that, curve_edge_test decides.
  if (dm > 0.27f * L && !curve_edge_test(p, q, 1)) return 0;
  for (base_vertex* x : {p, q}) {
    if (find_face(r, s, x)) continue;
    element* other = other_two_face_tet(tet, r, s, x);
    if (!other) return 0;
    // The two triangles of the neighbour both contain y, since face (r, s, x) has none. They meet
    // in an edge from y to one node z of that face.
    base_vertex* y = fourth(other, r, s, x);
    base_vertex* fn[3] = {r, s, x};
    int edge = -1;
    // The edge of the face that no triangle uses lies opposite z. If it is (x, r), k is 2 and z is
    // fn[1], which is s; swapping (y, s) for (x, r) then creates the triangle (x, r, s) wanted
    // here.
    for (int k = 0; k < 3; ++k)
      if (!surface_edge(fn[k], fn[(k + 1) % 3])) {
        edge = k;
        break;
      }
    if (edge < 0) return 0;
    base_vertex* z = fn[(edge + 2) % 3];
    base_vertex* ab2[2] = {fn[edge], fn[(edge + 1) % 3]};
    base_vertex* cd2[2] = {y, z};
    if (!swap_faces(mesh, ab2, cd2) || !find_face(r, s, x)) return 0;
  }
  return swap_faces(mesh, e1, e2);
}

namespace {

// Tries the candidates from the most general to the most special and stops at the first move that
// succeeds. Tetrahedra with a node of dim 3 are skipped.
void fix_curve_edges(smoother_mesh& mesh, element* t) {
  for (int l = 0; l < 4; ++l)
    if (t->vert(l)->dim() == 3) return;
  // The three pairs of opposite edges: 0-1 with 2-3, 0-2 with 1-3, 0-3 with 1-2. In each pair the
  // surface is moved towards the edge of lower dims, if there is one.
  for (int j = 1; j <= 3; ++j) {
    base_vertex* e[2] = {t->vert(0), t->vert(j)};
    base_vertex* o[2] = {t->vert(opposite_table[0][j]), t->vert(opposite_table[j][0])};
    if (lower(e[0], e[1], o[0], o[1])) {
      if (move_surface_to_edge(mesh, t, e, o)) return;
    } else if (lower(o[0], o[1], e[0], e[1])) {
      if (move_surface_to_edge(mesh, t, o, e)) return;
    }
  }
  std::vector<int> curve, surf;
  for (int l = 0; l < 4; ++l) {
    if (t->vert(l)->dim() <= 1)
      curve.push_back(l);
    else if (t->vert(l)->dim() == 2)
      surf.push_back(l);
  }
  if (curve.size() == 2 && surf.size() == 2) {
    base_vertex* e1[2] = {t->vert(curve[0]), t->vert(curve[1])};
    base_vertex* e2[2] = {t->vert(surf[0]), t->vert(surf[1])};
    (void)move_surface_to_edge(mesh, t, e1, e2);
    return;
  }
  if (curve.size() != 3 || surf.size() != 1) return;
  // Two faces carrying triangles that share an edge through the surface node.
  int with[4], nw = 0;
  for (int i = 0; i < 4; ++i) {
    int f[3];
    tet_face_nodes(i, f);
    if (find_face(t->vert(f[0]), t->vert(f[1]), t->vert(f[2]))) with[nw++] = i;
  }
  if (nw == 2) {
    // The faces opposite nodes i and j share the edge of the other two nodes.
    const int i = with[0], j = with[1];
    // With triangles on the faces opposite nodes 0 and 2, the shared edge is 1-3 and the swap
    // moves the surface to the faces at edge 0-2.
    int shared[2], ns = 0;
    for (int l = 0; l < 4; ++l)
      if (l != i && l != j) shared[ns++] = l;
    base_vertex* sa = t->vert(shared[0]);
    base_vertex* sb = t->vert(shared[1]);
    base_vertex* oa = t->vert(i);
    base_vertex* ob = t->vert(j);
    if (std::max(sa->dim(), sb->dim()) == 2 && std::max(oa->dim(), ob->dim()) == 1 && !edge_table_find(oa, ob) &&
        curve_edge_test(oa, ob, 1)) {
      base_vertex* ab[2] = {oa, ob};
      base_vertex* cd[2] = {sa, sb};
      if (swap_faces(mesh, ab, cd)) return;
    }
  }
  // Last resort: join a node of dim 0 to one of dim 1 where no surface edge runs between them yet.
  for (int c : curve) {
    if (t->vert(c)->dim() != 0) continue;
    for (int d : curve) {
      if (d == c || t->vert(d)->dim() != 1) continue;
      if (surface_edge(t->vert(c), t->vert(d))) continue;
      base_vertex* e1[2] = {t->vert(c), t->vert(d)};
      base_vertex* e2[2] = {t->vert(opposite_table[c][d]), t->vert(opposite_table[d][c])};
      if (move_surface_to_edge(mesh, t, e1, e2)) return;
    }
  }
}

struct tet_vec {
  std::vector<element*> v;
};
void collect(element* e, void* u) { static_cast<tet_vec*>(u)->v.push_back(e); }

}  // namespace

void prepare_surface(smoother_mesh& mesh, int no_projection, int edge_flag) {
  // The edge table comes first because fix_curve_edges looks edges up in it.
  edge_table_build(mesh, 0);
  tet_arrays_init(mesh);
  (void)compute_opaque_faces(mesh, edge_flag);
  // The tetrahedra are gathered before any is treated, so faces are not created and destroyed in
  // the middle of the enumeration.
  tet_vec tets;
  (void)mesh.enumerate_elements(TETRA_4, &collect, &tets, 1);
  for (element* t : tets.v) fix_curve_edges(mesh, t);
  add_missing_faces(mesh, no_projection);
  remove_dangling_faces(mesh);
  add_curve_faces(mesh);
  int repaired = 0, remaining = 0;
  remove_triangle_boxes(mesh, &repaired, &remaining);
  printer_fn pr = the_cutter_state().printer;
  if (repaired) pr("%d triangle boxes repaired\n", repaired);
  if (remaining) pr("%d triangle boxes remain\n", remaining);
}

}  // namespace gridbrick
