/*
 * Runs the sorting helpers on small fixed arrays and compares the results with hand-written
 * ascending orders. The record and merge sorts also take a scratch array as long as the data,
 * while the selection sorts get the data alone.
 */
#include "geoprim/sort.h"

#include <gtest/gtest.h>

#include <vector>

using namespace gridbrick;

TEST(Sort, SortPointersLaterRunFirstOnTies) {
  keyed_record r[3] = {{'p', 2.0f}, {'q', 1.0f}, {'r', 1.0f}}, scratch[3];
  // q and r share the key 1.0 and r stood later, so it comes out first: the order of equal keys is
  // reversed here.
  sort_pointers(3, r, scratch);
  EXPECT_EQ(r[0].payload, unsigned('r'));
  EXPECT_EQ(r[1].payload, unsigned('q'));
  EXPECT_EQ(r[2].payload, unsigned('p'));
}

TEST(Sort, MergeSortsAscendingOfOddLengths) {
  float f[4] = {3, 1, 2, 1}, fs[4];
  merge_sort_floats(4, f, fs);
  EXPECT_EQ(std::vector<float>(f, f + 4), (std::vector<float>{1, 1, 2, 3}));
  int v[7] = {5, -1, 7, 3, 3, 0, 9}, s[7];
  merge_sort_ints(7, v, s);
  EXPECT_EQ(std::vector<int>(v, v + 7), (std::vector<int>{-1, 0, 3, 3, 5, 7, 9}));
}

TEST(Sort, SelectionSorts) {
  int v[5] = {4, 2, 9, 1, 2};
  selection_sort_ints(5, v);
  EXPECT_EQ(std::vector<int>(v, v + 5), (std::vector<int>{1, 2, 2, 4, 9}));
  double d[3] = {0.5, -2, 1};
  selection_sort_doubles(3, d);
  EXPECT_EQ(d[0], -2);
  std::uint64_t p[3] = {~0ull, 5, 1};
  selection_sort_ptrs(3, p);
  EXPECT_EQ(p[0], 1u);
  EXPECT_EQ(p[2], ~0ull);
}

TEST(Sort, PowerOfTwo) {
  EXPECT_FALSE(is_power_of_two(0));
  EXPECT_TRUE(is_power_of_two(1));
  EXPECT_FALSE(is_power_of_two(6));
  EXPECT_TRUE(is_power_of_two(64));
  EXPECT_FALSE(is_power_of_two(-4));
  // The smallest int has a single bit set, so a bare v & (v - 1) test would accept it.
  EXPECT_FALSE(is_power_of_two(-2147483647 - 1));
}
