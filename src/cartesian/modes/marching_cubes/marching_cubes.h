// The marching-cubes mode (-marching_cubes): the dual mesh of the refined cells, with the classic,
// tetrahedral and Marching Cubes 33 surface extractors as alternatives of the same dispatch.
#pragma once

#include <cstdint>
#include <vector>

#include "cartesian/cart_mesh.h"
#include "cartesian/octree/edge_key_map.h"
#include "cartesian/octree/grid_key_map.h"

namespace gridbrick {

// The extractors of the mode, by the number the mode's setting holds.
enum marching_cubes_method : int {
  mc_classic = 1,      // classic marching cubes in the cut cells
  mc_33 = 2,           // Marching Cubes 33 on the signed distance at the nodes
  mc_tetrahedra = 3,   // six tetrahedra per cut cell
  mc_dual = 4          // the dual mesh of the cells (what a run builds)
};

// Refines the grid (a failed refinement ends the mode with its result), creates the current mesh
// when there is none, settles the volume family ("ENVELOPE" when none is chosen) and builds the
// dual mesh into the run's mesh; the run driver writes it. 0 on success.
[[nodiscard]] int run_marching_cubes(CartMesh& mesh);
// The same after the refinement, with the method given (an unknown one prints "Invalid Marching
// cubes type" and makes nothing); the surface extractors then reset the families to the nearest
// surface's.
[[nodiscard]] int marching_cubes_mesh(CartMesh& mesh, int method);

// The state of one surface extraction: the node cell counts (a node that is a corner of 8 or
// more cells is inside), the vertex made on every cut edge (value 1 + its index) and the family.
struct mc_extraction {
  grid_key_map counts;
  edge_key_map edge_vertices;
  std::vector<class base_vertex*> vertices;
  int family = 0;
};

// Cube corner i is the cell's corner cube_corner_of[i] (cell corner c = x + 2y + 4z).
extern const int cube_corner_of[8];
extern const int cube_edge_corners[12][2];
// The six tetrahedra of a cell in cube corners (split along the diagonal from cube corner 0 to 6).
extern const int cube_tetrahedra[6][4];
extern const int tetra_edge_corners[6][2];

// Adds 1 to the count of each corner of every cell.
void count_cells_at_nodes(const CartMesh& mesh, grid_key_map& counts);
// Classic marching cubes (tetrahedra 0) or marching tetrahedra (1) in every INTERSECTED cell.
void marching_cubes_cells(CartMesh& mesh, int tetrahedra);
void marching_cubes_cell(CartMesh& mesh, const Hex* hex, mc_extraction& x);
void marching_tetrahedra_cell(CartMesh& mesh, const Hex* hex, mc_extraction& x);
// The vertex of the edge between two nodes (made once per edge, at the first hit of the segment
// with the geometry, or at the inside end when there is none).
class base_vertex* mc_edge_vertex(CartMesh& mesh, mc_extraction& x, uint64_t key_a, uint64_t key_b, const double pa[3],
                                  const double pb[3], int a_inside);
// Every corner key of the cells with its position (three doubles each, in the order met).
void collect_corner_positions(const CartMesh& mesh, grid_key_map& table, std::vector<double>& positions);

// Marching Cubes 33 over the INTERSECTED cells (the extractor of method 2).
void marching_cubes33(CartMesh& mesh);

}  // namespace gridbrick
