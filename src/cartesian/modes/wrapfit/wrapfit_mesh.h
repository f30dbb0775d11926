// The body-fitted mesh built from the uniform grid of pure Cartesian cells (-pure_cart -bodyfit,
// -uniform -bodyfit): either the staircase of the live cells (-proj 0) or the dual of the grid,
// one vertex per cell (on the geometry for a cut cell) and one hexahedron per interior grid node,
// then untangling, material regions and the shared post operations.
#pragma once

#include <cstdint>

#include "cartesian/cart_mesh.h"

namespace gridbrick {

class PureCartGrid;
struct cell_vertex_map;
struct dual_edge_table;

// The whole mode: grid, conversion, regions, post operations and the -out file. 0, or the first
// failing step's code (no file is written after a failure).
[[nodiscard]] int wrapfit_mesh(CartMesh& mesh);

// One HEXA_8 per cell that is not ORFN, on shared corner vertices; 0, or 1 after a message.
[[nodiscard]] int carts_to_uns(unstruct_mesh& uns, const PureCartGrid& grid);
// The dual of the grid into the run's mesh; 0, or the first failing step's code.
[[nodiscard]] int dual_carts_to_uns(CartMesh& mesh, PureCartGrid& grid);

// The minimiser positions of the cut cells (in the given order), computed on the worker threads
// (each position depends only on its own cell and the read-only edge table, so any thread count
// gives the same positions); failed[i] is set where the minimisation failed and the start point
// was taken.
void xcart_minimizer_positions(const CartMesh& mesh, const dual_edge_table& table, Hex* const* xcarts, int n,
                               double* out, uint8_t* failed, int threads);

// The dual hexahedron of the grid node at the low corner of cell (i, j, k); 1 when one was made.
int create_dual_hexa(const CartMesh& mesh, PureCartGrid& grid, cell_vertex_map& map, int i, int j, int k);

// The family of a dual boundary face from its surface nodes: over the cut cells the nodes stand
// for (their external number is the cell index), the family with the most triangles, the lowest
// on a tie; -1 when no node leads to a cut cell.
[[nodiscard]] int quad_family(const PureCartGrid& grid, base_vertex* const* nodes, int n);

}  // namespace gridbrick
