#include "smoothing/smoother_mesh/heap_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

namespace gridbrick {
namespace {

// Every position 1..n_mems answers a distinct item and the set is exactly the queued items.
void expect_positions(const heap_queue& q, const std::vector<heap_item*>& in) {
  std::set<heap_item*> seen;
  for (int p = 1; p <= q.n_mems; ++p) {
    heap_item* it = q.item_at(uint32_t(p));
    ASSERT_NE(it, nullptr) << p;
    EXPECT_TRUE(seen.insert(it).second) << p;
  }
  EXPECT_EQ(seen, std::set<heap_item*>(in.begin(), in.end()));
}

TEST(HeapQueue, RandomInsertsRemovesAndRekeysKeepEveryInvariant) {
  std::mt19937 rng(17);
  std::vector<heap_item> items(300);
  std::vector<heap_item*> in;
  heap_queue q;
  for (int step = 0; step < 5000; ++step) {
    int op = int(rng() % 3);
    heap_item* it = &items[rng() % items.size()];
    bool queued = std::find(in.begin(), in.end(), it) != in.end();
    if (op == 0 && !queued) {
      it->t = float(rng() % 50);
      q.insert(it);
      in.push_back(it);
    } else if (op == 1) {
      q.remove(it);  // also for items in no queue, which must change nothing
      if (queued) in.erase(std::find(in.begin(), in.end(), it));
      EXPECT_EQ(it->parent, nullptr);
      EXPECT_EQ(it->left, nullptr);
      EXPECT_EQ(it->right, nullptr);
    } else if (queued) {
      it->t = float(rng() % 50);
      q.fix_position(it);
    }
    ASSERT_EQ(q.n_mems, int(in.size()));
    q.check(1);
    if (step % 50 == 0) expect_positions(q, in);
    if (!in.empty()) {
      float lowest = (*std::min_element(in.begin(), in.end(), [](auto a, auto b) { return a->t < b->t; }))->t;
      EXPECT_EQ(q.top->t, lowest);
    }
  }
  expect_positions(q, in);
  // Draining by the top gives ascending keys.
  float last = -1.0f;
  while (q.top) {
    EXPECT_GE(q.top->t, last);
    last = q.top->t;
    q.remove(q.top);
    q.check(1);
  }
  EXPECT_EQ(q.n_mems, 0);
}

TEST(HeapQueue, SmallCases) {
  heap_item a, b, c;
  heap_queue q;
  a.t = 1;
  q.insert(&a);
  EXPECT_EQ(q.top, &a);
  EXPECT_EQ(q.n_mems, 1);
  q.remove(&a);
  EXPECT_EQ(q.top, nullptr);
  EXPECT_EQ(q.n_mems, 0);
  // Removing top of three leaves the smaller of the others on top.
  a.t = 1, b.t = 3, c.t = 2;
  q.insert(&a), q.insert(&b), q.insert(&c);
  q.remove(&a);
  EXPECT_EQ(q.top, &c);
  q.check(1);
  // The removed item can go into another queue.
  heap_queue other;
  other.insert(&a);
  EXPECT_EQ(other.top, &a);
  other.remove(&a);
  // Removing the last position only unhooks it.
  q.insert(&a);
  heap_item* last = q.item_at(uint32_t(q.n_mems));
  heap_item* first = q.top;
  q.remove(last);
  EXPECT_EQ(q.top, first);
  q.check(1);
}

TEST(HeapQueue, EqualChildrenSwapWithTheRightOneAndRekeysMove) {
  heap_item top, l, r;
  heap_queue q;
  top.t = 0, l.t = 1, r.t = 1;
  q.insert(&top), q.insert(&l), q.insert(&r);
  ASSERT_EQ(top.left, &l);
  ASSERT_EQ(top.right, &r);
  top.t = 5;
  q.fix_position(&top);
  EXPECT_EQ(q.top, &r);
  EXPECT_EQ(r.right, &top);
  q.check(1);
  // Lowering a leaf moves it up to the top.
  top.t = -1;
  q.fix_position(&top);
  EXPECT_EQ(q.top, &top);
  q.check(1);
}

}  // namespace
}  // namespace gridbrick
