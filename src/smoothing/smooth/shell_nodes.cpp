// Shell node records, triangle hooks, Laplace candidates and the run session of the surface
// smoother.
#include "smoothing/smooth/shell_nodes.h"

#include <algorithm>
#include <atomic>

#include "mesh/element_type.h"
#include "mesh/find_edge_neighbors.h"
#include "quality/prism_quality.h"
#include "quality/quad_quality.h"

namespace gridbrick {

shell_tri_quality_fn tri_aspect_func = nullptr;
// While this is null, the pattern code rates quads with combined_element_quality instead.
shell_quad_quality_fn quad_aspect_func = nullptr;
printer_fn shell_printer = myprintf;

double shell_triangle_quality(const float* a, const float* b, const float* c) { return triangle_quality(a, b, c); }

// Null for a vertex without a record, so callers here test the result before touching its flags.
shell_node_data* shell_node(const base_vertex* v) {
  return static_cast<shell_node_data*>(v->find_app_data(APP_DATA_SHELL_NODE));
}

namespace {

// With no selector nothing counts as frozen. The test uses the mode of the element's type, and one
// element of a type in mode 0 is enough.
bool touches_frozen_type(const base_vertex* v, const element_selector* selector) {
  if (!selector) return false;
  element* e;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i))
    if (selector->type_mode(e->type()) == 0) return true;
  return false;
}

// 1 when the ordered ring holds no vertex twice.
bool ring_without_repeats(const base_vertex* const* ring, int n) {
  // Every pair is compared, which stays affordable because a ring holds at most 200 vertices, or
  // 19900 pairs.
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j)
      if (ring[i] == ring[j]) return false;
  return true;
}

}  // namespace

void setup_shell_node(base_vertex* v, void* selector) {
  if (v->dim() > 2) return;
  if (touches_frozen_type(v, static_cast<const element_selector*>(selector))) return;
  shell_node_data* d = shell_node(v);
  // A record that is already there is reused, so running this again keeps the node's selection and
  // relocation bits.
  if (!d) {
    d = new shell_node_data();
    v->add_app_data(d);
  }
  element* tris[SHELL_RING_MAX_TRIS];
  base_vertex* pairs[SHELL_RING_MAX_TRIS][2];
  int n = 0;
  element* e;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
    if (e->type() != TRI_3) continue;
    if (n == SHELL_RING_MAX_TRIS) {
      shell_printer("maximum number of triangles exceeeded\n");
      break;
    }
    tris[n] = e;
    // The walk's index i is the position of v in e, so these are the other two corners in the
    // triangle's own order: i = 2 gives corners 0 and 1.
    pairs[n][0] = e->vert((i + 1) % 3);
    pairs[n][1] = e->vert((i + 2) % 3);
    ++n;
  }
  bool closed = false;
  if (n > 0) {
    base_vertex* ring[SHELL_RING_MAX_TRIS + 1];
    element* ordered[SHELL_RING_MAX_TRIS];
    int open = 1;
    const bool failed = order_edge_ring(n, tris, pairs, ring, ordered, &open);
    // A closed loop of n pairs lists n distinct vertices (the first is not repeated at the end).
    closed = !failed && open == 0 && ring_without_repeats(ring, n);
  }
  d->set_triangles(n);
  d->flags = closed ? (d->flags | SHELL_NODE_CLOSED) : (d->flags & ~SHELL_NODE_CLOSED);
}

// The hooks change only the count. The closed-ring bit stays as setup_shell_node last judged it.
void shell_triangle_connected(element* tri, int*) {
  for (int i = 0; i < 3; ++i) {
    base_vertex* v = tri->vert(i);
    if (!v) continue;
    if (shell_node_data* d = shell_node(v)) d->set_triangles(d->triangles() + 1);
  }
}

void shell_triangle_disconnected(element* tri, int*) {
  for (int i = 0; i < 3; ++i) {
    base_vertex* v = tri->vert(i);
    if (!v) continue;
    shell_node_data* d = shell_node(v);
    if (!d) continue;
    d->set_triangles(d->triangles() - 1);
    // This deletes d, so nothing may use it afterwards. Connecting a triangle later does not bring
    // the record back, and shell_node_is_fixed then holds the node in place.
    if (d->triangles() == 0) remove_shell_node_data(v, nullptr);
  }
}

void clear_shell_node_selection(base_vertex* v, void*) {
  if (v->dim() == 3) return;
  if (shell_node_data* d = shell_node(v)) d->flags &= ~(SHELL_NODE_SELECTED | SHELL_NODE_RELOCATE);
}

void clear_shell_node_relocation(base_vertex* v, void*) {
  if (v->dim() == 3) return;
  if (shell_node_data* d = shell_node(v)) d->flags &= ~SHELL_NODE_RELOCATE;
}

