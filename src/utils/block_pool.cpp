// The block pools behind my_new and my_delete.
#include "utils/block_pool.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "utils/gridbrick_error.h"

namespace gridbrick {

namespace {

// One chain of free blocks of equal size; take removes the record when its chain runs empty, so
// give_back may have to create it anew.
struct size_class {
  std::size_t block_size;
  void* head;  // free chain; a free block's first word is its link
  int free_count;
};

struct pool_state {
  std::vector<size_class> classes;
  char* chunk = nullptr;
  std::size_t used = pool_chunk_size;  // so that the first request opens a chunk
  std::size_t total = 0;
  std::vector<void*> chunks;  // every chunk ever taken: pool memory lives as long as the process
};

// Allocated once and not deleted, so blocks can still be returned while static objects are being
// destroyed at exit.
pool_state& pools() {
  static pool_state* p = new pool_state;
  return *p;
}

std::mutex g_hash_lock;

// Sizes become multiples of 16: 0 and 1 give 16, 24 gives 32. Both take and put round this way, so
// a block returns to the class it came from.
std::size_t rounded(std::size_t size) {
  if (size == 0) size = 1;
  return (size + pool_alignment - 1) & ~(pool_alignment - 1);
}

void* next_of(void* block) {
  void* n;
  std::memcpy(&n, block, sizeof n);
  return n;
}

void give_back(pool_state& p, void* block, std::size_t size) {
  if (size < 8) return;
  for (auto& c : p.classes) {
    if (c.block_size == size) {
      std::memcpy(block, &c.head, sizeof c.head);
      c.head = block;
      ++c.free_count;
      return;
    }
  }
  void* none = nullptr;
  std::memcpy(block, &none, sizeof none);
  p.classes.push_back({size, block, 1});
}

void* allocate_aligned(std::size_t size) {
  void* m = std::aligned_alloc(pool_alignment, size);
  if (!m) out_of_memory();
  return m;
}

// Tries a free block of the exact size, then the rest of the current chunk, then a new chunk.
// Larger free blocks are not split.
void* take(std::size_t request) {
  pool_state& p = pools();
  const std::size_t size = rounded(request);
  if (size > pool_chunk_size) return allocate_aligned(size);
  for (std::size_t i = 0; i < p.classes.size(); ++i) {
    size_class& c = p.classes[i];
    if (c.block_size != size || !c.head) continue;
    void* block = c.head;
    c.head = next_of(block);
    if (--c.free_count == 0) {
      c = p.classes.back();
      p.classes.pop_back();
    }
    return block;
  }
  if (p.used + size > pool_chunk_size) {
    // The unused tail becomes a free block of its own size: with 32720 bytes used and 64 wanted,
    // the last 48 go to the class of 48.
    if (p.chunk && p.used < pool_chunk_size) give_back(p, p.chunk + p.used, pool_chunk_size - p.used);
    p.chunk = static_cast<char*>(allocate_aligned(pool_chunk_size));
    p.chunks.push_back(p.chunk);
    p.total += pool_chunk_size;
    p.used = 0;
  }
  void* block = p.chunk + p.used;
  p.used += size;
  return block;
}

// The size has to be the one passed at allocation: it alone decides between free and a pool class.
void put(void* block, std::size_t request) {
  if (!block) return;
  const std::size_t size = rounded(request);
  if (size > pool_chunk_size) {
    std::free(block);
    return;
  }
  give_back(pools(), block, size);
}

}  // namespace

void* my_new(std::size_t size, int locked) {
  if (locked) {
    std::lock_guard<std::mutex> guard(g_hash_lock);
    return take(size);
  }
  return take(size);
}

void my_delete(void* block, std::size_t size, int locked) {
  if (locked) {
    std::lock_guard<std::mutex> guard(g_hash_lock);
    put(block, size);
    return;
  }
  put(block, size);
}

std::size_t pool_bytes_taken() { return pools().total; }

}  // namespace gridbrick
