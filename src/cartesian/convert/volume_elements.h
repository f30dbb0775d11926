// Volume elements of an unstructured mesh made from vertex lists, as the meshing modes and the
// repair passes do.
#pragma once

#include "cartesian/cart_mesh.h"
#include "mesh/element.h"

namespace gridbrick {

// One TETRA_4, PYRA_5, PENTA_6 or HEXA_8 of the mesh from n of its vertices (turned to a positive
// volume when orient is set), or null: 7 vertices give nothing, other counts print "Complex
// configuration for 3d element".
element* create_volume_element(unstruct_mesh& uns, int n, base_vertex** vertices, int family, int orient);

}  // namespace gridbrick
