// The shrink-wrap mode (-shrinkwrap): a mesh wrapped onto the model from the cells of the grid.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "cartesian/cart_mesh.h"

namespace gridbrick {

// Refines, converts the border faces of the cut cells, builds and smooths the envelope in
// the run's mesh; the run driver writes it to -out. 0 on success, the failing step's code otherwise
// (1 when interrupted).
[[nodiscard]] int run_shrinkwrap(CartMesh& mesh);

// A -uns surface read into the run's mesh lives on in the faceted geometry; a mode that builds
// its output in a mesh of its own drops it (or its elements would be written out too), keeping
// its family names (by number) for the new mesh's elements.
using family_names = std::vector<std::pair<int, std::string>>;
family_names drop_input_mesh(unstruct_mesh*& uns);
// Names the families of the mesh that have no name yet.
void restore_family_names(unstruct_mesh& uns, const family_names& names);

}  // namespace gridbrick
