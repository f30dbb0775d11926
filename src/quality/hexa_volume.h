// Volume of a hexahedron as the exact integral of its trilinear Jacobian.
#pragma once

#include "geoprim/coords.h"

namespace gridbrick {

// corners in cyclic order (bottom face 0-1-2-3, corner 4 + k above corner k). Never negative:
// a hexahedron numbered the other way round gets the same value; a NaN corner gives NaN.
double hexa_volume(const vec3 corners[8]);

}  // namespace gridbrick
