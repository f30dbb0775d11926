// Unit normals of surface elements.
#include "cartesian/convert/element_normals.h"

namespace gridbrick {

void element_normal(const CartMesh*, const element* e, double out[3]) { surface_element_normal(e, out); }

}  // namespace gridbrick
