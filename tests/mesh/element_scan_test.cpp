// Read-only scans of a mesh's elements on the workers: the list follows the mesh's walk over the
// chosen types, and what a scan picks or counts is what a walk on one thread would give, at any
// thread count and over many chunks.
#include "mesh/element_scan.h"

#include <vector>

#include <gtest/gtest.h>

#include "mesh_test_util.h"

namespace gridbrick {
namespace {

using testing_mesh::add_element;
using testing_mesh::add_vertex;

// Tetrahedra, hexahedra and quads made interleaved (so that the walk by type differs from the
// order of making), ids 0, 1, 2, ... in making order; enough of them for several chunks of a scan,
// the last one partial.
struct mixed_mesh {
  std_mesh m;
  static constexpr int n = 3 * element_scan_chunk + 77;
  mixed_mesh() {
    std::vector<base_vertex*> v;
    for (int i = 0; i < 8; ++i) v.push_back(add_vertex(m, i & 1, (i >> 1) & 1, i >> 2));
    for (int i = 0; i < n; ++i) {
      switch (i % 3) {
        case 0: add_element(m, TETRA_4, {v[0], v[1], v[2], v[4]}, i); break;
        case 1: add_element(m, HEXA_8, v, i); break;
        default: add_element(m, QUAD_4, {v[0], v[1], v[3], v[2]}, i); break;
      }
    }
  }
  // What one walk on the calling thread lists.
  std::vector<element*> walked(unsigned mask) {
    std::vector<element*> out;
    m.enumerate_elements_mask(
        mask, [](element* e, void* u) { static_cast<std::vector<element*>*>(u)->push_back(e); }, &out, 0, 0);
    return out;
  }
};

constexpr unsigned k_volumes = (1u << TETRA_4) | (1u << HEXA_8);

TEST(ElementScan, ListsTheChosenTypesInTheWalksOrder) {
  mixed_mesh mesh;
  const std::vector<element*> listed = elements_of_types(mesh.m, k_volumes);
  EXPECT_EQ(listed, mesh.walked(k_volumes));
  EXPECT_EQ(listed.size(), std::size_t(2 * mixed_mesh::n / 3 + 1));
  for (const element* e : listed) EXPECT_NE(e->type(), QUAD_4);
}

TEST(ElementScan, PicksAndCountsWhatOneThreadFindsAtAnyThreadCount) {
  mixed_mesh mesh;
  const std::vector<element*> listed = elements_of_types(mesh.m, k_volumes);
  // Scattered over every chunk, the first and last elements among them.
  auto pick = [](const element* e) { return e->id() % 7 == 0 || e->id() == mixed_mesh::n - 1; };
  std::vector<element*> expected;
  long expected_sum = 0;
  for (element* e : listed) {
    if (pick(e)) expected.push_back(e);
    expected_sum += e->id();
  }
  ASSERT_GT(expected.size(), 4u);
  for (int threads : {1, 2, 4, 8}) {
    SCOPED_TRACE(threads);
    EXPECT_EQ(pick_elements(listed, threads, pick), expected);
    EXPECT_EQ(count_over_elements(listed, threads, [](const element* e) { return long(e->id()); }), expected_sum);
  }
}

TEST(ElementScan, AnEmptyListPicksAndCountsNothing) {
  const std::vector<element*> none;
  EXPECT_TRUE(pick_elements(none, 4, [](const element*) { return true; }).empty());
  EXPECT_EQ(count_over_elements(none, 4, [](const element*) { return 1L; }), 0);
}

}  // namespace
}  // namespace gridbrick
