// The wrapfit mode (-inflate 1|2): offset layers built on the current unstructured mesh, and the
// per-cell vertex map the mode keeps.
#pragma once

#include <vector>

#include "cartesian/cart_mesh.h"
#include "mesh/element.h"

namespace gridbrick {

// The per-cell vertex map: a vertex pointer and an int per cell.
struct cell_vertex_map {
  std::vector<base_vertex*> vertices;
  std::vector<int> values;
  // Sizes the map for n cells, every entry null and 0; a map already sized keeps its entries.
  void alloc(int n);
  void clear();
  [[nodiscard]] int size() const { return static_cast<int>(vertices.size()); }
};

// The mode's own state, alive for one run of the mode (never process-wide, so two runs never
// share a map).
struct wrapfit_state {
  cell_vertex_map cell_vertices;
};

// 0 on success; 1 after a message when the mode could not mesh.
[[nodiscard]] int run_wrapfit(CartMesh& mesh);

}  // namespace gridbrick
