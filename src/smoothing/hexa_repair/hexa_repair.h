// Hexahedral mesh repair services the program frame and the mesh store call.
#pragma once

namespace gridbrick {

class unstruct_mesh;

// "Untangling mesh by optimization": up to max_passes passes (-nuntangle) of `sweeps` vertex
// sweeps over the mesh's inverted hexahedra, each pass with 1.5 times the relaxation of the one
// before; it stops when no hexahedron is inverted or a pass changed nothing. An optimiser_error or
// out_of_memory_error thrown during a pass is caught here, and the step gives up with 1 (else 0);
// any other failure (a broken invariant above all) goes on to the caller.
[[nodiscard]] int untangle_by_optimisation(unstruct_mesh& mesh, int sweeps, int max_passes = 5);

// One pass (its sweeps), replaceable for tests of the error handling; null restores the LP sweeps.
using untangle_pass_fn = int (*)(unstruct_mesh& mesh, int sweeps);
void set_untangle_pass(untangle_pass_fn pass);

}  // namespace gridbrick
