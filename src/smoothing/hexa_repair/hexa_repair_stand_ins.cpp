// Hexahedral repair services: the error handling of the untangling step, with the passes and the
// quality queues not built yet.
#include "smoothing/hexa_repair/hexa_repair.h"

#include "smoothing/optimiser/smoothing_error.h"
#include "utils/gridbrick_error.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

int untangle_pass_not_available(unstruct_mesh&, int) {
  // stand-in: untangling passes by optimisation are not built yet
  message_printer()("Untangling by optimization is not available in this build of gridbrick\n");
  return 1;
}

untangle_pass_fn g_untangle_pass = &untangle_pass_not_available;

}  // namespace

void set_untangle_pass(untangle_pass_fn pass) { g_untangle_pass = pass ? pass : &untangle_pass_not_available; }

int untangle_by_optimisation(unstruct_mesh& mesh, int passes) {
  message_printer()("Untangling mesh by optimization\n");
  try {
    for (int pass = 0; pass < passes; ++pass) {
      int rc = g_untangle_pass(mesh, pass);
      if (rc != 0) return rc;
    }
  } catch (const optimiser_error&) {
    // A smoother failure or running out of memory ends this step only; the message is printed.
    // Broken invariants go on to main.
    return 1;
  } catch (const out_of_memory_error&) {
    return 1;
  }
  return 0;
}

void remove_mesh_queues(unstruct_mesh&) {
  // stand-in: element quality queues are not built yet, so no mesh has any to remove
}

}  // namespace gridbrick
