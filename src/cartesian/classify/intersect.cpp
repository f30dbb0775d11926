// Triangle lists of the cells: from the box tree for the start cells, filtered by the exact
// triangle/box test after every split, and the density-polyhedron search of one cell.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cartesian/cart_mesh.h"
#include "cartesian/geometry/density_sizes.h"
#include "cartesian/geometry/predicates.h"
#include "utils/threads.h"

namespace gridbrick {

namespace {

// The exact test for a triangle of a cell's list. Those came from the box tree, which was built
// from the triangles' stored boxes, so the stored box (the exact range of the corners) rejects
// far pairs without loading the corners.
inline int listed_triangle_overlaps(const FacetedGeometry& g, const FacetTriangle& t, const double box[6]) {
  if (t.flags & FacetTriangle::non_finite_bit) return triangle_box_overlap(g, t, box);
  if (range_box_surely_apart(t.bbox_min, t.bbox_max, box)) return 0;
  return triangle_box_overlap_exact(g.points[t.v[0]].pt, g.points[t.v[1]].pt, g.points[t.v[2]].pt, box);
}

// The same with the reject's bounds of the box worked out before the loop over a list.
inline int listed_triangle_overlaps(const FacetedGeometry& g, const FacetTriangle& t, const double box[6],
                                    const surely_apart_bounds& bounds) {
  if (t.flags & FacetTriangle::non_finite_bit) return triangle_box_overlap(g, t, box);
  if (bounds.apart(t.bbox_min, t.bbox_max)) return 0;
  const double* p[3] = {g.points[t.v[0]].pt, g.points[t.v[1]].pt, g.points[t.v[2]].pt};
  if (bounds.surely_holds(p[0]) || bounds.surely_holds(p[1]) || bounds.surely_holds(p[2])) return 1;
  return triangle_box_overlap_exact(p[0], p[1], p[2], box);
}

}  // namespace

int Hex::intersect(CartMesh* mesh, int exact) {
  double box[6];
  bbox(*mesh, box, 0);
  release_triangles(mesh);
  set_mark(0);
  box_item_list candidates;
  const FacetedGeometry& g = mesh->geometry;
  g.query_tree(box, candidates);
  if (candidates.empty()) return 0;
  const int n = candidates.size();
  int32_t* list = mesh->triangle_arena.allocate(n);
  int kept = 0;
  for (int64_t item : candidates) {
    const int32_t t = static_cast<int32_t>(item);
    if (exact && !listed_triangle_overlaps(g, g.tris[t], box)) continue;
    list[kept++] = t;
  }
  if (kept == 0) {
    mesh->triangle_arena.release(list, n);
    return 0;
  }
  triangles = list;
  n_triangles = kept;
  set_mark(1);
  return kept;
}

void Hex::filter_triangles(CartMesh* mesh, const int32_t* list, int32_t n) {
  if (n <= 0) {
    set_mark(0);
    return;
  }
  int32_t* fresh = mesh->triangle_arena.allocate(n);
  double box[6];
  bbox(*mesh, box, 0);
  const FacetedGeometry& g = mesh->geometry;
  int kept = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (triangle_box_overlap(g, g.tris[list[i]], box)) fresh[kept++] = list[i];
  }
  release_triangles(mesh);
  if (kept > 0) {
    triangles = fresh;
    n_triangles = kept;
  } else {
    mesh->triangle_arena.release(fresh, n);
  }
  set_mark(n_triangles > 0 ? 1 : 0);
}

