// Hexahedral mesh repair services the program frame and the mesh store call.
#pragma once

namespace gridbrick {

class unstruct_mesh;

// "Untangling mesh by optimization": up to passes vertex passes over mesh. An optimiser_error or
// out_of_memory_error thrown during a pass is caught here, and the step gives up with 1; any other
// failure (a broken invariant above all) goes on to the caller.
[[nodiscard]] int untangle_by_optimisation(unstruct_mesh& mesh, int passes);

// Removes the element quality queues of a mesh that has them; a mesh without queues is left alone.
void remove_mesh_queues(unstruct_mesh& mesh);

// The passes themselves, replaceable for tests of the error handling.
using untangle_pass_fn = int (*)(unstruct_mesh& mesh, int pass);
void set_untangle_pass(untangle_pass_fn pass);

}  // namespace gridbrick
