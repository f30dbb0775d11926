// Element edges pressed to a point. Where a sharp convex edge or corner of the geometry is thinner
// than a cell, the dual vertices of neighbouring cut cells land on one point of it and the fitting
// keeps them there: the two ends of an element edge then lie a float's rounding apart. The
// hexahedron holding such an edge is no hexahedron any more; its faces on that edge are triangles,
// and the elements beside it meet across a slit no solver sees through. Such edges are merged,
// and every element on them is made again as what it really is with fewer corners.
#pragma once

#include "mesh/unstruct_mesh.h"

namespace gridbrick {

struct collapsed_edge_counts {
  int joined = 0;   // nodes joined into another at the same point
  int remade = 0;   // volume elements made again with fewer corners
  int dropped = 0;  // elements flattened to nothing by the merge that went (volume, shells, bars)
};

// Joins the ends of every edge of a volume element no longer than `within`, neither end a node of
// a hanging-node coupling, group by group (the ends linked by such edges), the first node met
// staying; groups that share an element are merged together. Each element holding two nodes of a
// group is made again from its faces with the repeated corners gone: a tetrahedron, pyramid or
// prism when its faces are those of one; else pyramids and tetrahedra on its faces from a corner
// all of whose faces are triangles (the best shaped such cone); else a fan of its faces, each kept
// whole, to a new inner vertex (a hexahedron with one edge gone has seven corners and the faces of
// no element). An element whose faces pair up (it has no volume left) goes, as do shells and bars
// pressed to nothing; a shell quad with one edge gone becomes a triangle. A group is left as it is
// when the merge would fold an element that was not folded, or put a face on three volume elements
// or two shells.
collapsed_edge_counts merge_collapsed_edges(unstruct_mesh& uns, double within);

}  // namespace gridbrick
