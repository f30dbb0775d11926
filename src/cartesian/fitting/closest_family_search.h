// The nearest-surface search that resets surface element families over a whole mesh: the
// triangles of the cut cells around the element's first node, else every surface.
#pragma once

#include "cartesian/classify/part_families.h"

namespace gridbrick {

class CartMesh;

// A search over mesh's cut cells for set_closest_family; valid while mesh lives.
[[nodiscard]] family_surface_search local_family_search(const CartMesh& mesh);

}  // namespace gridbrick