int32_t Hex::overlapping_triangles(const CartMesh& mesh, int32_t* out) const {
  if (n_triangles <= 0) return 0;
  double box[6];
  bbox(mesh, box, 0);
  const FacetedGeometry& g = mesh.geometry;
  const FacetTriangle* tris = g.tris.data();
  // The records of a list lie scattered over the triangle array, and on a dense surface the
  // loop spends most of its time waiting for them: the records a few steps ahead are fetched
  // while the current one is tested.
  const surely_apart_bounds bounds(box);
  // A triangle not rejected by its box reads its corners too: they are fetched a few steps after
  // its record, once the record has come.
  constexpr int32_t ahead = 8;
  const int32_t n = n_triangles;
  const vec3* points = g.points.data();
  for (int32_t i = 0; i < n && i < 2 * ahead; ++i) __builtin_prefetch(&tris[triangles[i]].bbox_min[0]);
  int32_t kept = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (i + 2 * ahead < n) {
      const FacetTriangle* next = &tris[triangles[i + 2 * ahead]];
      __builtin_prefetch(&next->bbox_min[0]);
      __builtin_prefetch(&next->bbox_max[2]);
    }
    if (i + ahead < n) {
      const FacetTriangle& soon = tris[triangles[i + ahead]];
      for (int c = 0; c < 3; ++c) __builtin_prefetch(points[soon.v[c]].pt);
    }
    const int32_t t = triangles[i];
    if (listed_triangle_overlaps(g, tris[t], box, bounds)) out[kept++] = t;
  }
  return kept;
}

void Hex::overlapping_triangles_of_pieces(const CartMesh& mesh, const Hex* const* pieces, int n, int32_t* out,
                                          int32_t* counts) {
  overlapping_triangles_of_pieces(mesh, pieces, n, 0, pieces[0]->n_triangles, out, counts);
}

namespace {

// The pieces of one split share their bounds on each axis (a child lies on the low or the high
// side of the parent's mid-plane), so a triangle's range on an axis is compared with each distinct
// pair of reject bounds there once, not once per piece: slot s of an axis holds one such pair and,
// as bits, the pieces that have it. Pieces whose bounds all differ get a slot each, so the answers
// are those of the per-piece tests on every pair.
struct axis_slots {
  int n = 0;
  double below[Hex::pieces_at_once];
  double above[Hex::pieces_at_once];
  uint32_t members[Hex::pieces_at_once];

  void add(const surely_apart_bounds& b, int axis, int piece) {
    for (int s = 0; s < n; ++s) {
      if (below[s] == b.below[axis] && above[s] == b.above[axis]) {
        members[s] |= 1u << piece;
        return;
      }
    }
    below[n] = b.below[axis];
    above[n] = b.above[axis];
    members[n] = 1u << piece;
    ++n;
  }
  // The pieces whose box the range [lo, hi] of the axis is not surely apart from.
  [[nodiscard]] uint32_t meeting(double lo, double hi) const {
    uint32_t m = 0;
    for (int s = 0; s < n; ++s) m |= members[s] & (0u - static_cast<uint32_t>(!(hi < below[s] || lo > above[s])));
    return m;
  }
};

}  // namespace

