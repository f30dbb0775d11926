// The unit normal of a surface element and the single surface element of another family at a flat
// vertex, which the part-interface repair of the meshers gives the family of its three neighbours.
#include <cmath>

#include "geoprim/point_ops.h"
#include "mesh/element.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {

// Computes unit normals of triangles and quadrilaterals from a cross product, and uses them to
// test whether four surface elements meeting at a vertex lie flat enough to pick out the one of
// another family. Triangles take two edges from corner 0; quadrilaterals take the diagonals 0-3
// and 1-2 of the bit-coded corner order. The vertex query first collects the surface elements,
// then looks for the odd family, and computes normals only when it found one.
void surface_element_normal(const element* e, double out[3]) {
  vec3 p[4];
  double e1[3] = {0, 0, 0}, e2[3] = {0, 0, 0};
  if (e->type() == TRI_3) {
    for (int i = 0; i < 3; ++i) e->vert(i)->get_double(p[i]);
    for (int a = 0; a < 3; ++a) {
      e1[a] = p[1].pt[a] - p[0].pt[a];
      e2[a] = p[2].pt[a] - p[0].pt[a];
    }
  } else if (e->type() == QUAD_4) {
    for (int i = 0; i < 4; ++i) e->vert(i)->get_double(p[i]);
    for (int a = 0; a < 3; ++a) {
      e1[a] = p[3].pt[a] - p[0].pt[a];
      e2[a] = p[2].pt[a] - p[1].pt[a];
    }
  } else {
    GB_ASSERT(0 && "surface_element_normal of a type other than TRI_3 or QUAD_4");
  }
  const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
  (void)vec3_normalize_flt_tol(n, out);
}

element* base_vertex::odd_surface_element(int* out_family) const {
  if (dim() == 3) return nullptr;
  element* around[4];
  int n = 0;
  element* e;
  for (int i = vertex_incidence_first(this, e); e; i = vertex_incidence_next(e, i)) {
    if (e->topo_dim() != 2) continue;
    if (n == 4) return nullptr;
    around[n++] = e;
  }
  if (n != 4) return nullptr;
  const int f[4] = {around[0]->id(), around[1]->id(), around[2]->id(), around[3]->id()};
  int odd = -1, family = 0;
  // Ids 7, 7, 7, 3 give family 7 and odd 3. Four equal ids, or two pairs such as 7, 7, 3, 3, pass
  // neither block and answer null.
  if (f[0] == f[1]) {
    family = f[0];
    if (f[2] == family && f[3] != family) odd = 3;
    else if (f[3] == family && f[2] != family) odd = 2;
  }
  if (odd < 0 && f[2] == f[3]) {
    family = f[2];
    if (f[0] == family && f[1] != family) odd = 1;
    else if (f[1] == family && f[0] != family) odd = 0;
  }
  if (odd < 0) return nullptr;
  double n0[3];
  surface_element_normal(around[0], n0);
  for (int k = 1; k < 4; ++k) {
    double nk[3];
    surface_element_normal(around[k], nk);
    // The sign is dropped because neighbours may have opposite node orders; below 0.5 the planes
    // differ by more than 60 degrees.
    if (std::fabs(nk[0] * n0[0] + nk[1] * n0[1] + nk[2] * n0[2]) < 0.5) return nullptr;
  }
  *out_family = family;
  return around[odd];
}

}  // namespace gridbrick
