// Isoparametric shape-function derivatives of the parent bar, quadrilateral and hexahedron
// (linear, serendipity and Lagrange), and the model point of a natural coordinate for the
// four linear solids. Triangles, tetrahedra, prisms and pyramids have no functions of their
// own: callers describe them as parents with repeated nodes.
#pragma once

#include "geoprim/coords.h"

namespace gridbrick {

// Parent slots: the quadrilateral corners 0-3 go round from (+1,+1) through (-1,+1), (-1,-1),
// (+1,-1), mid-sides 4-7 follow them (4 between corners 0 and 1 ...), 8 is the centre. The
// hexahedron repeats the corners at zeta = +1 (0-3) and zeta = -1 (4-7), mid-edges 8-11 on the
// upper layer, 12-15 on the lower one, 16-19 along zeta, face centres 20-25 ((0,+1,0),
// (-1,0,0), (0,-1,0), (+1,0,0), (0,0,+1), (0,0,-1)) and the body centre 26.
constexpr int max_parent_slots = 27;

// Natural position of every hexahedron slot.
extern const double hexa_slot_position[27][3];

// Writes the derivatives of the family member that dimension (1, 2, 3) and type select, row r
// for natural coordinate r, column s for slot s. Only that member's columns in the dimension's
// rows are written; a dimension outside 1..3 writes nothing.
void shape_function_derivatives(double derivs[3][27], int dimension, int type, double xi, double eta,
                                double zeta);

// The point at natural coordinate natural of a TETRA_4, HEXA_8, PENTA_6 or PYRA_5 whose nodes
// are given in element order (each type in its own natural system); the origin for any other
// type.
void natural_to_physical(int type, const double natural[3], const vec3* nodes, vec3& point);

}  // namespace gridbrick
