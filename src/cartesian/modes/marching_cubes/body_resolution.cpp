// Bodies the refined grid is too coarse for in the marching-cubes mode.
#include "cartesian/modes/marching_cubes/body_resolution.h"

#include <algorithm>
#include <array>
#include <map>
#include <string>

#include "cartesian/cart_mesh.h"
#include "cartesian/geometry/faceted_geometry.h"
#include "cartesian/octree/hex.h"
#include "utils/family_table.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

struct family_extent {
  double lo[3] = {1e300, 1e300, 1e300};
  double hi[3] = {-1e300, -1e300, -1e300};
  double cell = 1e300;
};

}  // namespace

std::vector<unresolved_body> unresolved_bodies(const CartMesh& mesh) {
  const FacetedGeometry& g = mesh.geometry;
  const int n_tris = g.n_tris();
  // The family of each triangle, found once: a cell lists many triangles of one surface.
  std::vector<int> family(static_cast<std::size_t>(n_tris));
  std::map<int, family_extent> by_family;
  for (int t = 0; t < n_tris; ++t) {
    const FacetTriangle& tri = g.tris[static_cast<std::size_t>(t)];
    const int f = tri.family(g);
    family[static_cast<std::size_t>(t)] = f;
    family_extent& e = by_family[f];
    for (int a = 0; a < 3; ++a) {
      e.lo[a] = std::min(e.lo[a], tri.bbox_min[a]);
      e.hi[a] = std::max(e.hi[a], tri.bbox_max[a]);
    }
  }
  for (int i = 0; i < mesh.n_cells; ++i) {
    const Hex* h = mesh.cells[i];
    if (!h || h->status() != INTERSECTED || h->n_triangles <= 0) continue;
    double c[8][3];
    h->corner_coords(mesh, c);
    const double side = std::min({c[7][0] - c[0][0], c[7][1] - c[0][1], c[7][2] - c[0][2]});
    for (int k = 0; k < h->n_triangles; ++k) {
      const int t = h->triangles[k];
      if (t < 0 || t >= n_tris) continue;
      family_extent& e = by_family[family[static_cast<std::size_t>(t)]];
      e.cell = std::min(e.cell, side);
    }
  }
  std::vector<unresolved_body> out;
  for (const auto& [f, e] : by_family) {
    // No cut cell holds it (nothing of it is meshed here), or no family to name.
    if (!(e.cell < 1e300) || f < 0) continue;
    std::array<double, 3> sides = {e.hi[0] - e.lo[0], e.hi[1] - e.lo[1], e.hi[2] - e.lo[2]};
    std::sort(sides.begin(), sides.end());
    // A plate is thin but wide: the cells still have its walls on two sides. A body narrow
    // across two axes (a sphere, a rod, a small cube) has no cell between its walls.
    // The cells' sides come from single-precision corners: a body of exactly two cells (a cube
    // on the grid planes) must not count as narrower by their rounding.
    if (sides[1] < 2.0 * e.cell * (1.0 - 1e-4)) out.push_back({f, sides[1], e.cell});
  }
  return out;
}

int refuse_unresolved_bodies(const CartMesh& mesh) {
  const std::vector<unresolved_body> bodies = unresolved_bodies(mesh);
  for (const unresolved_body& b : bodies) {
    const char* name = family_name_or_null(b.family);
    message_printer()("Error: the surfaces of family %s are %g across, less than two of the cells that cut them "
                      "(%g): the marching-cubes mesh cannot keep their shape; give them cells of at most %g "
                      "(a smaller tetra_size on them, and -minsize no larger)\n",
                      name ? name : std::to_string(b.family).c_str(), b.width, b.cell, 0.5 * b.width);
  }
  if (bodies.empty()) return 0;
  message_printer()("Error: %d famil%s too small for the cells of the marching-cubes mode; no mesh is written\n",
                    static_cast<int>(bodies.size()), bodies.size() == 1 ? "y is" : "ies are");
  return 1;
}

}  // namespace gridbrick
