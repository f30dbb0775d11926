// The open-addressing table of packed grid keys.
#include "cartesian/octree/grid_key_map.h"

#include "utils/gridbrick_error.h"

namespace gridbrick {

void grid_key_map::clear() {
  decltype(slots_)().swap(slots_);
  count_ = 0;
  mask_ = 0;
}

void grid_key_map::reserve(std::size_t n) {
  std::size_t cap = 16;
  while (cap < 2 * n + 2) cap <<= 1;
  if (cap > slots_.size()) rehash(cap);
}

void grid_key_map::rehash(std::size_t capacity) {
  decltype(slots_) old(capacity, slot{empty_key, 0});
  old.swap(slots_);
  mask_ = capacity - 1;
  for (const slot& e : old) {
    if (e.key == empty_key) continue;
    std::size_t s = slot_of(e.key);
    while (slots_[s].key != empty_key) s = (s + 1) & mask_;
    slots_[s] = e;
  }
}

uint64_t& grid_key_map::find_or_insert(uint64_t key, bool* inserted) {
  GB_ASSERT(key != empty_key);
  if (slots_.empty() || 2 * (count_ + 1) > slots_.size()) rehash(slots_.empty() ? 16 : 2 * slots_.size());
  std::size_t s = slot_of(key);
  while (slots_[s].key != empty_key) {
    if (slots_[s].key == key) {
      if (inserted) *inserted = false;
      return slots_[s].value;
    }
    s = (s + 1) & mask_;
  }
  slots_[s].key = key;
  slots_[s].value = 0;
  ++count_;
  if (inserted) *inserted = true;
  return slots_[s].value;
}

const uint64_t* grid_key_map::find(uint64_t key) const {
  if (slots_.empty()) return nullptr;
  std::size_t s = slot_of(key);
  while (slots_[s].key != empty_key) {
    if (slots_[s].key == key) return &slots_[s].value;
    s = (s + 1) & mask_;
  }
  return nullptr;
}

}  // namespace gridbrick
