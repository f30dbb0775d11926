// The conversion's node table: packed grid-point keys to the node numbers given to them, an
// open-addressing table reserved from the cell count so that the conversion allocates nothing per
// node.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cartesian/octree/grid_key_map.h"

namespace gridbrick {

class uns_node_map {
 public:
  // Empties the table and frees its storage.
  void clear() { map_.clear(); }
  // Room for n entries at a load of at most one half (laid out by up to threads threads).
  void reserve(std::size_t n, int threads = 1) { map_.reserve(n, threads); }
  // The node number of key; when missing, inserts next and sets inserted.
  [[nodiscard]] int find_or_insert(uint64_t key, int next, bool* inserted) {
    uint64_t& number = map_.find_or_insert(key, inserted);
    if (*inserted) number = static_cast<uint64_t>(next);
    return static_cast<int>(number);
  }
  // -1 when missing.
  [[nodiscard]] int find(uint64_t key) const {
    const uint64_t* number = map_.find(key);
    return number ? static_cast<int>(*number) : -1;
  }
  // A hint that key is looked up soon: the lookups of a batch then overlap their cache misses.
  void prefetch(uint64_t key) const { map_.prefetch(key); }
  std::size_t size() const { return map_.size(); }

 private:
  grid_key_map map_;
};

}  // namespace gridbrick
