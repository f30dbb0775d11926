// Edge split point evaluation and the refinement of one edge.
#include "smoothing/smoother_mesh/edits/split_point.h"

#include <algorithm>
#include <limits>

#include "geometry/curve_projection.h"
#include "geometry/projection.h"
#include "mesh/element.h"
#include "mesh/find_edge_neighbors.h"
#include "mesh/unstruct_mesh.h"
#include "quality/tet_quality.h"
#include "smoothing/smoother_mesh/edits/adjacent_edges.h"
#include "smoothing/smoother_mesh/edits/edge_split.h"
#include "smoothing/smoother_mesh/edits/vertex_insertion.h"
#include "smoothing/smoother_mesh/mesh_edge.h"
#include "smoothing/smoother_mesh/tet_quality_ops.h"

namespace gridbrick {

namespace {

// Finds where an edge can be split, judges the tetrahedra the split would make, and carries it
// out. edge_split_point_quality only measures; make_edge_split_vertex turns an acceptable point
// into a vertex, and mesh_edge::refine inserts that vertex, repeats the split on the periodic
// image and tidies the edges around it. Between the last two steps a new vertex belongs to no
// element, so it has to be either inserted or freed.
int local_index(const element* e, const base_vertex* v) {
  for (int k = 0; k < e->n_verts(); ++k)
    if (e->vert(k) == v) return k;
  return -1;
}

double quality(const vec3& a, const vec3& b, const vec3& c, const vec3& d) { return tet_shape_quality4(&a, &b, &c, &d); }

}  // namespace

// Returns the worst quality after the split, or a negative value when the split is refused or
// would invert a tetrahedron. point_out and dim_out are written only if the evaluation reaches its
// end.
float edge_split_point_quality(base_vertex* e0, base_vertex* e1, base_vertex* given, int flags, void*,
                               float* current_out, double point_out[3], int* dim_out) {
  *current_out = 1.0f;
  element* tets[MAX_TETS];
  base_vertex* ring[MAX_TETS + 2];
  element* others[MAX_TETS];
  int n_others = 0, open = 0, error = 0;
  const int n = find_edge_neighbors(e0, e1, 1000, tets, ring, &n_others, others, &open, &error);
  if (n == 0) return -1.0f;
  int dim = 3;
  element* pyramids[MAX_TETS];
  int n_pyramids = 0;
  for (int k = 0; k < n_others; ++k) {
    element* e = others[k];
    switch (e->type()) {
      case TRI_3:
        if (flags & SPLIT_POINT_NO_SURFACE) return -1.0f;
        // Taking the minimum makes the order of the elements irrelevant: an edge with both a
        // triangle and a bar ends with dim 1.
        dim = std::min(dim, 2);
        break;
      case BAR_2: dim = std::min(dim, 1); break;
      case PYRA_5: pyramids[n_pyramids++] = e; break;
      case QUAD_4:
        // Only the local pairs 0-3 and 1-2 satisfy a == b ^ 3. An edge at corners 0 and 1 is
        // refused, since 1 ^ 3 = 2.
        if (local_index(e, e0) != (local_index(e, e1) ^ 3)) return -1.0f;
        break;
      default: return -1.0f;
    }
    // Splitting an element that already holds the given vertex would give it the same vertex
    // twice.
    if (given && local_index(e, given) >= 0) return -1.0f;
  }
  vec3 P;
  if (given) {
    P = given->position();
  } else {
    P = (e0->position() + e1->position()) * 0.5;
    double out[3];
    const double far = double(std::numeric_limits<float>::max());
    int found = 0;
    if (dim == 1) found = pj_project_to_curves(P.pt, far, out, nullptr, nullptr, nullptr);
    if (dim == 2) {
      double normal[3];
      int id = -1;
      found = pj_project_to_surfaces(P.pt, far, out, normal, &id);
    }
    // If the projection finds nothing, the plain midpoint is kept.
    if (found) P = vec3(out[0], out[1], out[2]);
  }
  const vec3 a = e0->position(), b = e1->position();
  double worst = 1.0, current = 1.0;
  for (int k = 0; k < n; ++k) {
    base_vertex* s[2];
    int ns = 0;
    for (int i = 0; i < 4; ++i)
      if (base_vertex* x = tets[k]->vert(i); x != e0 && x != e1 && ns < 2) s[ns++] = x;
    if (ns != 2) return -1.0f;
    const vec3 s0 = s[0]->position(), s1 = s[1]->position();
    double qa = quality(a, b, s0, s1), qb = quality(P, b, s0, s1), qc = quality(a, P, s0, s1);
    // The order of s[0] and s[1] is arbitrary, so the old tetrahedron sets the sign. With qa =
    // -0.6, qb = -0.4 and qc = 0.1 the values become 0.6, 0.4 and -0.1, and the negative one shows
    // that P inverts that half.
    if (qa < 0) {
      qa = -qa;
      qb = -qb;
      qc = -qc;
    }
    current = std::min(current, qa);
    worst = std::min({worst, qb, qc});
  }
  // Pyramids lower worst only; current describes the tetrahedra alone.
  for (int k = 0; k < n_pyramids; ++k) worst = std::min(worst, pyramid_split_quality(pyramids[k], e0, e1, P.pt));
  *current_out = float(current);
  for (int c = 0; c < 3; ++c) point_out[c] = P.pt[c];
  *dim_out = dim;
  return float(worst);
}

base_vertex* make_edge_split_vertex(base_vertex* e0, base_vertex* e1, base_vertex* given, int flags,
                                    unstruct_mesh* mesh, float limit, int* dim_out) {
  float current = 1.0f;
  double point[3];
  int dim = 3;
  const float worst = edge_split_point_quality(e0, e1, given, flags, nullptr, &current, point, &dim);
  if (worst < 0.0f) return nullptr;
  if (dim_out) *dim_out = dim;
  // The split passes if it reaches limit or is no worse than what is there now. With limit 0.2 and
  // current 0.05, a worst of 0.1 is accepted.
  if (worst < std::min(limit, current)) return nullptr;
  if (given) return given;
  base_vertex* v = mesh->new_vertex();
  if (!v) return nullptr;
  v->set_position(vec3(point[0], point[1], point[2]));
  v->set_dim(dim);
  return v;
}

// A null x asks for a vertex to be made here; a given one is used as it is, without the quality
// check. Returns the inserted vertex, or null when the edge was not split.
base_vertex* mesh_edge::refine(unstruct_mesh* mesh, int periodic, int options, int improve_level, base_vertex* x) {
  base_vertex* p = node[0];
  base_vertex* q = node[1];
  const bool made = x == nullptr;
  if (!x) x = make_edge_split_vertex(p, q, nullptr, options, mesh, 1e-5f, nullptr);
  if (!x) return nullptr;
  // A split that does not happen must not leave a vertex behind that no element holds.
  if (split_insert(p, q, x, mesh, options, 0, nullptr, 0) != SPLIT_DONE) {
    // Only a vertex made by this call is freed; one passed in still belongs to the caller.
    if (made) mesh->free_vertex(x);
    return nullptr;
  }
  base_vertex* tp = p->ptwin();
  base_vertex* tq = q->ptwin();
  // An edge joining two twins, or one that is its own image, has no separate image edge to split.
  if (periodic && tp && tq && q != tp && (p != tp || q != tq)) {
    mesh_edge image(tp, tq);
    // Passing 0 for periodic stops the image from splitting this edge again in turn.
    if (base_vertex* y = image.refine(mesh, 0, options, 1, nullptr)) {
      x->set_ptwin(y);
      y->set_ptwin(x);
    }
    if (improve_level)
      (void)ModifyAdjacentEdges(x, improve_level, options, nullptr, mesh, vertex_triangle_quality, nullptr, 0,
                                nullptr, 0);
  }
  if (improve_level)
    (void)ModifyAdjacentEdges(x, improve_level, options, nullptr, mesh, vertex_triangle_quality, nullptr, 0, nullptr,
                              0);
  return x;
}

}  // namespace gridbrick
