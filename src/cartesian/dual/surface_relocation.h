// Relocation of the surface vertices of a converted grid by per-vertex QEFs: each surface vertex
// moves half way to the minimiser of the crossings of the cut cells behind its shells, after the
// vertices near prescribed points and curves were snapped onto them. No pass of the mesher calls
// it; it is kept for the surface experiments of the body-fitted mode.
#pragma once

namespace gridbrick {

class CartMesh;
class base_vertex;

// The smallest extent of the grid box over the transition ratio to the finest level.
[[nodiscard]] double finest_cell_size(const CartMesh& mesh);
// A vertex of dim 0 to 2 nearer than 0.1 h to a prescribed point moves onto it and becomes dim
// 0; else one nearer than 0.1 h to the model's curves moves onto its projection and becomes dim 1.
void snap_vertex_to_points_and_curves(base_vertex* v, double h);
// On the run's mesh, whose surface shells carry their grid face number as external number:
// the snapping, then every surface vertex not on a "BOUNDARY" shell moves to the midpoint of
// itself and its QEF point. The helper vertices go again at the end. Answers 0.
int relocate_surface_vertices(CartMesh& mesh);
// Vertex callback: a marked vertex without a QEF point (external number -1) moves to the mean of
// its neighbours of dim below 3 ("No neighbor minQEF vert found" when it has none).
void average_surface_neighbours(base_vertex* v, void* unused);

}  // namespace gridbrick
