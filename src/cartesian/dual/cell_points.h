// The cell points of a dual mesh: the vertex each cell stands for once its dual vertex was
// placed, kept by cell key beside the grid so that the link words (which change meaning from
// phase to phase) are never read as vertices. Cells whose points were merged share one point.
#pragma once

#include <cstdint>
#include <vector>

#include "cartesian/octree/grid_key_map.h"

namespace gridbrick {

class CartMesh;
class Hex;
class base_vertex;

class cell_point_table {
 public:
  void clear();
  // Room for n cells.
  void reserve(std::size_t n) { by_cell_.reserve(n); }
  // The cell's point becomes v (a cell of its own again, when it shared one).
  void set(const Hex* cell, base_vertex* v);
  // Null when the cell has no point.
  [[nodiscard]] base_vertex* find(const Hex* cell) const;
  // Every cell that has from's point takes to's point (both cells must have one); the point
  // of from is then gone for good, so no cell can be left holding it.
  void merge_into(const Hex* from, const Hex* to);
  // The point of every cell that shares cell's point becomes v (cell must have one).
  void replace(const Hex* cell, base_vertex* v);
  [[nodiscard]] std::size_t size() const { return by_cell_.size(); }

 private:
  // The group a cell's point stands for (the root of its merges); -1 when it has none.
  [[nodiscard]] int64_t group_of(const Hex* cell) const;
  [[nodiscard]] int64_t root(int64_t g) const;
  grid_key_map by_cell_;  // cell key -> 1 + group
  mutable std::vector<int64_t> parent_;
  std::vector<base_vertex*> point_;
};

// The table of the dual vertices just placed (place_dual_vertices): every cell whose link word
// holds one. Read right after the placement, before any pass gives the link words another use.
void collect_cell_points(const CartMesh& mesh, cell_point_table& table);

}  // namespace gridbrick
