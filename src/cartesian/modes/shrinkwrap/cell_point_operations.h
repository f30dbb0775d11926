// Operations of the shrink-wrap module on the cell points of a dual mesh (the vertices its cut
// cells stand for, held in a cell_point_table): a staircase quad names its grid face by its
// external number (faces of axis 0, then 1, then 2), and that face's cells on both sides carry
// the points its vertices are drawn to or that make a dual face.
#pragma once

#include "mesh/element.h"

namespace gridbrick {

class CartMesh;
class cell_point_table;

// Moves v to the mean of the points of the distinct INTERSECTED cells on both sides of the grid
// faces of its QUAD_4 elements; no move when there are none.
void move_vertex_to_cell_points(const CartMesh& mesh, const cell_point_table& points, base_vertex* v);
// For a QUAD_4: the first side cell (low, then high) that is INTERSECTED and has a point pulls
// the quad's four vertices halfway towards it and gets mark 1.
void pull_quad_to_cell_point(const CartMesh& mesh, const cell_point_table& points, element* e);
// For a QUAD_4, once per existing side cell: for each of its grid face's four edges (face corners
// (0,1), (0,2), (3,1), (3,2)), the first cell around the grid edge with mark 0 and a point pulls
// the vertices at the edge's two grid nodes (the conversion's node table, kept by wrap runs)
// halfway towards it and gets mark 1. Needs the grid's node table too; a quad that lost one of
// those edges is a broken invariant.
void pull_quad_edges_to_cell_points(CartMesh& mesh, const cell_point_table& points, element* e);
// The mark of the first marked QUAD_4 at v, when there is one. Otherwise the distinct points of
// the first INTERSECTED side cell with a point of each QUAD_4 at v: three make a TRI_3, four (in
// quad corner order) a QUAD_4, in the run's mesh with the family of the last quad that gave a
// point and mark 1, and the answer is 1; any other number makes nothing and answers 0.
[[nodiscard]] int dual_face_from_cell_points(const CartMesh& mesh, const cell_point_table& points, base_vertex* v);

}  // namespace gridbrick