void remove_shell_node_data(base_vertex* v, void*) {
  while (app_data* d = v->remove_app_data(APP_DATA_SHELL_NODE)) delete d;
}

// Neighbouring elements on different workers share nodes, so the flag bit must be set atomically.
// Relaxed order is enough because additions and bit sets give the same result in any order.
void count_selected_shell(element* e, void* user) {
  auto& c = *static_cast<shell_selection_count*>(user);
  if (e->type() != TRI_3 && e->type() != QUAD_4) return;
  if (selector_mode(c.selector, e) != 2) return;
  c.count.fetch_add(1, std::memory_order_relaxed);
  for (int i = 0; i < e->n_verts(); ++i) {
    base_vertex* v = e->vert(i);
    if (v->dim() == 3) continue;
    shell_node_data* d = shell_node(v);
    if (!d) continue;
    std::atomic_ref<uint32_t>(d->flags).fetch_or(SHELL_NODE_SELECTED, std::memory_order_relaxed);
  }
}

int shell_node_is_fixed(const base_vertex* v, const element_selector* selector) {
  if (v->dim() != 1 && v->dim() != 2) return 1;
  int walked = 0, bars = 0;
  bool smooth_shell = false;
  element* e;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
    if (++walked > 1000) return 1;
    const int mode = selector_mode(selector, e);
    if (mode == 0) return 1;
    const int t = e->type();
    if (t != BAR_2 && t != TETRA_4 && t != TRI_3 && t != QUAD_4) return 1;
    // Two bars let a curve run through the node; a third makes it a junction, which must stay put.
    if (t == BAR_2) {
      if (++bars > 2) return 1;
    } else if (mode == 2) {
      smooth_shell = true;
    }
  }
  if (!smooth_shell) return 1;
  const shell_node_data* d = shell_node(v);
  // Only count_selected_shell sets this bit, so it must have run before candidates are listed;
  // otherwise every node is fixed.
  return !(d && (d->flags & SHELL_NODE_SELECTED));
}

// The division rounds down: 250 candidates with nproc 8 give 2 workers, 5000 with nproc 32 give
// 16, and 99 give 1. A zero or negative nproc also gives 1.
int laplace_worker_count(int n_candidates, int nproc) {
  int w = n_candidates / 100;
  if (nproc < w) w = nproc;
  if (w > 16) w = 16;
  return w < 1 ? 1 : w;
}

double laplace_residual(int iteration, double mean_displacement, double* scale) {
  if (iteration == 0) {
    // A first mean of 0.02 sets the scale to 50, so a later mean of 0.005 reports 0.25. A zero
    // first mean leaves the caller's scale unchanged.
    if (mean_displacement > 0) *scale = 1.0 / mean_displacement;
    return 1.0;
  }
  return mean_displacement * *scale;
}

// The session keeps a reference to the mesh, which must outlive it.
shell_smooth_session::shell_smooth_session(unstruct_mesh& mesh, const shell_smooth_opts& opts, bool make_queues)
    : mesh_(mesh) {
  // Hooks first: they only count at nodes that already carry a record, and the destructor's
  // clean-up below must find them registered whatever step fails.
  add_connect_hook(TRI_3, shell_triangle_connected);
  add_disconnect_hook(TRI_3, shell_triangle_disconnected);
  try {
    (void)mesh.enumerate_vertices(setup_shell_node, const_cast<element_selector*>(opts.selector));
    // Queues the mesh already had stay with it: only those made here are taken off again.
    if (make_queues) {
      // Must be read before init_element_ratios, after which old and new queues could not be told
      // apart.
      const bool had = mesh_queue_index(&mesh) >= 0;
      const int made = init_element_ratios(&mesh, opts.printer, opts.tri_quality ? opts.tri_quality : shell_triangle_quality,
                                           opts.quad_quality ? opts.quad_quality : combined_element_quality, nullptr,
                                           opts.rmax, nullptr, 0, std::min(std::max(opts.nproc, 1), 16)) == 0;
      queues_ = made && !had;
    }
  } catch (...) {
    // A constructor that throws never gets its destructor run, so the clean-up has to be called
    // here.
    release();
    throw;
  }
}

shell_smooth_session::~shell_smooth_session() { release(); }

void shell_smooth_session::release() {
  remove_update_on_change(TRI_3, shell_triangle_connected, 0);
  remove_update_on_change(TRI_3, shell_triangle_disconnected, 1);
  (void)mesh_.enumerate_vertices(remove_shell_node_data, nullptr);
  if (queues_) remove_mesh_queues(mesh_);
  queues_ = false;
}

}  // namespace gridbrick
