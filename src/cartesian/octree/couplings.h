// Hanging-node couplings: the faces on each side of every cell, the coupling of a cell's
// subdivided sides once the cell is a hexahedron of the unstructured mesh, and the callbacks that
// print couplings and mark their vertices.
#pragma once

#include "cartesian/cart_mesh.h"
#include "cartesian/octree/uns_node_table.h"
#include "mesh/unstruct_mesh.h"

namespace gridbrick {

// Collects the faces of direction d onto the sides of their cells.
void collect_coupling_faces(CartMesh* mesh, int d);
// Adds the couplings of the cell's subdivided sides to the run's mesh. 0 on success (also with
// no CouplingData), 1 when a side has a face without a neighbour.
[[nodiscard]] int couple_cell(CartMesh* mesh, Hex* hex, const uns_node_map& table);
// Sorts both lists of grid points into (t0, t1) order, t0 = (d + 1) mod 3, t1 = (d + 2) mod 3,
// and counts their rows and columns.
void sort_coupling_nodes(int (*coarse)[3], int n_coarse, int (*fine)[3], int n_fine, int nij_coarse[2],
                         int nij_fine[2], int d);
// Enumeration callback: sets the mark of every vertex of the coupling to the first byte of the
// holder (1 without one).
void coupling_mark_vertices(coupling_info* c, void* holder);
// Number of fine vertices of a coupling.
[[nodiscard]] int coupling_fine_count(const coupling_info* c);
void print_couplings(unstruct_mesh* mesh);

}  // namespace gridbrick
