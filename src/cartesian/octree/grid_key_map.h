// The flat table of the octree and the conversion: packed 63-bit grid keys to 64-bit values by
// open addressing, on huge pages, reserved once per rebuild so the hot loops never allocate per
// entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "cartesian/octree/cell_pool.h"

namespace gridbrick {

// Vector storage from huge_page_storage: the tables below are touched at random.
template <class T>
struct huge_page_allocator {
  using value_type = T;
  huge_page_allocator() = default;
  template <class U>
  huge_page_allocator(const huge_page_allocator<U>&) {}
  T* allocate(std::size_t n) { return static_cast<T*>(huge_page_storage(n * sizeof(T))); }
  void deallocate(T* p, std::size_t) { std::free(p); }
  template <class U>
  bool operator==(const huge_page_allocator<U>&) const {
    return true;
  }
};

// huge_page_allocator whose default construction leaves the storage untouched, so that a table
// can be filled (and its fresh pages faulted in) by several threads instead of one.
template <class T>
struct untouched_huge_page_allocator : huge_page_allocator<T> {
  using value_type = T;
  template <class U>
  struct rebind {
    using other = untouched_huge_page_allocator<U>;
  };
  untouched_huge_page_allocator() = default;
  template <class U>
  untouched_huge_page_allocator(const untouched_huge_page_allocator<U>&) {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(static_cast<A&&>(a)...);
  }
};

// Open-addressing table from packed grid keys (63 bits) to 64-bit values, key and value side by
// side so that a probe touches one cache line; reserved once per rebuild, so the hot loops never
// allocate per entry.
class grid_key_map {
 public:
  static constexpr uint64_t empty_key = ~uint64_t(0);

  void clear();
  // Room for n entries at a load of at most one half; a large table's storage is laid out by up
  // to threads threads (the table is the same for any count).
  void reserve(std::size_t n, int threads = 1);
  // clear and then reserve(n, threads), on the storage the table has when reserve would lay out
  // as many slots (the slots then end the same, and no fresh page is faulted in).
  void reset(std::size_t n, int threads = 1);
  // Every slot emptied, the storage kept (for a reset that follows soon).
  void empty_keeping_storage(int threads = 1);
  // The value slot of key, created (value 0) when missing; inserted is set when it was new.
  uint64_t& find_or_insert(uint64_t key, bool* inserted);
  // Null when missing.
  const uint64_t* find(uint64_t key) const;
  uint64_t* find(uint64_t key);
  // The new keys one thread has put in by keep_largest and not yet added to the count. Every
  // thread keeps its own, so the threads do not all write one shared counter on every new key
  // (at 8 threads that write took most of the time of the inserts). At most
  // max_enumerate_threads tallies may be open at once.
  struct insert_tally {
    std::size_t pending = 0;
  };
  // The form of find_or_insert that several threads may call at once on a reserved table: key's
  // value becomes the largest offered (a new key's starts at 0), which is the same whatever the
  // order of the calls. It never grows the table: false when the count, brought up to date with
  // the tally every few new keys, says the table is more than half full; the caller then stops
  // offering keys (the table is still sound, but it answers only for the keys offered up to
  // then). The tally is added by settle before the table is read or counted again.
  [[nodiscard]] bool keep_largest(uint64_t key, uint64_t value, insert_tally& tally);
  // Adds the tally's keys to the count and empties it; false when the table is then more than
  // half full.
  [[nodiscard]] bool settle(insert_tally& tally);
  // A hint that key is looked up soon (lookups of a batch then overlap their cache misses).
  void prefetch(uint64_t key) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[slot_of(key)]);
  }
  std::size_t size() const { return count_; }
  [[nodiscard]] bool empty() const { return count_ == 0 && slots_.empty(); }

 private:
  struct slot {
    uint64_t key;
    uint64_t value;
  };
  std::size_t slot_of(uint64_t key) const {
    // Grid keys have long runs of zero low bits (coordinates are multiples of a power of the
    // ratio), so every bit is mixed before the mask is taken.
    uint64_t h = key;
    h ^= h >> 30;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 27;
    h *= 0x94D049BB133111EBull;
    h ^= h >> 31;
    return static_cast<std::size_t>(h) & mask_;
  }
  void rehash(std::size_t capacity, int threads = 1);
  std::vector<slot, untouched_huge_page_allocator<slot>> slots_;
  std::size_t count_ = 0;
  std::size_t mask_ = 0;
};

}  // namespace gridbrick
