// The near-point search of the dual vertices over many chunks of points: groups of points within
// the tolerance, spread over the chunks and across box borders, join to the first of each group
// in sorted order, and the joins and their order are the same at any thread count.
#include "cartesian/dual/near_points.h"

#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace gridbrick {
namespace {

struct join_log {
  std::vector<std::pair<int, int>> joins;  // (first cell, joined cell) in the order asked
  std::vector<std::pair<int, int>> refused;
  int asked_after_join = 0;  // asks that name a point already joined
};

// Points on a grid of spacing 1 (cell numbers scrambled), every 97th with two more points within
// the tolerance, one of them across a box border; near refuses the pairs whose cells add to a
// multiple of 5, so a refused point may still join a later first.
join_log run(int threads) {
  constexpr int n_sites = 5 * near_point_chunk;
  constexpr double tolerance = 1e-6;
  std::vector<dual_point> points;
  int cell = 0;
  auto add = [&](double x, double y, double z) {
    points.push_back({{}, vec3(x, y, z), (cell * 7919) % (3 * n_sites)});
    ++cell;
  };
  for (int s = 0; s < n_sites; ++s) {
    const double x = s % 40, y = (s / 40) % 40, z = s / 1600;
    add(x, y, z);
    if (s % 97 == 0) {
      add(x + 0.4 * tolerance, y, z);
      add(x - 0.3 * tolerance, y + 0.2 * tolerance, z);  // below the box border at x
    }
  }
  const double lo[3] = {-1, -1, -1};
  join_log log;
  std::vector<bool> joined(3 * n_sites, false);
  visit_near_points(
      points, lo, tolerance,
      [&](int first, int other) {
        if (joined[size_t(first)] || joined[size_t(other)]) ++log.asked_after_join;
        const bool join = (first + other) % 5 != 0;
        if (join) joined[size_t(other)] = true;
        (join ? log.joins : log.refused).emplace_back(first, other);
        return join;
      },
      threads);
  return log;
}

TEST(NearPoints, GroupsJoinTheFirstInSortedOrderAtAnyThreadCount) {
  const join_log one = run(1);
  // Every group of three: two pairs asked for its first, and the pair of the other two when the
  // first refused one of them.
  const int groups = (5 * near_point_chunk + 96) / 97;
  EXPECT_GE(long(one.joins.size() + one.refused.size()), 2L * groups);
  EXPECT_GT(one.refused.size(), 0u);
  EXPECT_GT(one.joins.size(), size_t(groups));
  // A point joined meets no other.
  EXPECT_EQ(one.asked_after_join, 0);
  for (int threads : {2, 4, 8}) {
    const join_log many = run(threads);
    EXPECT_EQ(many.joins, one.joins) << threads;
    EXPECT_EQ(many.refused, one.refused) << threads;
  }
}

}  // namespace
}  // namespace gridbrick
