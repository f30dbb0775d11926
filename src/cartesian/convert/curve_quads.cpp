/*
 * Adjusts QUAD_4 elements of the current mesh along geometry curves, in one run over the vertices
 * and two over the quads. The vertices are classified first, because both edits pick their quads
 * by corners whose dim() is 1. Corners are numbered in rows, so 0-3 and 1-2 are a quad's
 * diagonals. Both edits change the mesh through current_uns_mesh, which fix_curve_quads tests for
 * null before it starts them.
 */
#include "cartesian/convert/curve_quads.h"

#include <algorithm>
#include <cfloat>

#include "cartesian/cart_mesh.h"
#include "cartesian/convert/convert_to_uns.h"
#include "cartesian/convert/smoothing_driver.h"
#include "cartesian/convert/volume_elements.h"
#include "geometry/curve_projection.h"
#include "mesh/find_edge_neighbors.h"
#include "smoothing/smoother_mesh/edits/collapse_passes.h"
#include "utils/current_mesh.h"
#include "utils/messages.h"

namespace gridbrick {

// Needs a diagonal whose two ends have dim 1. Of the other two corners, the one nearer a curve
// moves onto it and is merged with its opposite: squared distances 0.09 and 0.01 make off[1] the
// winner, and a tie keeps off[0]. If neither projects, the quad stays unchanged.
void collapse_quad_onto_curve(element* q) {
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
  const int dim = keep->dim();
  const vec3 was = keep->position();
  keep->set_dim(1);
  keep->set_position(vec3(at[winner][0], at[winner][1], at[winner][2]));
  // On the curve, the winner lies on the quad's curve diagonal: without the merge the quad would
  // be left folded flat, so a refused collapse puts the winner back.
  if (!collapse_edge(*current_uns_mesh, keep, off[1 - winner])) {
    keep->set_dim(dim);
    keep->set_position(was);
  }
}

namespace {

// The two corners of e other than a and b in e's order, the first joined to a.
void far_corners(const element* e, const base_vertex* a, const base_vertex* b, base_vertex* out[2]) {
  int n = 0;
  for (int i = 0; i < 4; ++i)
    if (e->vert(i) != a && e->vert(i) != b) out[n++] = e->vert(i);
  // The corner order may give b's neighbour first; the new quads rely on out[0] being joined to a
  // and out[1] to b.
  if (!e->has_edge(a, out[0])) std::swap(out[0], out[1]);
}

}  // namespace

// Replaces the longest edge of a quad with four curve corners by another link across the
// six-corner outline it forms with its neighbour.
void split_curve_faces(element* q) {
  if (q->type() != QUAD_4) return;
  for (int i = 0; i < 4; ++i)
    if (q->vert(i)->dim() != 1) return;
  static constexpr int cyclic[4] = {0, 1, 3, 2};
  base_vertex* e0 = nullptr;
  base_vertex* e1 = nullptr;
  // Starting below zero sets e0 and e1 even when every edge has zero length.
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
  // Read before the deletions; both new quads take these values from q, none from r.
  const int family = q->id(), extnum = q->extnum();
  (void)delete_mesh_element(q, nullptr);
  (void)delete_mesh_element(r, nullptr);
  // With e0 (0,0), e1 (3,0), c at (0,1), (3,1) and d at (0,-1), (3,-1), the new shared edge runs
  // from d[0] (0,-1) to c[1] (3,1).
  base_vertex* first[4] = {e0, d[0], c[0], c[1]};
  base_vertex* second[4] = {e1, d[1], c[1], d[0]};
  for (base_vertex** corners : {first, second}) {
    element* e = current_uns_mesh->new_element(QUAD_4);
    e->connect(corners, next_element_number(), family);
    e->set_extnum(extnum);
  }
}

int fix_curve_quads(CartMesh& mesh) {
  if (!current_uns_mesh) return 0;
  const int check = 1;
  struct pass {
    CartMesh* mesh;
    const int* check;
  } p{&mesh, &check};
  (void)current_uns_mesh->enumerate_vertices(
      [](base_vertex* v, void* u) {
        auto* x = static_cast<pass*>(u);
        classify_curve_vertex(*x->mesh, v, x->check);
      },
      &p);
  // The store's enumeration tolerates the deletions of the edits, as the other element passes rely on.
  (void)current_uns_mesh->enumerate_elements(QUAD_4, [](element* e, void*) { collapse_quad_onto_curve(e); }, nullptr);
  (void)current_uns_mesh->enumerate_elements(QUAD_4, [](element* e, void*) { split_curve_faces(e); }, nullptr);
  return 0;
}

}  // namespace gridbrick
