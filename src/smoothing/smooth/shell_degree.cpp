// Degree-balancing swaps, high-degree splits and low-degree collapses of triangle shells.
#include "smoothing/smooth/shell_degree.h"

#include <vector>

#include "geometry/curve_projection.h"
#include "mesh/find_edge_neighbors.h"
#include "mesh/unstruct_mesh.h"
#include "quality/prism_quality.h"
#include "quality/tet_quality.h"
#include "smoothing/smooth/shell_geometry.h"
#include "smoothing/smooth/shell_laplace.h"
#include "smoothing/smooth/shell_nodes.h"
#include "smoothing/smoother_mesh/edits/adjacent_edges.h"
#include "smoothing/smoother_mesh/edits/check_remove.h"
#include "smoothing/smoother_mesh/edits/edge_collapse.h"
#include "smoothing/smoother_mesh/edits/edge_split.h"
#include "smoothing/smoother_mesh/edits/local_improvement.h"
#include "smoothing/smoother_mesh/element_selector.h"
#include "smoothing/smoother_mesh/tet_quality_ops.h"

namespace gridbrick {

namespace {

// Handed to check_remove and ModifyAdjacentEdges by the swap and split passes; the collapse pass
// gives its own flag word, 0x10000008, instead.
constexpr int SHELL_EDIT = 0x2000000;

// The passes walk lists gathered before the mesh was edited, so an element is tested for still
// having corners before its vertices are used.
bool connected(const element* e) { return e->n_verts() > 0 && e->vert(0) != nullptr; }

// A node without a record, or whose record lacks the closed flag, is refused, and degree is then
// left unwritten.
bool interior_node(const base_vertex* v, int* degree) {
  const shell_node_data* d = shell_node(v);
  if (!d || !(d->flags & SHELL_NODE_CLOSED)) return false;
  *degree = d->triangles();
  return true;
}

// The smallest triangle quality (and tetrahedron shape quality) around the edge (a, b), now and
// with p put into it; false when an element on the edge cannot be judged.
bool split_keeps_quality(base_vertex* a, base_vertex* b, const vec3& p, float limit) {
  element* around[MAX_TETS];
  const int n = find_edge_elements(a, b, around, MAX_TETS);
  // A full buffer may mean that the list was cut short, so the edge is refused rather than judged
  // on part of its elements.
  if (n == 0 || n == MAX_TETS) return false;
  double before = 1.0, after = 1.0;
  for (int k = 0; k < n; ++k) {
    element* e = around[k];
    if (e->type() == TRI_3) {
      float x[3][3];
      for (int j = 0; j < 3; ++j) e->vert(j)->get_single(x[j]);
      before = std::min(before, double(triangle_quality(x[0], x[1], x[2])));
      // Putting p in place of one end gives one of the two parts the split would make, so the two
      // replacements together cover both.
      for (base_vertex* replaced : {a, b}) {
        float y[3][3];
        for (int j = 0; j < 3; ++j)
          for (int c = 0; c < 3; ++c) y[j][c] = e->vert(j) == replaced ? float(p.pt[c]) : x[j][c];
        after = std::min(after, double(triangle_quality(y[0], y[1], y[2])));
      }
    } else if (e->type() == TETRA_4) {
      vec3 x[4];
      for (int j = 0; j < 4; ++j) e->vert(j)->get_double(x[j]);
      before = std::min(before, tet_shape_quality4(&x[0], &x[1], &x[2], &x[3]));
      for (base_vertex* replaced : {a, b}) {
        vec3 y[4];
        for (int j = 0; j < 4; ++j) y[j] = e->vert(j) == replaced ? p : x[j];
        after = std::min(after, tet_shape_quality4(&y[0], &y[1], &y[2], &y[3]));
      }
    } else if (e->type() != BAR_2) {
      return false;
    }
  }
  // The new worst quality must strictly beat the smaller of limit and the present worst. With
  // limit 0.0005, a present worst of 0.3 lets 0.001 pass, while a present worst of 0.0002 only
  // asks for more than 0.0002, so an already poor neighbourhood can still be split.
  return after > std::min(double(limit), before);
}

}  // namespace

// Compares the unit normals of the two surface faces on the edge; an edge with fewer or more than
// two faces is not a crease.
bool shell_edge_on_crease(base_vertex* a, base_vertex* b) {
  element* around[8];
  const int n = find_edge_elements(a, b, around, 8);
  f3 normal[2];
  int k = 0;
  for (int i = 0; i < n; ++i) {
    const element* e = around[i];
    if (e->type() != TRI_3 && e->type() != QUAD_4) continue;
    if (k == 2) return false;
    double nn[3];
    surface_element_normal(e, nn);
    normal[k++] = unit3(f3(float(nn[0]), float(nn[1]), float(nn[2])));
  }
  if (k != 2) return false;
  const float d = dot3(normal[0], normal[1]);
  // The squared cosine ignores which way each face is oriented. Normals 60 degrees apart give
  // 0.25, a crease; 30 degrees gives 0.75, none. The change comes at a cosine of 0.7, about 45.6
  // degrees.
  return d * d < 0.49f;
}

// Compares every pair of triangle normals, not just neighbours, so a gentle bend that adds up
// across the fan also counts. More than ten triangles is answered with false, and a vertex without
// triangles with true.
bool shell_is_flat(const base_vertex* v) {
  f3 normals[10];
  int n = 0;
  element* e;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
    if (e->type() != TRI_3) continue;
    if (n == 10) return false;
    const f3 a = pos3(e->vert(0)), b = pos3(e->vert(1)), c = pos3(e->vert(2));
    normals[n++] = unit3(cross3(b - a, c - a));
  }
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j) {
      const float d = dot3(normals[i], normals[j]);
      if (d * d < 0.5f) return false;
    }
  return true;
}

