// Node orders of new volume elements: each element is turned so that its volume is positive.
#pragma once

#include "geoprim/coords.h"

namespace gridbrick {

class base_vertex;

// Corners bit-coded (corner c = x + 2y + 4z); when the tetrahedron 0, 1, 2, 4 has negative
// volume, nodes 0/3 and 4/7 are swapped (points and vertices alike).
void orient_hexa_nodes(vec3 points[8], base_vertex* nodes[8]);
// When the first triangle and node 3 give a negative volume, nodes 0/1 and 3/4 are swapped.
void orient_prism_nodes(vec3 points[6], base_vertex* nodes[6]);
// When the signed volume is negative, the first two nodes are swapped.
void orient_tetra_nodes(vec3 points[4], base_vertex* nodes[4]);
// Of the five cyclic rotations keeps the one whose first four nodes make the best quadrilateral
// (rated by quad_quality on the corners in tensor order), puts the base in cyclic order and turns
// the base when the apex lies below it. The rating comes from the caller: the quadrilateral
// measures live above the mesh library.
using quad_quality_fn = double (*)(const vec3 p[4]);
void orient_pyramid_nodes(base_vertex* nodes[5], quad_quality_fn quad_quality);

// Six times the signed volume of the tetrahedron a, b, c, d.
double tetra_volume6(const vec3& a, const vec3& b, const vec3& c, const vec3& d);

}  // namespace gridbrick
