// Collect the candidate edges around a vertex from its bad elements, then test or remove them.
#include "smoothing/smoother_mesh/edits/adjacent_edges.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "mesh/element.h"
#include "smoothing/smoother_mesh/edits/check_remove.h"
#include "smoothing/smoother_mesh/mesh_edge.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"
#include "smoothing/smoother_mesh/tet10_ratio.h"
#include "utils/block_pool.h"
#include "utils/gridbrick_error.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

constexpr int k_max_verts = 1000;
constexpr int k_max_edges = 1000;
constexpr double k_bad = 0.6;

// The candidates in the order they are met, and a table that finds a vertex or an edge among them
// (a vertex's bad elements meet the same corners again and again: a search through the lists
// cost more than the elements' ratings). A slot is in use only when it carries the number of the
// current collection, so a new collection starts without clearing the table.
struct candidates {
  base_vertex* verts[k_max_verts];
  bool vert_ok[k_max_verts];
  int n_verts = 0;
  base_vertex* edges[k_max_edges][2];
  bool edge_ok[k_max_edges];
  int n_edges = 0;
  struct slot {
    const base_vertex* a;
    const base_vertex* b;  // null for a vertex
    uint32_t run;
    int index;
  };
  static constexpr std::size_t k_slots = 4096;  // above twice the vertices and edges together
  slot table[k_slots];
  uint32_t run = 0;

  void start() {
    n_verts = 0;
    n_edges = 0;
    if (++run == 0) {  // the numbers wrapped: the old marks could be taken for the new ones
      for (slot& s : table) s.run = 0;
      run = 1;
    }
  }
  // The slot of (a, b): in use with their index, or free for them.
  slot& find(const base_vertex* a, const base_vertex* b) {
    uint64_t h = (uint64_t(reinterpret_cast<uintptr_t>(a)) * 0x9E3779B97F4A7C15ull) ^
                 (uint64_t(reinterpret_cast<uintptr_t>(b)) * 0xC2B2AE3D27D4EB4Full);
    std::size_t i = std::size_t(h >> 52) & (k_slots - 1);
    while (table[i].run == run && (table[i].a != a || table[i].b != b)) i = (i + 1) & (k_slots - 1);
    return table[i];
  }
};
static_assert(candidates::k_slots >= 2 * (k_max_verts + k_max_edges), "the table stays at most half full");

}  // namespace

void free_mesh_edge_list(mesh_edge* head) {
  while (head) {
    mesh_edge* next = head->link;
    head->~mesh_edge();
    my_delete(head, sizeof(mesh_edge), 1);
    head = next;
  }
}

