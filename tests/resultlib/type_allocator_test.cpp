// The list template: inline buffer, growth policies, insertion and erasure.
#include "resultlib/type_allocator.h"

#include <gtest/gtest.h>

namespace gridbrick {
namespace {

// Exercises a list that keeps its first 100 elements in an inline buffer and moves to larger
// storage when the 101st arrives. The policy set on a list decides the new capacity; the default
// behaves like policy 2, which doubles. Insertion and erasure shift the elements behind them, and
// clear returns the list to the inline buffer.
TEST(TypeAllocator, PolicyTwoDoublesPastTheInlineBuffer) {
  type_allocator<int*> list;
  // Pointers into one array: stepping a pointer past a single object is undefined.
  int x[100] = {};
  for (int i = 0; i < 100; ++i) list.push_back(x + i);
  EXPECT_TRUE(list.uses_inline_buffer());
  EXPECT_EQ(list.capacity(), 100u);
  list.push_back(x);
  EXPECT_FALSE(list.uses_inline_buffer());
  EXPECT_EQ(list.capacity(), 200u);
  EXPECT_EQ(list.size(), 101u);
  EXPECT_EQ(list[99], x + 99);
}

TEST(TypeAllocator, GrowthPolicies) {
  type_allocator<int> list;
  list.set_policy(1);
  // Policy 1 goes to the next multiple of 100 above the request, so 251 gives 300 but 300 gives
  // 400.
  EXPECT_EQ(list.grown_capacity(251), 300u);
  EXPECT_EQ(list.grown_capacity(300), 400u);
  EXPECT_EQ(list.grown_capacity(100), 200u);
  list.set_policy(7);
  // Under policy 7 the capacity is exactly what was asked for.
  EXPECT_EQ(list.grown_capacity(251), 251u);
  list.set_policy(2);
  EXPECT_EQ(list.grown_capacity(101), 200u);
}

TEST(TypeAllocator, InsertEraseAndClear) {
  type_allocator<int> list;
  for (int i = 0; i < 150; ++i) list.push_back(i);
  int* p = list.insert(list.begin() + 1, -1);
  EXPECT_EQ(*p, -1);
  EXPECT_EQ(list[2], 1);
  list.erase(list.begin(), list.begin() + 2);
  EXPECT_EQ(list[0], 1);
  EXPECT_EQ(list.size(), 149u);
  // The end lies 5 past the last element and is cut back to it: 149 elements become 140.
  list.erase(list.begin() + 140, list.end() + 5);
  EXPECT_EQ(list.size(), 140u);
  type_allocator<int> copy(list);
  EXPECT_EQ(copy.size(), 140u);
  EXPECT_EQ(copy[139], 140);
  list.clear();
  EXPECT_TRUE(list.uses_inline_buffer());
  EXPECT_EQ(list.capacity(), 100u);
  // The list is empty now, so begin() + 1 is out of range.
  EXPECT_THROW(list.insert(list.begin() + 1, 3), GridbrickError);
}

TEST(TypeAllocator, InsertingAnElementOfTheListItself) {
  type_allocator<int> list;
  for (int i = 0; i < 100; ++i) list.push_back(i);
  list.insert(list.begin(), list[50]);  // reallocates while the value lives in the old storage
  EXPECT_EQ(list[0], 50);
  // The original 50 has moved up one place from index 50.
  EXPECT_EQ(list[51], 50);
}

}  // namespace
}  // namespace gridbrick
