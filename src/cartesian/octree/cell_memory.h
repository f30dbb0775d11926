// What a grid cell costs while the grid is built, and the weighing of new cells against the
// memory the system has left: the start grid and every refinement level are weighed before their
// cells are made, so a grid that cannot fit stops cleanly instead of being killed by the system.
#pragma once

#include <cstdint>

#include "cartesian/cart_mesh.h"
#include "cartesian/octree/cell_faces.h"

namespace gridbrick {

// Bytes a new cell costs: its record and list slot, about three faces and three edges with their
// list slots, and one grid node with its table entry.
constexpr int64_t bytes_per_new_cell = static_cast<int64_t>(
    sizeof(Hex) + sizeof(Hex*) + 3 * (sizeof(HexFace) + sizeof(HexFace*)) + 3 * (sizeof(HexEdge) + sizeof(HexEdge*)) +
    sizeof(HexNode) + 2 * sizeof(uint64_t));

// When `cells` new cells would take more than the memory available, prints what (the start grid,
// a level) would need and stops with the out-of-memory stop; answers the bytes available (-1 when
// the system gives no figure) otherwise.
int64_t weigh_new_cells(int64_t cells, const char* what);

}  // namespace gridbrick
