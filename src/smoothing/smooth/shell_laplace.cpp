// The Laplace pass over shell nodes and the Laplace move of one node.
#include "smoothing/smooth/shell_laplace.h"

#include <atomic>
#include <cfloat>
#include <memory>
#include <mutex>
#include <vector>

#include "geometry/curve_projection.h"
#include "geometry/periodic.h"
#include "geometry/projection.h"
#include "geometry/surface.h"
#include "mesh/find_edge_neighbors.h"
#include "mesh/unstruct_mesh.h"
#include "quality/prism_quality.h"
#include "smoothing/smooth/laplace_edge_average.h"
#include "smoothing/smooth/laplace_smoothing.h"
#include "smoothing/smooth/renumber_nodes.h"
#include "smoothing/smooth/shell_degree.h"
#include "smoothing/smooth/shell_geometry.h"
#include "smoothing/smooth/shell_patterns.h"
#include "smoothing/smoother_mesh/edits/adjacent_edges.h"
#include "smoothing/smoother_mesh/element_selector.h"
#include "smoothing/smoother_mesh/quality_queues.h"
#include "smoothing/smoother_mesh/tet_quality_ops.h"
#include "smoothing/smoother_mesh/vertex_checks.h"
#include "utils/gridbrick_error.h"
#include "utils/threads.h"

