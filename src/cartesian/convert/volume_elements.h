// Volume elements of the current unstructured mesh made from vertex lists and deleted again, as
// the meshing modes and the repair passes do.
#pragma once

#include "cartesian/cart_mesh.h"
#include "mesh/element.h"

namespace gridbrick {

// One TETRA_4, PYRA_5, PENTA_6 or HEXA_8 from n vertices of current_uns_mesh (turned to a positive
// volume when orient is set), or null: 7 vertices give nothing, other counts print "Complex
// configuration for 3d element".
element* create_volume_element(int n, base_vertex** vertices, int family, int orient);
// Deletes the element unless a family filter is given and differs; then answers the element's
// family (0 otherwise).
[[nodiscard]] int delete_mesh_element(element* e, const int* family_filter);

}  // namespace gridbrick