// Swaps at most one edge of the triangle, as the triangle may be gone after a success. All three
// corners must be closed nodes, so triangles touching an open border are left alone.
void swap_for_degree(element* tri, void* user) {
  auto* ctx = static_cast<degree_pass_ctx*>(user);
  if (!connected(tri) || selector_mode(ctx->selector, tri) != 2) return;
  int d[3];
  base_vertex* c[3];
  for (int k = 0; k < 3; ++k) {
    c[k] = tri->vert(k);
    if (!interior_node(c[k], &d[k])) return;
  }
  for (int k = 0; k < 3; ++k) {
    const int a = k, b = (k + 1) % 3, o = (k + 2) % 3;
    // A swap takes a triangle from both ends of the edge and gives one to the opposite corner, so
    // two of the three must gain from it. Degrees 7, 7 and 6 score 2 and are tried; 7, 6 and 6
    // score 1 and are not.
    const int score = (d[a] > 6) + (d[b] > 6) + (d[o] <= 5);
    if (score < 2 || shell_edge_on_crease(c[a], c[b])) continue;
    if (check_remove(c[a], c[b], SHELL_EDIT, 1, ctx->mesh, -1.0f, 0, nullptr, ctx->selector, &vertex_triangle_quality,
                     0, 1, nullptr, 0, 0.0f, 0))
      return;
  }
}

