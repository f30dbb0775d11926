// Host entries of the hexahedral repair operations.
#include "app/host_repair.h"

#include "app/singletons.h"
#include "mesh/unstruct_mesh.h"
#include "smoothing/hexa_repair/hexa_diagonal_split.h"
#include "smoothing/hexa_repair/ysplit.h"
#include "utils/current_mesh.h"

namespace gridbrick {

namespace {

// Sets the host's printer and the singletons up; puts both back when it goes out of scope.
class host_frame {
 public:
  // The old printer is saved before it is replaced, and the new one is in place before
  // init_singletons, so messages from the setup already reach the host.
  host_frame(unstruct_mesh* mesh, printer_fn printer) : saved_(message_print_fn) {
    if (printer) message_print_fn = printer;
    init_singletons();
    current_uns_mesh = mesh;
  }
  ~host_frame() {
    // Freed while the host's printer is still set, so messages from the teardown reach the host
    // too.
    free_singletons();
    current_uns_mesh = nullptr;
    message_print_fn = saved_;
  }
  host_frame(const host_frame&) = delete;
  host_frame& operator=(const host_frame&) = delete;

 private:
  printer_fn saved_;
};

// Prints through the host's printer when one is given (before any frame exists).
printer_fn printer_for(printer_fn printer) { return printer ? printer : message_printer(); }

}  // namespace

int host_ysplit_vertices(unstruct_mesh* host_mesh, base_vertex* const* vertices, int count, printer_fn printer) {
  // A zero count with a null list is accepted and answers 0.
  if (!host_mesh || count < 0 || (count > 0 && !vertices)) {
    printer_for(printer)("Error: host_ysplit_vertices: no mesh, a negative count or no vertex list\n");
    return -1;
  }
  host_frame frame(host_mesh, printer);
  // A global switch that the frame does not put back: it stays 0 after the call.
  ysplit_check_inverted = 0;
  int total = 0;
  for (int i = 0; i < count; ++i) {
    base_vertex* v = vertices[i];
    if (!v) {
      message_printer()("Error: host_ysplit_vertices: vertex %d of the list is null, skipped\n", i);
      continue;
    }
    v->set_mark(1);
    // Each call is handed the same total, so the answer covers the whole list.
    ysplit_at_vertex(*host_mesh, v, &total);
  }
  return total;
}

int host_split_hexas_at_diagonal(unstruct_mesh* host_mesh, base_vertex* v0, base_vertex* v1, printer_fn printer) {
  if (!host_mesh || !v0 || !v1) {
    printer_for(printer)("Error: host_split_hexas_at_diagonal: no mesh or no vertex\n");
    return -1;
  }
  host_frame frame(host_mesh, printer);
  // The result is computed before the frame is destroyed, so the split still runs with the
  // singletons alive.
  return split_hexas_at_diagonal(*host_mesh, v0, v1);
}

int host_collapse_quad_edge(unstruct_mesh* host_mesh, base_vertex* v1, base_vertex* v2, printer_fn printer) {
  if (!host_mesh || !v1 || !v2) {
    printer_for(printer)("Error: host_collapse_quad_edge: no mesh or no vertex\n");
    // A collapse that moved nothing answers 0 as well; only the message tells the two apart.
    return 0;
  }
  host_frame frame(host_mesh, printer);
  return collapse_quad_edge(*host_mesh, v1, v2);
}

}  // namespace gridbrick
