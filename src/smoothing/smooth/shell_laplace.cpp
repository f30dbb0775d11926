// The Laplace pass over shell nodes and the Laplace move of one node.
#include "smoothing/smooth/shell_laplace.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cfloat>
#include <cstdint>
#include <memory>
#include <vector>

#include "geometry/curve_projection.h"
#include "geometry/periodic.h"
#include "geometry/projection.h"
#include "geometry/model.h"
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
#include "smoothing/smoother_mesh/shell_ratio.h"
#include "smoothing/smoother_mesh/tet_quality_ops.h"
#include "smoothing/smoother_mesh/vertex_checks.h"
#include "utils/gridbrick_error.h"
#include "utils/threads.h"

namespace gridbrick {

namespace {

// The relocated flag of each candidate of the pass in progress, kept by its place in the sorted
// candidate array (each worker writes only the flags of its own contiguous range, so the workers
// do not share cache lines), with the place of each external number. The neighbour wait reads the
// flag; a worker sets it after the node's position is written.
struct laplace_pass_state {
  int n = 0;
  std::unique_ptr<std::atomic<uint8_t>[]> done;
  std::vector<int> place;  // by external number
  std::atomic<uint8_t>& flag(int extnum) { return done[std::size_t(place[std::size_t(extnum)])]; }
};
laplace_pass_state* current_laplace_pass = nullptr;

void mark_relocated(const base_vertex* v) {
  laplace_pass_state* ps = current_laplace_pass;
  const int e = v->extnum();
  if (ps && e >= 0 && e < ps->n) ps->flag(e).store(1, std::memory_order_release);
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

// With e_i the vectors from the node to its closed ring: some consecutive pair of the unit normals
// of e_i x e_i+1 has a dot product below 0.7.
bool ring_has_crease(const f3& old, const base_vertex* const* ring, int n_ring) {
  if (n_ring < 3) return false;
  f3 prev_n = unit3(cross3(pos3(ring[n_ring - 1]) - old, pos3(ring[0]) - old));
  for (int k = 0; k < n_ring; ++k) {
    const f3 nk = unit3(cross3(pos3(ring[k]) - old, pos3(ring[(k + 1) % n_ring]) - old));
    if (dot3(prev_n, nk) < 0.7f) return true;
    prev_n = nk;
  }
  return false;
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
  f3 target(proj);
  if (closed && n_ring >= 3) {
    // A crease inside the ring: the move must not cross it.
    if (ring_has_crease(old, ring, n_ring)) {
      // The node keeps to its crease: the move is taken along the line where the ring's two faces
      // meet (a node where three or more faces meet stays), and put back on the surfaces.
      f3 faces[2];
      int n_faces = 0;
      for (int k = 0; k < n_ring; ++k) {
        const f3 nk = unit3(cross3(pos3(ring[k]) - old, pos3(ring[(k + 1) % n_ring]) - old));
        bool known = false;
        for (int j = 0; j < n_faces && !known; ++j) known = dot3(faces[j], nk) >= 0.7f;
        if (known) continue;
        if (n_faces == 2) return false;
        faces[n_faces++] = nk;
      }
      if (n_faces != 2) return false;
      const f3 t = unit3(cross3(faces[0], faces[1]));
      f3 along = old + t * dot3(target - old, t);
      float o[3], nn[3];
      int id = -1;
      if (pj_project_to_surfaces_f(along.x, h, o, nn, &id)) along = f3(o);
      target = along;
      const f3 m = unit3(target - old);
      f3 N;
      for (int k = 0; k < n_ring; ++k) {
        const f3 mid = old + (pos3(ring[k]) - old) * 0.5f;
        float o[3], nn[3];
        int id = -1;
        if (pj_project_to_surfaces_f(mid.x, h, o, nn, &id)) N = f3(nn);
        const float c = dot3(N, m);
        if (c * c > 0.4f) return false;
        // The ring's own facets as well: where an edge lies on the crease its midpoint projects
        // onto either face alike, so at a corner every projected normal may miss one of the faces
        // and the node would slide off the corner.
        const f3 facet = unit3(cross3(pos3(ring[k]) - old, pos3(ring[(k + 1) % n_ring]) - old));
        const float cf = dot3(facet, m);
        if (cf * cf > 0.4f) return false;
      }
    }
  }
  p = target;
  return true;
}

// Shell check of a node without tetrahedra: no triangle folds and the worst element stays at or
// above the smaller of 0.25 and the worst cached ratio around it.
bool shell_move_keeps_quality(const base_vertex* v, const laplace_ring& r, const f3& p) {
  // The worst ratio around the node now: what the queues' cache would hold for these elements
  // (the same quality functions), taken from the positions so that no worker touches the cache.
  // Triangles and quads are held to their own worst: the two measures have different scales, and
  // one bound for both let quads sink to the level of a poor triangle beside them.
  float H[2] = {0.25f, 0.25f};  // triangles, quads
  float D[2] = {1.0f, 1.0f};
  for (int k = 0; k < r.n_elements; ++k) {
    const element* e = r.elements[k];
    if (e->type() == TRI_3) {
      GB_ASSERT(tri_aspect_func != nullptr);
      f3 a[3], b[3];
      for (int j = 0; j < 3; ++j) {
        a[j] = pos3(e->vert(j));
        b[j] = e->vert(j) == v ? p : a[j];
      }
      H[0] = std::min(H[0], float(tri_aspect_func(a[0].x, a[1].x, a[2].x)));
      const f3 n0 = cross3(a[1] - a[0], a[2] - a[0]);
      const f3 n1 = cross3(b[1] - b[0], b[2] - b[0]);
      if (dot3(n0, n1) <= 0.0f) return false;
      D[0] = std::min(D[0], triangle_quality(b[0].x, b[1].x, b[2].x));
    } else if (e->type() == QUAD_4) {
      GB_ASSERT(quad_aspect_func != nullptr);
      vec3f q[4], moved[4];
      for (int c = 0; c < 4; ++c) {
        const base_vertex* w = e->vert(quad_cyclic(c));
        w->get_single(q[c]);
        const f3 x = w == v ? p : pos3(w);
        for (int j = 0; j < 3; ++j) moved[c][j] = x[j];
      }
      H[1] = std::min(H[1], quad_aspect_func(q, -1));
      D[1] = std::min(D[1], quad_aspect_func(moved, -1));
    }
  }
  return D[0] >= H[0] && D[1] >= H[1];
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
      std::atomic<uint8_t>& flag = ps->flag(oe);
      if (oe > node->extnum()) {
        // A later node is never relocated before this one: that would be an ordering fault.
        return flag.load(std::memory_order_acquire) != 0 ? 1 : 0;
      }
      // Workers walk their ranges in rising order and the lowest node not yet relocated never
      // waits, so this wait ends. Waits are rare (only across range ends): a short spin, then
      // 1 ms sleeps.
      for (int spin = 0; flag.load(std::memory_order_acquire) == 0; ++spin) {
        if (spin < 100)
          std::this_thread::yield();
        else
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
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
  // The quad rule has no feature test: a node of four quads on a crease takes the ring average
  // with its crease test instead.
  if (v->dim() == 2 && r.n_quad == 4 && r.n_tri == 0 && !(open == 0 && ring_has_crease(old, ring, n_ring))) {
    GB_ASSERT(quad_aspect_func != nullptr);
    laplace_quad_vertex(v, quad_aspect_func);
    *residual = dist3(pos3(v), old);
    // The twin follows through the period, as after any other move: a pair left apart would no
    // longer match across the periodic boundary.
    if (twin) {
      const f3 was = pos3(twin);
      const f3 to = node_to_twin(old, was).apply(pos3(v));
      twin->set_position_single(to.x);
      *residual = std::max(*residual, double(dist3(to, was)));
    }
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

  // No lock: a node's position is written only by its own worker, and every reader either came
  // before it in the order or waits for its relocated flag (set with release after this write).
  // The queues' position hook is held during the sweep, so the move touches nothing shared.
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

// One cache line each: the workers' records sit side by side, and a record written while its
// neighbour is read would make the line travel between cores.
struct alignas(64) laplace_thread_work {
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

// Walks the incidence lists of the nodes a few places ahead of the sweep, one element a step,
// and prefetches each element and its corners. A node's list runs through its elements' own
// memory, which lies in the order the elements were made, not in the sweep's order: a plain walk
// waits for one cache miss after another. Here several lists are walked side by side, so their
// misses overlap with each other and with the work on the current node. It only reads, and only
// while nothing edits the mesh (the workers' sweep): a list edited under it would be followed
// into freed elements.
class incidence_prefetch {
 public:
  static constexpr int ahead = 8;

  incidence_prefetch(base_vertex* const* nodes, int first, int last) : nodes_(nodes), last_(last) {
    for (int j = first; j <= last && j < first + 2 * ahead; ++j) __builtin_prefetch(nodes[j]);
    for (int j = first; j <= last && j < first + ahead; ++j) start(j);
  }

  // Before node i is smoothed: the walkers of the nodes after it take one step each, and the
  // node ahead starts its walk.
  void step(int i) {
    if (i + 2 * ahead <= last_) __builtin_prefetch(nodes_[i + 2 * ahead]);
    for (walker& w : walkers_) advance(w);
    if (i + ahead <= last_) start(i + ahead);
  }

 private:
  struct walker {
    element* e = nullptr;
    int corner = 0;
  };

  static void fetch(const element* e) {
    const char* p = reinterpret_cast<const char*>(e);
    __builtin_prefetch(p);
    __builtin_prefetch(p + 64);
  }

  void start(int j) {
    const base_vertex* v = nodes_[j];
    walker& w = walkers_[j % ahead];
    w.corner = vertex_incidence_first(v, w.e);
    if (v->app_data_list()) __builtin_prefetch(v->app_data_list());
    if (w.e) fetch(w.e);
  }

  static void advance(walker& w) {
    if (!w.e) return;
    for (int k = 0; k < w.e->n_verts(); ++k) __builtin_prefetch(w.e->vert(k));
    w.corner = vertex_incidence_next(w.e, w.corner);
    if (w.e) fetch(w.e);
  }

  base_vertex* const* nodes_;
  int last_;
  walker walkers_[ahead];
};

void laplace_range(void* record, void*) {
  auto* t = static_cast<laplace_thread_work*>(record);
  // The sum is kept here and stored once: it is added to in the same order.
  double residual = t->residual;
  // Only with several workers: they leave the moves that need tetrahedron edits for later, so
  // nothing edits the lists under the walk (one worker makes those edits at once). One worker,
  // timed on its own, gained nothing measurable from it either.
  std::unique_ptr<incidence_prefetch> ahead;
  if (t->parallel && t->first <= t->last) ahead = std::make_unique<incidence_prefetch>(t->nodes, t->first, t->last);
  for (int i = t->first; i <= t->last; ++i) {
    if (ahead) ahead->step(i);
    if (i > t->first) GB_ASSERT(t->nodes[i]->extnum() > t->nodes[i - 1]->extnum());
    double res = 0.0;
    smooth_shell_node(t->nodes[i], t->parallel, t->mesh, t->selector, t->laplace_tol, t->laplace_edge, &res);
    residual += res;
  }
  t->residual = residual;
}

// One visit of every vertex marks it as outside the pass and, when it is a candidate, as not yet
// relocated, and lists it in enumeration order (a second visit to fill the array would walk
// every vertex's elements again for the same answer).
struct candidate_visit {
  const element_selector* selector;
  std::vector<base_vertex*>* out;
};

void visit_candidate(base_vertex* v, void* user) {
  auto* c = static_cast<candidate_visit*>(user);
  v->set_mark(1);
  v->set_extnum(-1);
  if (shell_node_is_fixed(v, c->selector)) return;
  v->set_mark(0);
  c->out->push_back(v);
}

// With several workers the vertices are listed first and visited by chunks on the workers: a
// visit writes only its own vertex and reads only it and its elements. The candidates are then
// listed in enumeration order, as one visit after another lists them.
struct candidate_chunks {
  const element_selector* selector;
  std::vector<base_vertex*> all;
  std::vector<uint8_t> movable;
};


void visit_candidate_chunk(int first, int end, int, void* user) {
  auto* c = static_cast<candidate_chunks*>(user);
  for (int i = first; i < end; ++i) {
    base_vertex* v = c->all[std::size_t(i)];
    v->set_mark(1);
    v->set_extnum(-1);
    if (shell_node_is_fixed(v, c->selector)) continue;
    v->set_mark(0);
    c->movable[std::size_t(i)] = 1;
  }
}

}  // namespace

void list_shell_candidates(unstruct_mesh* mesh, const element_selector* selector, int nproc,
                           std::vector<base_vertex*>& nodes) {
  const int workers = std::min(nproc, 16);
  if (workers <= 1) {
    candidate_visit visit{selector, &nodes};
    (void)mesh->enumerate_vertices(&visit_candidate, &visit);
    return;
  }
  candidate_chunks c{selector, {}, {}};
  c.all.reserve(std::size_t(std::max(0, mesh->n_vertices())));
  (void)mesh->enumerate_vertices(append_vertex, &c.all);
  const int n = int(c.all.size());
  c.movable.assign(c.all.size(), 0);
  enumerate_chunks(n, 4096, &visit_candidate_chunk, &c, workers);
  for (int i = 0; i < n; ++i)
    if (c.movable[std::size_t(i)]) nodes.push_back(c.all[std::size_t(i)]);
}

namespace {

void reset_extnum(base_vertex* v, void*) { v->set_extnum(v->number() + 1); }

// The place of each external number in the sorted list. The numbers are a permutation of the
// places, so each chunk writes places no other chunk writes; the reads of the numbers miss the
// cache at nearly every node, and the workers overlap them.
struct place_fill {
  base_vertex* const* nodes;
  int* place;
};

void fill_place_chunk(int first, int end, int, void* user) {
  auto* f = static_cast<place_fill*>(user);
  for (int i = first; i < end; ++i) f->place[f->nodes[i]->extnum()] = i;
}

// The model builds its search trees on first use, which is not safe from several threads at
// once: the calling thread builds them all before the workers start.
void build_model_trees() {
  (void)pj_model_surface_tree(0);
  (void)pj_model_curve_tree();
  const float origin[3] = {0.0f, 0.0f, 0.0f};
  for (int s = 0; s < pj_n_surfaces(); ++s) {
    float out[3], n[3];
    (void)pj_project_point_to_surface_f(s, origin, FLT_MAX, out, n);
  }
}

// A node (or its twin) of the sweep is a candidate: its external number is set.
bool moved_in_sweep(const base_vertex* v) { return v->extnum() >= 0 || (v->ptwin() && v->ptwin()->extnum() >= 0); }

void rerate_moved_shell(element* e, void*) {
  for (int k = 0; k < e->n_verts(); ++k)
    if (moved_in_sweep(e->vert(k))) {
      (void)update_element_ratio(e);
      return;
    }
}

// The shells in enumeration order (the triangles, then the quads), whether the queues must hear
// of each, and the new ratios of those they must. They must when the shell has a candidate
// corner, unless it has no record and its new ratio is above the threshold: the queues would
// pass over it (most shells of a smoothed mesh), and the look-up of its record, a cache miss,
// is made here on the workers.
struct shell_rerate {
  std::vector<element*> elements;
  std::vector<uint8_t> moved;
  std::vector<float> values;
  float threshold = 0.0f;
};

void collect_shell(element* e, void* user) { static_cast<shell_rerate*>(user)->elements.push_back(e); }

// The corner reads miss the cache at nearly every element, so they are made here on the workers
// with the rating, and not in the walk that lists the shells.
void rate_shell_chunk(int first, int end, int, void* user) {
  auto* r = static_cast<shell_rerate*>(user);
  for (int i = first; i < end; ++i) {
    const element* e = r->elements[std::size_t(i)];
    bool moved = false;
    for (int k = 0; k < e->n_verts() && !moved; ++k) moved = moved_in_sweep(e->vert(k));
    if (moved) {
      const float value = shell_ratio_value(r->elements[std::size_t(i)]);
      r->values[std::size_t(i)] = value;
      moved = value <= r->threshold || queue_record(e) != nullptr;
    }
    r->moved[std::size_t(i)] = moved ? 1 : 0;
  }
}

// Re-rates the elements of the moved nodes: the shells' ratios are computed on the pass's workers
// (positions only), then handed to the queues on this thread in the order one walk over the
// triangles and then the quads gives, so the queues end as a serial re-rating leaves them.
void rerate_after_sweep(unstruct_mesh* mesh, int workers) {
  shell_rerate r;
  r.elements.reserve(std::size_t(std::max(0, mesh->n_elements(TRI_3))) + std::size_t(std::max(0, mesh->n_elements(QUAD_4))));
  for (int type : {TRI_3, QUAD_4}) (void)mesh->enumerate_elements(type, &collect_shell, &r);
  const int n = int(r.elements.size());
  r.moved.assign(r.elements.size(), 0);
  r.values.assign(r.elements.size(), 0.0f);
  r.threshold = queue_ratio_threshold();
  enumerate_chunks(n, 4096, &rate_shell_chunk, &r, workers);
  {
    // No worker runs now: the queue updates need no lock.
    const int was = queue_locking();
    set_queue_locking(0);
    for (int i = 0; i < n; ++i)
      if (r.moved[std::size_t(i)]) update_queued_ratio(r.elements[std::size_t(i)], r.values[std::size_t(i)]);
    set_queue_locking(was);
  }
  (void)mesh->enumerate_elements(TETRA_4, &rerate_moved_shell, nullptr);
}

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

  std::vector<base_vertex*> nodes;
  nodes.reserve(std::size_t(std::max(0, mesh->n_vertices())));
  list_shell_candidates(mesh, opts.selector, opts.nproc, nodes);
  const int n = int(nodes.size());
  if (n == 0) return 0;

  const int workers = laplace_worker_count(n, opts.nproc);
  {
    locking_guard locking(mesh, workers == 1);
    std::vector<int> max_nums(std::size_t(workers), 0);
    renumber_nodes(n, nodes.data(), workers, max_nums.data());
    laplace_pass_state ps;
    ps.n = n;
    ps.done = std::make_unique<std::atomic<uint8_t>[]>(std::size_t(n));
    for (int i = 0; i < n; ++i) ps.done[std::size_t(i)].store(0, std::memory_order_relaxed);
    ps.place.assign(std::size_t(n), 0);
    place_fill pf{nodes.data(), ps.place.data()};
    enumerate_chunks(n, 8192, &fill_place_chunk, &pf, workers);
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
      // The queues re-rate the elements of the moved nodes once the sweep is done, on this thread:
      // re-rating at every move would make the workers queue up for the process-wide lock.
      queue_position_hold hold;
      if (workers == 1) {
        laplace_range(&work[0], nullptr);
      } else {
        build_model_trees();
        enumerate_list_shared(workers, sizeof(laplace_thread_work), work.data(), &laplace_range, nullptr, workers, 0);
      }
    }
    // Each element with a candidate corner once (a walk over the nodes would rate every element
    // once per corner).
    if (mesh_queue_index(mesh) >= 0) rerate_after_sweep(mesh, workers);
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
      apply_quad_patterns(mesh, opts.selector, int(opts.flags & 2), opts.min_edge_len, -1, workers);
  }
  (void)mesh->enumerate_vertices(&reset_extnum, nullptr);
  return 1;
}

}  // namespace gridbrick
