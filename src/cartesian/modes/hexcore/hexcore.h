// The hexa-core mode (-hexcore, -tet2hex fam): a core of Cartesian hexahedra inside the -uns
// surface, pyramids on its border quads and the gap to the walls filled by the tetrahedral filler.
#pragma once

#include "cartesian/cart_mesh.h"

namespace gridbrick {

// The files of the run the mode reads and writes.
struct hexcore_files {
  const char* out_file = nullptr;       // -out (none: nothing is written)
  const char* geometry_file = nullptr;  // -geodef, loaded for smoothing when no model exists
};

// 0 on success; else the code of the failing step, after its message. A failed write of -out
// fails the mode and leaves no file.
[[nodiscard]] int run_hexcore(CartMesh& mesh, const hexcore_files& files);

// The steps of the mode, for the modes and tests that take part of it.
void build_interface_pyramids(CartMesh& mesh);
void print_hexcore_summary(CartMesh& mesh);
// The smoothing of the filled mesh, the couplings' nodes held; 0, or 1 after a message naming the
// elements when the mesh it leaves is not valid (it is not to be written then).
[[nodiscard]] int smooth_hexcore_mesh(CartMesh& mesh, const char* geometry_file);

}  // namespace gridbrick