// Relieves a crowded node by splitting one of its edges and then swapping away the edges to the
// two ring nodes beside the split one. All checks come before new_vertex, so an early return
// leaves the mesh unchanged.
void split_high_degree(base_vertex* v, void* user) {
  auto* ctx = static_cast<degree_pass_ctx*>(user);
  if (v->dim() > 2 || v->ptwin()) return;
  const shell_node_data* nd = shell_node(v);
  if (!nd || nd->triangles() < 8 || !(nd->flags & SHELL_NODE_SELECTED) || !(nd->flags & SHELL_NODE_CLOSED)) return;

  element* tris[SHELL_RING_MAX_TRIS];
  base_vertex* pairs[SHELL_RING_MAX_TRIS][2];
  element* bars[2];
  int n_tri = 0, n_bar = 0;
  element* e;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
    if (!e->ismutable()) return;
    switch (e->type()) {
      case TRI_3:
        if (n_tri == SHELL_RING_MAX_TRIS) return;
        tris[n_tri] = e;
        // The index i is the corner at which v sits, so these two are the ends of the triangle's
        // side opposite v, from which the ring is ordered.
        pairs[n_tri][0] = e->vert((i + 1) % 3);
        pairs[n_tri][1] = e->vert((i + 2) % 3);
        ++n_tri;
        break;
      case BAR_2:
        if (n_bar == 2) return;
        bars[n_bar++] = e;
        break;
      case TETRA_4: break;
      default: return;
    }
  }
  if (n_tri != nd->triangles()) {
    shell_printer("internal error in split_high_degree\n");
    return;
  }
  base_vertex* ring[SHELL_RING_MAX_TRIS + 1];
  element* ordered[SHELL_RING_MAX_TRIS];
  int open = 1;
  if (order_edge_ring(n_tri, tris, pairs, ring, ordered, &open) || open) return;
  const int n = n_tri;
  int deg[SHELL_RING_MAX_TRIS], fam[SHELL_RING_MAX_TRIS];
  bool bar_node[SHELL_RING_MAX_TRIS] = {};
  for (int k = 0; k < n; ++k) {
    const shell_node_data* rd = shell_node(ring[k]);
    if (!rd) return;
    deg[k] = rd->triangles();
    fam[k] = ordered[k]->id();
    if (selector_mode(ctx->selector, ordered[k]) == 0) return;
  }
  int bar_pos[2] = {-1, -1};
  for (int b = 0; b < n_bar; ++b) {
    if (selector_mode(ctx->selector, bars[b]) == 0) return;
    base_vertex* far = bars[b]->vert(0) == v ? bars[b]->vert(1) : bars[b]->vert(0);
    for (int k = 0; k < n; ++k)
      if (ring[k] == far) {
        bar_node[k] = true;
        bar_pos[b] = k;
      }
  }
  if (n_bar == 2) {
    if (bar_pos[0] < 0 || bar_pos[1] < 0) return;
    const int lo = std::min(bar_pos[0], bar_pos[1]), hi = std::max(bar_pos[0], bar_pos[1]);
    // Two bars must lie four ring places apart, which in a ring of 8 leaves four triangles on each
    // side of the curve: places 1 and 5 pass, 1 and 6 do not.
    if (hi - lo != 4) return;
  }
  // Wraps in both directions, as % keeps the sign of a negative index: with n = 8, at(-2) is 6.
  auto at = [n](int k) { return ((k % n) + n) % n; };
  // The later swaps give one triangle each to the ring nodes two places either side of the split
  // one, so their degrees are the cost. Starting at 13 admits sums up to 12, an average of 6.
  int best = -1, best_cost = 13;
  for (int k = 0; k < n; ++k) {
    // A node on a curve through both bars may only be split along one of them, so that the new
    // vertex lies on the curve too.
    if (n_bar == 2 && !bar_node[k]) continue;
    // The edges to the ring nodes on either side of k are to be swapped away, so each needs the
    // same id on both its triangles and must not carry a bar.
    if (fam[k] != fam[at(k + 1)] || fam[at(k - 2)] != fam[at(k - 1)]) continue;
    if (bar_node[at(k - 1)] || bar_node[at(k + 1)]) continue;
    const int cost = deg[at(k - 2)] + deg[at(k + 2)];
    if (cost < best_cost) {
      best_cost = cost;
      best = k;
    }
  }
  if (best < 0) return;
  base_vertex* other = ring[best];
  base_vertex* next = ring[at(best + 1)];
  base_vertex* prev = ring[at(best - 1)];
  vec3 p = (v->position() + other->position()) * 0.5;
  // The midpoint of a chord can lie off a bent curve, so it is projected back; without a curve
  // found there is no split.
  if (n_bar == 2) {
    double out[3], tan[3];
    int id = -1;
    if (!pj_project_to_curves(p.pt, 1e300, out, tan, &id, nullptr) || id < 0) return;
    p = vec3(out[0], out[1], out[2]);
  }
  if (!split_keeps_quality(v, other, p, 0.0005f)) return;
  base_vertex* nv = ctx->mesh->new_vertex();
  nv->set_position(p);
  nv->set_dim(v->dim());
  if (split_insert(v, other, nv, ctx->mesh, 0, 1, ctx->selector, 0) != SPLIT_DONE) {
    myprintf("error in split_insert\n");
    ctx->mesh->free_vertex(nv);
    return;
  }
  shell_node_data* d = shell_node(nv);
  if (!d) {
    d = new shell_node_data();
    nv->add_app_data(d);
  }
  // The hooks did not count the triangles the split made before the record existed.
  int count = 0;
  for (int i = vertex_incidence_first(nv, e); e; i = vertex_incidence_next(e, i)) count += e->type() == TRI_3;
  // v itself had to be selected and closed to get here, and the new node inherits both; without
  // the flags interior_node would refuse it.
  d->flags = SHELL_NODE_SELECTED | SHELL_NODE_CLOSED;
  d->set_triangles(count);
  for (base_vertex* w : {v, nv})
    (void)ModifyAdjacentEdges(w, 1, SHELL_EDIT, ctx->selector, ctx->mesh, &vertex_triangle_quality, nullptr, 0,
                              nullptr, 0);
  // With v at 8, the split leaves v at 8 and gives nv 4 triangles; when both swaps succeed, each
  // moves one from v to nv, ending at 6 and 6.
  for (base_vertex* w : {next, prev})
    if (!shell_edge_on_crease(v, w)) (void)remove_edge_any(v, w, nullptr, 0, ctx->mesh, ctx->laplace_tol, nullptr);
  // Moving the nodes changes which swaps pay off and the reverse, so smoothing and swapping
  // alternate for three rounds.
  for (int round = 0; round < 3; ++round)
    for (base_vertex* w : {v, nv}) {
      double res = 0.0;
      smooth_shell_node(w, 0, ctx->mesh, ctx->selector, ctx->laplace_tol, ctx->laplace_edge, &res);
      (void)ModifyAdjacentEdges(w, 1, SHELL_EDIT, ctx->selector, ctx->mesh, &vertex_triangle_quality, nullptr, 0,
                                nullptr, 0);
    }
}