namespace gridbrick {

namespace {

// Positions are written under this lock while workers run.
std::mutex& pass_mutex() {
  static std::mutex m;
  return m;
}

// The relocated flag of each candidate of the pass in progress, by external number. The
// neighbour wait reads it; a worker sets it after the node's position is written.
struct laplace_pass_state {
  int n = 0;
  std::unique_ptr<std::atomic<uint8_t>[]> done;
};
laplace_pass_state* current_laplace_pass = nullptr;

void mark_relocated(const base_vertex* v) {
  laplace_pass_state* ps = current_laplace_pass;
  const int e = v->extnum();
  if (ps && e >= 0 && e < ps->n) {
    ps->done[std::size_t(e)].store(1, std::memory_order_release);
    ps->done[std::size_t(e)].notify_all();
  }
}

// ---- the ring of a node ------------------------------------------------------------------------

struct laplace_ring {
  int n_elements = 0;
  element* elements[SHELL_MAX_INCIDENT];
  int n_pairs = 0;
  element* pair_elements[SHELL_MAX_RING_PAIRS];
  base_vertex* pairs[SHELL_MAX_RING_PAIRS][2];
  int n_bars = 0;
  element* bars[2];
  base_vertex* bar_far[2];
  int n_tri = 0, n_quad = 0;
  bool touches_tet = false;
  bool twin_in_tet = false;
};

// 0 when the node must not move; else the number of ring pairs.
int gather_laplace_ring(base_vertex* v, int parallel, const element_selector* sel, laplace_ring& r) {
  r = laplace_ring();
  bool too_many_pairs = false;
  element* e;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
    if (r.n_elements >= SHELL_MAX_INCIDENT) return 0;
    const int mode = selector_mode(sel, e);
    if (mode == 0 || !e->ismutable()) return 0;
    r.elements[r.n_elements++] = e;
    switch (e->type()) {
      case TRI_3:
      case QUAD_4: {
        base_vertex* a;
        base_vertex* b;
        if (e->type() == TRI_3) {
          ++r.n_tri;
          a = e->vert((i + 1) % 3);
          b = e->vert((i + 2) % 3);
        } else {
          ++r.n_quad;
          const int c = quad_cyclic(i);
          a = e->vert(quad_cyclic((c + 1) % 4));
          b = e->vert(quad_cyclic((c + 3) % 4));
        }
        if (mode != 2) break;
        // The ordering holds 200 pairs: a node with more stays where it is.
        if (r.n_pairs == SHELL_MAX_RING_PAIRS) {
          too_many_pairs = true;
          break;
        }
        r.pair_elements[r.n_pairs] = e;
        r.pairs[r.n_pairs][0] = a;
        r.pairs[r.n_pairs][1] = b;
        ++r.n_pairs;
        break;
      }
      case TETRA_4:
        r.touches_tet = true;
        if (v->ptwin())
          for (int k = 0; k < 4; ++k)
            if (k != i && e->vert(k) == v->ptwin()) r.twin_in_tet = true;
        break;
      case BAR_2:
        if (r.n_bars == 2) return 0;
        r.bars[r.n_bars] = e;
        r.bar_far[r.n_bars] = e->vert(1 - i);
        ++r.n_bars;
        break;
      default:
        if (parallel)
          shell_printer("vertex %d is attached to a %s and thus should not be on this list\n", v->number(),
                        element_type_name(e->type()));
        return 0;
    }
  }
  return too_many_pairs ? 0 : r.n_pairs;
}

// Parallel mode: waits for every corner of the node's elements that comes earlier in the order.
// The relation is symmetric (each node waits for all of its element neighbours), so every read
// sees the position one sweep in external-number order would give.
int wait_for_element_neighbours(const base_vertex* v, const laplace_ring& r) {
  for (int k = 0; k < r.n_elements; ++k) {
    const element* e = r.elements[k];
    for (int j = 0; j < e->n_verts(); ++j)
      if (wait_for_shell_vertex(v, e->vert(j))) return 1;
  }
  return 0;
}

// ---- geometry ---------------------------------------------------------------------------------

// The model's periodic map from the node to its twin (rotation then translation) with its inverse.
struct twin_map {
  float R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  float t[3] = {0, 0, 0};
  f3 apply(const f3& p) const {
    return f3(R[0] * p[0] + R[1] * p[1] + R[2] * p[2] + t[0], R[3] * p[0] + R[4] * p[1] + R[5] * p[2] + t[1],
              R[6] * p[0] + R[7] * p[1] + R[8] * p[2] + t[2]);
  }
};

twin_map node_to_twin(const f3& node, const f3& twin) {
  twin_map fwd, back;
  (void)pj_periodic_transform(fwd.R, fwd.t, 0);
  (void)pj_periodic_transform(back.R, back.t, 1);
  return dist3(fwd.apply(node), twin) <= dist3(back.apply(node), twin) ? fwd : back;
}

// The curve move: onto the curves of the node's bars (or all curves), nearest first; false when
// the move would not run along the curve.
bool project_curve_node(const f3& old, const laplace_ring& r, f3& p) {
  int ids[2];
  int n_ids = 0;
  for (int k = 0; k < r.n_bars; ++k) {
    const f3 mid = (pos3(r.bars[k]->vert(0)) + pos3(r.bars[k]->vert(1))) * 0.5f;
    float out[3], tan[3];
    int id = -1;
    if (!pj_project_to_curves_unlimited_f(mid.x, out, tan, &id, nullptr) || id < 0) continue;
    if (n_ids == 0 || ids[0] != id) ids[n_ids++] = id;
  }
  f3 best, tangent;
  float best_d = FLT_MAX;
  bool found = false;
  if (n_ids == 0) {
    float out[3], tan[3];
    int id = -1;
    if (!pj_project_to_curves_unlimited_f(p.x, out, tan, &id, nullptr)) return false;
    best = f3(out);
    tangent = f3(tan);
    found = true;
  } else {
    for (int k = 0; k < n_ids; ++k) {
      float out[3], tan[3];
      if (!pj_project_to_curve_unlimited_f(ids[k], p.x, out, tan, nullptr)) continue;
      const float d = dist3(f3(out), p);
      if (!found || d < best_d) {
        best_d = d;
        best = f3(out);
        tangent = f3(tan);
        found = true;
      }
    }
  }
  if (!found) return false;
  // The model is outside input: a tangent that is not of unit length gives up the move.
  const float tl = dot3(tangent, tangent);
  if (!(tl > 0.9f && tl < 1.1f)) return false;
  const f3 m = unit3(best - old);
  if (len3(m) == 0.0f) return false;
  const float c = dot3(m, tangent);
  if (c * c < 0.8f) return false;
  p = best;
  return true;
}

bool project_surface_node(const f3& old, const base_vertex* const* ring, int n_ring, bool closed, f3& p) {
  float h = FLT_MAX;
  for (int k = 0; k < n_ring; ++k) h = std::min(h, dist3(old, pos3(ring[k])));
  float out[3], normal[3];
  int s = -1;
  if (!pj_project_to_surfaces_f(old.x, h, out, normal, &s) || s < 0) return false;
  bool accepted = false;
  float proj[3], pn[3];
  if (pj_project_point_to_surface_f(s, p.x, FLT_MAX, proj, pn) && projection_is_close(h, p.x, proj, pn))
    accepted = true;
  if (!accepted) {
    const int fam = pj_surface_family(s);
    int id = -1;
    for (const float limit : {h, FLT_MAX}) {
      if (pj_project_to_families_f(1, &fam, p.x, limit, proj, pn, &id) && projection_is_close(h, p.x, proj, pn)) {
        accepted = true;
        break;
      }
    }
  }
  if (!accepted) {
    int id = -1;
    for (const float limit : {h, FLT_MAX}) {
      if (pj_project_to_surfaces_f(p.x, limit, proj, pn, &id)) {
        accepted = true;
        break;
      }
    }
  }
  if (!accepted) return false;
  const f3 target(proj);
  if (closed && n_ring >= 3) {
    // A crease inside the ring: the move must not cross it.
    bool crease = false;
    f3 prev_n = unit3(cross3(pos3(ring[n_ring - 1]) - old, pos3(ring[0]) - old));
    for (int k = 0; k < n_ring && !crease; ++k) {
      const f3 nk = unit3(cross3(pos3(ring[k]) - old, pos3(ring[(k + 1) % n_ring]) - old));
      if (dot3(prev_n, nk) < 0.7f) crease = true;
      prev_n = nk;
    }
    if (crease) {
      const f3 m = unit3(target - old);
      f3 N;
      for (int k = 0; k < n_ring; ++k) {
        const f3 mid = old + (pos3(ring[k]) - old) * 0.5f;
        float o[3], nn[3];
        int id = -1;
        if (pj_project_to_surfaces_f(mid.x, h, o, nn, &id)) N = f3(nn);
        const float c = dot3(N, m);
        if (c * c > 0.4f) return false;
      }
    }
  }
  p = target;
  return true;
}

// Shell check of a node without tetrahedra: no triangle folds and the worst element stays at or
// above the smaller of 0.25 and the worst cached ratio around it.
bool shell_move_keeps_quality(const base_vertex* v, const laplace_ring& r, const f3& p) {
  float H = 0.25f;
  for (int k = 0; k < r.n_elements; ++k) {
    element* e = r.elements[k];
    if (e->type() == TRI_3 || e->type() == QUAD_4) H = std::min(H, float(element_ratio(e)));
  }
  float D = 1.0f;
  for (int k = 0; k < r.n_elements; ++k) {
    element* e = r.elements[k];
    if (e->type() == TRI_3) {
      f3 a[3], b[3];
      for (int j = 0; j < 3; ++j) {
        a[j] = pos3(e->vert(j));
        b[j] = e->vert(j) == v ? p : a[j];
      }
      const f3 n0 = cross3(a[1] - a[0], a[2] - a[0]);
      const f3 n1 = cross3(b[1] - b[0], b[2] - b[0]);
      if (dot3(n0, n1) <= 0.0f) return false;
      D = std::min(D, triangle_quality(b[0].x, b[1].x, b[2].x));
    } else if (e->type() == QUAD_4) {
      GB_ASSERT(quad_aspect_func != nullptr);
      vec3f q[4];
      for (int c = 0; c < 4; ++c) {
        const base_vertex* w = e->vert(quad_cyclic(c));
        const f3 x = w == v ? p : pos3(w);
        for (int k = 0; k < 3; ++k) q[c][k] = x[k];
      }
      D = std::min(D, quad_aspect_func(q, -1));
    }
  }
  return D >= H;
}

void set_mark_bits(base_vertex* v, int bits) { v->set_mark(v->mark() | bits); }

}  // namespace

