// The memory probe: blocks taken until a limit or a failure, touched, counted and freed again.
#include "utils/memory_probe.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "utils/gridbrick_error.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

constexpr int k_block_mb = 10;
constexpr std::size_t k_block = std::size_t(k_block_mb) << 20;

// The blocks taken so far, freed however the probe ends.
struct probe_blocks {
  std::vector<char*> blocks;
  int mode = 0;
  ~probe_blocks() {
    for (char* b : blocks) {
      if (mode == 0) std::free(b);
      else delete[] b;
    }
  }
};

}  // namespace

int memory_probe(const char* context, int mode, int limit_mb) {
  if (mode != 0 && mode != 1) return 0;
  probe_blocks held;
  held.mode = mode;
  held.blocks.reserve(static_cast<std::size_t>(limit_mb > 0 ? limit_mb / k_block_mb : 0));
  int total = 0;
  while (total + k_block_mb <= limit_mb) {
    char* b = mode == 0 ? static_cast<char*>(checked_malloc(context, k_block)) : new (std::nothrow) char[k_block];
    if (!b) break;
    held.blocks.push_back(b);
    // Touching the pages makes the system really provide them.
    for (std::size_t i = 0; i < k_block; i += 512) b[i] = static_cast<char>(i & 0xff);
    total += k_block_mb;
    myprintf("%d ", total);
    std::fflush(stdout);
  }
  if (mode == 1) myprintf("\nGot %d Mb in %d Mb chunks\n", total, k_block_mb);
  return total;
}

}  // namespace gridbrick
