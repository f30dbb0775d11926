// Elements of grid nodes at level changes of a graded grid: a node on the edge of a coarser cell
// whose other three quarters are fine cells.
#pragma once

#include <cstdint>

#include "cartesian/cart_mesh.h"
#include "mesh/element.h"

namespace gridbrick {

// A node of seven cells, six fine ones in two layers of three quarters and one coarser cell
// across the fourth quarter (it spans the node along one axis), fills the space its element would
// take with four pyramids and two tetrahedra on the faces its neighbours' elements share with it,
// joined at a new vertex in its middle. Answers false (nothing made) when the cells are not in that
// layout; vertices[i] is the dual vertex of cells[i]. A mark that is not negative goes on every
// element made.
[[nodiscard]] bool create_graded_seven_node_dual(uint64_t node_key, Hex* const* cells, base_vertex* const* vertices,
                                                 int family, int mark);

}  // namespace gridbrick
