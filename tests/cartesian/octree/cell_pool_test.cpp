// The record pools: records taken ahead of time on the worker threads are handed out exactly as
// plain allocation hands them out, and their pages are in memory before the first record is used.
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "../../support/mapping_flags.h"
#include "cartesian/octree/cell_pool.h"

namespace gridbrick {
namespace {

struct pooled_record {
  unsigned char bytes[24];
};
// Small chunks, so that a short script crosses many chunk borders.
constexpr std::size_t small_chunk = 1000;
using small_pool = record_pool<pooled_record, small_chunk>;

// One step of a script: allocate n records, release the k-th live record (counted from the
// newest), or reserve room for n records on the given threads.
struct pool_step {
  char op;  // 'a', 'r' or 'R'
  std::size_t n;
  int threads;
};

// What each allocation got, in a form that two pools can be compared by: the number of the
// released record it reuses, or "fresh" with the fresh record's place relative to the one before
// (contiguous in a chunk or not).
std::vector<std::string> run_script(small_pool& pool, const std::vector<pool_step>& script, bool with_reserve) {
  std::vector<std::string> out;
  std::vector<void*> live;
  std::map<void*, std::size_t> released;  // record -> its number in the allocation order
  std::map<void*, std::size_t> number;
  std::size_t count = 0;
  const unsigned char* last_fresh = nullptr;
  for (const pool_step& s : script) {
    if (s.op == 'R') {
      if (with_reserve) pool.reserve(s.n, s.threads);
      continue;
    }
    if (s.op == 'r') {
      if (live.size() <= s.n) continue;
      void* p = live[live.size() - 1 - s.n];
      live.erase(live.end() - 1 - static_cast<std::ptrdiff_t>(s.n));
      released[p] = number[p];
      pool.release(p);
      continue;
    }
    for (std::size_t k = 0; k < s.n; ++k) {
      void* p = pool.allocate();
      auto reused = released.find(p);
      if (reused != released.end()) {
        out.push_back("reuse " + std::to_string(reused->second));
        released.erase(reused);
      } else {
        const auto* b = static_cast<const unsigned char*>(p);
        out.push_back(last_fresh && b == last_fresh + sizeof(pooled_record) ? "next" : "new chunk");
        last_fresh = b;
      }
      number[p] = count++;
      live.push_back(p);
    }
  }
  return out;
}

TEST(RecordPool, ReservedRoomHandsOutWhatPlainAllocationHandsOut) {
  const std::vector<std::vector<pool_step>> scripts = {
      // Room reserved up front, larger than one chunk, used up and then passed.
      {{'R', 3500, 3}, {'a', 4200, 0}},
      // Room asked for while the current chunk still has some and the free list holds records.
      {{'a', 1500, 0}, {'r', 3, 0}, {'r', 0, 0}, {'r', 700, 0}, {'R', 2600, 2}, {'a', 2610, 0}},
      // A request the free list and the current chunk already cover takes nothing; two requests
      // in a row; room left over when the pool is emptied.
      {{'a', 10, 0}, {'R', 5, 4}, {'a', 5, 0}, {'R', 1200, 1}, {'R', 4000, 8}, {'a', 1300, 0}, {'r', 2, 0},
       {'a', 1, 0}},
  };
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    SCOPED_TRACE(i);
    small_pool plain, reserved;
    const std::vector<std::string> a = run_script(plain, scripts[i], false);
    const std::vector<std::string> b = run_script(reserved, scripts[i], true);
    EXPECT_EQ(a, b);
    reserved.release_all();
    // After release_all the pool starts again from nothing, also when the workers freed the
    // chunks (the reserved ones not yet in use among them).
    EXPECT_EQ(run_script(reserved, scripts[i], true), a);
    for (const int threads : {2, 4}) {
      reserved.release_all(threads);
      EXPECT_EQ(run_script(reserved, scripts[i], true), a) << threads << " threads";
    }
  }
}

TEST(HugePageStorage, LargeBlocksAreAlignedToHugePagesButDoNotAskForThem) {
  constexpr std::size_t huge = std::size_t(2) << 20;
  struct storage_case {
    std::size_t bytes;
    std::size_t alignment;
  };
  const storage_case cases[] = {
      {24, 64}, {huge / 2 - 1, 64}, {huge / 2, huge}, {huge, huge}, {3 * huge + 5, huge},
  };
  for (const storage_case& c : cases) {
    SCOPED_TRACE(c.bytes);
    void* p = huge_page_storage(c.bytes);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.alignment, 0u);
    // The whole rounded size is there to write.
    const std::size_t rounded = (c.bytes + c.alignment - 1) / c.alignment * c.alignment;
    static_cast<volatile unsigned char*>(p)[rounded - 1] = 1;
    // An advised range's faults may wait for the kernel to compact memory.
    std::string flags;
    if (c.alignment == huge) {
      EXPECT_TRUE(test_memory::found_and_not_advised(p, &flags)) << flags;
    }
    std::free(p);
  }
}

TEST(RecordPool, ReservedChunksAreInMemoryBeforeTheirFirstRecordIsWritten) {
  // Chunks of one huge page, as the cell and face pools use.
  record_pool<pooled_record> pool;
  constexpr std::size_t per_chunk = (std::size_t(2) << 20) / sizeof(pooled_record);
  pool.reserve(3 * per_chunk, 3);
  const long page = sysconf(_SC_PAGESIZE);
  auto resident = [&](const void* p) {
    auto at = reinterpret_cast<uintptr_t>(p) & ~static_cast<uintptr_t>(page - 1);
    unsigned char v = 0;
    EXPECT_EQ(mincore(reinterpret_cast<void*>(at), static_cast<std::size_t>(page), &v), 0);
    return (v & 1) != 0;
  };
  for (std::size_t k = 0; k < 3 * per_chunk; ++k) {
    const void* p = pool.allocate();
    // Spot checks: the first and last record of each chunk and some in between.
    if (k % per_chunk == 0 || k % per_chunk == per_chunk - 1 || k % 9973 == 0) {
      ASSERT_TRUE(resident(p)) << "record " << k << " lies on a page nobody touched";
    }
  }
}

}  // namespace
}  // namespace gridbrick