bool projection_is_close(float h, const float point[3], const float projection[3], const float normal[3]) {
  const f3 d = f3(point) - f3(projection);
  const float d2 = dot3(d, d);
  if (d2 < 1e-4f * h * h) return true;
  const f3 n(normal);
  const float nn = dot3(n, n);
  if (d2 <= 0.0f || nn <= 0.0f) return false;
  const float c = dot3(d, n);
  return c * c / (d2 * nn) > 0.9f;
}

int wait_for_shell_vertex(const base_vertex* node, const base_vertex* other) {
  laplace_pass_state* ps = current_laplace_pass;
  if (!ps) return 0;
  for (int hops = 0; hops < 2; ++hops) {
    if (other == node) return 0;
    const int oe = other->extnum();
    if (oe >= 0 && oe < ps->n) {
      const bool done = ps->done[std::size_t(oe)].load(std::memory_order_acquire) != 0;
      if (oe > node->extnum()) {
        // A later node is never relocated before this one: that would be an ordering fault.
        if (done) return 1;
        return 0;
      }
      // Workers walk their ranges in rising order and the lowest node not yet relocated never
      // waits, so this wait ends.
      ps->done[std::size_t(oe)].wait(0, std::memory_order_acquire);
      return 0;
    }
    // A node outside the order moves with its twin when the twin is a candidate.
    if (other->ptwin() && other->ptwin()->extnum() >= 0) {
      other = other->ptwin();
      continue;
    }
    return 0;
  }
  return 0;
}

