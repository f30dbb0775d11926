// Exact side tests of cut cells against the faceted surface.
#include "cartesian/classify/cut_cell_sides.h"

#include <algorithm>
#include <cmath>

#include "cartesian/cart_mesh.h"
#include "cartesian/geometry/faceted_geometry.h"
#include "geoprim/triangle_intersect.h"

namespace gridbrick {

bool segment_touches_surface(const FacetedGeometry& g, const double p[3], const double q[3], box_item_list& found) {
  // The tree holds the triangles' exact boxes; the query box is widened far beyond the rounding of
  // the tree's own box tests, so every triangle that can touch the segment is listed.
  double box[6];
  for (int a = 0; a < 3; ++a) {
    const double lo = std::min(p[a], q[a]), hi = std::max(p[a], q[a]);
    const double pad = 1e-9 * (std::fabs(lo) + std::fabs(hi) + 1.0);
    box[a] = lo - pad;
    box[3 + a] = hi + pad;
  }
  found.clear();
  (void)g.query_tree(box, found);
  const vec3 vp(p[0], p[1], p[2]), vq(q[0], q[1], q[2]);
  for (int64_t item : found) {
    const FacetTriangle& t = g.tris[static_cast<std::size_t>(item)];
    if (t.flags & FacetTriangle::non_finite_bit) continue;
    const vec3& a = g.points[static_cast<std::size_t>(t.v[0])];
    const vec3& b = g.points[static_cast<std::size_t>(t.v[1])];
    const vec3& c = g.points[static_cast<std::size_t>(t.v[2])];
    // A zero-area triangle (a curve's segment, a sliver collapsed to a line) bounds no volume.
    if (triangle_degenerate(a, b, c)) continue;
    if (segment_meets_triangle(vp, vq, a, b, c)) return true;
  }
  return false;
}

int cut_cell_witnesses(const CartMesh& mesh, const Hex& cell, box_item_list& found, double out[8][3]) {
  double centre[3];
  cell.center(mesh, centre);
  if (!segment_touches_surface(mesh.geometry, centre, centre, found)) {
    for (int a = 0; a < 3; ++a) out[0][a] = centre[a];
    return 1;
  }
  double corners[8][3];
  cell.corner_coords(mesh, corners);
  int n = 0;
  for (int c = 0; c < 8; ++c) {
    double p[3];
    for (int a = 0; a < 3; ++a) p[a] = 0.5 * (centre[a] + corners[c][a]);
    if (segment_touches_surface(mesh.geometry, p, p, found)) continue;
    for (int a = 0; a < 3; ++a) out[n][a] = p[a];
    ++n;
  }
  return n;
}

int reached_witness(const FacetedGeometry& g, const double from[3], const double (*witnesses)[3], int n,
                    box_item_list& found) {
  for (int k = 0; k < n; ++k)
    if (!segment_touches_surface(g, from, witnesses[k], found)) return k;
  return -1;
}

}  // namespace gridbrick
