// Untangling of inverted hexahedra by optimisation: passes of vertex sweeps with a growing
// relaxation until no inverted hexahedron is left or a pass makes no progress.
#include <algorithm>
#include <vector>

#include "smoothing/hexa_repair/hexa_repair.h"
#include "smoothing/hexa_repair/inverted_hexas.h"
#include "smoothing/hexa_repair/repair_elements.h"
#include "smoothing/optimiser/smoothing_error.h"
#include "smoothing/optimiser/untangle_vertex.h"
#include "utils/gridbrick_error.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

optsm_context* g_context = nullptr;

void list_wanted_vertex(base_vertex* v, void* user) {
  if (untangle_vertex_wanted(v)) static_cast<std::vector<base_vertex*>*>(user)->push_back(v);
}

// One pass: the sweeps of the LP step over every vertex. Few vertices touch a marked element, so
// they are found once (in the mesh's vertex order) rather than by a walk over all per sweep.
int sweep_vertices(unstruct_mesh& mesh, int sweeps) {
  std::vector<base_vertex*> wanted;
  (void)mesh.enumerate_vertices(list_wanted_vertex, &wanted, 1);
  for (int s = 0; s < sweeps; ++s)
    for (base_vertex* v : wanted) untangle_wanted_vertex(v, g_context);
  return 0;
}

untangle_pass_fn g_untangle_pass = &sweep_vertices;

}  // namespace

void set_untangle_pass(untangle_pass_fn pass) { g_untangle_pass = pass ? pass : &sweep_vertices; }

int untangle_by_optimisation(unstruct_mesh& mesh, int sweeps, int max_passes) {
  clear_element_marks(mesh, 0);
  optsm_context* context = nullptr;
  int result = 0;
  try {
    if (optsm_create(3, -1, -1, -1.0, &context) != 0) {
      result = 1;
    } else {
      message_printer()("Untangling mesh by optimization\n");
      untangle_relaxation = 0.002f;
      g_context = context;
      int previous = 0;
      for (int pass = 0; pass < max_passes; ++pass) {
        untangle_relaxation = std::min(1.5f * untangle_relaxation, 1.0f);
        const int n = count_inverted_hexas(mesh);
        if (n == 0 || n == previous) break;
        previous = n;
        if (g_untangle_pass(mesh, sweeps) != 0) {
          result = 1;
          break;
        }
      }
    }
  } catch (const optimiser_error&) {
    // The library has printed its message; untangling ends here.
    result = 1;
  } catch (const out_of_memory_error&) {
    result = 1;
  }
  g_context = nullptr;
  if (context) (void)optsm_release(context);
  return result;
}

}  // namespace gridbrick
