// The selective split of the pure Cartesian grid in process: every interval at its integer middle
// before any refinement, afterwards only the intervals a thin wall crosses; the thin-wall test of
// a grid edge (two walls facing each other inside one cell, against one wall), and "Nothing to
// split" leaving the grid as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cartesian/modes/pure_cart/pure_grid.h"
#include "geometry/model.h"
#include "mesher_fixture.h"
#include "octree_models.h"
#include "utils/family_table.h"

namespace gridbrick {
namespace {

class SelectiveSplit : public test_models::MesherTest {
 protected:
  void SetUp() override {
    MesherTest::SetUp();
    ASSERT_TRUE(pj_model_ensure());
    wall_ = family_number("WALL", nullptr, 1);
    set_box(0.0, 1.0);
    mesh_->resolved.volume_family_mode = 0;
    mesh_->resolved.volume_family_number = wall_;
  }
  void TearDown() override {
    MesherTest::TearDown();
    clear_family_table();
  }
  // Walls in the planes x = at across the whole box; facing[i] turns wall i's normal to -x.
  void walls(const std::vector<double>& at, const std::vector<bool>& facing) {
    test_models::soup s;
    for (size_t i = 0; i < at.size(); ++i) {
      const int a = s.add_point(at[i], -1, -1), b = s.add_point(at[i], 2, -1), c = s.add_point(at[i], -1, 2),
                d = s.add_point(at[i], 2, 2);
      if (facing[i]) {
        s.add_tri(a, d, b, wall_);
        s.add_tri(a, c, d, wall_);
      } else {
        s.add_tri(a, b, d, wall_);
        s.add_tri(a, d, c, wall_);
      }
    }
    test_models::install(*mesh_, s);
  }
  // Levels 0 to `last` as the refinement loop builds them (cut cells keep code 1, as they have
  // while the levels are made).
  static void levels(PureCartGrid& g, int last) {
    g.maxref = 10;
    ASSERT_EQ(g.build_level0(), 0);
    while (g.level <= last) {
      g.split_all();
      ASSERT_EQ(g.classify_level(), 0);
      ++g.level;
    }
  }
  int wall_ = -1;
};

TEST_F(SelectiveSplit, BeforeAnyLevelEveryIntervalSplitsAtItsIntegerMiddle) {
  PureCartGrid g(*mesh_);
  g.ncarts = 1;
  for (int a = 0; a < 3; ++a) {
    g.nijk[a] = 1;
    g.range[a] = 5;
    g.stations[a] = {0, 5};
  }
  g.codes = {6};
  g.level = 0;
  EXPECT_EQ(g.split_carts(1), 7u);
  for (int a = 0; a < 3; ++a) EXPECT_EQ(g.stations[a], (std::vector<int32_t>{0, 2, 5})) << a;
  EXPECT_EQ(g.codes, std::vector<uint8_t>(8, 6));
  // The split of every cell does the same to a second level.
  EXPECT_EQ(g.split_carts(0), 56u);
  EXPECT_EQ(g.stations[1], (std::vector<int32_t>{0, 1, 2, 3, 5}));
}

TEST_F(SelectiveSplit, AThinWallSplitsOnlyTheIntervalItCrosses) {
  // 4 x 4 x 4 cells of 1/4: walls at x = 0.55 (normal +x) and 0.6 (normal -x) both in layer 2.
  walls({0.55, 0.6}, {false, true});
  PureCartGrid g(*mesh_);
  levels(g, 2);
  ASSERT_EQ(g.nijk[0], 4);
  const int32_t s2 = g.stations[0][2], s3 = g.stations[0][3];
  const int lo[3] = {2, 1, 1}, hi[3] = {3, 1, 1};
  EXPECT_EQ(g.thin_wall_split(lo, hi), static_cast<int>(s2 + 0.5 * (s3 - s2)));
  // Along y the same cells hold no normal component: no thin wall.
  const int ylo[3] = {2, 1, 1}, yhi[3] = {2, 2, 1};
  EXPECT_EQ(g.thin_wall_split(ylo, yhi), -1);
  uint64_t cells[4];
  EXPECT_EQ(g.edge_cells(lo, hi, cells), 4);
  const int corner_lo[3] = {2, 0, 0}, corner_hi[3] = {3, 0, 0};
  EXPECT_EQ(g.edge_cells(corner_lo, corner_hi, cells), 1);

  ASSERT_GT(g.level, 0);
  EXPECT_EQ(g.split_carts(1), 16u);
  EXPECT_EQ(g.nijk[0], 5);
  EXPECT_EQ(g.nijk[1], 4);
  EXPECT_EQ(g.nijk[2], 4);
  EXPECT_EQ(g.stations[0][3], static_cast<int32_t>(s2 + 0.5 * (s3 - s2)));
  // Both walls lie below the new line: the upper half of the cut layer touches no triangle and is
  // no cut cell.
  for (int j = 0; j < 4; ++j)
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(g.codes[g.index3d(2, j, k)], CART_INTERSECTED) << j << " " << k;
      EXPECT_NE(g.codes[g.index3d(3, j, k)], CART_INTERSECTED) << j << " " << k;
      EXPECT_EQ(g.xcart(g.index3d(3, j, k)), nullptr);
    }
}

TEST_F(SelectiveSplit, SurfacesFacingOneWayLeaveNothingToSplit) {
  walls({0.55, 0.6}, {false, false});
  PureCartGrid g(*mesh_);
  levels(g, 2);
  const int lo[3] = {2, 1, 1}, hi[3] = {3, 1, 1};
  EXPECT_EQ(g.thin_wall_split(lo, hi), -1);
  const std::vector<uint8_t> before = g.codes;
  EXPECT_EQ(g.split_carts(1), 0u);
  EXPECT_NE(log().find("Nothing to split\n"), std::string::npos);
  EXPECT_EQ(g.codes, before);
  EXPECT_EQ(g.nijk[0], 4);
}

}  // namespace
}  // namespace gridbrick
