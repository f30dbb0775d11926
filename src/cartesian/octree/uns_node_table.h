// The node table of the grid's points: packed grid-point keys to the node numbers the conversion
// gives them (read again by the couplings), an open-addressing table reserved from the cell count
// so that the conversion allocates nothing per node.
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
  // The numbering on threads: first every corner offers its place in the corner list (several
  // threads at once, each with its own tally, settled when its thread has offered its places;
  // false when the table filled up, see grid_key_map::keep_largest), then each key answers the
  // first place that offered it, until set_number gives it its node number.
  using offer_tally = grid_key_map::insert_tally;
  [[nodiscard]] bool offer_place(uint64_t key, int64_t place, offer_tally& tally) {
    return map_.keep_largest(key, place_tag - static_cast<uint64_t>(place), tally);
  }
  [[nodiscard]] bool settle(offer_tally& tally) { return map_.settle(tally); }
  [[nodiscard]] int64_t first_place(uint64_t key) const {
    const uint64_t* tagged = map_.find(key);
    return tagged ? static_cast<int64_t>(place_tag - *tagged) : -1;
  }
  void set_number(uint64_t key, int number) { *map_.find(key) = static_cast<uint64_t>(number); }
  // A hint that key is looked up soon: the lookups of a batch then overlap their cache misses.
  void prefetch(uint64_t key) const { map_.prefetch(key); }
  std::size_t size() const { return map_.size(); }

 private:
  // The largest offer wins, so a place is kept as its distance below this.
  static constexpr uint64_t place_tag = uint64_t(1) << 62;
  grid_key_map map_;
};

}  // namespace gridbrick
