// The store's large blocks: blocks of a huge page or more start on a huge-page boundary, keep the
// block layout and numbering of bulk creation, and stay usable through reallocation.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "../support/mapping_flags.h"
#include "mesh_test_util.h"

namespace gridbrick {
namespace {

constexpr std::uintptr_t k_huge = std::uintptr_t(2) << 20;

bool on_huge_boundary(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % k_huge == 0; }

TEST(StdMeshStorage, LargeBulkBlocksStartOnHugePagesAndKeepTheirLayout) {
  std_mesh m;
  const int nh = 40000, nv = 100000;
  m.set_initial_vertices(nv);
  m.set_initial_elements(HEXA_8, nh, 1);
  struct expect { int capacity, used; };
  const expect hexa_blocks[] = {{16383, 16383}, {16383, 16383}, {8191, 7234}};
  int k = 0;
  for (mesh_block* b = m.element_blocks(HEXA_8); b; b = b->next, ++k) {
    ASSERT_LT(k, 3);
    EXPECT_EQ(b->capacity, hexa_blocks[k].capacity);
    EXPECT_EQ(b->used, hexa_blocks[k].used);
    if (std::size_t(b->capacity) * b->stride >= k_huge) {
      EXPECT_TRUE(on_huge_boundary(b->data)) << k;
      // Not advised for huge pages, whose faults may wait for the kernel to compact memory.
      std::string flags;
      EXPECT_TRUE(test_memory::found_and_not_advised(b->data, &flags)) << k << flags;
    }
  }
  EXPECT_EQ(k, 3);
  int huge_vertex_blocks = 0;
  for (mesh_block* b = m.vertex_blocks(); b; b = b->next)
    if (std::size_t(b->capacity) * b->stride >= k_huge) {
      EXPECT_TRUE(on_huge_boundary(b->data));
      ++huge_vertex_blocks;
    }
  EXPECT_GT(huge_vertex_blocks, 0);
  // The list runs in number order, and the lookup by number finds the same elements.
  int n = 0;
  for (element* e = m.first_element(HEXA_8); e; e = m.next_element(e), ++n) {
    ASSERT_EQ(e->number(), n);
    ASSERT_EQ(m.lookup_element_of_type(HEXA_8, n), e);
    ASSERT_EQ(e->mesh(), &m);
  }
  EXPECT_EQ(n, nh);
  for (int i = 0; i < nv; i += 997) ASSERT_EQ(m.lookup_vertex(i)->number(), i);
}

TEST(StdMeshStorage, LargeBlockKeepsItsContentsThroughReallocation) {
  const std::size_t small = std::size_t(3) << 20, large = std::size_t(5) << 20;
  auto* p = static_cast<unsigned char*>(std_mesh_alloc(small));
  ASSERT_NE(p, nullptr);
  for (std::size_t i = 0; i < small; ++i) p[i] = static_cast<unsigned char>(i * 7);
  auto* q = static_cast<unsigned char*>(std_mesh_realloc(p, large));
  ASSERT_NE(q, nullptr);
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < small; ++i) wrong += q[i] != static_cast<unsigned char>(i * 7);
  EXPECT_EQ(wrong, 0u);
  std::memset(q + small, 1, large - small);
  std_mesh_dealloc(q);
}

}  // namespace
}  // namespace gridbrick