void collapse_low_degree(element* tri, void* user) {
  auto* ctx = static_cast<degree_pass_ctx*>(user);
  if (!connected(tri) || selector_mode(ctx->selector, tri) != 2) return;
  base_vertex* c[3];
  int d[3];
  bool closed[3];
  for (int k = 0; k < 3; ++k) {
    c[k] = tri->vert(k);
    const shell_node_data* nd = shell_node(c[k]);
    if (!nd) return;
    d[k] = nd->triangles();
    closed[k] = (nd->flags & SHELL_NODE_CLOSED) != 0;
  }
  for (int k = 0; k < 3; ++k) {
    const int a = k, b = (k + 1) % 3;
    // A collapse inside a closed shell leaves a node with d[a] + d[b] - 4 triangles, so a sum of
    // 10, such as 5 and 5, ends at 6. Ends of different dim are not merged.
    if (d[a] + d[b] > 10 || !closed[a] || !closed[b] || c[a]->dim() != c[b]->dim()) continue;
    if (c[a]->dim() == 2 && (!shell_is_flat(c[a]) || !shell_is_flat(c[b]))) continue;
    collapse_opts opts;
    opts.min_quality = 0.01f;
    opts.flags = 0x10000008;
    if (ctx->selector) opts.selector = ctx->selector;
    if (check_collapse(c[a], c[b], ctx->mesh, &opts, nullptr)) return;
    // After a refused collapse the edges around both ends are modified, and the same collapse is
    // tried once more on the changed surroundings.
    for (base_vertex* w : {c[a], c[b]})
      (void)ModifyAdjacentEdges(w, 1, 0x10000008, ctx->selector, ctx->mesh, &vertex_triangle_quality, nullptr, 0,
                                nullptr, 0);
    collapse_opts again;
    again.min_quality = 0.01f;
    again.flags = 0x10000008;
    if (ctx->selector) again.selector = ctx->selector;
    if (check_collapse(c[a], c[b], ctx->mesh, &again, nullptr)) return;
  }
}

namespace {

void collect_element(element* e, void* user) { static_cast<std::vector<element*>*>(user)->push_back(e); }

}  // namespace

// Runs swaps, then splits, then collapses. Each pass works from a list gathered beforehand, since
// its edits add and remove the very items being enumerated.
void run_degree_control(unstruct_mesh* mesh, degree_pass_ctx& ctx) {
  std::vector<element*> tris;
  tris.reserve(std::size_t(mesh->n_elements(TRI_3)));
  (void)mesh->enumerate_elements(TRI_3, &collect_element, &tris);
  for (element* t : tris)
    if (connected(t) && t->type() == TRI_3) swap_for_degree(t, &ctx);
  // Only nodes that can be split go on the list: the split adds vertices to the mesh.
  std::vector<base_vertex*> high;
  (void)mesh->enumerate_vertices(
      [](base_vertex* v, void* user) {
        // The same bound of 8 that split_high_degree tests again, as an earlier split on the list
        // can have lowered a neighbour's count.
        const shell_node_data* d = shell_node(v);
        if (d && d->triangles() >= 8) append_vertex(v, user);
      },
      &high);
  for (base_vertex* v : high)
    if (shell_node(v)) split_high_degree(v, &ctx);
  // Gathered afresh because the swaps and splits have made triangles that the first list lacks.
  tris.clear();
  (void)mesh->enumerate_elements(TRI_3, &collect_element, &tris);
  for (element* t : tris)
    if (connected(t) && t->type() == TRI_3) collapse_low_degree(t, &ctx);
}

}  // namespace gridbrick
