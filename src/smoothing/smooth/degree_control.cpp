// Vertex degree control and refinement at a node.
#include "smoothing/smooth/degree_control.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "mesh/element.h"
#include "mesh/find_edge_neighbors.h"
#include "mesh/unstruct_mesh.h"
#include "smoothing/smooth/smooth_command.h"
#include "smoothing/smooth/vertex_relocation.h"
#include "smoothing/smoother_mesh/edits/adjacent_edges.h"
#include "smoothing/smoother_mesh/edits/edge_split.h"
#include "smoothing/smoother_mesh/edits/edge_swap.h"
#include "smoothing/smoother_mesh/edits/vertex_insertion.h"
#include "smoothing/smoother_mesh/quality_queues.h"
#include "geometry/curve_projection.h"
#include "geometry/projection.h"
#include "smoothing/smoother_mesh/element_selector.h"
#include "smoothing/smoother_mesh/tet_quality_ops.h"

namespace gridbrick {

namespace {

constexpr int census_capacity = 1000;

// The default is a function-local static, so the returned reference stays valid after the call.
const tet_quality_ops& ops_or_default(const tet_quality_ops* ops) {
  static const tet_quality_ops d;
  return ops ? *ops : d;
}

// The degree may be a doubled count, see degree_swap_at_vertex.
struct degree_entry {
  base_vertex* v;
  int degree;
};

// The surface elements around v close when each edge of theirs at v is used twice.
bool surface_open(base_vertex* v) {
  // Holds the far ends of the edges at v met an odd number of times so far. Triangles with outer
  // vertices (p,q), (q,r), (r,p) leave p,q, then p,r, then nothing: closed. Without the third, p
  // and r remain: open.
  base_vertex* ends[2 * census_capacity];
  int n = 0;
  element* e = nullptr;
  for (int li = vertex_incidence_first(v, e); e; li = vertex_incidence_next(e, li)) {
    if (e->topo_dim() != 2) continue;
    const int nv = e->type() == QUAD_4 ? 4 : 3;
    base_vertex* a;
    base_vertex* b;
    if (nv == 3) {
      a = e->vert((li + 1) % 3);
      b = e->vert((li + 2) % 3);
    } else {
      // Quad corners 2 and 3 are swapped relative to a walk round the quad, so the neighbours are
      // found through this cycle. For li 3, pos is 2 and the neighbours are corners 2 and 1.
      static constexpr int cyc[4] = {0, 1, 3, 2};
      int pos = 0;
      for (int k = 0; k < 4; ++k)
        if (cyc[k] == li) pos = k;
      a = e->vert(cyc[(pos + 1) % 4]);
      b = e->vert(cyc[(pos + 3) % 4]);
    }
    for (base_vertex* x : {a, b}) {
      int found = -1;
      for (int m = 0; m < n && found < 0; ++m)
        if (ends[m] == x) found = m;
      if (found >= 0) {
        // The last entry fills the gap; the order of the list does not matter.
        ends[found] = ends[--n];
      } else if (n < 2 * census_capacity) {
        ends[n++] = x;
      }
    }
  }
  return n != 0;
}

int degree_of(base_vertex* v) {
  int d = 0;
  element* e = nullptr;
  for (int li = vertex_incidence_first(v, e); e; li = vertex_incidence_next(e, li))
    if (e->topo_dim() == 3) ++d;
  return d;
}

// The table comes first because its degrees may be doubled for an open surface; a vertex outside
// it gets the plain count.
int lookup_degree(const std::vector<degree_entry>& table, base_vertex* v) {
  for (const auto& t : table)
    if (t.v == v) return t.degree;
  return degree_of(v);
}

long sq(long x) { return x * x; }

// Replaces the edge v-w by a fan of triangles over its ring, if that does not raise the sum of
// squared distances of the degrees from 24 and every new tetrahedron is good enough. Returns 1
// after a swap, else 0 with no swap made.
int degree_swap_edge(base_vertex* v, base_vertex* w, int dv, const std::vector<degree_entry>& table, int display,
                     unstruct_mesh* mesh, const tet_quality_ops& ops) {
  element* tets[MAX_TETS];
  base_vertex* ring[MAX_TETS + 2];
  element* others[MAX_TETS];
  int n_others = 0, open_loop = 0, error = 0;
  const int n = find_edge_neighbors(v, w, 1000, tets, ring, &n_others, others, &open_loop, &error);
  // The edge must lie inside a closed ring of tetrahedra, with no other element on it; a ring of
  // fewer than three vertices has no triangle to fan.
  if (n < 3 || open_loop != 0 || n_others != 0 || error) return 0;
  std::vector<long> d(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) d[std::size_t(k)] = lookup_degree(table, ring[k]);
  const long dw = lookup_degree(table, w);
  long cost = sq(dv - 24) + sq(dw - 24);
  for (int k = 0; k < n; ++k) cost += sq(d[std::size_t(k)] - 24);
  // One above the present cost, so a swap that leaves the cost equal is still taken. Later
  // candidates must beat the best one strictly.
  long bar = cost + 1;
  int winner = -1;
  // A candidate is the fan from ring vertex i. Three ring vertices give one triangulation and four
  // give two; above that, each vertex gives a different fan.
  const int n_cand = n > 4 ? n : (n == 3 ? 1 : 2);
  for (int i = 0; i < n_cand; ++i) {
    // Predicted degrees after the swap, each compared with 24. v and w lose n tetrahedra and gain
    // n-2, so 2 less; the fan's apex goes from 2 to 2(n-2), its ring neighbours stay the same and
    // the rest gain 2. With n 5, an apex of degree 20 would reach 24: 20 + 10 - 30 is 0.
    long c = sq(dv - 26) + sq(dw - 26) + sq(d[std::size_t(i)] + 2 * n - 30) + sq(d[std::size_t((i + 1) % n)] - 24) +
             sq(d[std::size_t((i + n - 1) % n)] - 24);
    for (int k = 2; k < n - 1; ++k) c += sq(d[std::size_t((i + k) % n)] - 22);
    if (c >= bar) continue;
    // The sign of an existing tetrahedron tells which way the ring runs. New ones on the v side
    // must have that sign and those on the w side the opposite one, both with a magnitude of at
    // least 0.1.
    const double s = ops.tet_quality(v, ring[i], ring[(i + 1) % n], w) < 0.0 ? -1.0 : 1.0;
    bool ok = true;
    // Walks the n-2 triangles of the fan. For n 5 and i 0 these are ring pairs (1,2), (2,3) and
    // (3,4), each joined to ring[0].
    for (int k = i + 1; k <= i + n - 2 && ok; ++k) {
      base_vertex* a = ring[k % n];
      base_vertex* b = ring[(k + 1) % n];
      ok = s * ops.tet_quality(v, ring[i], a, b) >= 0.1 && -s * ops.tet_quality(w, ring[i], a, b) >= 0.1;
    }
    if (!ok) continue;
    bar = c;
    winner = i;
  }
  if (winner < 0) return 0;
  base_vertex* const ends[2] = {v, w};
  if (!do_edge_swap(n, 0, winner, ends, ring, tets, 0, nullptr, mesh, display, 0)) {
    myprintf("edge swap failed\n");
    return 0;
  }
  return 1;
}

}  // namespace

// Returns the number of volume elements of every type, while the neighbours come from tetrahedra
// only. If the list overflows capacity, the result is -1 and the count outputs are not written;
// with neighbours null this cannot happen.
int vertex_ball_census(base_vertex* v, int* open_surface, int* n_neighbours, base_vertex** neighbours, int capacity,
                       int* n_surface) {
  int vol = 0, surf = 0, nn = 0;
  element* e = nullptr;
  for (int li = vertex_incidence_first(v, e); e; li = vertex_incidence_next(e, li)) {
    if (e->topo_dim() == 3) {
      ++vol;
      if (neighbours && e->type() == TETRA_4) {
        for (int k = 0; k < 4; ++k) {
          base_vertex* x = e->vert(k);
          if (x == v) continue;
          bool seen = false;
          for (int m = 0; m < nn && !seen; ++m) seen = neighbours[m] == x;
          if (seen) continue;
          if (nn >= capacity) return -1;
          neighbours[nn++] = x;
        }
      }
    } else if (e->topo_dim() == 2) {
      ++surf;
    }
  }
  if (n_neighbours) *n_neighbours = nn;
  if (n_surface) *n_surface = surf;
  if (open_surface) *open_surface = surf > 0 && surface_open(v);
  return vol;
}

// Makes at most one swap. The swap changes the tetrahedra and the degrees, so callers call again,
// and the table is rebuilt each time.
int degree_swap_at_vertex(base_vertex* v, int display, unstruct_mesh* mesh, const tet_quality_ops* ops) {
  base_vertex* nb[census_capacity];
  int nn = 0, ns = 0, open = 0;
  const int d = vertex_ball_census(v, &open, &nn, nb, census_capacity, &ns);
  // Leaves alone a vertex with many surface elements for its volume: with 40 volume elements, 10
  // surface ones refuse and 9 do not. A vertex without volume elements stops here too.
  if (d < 0 || 4 * ns >= d) return 0;
  std::vector<degree_entry> table;
  table.reserve(std::size_t(nn));
  for (int k = 0; k < nn; ++k) {
    int o = 0, s = 0;
    const int dk = vertex_ball_census(nb[k], &o, nullptr, nullptr, 0, &s);
    // A vertex whose surface elements do not close around it counts double, so 12 elements there
    // already meet the target of 24.
    table.push_back({nb[k], o ? 2 * dk : dk});
  }
  // Neighbours of highest degree are tried first, since a swap takes two tetrahedra from each end
  // of its edge. Ties keep the order in which they were found.
  std::stable_sort(table.begin(), table.end(),
                   [](const degree_entry& a, const degree_entry& b) { return a.degree > b.degree; });
  for (const auto& t : table)
    if (degree_swap_edge(v, t.v, d, table, display, mesh, ops_or_default(ops))) return 1;
  return 0;
}

// Returns 0 when the mesh was changed and 1 when it was not.
int limit_vertex_degree(unstruct_mesh* mesh, int max_degree, int display, printer_fn printer,
                        const tet_quality_ops* ops, const element_selector* selector) {
  printer_fn p = printer ? printer : &myprintf;
  struct state {
    // The vertex callback captures nothing, so all it reads or records travels through this
    // struct.
    unstruct_mesh* mesh;
    int max_degree, display, changed;
    printer_fn p;
    const tet_quality_ops* ops;
    const element_selector* selector;
    int best_degree;
    int best_number;
  } st{mesh, max_degree, display, 0, p, ops, selector, -1, -1};
  (void)mesh->enumerate_vertices(
      [](base_vertex* v, void* user) {
        auto* s = static_cast<state*>(user);
        int deg = 0;
        element* e = nullptr;
        for (int li = vertex_incidence_first(v, e); e; li = vertex_incidence_next(e, li))
          if (e->type() == TETRA_4 && e->ismutable()) ++deg;
        // Recorded as each vertex is visited, before its own swaps and after those of earlier
        // vertices. The maximum printed at the end is therefore not a fresh count of the final
        // mesh.
        if (deg > s->best_degree && deg > 0) {
          s->best_degree = deg;
          s->best_number = v->number();
        }
        if (deg <= s->max_degree) return;
        int open = 0, ns = 0;
        const int vol = vertex_ball_census(v, &open, nullptr, nullptr, 0, &ns);
        if (vol <= s->max_degree) return;
        // The same ratio as in degree_swap_at_vertex, tested here so that such a vertex is
        // reported and is not refined either.
        if (4 * ns >= vol) {
          s->p("vertex %d has %d tets but also %d triangles\n", v->number(), vol, ns);
          return;
        }
        if (degree_swap_at_vertex(v, s->display, s->mesh, s->ops)) {
          // Each swap lowers the degree of v by two, so the loop ends when no edge of v qualifies
          // any more.
          while (degree_swap_at_vertex(v, s->display, s->mesh, s->ops)) {
          }
          s->changed = 1;
          base_vertex* nb[census_capacity];
          int nn = 0;
          const int flags = s->display ? 2 : 0;
          (void)relocate_with_models(v, flags, s->selector, s->mesh, s->p, 1000, 1000, 0, s->ops);
          // The neighbours are collected only now, because the swaps have changed which vertices
          // surround v. If they do not fit the list, only v itself is relocated.
          if (vertex_ball_census(v, nullptr, &nn, nb, census_capacity, nullptr) >= 0)
            for (int k = 0; k < nn; ++k)
              (void)relocate_with_models(nb[k], flags, s->selector, s->mesh, s->p, 1000, 1000, 0, s->ops);
        } else if (vol >= 48) {
          // Reached only when not even a first swap was possible. A new vertex nearby changes the
          // tetrahedra, so swaps are then tried again at both vertices. The tiny limit lets a
          // split through even if it is much worse than the tetrahedra around its edge.
          base_vertex* nv = refine_vertex(v, s->mesh, s->display ? 2 : 0, s->selector, s->p, s->ops, 0.00000001f);
          if (nv) {
            s->changed = 1;
            while (degree_swap_at_vertex(v, s->display, s->mesh, s->ops)) {
            }
            while (degree_swap_at_vertex(nv, s->display, s->mesh, s->ops)) {
            }
          }
        }
      },
      &st);
  if (st.best_degree > 0)
    p("max vertex degree %d at vertex %d\n", st.best_degree, st.best_number);
  else
    p("mesh contains no volume nodes\n");
  return st.changed ? 0 : 1;
}

namespace {

// The vertex at which splitting a-b is accepted, or null: the midpoint (projected onto the model's
// curves or surfaces for an edge on a bar or a triangle) when every element the split makes is
// valid and its worst quality is not below the smaller of limit and the worst tetrahedron around
// the edge now. The vertex is made only for the test and freed again on a refusal.
base_vertex* edge_split_vertex(base_vertex* a, base_vertex* b, unstruct_mesh* mesh, float limit) {
  element* tets[MAX_TETS];
  element* others[MAX_TETS];
  base_vertex* ring[MAX_TETS + 2];
  int n_others = 0, open = 0, err = 0;
  const int n = find_edge_neighbors(a, b, 1000, tets, ring, &n_others, others, &open, &err);
  if (n == 0 || err) return nullptr;
  // The lowest dimension found wins: an edge with both a triangle and a bar on it belongs to a
  // curve, so its midpoint must go to the curve and not merely to the surface.
  int dim = 3;
  for (int k = 0; k < n_others; ++k) {
    if (others[k]->type() == TRI_3) dim = std::min(dim, 2);
    if (others[k]->type() == BAR_2) dim = std::min(dim, 1);
  }
  // Magnitudes are used, so the order of a tetrahedron's vertices does not matter.
  double current = 1.0;
  for (int k = 0; k < n; ++k) {
    base_vertex* const* t = tets[k]->verts();
    current = std::min(current, std::fabs(ops_or_default(nullptr).tet_quality(t[0], t[1], t[2], t[3])));
  }
  // If the projection returns 0, the plain midpoint is kept.
  vec3 m = (a->position() + b->position()) * 0.5;
  double projected[3], direction[3];
  int id = 0;
  if (dim == 1 && pj_project_to_curves(m.pt, double(FLT_MAX), projected, direction, &id, nullptr) != 0)
    m = vec3(projected[0], projected[1], projected[2]);
  else if (dim == 2 && pj_project_to_surfaces(m.pt, double(FLT_MAX), projected, direction, &id) != 0)
    m = vec3(projected[0], projected[1], projected[2]);
  base_vertex* x = mesh->new_vertex();
  x->set_position(m);
  x->set_dim(dim);
  x->set_mark(1);
  x->set_extnum(-1);
  const double q = edge_split_quality(a, b, x, 0);
  // With limit 0.3 and a present worst of 0.1, a split of 0.15 passes; with a present worst of 0.5
  // it needs 0.3. Poor surroundings lower the bar but never raise it above limit.
  if (q < 0.0 || q < std::min(double(limit), current)) {
    mesh->free_vertex(x);
    return nullptr;
  }
  return x;
}

// Splits a-b at its accepted vertex; the new vertex, or null with the mesh unchanged.
base_vertex* split_edge_for_refinement(base_vertex* a, base_vertex* b, unstruct_mesh* mesh, float limit) {
  // x belongs to this function until split_insert reports SPLIT_DONE; on any other result it must
  // be freed here.
  base_vertex* x = edge_split_vertex(a, b, mesh, limit);
  if (!x) return nullptr;
  if (split_insert(a, b, x, mesh, 0, 1, nullptr, 0) != SPLIT_DONE) {
    mesh->free_vertex(x);
    return nullptr;
  }
  return x;
}

}  // namespace

// Tries the longest edge of the worst tetrahedron, then the longest edge at the node itself.
// Returns the vertex made, or null when neither edge is long enough or its split is refused.
base_vertex* refine_at_node(vertex_model& node, unstruct_mesh* mesh, int flags, const element_selector* selector,
                            printer_fn, const tet_quality_ops* ops, float quality_limit) {
  if (!mesh || node.el.empty()) return nullptr;
  for (const auto& m : node.el)
    if (m.el->type() != TETRA_4) return nullptr;
  // The worst tetrahedron (ratios of 2 and more are not ratings).
  element* worst = nullptr;
  double worst_ratio = 2.0;
  for (const auto& m : node.el) {
    const double r = element_ratio(m.el);
    if (r < 2.0 && r < worst_ratio) {
      worst_ratio = r;
      worst = m.el;
    }
  }
  base_vertex* made = nullptr;
  if (worst) {
    static constexpr int edges[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
    int longest = 0, shortest = 0;
    double len[6];
    for (int k = 0; k < 6; ++k) {
      len[k] = worst->vert(edges[k][0])->position().dist(worst->vert(edges[k][1])->position());
      if (len[k] > len[longest]) longest = k;
      if (len[k] < len[shortest]) shortest = k;
    }
    // The ratio must exceed 2: edges of 2.1 and 1 qualify, 2 and 1 do not. Splitting in an evenly
    // shaped tetrahedron is left out.
    if (len[longest] > 2.0 * len[shortest])
      made = split_edge_for_refinement(worst->vert(edges[longest][0]), worst->vert(edges[longest][1]), mesh,
                                       quality_limit);
  }
  if (!made) {
    // The edge from the vertex to its farthest neighbour, when the spread of its edges is wide.
    base_vertex* far = nullptr;
    double longest = 0.0, shortest = 0.0;
    bool first = true;
    // A refused first split leaves the mesh unchanged, so the node's elements are still current
    // here. A neighbour shared by several tetrahedra is measured repeatedly, which does no harm to
    // a minimum and maximum.
    const vec3 pv = node.v->position();
    for (const auto& m : node.el)
      for (int k = 0; k < 4; ++k) {
        base_vertex* w = m.el->vert(k);
        if (w == node.v) continue;
        const double d = pv.dist(w->position());
        if (first || d > longest) {
          longest = d;
          far = w;
        }
        if (first || d < shortest) shortest = d;
        first = false;
      }
    if (!far || longest <= 2.0 * shortest) return nullptr;
    made = split_edge_for_refinement(node.v, far, mesh, quality_limit);
  }
  if (!made) return nullptr;
  // The refine flag is removed so that the relocations below are not asked to refine in their
  // turn. After the split node.el is out of date; only node.v is used from here on.
  const int plain = flags & ~SMOOTH_REFINE;
  swap_and_relocate(made, mesh, plain, selector, ops);
  swap_and_relocate(node.v, mesh, plain, selector, ops);
  return made;
}

base_vertex* refine_vertex(base_vertex* v, unstruct_mesh* mesh, int flags, const element_selector* selector,
                           printer_fn printer, const tet_quality_ops* ops, float quality_limit) {
  // Kept between calls to reuse its storage, one per thread. refine_at_node still reads node.v
  // after its first relocation, so a nested call on the same thread would overwrite a model in
  // use.
  thread_local vertex_model node;
  if (build_vertex_model(node, v, selector, printer, 0, ops)) return nullptr;
  return refine_at_node(node, mesh, flags, selector, printer, ops, quality_limit);
}

// Swaps come first so that the vertex is placed for its final set of elements. The relocation runs
// even when the selector or the flags rule out swapping.
void swap_and_relocate(base_vertex* v, unstruct_mesh* mesh, int flags, const element_selector* selector,
                       const tet_quality_ops* ops) {
  if (selector_type_mode(selector, TETRA_4) != 0 && !(flags & SMOOTH_NO_SWAP))
    (void)ModifyAdjacentEdges(v, 2, flags, selector, mesh, &vertex_triangle_quality, ops, 0, nullptr, 0);
  (void)relocate_vertex(v, flags, 0.0f, selector, mesh, &myprintf, 0, ops);
}

}  // namespace gridbrick
