// Family rules of the cells: the majority family of an intersected cell's triangles and the
// marking of the decided cells around cells of the kept status.
#include <atomic>
#include <cstdint>
#include <vector>

#include "cartesian/cart_mesh.h"
#include "cartesian/octree/cell_faces.h"
#include "utils/family_table.h"
#include "utils/messages.h"
#include "utils/threads.h"

namespace gridbrick {

void CartMesh::set_intersected_families_by_majority() {
  const int n = family_max_number() + 1;
  if (n <= 0) return;
  std::vector<int> counts(static_cast<std::size_t>(n), 0);
  std::vector<int> touched;
  for (int i = 0; i < n_cells; ++i) {
    Hex* h = cells[i];
    if (!h || h->status() != INTERSECTED) continue;
    touched.clear();
    for (int32_t k = 0; k < h->n_triangles; ++k) {
      const int f = geometry.tris[h->triangles[k]].family(geometry);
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
  cart_tables& t = tables();
  // Chunks of nodes on the workers (the walk is all cache misses: eight cells a node). A cell
  // of several nodes may be marked by two workers at once, so the mark is set by an atomic or on
  // the cell's bit byte (only the mark bits change here, and only from 0 to 1) and a cell counts
  // where its mark was still 0: the marks and the count are those of one walk.
  constexpr int chunk_nodes = 4096;
  const int n_nodes = static_cast<int>(t.nodes.size());
  std::vector<int> counted(static_cast<std::size_t>(chunk_count(n_nodes, chunk_nodes)), 0);
  HexNode* const nodes = t.nodes.begin();
  auto mark = [&](int first, int end) {
    int marked = 0;
    for (int q = first; q < end; ++q) {
      const HexNode& node = nodes[q];
      const int n = node.n_cells();
      bool any = false;
      for (int i = 0; i < n && !any; ++i) {
        const uint8_t bits = std::atomic_ref<uint8_t>(node.cells[i]->bits).load(std::memory_order_relaxed);
        any = ((bits >> 3) & 7) == k;
      }
      if (!any) continue;
      for (int i = 0; i < n; ++i) {
        std::atomic_ref<uint8_t> bits(node.cells[i]->bits);
        const uint8_t now = bits.load(std::memory_order_relaxed);
        if ((now & 7) != 0 || ((now >> 3) & 7) == UNSET) continue;
        if ((bits.fetch_or(1, std::memory_order_relaxed) & 7) == 0) ++marked;
      }
    }
    counted[static_cast<std::size_t>(first / chunk_nodes)] = marked;
  };
  enumerate_chunks(n_nodes, chunk_nodes, n_threads > 1 ? n_threads : 1, mark);
  int count = 0;
  for (const int c : counted) count += c;
  message_printer()("Num of material cells marked = %d\n", count);
  return count;
}

}  // namespace gridbrick
