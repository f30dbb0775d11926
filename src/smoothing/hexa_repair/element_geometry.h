// Geometric utilities on single elements of the unstructured mesh that the meshing modes and
// the repair passes share: centre by the diagonals, diagonal midpoints, the centre of four
// points, volumes and boxes.
#pragma once

#include "geoprim/coords.h"

namespace gridbrick {

class element;
class base_vertex;

// HEXA_8 and QUAD_4: the mean of the midpoints of the opposite-corner diagonals weighted by the
// diagonals' lengths; every other type: the mean of its nodes.
void element_diagonal_center(const element* e, vec3& out);
// The midpoints of the four diagonals (i, i XOR 7) of a HEXA_8.
void element_diagonal_midpoints(const element* e, vec3 out[4]);
// The mean of the midpoints of points (0, 3) and (1, 2).
void quad_center(const vec3 p[4], vec3& out);
// Volume of a TETRA_4 (4 corners), PYRA_5 (5), PENTA_6 (6) or HEXA_8 (8, in the bit-coded corner
// order of the mesh); 0 for any other corner count.
double element_volume(const element* e);
double vertex_list_volume(int n, base_vertex* const* vertices);
// Componentwise minimum and maximum of the node positions.
void element_bbox(const element* e, double lo[3], double hi[3]);

}  // namespace gridbrick