void laplace_smooth_no_mark(base_vertex* v, int parallel, unstruct_mesh* mesh, const element_selector* sel,
                            float laplace_tol, int laplace_edge, double* residual) {
  *residual = 0.0;
  if (v->dim() != 1 && v->dim() != 2) return;
  const shell_node_data* nd = shell_node(v);
  if (!nd || !(nd->flags & SHELL_NODE_SELECTED)) return;

  // Kept off the stack of the workers' threads: the ring arrays are several kilobytes.
  thread_local laplace_ring r;
  thread_local laplace_ring twin_ring;
  if (gather_laplace_ring(v, parallel, sel, r) == 0) return;
  base_vertex* twin = v->ptwin();
  if (parallel) {
    GB_ASSERT(v->mark() == 0);
    int fault = wait_for_element_neighbours(v, r);
    if (!fault && twin && gather_laplace_ring(twin, parallel, sel, twin_ring) > 0)
      fault = wait_for_element_neighbours(twin, twin_ring);
    if (fault) {
      shell_printer("error in laplace_smooth_no_mark\n");
      return;
    }
  }

  base_vertex* ring[SHELL_MAX_RING_PAIRS + 1];
  element* ordered[SHELL_MAX_RING_PAIRS];
  int open = 0;
  if (order_edge_ring(r.n_pairs, r.pair_elements, r.pairs, ring, ordered, &open)) return;
  int n_ring = r.n_pairs + (open ? 1 : 0);
  double weights[SHELL_MAX_RING_PAIRS + 1];
  for (int k = 0; k < n_ring; ++k) weights[k] = 2.0;
  if (open) weights[0] = weights[n_ring - 1] = 1.0;

  if (twin) {
    for (int k = 0; k < n_ring; ++k)
      if (!ring[k]->ptwin()) return;
    if (r.twin_in_tet) return;
  }

  const f3 old = pos3(v);
  if (v->dim() == 2 && r.n_quad == 4 && r.n_tri == 0) {
    GB_ASSERT(quad_aspect_func != nullptr);
    std::unique_lock<std::mutex> lock(pass_mutex(), std::defer_lock);
    if (parallel) lock.lock();
    laplace_quad_vertex(v, quad_aspect_func);
    *residual = dist3(pos3(v), old);
    return;
  }

  if (r.n_bars == 2) {
    const f3 d0 = unit3(pos3(r.bar_far[0]) - old);
    const f3 d1 = unit3(pos3(r.bar_far[1]) - old);
    if (dot3(d0, d1) > -0.75f) return;
    if (r.bar_far[0]->dim() == 0 || r.bar_far[1]->dim() == 0) {
      ring[0] = r.bar_far[0];
      ring[1] = r.bar_far[1];
      weights[0] = weights[1] = 1.0;
      n_ring = 2;
    }
  }
  int ends[2];
  int n_ends = 0;
  for (int k = 0; k < n_ring; ++k) {
    if (weights[k] == 2.0) continue;
    if (n_ends == 2) return;
    ends[n_ends++] = k;
  }

  f3 p;
  if (laplace_edge) {
    vec3 avg;
    laplace_edge_average(v, n_ring, ring, weights, avg);
    p = f3(float(avg.pt[0]), float(avg.pt[1]), float(avg.pt[2]));
  } else {
    float wsum = 0.0f;
    for (int k = 0; k < n_ring; ++k) {
      p = p + pos3(ring[k]) * float(weights[k]);
      wsum += float(weights[k]);
    }
    p = p * (1.0f / wsum);
  }
  if (n_ends == 2) p = closest_on_segment(pos3(ring[ends[0]]), pos3(ring[ends[1]]), p);

  if (v->dim() == 1) {
    if (!project_curve_node(old, r, p)) return;
  } else {
    if (!project_surface_node(old, ring, n_ring, !open && n_ends == 0, p)) return;
  }

  twin_map map;
  if (twin) map = node_to_twin(old, pos3(twin));
  const f3 twin_target = twin ? map.apply(p) : f3();

  if (!r.touches_tet) {
    if (!shell_move_keeps_quality(v, r, p)) return;
  } else {
    struct mover {
      base_vertex* v;
      f3 to;
    } movers[2] = {{v, p}, {twin, twin_target}};
    for (const mover& m : movers) {
      if (!m.v) continue;
      const vec3 target(m.to[0], m.to[1], m.to[2]);
      if (!check_vertex_move(m.v, target, laplace_tol)) continue;
      if (parallel || !mesh) {
        set_mark_bits(v, 2);
        if (twin) set_mark_bits(twin, 2);
        return;
      }
      (void)ModifyAdjacentEdges(m.v, 1, 16, sel, mesh, &vertex_triangle_quality, nullptr, 0, nullptr, 0);
      if (check_vertex_move(m.v, target, laplace_tol)) return;
    }
  }

  std::unique_lock<std::mutex> lock(pass_mutex(), std::defer_lock);
  if (parallel) lock.lock();
  v->set_position_single(p.x);
  *residual = dist3(p, old);
  if (twin) {
    const f3 was = pos3(twin);
    twin->set_position_single(twin_target.x);
    *residual = std::max(*residual, double(dist3(twin_target, was)));
  }
}

