// Checks around one vertex: before it moves, and whether its elements are oriented and closed.
#pragma once

#include "geoprim/coords.h"
#include "utils/messages.h"

namespace gridbrick {

class base_vertex;
class element;

// 1 when moving v to x would put a tetrahedron's vertex across its opposite face or drop an
// element (tetrahedron shape, hexahedron Jacobian ratio, prism or pyramid quality) below limit.
int check_vertex_move(base_vertex* v, const vec3& x, double limit);

// The triangle face and the elements on it: 0 good, 1 open (fewer than two elements), 2 more
// than four volume elements, 3 volume elements on one side (beyond tolerance, relative). The
// first two volume elements go to elements_out (may be null). printer may be null (silent).
int check_vertex_face(base_vertex* const face[3], element** elements_out, double tolerance, printer_fn printer);

// 0 when the tetrahedra and prisms around v lie on the right sides of their faces and, where v is
// on an open boundary, its open faces close into one loop around it without folding; else 1.
// printer may be null (silent).
int check_vertex_orientation(base_vertex* v, printer_fn printer);

}  // namespace gridbrick
