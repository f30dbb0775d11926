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
// Tries each node as the apex (in input order) with the other four ordered into a quadrilateral
// that does not cross itself, rated by quad_quality on the corners in tensor order; keeps the best
// (the earliest on ties), puts its base in cyclic order and turns the base when the apex lies below
// it. The rating comes from the caller: the quadrilateral measures live above the mesh library.
using quad_quality_fn = double (*)(const vec3 p[4]);
void orient_pyramid_nodes(base_vertex* nodes[5], quad_quality_fn quad_quality);
// Reorders four corners into bit-coded quad order (a quadrilateral that does not cross itself):
// corners whose (P1 - P0) x (P3 - P0) and (P3 - P0) x (P2 - P0) do not point apart stay; otherwise
// entries 2 and 3 swap, and then entries 1 and 3 when (P1 - P0) x (P2 - P0) and
// (P2 - P0) x (P3 - P0) do (both on the entry positions).
void order_quad_corners(base_vertex* corners[4]);

// Six times the signed volume of the tetrahedron a, b, c, d.
double tetra_volume6(const vec3& a, const vec3& b, const vec3& c, const vec3& d);

}  // namespace gridbrick
