// The worst-element iteration of the surface smoother.
#include "smoothing/smooth/shell_worst.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <vector>

#include "mesh/find_edge_neighbors.h"
#include "mesh/unstruct_mesh.h"
#include "smoothing/smooth/moving_node.h"
#include "smoothing/smooth/shell_patterns.h"
#include "smoothing/smooth/shell_repairs.h"
#include "smoothing/smoother_mesh/edits/check_remove.h"
#include "smoothing/smoother_mesh/edits/edge_collapse.h"
#include "smoothing/smoother_mesh/element_selector.h"
#include "smoothing/smoother_mesh/quality_queues.h"
#include "smoothing/smoother_mesh/tet_quality_ops.h"

namespace gridbrick {

namespace {

// This bit is part of every flag value passed to check_remove and check_collapse here; 0x2000002,
// 0x12000008 and 0x1200000a already contain it.
constexpr int SHELL_EDIT = 0x2000000;
constexpr int MAX_CLEANUP_NEIGHBOURS = 100;

bool touches_frozen_type(const base_vertex* v, const element_selector* sel) {
  if (!sel) return false;
  element* e;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i))
    if (sel->type_mode(e->type()) == 0) return true;
  return false;
}

// Edits take elements out of lists that were gathered earlier, and a null first node is the sign
// of it. Loops over such lists test this before reading any node.
bool connected(const element* e) { return e->n_verts() > 0 && e->vert(0) != nullptr; }

// The worst share of a type from its queue: popped worst first below rmax, taken in mode 2 up to
// the wanted number, every popped item put back.
float take_worst(heap_queue* q, int wanted, int limit, float rmax, const element_selector* sel,
                 std::vector<element*>& out) {
  // Popped items stay out of the queue until the loop ends, otherwise the same top would come back
  // each time. Elements in another mode than 2 are popped as well, so they cannot block the ones
  // behind them, but they do not count towards wanted.
  std::vector<heap_item*> popped;
  float u = -1.0f;
  while (int(popped.size()) < limit && q->top) {
    heap_item* it = q->top;
    if (it->t >= rmax) break;
    q->remove(it);
    popped.push_back(it);
    auto* e = static_cast<element*>(it->thing());
    if (int(out.size()) < wanted && selector_mode(sel, e) == 2) {
      // The first element taken is the worst one, so its value stands for the whole share. The
      // result stays -1 when nothing qualifies.
      if (out.empty()) u = it->t;
      out.push_back(e);
    }
  }
  for (heap_item* it : popped) q->insert(it);
  return u;
}

// The length stays 0 until duplicates are gone, so it is computed once per edge.
struct short_edge {
  float length;
  base_vertex* a;
  base_vertex* b;
};

void add_edge(std::vector<short_edge>& edges, base_vertex* a, base_vertex* b) {
  // Ordering the ends by number gives an edge the same pair from both of its elements, which the
  // duplicate removal relies on.
  if (a->number() > b->number()) std::swap(a, b);
  edges.push_back({0.0f, a, b});
}

