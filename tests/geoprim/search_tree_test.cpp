/*
 * Builds box trees and checks them against a brute-force overlap test, and also checks their
 * shape. The tree handles opaque item pointers: box_of turns an item into its bounds, and collect
 * receives each hit together with the vector to store it in. The query helper joins these and
 * sorts the hits, so that comparisons do not depend on the order of traversal. The boxes stay with
 * the test, and a move has to be made both in the tree and in the box.
 */
#include "geoprim/search_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "geoprim/park_miller.h"

using namespace gridbrick;

namespace {

struct Box {
  float mn[3], mx[3];
};

void box_of(search_item item, float mn[3], float mx[3]) {
  const Box* b = static_cast<const Box*>(item);
  for (int k = 0; k < 3; k++) {
    mn[k] = b->mn[k];
    mx[k] = b->mx[k];
  }
}

// The data pointer must be the vector that query passes; nothing checks its type.
void collect(search_item item, void* data) { static_cast<std::vector<const Box*>*>(data)->push_back(static_cast<const Box*>(item)); }

// Expects a non-null node, and two children under each node that is not a leaf.
int leaves(const search_node* n) { return n->leaf ? 1 : leaves(n->subs[0]) + leaves(n->subs[1]); }

std::vector<const Box*> query(const search_tree& t, const float mn[3], const float mx[3]) {
  std::vector<const Box*> found;
  t.query(mn, mx, collect, &found);
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

TEST(SearchTree, QueriesMatchBruteForceOnRandomBoxes) {
  park_miller rng(2024);
  // The generator yields 0 to 32767, so this gives a value from 0 to 1.
  auto u = [&] { return float(rng.next()) / 32767.0f; };
  std::vector<Box> boxes(300);
  for (Box& b : boxes)
    for (int k = 0; k < 3; k++) {
      b.mn[k] = u() * 10.0f;
      b.mx[k] = b.mn[k] + u();
    }
  std::vector<search_item> items;
  // Takes addresses into the vector, so boxes must not grow from here on.
  for (Box& b : boxes) items.push_back(&b);
  search_tree t;
  t.build(int(items.size()), items.data(), box_of);
  EXPECT_EQ(leaves(t.root), 300);
  for (int q = 0; q < 100; q++) {
    float mn[3], mx[3];
    for (int k = 0; k < 3; k++) {
      mn[k] = u() * 10.0f;
      mx[k] = mn[k] + u() * 3.0f;
    }
    std::vector<const Box*> expect;
    for (const Box& b : boxes) {
      // Strict comparisons reject, so boxes that merely touch count as hits, as the tree must do
      // too.
      bool hit = true;
      for (int k = 0; k < 3; k++)
        if (mn[k] > b.mx[k] || b.mn[k] > mx[k]) hit = false;
      if (hit) expect.push_back(&b);
    }
    std::sort(expect.begin(), expect.end());
    EXPECT_EQ(query(t, mn, mx), expect);
  }
}

TEST(SearchTree, IdenticalBoxesGetTheirOwnLeaves) {
  Box b[2] = {{{0, 0, 0}, {1, 1, 1}}, {{0, 0, 0}, {1, 1, 1}}};
  search_item items[2] = {&b[0], &b[1]};
  search_tree t;
  // No split position can separate equal boxes, yet each item must still end in its own leaf.
  t.build(2, items, box_of);
  ASSERT_FALSE(t.root->leaf);
  EXPECT_TRUE(t.root->subs[0]->leaf);
  EXPECT_TRUE(t.root->subs[1]->leaf);
}

TEST(SearchTree, SplitMovesPastEqualKeys) {
  // An even split would be two and two. In the first case that would part equal keys, so the split
  // moves to 3; in the second it moves back to 1; distinct keys keep 2.
  struct Case {
    float keys[4];
    int first;
  } cases[] = {{{1, 1, 1, 2}, 3}, {{1, 2, 2, 2}, 1}, {{1, 2, 3, 4}, 2}};
  for (const Case& c : cases) {
    Box b[4];
    search_item items[4];
    for (int i = 0; i < 4; i++) {
      b[i] = {{c.keys[i], 0, 0}, {c.keys[i], 0, 0}};
      items[i] = &b[i];
    }
    search_tree t;
    t.build(4, items, box_of);
    EXPECT_EQ(leaves(t.root->subs[0]), c.first);
  }
}

TEST(SearchTree, TouchingQueryAndMove) {
  Box b[3] = {{{0, 0, 0}, {1, 1, 1}}, {{2, 0, 0}, {3, 1, 1}}, {{4, 0, 0}, {5, 1, 1}}};
  search_item items[3] = {&b[0], &b[1], &b[2]};
  search_tree t;
  t.build(3, items, box_of);
  const float mn[3] = {1, 0.5f, 0.5f}, mx[3] = {1.5f, 0.6f, 0.6f};
  EXPECT_EQ(query(t, mn, mx), std::vector<const Box*>{&b[0]});
  const float nmn[3] = {100, 100, 100}, nmx[3] = {101, 101, 101};
  t.move_item(&b[0], nmn, nmx);
  // Brings the caller's box into line with the tree, since check below reads bounds through
  // box_of.
  b[0] = {{100, 100, 100}, {101, 101, 101}};
  EXPECT_TRUE(query(t, mn, mx).empty());
  const float fmn[3] = {100.5f, 100.5f, 100.5f}, fmx[3] = {100.6f, 100.6f, 100.6f};
  EXPECT_EQ(query(t, fmn, fmx), std::vector<const Box*>{&b[0]});
  // The move must also have widened the bounds stored at the root.
  EXPECT_GE(t.root->emax[0], 101.0f);
  search_node::check(t.root, true, box_of);
  Box stranger{{50, 50, 50}, {51, 51, 51}};
  testing::internal::CaptureStdout();
  t.move_item(&stranger, nmn, nmx);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "failed to find node to move!\n");
  t.clear();
  EXPECT_EQ(t.root, nullptr);
}