void smooth_shell_node(base_vertex* v, int parallel, unstruct_mesh* mesh, const element_selector* sel,
                       float laplace_tol, int laplace_edge, double* residual) {
  *residual = 0.0;
  base_vertex* twin = v->ptwin();
  if (twin && twin->extnum() >= 0 && twin->extnum() < v->extnum()) {
    // The twin of lower number is the representative of the pair and moves both.
    if (!parallel) return;
    if (!(v->mark() & 1)) {
      shell_printer("vt %d ptwin %d\n", v->extnum(), twin->extnum());
      shell_printer("vt->mark() == %d\n", v->mark());
      shell_printer("ptwin->mark() == %d\n", twin->mark());
      GB_ASSERT(v->mark());
    }
    return;
  }
  if (parallel) GB_ASSERT(v->mark() == 0);
  laplace_smooth_no_mark(v, parallel, mesh, sel, laplace_tol, laplace_edge, residual);
  if (parallel) {
    set_mark_bits(v, 1);
    if (twin) set_mark_bits(twin, 1);
  }
  mark_relocated(v);
  if (twin) mark_relocated(twin);
}

namespace {

struct laplace_thread_work {
  int first = 0;
  int last = -1;
  base_vertex** nodes = nullptr;
  unstruct_mesh* mesh = nullptr;
  int parallel = 0;
  const element_selector* selector = nullptr;
  float laplace_tol = 1e-4f;
  int laplace_edge = 0;
  double residual = 0.0;
};

void laplace_range(void* record, void*) {
  auto* t = static_cast<laplace_thread_work*>(record);
  for (int i = t->first; i <= t->last; ++i) {
    if (i > t->first) GB_ASSERT(t->nodes[i]->extnum() > t->nodes[i - 1]->extnum());
    double res = 0.0;
    smooth_shell_node(t->nodes[i], t->parallel, t->mesh, t->selector, t->laplace_tol, t->laplace_edge, &res);
    t->residual += res;
  }
}

struct candidate_visit {
  const element_selector* selector;
  std::vector<base_vertex*>* out;  // null: the first visit, which sets marks and counts
  int count = 0;
};

void visit_candidate(base_vertex* v, void* user) {
  auto* c = static_cast<candidate_visit*>(user);
  if (!c->out) {
    v->set_mark(1);
    v->set_extnum(-1);
  }
  if (shell_node_is_fixed(v, c->selector)) return;
  if (!c->out) {
    v->set_mark(0);
    ++c->count;
  } else {
    c->out->push_back(v);
  }
}

void reset_extnum(base_vertex* v, void*) { v->set_extnum(v->number() + 1); }

struct pass_guard {
  explicit pass_guard(laplace_pass_state* s) { current_laplace_pass = s; }
  ~pass_guard() { current_laplace_pass = nullptr; }
  pass_guard(const pass_guard&) = delete;
  pass_guard& operator=(const pass_guard&) = delete;
};

// Queue locking off for a one-worker pass and on again at its end, however it ends.
struct locking_guard {
  unstruct_mesh* mesh;
  explicit locking_guard(unstruct_mesh* m, bool off) : mesh(m) {
    if (off) set_queue_locking(0);
  }
  ~locking_guard() { set_queue_locking(1); }
  locking_guard(const locking_guard&) = delete;
  locking_guard& operator=(const locking_guard&) = delete;
};

}  // namespace

