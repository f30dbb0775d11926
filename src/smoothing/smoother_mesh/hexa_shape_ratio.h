// The aspect value of a hexahedron: how far the edges at its corners are from orthogonal to the
// faces the other two edges span (1 for a right-angled corner, 0 for a collapsed one).
#pragma once

#include "geoprim/coords.h"

namespace gridbrick {

class element;

// Squared cosine measure at one corner (the smallest of the three edge terms and 1).
float hexa_corner_aspect_sq(const vec3f points[8], int corner);
// Its square root at a corner, or with corner -1 at the worst corner.
float hexa_aspect_of_points(const vec3f points[8], int corner);
// Of a HEXA_8 element's single-precision positions; 0 when a node is missing.
float hexa_aspect(const element* hexa, int corner);

}  // namespace gridbrick
