// Pools of the Cartesian mesh: fixed-size records (cells, faces) carved from large chunks with a
// free list, and an arena of int32 lists (the triangle lists of the cells) with power-of-two size
// classes, so that refinement allocates nothing per cell from the heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#include "utils/available_memory.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {

// Storage for at least bytes, freed with std::free. From half a huge page (1 MiB) on it is
// rounded up to whole huge pages (2 MiB) and aligned to them, so that a system backing all memory
// with transparent huge pages can give them whole ones. It does not ask for huge pages: where free
// memory is short, each fault of an advised range waits for the kernel to reclaim or compact a
// 2 MiB run, and a run spent more time there than the few TLB misses it saved (the dense model
// at ref 7 on one thread, sys 1.2 s against 0.17 s and wall 2.6 s against 1.5 s; marching cubes
// on 4 spheres at ref 7, sys 10 s against 1.1 s). The chunks of reserve are touched beforehand
// on the worker threads, so their small-page faults are spread too.
inline void* huge_page_storage(std::size_t bytes) {
  constexpr std::size_t huge = std::size_t(2) << 20;
  const std::size_t align = bytes >= huge / 2 ? huge : 64;
  bytes = (bytes + align - 1) / align * align;
  charge_pool_growth(bytes);
  void* m = std::aligned_alloc(align, bytes);
  if (!m) out_of_memory();
  return m;
}

// Writes one byte of every page of the n blocks of bytes each, on up to threads threads.
void touch_pages(void* const* blocks, std::size_t n, std::size_t bytes, int threads);
// std::free of the n blocks on up to threads threads. A chunk of a huge page or more is a mapping
// of its own, and unmapping it gives its pages back one by one: the end of a run spent a tenth
// of its serial time there, which the workers now share.
void free_blocks(void* const* blocks, std::size_t n, int threads);

// Chunks of one huge page: a mesh of millions of cells takes a few hundred chunks, not tens of
// thousands of separately mapped small ones.
template <class T, std::size_t ChunkRecords = (std::size_t(2) << 20) / sizeof(T)>
class record_pool {
 public:
  record_pool() = default;
  ~record_pool() { release_all(); }
  record_pool(const record_pool&) = delete;
  record_pool& operator=(const record_pool&) = delete;

  // Raw storage for one record; the caller constructs it in place.
  void* allocate() {
    if (free_) {
      free_slot* s = free_;
      free_ = s->next;
      --n_free_;
      return s;
    }
    if (chunks_.empty() || used_ == ChunkRecords) {
      if (n_ready_ > 0) {
        chunks_.push_back(ready_[ready_.size() - n_ready_]);
        --n_ready_;
        if (n_ready_ == 0) ready_.clear();
      } else {
        chunks_.push_back(static_cast<slot*>(huge_page_storage(sizeof(slot) * ChunkRecords)));
      }
      used_ = 0;
    }
    return &chunks_.back()[used_++];
  }
  // Returns storage whose record was destroyed.
  void release(void* p) {
    auto* s = static_cast<free_slot*>(p);
    s->next = free_;
    free_ = s;
    ++n_free_;
  }
  // Takes from the system now the chunks that the next n allocations would take one by one, and
  // touches their pages on up to threads threads: the kernel zeroes fresh pages when they are
  // first touched, and a step that then fills them on one thread does not wait for that zeroing.
  // The records handed out, and their order, stay those of plain allocation (the free list first,
  // then the chunks in order).
  void reserve(std::size_t n, int threads) {
    const std::size_t room = n_free_ + (chunks_.empty() ? 0 : ChunkRecords - used_) + n_ready_ * ChunkRecords;
    if (n <= room) return;
    const std::size_t more = (n - room + ChunkRecords - 1) / ChunkRecords;
    std::vector<void*> fresh(more);
    for (void*& c : fresh) {
      c = huge_page_storage(sizeof(slot) * ChunkRecords);
      ready_.push_back(static_cast<slot*>(c));
    }
    n_ready_ += more;
    touch_pages(fresh.data(), more, sizeof(slot) * ChunkRecords, threads);
  }
  // Frees every chunk, on up to threads threads; the records must have been destroyed (or be
  // trivially destructible).
  void release_all(int threads = 1) {
    // The chunks of ready_ before its last n_ready_ are in chunks_ already.
    for (std::size_t k = ready_.size() - n_ready_; k < ready_.size(); ++k) chunks_.push_back(ready_[k]);
    if (threads > 1) {
      std::vector<void*> blocks(chunks_.begin(), chunks_.end());
      free_blocks(blocks.data(), blocks.size(), threads);
    } else {
      for (slot* c : chunks_) std::free(c);
    }
    chunks_.clear();
    ready_.clear();
    n_ready_ = 0;
    free_ = nullptr;
    n_free_ = 0;
    used_ = ChunkRecords;
  }

