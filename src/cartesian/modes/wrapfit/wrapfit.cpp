#include "cartesian/modes/wrapfit/wrapfit.h"

namespace gridbrick {

void cell_vertex_map::alloc(int n) {
  if (!vertices.empty()) return;
  vertices.assign(static_cast<std::size_t>(n > 0 ? n : 0), nullptr);
  values.assign(vertices.size(), 0);
}

void cell_vertex_map::clear() {
  vertices = std::vector<base_vertex*>();
  values = std::vector<int>();
}

// stand-in: offset layers are not built yet
int run_wrapfit(CartMesh&) { return report_not_available("Inflating the host mesh"); }

}  // namespace gridbrick