// Short edges of the taken elements, shortest first; an edge whose node an earlier collapse of the
// list removed, or whose nodes no longer share an element, is skipped without reading the freed
// vertex.
void collapse_short_edges(unstruct_mesh* mesh, const std::vector<element*>& tris, const std::vector<element*>& quads,
                          int display, const element_selector* sel) {
  std::vector<short_edge> edges;
  for (element* t : tris)
    if (connected(t))
      for (int k = 0; k < 3; ++k) add_edge(edges, t->vert(k), t->vert((k + 1) % 3));
  for (element* q : quads)
    if (connected(q)) {
      base_vertex* c[4];
      quad_cyclic_corners(q, c);
      for (int k = 0; k < 4; ++k) add_edge(edges, c[k], c[(k + 1) % 4]);
      // The diagonals are candidates too, as a quad can be thin across a diagonal while its four
      // sides are long.
      add_edge(edges, c[0], c[2]);
      add_edge(edges, c[1], c[3]);
    }
  // Sorting by the end numbers brings equal edges together for unique. It also fixes the order of
  // edges of equal length, since the later sort by length is stable, so the result does not depend
  // on pointer values.
  std::sort(edges.begin(), edges.end(), [](const short_edge& x, const short_edge& y) {
    if (x.a->number() != y.a->number()) return x.a->number() < y.a->number();
    return x.b->number() < y.b->number();
  });
  edges.erase(std::unique(edges.begin(), edges.end(),
                          [](const short_edge& x, const short_edge& y) { return x.a == y.a && x.b == y.b; }),
              edges.end());
  for (short_edge& e : edges) {
    const vec3 d = e.a->position() - e.b->position();
    e.length = float(std::sqrt(d.dot(d)));
  }
  std::stable_sort(edges.begin(), edges.end(),
                   [](const short_edge& x, const short_edge& y) { return x.length < y.length; });
  std::unordered_set<const base_vertex*> removed;
  for (const short_edge& e : edges) {
    if (removed.count(e.a) || removed.count(e.b)) continue;
    element* around[2];
    if (find_edge_elements(e.a, e.b, around, 1) == 0) continue;
    collapse_opts opts;
    opts.min_quality = -1.0f;
    opts.flags = display ? 0x1200000a : 0x12000008;
    if (sel) opts.selector = sel;
    collapse_pairs pairs;
    // On success the surviving end is returned. The other end and the second vertex of each
    // reported pair go into the removed set, so later edges naming them are skipped.
    base_vertex* kept = check_collapse(e.a, e.b, mesh, &opts, &pairs);
    if (kept) {
      for (const auto& p : pairs.pairs) removed.insert(p.second);
      removed.insert(kept == e.a ? e.b : e.a);
      continue;
    }
    // The plain collapse refused: a triangle wedged at a curve may still go.
    base_vertex* a = e.a;
    base_vertex* b = e.b;
    if (collapse_boundary_triangle_edge(a, b, mesh, display, sel)) {
      // Either end may be the one that went; neither is read again.
      removed.insert(a);
      removed.insert(b);
    }
  }
}

}  // namespace

// The count goes up once per element, even if its nodes turn out to be frozen and stay unmarked.
void mark_for_smoothing(element* e, const element_selector* sel, int* count, float threshold) {
  if (selector_mode(sel, e) != 2) return;
  // Written as a negation so that a NaN ratio is refused as well.
  if (!(element_ratio(e) < threshold)) return;
  ++*count;
  for (int i = 0; i < e->n_verts(); ++i) {
    base_vertex* v = e->vert(i);
    if (touches_frozen_type(v, sel)) continue;
    // relocate_marked_node skips nodes of dimension 3, so without this the mark would have no
    // effect on them.
    if (v->dim() > 2) v->set_dim(2);
    shell_node_data* d = shell_node(v);
    if (!d) {
      d = new shell_node_data();
      v->add_app_data(d);
    }
    d->flags |= SHELL_NODE_RELOCATE;
  }
}

// Edges are gathered first and edited afterwards, because an edge removal changes the very
// incidences the first loop walks.
void node_edge_cleanup(base_vertex* node, int display, unstruct_mesh* mesh, const element_selector* sel) {
  base_vertex* opposite[MAX_CLEANUP_NEIGHBOURS][2];
  base_vertex* neighbours[MAX_CLEANUP_NEIGHBOURS];
  int n_opp = 0, n_nb = 0;
  element* e;
  for (int i = vertex_incidence_first(node, e); e; i = vertex_incidence_next(e, i)) {
    if (e->type() != TRI_3 || selector_mode(sel, e) == 0) continue;
    // A node with more than 100 triangles is left alone.
    if (n_opp == MAX_CLEANUP_NEIGHBOURS) return;
    // The incidence index i is the node's own corner in the triangle, so the next two corners are
    // the ends of the opposite edge.
    base_vertex* a = e->vert((i + 1) % 3);
    base_vertex* b = e->vert((i + 2) % 3);
    opposite[n_opp][0] = a;
    opposite[n_opp][1] = b;
    ++n_opp;
    for (base_vertex* w : {a, b}) {
      bool known = false;
      // Neighbouring triangles share a node, so it would be listed twice: a closed fan of six
      // triangles gives twelve ends but six neighbours. An open fan of 100 triangles has 101
      // neighbours, and the last one found is not recorded.
      for (int k = 0; k < n_nb && !known; ++k) known = neighbours[k] == w;
      if (!known && n_nb < MAX_CLEANUP_NEIGHBOURS) neighbours[n_nb++] = w;
    }
  }
  const int flags = display ? 0x2000002 : SHELL_EDIT;
  for (int k = 0; k < n_opp; ++k)
    (void)check_remove(opposite[k][0], opposite[k][1], flags, 1, mesh, -1.0f, 0, nullptr, sel, &vertex_triangle_quality,
                       0, 2, nullptr, 0, 0.0f, 0);
  for (int k = 0; k < n_nb; ++k)
    (void)check_remove(node, neighbours[k], flags, 1, mesh, -1.0f, 0, nullptr, sel, &vertex_triangle_quality, 0, 2,
                       nullptr, 0, 0.0f, 0);
}

