#include "utils/parallel_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace gridbrick {
namespace {

struct keyed {
  uint32_t key;
  int32_t index;
};

bool by_key_then_index(const keyed& a, const keyed& b) { return a.key != b.key ? a.key < b.key : a.index < b.index; }

// Many equal keys with a unique tie-break, so there is one sorted order: every thread count, with
// parts that do not pair up evenly (3, 5, 7) and sizes just below and above the serial limit and
// not a multiple of the part count, gives std::sort's array.
TEST(SortOnThreads, GivesTheOneSortedOrderAtEveryThreadCount) {
  for (const std::size_t n : {std::size_t{10}, min_items_to_sort_on_threads - 1, min_items_to_sort_on_threads + 7,
                              std::size_t{200003}}) {
    std::vector<keyed> items(n);
    uint32_t state = 12345;
    for (std::size_t i = 0; i < n; ++i) {
      state = state * 1664525u + 1013904223u;
      items[i] = {state >> 22, static_cast<int32_t>(n - i)};
    }
    std::vector<keyed> expected = items;
    std::sort(expected.begin(), expected.end(), by_key_then_index);
    for (const int threads : {1, 2, 3, 4, 5, 7, 8, 16, 40}) {
      SCOPED_TRACE(::testing::Message() << n << " items, " << threads << " threads");
      std::vector<keyed> got = items;
      sort_on_threads(got.data(), got.size(), by_key_then_index, threads);
      ASSERT_TRUE(std::equal(got.begin(), got.end(), expected.begin(), [](const keyed& a, const keyed& b) {
        return a.key == b.key && a.index == b.index;
      }));
    }
  }
}

}  // namespace
}  // namespace gridbrick
