// Element smoothing of the Cartesian modes through the smooth command: the exact word lists the
// modes hand it, and the calls that make the current mesh the command's target.
#pragma once

#include <vector>

#include "cartesian/cart_mesh.h"

namespace gridbrick {

// The words of the calls, in the command's order.
const std::vector<const char*>& tetra_smooth_words();
const std::vector<const char*>& surface_smooth_words();
const std::vector<const char*>& hexcore_smooth_words();

// Makes the mesh the smooth command's target and runs it with the words and the current printer;
// the command's result (0 on success, 1 on a usage error).
[[nodiscard]] int run_smooth_words(unstruct_mesh* uns, const std::vector<const char*>& words);

// run_smooth_words with every node a coupling names (either side of a level step's hanging-node
// coupling, or of a coupling of faces) held where it is: the smoothing may neither move nor
// remove one, so each coupling still covers its coarse face exactly. The words must start with
// the name and the largest ratio; the command's result.
[[nodiscard]] int run_smooth_words_holding_couplings(unstruct_mesh* uns, const std::vector<const char*>& words);

// "smoothing tetra elements...": the command's result.
[[nodiscard]] int smooth_tetra_elements(CartMesh& mesh);
// "smoothing surface mesh...": 0 whatever the command answered.
int smooth_surface_mesh(CartMesh& mesh);
// "smoothing hexas by unstruct angle smoother...".
[[nodiscard]] int smooth_hexas_by_angle(CartMesh& mesh);

}  // namespace gridbrick
