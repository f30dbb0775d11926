// Face and edge removal edits of the volume pass.
#include "smoothing/smooth/volume_edits.h"

#include <algorithm>

#include "geoprim/coords.h"
#include "mesh/element.h"
#include "mesh/find_edge_neighbors.h"
#include "smoothing/smoother_mesh/edits/fan_removal.h"
#include "smoothing/smoother_mesh/edits/local_improvement.h"
#include "smoothing/smoother_mesh/quality_queues.h"
#include "smoothing/smoother_mesh/tet_quality_ops.h"

namespace gridbrick {

namespace {

const tet_quality_ops& ops_or_default(const tet_quality_ops* ops) {
  static const tet_quality_ops d;
  return ops ? *ops : d;
}

// Circumcentre and radius of a triangle in double precision; false when it is degenerate.
bool circumcircle(const vec3& a, const vec3& b, const vec3& c, vec3& centre, double& radius) {
  const vec3 u = b - a, w = c - a;
  const vec3 n = u.cross(w);
  const double d = 2.0 * n.length2();
  if (d == 0.0) return false;
  const vec3 off = (n.cross(u) * w.length2() + w.cross(n) * u.length2()) * (1.0 / d);
  centre = a + off;
  radius = off.length();
  return true;
}

}  // namespace

int remove_flat_face(element* tet, unstruct_mesh* mesh, int flags, const tet_quality_ops* ops) {
  for (int j = 0; j < 4; ++j) {
    base_vertex* f[3] = {tet->vert(j), tet->vert((j + 1) % 4), tet->vert((j + 2) % 4)};
    base_vertex* op = tet->vert((j + 3) % 4);
    vec3 c;
    double r = 0.0;
    if (!circumcircle(f[0]->position(), f[1]->position(), f[2]->position(), c, r)) continue;
    if (op->position().dist(c) >= r) continue;
    if (remove_face_func(f[0], f[1], f[2], 0.3f, &ops_or_default(ops), &vertex_triangle_quality, nullptr, flags, 10,
                         mesh, 0.0f, 0))
      return 1;
  }
  return 0;
}

void remove_single_interior_edge(float worst_chosen, element* tet, unstruct_mesh* mesh, int flags,
                                 const tet_quality_ops* ops, float worst_queued) {
  if (tet->type() != TETRA_4 || !tet->vert(0)) return;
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
    if (open_loop == 1) {
      ++boundary;
    } else if (open_loop == 0) {
      if (interior >= 0) return;
      interior = k;
    } else {
      return;
    }
  }
  if (boundary != 5 || interior < 0) return;
  // The edge goes directly, or by clearing the edges from its ends to the ring vertices that
  // stand out most, repeated while that changes the mesh. The fan removals take the bound as the
  // shape every new tetrahedron must beat, which cannot be below zero.
  (void)clear_edge(tet->vert(edges[interior][0]), tet->vert(edges[interior][1]), flags | 4, mesh,
                   &ops_or_default(ops), nullptr, nullptr, 0.0f, std::max(0.0f, worst_queued), 0);
}

}  // namespace gridbrick
