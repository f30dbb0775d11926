// The side of the surface a cut cell stands on: the point that speaks for the cell (its centre,
// or where the centre lies on the surface, the centres of its octants off it) and whether a
// segment from a decided point reaches it without touching the surface. All contact tests are the
// exact ones on the triangles' double corners, so a face on a grid plane, an edge through a cell
// centre or a corner on a cell node is decided the same way every time.
#pragma once

#include "cartesian/geometry/adt.h"

namespace gridbrick {

class CartMesh;
class FacetedGeometry;
class Hex;

// Whether the closed segment p q has a point in common with some non-degenerate triangle of the
// surface (a touch counts). found is the caller's scratch for the tree query.
[[nodiscard]] bool segment_touches_surface(const FacetedGeometry& g, const double p[3], const double q[3],
                                           box_item_list& found);

// The points that stand for the cell's side: its centre when the centre lies off the surface,
// else the centres of its eight octants that lie off it, in octant order. Their number (0 when
// every one lies on the surface).
[[nodiscard]] int cut_cell_witnesses(const CartMesh& mesh, const Hex& cell, box_item_list& found, double out[8][3]);

// The witness of the cell that the decided point from reaches without touching the surface: its
// index into witnesses (n of them), or -1 when none is reached.
[[nodiscard]] int reached_witness(const FacetedGeometry& g, const double from[3], const double (*witnesses)[3], int n,
                                  box_item_list& found);

}  // namespace gridbrick
