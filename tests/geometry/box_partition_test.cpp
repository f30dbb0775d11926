// Splitting boxes into two groups for the box trees.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geometry/box_partition.h"

namespace gridbrick {
namespace {

// Each box takes six floats, the low corner and then the high corner. Box i covers i to i + 1
// along x, so neighbours share a face.
std::vector<float> unit_boxes_along_x(int n) {
  std::vector<float> b;
  for (int i = 0; i < n; ++i) b.insert(b.end(), {float(i), 0, 0, float(i) + 1, 1, 1});
  return b;
}

TEST(BoxPartition, TwoBoxesSplitIntoOneAndOne) {
  auto b = unit_boxes_along_x(2);
  int order[2];
  EXPECT_EQ(partition_boxes(2, b.data(), order), 1);
  EXPECT_NE(order[0], order[1]);
}

TEST(BoxPartition, OneBoxIsTooFewAndLeavesTheOrderAlone) {
  auto b = unit_boxes_along_x(1);
  // The 42 is a marker that shows whether the refused call wrote to the order.
  int order[1] = {42};
  testing::internal::CaptureStdout();
  EXPECT_EQ(partition_boxes(1, b.data(), order), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "too few boxes in partition boxes\n");
  EXPECT_EQ(order[0], 42);
}

// With identical boxes no cut separates them better than another, so the expected 4 pins down how
// a tie is settled: four boxes, then one.
TEST(BoxPartition, EqualBoxesCutNearestTheEnd) {
  std::vector<float> b;
  for (int i = 0; i < 5; ++i) b.insert(b.end(), {0, 0, 0, 1, 0, 0});
  int order[5];
  EXPECT_EQ(partition_boxes(5, b.data(), order), 4);
}

TEST(BoxPartition, SeparatedClustersSplitBetweenThem) {
  std::vector<float> b;
  for (int i = 0; i < 3; ++i) b.insert(b.end(), {100.0f + i, 0, 0, 100.5f + i, 0.5f, 0.5f});
  for (int i = 0; i < 3; ++i) b.insert(b.end(), {float(i), 0, 0, float(i) + 0.5f, 0.5f, 0.5f});
  int order[6];
  int s = partition_boxes(6, b.data(), order);
  ASSERT_EQ(s, 3);
  // Boxes 0 to 2 were added at x = 100 and up, so an index below 3 means the far cluster. Either
  // cluster may come first, but the first three entries must agree.
  bool first_far = order[0] < 3;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(order[i] < 3, first_far);
}

TEST(BoxPartition, NanBoxesGiveTheIdentityAndHalf) {
  std::vector<float> b;
  for (int i = 0; i < 4; ++i) b.insert(b.end(), {NAN, NAN, NAN, NAN, NAN, NAN});
  int order[4];
  EXPECT_EQ(partition_boxes(4, b.data(), order), 2);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(order[i], i);
}

}  // namespace
}  // namespace gridbrick
