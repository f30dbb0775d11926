// The model allocator: minimum block size, null handling and the byte count.
#include <gtest/gtest.h>

#include <cstring>

#include "geometry/proj_malloc.h"

namespace gridbrick {
namespace {

// A request for zero bytes is served as one byte, so the pointer can be written through and the
// counter rises by 1.
TEST(ProjMalloc, ZeroBytesGiveAUsableByteAndCountOne) {
  uint64_t before = proj_bytes_requested();
  char* p = static_cast<char*>(proj_malloc(0));
  ASSERT_NE(p, nullptr);
  p[0] = 'x';
  EXPECT_EQ(proj_bytes_requested() - before, 1u);
  proj_free(p);
}

TEST(ProjMalloc, ReallocOfNullAllocates) {
  char* p = static_cast<char*>(proj_realloc(nullptr, 16));
  ASSERT_NE(p, nullptr);
  std::memset(p, 7, 16);
  p = static_cast<char*>(proj_realloc(p, 32));
  EXPECT_EQ(p[15], 7);
  proj_free(p);
  proj_free(nullptr);
}

// The counter adds up proj_malloc requests only: 10 + 20 = 30. Growing a block to 100 adds
// nothing, and freeing takes nothing away.
TEST(ProjMalloc, FreesAndReallocationsDoNotChangeTheCount) {
  uint64_t before = proj_bytes_requested();
  void* a = proj_malloc(10);
  void* b = proj_malloc(20);
  a = proj_realloc(a, 100);
  proj_free(a);
  proj_free(b);
  EXPECT_EQ(proj_bytes_requested() - before, 30u);
}

}  // namespace
}  // namespace gridbrick
