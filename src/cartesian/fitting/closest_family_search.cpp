// The nearest-surface search of the family reset, from the cut cells around an element's node.
#include "cartesian/fitting/closest_family_search.h"

#include <cfloat>

#include "cartesian/cart_mesh.h"
#include "cartesian/fitting/geometry_projection.h"
#include "geometry/projection.h"

namespace gridbrick {

namespace {

// Candidates come from the first node only, but distance is measured from c; with no nodes, no
// candidates or no triangle found, the search over all surfaces decides.
int nearest_local_surface(const void* context, const element* e, const double c[3]) {
  const CartMesh& mesh = *static_cast<const CartMesh*>(context);
  int surface = -1;
  double q[3], n[3];
  if (e->n_verts() > 0) {
    int list[max_projection_candidates];
    const int count = vertex_projection_triangles(mesh, e->vert(0), list);
    int tri = -1;
    // DBL_MAX sets no distance limit, and tri must be non-negative before it is cast to an index.
    if (count > 0 && mesh.geometry.nearest_triangle_point(count, list, c, DBL_MAX, q, n, &tri) && tri >= 0)
      return mesh.geometry.tris[static_cast<std::size_t>(tri)].owner;
  }
  (void)pj_project_to_surfaces(c, DBL_MAX, q, n, &surface);
  // Stays -1 unless the projection writes a surface.
  return surface;
}

}  // namespace

family_surface_search local_family_search(const CartMesh& mesh) {
  family_surface_search s;
  s.nearest = nearest_local_surface;
  // Must point to a CartMesh, because nearest_local_surface casts it back unchecked.
  s.context = &mesh;
  return s;
}

}  // namespace gridbrick