namespace {

// The candidate edges around v into c; false when v offers none (a ten-node tetrahedron met at a
// mid-node, two corners sharing one number).
bool collect_candidates(base_vertex* v, triangle_vertex_quality_fn triangle_quality, const tet_quality_ops* q,
                        candidates& c) {
  c.start();
  element* e;
  for (int d = vertex_incidence_first(v, e); e; d = vertex_incidence_next(e, d)) {
    base_vertex* face[3];
    int nf = 0;
    switch (e->type()) {
      case TETRA_4:
        if (std::fabs(q->tet_quality(e->vert(0), e->vert(1), e->vert(2), e->vert(3))) <= k_bad) {
          for (int k = 1; k <= 3; ++k) face[nf++] = e->vert((d + k) % 4);
        }
        break;
      case TETRA_10:
        if (d > 3) return false;
        if (tet10_element_quality(e) < k_bad)
          for (int k = 1; k <= 3; ++k) face[nf++] = e->vert((d + k) % 4);
        break;
      case TRI_3:
      case TRI_6:
        if (triangle_quality && d < 3 && triangle_quality(e->vert(0), e->vert(1), e->vert(2), nullptr) < k_bad) {
          face[nf++] = e->vert((d + 1) % 3);
          face[nf++] = e->vert((d + 2) % 3);
        }
        break;
      default:
        break;
    }
    const bool movable = e->ismutable() != 0;
    for (int i = 0; i < nf; ++i) {
      base_vertex* w = face[i];
      candidates::slot& vs = c.find(w, nullptr);
      int k = vs.run == c.run ? vs.index : c.n_verts;
      if (k == c.n_verts) {
        if (c.n_verts == k_max_verts) {
          float p[3];
          v->get_single(p);
          myprintf("MAX_VERTS exceeded in ModifyAdjacentEdges at %f %f %f\n", double(p[0]), double(p[1]),
                   double(p[2]));
          k = -1;
        } else {
          vs = {w, nullptr, c.run, c.n_verts};
          c.verts[c.n_verts] = w;
          c.vert_ok[c.n_verts++] = true;
        }
      }
      if (k >= 0 && !movable) c.vert_ok[k] = false;
      base_vertex* a = w;
      base_vertex* b = face[(i + 1) % nf];
      if (a == b) continue;
      if (a->number() == b->number()) {
        warn_same_number(a->number());
        return false;
      }
      if (b->number() < a->number()) std::swap(a, b);
      candidates::slot& es = c.find(a, b);
      int j = es.run == c.run ? es.index : c.n_edges;
      if (j == c.n_edges) {
        if (c.n_edges == k_max_edges) continue;
        es = {a, b, c.run, j};
        c.edges[j][0] = a;
        c.edges[j][1] = b;
        c.edge_ok[c.n_edges++] = true;
      }
      if (!movable) c.edge_ok[j] = false;
    }
  }
  return true;
}

// Large enough to keep off the stack of deep smoothing recursions.
thread_local candidates t_candidates;

}  // namespace

void offer_adjacent_edges(base_vertex* v, triangle_vertex_quality_fn triangle_quality, const tet_quality_ops* ops,
                          std::vector<edge_offer>& out) {
  tet_quality_ops defaults;
  candidates& c = t_candidates;
  if (!collect_candidates(v, triangle_quality, ops ? ops : &defaults, c)) return;
  for (int j = 0; j < c.n_edges; ++j)
    if (c.edge_ok[j]) out.push_back({c.edges[j][0], c.edges[j][1]});
  for (int k = 0; k < c.n_verts; ++k)
    if (c.vert_ok[k]) out.push_back({v, c.verts[k]});
}

int ModifyAdjacentEdges(base_vertex* v, int depth, int flags, const element_selector* selector, unstruct_mesh* mesh,
                        triangle_vertex_quality_fn triangle_quality, const tet_quality_ops* ops, int verbose,
                        mesh_edge** edge_list, int extra) {
  tet_quality_ops defaults;
  const tet_quality_ops* q = ops ? ops : &defaults;
  candidates& c = t_candidates;
  if (!collect_candidates(v, triangle_quality, q, c)) return 0;
  // check_remove never comes back here, so the per-thread lists stay put while it runs.
  const candidates& work = c;
  const int doit = edge_list ? 0 : 1;
  int result = 0;
  auto test = [&](base_vertex* a, base_vertex* b) {
    return check_remove(a, b, flags, depth, mesh, -1.0f, 0, nullptr, selector, triangle_quality, verbose, doit, q, 0,
                        -1.0f, extra);
  };
  auto attempt = [&](base_vertex* a, base_vertex* b) {
    if (!test(a, b)) return;
    result = 1;
    if (edge_list) {
      auto* rec = new (my_new(sizeof(mesh_edge), 1)) mesh_edge(a, b);
      rec->link = *edge_list;
      *edge_list = rec;
    }
  };
  for (int j = 0; j < work.n_edges; ++j)
    if (work.edge_ok[j]) attempt(work.edges[j][0], work.edges[j][1]);
  for (int k = 0; k < work.n_verts; ++k)
    if (work.vert_ok[k]) attempt(v, work.verts[k]);
  return result;
}

}  // namespace gridbrick
