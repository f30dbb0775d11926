// Flat elements on a straight wall edge, mended by splitting what holds the edge.
#pragma once

#include "mesh/unstruct_mesh.h"

namespace gridbrick {

// Where the grading meets a straight sharp edge of the geometry, the fitting puts a fine cell's
// vertex on the coarse cell's edge between its two corners: the pyramid joining the coarse face
// to the fine pieces has its apex on an edge of its base and no volume, and the wall triangle on
// that edge has no area. A tetrahedron of three wall vertices fitted onto one straight edge lies
// as flat. No move mends it (the vertices sit on the geometry's edge). The flat element and its
// wall triangle go, and every other volume element on that edge is split towards its corners'
// centre: a tetrahedron on each triangle of its faces through the edge fanned from the vertex
// (the flat element's other faces), a pyramid or tetrahedron on every other face. Wall shells and
// feature bars on the edge are cut at the vertex the same way. Left as it is where a piece would
// not be of positive volume. Answers the flat elements mended.
[[nodiscard]] int split_edges_at_flat_element_corners(unstruct_mesh& uns);

}  // namespace gridbrick
