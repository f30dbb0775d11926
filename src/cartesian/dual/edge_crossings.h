// Where the grid edges of the cut cells cross the faceted geometry, and the dual vertex of every
// cell that touches the meshed volume: the minimiser of its edges' crossings for a cut cell, its
// centre otherwise.
#pragma once

#include <cstdint>
#include <vector>

#include "cartesian/dual/qef_minimiser.h"
#include "cartesian/octree/edge_key_map.h"
#include "cartesian/geometry/adt.h"
#include "cartesian/octree/hex.h"

namespace gridbrick {

class CartMesh;
class base_vertex;

// The edges met so far, by their two end keys: the value is 1 + the index of the edge's crossing
// record, or 0 for an edge that misses the geometry.
struct dual_edge_table {
  edge_key_map map;
  std::vector<edge_crossing> records;

  // The crossing of an edge, or null (missing, or without a crossing).
  [[nodiscard]] const edge_crossing* crossing(uint64_t a, uint64_t b) const {
    const int32_t* v = map.find(a, b);
    return v && *v > 0 ? &records[static_cast<std::size_t>(*v - 1)] : nullptr;
  }
  void clear() {
    map.clear();
    records.clear();
  }
};

// The twelve edges of a cell as corner pairs (corner c = x + 2y + 4z), in the order the crossings
// of a cell are listed: (0,1) (4,5) (2,3) (6,7) (0,2) (4,6) (1,3) (5,7) (0,4) (2,6) (1,5) (3,7).
extern const int cell_edge_corners[12][2];

// The crossing of one edge, computed once per edge: 1 when a record was made; 0 when the edge was
// met before or misses the geometry (with drop set a missing edge leaves no entry). nodes, when
// given, are the triangle tree's nodes around a box holding the segment (one walk for a cell's
// edges); the result is the same.
[[nodiscard]] int edge_intersection(const CartMesh& mesh, const uint64_t keys[2], const float segment[6],
                                    dual_edge_table& table, int drop, const box_item_list* nodes = nullptr);
// The crossings of the 12 edges of one cell.
void hex_find_edge_intersections(const CartMesh& mesh, const Hex* hex, dual_edge_table& table);
// hex_find_edge_intersections on each of the n cells in order, with the segment tests shared out
// over threads: the table (entries and records) is the same for any thread count. progress, when
// given, hears of each cell as its edges are listed.
void cells_find_edge_intersections(const CartMesh& mesh, const Hex* const* cells, int n, dual_edge_table& table,
                                   int threads, void (*progress)(int done, int n, void* user) = nullptr,
                                   void* user = nullptr);
// The crossings of the edges of every INTERSECTED cell with a mark. Answers 0.
int find_edge_intersections(CartMesh& mesh, dual_edge_table& table);
// The crossing records of an INTERSECTED cell's edges in edge order (at most 12); 0 for any other
// cell.
[[nodiscard]] int hex_edge_xpts(const CartMesh& mesh, const Hex* hex, const dual_edge_table& table,
                                const edge_crossing* out[12]);
// Every marked cell gets its dual vertex in the run's mesh (dim 3, external number its cell
// index, mark 0) held in its link word; an unmarked cell's link is cleared. Answers 0; an
// interrupt leaves the remaining cells without a vertex.
int place_dual_vertices(CartMesh& mesh, const dual_edge_table& table);
// The dual vertex of a cell while a dual mesh is built (null when it has none).
inline base_vertex* dual_vertex(const Hex* hex) { return reinterpret_cast<base_vertex*>(hex->link); }

}  // namespace gridbrick
