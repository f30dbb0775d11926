// The tree of boxes against brute force, and its order of results.
#include "cartesian/geometry/adt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "geoprim/park_miller.h"
#include "utils/threads.h"

namespace gridbrick {
namespace {

struct stored_box {
  double lo[3], hi[3];
};

bool closed_overlap(const stored_box& b, const double* lo, const double* hi) {
  for (int i = 0; i < 3; ++i) {
    if (b.lo[i] > hi[i] || lo[i] > b.hi[i]) return false;
  }
  return true;
}

std::vector<int64_t> sorted_items(const box_item_list& list) {
  std::vector<int64_t> v(list.begin(), list.end());
  std::sort(v.begin(), v.end());
  return v;
}

// Coordinates on a coarse lattice so that faces touch and boxes repeat often.
double lattice(int& state, int steps) { return park_miller_next(state) % (steps + 1) / double(steps); }

void check_against_brute_force(bool flat_z, int seed) {
  int state = seed;
  std::vector<stored_box> boxes;
  for (int i = 0; i < 600; ++i) {
    stored_box b;
    for (int a = 0; a < 3; ++a) {
      double x = lattice(state, 8), y = lattice(state, 8);
      if (a == 2 && flat_z) x = y = 0.25;
      b.lo[a] = std::min(x, y);
      b.hi[a] = std::max(x, y);
    }
    boxes.push_back(b);
    if (i % 7 == 0) boxes.push_back(b);  // duplicates make chains
  }
  const double lower[3] = {0, 0, flat_z ? 0.25 : 0};
  const double upper[3] = {1, 1, flat_z ? 0.25 : 1};
  ADT tree;
  tree.init(3, lower, upper);
  for (size_t i = 0; i < boxes.size(); ++i) tree.insert(boxes[i].lo, boxes[i].hi, static_cast<int64_t>(i));
  for (int q = 0; q < 300; ++q) {
    stored_box query;
    for (int a = 0; a < 3; ++a) {
      double x = lattice(state, 8), y = lattice(state, 8);
      if (a == 2 && flat_z) x = y = 0.25;
      query.lo[a] = std::min(x, y);
      query.hi[a] = std::max(x, y);
    }
    box_item_list list;
    tree.query(query.lo, query.hi, list);
    std::vector<int64_t> expected;
    for (size_t i = 0; i < boxes.size(); ++i) {
      if (closed_overlap(boxes[i], query.lo, query.hi)) expected.push_back(static_cast<int64_t>(i));
    }
    ASSERT_EQ(sorted_items(list), expected) << "query " << q;
  }
}

TEST(ADT, QueriesMatchBruteForceWithTouchingFacesAndDuplicates) { check_against_brute_force(false, 11); }

TEST(ADT, FlatAxisUsesUnitScaleAndFindsEveryBox) { check_against_brute_force(true, 29); }

TEST(ADT, TouchingAtOneFaceCounts) {
  ADT tree;
  const double lower[3] = {0, 0, 0}, upper[3] = {2, 2, 2};
  tree.init(3, lower, upper);
  const double lo[3] = {0, 0, 0}, hi[3] = {1, 1, 1};
  tree.insert(lo, hi, 7);
  const double qlo[3] = {1, 0.2, 0.2}, qhi[3] = {2, 0.5, 0.5};
  box_item_list list;
  tree.query(qlo, qhi, list);
  ASSERT_EQ(list.size(), 1);
  EXPECT_EQ(list[0], 7);
}

TEST(ADT, IdenticalBoxesAreAllStoredAndReported) {
  ADT tree;
  const double lower[3] = {0, 0, 0}, upper[3] = {1, 1, 1};
  tree.init(3, lower, upper);
  const double lo[3] = {0.5, 0.5, 0.5}, hi[3] = {0.5, 0.5, 0.5};
  // A chain as deep as the count: the walk must not depend on recursion depth.
  const int n = 20000;
  for (int i = 0; i < n; ++i) tree.insert(lo, hi, i);
  box_item_list list;
  tree.query(lower, upper, list);
  ASSERT_EQ(list.size(), n);
  for (int i = 0; i < n; ++i) ASSERT_EQ(list[i], i);
}

TEST(ADT, ResultsComeInTreePreOrder) {
  ADT tree;
  const double lower[3] = {0, 0, 0}, upper[3] = {1, 1, 1};
  tree.init(3, lower, upper);
  // Root 0; item 1 goes right of the root (x min above 0.5); item 2 goes left; item 3 goes
  // right, then left of 1 on the y minimum.
  const double b0[6] = {0.4, 0.4, 0.4, 0.6, 0.6, 0.6};
  const double b1[6] = {0.7, 0.7, 0.1, 0.8, 0.8, 0.2};
  const double b2[6] = {0.1, 0.1, 0.1, 0.2, 0.2, 0.2};
  const double b3[6] = {0.9, 0.1, 0.1, 0.95, 0.2, 0.2};
  tree.insert(b0, b0 + 3, 0);
  tree.insert(b1, b1 + 3, 1);
  tree.insert(b2, b2 + 3, 2);
  tree.insert(b3, b3 + 3, 3);
  box_item_list list;
  tree.query(lower, upper, list);
  ASSERT_EQ(list.size(), 4);
  const int64_t expected[4] = {0, 2, 1, 3};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(list[i], expected[i]) << i;
}

TEST(ADT, MidpointGoesToTheLeftHalf) {
  ADT tree;
  const double lower[3] = {0, 0, 0}, upper[3] = {1, 1, 1};
  tree.init(3, lower, upper);
  const double root[6] = {0.9, 0.9, 0.9, 1, 1, 1};
  const double mid[6] = {0.5, 0.0, 0.0, 0.6, 0.1, 0.1};
  const double right[6] = {0.75, 0.0, 0.0, 0.8, 0.1, 0.1};
  tree.insert(root, root + 3, 0);
  tree.insert(right, right + 3, 2);
  tree.insert(mid, mid + 3, 1);
  box_item_list list;
  tree.query(lower, upper, list);
  ASSERT_EQ(list.size(), 3);
  // The box at the midpoint is in the left subtree, so it comes before the right one.
  EXPECT_EQ(list[1], 1);
  EXPECT_EQ(list[2], 2);
}

TEST(ADT, InvertedQueryReportsBoxesCoveringTheGap) {
  ADT tree;
  const double lower[3] = {0, 0, 0}, upper[3] = {1, 1, 1};
  tree.init(3, lower, upper);
  const double wide[6] = {0.1, 0.1, 0.1, 0.9, 0.9, 0.9};
  const double narrow[6] = {0.45, 0.1, 0.1, 0.55, 0.9, 0.9};
  tree.insert(wide, wide + 3, 0);
  tree.insert(narrow, narrow + 3, 1);
  // Minimum 0.6 above maximum 0.4 on x: only boxes spanning 0.4 .. 0.6 qualify.
  const double qlo[3] = {0.6, 0.2, 0.2}, qhi[3] = {0.4, 0.3, 0.3};
  box_item_list list;
  tree.query(qlo, qhi, list);
  ASSERT_EQ(list.size(), 1);
  EXPECT_EQ(list[0], 0);
}

TEST(ADT, EmptyTreeVisitsNothing) {
  ADT tree;
  const double lower[3] = {0, 0, 0}, upper[3] = {1, 1, 1};
  tree.init(3, lower, upper);
  box_item_list list;
  EXPECT_EQ(tree.query(lower, upper, list), 0);
  EXPECT_TRUE(list.empty());
}

TEST(ADT, InitStartsANewEmptyTree) {
  ADT tree;
  const double lower[3] = {0, 0, 0}, upper[3] = {1, 1, 1};
  tree.init(3, lower, upper);
  tree.insert(lower, upper, 1);
  tree.init(3, lower, upper);
  box_item_list list;
  tree.query(lower, upper, list);
  EXPECT_TRUE(list.empty());
}

TEST(ADT, ThreadsQueryingOneTreeAtOnceGetTheSerialAnswers) {
  int state = 57;
  ADT tree;
  const double lower[3] = {0, 0, 0}, upper[3] = {1, 1, 1};
  tree.init(3, lower, upper);
  std::vector<stored_box> queries;
  for (int i = 0; i < 3000; ++i) {
    stored_box b;
    for (int a = 0; a < 3; ++a) {
      const double x = lattice(state, 64), y = lattice(state, 64);
      b.lo[a] = std::min(x, y) * 0.3 + 0.3;
      b.hi[a] = b.lo[a] + 0.02;
    }
    tree.insert(b.lo, b.hi, i);
    if (i % 10 == 0) queries.push_back(b);
  }
  const ADT& shared = tree;
  std::vector<std::vector<int64_t>> serial;
  for (const stored_box& q : queries) {
    box_item_list list;
    shared.query(q.lo, q.hi, list);
    serial.emplace_back(list.begin(), list.end());
  }
  // Half the threads bring their own scratch, half use the one of their thread; the items and
  // their order must match the serial walk on every round.
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      ADT::query_scratch scratch;
      for (int round = 0; round < 20; ++round) {
        for (std::size_t k = 0; k < queries.size(); ++k) {
          box_item_list list;
          if (t % 2 == 0) {
            shared.query(queries[k].lo, queries[k].hi, list, scratch);
          } else {
            shared.query(queries[k].lo, queries[k].hi, list);
          }
          if (std::vector<int64_t>(list.begin(), list.end()) != serial[k]) ++mismatches[t];
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

// A query shared out over workers lists the items of the serial walk in its order and counts
// the same visits: for a box over the whole tree, boxes over parts of it, a box that meets
// nothing, a tree shallower than the split (a few boxes) and one with chains of equal boxes.
TEST(ADT, AQueryOnThreadsIsTheSerialQuery) {
  for (const int n : {5, 4000}) {
    SCOPED_TRACE(n);
    int state = 91;
    ADT tree;
    const double lower[3] = {0, 0, 0}, upper[3] = {1, 1, 1};
    tree.init(3, lower, upper);
    for (int i = 0; i < n; ++i) {
      stored_box b;
      for (int a = 0; a < 3; ++a) {
        const double x = lattice(state, 16), y = lattice(state, 16);
        b.lo[a] = std::min(x, y);
        b.hi[a] = std::min(b.lo[a] + 0.05, std::max(x, y));
      }
      tree.insert(b.lo, b.hi, i);
      if (i % 5 == 0) tree.insert(b.lo, b.hi, n + i);  // equal boxes chain down one side
    }
    const stored_box queries[] = {{{-1, -1, -1}, {2, 2, 2}},
                                  {{0, 0, 0}, {0.5, 1, 1}},
                                  {{0.2, 0.3, 0.1}, {0.9, 0.6, 0.7}},
                                  {{0.5, 0.5, 0.5}, {0.5, 0.5, 0.5}},
                                  {{3, 3, 3}, {4, 4, 4}}};
    for (const stored_box& q : queries) {
      box_item_list serial;
      const int serial_visits = tree.query(q.lo, q.hi, serial);
      for (const int threads : {1, 2, 4, 8}) {
        SCOPED_TRACE(threads);
        box_item_list shared;
        EXPECT_EQ(tree.query_on_threads(q.lo, q.hi, shared, threads), serial_visits);
        EXPECT_EQ(std::vector<int64_t>(shared.begin(), shared.end()), std::vector<int64_t>(serial.begin(), serial.end()));
        // A list that holds items already keeps them and gets the answer after them.
        box_item_list after;
        for (int k = 0; k < 150; ++k) after.push_back(-1 - k);
        (void)tree.query_on_threads(q.lo, q.hi, after, threads);
        ASSERT_EQ(after.size(), 150 + serial.size());
        EXPECT_EQ(after[0], -1);
        EXPECT_EQ(after[149], -150);
        EXPECT_EQ(std::vector<int64_t>(after.begin() + 150, after.end()), std::vector<int64_t>(serial.begin(), serial.end()));
      }
    }
  }
}

TEST(BoxItemList, GrowsPastItsInlineBuffer) {
  box_item_list list;
  for (int i = 0; i < 1000; ++i) list.push_back(i * 3);
  ASSERT_EQ(list.size(), 1000);
  EXPECT_EQ(list[99], 297);
  EXPECT_EQ(list[999], 2997);
}

TEST(ADTReset, EmptiesTheTreeAndInitRefillsIt) {
  ADT tree;
  const double lo[3] = {0, 0, 0}, hi[3] = {1, 1, 1};
  ASSERT_EQ(tree.init(3, lo, hi), 3);
  tree.insert(lo, hi, 7);
  tree.reset();
  EXPECT_EQ(tree.dim(), 0);
  EXPECT_TRUE(tree.empty());
  box_item_list list;
  EXPECT_EQ(tree.query(lo, hi, list), 0);
  EXPECT_TRUE(list.empty());
  ASSERT_EQ(tree.init(3, lo, hi), 3);
  tree.insert(lo, hi, 9);
  tree.query(lo, hi, list);
  ASSERT_EQ(list.size(), 1);
  EXPECT_EQ(list[0], 9);
}

// The bulk build against insertion one by one: the same items in the same order and the same
// number of visited nodes for every query means the same tree.
TEST(ADT, BulkBuildOnThreadsIsTheTreeOfInsertionInItemOrder) {
  struct build_case {
    int dim, n, seed;
  } cases[] = {{3, 12000, 5}, {2, 6000, 17}, {3, 4095, 23}};
  for (const build_case& c : cases) {
    SCOPED_TRACE(c.dim * 100000 + c.n);
    int state = c.seed;
    std::vector<double> lo(static_cast<std::size_t>(3 * c.n)), hi(lo.size());
    for (int i = 0; i < c.n; ++i) {
      double* l = &lo[static_cast<std::size_t>(3 * i)];
      double* h = &hi[static_cast<std::size_t>(3 * i)];
      for (int a = 0; a < 3; ++a) {
        if (i % 5 == 0) {
          // A dense cluster: long equal paths and deep subtrees in one group.
          l[a] = 0.25 + lattice(state, 1 << 20) * 1e-3;
          h[a] = l[a] + 1e-5;
        } else if (i % 5 == 1) {
          // Coarse lattice: duplicates chain, and coordinates fall on the halving planes.
          l[a] = lattice(state, 8);
          h[a] = l[a] + lattice(state, 8) / 4;
        } else {
          l[a] = lattice(state, 1 << 30) * 1.2 - 0.1;  // partly outside the bounds
          h[a] = l[a] + lattice(state, 1000) * 0.01;
        }
      }
      if (i == 77) l[1] = std::nan("");
    }
    const double lower[3] = {0, 0, 0}, upper[3] = {1, 1, 1};
    ADT inserted;
    inserted.init(c.dim, lower, upper);
    for (int i = 0; i < c.n; ++i) inserted.insert(&lo[static_cast<std::size_t>(3 * i)], &hi[static_cast<std::size_t>(3 * i)], i);
    for (int run = 0; run < 8; ++run) {
      const int threads = run % 3 == 0 ? 1 : run % 3 == 1 ? 3 : 8;
      const bool in_place = run % 6 >= 3;  // the build that reads the boxes where they are
      // A build run by a worker of another stage, whose worker numbers are not unique: its
      // groups cannot share the workers' scratch.
      const bool nested = run >= 6;
      SCOPED_TRACE(threads * 100 + in_place * 10 + nested);
      ADT built;
      built.init(c.dim, lower, upper);
      auto build = [&]() {
        if (in_place) {
          built.build_in_place(c.n, lo.data(), hi.data(), 3 * sizeof(double), threads);
        } else {
          built.build(c.n, lo.data(), hi.data(), 3 * sizeof(double), threads);
        }
      };
      if (nested) {
        auto stage = [&](int first, int) {
          if (first == 0) build();
        };
        enumerate_chunks(2, 1, 2, stage);
      } else {
        build();
      }
      ASSERT_EQ(built.n_nodes(), c.n);
      int qstate = 99;
      for (int q = 0; q < 150; ++q) {
        double qlo[3], qhi[3];
        for (int a = 0; a < 3; ++a) {
          qlo[a] = q == 0 ? -1.0 : lattice(qstate, 1 << 20);
          qhi[a] = q == 0 ? 2.0 : qlo[a] + lattice(qstate, 100) * (q % 2 ? 0.002 : 0.05);
        }
        box_item_list a, b;
        const int va = inserted.query(qlo, qhi, a);
        const int vb = built.query(qlo, qhi, b);
        ASSERT_EQ(va, vb) << "query " << q;
        ASSERT_EQ(std::vector<int64_t>(a.begin(), a.end()), std::vector<int64_t>(b.begin(), b.end())) << "query " << q;
      }
    }
  }
}

// A built tree reads the caller's boxes in place and numbers its items by node; an insert after
// the build must take its own copy of the boxes first, so the tree answers the same once the
// caller's array is gone, and must keep the built items while it lists its own.
// Equal boxes share one path to the end: insertion hangs each below the one before, in a chain
// as long as the run. The bulk build must give that chain (the same items in the same order and
// the same visits), past the top levels and the call stack's depth alike, with the few other boxes
// placed around it.
TEST(ADT, BulkBuildOfARunOfEqualBoxesIsTheChainOfInsertion) {
  const int n = 4200;  // past the size a build splits into groups
  std::vector<double> lo(static_cast<std::size_t>(3 * n)), hi(lo.size());
  int state = 41;
  for (int i = 0; i < n; ++i) {
    for (int a = 0; a < 3; ++a) {
      const bool odd_one = i % 97 == 3;
      lo[static_cast<std::size_t>(3 * i + a)] = odd_one ? lattice(state, 1 << 16) : 0.3;
      hi[static_cast<std::size_t>(3 * i + a)] = lo[static_cast<std::size_t>(3 * i + a)] + (odd_one ? 0.01 : 0.001);
    }
  }
  const double lower[3] = {0, 0, 0}, upper[3] = {1, 1, 1};
  ADT inserted, built;
  inserted.init(3, lower, upper);
  for (int i = 0; i < n; ++i) inserted.insert(&lo[static_cast<std::size_t>(3 * i)], &hi[static_cast<std::size_t>(3 * i)], i);
  built.init(3, lower, upper);
  built.build(n, lo.data(), hi.data(), 3 * sizeof(double), 2);
  // The run's own box, everything, and a box beside the run.
  const double queries[][6] = {
      {0.3, 0.3, 0.3, 0.3, 0.3, 0.3}, {0.0, 0.0, 0.0, 1.0, 1.0, 1.0}, {0.5, 0.5, 0.5, 0.9, 0.9, 0.9}};
  for (const auto& q : queries) {
    box_item_list a, b;
    const int va = inserted.query(q, q + 3, a);
    ASSERT_EQ(built.query(q, q + 3, b), va);
    EXPECT_EQ(std::vector<int64_t>(a.begin(), a.end()), std::vector<int64_t>(b.begin(), b.end()));
  }
}

TEST(ADT, InsertAfterABuildKeepsAnswersWhenTheBuiltBoxesAreOverwritten) {
  for (int n : {500, 5000}) {  // the one-by-one and the threaded build
    SCOPED_TRACE(n);
    int state = 41 + n;
    std::vector<stored_box> boxes(static_cast<std::size_t>(n));
    for (stored_box& b : boxes) {
      for (int a = 0; a < 3; ++a) {
        const double x = lattice(state, 64), y = lattice(state, 64);
        b.lo[a] = std::min(x, y);
        b.hi[a] = std::max(x, y);
      }
    }
    const double lower[3] = {0, 0, 0}, upper[3] = {1, 1, 1};
    ADT tree;
    tree.init(3, lower, upper);
    std::vector<stored_box> built = boxes;
    tree.build_in_place(n, built[0].lo, built[0].hi, sizeof(stored_box), 3);
    constexpr int64_t inserted_item = 1000000;
    for (int k = 0; k < 40; ++k) {
      stored_box b;
      for (int a = 0; a < 3; ++a) {
        b.lo[a] = lattice(state, 64) * 0.5;
        b.hi[a] = b.lo[a] + 0.25;
      }
      tree.insert(b.lo, b.hi, inserted_item + k);
      boxes.push_back(b);
    }
    for (stored_box& b : built) {
      for (int a = 0; a < 3; ++a) b.lo[a] = b.hi[a] = 5.0;  // far outside every query
    }
    ASSERT_EQ(tree.n_nodes(), static_cast<int>(boxes.size()));
    for (int q = 0; q < 200; ++q) {
      stored_box query;
      for (int a = 0; a < 3; ++a) {
        const double x = lattice(state, 64), y = lattice(state, 64);
        query.lo[a] = std::min(x, y);
        query.hi[a] = std::max(x, y);
      }
      box_item_list list;
      tree.query(query.lo, query.hi, list);
      std::vector<int64_t> expected;
      for (std::size_t i = 0; i < boxes.size(); ++i) {
        if (!closed_overlap(boxes[i], query.lo, query.hi)) continue;
        const auto at = static_cast<int64_t>(i);
        expected.push_back(at < n ? at : inserted_item + at - n);
      }
      ASSERT_EQ(sorted_items(list), expected) << "query " << q;
    }
  }
}

// A subtree is skipped by the extent of its boxes, kept in floats: the extent must round
// outwards so that a box whose scaled face is no float, touched exactly by the query's face, is
// still found. Each way of filling the tree against brute force.
TEST(ADT, SkippedSubtreesHoldNoOverlappingBoxWhateverTheRounding) {
  struct extent_case {
    const char* name;
    double lower, upper;  // the tree's bounds on every axis
    int steps;            // the lattice of box and query faces
  } cases[] = {
      {"scaled faces that are no float", -0.3, 1.4, 10},
      {"thirds", 0.0, 1.0, 3},
      {"thirds, bounds that scale by no float", -1.0 / 7.0, 1.0 + 1.0 / 7.0, 3},
  };
  enum fill { by_insert, by_build, by_build_in_place };
  for (const extent_case& c : cases) {
    for (const int n : {700, 4200}) {  // below and above the size of the threaded build
      for (const fill how : {by_insert, by_build, by_build_in_place}) {
        SCOPED_TRACE(std::string(c.name) + ", n " + std::to_string(n) + ", fill " + std::to_string(how));
        int state = 13 + n + c.steps;
        std::vector<stored_box> boxes(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
          stored_box& b = boxes[static_cast<std::size_t>(i)];
          for (int a = 0; a < 3; ++a) {
            const double x = lattice(state, c.steps), y = lattice(state, c.steps);
            b.lo[a] = std::min(x, y);
            b.hi[a] = std::max(x, y);
          }
        }
        const double lower[3] = {c.lower, c.lower, c.lower}, upper[3] = {c.upper, c.upper, c.upper};
        ADT tree;
        tree.init(3, lower, upper);
        if (how == by_insert) {
          for (int i = 0; i < n; ++i) tree.insert(boxes[i].lo, boxes[i].hi, i);
        } else if (how == by_build) {
          tree.build(n, boxes[0].lo, boxes[0].hi, sizeof(stored_box), 3);
        } else {
          tree.build_in_place(n, boxes[0].lo, boxes[0].hi, sizeof(stored_box), 3);
        }
        for (int q = 0; q < 120; ++q) {
          stored_box query;
          for (int a = 0; a < 3; ++a) {
            const double x = lattice(state, c.steps), y = lattice(state, c.steps);
            query.lo[a] = std::min(x, y);
            query.hi[a] = q % 3 == 0 ? query.lo[a] : std::max(x, y);  // flat queries touch most
          }
          box_item_list list;
          tree.query(query.lo, query.hi, list);
          std::vector<int64_t> expected;
          for (int i = 0; i < n; ++i)
            if (closed_overlap(boxes[static_cast<std::size_t>(i)], query.lo, query.hi)) expected.push_back(i);
          ASSERT_EQ(sorted_items(list), expected) << "query " << q;
        }
      }
    }
  }
}

// A box with a bound that is no number meets every query on that axis; where the walk reaches
// it, it is reported, so it must keep the extents above it open. Here it sits below a small box
// far from the query, whose extent alone would close the way to it.
TEST(ADT, ABoxWithANoNumberBoundKeepsItsSubtreeOpen) {
  ADT tree;
  const double lower[3] = {0, 0, 0}, upper[3] = {1, 1, 1};
  tree.init(3, lower, upper);
  const double root[6] = {0.8, 0.8, 0.8, 0.9, 0.9, 0.9};
  const double small[6] = {0.1, 0.1, 0.1, 0.12, 0.12, 0.12};
  const double open_x[6] = {0.15, 0.3, 0.3, std::nan(""), 0.4, 0.4};
  // The small box goes left of the root (x minimum below 0.5), the open one left again and then
  // below the small box.
  tree.insert(root, root + 3, 0);
  tree.insert(small, small + 3, 1);
  tree.insert(open_x, open_x + 3, 2);
  const double qlo[3] = {0.6, 0.35, 0.35}, qhi[3] = {0.7, 0.36, 0.36};
  box_item_list list;
  tree.query(qlo, qhi, list);
  ASSERT_EQ(list.size(), 1);
  EXPECT_EQ(list[0], 2);
}

// The point of the extents: a query beside a cluster of boxes stops at the root, where the
// halvings' regions alone would walk down many levels before they part from it.
TEST(ADT, AQueryBesideEveryBoxVisitsOnlyTheRoot) {
  for (const bool built : {false, true}) {
    SCOPED_TRACE(built);
    int state = 71;
    const int n = 5000;
    std::vector<stored_box> boxes(static_cast<std::size_t>(n));
    for (stored_box& b : boxes) {
      for (int a = 0; a < 3; ++a) {
        b.lo[a] = 0.1 + lattice(state, 1000) * 0.02;
        b.hi[a] = b.lo[a] + 0.01;
      }
    }
    const double lower[3] = {0, 0, 0}, upper[3] = {1, 1, 1};
    ADT tree;
    tree.init(3, lower, upper);
    if (built) {
      tree.build(n, boxes[0].lo, boxes[0].hi, sizeof(stored_box), 3);
    } else {
      for (int i = 0; i < n; ++i) tree.insert(boxes[i].lo, boxes[i].hi, i);
    }
    const double qlo[3] = {0.4, 0.4, 0.4}, qhi[3] = {0.45, 0.45, 0.45};
    box_item_list list;
    EXPECT_EQ(tree.query(qlo, qhi, list), 1);
    EXPECT_TRUE(list.empty());
    // Next to the cluster on one axis only: still nothing below the root.
    const double slo[3] = {0.135, 0.1, 0.1}, shi[3] = {0.2, 0.2, 0.2};
    list.clear();
    EXPECT_EQ(tree.query(slo, shi, list), 1);
    EXPECT_TRUE(list.empty());
  }
}

}  // namespace
}  // namespace gridbrick
