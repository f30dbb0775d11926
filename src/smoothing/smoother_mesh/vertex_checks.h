// Checks around one vertex before it moves.
#pragma once

#include "geoprim/coords.h"

namespace gridbrick {

class base_vertex;

// 1 when moving v to x would put a tetrahedron's vertex across its opposite face or drop an
// element (tetrahedron shape, hexahedron Jacobian ratio, prism or pyramid quality) below limit.
int check_vertex_move(base_vertex* v, const vec3& x, double limit);

}  // namespace gridbrick
