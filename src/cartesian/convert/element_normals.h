// Unit normals of the surface elements of the current unstructured mesh, for the family rules at
// part interfaces, the feature bars, the connectivity improvement and the hexahedral repair.
#pragma once

#include "mesh/element.h"

namespace gridbrick {

class CartMesh;

// Unit normal of a TRI_3 or QUAD_4 (zero when degenerate); any other type is a programming
// error. The mesh object is not used.
void element_normal(const CartMesh* mesh, const element* e, double out[3]);

}  // namespace gridbrick
