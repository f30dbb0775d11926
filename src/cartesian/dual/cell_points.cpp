/*
 * Keeps the cell points as a union-find: a cell key leads to a group, groups link to a root, and
 * the root's entry in point_ is the vertex. collect_cell_points starts the table afresh, one group
 * per cell with a dual vertex; merging then links roots, and lookups go through group_of and root.
 */
#include "cartesian/dual/cell_points.h"

#include "cartesian/cart_mesh.h"
#include "cartesian/dual/edge_crossings.h"
#include "cartesian/octree/hex.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {

void cell_point_table::clear() {
  by_cell_.clear();
  parent_.clear();
  point_.clear();
}

void cell_point_table::set(const Hex* cell, base_vertex* v) {
  bool inserted = false;
  uint64_t& slot = by_cell_.find_or_insert(cell_key(cell), &inserted);
  // A fresh group: cells that shared the old point keep it.
  parent_.push_back(static_cast<int64_t>(parent_.size()));
  point_.push_back(v);
  // Stored as group plus one, leaving 0 for no group: the first group is 0 and its slot holds 1.
  slot = parent_.size();
}

int64_t cell_point_table::root(int64_t g) const {
  int64_t r = g;
  while (parent_[static_cast<std::size_t>(r)] != r) r = parent_[static_cast<std::size_t>(r)];
  // The walked groups point straight at the root, so later walks stay short.
  while (parent_[static_cast<std::size_t>(g)] != r) {
    // With links 0 to 1 to 2, root(0) finds 2 and relinks 0 straight to 2. This writes the mutable
    // parent_, so even const lookups modify the table.
    const int64_t next = parent_[static_cast<std::size_t>(g)];
    parent_[static_cast<std::size_t>(g)] = r;
    g = next;
  }
  return r;
}

int64_t cell_point_table::group_of(const Hex* cell) const {
  const uint64_t* slot = by_cell_.find(cell_key(cell));
  if (!slot || *slot == 0) return -1;
  return root(static_cast<int64_t>(*slot - 1));
}

base_vertex* cell_point_table::find(const Hex* cell) const {
  const int64_t g = group_of(cell);
  return g < 0 ? nullptr : point_[static_cast<std::size_t>(g)];
}

void cell_point_table::merge_into(const Hex* from, const Hex* to) {
  const int64_t a = group_of(from), b = group_of(to);
  GB_ASSERT(a >= 0 && b >= 0 && "both cells have a point");
  // Without this return, cells already sharing a point would lose it, since the root's own entry
  // is nulled below.
  if (a == b) return;
  parent_[static_cast<std::size_t>(a)] = b;
  point_[static_cast<std::size_t>(a)] = nullptr;
}

void cell_point_table::replace(const Hex* cell, base_vertex* v) {
  const int64_t g = group_of(cell);
  GB_ASSERT(g >= 0 && "the cell has a point");
  point_[static_cast<std::size_t>(g)] = v;
}

void collect_cell_points(const CartMesh& mesh, cell_point_table& table) {
  table.clear();
  table.reserve(static_cast<std::size_t>(mesh.n_cells));
  for (int i = 0; i < mesh.n_cells; ++i) {
    const Hex* h = mesh.cells[i];
    if (!h || h->mark() == 0) continue;
    if (base_vertex* v = dual_vertex(h)) table.set(h, v);
  }
}

}  // namespace gridbrick
