// The general containers: hash table, block pools, integer sets, small arrays and strings.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "utils/block_pool.h"
#include "utils/dyn_string.h"
#include "utils/gridbrick_error.h"
#include "utils/hashtable.h"
#include "utils/int_set.h"
#include "utils/small_array.h"

namespace gridbrick {
namespace {

// The table links elements through the elements themselves and makes no copies, so each one starts
// with room for a pointer and has to stay at its address while it is in a table.
struct item {
  void* link;
  int key;
};

int item_hash(const void* e) { return static_cast<const item*>(e)->key; }
int item_equal(const void* a, const void* b) { return static_cast<const item*>(a)->key == static_cast<const item*>(b)->key; }

// The capacity starts at 2 and doubles when an insert would leave more elements than buckets: the
// third takes it to 4, the fifth to 8.
TEST(Hashtable, DoublesWhenTheCountExceedsTheCapacity) {
  hashtable t;
  hashtable_init(&t, item_hash, item_equal);
  // Sized up front, since a growing vector would move elements that the table points to.
  std::vector<item> items(5);
  for (int i = 0; i < 5; ++i) items[i] = {nullptr, i * 7};
  hashtable_insert(&t, &items[0]);
  hashtable_insert(&t, &items[1]);
  EXPECT_EQ(t.capacity, 2u);
  hashtable_insert(&t, &items[2]);
  EXPECT_EQ(t.capacity, 4u);
  hashtable_insert(&t, &items[3]);
  hashtable_insert(&t, &items[4]);
  EXPECT_EQ(t.capacity, 8u);
  EXPECT_EQ(t.count, 5u);
  // A probe needs just a matching key: 21 is 3 * 7, so the result is the address of items[3], not
  // of the probe.
  item probe{nullptr, 21};
  EXPECT_EQ(hashtable_find(&t, &probe), &items[3]);
  probe.key = 22;
  EXPECT_EQ(hashtable_find(&t, &probe), nullptr);
  hashtable_destroy(&t);
}

TEST(Hashtable, RemovingAnAbsentElementSaysSoAndKeepsTheCount) {
  hashtable t;
  hashtable_init(&t, item_hash, item_equal);
  item a{nullptr, 1}, b{nullptr, 3}, stranger{nullptr, 1};
  hashtable_insert(&t, &a);
  hashtable_insert(&t, &b);
  testing::internal::CaptureStdout();
  hashtable_remove(&t, &stranger);  // equal key, but not that element
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "element not found in hashtable\n");
  EXPECT_EQ(t.count, 2u);
  hashtable_remove(&t, &b);
  EXPECT_EQ(t.count, 1u);
  EXPECT_EQ(hashtable_find(&t, &b), nullptr);
  hashtable_destroy(&t);
}

// The addition is atomic because the enumeration may call this from several threads at once.
// Relaxed order is enough, as the total is read after the enumeration has returned.
void add_key(void* e, void* sum) { __atomic_fetch_add(static_cast<long*>(sum), static_cast<item*>(e)->key, __ATOMIC_RELAXED); }

TEST(Hashtable, EnumerateVisitsAllAndDrainChainsThemInBucketOrder) {
  hashtable* t = hashtable_new(item_hash, item_equal);
  std::vector<item> items(1000);
  long expected = 0;
  for (int i = 0; i < 1000; ++i) {
    items[i] = {nullptr, i};
    expected += i;
    hashtable_insert(t, &items[i]);
  }
  long sum = 0;
  hashtable_enumerate(t, add_key, &sum, 8);
  EXPECT_EQ(sum, expected);
  // Deleting the table hands its elements back as one chain; they still belong to the vector. With
  // 1000 elements the capacity has doubled to 1024, above the largest key 999.
  void* chain = hashtable_delete(t);
  int n = 0;
  int last = -1;
  for (void* e = chain; e; e = hashtable_next(e), ++n) {
    // keys equal their bucket index here, so bucket order is ascending key order
    EXPECT_GT(static_cast<item*>(e)->key, last);
    last = static_cast<item*>(e)->key;
  }
  EXPECT_EQ(n, 1000);
}

TEST(BlockPool, FreedBlockIsHandedOutAgainAndBlocksAreAligned) {
  void* a = my_new(100, 0);
  // The size is passed again on release and must match the one used to obtain the block.
  my_delete(a, 100, 0);
  EXPECT_EQ(my_new(100, 1), a);
  for (std::size_t size : {1u, 8u, 24u, 100u, 5000u, 40000u}) {
    void* p = my_new(size, 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << size;
    my_delete(p, size, 0);
  }
  std::vector<void*> many;
  for (int i = 0; i < 2000; ++i) many.push_back(my_new(48, 0));
  for (void* p : many) my_delete(p, 48, 0);
  // The 2000 blocks were all held at once, so the pool took at least 96000 bytes, and releasing
  // them does not lower this figure.
  EXPECT_GE(pool_bytes_taken(), 2000u * 48u);
}

// The word size follows the values: 300 exceeds the 255 of one byte, so two are used. 200 fits an
// unsigned byte, but -1 makes the set signed and a signed byte ends at 127, so again two.
// 4000000000 needs an unsigned four-byte word, which cannot hold -1.
TEST(IntSet, WidensWordsAndBecomesSigned) {
  int_set s;
  EXPECT_EQ(s.word_size(), 1);
  s.add(7);
  s.add(300);
  EXPECT_EQ(s.word_size(), 2);
  EXPECT_EQ(s.size(), 2);
  EXPECT_EQ(s.member(1), 300);

  int_set t;
  t.add(200);
  t.add(-1);
  EXPECT_TRUE(t.is_signed());
  EXPECT_EQ(t.word_size(), 2);
  EXPECT_EQ(t.member(0), -1);
  EXPECT_EQ(t.member(1), 200);

  int_set u;
  u.add(4000000000LL);
  EXPECT_EQ(u.word_size(), 4);
  EXPECT_EQ(u.member(0), 4000000000LL);
  EXPECT_THROW(u.add(-1), GridbrickError);  // no word holds both
}

TEST(IntSet, SortsAndDropsDuplicatesWhenAsked) {
  int_set s;
  for (int v : {5, 3, 5, 3, 9}) s.add(v);
  ASSERT_EQ(s.size(), 3);
  EXPECT_EQ(s.member(0), 3);
  EXPECT_EQ(s.member(1), 5);
  EXPECT_EQ(s.member(2), 9);
}

// An empty set means no restriction and contains everything, so callers cannot use contains to
// find out whether a value was added.
TEST(IntSet, ContainsByBinarySearchAndEmptyContainsAll) {
  int_set empty;
  EXPECT_EQ(empty.contains(42), 1);
  EXPECT_EQ(int_set_size(nullptr), 0);
  int_set s;
  for (int v = 0; v < 3000; v += 3) s.add(v);
  EXPECT_FALSE(s.uses_inline_buffer());
  // The range runs past both ends, so values below the first member 0 and above the last member
  // 2997 are tried as well as the gaps.
  for (int v = -2; v < 3005; ++v) EXPECT_EQ(s.contains(v), v >= 0 && v < 3000 && v % 3 == 0) << v;
}

TEST(SmallArray, MovesToTheHeapWhenItGrows) {
  small_array a(4, 10);
  EXPECT_TRUE(a.uses_inline_buffer());
  EXPECT_EQ(a.capacity(), 32);
  for (int i = 0; i < 10; ++i) static_cast<int*>(a.data())[i] = i * i;
  // The elements move to the heap here, so a data() pointer taken earlier is no longer valid; the
  // loop below asks for it again.
  a.resize(40);
  EXPECT_FALSE(a.uses_inline_buffer());
  EXPECT_EQ(a.capacity(), 64);
  EXPECT_EQ(a.count(), 40);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(static_cast<int*>(a.data())[i], i * i);
  small_array big(8, 100);
  EXPECT_FALSE(big.uses_inline_buffer());
  // An array that starts out too large for the inline buffer gets exactly the capacity it asks
  // for, while growing from 32 to hold 40 doubles it to 64.
  EXPECT_EQ(big.capacity(), 100);
}

TEST(DynString, ConcatenationsAndJoins) {
  dyn_string empty;
  EXPECT_EQ(empty.text(), nullptr);
  EXPECT_STREQ(empty.c_str(), "");
  EXPECT_EQ(empty.alloc_len(), 64);

  dyn_string none;
  dyn_string joined;
  join_path(joined, none, "bin");
  EXPECT_STREQ(joined.c_str(), "/bin");
  // Four characters and the terminating zero; an empty first part still leaves the separator in
  // front.
  EXPECT_EQ(joined.alloc_len(), 5);

  dyn_string root("/opt/gridbrick");
  join_path(root, root, "bin");  // out may be the same string
  EXPECT_STREQ(root.c_str(), "/opt/gridbrick/bin");

  dyn_string out;
  concat(out, none, nullptr);
  EXPECT_EQ(out.text(), nullptr);
  concat_unsigned(out, dyn_string("temp_"), 65535u);
  EXPECT_STREQ(out.c_str(), "temp_65535");
  // "temp_65535" has ten characters and a terminating zero, so the append that follows finds no
  // spare room and has to enlarge the buffer.
  EXPECT_EQ(out.alloc_len(), 11);
  out.append("!");
  EXPECT_STREQ(out.c_str(), "temp_65535!");
  dyn_string copy(out);
  EXPECT_STREQ(copy.c_str(), "temp_65535!");
  copy.assign(none);
  EXPECT_STREQ(copy.c_str(), "");
  EXPECT_EQ(copy.length(), 0);
}

}  // namespace
}  // namespace gridbrick
