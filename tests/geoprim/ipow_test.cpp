// Integer powers by repeated squaring.
#include "geoprim/ipow.h"

#include <gtest/gtest.h>

#include <climits>

namespace gridbrick {
namespace {

TEST(Ipow, PowersAndReciprocals) {
  EXPECT_EQ(ipow(10, 0), 1);
  EXPECT_EQ(ipow(10, 9), 1e9);
  EXPECT_EQ(ipow(2, -3), 0.125);
  EXPECT_EQ(ipow(-3, 3), -27);
  EXPECT_EQ(ipow(1, INT_MIN), 1);
  EXPECT_EQ(ipow(2, 62), 4611686018427387904.0);
}

}  // namespace
}  // namespace gridbrick
