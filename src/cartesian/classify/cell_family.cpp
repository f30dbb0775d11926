// Family rules of the cells: the majority family of an intersected cell's triangles and the
// marking of the decided cells around cells of the kept status.
#include <vector>

#include "cartesian/cart_mesh.h"
#include "cartesian/octree/cell_faces.h"
#include "utils/family_table.h"
#include "utils/messages.h"

namespace gridbrick {

void CartMesh::set_intersected_families_by_majority() {
  const int n = family_max_number() + 1;
  if (n <= 0 || !faceted_geometry) return;
  std::vector<int> counts(static_cast<std::size_t>(n), 0);
  std::vector<int> touched;
  for (int i = 0; i < n_cells; ++i) {
    Hex* h = cells[i];
    if (!h || h->status() != INTERSECTED) continue;
    touched.clear();
    for (int32_t k = 0; k < h->n_triangles; ++k) {
      const int f = faceted_geometry->tris[h->triangles[k]].family(*faceted_geometry);
      // Families outside the registry's range are no index into the counts.
      if (f < 0 || f >= n) continue;
      if (counts[static_cast<std::size_t>(f)]++ == 0) touched.push_back(f);
    }
    int best = -1, best_count = 0;
    for (int f : touched) {
      const int c = counts[static_cast<std::size_t>(f)];
      if (c > best_count || (c == best_count && f < best)) {
        best = f;
        best_count = c;
      }
    }
    for (int f : touched) counts[static_cast<std::size_t>(f)] = 0;
    if (best >= 0) h->family = best;
  }
}

int CartMesh::mark_material_corner_cells() {
  const int k = kept_status();
  clear_marks();
  int count = 0;
  cart_tables& t = tables();
  for (HexNode& node : t.nodes) {
    const int n = node.n_cells();
    bool any = false;
    for (int i = 0; i < n && !any; ++i) any = node.cells[i]->status() == k;
    if (!any) continue;
    for (int i = 0; i < n; ++i) {
      Hex* h = node.cells[i];
      if (h->mark() == 0 && h->status() != UNSET) {
        h->set_mark(1);
        ++count;
      }
    }
  }
  message_printer()("Num of material cells marked = %d\n", count);
  return count;
}

}  // namespace gridbrick
