// The unstructured mesh of a grid laid out in a cylindrical system (radius, angle, height). Two
// things set it apart from a Cartesian grid's:
// - A grid that reaches the axis has, per height, one point at radius 0 whatever its angle: the
//   conversion gives them one node, and a cell on the axis is the prism it really is.
// - The angle edges of a cell are arcs between its corners, but its elements' faces are straight:
//   where a coarse cell meets finer ones, the finer cells' corners on the coarse cell's edges and
//   faces lie on the arcs, off the coarse cell's faces, and the two sides leave gaps between them.
//   Those nodes are put on the coarse faces, so that the finer faces tile them.
#pragma once

#include <cstdint>

namespace gridbrick {

class CartMesh;

// Moves every node that lies inside an edge or face of a coarser cell of the converted grid onto
// that cell's straight edge or flat face (linear along an edge, bilinear over a face), the coarse
// cells first, so that each coarse cell's corners are final before its finer neighbours' nodes
// follow them. Reads the cells and the conversion's node table of the run's mesh; answers the
// number of nodes moved. Does nothing to a grid that is not cylindrical.
int place_hanging_nodes_on_coarse_faces(CartMesh& mesh);

}  // namespace gridbrick