 private:
  struct free_slot {
    free_slot* next;
  };
  union slot {
    alignas(T) unsigned char bytes[sizeof(T)];
    free_slot link;
  };
  std::vector<slot*> chunks_;
  // Chunks taken by reserve and not yet in use: the last n_ready_ of ready_.
  std::vector<slot*> ready_;
  std::size_t n_ready_ = 0;
  free_slot* free_ = nullptr;
  std::size_t n_free_ = 0;
  std::size_t used_ = ChunkRecords;
};

// Lists of int32 with capacities 2, 4, 8, ... taken from large blocks; a released list goes to
// the free list of the class of its current length. The blocks are freed only all at once (by
// release_all, or by swapping in an arena that holds the live lists afresh).
class index_arena {
 public:
  index_arena() = default;
  ~index_arena() { release_all(); }
  index_arena(const index_arena&) = delete;
  index_arena& operator=(const index_arena&) = delete;

  int32_t* allocate(int32_t n) {
    if (n <= 0) return nullptr;
    const int cls = class_for(n);
    if (free_[cls]) {
      free_list* f = free_[cls];
      free_[cls] = f->next;
      return reinterpret_cast<int32_t*>(f);
    }
    const std::size_t need = std::size_t(1) << cls;
    if (blocks_.empty() || block_used_ + need > block_size_) {
      const std::size_t size = need > default_block ? need : default_block;
      charge_pool_growth(size * sizeof(int32_t));
      blocks_.push_back(static_cast<int32_t*>(checked_malloc("index_arena", size * sizeof(int32_t))));
      block_entries_ += size;
      block_size_ = size;
      block_used_ = 0;
    }
    int32_t* p = blocks_.back() + block_used_;
    block_used_ += need;
    return p;
  }
  // n is the list's current length (it may have shrunk since allocation).
  void release(int32_t* p, int32_t n) {
    if (!p || n <= 0) return;
    // The block holds at least 2^class_for(n) entries, whatever its length was at allocation.
    const int cls = class_for(n);
    auto* f = reinterpret_cast<free_list*>(p);
    f->next = free_[cls];
    free_[cls] = f;
  }
  void release_all(int threads = 1) {
    if (threads > 1) {
      std::vector<void*> blocks(blocks_.begin(), blocks_.end());
      free_blocks(blocks.data(), blocks.size(), threads);
    } else {
      for (int32_t* b : blocks_) std::free(b);
    }
    blocks_.clear();
    for (auto& f : free_) f = nullptr;
    block_size_ = 0;
    block_used_ = 0;
    block_entries_ = 0;
  }
  // Entries of a block (a longer list takes a block of its own length).
  static constexpr std::size_t entries_per_block = std::size_t(1) << 16;
  // Entries the blocks hold in all, lists in use and released ones alike.
  [[nodiscard]] std::size_t block_entries() const { return block_entries_; }
  // Entries a list of n takes from the blocks.
  [[nodiscard]] static std::size_t list_entries(int32_t n) { return n <= 0 ? 0 : std::size_t(1) << class_for(n); }
  // Exchanges the blocks, free lists and counts of two arenas (the lists stay where they are).
  void swap(index_arena& other) noexcept {
    blocks_.swap(other.blocks_);
    for (int c = 0; c < 32; ++c) {
      free_list* f = free_[c];
      free_[c] = other.free_[c];
      other.free_[c] = f;
    }
    std::swap(block_size_, other.block_size_);
    std::swap(block_used_, other.block_used_);
    std::swap(block_entries_, other.block_entries_);
  }

 private:
  struct free_list {
    free_list* next;
  };
  // Two int32 hold the free-list pointer, so the smallest class is 2.
  static constexpr int min_class = 1;
  static constexpr std::size_t default_block = entries_per_block;
  [[nodiscard]] static int class_for(int32_t n) {
    int cls = min_class;
    while ((int64_t(1) << cls) < n) ++cls;
    return cls;
  }
  std::vector<int32_t*> blocks_;
  free_list* free_[32] = {};
  std::size_t block_size_ = 0;
  std::size_t block_used_ = 0;
  std::size_t block_entries_ = 0;
};

}  // namespace gridbrick
