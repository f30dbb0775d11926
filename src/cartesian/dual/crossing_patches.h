// Per-cell lists of the crossing points of a cut cell's edges and the surface patch of one cell
// made from them (a triangle or a quadrilateral on new surface vertices). No pass of the mesher
// calls them; they are kept for the surface experiments of the body-fitted mode.
#pragma once

#include <cstdint>
#include <vector>

#include "cartesian/dual/edge_crossings.h"
#include "cartesian/octree/grid_key_map.h"

namespace gridbrick {

class CartMesh;
class Hex;
class element;

// The most points of one list: 12 edges of a cell, two each.
constexpr int MAX_NXPTS = 24;

// The lists by cell: the cell key to 1 + index into lists.
struct cell_xpts_lists {
  grid_key_map by_cell;
  std::vector<std::vector<const edge_crossing*>> lists;
};

// For an INTERSECTED cell, the crossing records of its 12 edges as the cell's list, unless the
// cell has one already.
void build_xpts_list(const CartMesh& mesh, const Hex* hex, const dual_edge_table& table, cell_xpts_lists& lists);
// The patch of the cell's list: 3 points a TRI_3, 4 a QUAD_4 (corners in cyclic order), on new
// vertices of dim 2, of the volume family; another count prints "could not create element because
// nxpts = %d" and makes nothing; a cell without a list prints "could not find xcomp for surface
// element creation" and answers 1. 0 otherwise.
[[nodiscard]] int create_patch_from_xpts(CartMesh& mesh, const Hex* hex, const cell_xpts_lists& lists);

}  // namespace gridbrick
