#include "cartesian/fitting/curve_quads.h"

#include <algorithm>
#include <cfloat>

#include "cartesian/cart_mesh.h"
#include "cartesian/convert/convert_to_uns.h"
#include "cartesian/fitting/smoothing_driver.h"
#include "cartesian/convert/volume_elements.h"
#include "geometry/curve_projection.h"
#include "mesh/find_edge_neighbors.h"
#include "smoothing/smoother_mesh/edits/collapse_passes.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

// Normal of a surface element with the corner positions as they are, or with old at the place of
// keep and keep at to (diagonals for a QUAD_4, as element_normal takes them).
vec3 surface_normal(const element* e, const base_vertex* keep, const base_vertex* old, const vec3* to) {
  vec3 p[4];
  for (int k = 0; k < e->n_verts() && k < 4; ++k) {
    const base_vertex* v = e->vert(k);
    p[k] = to && (v == keep || v == old) ? *to : v->position();
  }
  if (e->type() == TRI_3) return cross(p[1] - p[0], p[2] - p[0]);
  return cross(p[3] - p[0], p[2] - p[1]);
}

// 1 when old may merge into keep moved to `to` once q is gone: no other element holds both, no
// volume element sits at either (its shape would go unchecked), and no surface element at either
// turns over or flattens.
bool merge_keeps_surface(const element* q, const base_vertex* keep, const base_vertex* old, const vec3& to) {
  for (const base_vertex* v : {keep, old}) {
    element* e;
    for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
      if (e == q) continue;
      if (e->topo_dim() != 2) {
        if (e->topo_dim() == 3) return false;
        continue;
      }
      if (e->type() != TRI_3 && e->type() != QUAD_4) return false;
      bool has_keep = false, has_old = false;
      for (int k = 0; k < e->n_verts(); ++k) {
        has_keep |= e->vert(k) == keep;
        has_old |= e->vert(k) == old;
      }
      if (has_keep && has_old) return false;
      if (dot(surface_normal(e, nullptr, nullptr, nullptr), surface_normal(e, keep, old, &to)) <= 0.0) return false;
    }
  }
  return true;
}

}  // namespace

void collapse_quad_onto_curve(unstruct_mesh& uns, element* q) {
  if (q->type() != QUAD_4) return;
  base_vertex* c[4] = {q->vert(0), q->vert(1), q->vert(2), q->vert(3)};
  base_vertex* off[2];
  if (c[0]->dim() == 1 && c[3]->dim() == 1) {
    off[0] = c[1];
    off[1] = c[2];
  } else if (c[1]->dim() == 1 && c[2]->dim() == 1) {
    off[0] = c[0];
    off[1] = c[3];
  } else {
    return;
  }
  int winner = -1;
  double best = DBL_MAX, at[2][3];
  for (int k = 0; k < 2; ++k) {
    const vec3 p = off[k]->position();
    int id = -1;
    if (!pj_project_to_curves(p.pt, DBL_MAX, at[k], nullptr, &id, nullptr) || id < 0) continue;
    const double d = length2(vec3(at[k][0], at[k][1], at[k][2]) - p);
    if (d < best) {
      best = d;
      winner = k;
    }
  }
  if (winner < 0) return;
  base_vertex* keep = off[winner];
  base_vertex* old = off[1 - winner];
  const vec3 to(at[winner][0], at[winner][1], at[winner][2]);
  // The two off-curve corners are the quad's other diagonal: they share the quad and no edge, so
  // the quad goes first (on the curve it would lie folded flat onto its curve diagonal), and then
  // old's elements pass to keep: with the quad gone the two share nothing, so that is the merge an
  // edge collapse would make, with no edge swaps around it. Everything is checked before anything
  // changes, so the repair is whole or not at all.
  if (!merge_keeps_surface(q, keep, old, to)) return;
  (void)delete_mesh_element(uns, q, nullptr);
  keep->set_dim(1);
  keep->set_position(to);
  replace_vertex_everywhere(keep, old);
  // The merged faces are no longer their grid faces.
  element* e;
  for (int i = vertex_incidence_first(keep, e); e; i = vertex_incidence_next(e, i))
    if (e->topo_dim() == 2) e->set_extnum(-1);
}

namespace {

// The two corners of e other than a and b in e's order, the first joined to a.
void far_corners(const element* e, const base_vertex* a, const base_vertex* b, base_vertex* out[2]) {
  int n = 0;
  for (int i = 0; i < 4; ++i)
    if (e->vert(i) != a && e->vert(i) != b) out[n++] = e->vert(i);
  if (!e->has_edge(a, out[0])) std::swap(out[0], out[1]);
}

}  // namespace

void split_curve_faces(unstruct_mesh& uns, element* q) {
  if (q->type() != QUAD_4) return;
  for (int i = 0; i < 4; ++i)
    if (q->vert(i)->dim() != 1) return;
  static constexpr int cyclic[4] = {0, 1, 3, 2};
  base_vertex* e0 = nullptr;
  base_vertex* e1 = nullptr;
  double longest = -1.0;
  for (int k = 0; k < 4; ++k) {
    base_vertex* a = q->vert(cyclic[k]);
    base_vertex* b = q->vert(cyclic[(k + 1) % 4]);
    const double l = length2(a->position() - b->position());
    if (l > longest) {
      longest = l;
      e0 = a;
      e1 = b;
    }
  }
  element* on[50];
  if (find_edge_elements(e0, e1, on, 50) != 2) return;
  element* r = on[0] == q ? on[1] : on[0];
  if (r->type() != QUAD_4) return;
  base_vertex* c[2];
  base_vertex* d[2];
  far_corners(q, e0, e1, c);
  far_corners(r, e0, e1, d);
  base_vertex* all[6] = {e0, d[0], c[0], e1, d[1], c[1]};
  for (int i = 0; i < 6; ++i)
    for (int j = i + 1; j < 6; ++j)
      if (all[i] == all[j]) {
        message_printer()("degen elem creation in split_curve_faces, ignored\n");
        return;
      }
  const int family = q->id(), extnum = q->extnum();
  (void)delete_mesh_element(uns, q, nullptr);
  (void)delete_mesh_element(uns, r, nullptr);
  base_vertex* first[4] = {e0, d[0], c[0], c[1]};
  base_vertex* second[4] = {e1, d[1], c[1], d[0]};
  for (base_vertex** corners : {first, second}) {
    element* e = uns.new_element(QUAD_4);
    e->connect(corners, next_element_number(uns), family);
    e->set_extnum(extnum);
  }
}

int fix_curve_quads(CartMesh& mesh) {
  if (!mesh.uns_mesh) return 0;
  unstruct_mesh& uns = *mesh.uns_mesh;
  const int check = 1;
  struct pass {
    CartMesh* mesh;
    const int* check;
  } p{&mesh, &check};
  (void)uns.enumerate_vertices(
      [](base_vertex* v, void* u) {
        auto* x = static_cast<pass*>(u);
        classify_curve_vertex(*x->mesh, v, x->check);
      },
      &p);
  // The store's enumeration tolerates the deletions of the edits, as the other element passes rely on.
  (void)uns.enumerate_elements(
      QUAD_4, [](element* e, void* m) { collapse_quad_onto_curve(*static_cast<unstruct_mesh*>(m), e); }, &uns);
  (void)uns.enumerate_elements(QUAD_4, [](element* e, void* m) { split_curve_faces(*static_cast<unstruct_mesh*>(m), e); }, &uns);
  return 0;
}

}  // namespace gridbrick
