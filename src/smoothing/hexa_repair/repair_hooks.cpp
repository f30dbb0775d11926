// The hook record of the repair passes and its defaults.
#include "smoothing/hexa_repair/repair_hooks.h"
#include "smoothing/smoother_mesh/edits/collapse_passes.h"

#include "utils/messages.h"

namespace gridbrick {

namespace {

int no_surface_family(void*, element*) {
  // stand-in: the closest-surface family rule comes from the mesher when it registers its hooks
  return 1;
}

// Without a meshing run there is no Cartesian grid to convert again; the mesher registers the
// real step when it starts.
int no_reconversion(void*, unstruct_mesh&) {
  message_printer()("adding elements at marked quads needs the Cartesian grid of a meshing run\n");
  return 1;
}


base_vertex* collapse_without_run(void*, unstruct_mesh& mesh, base_vertex* a, base_vertex* b) {
  return collapse_edge(mesh, a, b);
}

hexa_repair_hooks defaults() {
  hexa_repair_hooks h;
  h.closest_surface_family = no_surface_family;
  h.add_hexas_at_marked_quads = no_reconversion;
  h.collapse_edge = collapse_without_run;
  return h;
}

hexa_repair_hooks g_hooks = defaults();

}  // namespace

const hexa_repair_hooks& repair_hooks() { return g_hooks; }

void set_hexa_repair_hooks(const hexa_repair_hooks& hooks) {
  const hexa_repair_hooks d = defaults();
  g_hooks.context = hooks.context;
  g_hooks.closest_surface_family = hooks.closest_surface_family ? hooks.closest_surface_family : d.closest_surface_family;
  g_hooks.add_hexas_at_marked_quads =
      hooks.add_hexas_at_marked_quads ? hooks.add_hexas_at_marked_quads : d.add_hexas_at_marked_quads;
  g_hooks.collapse_edge = hooks.collapse_edge ? hooks.collapse_edge : d.collapse_edge;
}

}  // namespace gridbrick
