// The volume smoothing driver and its pass: the worst tetrahedra, prisms and pyramids are taken
// from the quality queues, the mesh is edited around them (swaps, refinement, collapses, face and
// edge removal) and their vertices are relocated in a fixed order, on workers when there are
// enough of them. The result is the same at any worker count and does not depend on timing.
#pragma once

#include "smoothing/smoother_mesh/quality_queues.h"
#include "utils/messages.h"

namespace gridbrick {

class base_vertex;
class element_selector;
class unstruct_mesh;
struct tet_quality_ops;

// Passes of the volume smoother; ops null: the default tetrahedron callbacks.
void smooth_volume(unstruct_mesh* mesh, float rmax, int iterations, int flags, const element_selector* selector,
                   float fraction, printer_fn printer, float violate, int max_degree, int nproc,
                   float prism_warp_weight, const tet_quality_ops* ops);
// One pass: 1 when there was nothing to do, 0 after a pass that worked.
[[nodiscard]] int smooth_volume_pass(unstruct_mesh* mesh, float rmax, int flags, const element_selector* selector,
                                     float fraction, printer_fn printer, float violate, int nproc,
                                     const tet_quality_ops* ops);

// During relocation: 0 when vt may read other's position (waiting until a lower-numbered
// neighbour is relocated), 1 on an ordering fault (after the report).
[[nodiscard]] int wait_for_vertex(base_vertex* vt, base_vertex* other);

// The quality measure that replaces the built-in ratios of the queues and vertex models. A
// measure that keeps state of its own (not safe to call from several threads at once) is
// registered with thread_safe false: the volume pass then runs on one thread.
void set_smooth_ratio_callback(custom_ratio_fn fn, bool thread_safe = false);
custom_ratio_fn smooth_ratio_callback();
// Whether the volume pass may spread its work over nproc workers with these callbacks and the
// registered ratio callback; 1 when one of them keeps to one thread.
[[nodiscard]] int volume_pass_threads(int nproc, const tet_quality_ops* ops);

// Called after each iteration with the fraction done; non-zero stops the driver.
using smooth_interrupt_fn = int (*)(double fraction_done);
void set_smooth_interrupt_hook(smooth_interrupt_fn fn);

// The relocation worker count for n selected vertices: min(nproc, n / 100, 16), at least 1.
[[nodiscard]] int relocation_workers(int n_selected, int nproc);

}  // namespace gridbrick
