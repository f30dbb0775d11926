// The system's available-memory figure, its test stand-in, and the allowance of the pools.
#include "utils/available_memory.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "utils/gridbrick_error.h"

namespace gridbrick {
namespace {

TEST(AvailableMemory, ReadsMemAvailableFromTheSystemText) {
  struct meminfo_case {
    const char* text;
    int64_t bytes;
  };
  const meminfo_case cases[] = {
      {"MemTotal:       24000000 kB\nMemFree:   100 kB\nMemAvailable:   2048 kB\n", 2048 * 1024},
      {"MemAvailable: 0 kB\n", 0},
      {"MemTotal: 10 kB\nMemFree: 5 kB\n", -1},        // an old kernel without the line
      {"XMemAvailable: 7 kB\nMemAvailable: 3 kB\n", 3 * 1024},  // only a whole key counts
      {"MemAvailable: lots\n", -1},
      {"MemAvailable: 12 MB\n", -1},
      {"MemAvailable: -5 kB\n", -1},
      {"MemAvailable: 99999999999999999999 kB\n", -1},
      {"", -1},
  };
  for (const meminfo_case& c : cases) EXPECT_EQ(parse_mem_available(c.text), c.bytes) << c.text;
  EXPECT_EQ(parse_mem_available(nullptr), -1);
}

TEST(AvailableMemory, TheOverrideStandsInOnlyForAPositiveCount) {
  ASSERT_EQ(setenv(available_bytes_override, "123456", 1), 0);
  EXPECT_EQ(available_memory_bytes(), 123456);
  // A malformed setting falls back to the system's figure, which is never that count.
  for (const char* bad : {"0", "-1", "12abc", "", "lots"}) {
    ASSERT_EQ(setenv(available_bytes_override, bad, 1), 0);
    EXPECT_NE(available_memory_bytes(), 123456) << bad;
    EXPECT_NE(available_memory_bytes(), 0) << bad;
  }
  ASSERT_EQ(unsetenv(available_bytes_override), 0);
}

TEST(PoolAllowance, GrowthPastTheAllowanceIsAnOutOfMemoryStop) {
  set_pool_allowance(1000);
  EXPECT_NO_THROW(charge_pool_growth(600));
  EXPECT_THROW(charge_pool_growth(600), out_of_memory_error);
  // The refused request took nothing: what is left can still be used.
  EXPECT_NO_THROW(charge_pool_growth(400));
  EXPECT_THROW(charge_pool_growth(1), out_of_memory_error);
  {
    const pool_allowance_scope scope;
    set_pool_allowance(10);
  }
  // Leaving the scope lifts the limit.
  EXPECT_NO_THROW(charge_pool_growth(std::size_t(1) << 40));
}

}  // namespace
}  // namespace gridbrick
