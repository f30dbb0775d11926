// Caps of the morphed staircase with their bend edge cut off: a hexahedron with two shell faces
// meeting at an edge becomes a flat wedge once the shell lies on a smooth surface (the edge sits
// on the line between its faces' far edges), and no split of it has fat pieces.
#pragma once

namespace gridbrick {

class unstruct_mesh;

// Every hexahedron with exactly two shell quads, meeting at an edge, whose shell faces open to
// nearly a plane (or past it) there, becomes the prism between its faces' far edges and its inner
// edge: the thin wedge at the common edge is given up, the two shell quads are replaced by the one
// on the far edges (the family of the first), and the common edge's vertices, then on no element,
// are freed. A common edge's vertex goes only when every element on it is such a cap with it on
// that edge, or a hexahedron ending the bend there whose corner at the vertex is thin (the vertex
// within 0.15 of its neighbours' triangle's longest edge off their plane) and has a shell quad:
// that corner is cut off too and the rest of the hexahedron split into positive pieces towards an
// inner apex. Caps whose edge ends anywhere else stay whole, and so, in turn, do the caps next to
// them; so does any cap whose prism would not be positive. Caps and end hexahedra with a vertex in
// a hanging-node coupling or a shell of the family named "BOUNDARY" are not cut. Answers the
// number of caps and end hexahedra cut.
int cut_cap_corners(unstruct_mesh& uns);

}  // namespace gridbrick
