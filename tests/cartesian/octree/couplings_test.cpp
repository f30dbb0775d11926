// Attached cell data (face lists of the couplings, volume fractions) and the grid order of
// coupling nodes.
#include <gtest/gtest.h>

#include "cartesian/cart_mesh.h"
#include "cartesian/octree/coupling_data.h"
#include "cartesian/octree/couplings.h"
#include "cartesian/modes/pure_cart/vof_data.h"

namespace gridbrick {
namespace {

// Attaches volume fractions and coupling faces to a bare Hex and reads them back through its data
// pointer, then sorts the nodes of two cell sides into grid order. The kind() of a record is
// checked before the cast to its type, and each test that attaches data deletes it at the end. The
// node sort works in place and reports how many distinct positions lie along each direction of the
// side.
TEST(VOFData, SecondSetKeepsOneRecordWithTheNewValues) {
  Hex h{};
  hex_set_vof(&h, 3, 0.25);
  AppData* first = h.data;
  hex_set_vof(&h, 7, 0.1);
  ASSERT_EQ(h.data, first);
  ASSERT_EQ(h.data->kind(), 2);
  auto* v = static_cast<VOFData*>(h.data);
  EXPECT_EQ(v->material, 7);
  // 0.1 has no exact binary form, so the expected value is rounded to float before the exact
  // comparison.
  EXPECT_EQ(v->fraction, static_cast<float>(0.1));
  h.delete_attached_data();
}

TEST(CouplingData, FacesCollectPerSide) {
  Hex h{};
  // The faces keep the order in which they were added: the ninth, at index 8, is 100 + 8 = 108.
  for (int f = 0; f < 9; ++f) hex_add_coupling_face(&h, 0, 1, 100 + f);
  hex_add_coupling_face(&h, 2, 0, 5);
  ASSERT_EQ(h.data->kind(), 1);
  auto* cd = static_cast<CouplingData*>(h.data);
  EXPECT_EQ(cd->counts[0][1], 9);
  EXPECT_EQ(cd->lists[0][1][8], 108);
  EXPECT_EQ(cd->counts[2][0], 1);
  EXPECT_EQ(cd->counts[1][0], 0);
  EXPECT_EQ(cd->lists[1][0], nullptr);
  h.delete_attached_data();
}

TEST(CouplingNodes, RatioTwoSideSortsIntoTwoByTwoAgainstThreeByThree) {
  // High x side of a cell of size 4 at the origin, split into four fine faces of size 2.
  int coarse[4][3] = {{4, 4, 4}, {4, 0, 0}, {4, 4, 0}, {4, 0, 4}};
  int fine[16][3];
  int k = 0;
  for (int fj = 0; fj < 2; ++fj)
    for (int fk = 0; fk < 2; ++fk)
      for (int c = 0; c < 4; ++c) {
        fine[k][0] = 4;
        // The low bit of c steps in y and the high bit in z: fj = 1, fk = 0, c = 3 gives (4, 4,
        // 2). The 16 entries cover only 9 positions, with the centre (2, 2) present four times.
        fine[k][1] = 2 * fj + 2 * (c & 1);
        fine[k][2] = 2 * fk + 2 * (c >> 1);
        ++k;
      }
  int nc[2], nf[2];
  sort_coupling_nodes(coarse, 4, fine, 16, nc, nf, 0);
  EXPECT_EQ(nc[0], 2);
  EXPECT_EQ(nc[1], 2);
  EXPECT_EQ(nf[0], 3);
  EXPECT_EQ(nf[1], 3);
  // y major, then z.
  const int want[4][2] = {{0, 0}, {0, 4}, {4, 0}, {4, 4}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(coarse[i][1], want[i][0]);
    EXPECT_EQ(coarse[i][2], want[i][1]);
  }
  // Repeated nodes stay in the array, so neighbours may be equal in both y and z.
  for (int i = 1; i < 16; ++i)
    EXPECT_TRUE(fine[i - 1][1] < fine[i][1] || (fine[i - 1][1] == fine[i][1] && fine[i - 1][2] <= fine[i][2]));
}

TEST(CouplingNodes, SideSplitAlongOneAxisGivesThreeByTwo) {
  int coarse[4][3] = {{0, 0, 0}, {0, 4, 0}, {0, 0, 4}, {0, 4, 4}};
  // Two fine faces split the side in y only: y takes 0, 2 and 4, z only 0 and 4.
  int fine[8][3] = {{0, 0, 0}, {0, 2, 0}, {0, 0, 4}, {0, 2, 4}, {0, 2, 0}, {0, 4, 0}, {0, 2, 4}, {0, 4, 4}};
  int nc[2], nf[2];
  sort_coupling_nodes(coarse, 4, fine, 8, nc, nf, 0);
  EXPECT_EQ(nf[0], 3);
  EXPECT_EQ(nf[1], 2);
}

}  // namespace
}  // namespace gridbrick