void relocate_marked_node(base_vertex* v, void* user) {
  auto* ctx = static_cast<node_move_ctx*>(user);
  if (v->dim() == 3) return;
  const shell_node_data* d = shell_node(v);
  if (!d || !(d->flags & SHELL_NODE_RELOCATE)) return;
  // The node moves first, so that the edge removals judge the triangles at its new position. With
  // edits switched off only the move takes place. The counter goes up for each marked node
  // handled, whether or not its position changed.
  relocate_shell_node(v, *ctx, 1);
  if (ctx->edits_allowed) node_edge_cleanup(v, ctx->display, ctx->mesh, ctx->selector);
  ++ctx->n_relocated;
}

bool collapse_boundary_triangle_edge(base_vertex* v1, base_vertex* v2, unstruct_mesh* mesh, int display,
                                     const element_selector* sel) {
  // Both ends must already lie on a curve or be a corner (dimension 1 or 0).
  if (v1->dim() > 1 || v2->dim() > 1) return false;
  element* around[4];
  const int n = find_edge_elements(v1, v2, around, 4);
  // Exactly one triangle and one bar may use the edge. A second face would make it an interior
  // edge, which this collapse is not meant for.
  if (n != 2) return false;
  element* tri = nullptr;
  element* bar = nullptr;
  for (int k = 0; k < 2; ++k) {
    if (around[k]->type() == TRI_3) tri = around[k];
    if (around[k]->type() == BAR_2) bar = around[k];
  }
  if (!tri || !bar) return false;
  base_vertex* apex = nullptr;
  for (int k = 0; k < 3; ++k)
    if (tri->vert(k) != v1 && tri->vert(k) != v2) apex = tri->vert(k);
  if (!apex) return false;
  int n_tri = 0, n_quad = 0;
  element* e;
  for (int i = vertex_incidence_first(apex, e); e; i = vertex_incidence_next(e, i)) {
    n_tri += e->type() == TRI_3;
    n_quad += e->type() == QUAD_4;
  }
  // The apex must have this one triangle and four quads. Collapsing the bar edge removes the
  // triangle and leaves the apex with just the four quads.
  if (n_tri != 1 || n_quad != 4) return false;
  collapse_opts opts;
  opts.min_quality = 0.1f;
  opts.flags = display ? 0x1200000a : 0x12000008;
  if (sel) opts.selector = sel;
  return check_collapse(v1, v2, mesh, &opts, nullptr) != nullptr;
}

