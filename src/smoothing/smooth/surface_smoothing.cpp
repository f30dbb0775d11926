// The surface smoothing driver.
#include "smoothing/smooth/surface_smoothing.h"

#include <cfloat>

#include "mesh/unstruct_mesh.h"
#include "quality/prism_quality.h"
#include "quality/quad_quality.h"
#include "smoothing/smooth/shell_laplace.h"
#include "smoothing/smooth/shell_worst.h"
#include "smoothing/smoother_mesh/vertex_classification.h"
#include "smoothing/smoother_mesh/element_selector.h"
#include "smoothing/smoother_mesh/quality_queues.h"

namespace gridbrick {

namespace {

// Prepares a mesh for surface smoothing and runs the passes until the iterations are used up, a
// pass reports no more work or the Laplace residual is low enough. Volume vertices of selected
// triangles are first turned into surface vertices, then the selected shells are counted, and only
// then does a Laplace or worst-shell loop start. Options and counts are shared with the passes by
// reference.
void surface_vertices_of(element* e, void* user) {
  const auto* sel = static_cast<const element_selector*>(user);
  if (selector_mode(sel, e) != 2) return;
  for (int i = 0; i < e->n_verts(); ++i) {
    base_vertex* v = e->vert(i);
    if (v->dim() != 3) continue;
    v->set_dim(2);
    if (v->ptwin() && v->ptwin()->dim() == 3) v->ptwin()->set_dim(2);
  }
}

void count_listed(const element_selector* sel, int type, shell_selection_count& c) {
  for (int i = 0; i < sel->n_listed(); ++i) {
    element* e = sel->listed_element(i);
    // Listed entries can be null or have no first vertex; both are passed over.
    if (e && e->type() == type && e->vert(0)) count_selected_shell(e, &c);
  }
}

int count_selection(unstruct_mesh* mesh, const element_selector* sel, int type) {
  shell_selection_count c;
  c.selector = sel;
  // An explicit element list replaces the walk over the whole mesh.
  if (selector_n_listed(sel) > 0)
    count_listed(sel, type, c);
  else
    (void)mesh->enumerate_elements(type, &count_selected_shell, &c);
  return c.count.load();
}

void run_laplace(unstruct_mesh* mesh, shell_smooth_opts& opts) {
  double scale = 1.0;
  for (int i = 0; i < opts.iterations; ++i) {
    // Sum and count belong to one pass, so they are cleared before each; the scale outlives the
    // passes because later residuals are measured with it.
    opts.residual_sum = 0.0;
    opts.residual_count = 0;
    if (!laplace_shell_pass(mesh, opts)) break;
    const double e = opts.residual_count >= 1 ? opts.residual_sum / opts.residual_count : 0.0;
    const double r = laplace_residual(i, e, &scale);
    opts.printer("iteration %d completed (Residual %lf)\n", i + 1, r);
    if (r <= opts.residual_stop) {
      opts.printer("Residual %f reached. Stop\n", double(opts.residual_stop));
      break;
    }
  }
}

void run_worst(unstruct_mesh* mesh, shell_smooth_opts& opts, int counts[2]) {
  // The lowest float stands for "no earlier worst value" for triangles and quads. The array lives
  // outside the loop so that each pass can see what the previous one left.
  float prev_worst[2] = {-FLT_MAX, -FLT_MAX};
  const int display = int(opts.flags & 2);
  for (int done = 0; done < opts.iterations;) {
    // A pass returning 0 ends the loop and is not counted as completed.
    if (!smooth_worst_shells(mesh, opts, counts, prev_worst, display)) break;
    ++done;
    opts.printer("iteration %d completed\n", done);
  }
}

}  // namespace

void classify_shell_dims(unstruct_mesh* mesh, const element_selector* selector) {
  (void)mesh->enumerate_elements(TRI_3, &surface_vertices_of, const_cast<element_selector*>(selector));
  snap_family_border_vertices(mesh, selector);
}

void smooth_shells(unstruct_mesh* mesh, shell_smooth_opts& opts) {
  if (opts.iterations <= 0) return;
  if (opts.nproc < 1) opts.nproc = 1;
  if (!opts.tri_quality) opts.tri_quality = &shell_triangle_quality;
  if (!opts.quad_quality) opts.quad_quality = &combined_element_quality;
  check_mesh_queues(mesh);
  const bool laplace = opts.mode == 6;
  // A custom triangle metric is not used by the Laplace scheme.
  if (laplace) opts.tri_quality = &shell_triangle_quality;
  const element_selector* sel = opts.selector;
  // The session's destructor undoes the set-up on every way out, including the early return below.
  // Its last argument is true when the selector lists no single elements.
  shell_smooth_session session(*mesh, opts, selector_n_listed(sel) == 0);
  classify_shell_dims(mesh, sel);
  (void)mesh->enumerate_vertices(&clear_shell_node_selection, nullptr);
  int counts[2] = {count_selection(mesh, sel, TRI_3), 0};
  // Quads keep a count of 0 when their type has mode 0.
  if (selector_type_mode(sel, QUAD_4) != 0) counts[1] = count_selection(mesh, sel, QUAD_4);
  if (counts[0] == 0 && counts[1] == 0) {
    opts.printer("no shells selected for smoothing\n");
    return;
  }
  opts.printer("beginning iteration\n");
  // A global the rating code reads, so it must be set before the first pass.
  tri_aspect_func = opts.tri_quality;
  if (laplace)
    run_laplace(mesh, opts);
  else
    run_worst(mesh, opts, counts);
}

}  // namespace gridbrick
