// The memory probe: blocks counted up to its limit, the lines it prints, and modes that do nothing.
#include <gtest/gtest.h>

#include <string>

#include "utils/memory_probe.h"

namespace gridbrick {
namespace {

TEST(MemoryProbe, CountsBlocksUpToItsLimitAndSaysSo) {
  const struct {
    int mode, limit;
    int got;
    const char* said;
  } cases[] = {
      {0, 30, 30, "10 20 30 "},
      {1, 25, 20, "10 20 \nGot 20 Mb in 10 Mb chunks\n"},
      {1, 5, 0, "\nGot 0 Mb in 10 Mb chunks\n"},
      {2, 30, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode * 100 + c.limit);
    testing::internal::CaptureStdout();
    const int got = memory_probe("test", c.mode, c.limit);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.said);
    EXPECT_EQ(got, c.got);
  }
}

}  // namespace
}  // namespace gridbrick
