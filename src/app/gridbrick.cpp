// The process entry and the embedding entries.
#include "app/gridbrick.h"

#include <new>

#include "app/command_line.h"
#include "app/singletons.h"
#include "cartesian/cart_mesh.h"
#include "utils/current_mesh.h"
#include "utils/gridbrick_error.h"
#include "utils/interrupt.h"

namespace gridbrick {

int gridbrick_run_args(int argc, const char* const* argv, printer_fn printer) {
  init_singletons();
  if (printer) message_print_fn = printer;
  return run_command_line(argc, argv);
}

int gridbrick_run_host(Tcl_Interp* interp, unstruct_mesh* host_mesh, int argc, const char* const* argv,
                       printer_fn printer) {
  init_singletons();
  if (printer) message_print_fn = printer;
  current_uns_mesh = host_mesh;
  host_interp = interp;
  return run_command_line(argc, argv);
}

int gridbrick_facet_surfaces(int count, const int* surface_ids, printer_fn printer) {
  init_singletons();
  if (printer) message_print_fn = printer;
  if (count < 0 || (count > 0 && !surface_ids)) {
    message_printer()("Error: invalid list of %d surfaces to facet\n", count);
    return 1;
  }
  FacetedGeometry& geometry = cart_mesh->geometry;
  int rc = build_faceted_geometry(&geometry, count, surface_ids, 0);
  if (rc != 0) return rc;
  // No triangles (no surface listed, or only empty ones): the box was refused with a message, and
  // the host hears of it.
  rc = geometry.compute_bbox(cart_mesh->settings.hexcore);
  if (rc != 0) return rc;
  geometry.compute_triangle_bboxes();
  geometry.build_tree();
  return rc;
}

int exit_status_of(int (*body)(void* context), void* context) {
  try {
    return body(context);
  } catch (const GridbrickError&) {
    return 2;
  } catch (const std::bad_alloc&) {
    std::printf("Could not allocate sufficient memory in gridbrick\n");
    return 2;
  }
}

namespace {

struct command_line_args {
  int argc;
  const char* const* argv;
};

int run_program(void* context) {
  const auto* args = static_cast<const command_line_args*>(context);
  myprintf("Morvik CFD gridbrick version: 18.2\n");
  init_singletons();
  int rc = run_command_line(args->argc, args->argv);
  myprintf("gridbrick finished\n");
  return rc;
}

}  // namespace

int gridbrick_main(int argc, const char* const* argv) {
  // Running out of memory, or a broken invariant, ends the run without the closing line.
  command_line_args args{argc, argv};
  return exit_status_of(&run_program, &args);
}

}  // namespace gridbrick
