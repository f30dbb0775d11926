// The embedding entries: a host runs the mesher inside its own process through these.
#pragma once

#include "utils/messages.h"

namespace gridbrick {

class unstruct_mesh;

// init_singletons; the printer (when given) becomes message_print_fn; then the run from the
// argument vector (argv[0] is skipped like a program name). Answers the run's code.
[[nodiscard]] int gridbrick_run_args(int argc, const char* const* argv, printer_fn printer);

// As gridbrick_run_args, with the host's mesh as current_uns_mesh and the host's interpreter as
// the interpreter of the interrupt hooks.
[[nodiscard]] int gridbrick_run_host(Tcl_Interp* interp, unstruct_mesh* host_mesh, int argc, const char* const* argv,
                       printer_fn printer);

// init_singletons, the printer as above, then facets the listed surfaces of the current model and
// builds the box trees. Answers the faceting result; does not tear down.
[[nodiscard]] int gridbrick_facet_surfaces(int count, const int* surface_ids, printer_fn printer);

// The process entry: banner, singletons, the run, "gridbrick finished". Answers the exit status.
[[nodiscard]] int gridbrick_main(int argc, const char* const* argv);

// Runs body and answers its result, or 2 when one of the program's failures (a broken invariant,
// memory running out) ends it; the message has been printed where it happened. The one place
// that turns those failures into an exit status.
[[nodiscard]] int exit_status_of(int (*body)(void* context), void* context);

}  // namespace gridbrick