int laplace_shell_pass(unstruct_mesh* mesh, shell_smooth_opts& opts) {
  tri_aspect_func = opts.tri_quality;
  quad_aspect_func = opts.quad_quality;
  shell_printer = opts.printer;
  (void)pass_mutex();

  candidate_visit first{opts.selector, nullptr};
  (void)mesh->enumerate_vertices(&visit_candidate, &first);
  const int n = first.count;
  if (n == 0) return 0;
  std::vector<base_vertex*> nodes;
  nodes.reserve(std::size_t(n));
  candidate_visit second{opts.selector, &nodes};
  (void)mesh->enumerate_vertices(&visit_candidate, &second);
  const int n_laplace_old = n;
  GB_ASSERT(int(nodes.size()) == n_laplace_old);

  const int workers = laplace_worker_count(n, opts.nproc);
  {
    locking_guard locking(mesh, workers == 1);
    std::vector<int> max_nums(std::size_t(workers), 0);
    renumber_nodes(n, nodes.data(), workers, max_nums.data());
    laplace_pass_state ps;
    ps.n = n;
    ps.done = std::make_unique<std::atomic<uint8_t>[]>(std::size_t(n));
    for (int i = 0; i < n; ++i) ps.done[std::size_t(i)].store(0, std::memory_order_relaxed);
    std::vector<laplace_thread_work> work(static_cast<std::size_t>(workers));
    for (int k = 0; k < workers; ++k) {
      laplace_thread_work& t = work[std::size_t(k)];
      t.first = k == 0 ? 0 : max_nums[std::size_t(k - 1)] + 1;
      t.last = max_nums[std::size_t(k)];
      t.nodes = nodes.data();
      t.mesh = workers > 1 ? nullptr : mesh;
      t.parallel = workers > 1 ? 1 : 0;
      t.selector = opts.selector;
      t.laplace_tol = opts.laplace_tol;
      t.laplace_edge = opts.laplace_edge;
    }
    {
      pass_guard guard(&ps);
      if (workers == 1)
        laplace_range(&work[0], nullptr);
      else
        enumerate_list_shared(workers, sizeof(laplace_thread_work), work.data(), &laplace_range, nullptr, workers, 0);
    }
    for (const laplace_thread_work& t : work) {
      opts.residual_sum += t.residual;
      opts.residual_count += t.last - t.first + 1;
    }
    if (workers > 1) {
      // Moves the workers had to leave (they needed tetrahedron edits) run here, in order.
      for (base_vertex* v : nodes) {
        if (!(v->mark() & 2)) continue;
        v->set_mark(0);
        double res = 0.0;
        smooth_shell_node(v, 0, mesh, opts.selector, opts.laplace_tol, opts.laplace_edge, &res);
        opts.residual_sum += res;
        opts.residual_count += 1;
      }
    }
    nodes.clear();
    nodes.shrink_to_fit();

    degree_pass_ctx ctx{mesh, opts.selector, opts.laplace_tol, opts.laplace_edge, 0};
    run_degree_control(mesh, ctx);
    if (mesh->n_elements(TRI_3) > 0 && mesh->n_elements(QUAD_4) > 0)
      apply_quad_patterns(mesh, opts.selector, int(opts.flags & 2), opts.min_edge_len, -1);
  }
  (void)mesh->enumerate_vertices(&reset_extnum, nullptr);
  return 1;
}

}  // namespace gridbrick