void Hex::overlapping_triangles_of_pieces(const CartMesh& mesh, const Hex* const* pieces, int n, int32_t first,
                                          int32_t end, int32_t* out, int32_t* counts) {
  const int32_t* list = pieces[0]->triangles + first;
  const int32_t size = end - first;
  double boxes[pieces_at_once][6];
  // Every triangle of the list meets every piece's reject first: its bounds are worked out once.
  surely_apart_bounds bounds[pieces_at_once];
  axis_slots axes[3];
  int32_t* outs[pieces_at_once];
  int32_t kept[pieces_at_once];
  for (int k = 0; k < n; ++k) {
    pieces[k]->bbox(mesh, boxes[k], 0);
    bounds[k].set(boxes[k]);
    for (int a = 0; a < 3; ++a) axes[a].add(bounds[k], a, k);
    outs[k] = out + static_cast<std::size_t>(k) * static_cast<std::size_t>(size);
    kept[k] = 0;
  }
  const FacetedGeometry& g = mesh.geometry;
  const FacetTriangle* tris = g.tris.data();
  // Every listed triangle meets some piece (it met their cell), so its corners are read as well:
  // they are fetched a few steps after the record, once the record has come.
  constexpr int32_t ahead = 8;
  const vec3* points = g.points.data();
  for (int32_t i = 0; i < size && i < 2 * ahead; ++i) __builtin_prefetch(&tris[list[i]].bbox_min[0]);
  for (int32_t i = 0; i < size; ++i) {
    if (i + 2 * ahead < size) {
      const FacetTriangle* next = &tris[list[i + 2 * ahead]];
      __builtin_prefetch(&next->bbox_min[0]);
      __builtin_prefetch(&next->bbox_max[2]);
    }
    if (i + ahead < size) {
      const FacetTriangle& soon = tris[list[i + ahead]];
      for (int c = 0; c < 3; ++c) __builtin_prefetch(points[soon.v[c]].pt);
    }
    const int32_t t = list[i];
    const FacetTriangle& tri = tris[t];
    if (tri.flags & FacetTriangle::non_finite_bit) {
      for (int k = 0; k < n; ++k)
        if (triangle_box_overlap(g, tri, boxes[k])) outs[k][kept[k]++] = t;
      continue;
    }
    // The pieces not rejected by the triangle's box; of those, a piece whose shrunk box holds a
    // corner needs no exact test.
    const uint32_t near = axes[0].meeting(tri.bbox_min[0], tri.bbox_max[0]) &
                          axes[1].meeting(tri.bbox_min[1], tri.bbox_max[1]) &
                          axes[2].meeting(tri.bbox_min[2], tri.bbox_max[2]);
    if (near == 0) continue;
    const double* p[3] = {points[tri.v[0]].pt, points[tri.v[1]].pt, points[tri.v[2]].pt};
    for (uint32_t rest = near; rest != 0; rest &= rest - 1) {
      const int k = __builtin_ctz(rest);
      const surely_apart_bounds& b = bounds[k];
      if (b.surely_holds(p[0]) || b.surely_holds(p[1]) || b.surely_holds(p[2]) ||
          triangle_box_overlap_exact(p[0], p[1], p[2], boxes[k]))
        outs[k][kept[k]++] = t;
    }
  }
  for (int k = 0; k < n; ++k) counts[k] = kept[k];
}

int Hex::update_intersection(CartMesh* mesh) {
  filter_triangles(mesh, triangles, n_triangles);
  if (n_triangles > 0) set_status(INTERSECTED);
  return status() == INTERSECTED ? 1 : 0;
}

int Hex::touches_geometry(const CartMesh& mesh) const {
  double box[6];
  bbox(mesh, box, 0);
  return mesh.geometry.tree_box_touches(box);
}

int Hex::find_density_poly(const CartMesh& mesh, int* out_index) const {
  float box[6];
  bbox_f(mesh, box);
  const int n = n_density_polys();
  for (int i = 0; i < n; ++i) {
    float lo[3], hi[3];
    density_poly_box(i, lo, hi);
    bool overlap = true;
    for (int a = 0; a < 3 && overlap; ++a) {
      const float mn = box[a] > lo[a] ? box[a] : lo[a];
      const float mx = box[3 + a] < hi[a] ? box[3 + a] : hi[a];
      overlap = mn <= mx;
    }
    if (overlap) {
      *out_index = i;
      return 1;
    }
  }
  return 0;
}

namespace {

// The tree walk and the items found for one cell, kept by a worker across the cells it queries.
struct start_cell_query {
  box_item_list found;
  ADT::query_scratch walk;
};

// Start cells per chunk of the tree queries: a start cell may list tens of thousands of
// triangles of a dense surface, so small chunks keep the workers evenly loaded.
constexpr int start_chunk_cells = 8;

}  // namespace

