// The conversion's node table: packed grid-point keys to the node numbers given to them, an
// open-addressing table reserved from the cell count so that the conversion allocates nothing per
// node.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gridbrick {

class uns_node_map {
 public:
  uns_node_map() = default;
  ~uns_node_map();
  uns_node_map(const uns_node_map&) = delete;
  uns_node_map& operator=(const uns_node_map&) = delete;

  // Empties the table and frees its storage.
  void clear();
  // Room for n entries at a load of at most one half.
  void reserve(std::size_t n);
  // The node number of key; when missing, inserts next and sets inserted.
  int find_or_insert(uint64_t key, int next, bool* inserted);
  // -1 when missing.
  int find(uint64_t key) const;
  // A hint that key is looked up soon: the lookups of a batch then overlap their cache misses.
  void prefetch(uint64_t key) const {
    if (slots_) __builtin_prefetch(&slots_[slot_of(key)]);
  }
  std::size_t size() const { return count_; }

 private:
  static constexpr uint64_t empty_key = ~uint64_t(0);
  // Key and number side by side, so that a probe touches one cache line.
  struct slot {
    uint64_t key;
    int64_t value;
  };
  std::size_t slot_of(uint64_t key) const {
    // Grid keys end in long runs of zero bits and i sits in the top bits, so every bit is mixed
    // into the low ones (the 64-bit finaliser of MurmurHash3).
    uint64_t h = key;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return static_cast<std::size_t>(h) & mask_;
  }
  void rehash(std::size_t capacity);
  slot* slots_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t count_ = 0;
  std::size_t mask_ = 0;
};

// The table of the current conversion; the shrink-wrap passes keep using it afterwards.
extern uns_node_map uns_node_table;

}  // namespace gridbrick
