/*
 * Drives mesh smoothing by sweeping relax_vertex over the run's vertices, with reclassification
 * before a sweep and element cleanup or hanging-node placement after it, depending on the mode.
 * Callbacks receive the CartMesh through a user pointer and share its smoothing state: mode,
 * iteration number, blend factor and a lookup cache that lives for one call. Classification writes
 * a vertex's dim (0 point, 1 curve, 2 surface, 3 volume), and the curve step reads it. The
 * coupling functions place fine-side nodes from coarse corners and can also be called on their
 * own.
 */
#include "cartesian/fitting/smoothing_driver.h"

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <utility>
#include <vector>

#include "cartesian/cart_mesh.h"
#include "cartesian/fitting/smoothing_cache.h"
#include "cartesian/fitting/vertex_relaxation.h"
#include "geometry/curve_projection.h"
#include "smoothing/hexa_repair/quad_splits.h"
#include "smoothing/smooth/hexa_smoothing.h"
#include "smoothing/smoother_mesh/edits/collapse_passes.h"
#include "utils/gridbrick_error.h"
#include "utils/messages.h"

namespace gridbrick {

double int_power(double x, int n) {
  // Negating in unsigned arithmetic gives the right magnitude even for the smallest int, whose
  // negation would overflow as an int.
  unsigned m = n < 0 ? 0u - static_cast<unsigned>(n) : static_cast<unsigned>(n);
  double r = 1.0, b = x;
  while (m) {
    // b holds x raised to the value of the current bit: for n = 5 (binary 101) r takes x, skips
    // x^2 and takes x^4, giving x^5.
    if (m & 1u) r *= b;
    b *= b;
    m >>= 1;
  }
  return n < 0 ? 1.0 / r : r;
}

// Changes the class without applying the snap: the target position in q is dropped. A vertex of
// class 1 comes out as 0 or 2, so curve marking is lost here and classify_curve_vertex has to run
// afterwards.
void classify_point_vertex(CartMesh& mesh, base_vertex* v, const int* check) {
  if (v->dim() == 3) return;
  double q[3];
  v->set_dim(point_snap_target(mesh, v, q, check ? *check : 1) ? 0 : 2);
}

// Point vertices are skipped, so a corner found by the point step is not turned into a curve
// vertex. A curve vertex without a snap target falls back to 2.
void classify_curve_vertex(CartMesh& mesh, base_vertex* v, const int* check) {
  if (v->dim() == 0 || v->dim() == 3) return;
  double q[3];
  v->set_dim(curve_snap_target(mesh, v, q, check ? *check : 1) ? 1 : 2);
}

void smooth_curve_node(base_vertex* v) {
  if (v->dim() != 1) return;
  base_vertex** nb = nullptr;
  const int n = v->neighbor_vertices(&nb);
  base_vertex* ends[2] = {nullptr, nullptr};
  int kept = 0;
  for (int i = 0; i < n; ++i) {
    if (nb[i]->dim() > 1) continue;
    // kept goes on counting past the two stored ends, so a junction with three or more feature
    // neighbours is told apart from a plain run along a curve and stays put.
    if (kept < 2) ends[kept] = nb[i];
    ++kept;
  }
  std::free(nb);
  if (kept != 2) return;
  const vec3 mid = (ends[0]->position() + ends[1]->position()) * 0.5;
  double q[3];
  int id = -1;
  // DBL_MAX leaves the search distance unbounded; the vertex keeps its place when the projection
  // fails or names no curve.
  if (pj_project_to_curves(mid.pt, DBL_MAX, q, nullptr, &id, nullptr) && id >= 0) v->set_position(vec3(q[0], q[1], q[2]));
}

namespace {

// With move 0 the position p is ignored and the node's mark is cleared, so one walk over the nodes
// serves both uses.
void set_node(base_vertex* v, const vec3& p, int move) {
  if (move) {
    v->set_position(p);
  } else {
    v->set_mark(0);
  }
}

vec3 midpoint(base_vertex* a, base_vertex* b) { return (a->position() + b->position()) * 0.5; }

}  // namespace

void place_coupled_nodes_2to1(coupling_info* ci, const int* argument) {
  const int move = argument ? *argument : 1;
  const int nc = ci->ncoarse[0] * ci->ncoarse[1];
  const int fi = ci->nfine[0], fj = ci->nfine[1];
  // A side split along one axis only gives a 3 x 2 or 2 x 3 fine grid against the 2 x 2 coarse
  // face: its middle nodes go to the midpoints of their coarse edges.
  if (nc == 4 && ((fi == 3 && fj == 2) || (fi == 2 && fj == 3))) {
    // Coarse corners are numbered coarse[2 * j + i]. For 3 x 2, fine[1] goes between coarse 0 and
    // 1 and fine[4] between coarse 2 and 3; the corner nodes are not touched.
    for (int j = 0; j < fj; ++j)
      for (int i = 0; i < fi; ++i) {
        base_vertex* node = ci->fine[j * fi + i];
        if (fi == 3 && i == 1) set_node(node, midpoint(ci->coarse[2 * j], ci->coarse[2 * j + 1]), move);
        if (fj == 3 && j == 1) set_node(node, midpoint(ci->coarse[i], ci->coarse[2 + i]), move);
      }
    return;
  }
  GB_ASSERT(nc == 4 && fi * fj == 9 &&
            "(ci->ncoarse[0] * ci->ncoarse[1]) == 4 && (ci->nfine[0] * ci->nfine[1]) == 9");
  // Entry k names the coarse corners on either side of fine[2 * k + 1], so the order must match
  // the odd slots of the 3 x 3 grid: 1 on edge 0-1, 3 on 0-2, 5 on 1-3, 7 on 2-3.
  static constexpr int pairs[4][2] = {{0, 1}, {0, 2}, {3, 1}, {3, 2}};
  vec3 centre;
  for (int k = 0; k < 4; ++k) {
    const vec3 m = midpoint(ci->coarse[pairs[k][0]], ci->coarse[pairs[k][1]]);
    // A quarter of each edge midpoint adds up to the mean of the four corners, as each corner lies
    // on two edges: 2 x 0.5 x 0.25 = 0.25.
    centre += m * 0.25;
    set_node(ci->fine[2 * k + 1], m, move);
  }
  set_node(ci->fine[4], centre, move);
}

namespace {

// The edges of a coupling's faces (four slots a face, the fourth empty after a triangle), each end
// pair in address order.
std::vector<std::pair<base_vertex*, base_vertex*>> face_edges(base_vertex* const* slots, int faces) {
  std::vector<std::pair<base_vertex*, base_vertex*>> out;
  for (int f = 0; f < faces; ++f) {
    base_vertex* const* v = slots + 4 * f;
    const int k = v[3] ? 4 : 3;
    for (int i = 0; i < k; ++i) {
      base_vertex *a = v[i], *b = v[(i + 1) % k];
      if (!a || !b) continue;
      if (std::less<base_vertex*>()(b, a)) std::swap(a, b);
      out.emplace_back(a, b);
    }
  }
  // Adjoining faces both list their common edge. Sorting brings the copies together for unique,
  // and has_edge's binary search depends on it.
  std::sort(out.begin(), out.end(), std::less<>());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

bool has_edge(const std::vector<std::pair<base_vertex*, base_vertex*>>& edges, base_vertex* a, base_vertex* b) {
  // Edges are stored with the lower address first, so the ends are put in that order and callers
  // may pass them either way round.
  if (std::less<base_vertex*>()(b, a)) std::swap(a, b);
  return std::binary_search(edges.begin(), edges.end(), std::make_pair(a, b), std::less<>());
}

}  // namespace

int place_face_coupling_nodes(coupling_info* ci) {
  if (ci->kind != 1 || !ci->coarse || !ci->fine || ci->nunstruct[0] <= 0 || ci->nunstruct[1] <= 0) return 0;
  const auto coarse = face_edges(ci->coarse, ci->nunstruct[0]);
  const auto fine = face_edges(ci->fine, ci->nunstruct[1]);
  base_vertex** const coarse_end = ci->coarse + 4 * ci->nunstruct[0];
  std::vector<base_vertex*> placed;
  for (int i = 0; i < 4 * ci->nunstruct[1]; ++i) {
    base_vertex* m = ci->fine[i];
    // Skips the empty fourth slot of a triangle and nodes that are themselves coarse corners,
    // which must stay where they are.
    if (!m || std::find(ci->coarse, coarse_end, m) != coarse_end) continue;
    if (std::find(placed.begin(), placed.end(), m) != placed.end()) continue;
    const std::pair<base_vertex*, base_vertex*>* edge = nullptr;
    int candidates = 0;
    // A coarse edge A-B split at m shows up on the fine side as A-m and m-B with no A-B. If A-B is
    // still a fine edge, nothing splits it and m is not its middle.
    for (const auto& e : coarse)
      if (!has_edge(fine, e.first, e.second) && has_edge(fine, e.first, m) && has_edge(fine, m, e.second)) {
        edge = &e;
        ++candidates;
      }
    // No match means m is not on a split coarse edge; several matches leave its edge ambiguous.
    // Either way it is not moved.
    if (candidates != 1) continue;
    m->set_position(midpoint(edge->first, edge->second));
    placed.push_back(m);
  }
  return static_cast<int>(placed.size());
}

void check_coupling_3to1(coupling_info* ci, const int*) {
  // A buffer layer's side face against finer ones is coupled along one axis: 4 x 2 or 2 x 4.
  const int fi = ci->nfine[0], fj = ci->nfine[1];
  if (ci->ncoarse[0] * ci->ncoarse[1] == 4 && ((fi == 4 && fj == 2) || (fi == 2 && fj == 4))) return;
  GB_ASSERT(ci->ncoarse[0] * ci->ncoarse[1] == 4 && ci->nfine[0] * ci->nfine[1] == 16 &&
            "(ci->ncoarse[0] * ci->ncoarse[1]) == 4 && (ci->nfine[0] * ci->nfine[1]) == 16");
}

void place_coupled_nodes(CartMesh& mesh, coupling_info* ci, const int* argument) {
  if (ci->kind != 0) return;
  if (mesh.settings.transition_ratio == 2) place_coupled_nodes_2to1(ci, argument);
  if (mesh.settings.transition_ratio == 3) check_coupling_3to1(ci, argument);
}

void interpolate_hanging_nodes(CartMesh& mesh) {
  if (!mesh.uns_mesh) return;
  mesh.uns_mesh->enumerate_couplings(
      [](coupling_info* ci, void* user) { place_coupled_nodes(*static_cast<CartMesh*>(user), ci, nullptr); }, &mesh);
}

namespace {

const char* mode_message(int mode) {
  switch (mode) {
    case SMOOTH_ENVELOPE:
      return "smoothing shrinkwrap envelope...\n";
    case SMOOTH_STAIRCASE:
      return "smoothing staircase envelope...\n";
    case SMOOTH_SURFACE:
      return "smoothing surface...\n";
    case SMOOTH_VOLUME:
      return "smoothing volume...\n";
    case SMOOTH_CURVE_NODES:
      return "smoothing curve nodes...\n";
    default:
      // Modes without a text, such as SMOOTH_FITTED, give null and the caller prints nothing.
      return nullptr;
  }
}

// The user data of the vertex callbacks, which capture nothing. It lives on the caller's stack for
// the length of one enumeration.
struct vertex_pass {
  CartMesh* mesh;
  const int* check;
  double weight;
};

// The point sweep has to come first: it resets curve vertices to 0 or 2, so in the other order the
// curve classes would be wiped out.
void classify_features(CartMesh& mesh, const int* check) {
  vertex_pass pass{&mesh, check, 0.0};
  (void)mesh.uns_mesh->enumerate_vertices(
      [](base_vertex* v, void* u) {
        auto& p = *static_cast<vertex_pass*>(u);
        classify_point_vertex(*p.mesh, v, p.check);
      },
      &pass);
  (void)mesh.uns_mesh->enumerate_vertices(
      [](base_vertex* v, void* u) {
        auto& p = *static_cast<vertex_pass*>(u);
        classify_curve_vertex(*p.mesh, v, p.check);
      },
      &pass);
}

void cleanup_passes(unstruct_mesh& m, bool last) {
  (void)fix_bowtie_quads(m);
  (void)split_bad_angle_quads(m);
  (void)split_constrained_quads(m);
  (void)split_bad_quads(m);
  if (last) {
    (void)fix_skinny_triangles(m);
    (void)fix_degenerate_triangles(m);
  }
}

}  // namespace

int smooth_mesh(CartMesh& mesh, int mode) { return smooth_mesh(mesh, smoothing_pass{mode, mesh.settings.n_smooth, mesh.settings.proj_factor}); }

int smooth_mesh(CartMesh& mesh, const smoothing_pass& pass) {
  smoothing_state& st = mesh.smoothing;
  const mesher_settings& s = mesh.settings;
  const int mode = pass.mode;
  st.mode = mode;
  st.iterations = pass.iterations;
  if (const char* text = mode_message(mode)) message_printer()("%s", text);
  // A run without a mesh counts as done, with the mode and iteration count already recorded in the
  // state.
  if (!mesh.uns_mesh) return 0;
  // The pass's lookups live as long as this call, on every way out of it.
  smoothing_pass_cache cache;
  const smoothing_cache_scope scope(st, cache);
  if (mode == SMOOTH_CURVE_NODES) {
    const int check = 1;
    classify_features(mesh, &check);
    (void)mesh.uns_mesh->enumerate_vertices([](base_vertex* v, void*) { smooth_curve_node(v); }, nullptr);
    return 0;
  }
  const int n = pass.iterations;
  // Dividing by 1.2^n up front lets the growth of 1.2 per iteration end on proj_factor. With n = 3
  // and 0.5 the start is about 0.289, and the iterations use 0.347, 0.417 and 0.5.
  st.relax_factor = n != 0 ? pass.proj_factor / ipow(1.2, n) : pass.proj_factor;
  mesh.progress.begin_checks();
  st.iteration = 0;
  for (int i = 0; i < n; ++i) {
    char text[64];
    std::snprintf(text, sizeof text, "Smoothing Iteration: %d...", i + 1);
    message_printer()("%s\n", text);
    // Asked before the iteration touches the mesh, so an interrupt leaves the result of the last
    // complete iteration. Both ways out after begin_checks call end_checks.
    if (mesh.progress.interrupted(i, n, text)) {
      mesh.progress.end_checks();
      message_printer()("Cartesian shrink wrap smoothing interrupted.\n");
      return 1;
    }
    // Repeated in each iteration because the previous sweep moved vertices, which can bring them
    // within reach of a feature or take them away from it.
    if (mode == SMOOTH_ENVELOPE || mode == SMOOTH_SURFACE || mode == SMOOTH_FITTED) classify_features(mesh, nullptr);
    st.iteration = i + 1;
    st.relax_factor *= 1.2;
    vertex_pass pass{&mesh, nullptr, smoothing_relax_weight};
    cache.begin_sweep();
    (void)mesh.uns_mesh->enumerate_vertices(
        [](base_vertex* v, void* u) {
          auto& p = *static_cast<vertex_pass*>(u);
          p.mesh->smoothing.cache->visit(v);
          relax_vertex(*p.mesh, v, p.weight);
        },
        &pass);
    // Cleanup runs in the last two iterations: with n = 5 at i = 3 and 4, and the triangle repairs
    // at i = 4. With n = 1 the single iteration gets both.
    if (mode == SMOOTH_ENVELOPE && mesh.surface_mesh_type != 2 && i >= n - 2) {
      {
        // The passes split, merge and delete elements; each element they touch is reported.
        const smoothing_edit_scope edits(cache);
        cleanup_passes(*mesh.uns_mesh, i == n - 1);
      }
      cache.forget_edited_candidates();
    }
    // Done after the sweep, which may have moved hanging nodes off the midpoints of their coarse
    // edges.
    if (!s.uniform && (mode == SMOOTH_STAIRCASE || mode == SMOOTH_FITTED)) interpolate_hanging_nodes(mesh);
  }
  mesh.progress.end_checks();
  return 0;
}

int smooth_shrinkwrap_envelope(CartMesh& mesh) {
  (void)smooth_mesh(mesh, SMOOTH_ENVELOPE);
  return 0;
}

int smooth_thin_cut_region(void* context, unstruct_mesh& mesh) {
  auto* owner = static_cast<CartMesh*>(context);
  if (!owner || &mesh != owner->uns_mesh) return 1;
  CartMesh& run = *owner;
  // The flag covers both stages and is then set to 0, whatever it was before. An interrupted
  // envelope stage skips the volume stage but still reaches the reset.
  run.smoothing.check_hexas = 1;
  int rc = smooth_mesh(run, SMOOTH_ENVELOPE);
  if (rc == 0) rc = smooth_mesh(run, SMOOTH_VOLUME);
  run.smoothing.check_hexas = 0;
  return rc;
}

void register_smoothing_hooks(CartMesh* run) {
  hexa_smoothing_hooks h;
  // The hooks keep the bare pointer, so the run must outlive them or be replaced by registering
  // another run or null.
  h.context = run;
  h.relax_vertex = [](void* context, base_vertex* v, double factor) {
    if (context) relax_vertex(*static_cast<CartMesh*>(context), v, factor);
  };
  h.set_smoothing_mode = [](void* context, int mode) {
    if (context) static_cast<CartMesh*>(context)->smoothing.mode = mode;
  };
  set_hexa_smoothing_hooks(h);
}

}  // namespace gridbrick
