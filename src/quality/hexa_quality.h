// Corner Jacobian ratio of a hexahedron in both precisions, around one corner, and the signed
// Jacobian measure at its centre. Corners in tensor order: corner k sits at the bits of k
// (x = bit 0, y = bit 1, z = bit 2), as the element library keeps HEXA_8.
#pragma once

#include "geoprim/coords.h"

namespace gridbrick {

// Smallest over largest corner triple product: in (0, 1] when every corner is positive, 1 for
// a parallelepiped, 0 or below when a corner is flat or inverted; 0 when a coordinate is NaN.
double hexa_jacobian_ratio(const vec3 points[8]);
float hexa_jacobian_ratio_f(const vec3f points[8]);
// corner -1: all corners; 0 to 7: the corner's own product and those of its three edge
// neighbours against the largest product of all eight.
float hexa_corner_jacobian_ratio_f(const vec3f points[8], int corner);
// 64 times the Jacobian determinant at the centre (64 for the unit cube), negative for a
// left-handed hexahedron; 0 when a coordinate is NaN.
float hexa_center_jacobian_f(const vec3f points[8]);

}  // namespace gridbrick
