// Caps of the morphed staircase with their bend corner cut off: a hexahedron with two shell faces
// meeting at an edge becomes a flat wedge once the shell lies on a smooth surface (the edge sits
// on the line between its faces' far edges), and no split of it has fat pieces.
#pragma once

namespace gridbrick {

class unstruct_mesh;

// Every hexahedron with exactly two shell quads, meeting at an edge whose corners no other kind of
// element holds, whose shell faces open to nearly a plane (or past it) there, becomes the prism
// between its faces' far edges and its inner edge: the thin wedge at the common edge is given up,
// the two shell quads are replaced by the one on the far edges (the family of the first), and the
// common edge's vertices, then on no element, are freed. Caps whose common edge ends at a vertex
// that other elements hold stay whole; so does any cap whose prism would not be positive. Caps
// with a vertex in a hanging-node coupling or a shell of the family named "BOUNDARY" are not
// cut. Answers the number of caps cut.
int cut_cap_corners(unstruct_mesh& uns);

}  // namespace gridbrick
