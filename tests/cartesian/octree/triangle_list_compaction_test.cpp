// The cells' triangle lists moved into fresh blocks of the arena: every cell keeps its triangles,
// the arena then holds little more than the live lists, and the moved lists stay sound to give
// back and take again. Nothing moves while a list is shared or few lists are dead.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "cartesian/cart_mesh.h"
#include "cartesian/octree/cell_pool.h"
#include "cartesian/octree/hex.h"

namespace gridbrick {
namespace {

struct compaction_case {
  const char* name;
  int cells;     // cells that get a list of `length` triangles
  int length;
  int released;  // of those, the first `released` give their list back before the compaction
  bool shared;   // the last cell shares the list of the first live one, as a piece of a split does
  int threads;
  bool moved;
};

int32_t triangle_of(int cell, int k) { return cell * 7919 + k; }

TEST(TriangleListCompaction, MovedListsKeepTheirTrianglesAndTheDeadBlocksGo) {
  const compaction_case cases[] = {
      {"most lists given back", 200, 1000, 150, false, 1, true},
      {"most lists given back, copied on workers", 200, 1000, 150, false, 3, true},
      {"lists longer than a block", 10, 100000, 8, false, 2, true},
      {"few lists given back", 200, 1000, 20, false, 1, false},
      {"a list shared by two cells", 200, 1000, 150, true, 1, false},
  };
  for (const compaction_case& c : cases) {
    SCOPED_TRACE(c.name);
    CartMesh mesh;
    mesh.n_threads = c.threads;
    std::vector<int32_t> list;
    for (int i = 0; i < c.cells; ++i) {
      const int ijk[3] = {2 * i, 0, 0}, size[3] = {2, 2, 2};
      Hex* h = new_hex(&mesh, ijk, size);
      mesh.add_cell(h);
      list.resize(static_cast<std::size_t>(c.length));
      for (int k = 0; k < c.length; ++k) list[static_cast<std::size_t>(k)] = triangle_of(i, k);
      h->set_triangles(&mesh, list.data(), c.length);
    }
    for (int i = 0; i < c.released; ++i) mesh.cells[i]->release_triangles(&mesh);
    Hex* first_live = mesh.cells[c.released];
    Hex* last = mesh.cells[c.cells - 1];
    if (c.shared) {
      last->release_triangles(&mesh);
      last->triangles = first_live->triangles;
      last->n_triangles = first_live->n_triangles;
      last->bits = static_cast<uint8_t>(last->bits | Hex::borrowed_list_bit);
    }
    std::vector<const int32_t*> before(static_cast<std::size_t>(c.cells));
    std::size_t live = 0;
    for (int i = 0; i < c.cells; ++i) {
      const Hex* h = mesh.cells[i];
      before[static_cast<std::size_t>(i)] = h->triangles;
      if (h->triangles && !h->borrows_triangles()) live += index_arena::list_entries(h->n_triangles);
    }

    EXPECT_EQ(compact_triangle_lists(mesh), c.moved);

    for (int i = 0; i < c.cells; ++i) {
      const Hex* h = mesh.cells[i];
      if (i < c.released) {
        EXPECT_EQ(h->triangles, nullptr);
        continue;
      }
      if (!c.moved) {
        EXPECT_EQ(h->triangles, before[static_cast<std::size_t>(i)]);
      }
      const int owner = c.shared && i == c.cells - 1 ? c.released : i;
      ASSERT_EQ(h->n_triangles, c.length);
      for (int k = 0; k < c.length; ++k) ASSERT_EQ(h->triangles[k], triangle_of(owner, k)) << "cell " << i;
    }
    if (c.moved) {
      EXPECT_LE(mesh.triangle_arena.block_entries(), 2 * live + index_arena::entries_per_block);
    }
    // The moved lists go back to the free lists of their classes and are handed out again: a list
    // left in a freed block, or filed under a class larger than its room, is written past here.
    for (int i = c.released; i < c.cells; ++i) {
      Hex* h = mesh.cells[i];
      if (h->borrows_triangles()) continue;
      h->release_triangles(&mesh);
      list.assign(static_cast<std::size_t>(c.length), -1);
      h->set_triangles(&mesh, list.data(), c.length);
      for (int k = 0; k < c.length; ++k) ASSERT_EQ(h->triangles[k], -1);
    }
    if (c.shared) {
      last->triangles = nullptr;
      last->n_triangles = 0;
      last->bits = static_cast<uint8_t>(last->bits & ~Hex::borrowed_list_bit);
    }
  }
}

}  // namespace
}  // namespace gridbrick
