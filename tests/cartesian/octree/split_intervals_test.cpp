// Which grid intervals are split: all at the middle before refinement, those with folding cut
// cells afterwards, and those a grid file's station falls well inside.
#include "cartesian/octree/split_intervals.h"

#include <gtest/gtest.h>

#include <cmath>

namespace gridbrick {
namespace {

split_grid grid_of(std::vector<int> x, std::vector<int> y, std::vector<int> z, int level) {
  split_grid g;
  g.level = level;
  g.divisions[0] = std::move(x);
  g.divisions[1] = std::move(y);
  g.divisions[2] = std::move(z);
  return g;
}

TEST(SplitIntervals, BeforeRefinementEveryIntervalSplitsAtItsMiddle) {
  const split_grid g = grid_of({0, 4, 10}, {0, 3}, {0, 1, 2, 7}, 0);
  split_choice c;
  EXPECT_EQ(choose_split_intervals(g, c), 0);
  EXPECT_EQ(c.flags[0], (std::vector<int>{1, 1}));
  EXPECT_EQ(c.positions[0], (std::vector<int>{2, 7}));
  EXPECT_EQ(c.positions[1], (std::vector<int>{1}));
  EXPECT_EQ(c.positions[2], (std::vector<int>{0, 1, 4}));
  EXPECT_EQ(c.counts[0], 2);
  EXPECT_EQ(c.counts[2], 3);
}

// Folding only along x from 4 to 10 at y = 3, z = 2: the first edge asked there answers.
int fold_at_x(const int lo[3], const int hi[3], void* asked) {
  ++*static_cast<int*>(asked);
  if (lo[0] == 4 && hi[0] == 10 && lo[1] == 3 && lo[2] == 2) return 6;
  return -1;
}

TEST(SplitIntervals, AfterRefinementOnlyFoldingIntervalsSplit) {
  split_grid g = grid_of({0, 4, 10}, {0, 3}, {0, 2}, 2);
  int asked = 0;
  g.edge_split_position = fold_at_x;
  g.context = &asked;
  split_choice c;
  EXPECT_EQ(choose_split_intervals(g, c), 0);
  EXPECT_EQ(c.flags[0], (std::vector<int>{0, 1}));
  EXPECT_EQ(c.positions[0], (std::vector<int>{0, 6}));
  EXPECT_EQ(c.counts[0], 1);
  EXPECT_EQ(c.counts[1], 0);
  EXPECT_EQ(c.counts[2], 0);
  EXPECT_EQ(c.flags[1], (std::vector<int>{0}));
  // x: 2 intervals x 4 lines; y: 1 x 4 (lines of z then x); z: 1 x 6.
  EXPECT_EQ(asked, 8 + 6 + 6);
}

int identity_grid(double x, int) { return static_cast<int>(std::lround(x)); }

TEST(SplitIntervals, StationsSplitOnlyWellInsideAnInterval) {
  const split_grid g = grid_of({0, 100}, {0, 100}, {0, 100}, 1);
  struct station_case {
    double at;
    int flag;
  };
  const station_case cases[] = {{3, 0}, {97, 0}, {50, 1}, {0, 0}};
  for (const station_case& sc : cases) {
    SCOPED_TRACE(sc.at);
    std::vector<double> stations[3] = {{-1, sc.at, 101}, {-1, 101}, {-1, 40, 101}};
    split_choice c;
    EXPECT_EQ(split_intervals_at_stations(g, stations, identity_grid, c), 0);
    EXPECT_EQ(c.flags[0][0], sc.flag);
    EXPECT_EQ(c.counts[0], sc.flag);
    if (sc.flag) {
      EXPECT_EQ(c.positions[0][0], 50);
    }
    EXPECT_EQ(c.counts[1], 0) << "outer stations never split";
    EXPECT_EQ(c.positions[2][0], 40);
  }
}

}  // namespace
}  // namespace gridbrick
