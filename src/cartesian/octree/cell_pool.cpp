// The page toucher and the freer of the pools: fresh chunks are written once per page, and
// chunks given back are freed, on the worker threads.
#include "cartesian/octree/cell_pool.h"

#include <cstdlib>

#include "utils/threads.h"

namespace gridbrick {

namespace {

struct page_touch {
  void* const* blocks;
  std::size_t bytes;
};

void touch_block_chunk(int first, int end, int, void* user) {
  const auto* job = static_cast<const page_touch*>(user);
  constexpr std::size_t page = 4096;
  for (int b = first; b < end; ++b) {
    auto* bytes = static_cast<volatile unsigned char*>(job->blocks[b]);
    for (std::size_t at = 0; at < job->bytes; at += page) bytes[at] = 0;
  }
}

void free_block_chunk(int first, int end, int, void* user) {
  void* const* blocks = static_cast<void* const*>(user);
  for (int b = first; b < end; ++b) std::free(blocks[b]);
}

}  // namespace

void free_blocks(void* const* blocks, std::size_t n, int threads) {
  if (n == 0) return;
  // Blocks freed from a worker go back to the heap they came from; glibc takes its lock.
  enumerate_chunks(static_cast<int>(n), 1, &free_block_chunk, const_cast<void**>(blocks), threads > 1 ? threads : 1);
}

void touch_pages(void* const* blocks, std::size_t n, std::size_t bytes, int threads) {
  if (n == 0) return;
  page_touch job{blocks, bytes};
  enumerate_chunks(static_cast<int>(n), 1, &touch_block_chunk, &job, threads > 1 ? threads : 1);
}

}  // namespace gridbrick