void CartMesh::intersect_initial_cells() {
  // The tree is only read by the queries, so they run on the workers, each chunk of cells writing
  // its lists (per cell the count, then the triangles) to a buffer of its own. The lists then go
  // into the arena one cell after another, as a serial pass puts them there, so the arena's
  // layout, and everything read from it later, is the same for every thread count.
  const int chunks = chunk_count(n_cells, start_chunk_cells);
  // A run that starts from one cell (or a few) has one chunk, whose queries each hold much of the
  // model: each query is shared out over the workers instead, and its answer goes straight into
  // the cell's arena list, converted on the workers.
  if (chunks == 1 && n_threads > 1) {
    box_item_list found;
    for (int i = 0; i < n_cells; ++i) {
      Hex* h = cells[i];
      if (!h) continue;
      double box[6];
      h->bbox(*this, box, 0);
      found.clear();
      (void)geometry.query_tree_on_threads(box, found, n_threads);
      h->set_mark(0);
      h->release_triangles(this);
      const int32_t n = found.size();
      if (n <= 0) continue;
      int32_t* list = triangle_arena.allocate(n);
      const int64_t* items = found.begin();
      auto convert = [list, items](int first, int end) {
        for (int k = first; k < end; ++k) list[k] = static_cast<int32_t>(items[k]);
      };
      enumerate_chunks(n, 1 << 14, n_threads, convert);
      h->triangles = list;
      h->n_triangles = n;
      h->set_mark(1);
    }
    progress.report(5, "Find initial intersecting cells done");
    return;
  }
  std::vector<std::vector<int32_t>> found(static_cast<std::size_t>(chunks));
  worker_scratch<start_cell_query> scratch;
  auto query = [&](int first, int end) {
    start_cell_query& q = scratch.mine();
    std::vector<int32_t>& out = found[static_cast<std::size_t>(first / start_chunk_cells)];
    for (int i = first; i < end; ++i) {
      q.found.clear();
      if (const Hex* h = cells[i]) {
        double box[6];
        h->bbox(*this, box, 0);
        (void)geometry.query_tree(box, q.found, q.walk);
      }
      // A start cell may list much of the model: room for the cell's list at once, not by
      // doubling entry by entry (and at least doubled, so many small lists still move the
      // buffer rarely).
      const std::size_t need = out.size() + 1 + static_cast<std::size_t>(q.found.size());
      if (out.capacity() < need) out.reserve(std::max(need, 2 * out.capacity()));
      out.push_back(q.found.size());
      for (int64_t item : q.found) out.push_back(static_cast<int32_t>(item));
    }
  };
  enumerate_chunks(n_cells, start_chunk_cells, n_threads, query);
  scratch.give_back();
  // The arena lists are taken here in cell order; the copies into them run on the workers.
  for (int c = 0; c < chunks; ++c) {
    const std::vector<int32_t>& out = found[static_cast<std::size_t>(c)];
    std::size_t at = 0;
    const int end = std::min(n_cells, (c + 1) * start_chunk_cells);
    for (int i = c * start_chunk_cells; i < end; ++i) {
      const int32_t n = out[at++];
      if (Hex* h = cells[i]) {
        h->set_mark(0);
        h->release_triangles(this);
        if (n > 0) {
          h->triangles = triangle_arena.allocate(n);
          h->n_triangles = n;
          h->set_mark(1);
        }
      }
      at += static_cast<std::size_t>(n);
    }
  }
  auto copy_lists = [&](int first, int end) {
    for (int c = first; c < end; ++c) {
      std::vector<int32_t>& out = found[static_cast<std::size_t>(c)];
      std::size_t at = 0;
      const int last = std::min(n_cells, (c + 1) * start_chunk_cells);
      for (int i = c * start_chunk_cells; i < last; ++i) {
        const int32_t n = out[at++];
        if (const Hex* h = cells[i]; h && n > 0)
          std::memcpy(h->triangles, out.data() + at, static_cast<std::size_t>(n) * sizeof(int32_t));
        at += static_cast<std::size_t>(n);
      }
      std::vector<int32_t>().swap(out);
    }
  };
  enumerate_chunks(chunks, 16, n_threads, copy_lists);
  progress.report(5, "Find initial intersecting cells done");
}

void CartMesh::free_cell_triangles() {
  for (int i = 0; i < n_cells; ++i)
    if (cells[i]) cells[i]->free_triangles(this);
}

// Every cell against every triangle, without the tree.
void intersect_all_triangles(CartMesh* mesh, Hex** list, int n) {
  const int nt = mesh->geometry.n_tris();
  std::vector<int32_t> all(static_cast<std::size_t>(nt));
  for (int i = 0; i < nt; ++i) all[static_cast<std::size_t>(i)] = i;
  for (int i = 0; i < n; ++i)
    if (list[i]) list[i]->filter_triangles(mesh, all.data(), nt);
}

}  // namespace gridbrick