int smooth_worst_shells(unstruct_mesh* mesh, shell_smooth_opts& opts, const int counts[2], float prev_worst[2],
                        int display) {
  // The repairs rate elements and print through these globals, so they must be set before any
  // element is edited.
  tri_aspect_func = opts.tri_quality;
  quad_aspect_func = opts.quad_quality;
  shell_printer = opts.printer;
  const element_selector* sel = opts.selector;
  int m = 0;
  opts.printer("selecting elements\n");
  (void)mesh->enumerate_vertices(&clear_shell_node_relocation, nullptr);
  const bool listed = selector_n_listed(sel) > 0;
  const int row = mesh_queue_index(mesh);
  // With neither a selector list nor quality queues for this mesh there is nothing to choose from.
  if (!listed && row < 0) return 0;
  std::vector<element*> taken[2];
  bool improved = false;
  const int types[2] = {TRI_3, QUAD_4};
  const char* names[2] = {"triangle", "quad"};
  for (int t = 0; t < 2; ++t) {
    const int type = types[t];
    float u;
    float threshold;
    if (listed) {
      // Starts at 1 and falls to the lowest ratio among the listed elements of this type. Listed
      // mode ignores the fraction and rmax from the options.
      u = 1.0f;
      for (int i = 0; i < sel->n_listed(); ++i) {
        element* e = sel->listed_element(i);
        if (!e || e->type() != type || !connected(e)) continue;
        taken[t].push_back(e);
        u = std::min(u, float(element_ratio(e)));
      }
      threshold = 1.0f;
    } else {
      heap_queue* q = mesh_queue(row, type);
      // A type without a queue is skipped and its previous worst value stays as it was.
      if (!q) continue;
      // The share is rounded down but is at least one: 250 elements at a fraction of 0.05 give 12,
      // while 10 elements give 0, raised to 1.
      const int wanted = std::max(1, int(float(counts[t]) * opts.fraction));
      u = take_worst(q, wanted, mesh->n_elements(type), opts.rmax, sel, taken[t]);
      if (u == 0.0f && q->top) opts.printer("r = %f\n", double(q->top->t));
      threshold = opts.rmax;
    }
    if (!taken[t].empty())
      opts.printer("worst %s aspect = %f\n", names[t], double(u));
    else if (threshold < 1.0f)
      opts.printer("worst %s aspect > %f\n", names[t], double(threshold));
    for (element* e : taken[t]) mark_for_smoothing(e, sel, &m, threshold);
    // The worst value has to rise by more than the margin to count as progress. With a previous
    // 0.20 and a margin of 0.01, 0.22 is stored as the new reference, while 0.205 is not.
    if (u > prev_worst[t] + opts.worst_margin) {
      prev_worst[t] = u;
      improved = true;
    }
  }
  // Progress in one of the two types is enough to go on. Stopping here edits no element; the marks
  // just set are cleared at the start of the next call.
  if (m == 0 || !improved) return 0;
  opts.printer("%d quads/triangles selected\n", m);
  // Bit 0x10 turns off these repairs and, through edits_allowed below, the edge removals after
  // each relocation. The short-edge collapse and the quad patterns do not depend on it.
  if (!(opts.flags & 0x10)) {
    for (element* tri : taken[0]) {
      for (int k = 0; k < 3; ++k) {
        // Tested again for each edge, since the removal just tried may have taken this triangle
        // away.
        if (!connected(tri) || tri->type() != TRI_3) break;
        (void)check_remove(tri->vert(k), tri->vert((k + 1) % 3), int(opts.flags) | SHELL_EDIT, 1, mesh, -1.0f, 0,
                           nullptr, sel, &vertex_triangle_quality, 0, 1, nullptr, 0, 0.0f, 0);
      }
    }
    // When the selector freezes quads, the sliver repair is skipped along with the quad repair,
    // because it reconnects a quad as well.
    if (selector_type_mode(sel, QUAD_4) != 0) {
      for (element* q : taken[1])
        if (connected(q) && q->type() == QUAD_4) repair_quad(q, mesh);
      for (element* tri : taken[0])
        if (connected(tri) && tri->type() == TRI_3) (void)repair_sliver_triangle(tri, sel, mesh);
    }
  }
  node_move_ctx ctx;
  ctx.selector = sel;
  ctx.mesh = mesh;
  ctx.edits_allowed = (opts.flags & 0x10) ? 0 : 1;
  ctx.min_edge_len = opts.min_edge_len;
  ctx.violate = opts.violate;
  ctx.display = display;
  ctx.tet_floor = opts.tet_floor;
  {
    // The relocation can add and free vertices (patterns, collapses): walk a list taken first.
    std::vector<base_vertex*> marked;
    (void)mesh->enumerate_vertices(
        [](base_vertex* v, void* user) {
          const shell_node_data* d = shell_node(v);
          if (d && (d->flags & SHELL_NODE_RELOCATE)) static_cast<std::vector<base_vertex*>*>(user)->push_back(v);
        },
        &marked);
    // Relocation frees no vertex (its edits are swaps and re-splits), so every listed one lives.
    for (base_vertex* v : marked) relocate_marked_node(v, &ctx);
  }
  opts.printer("%d nodes selected\n", ctx.n_relocated);
  // Runs only on request through bit 0x100000, and after the relocation, so edge lengths are
  // measured at the final node positions.
  if (opts.flags & 0x100000) collapse_short_edges(mesh, taken[0], taken[1], display, sel);
  // The patterns deal with triangles among quads, so a mesh with only one of the two types has
  // nothing for them.
  if (mesh->n_elements(TRI_3) > 0 && mesh->n_elements(QUAD_4) > 0)
    apply_quad_patterns(mesh, sel, display, opts.min_edge_len, -1);
  return 1;
}

}  // namespace gridbrick
