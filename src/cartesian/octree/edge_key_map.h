// The flat table of grid and mesh edges: an edge is the pair of its two end keys (packed grid
// keys, or vertex numbers), the smaller first, mapped to a 32-bit value by open addressing. Each
// edge of a dual mesh or a marching-cubes surface is looked up here, so the table grows by
// doubling and never allocates per entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace gridbrick {

class edge_key_map {
 public:
  // The value slot of the edge (a, b) in either order, created (value 0) when missing; inserted is
  // set when it was new.
  int32_t& find_or_insert(uint64_t a, uint64_t b, bool* inserted) {
    if (a > b) std::swap(a, b);
    if ((count_ + 1) * 2 > slots_.size()) rehash(slots_.empty() ? 1024 : slots_.size() * 2);
    std::size_t i = slot_of(a, b);
    for (;;) {
      slot& s = slots_[i];
      if (!s.used) {
        s.used = 1;
        s.a = a;
        s.b = b;
        s.value = 0;
        ++count_;
        *inserted = true;
        return s.value;
      }
      if (s.a == a && s.b == b) {
        *inserted = false;
        return s.value;
      }
      i = (i + 1) & mask_;
    }
  }
  // Null when the edge is missing.
  const int32_t* find(uint64_t a, uint64_t b) const {
    if (slots_.empty()) return nullptr;
    if (a > b) std::swap(a, b);
    std::size_t i = slot_of(a, b);
    for (;;) {
      const slot& s = slots_[i];
      if (!s.used) return nullptr;
      if (s.a == a && s.b == b) return &s.value;
      i = (i + 1) & mask_;
    }
  }
  // Removes the edge when present (later entries of its probe run move back into the gap).
  void erase(uint64_t a, uint64_t b) {
    if (slots_.empty()) return;
    if (a > b) std::swap(a, b);
    std::size_t i = slot_of(a, b);
    for (;;) {
      if (!slots_[i].used) return;
      if (slots_[i].a == a && slots_[i].b == b) break;
      i = (i + 1) & mask_;
    }
    std::size_t j = i;
    for (;;) {
      j = (j + 1) & mask_;
      if (!slots_[j].used) break;
      const std::size_t k = slot_of(slots_[j].a, slots_[j].b);
      // The entry at j may fill the gap at i unless its home lies cyclically in (i, j].
      const bool home_between = i <= j ? (k > i && k <= j) : (k > i || k <= j);
      if (!home_between) {
        slots_[i] = slots_[j];
        i = j;
      }
    }
    slots_[i].used = 0;
    --count_;
  }
  // Removes every entry but keeps the storage.
  void clear() {
    for (slot& s : slots_) s.used = 0;
    count_ = 0;
  }
  // Room for n entries at a load of at most one half.
  void reserve(std::size_t n) {
    std::size_t c = 1024;
    while (c < 2 * n) c *= 2;
    if (c > slots_.size()) rehash(c);
  }
  [[nodiscard]] std::size_t size() const { return count_; }

 private:
  struct slot {
    uint64_t a;
    uint64_t b;
    int32_t value;
    int32_t used;
  };
  std::size_t slot_of(uint64_t a, uint64_t b) const {
    uint64_t h = a * 0x9E3779B97F4A7C15ull ^ (b + 0x632BE59BD9B4E019ull);
    h ^= h >> 30;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 27;
    h *= 0x94D049BB133111EBull;
    h ^= h >> 31;
    return static_cast<std::size_t>(h) & mask_;
  }
  void rehash(std::size_t capacity) {
    std::vector<slot> old;
    old.swap(slots_);
    slots_.assign(capacity, slot{0, 0, 0, 0});
    mask_ = capacity - 1;
    count_ = 0;
    for (const slot& s : old) {
      if (!s.used) continue;
      bool inserted = false;
      find_or_insert(s.a, s.b, &inserted) = s.value;
    }
  }
  std::vector<slot> slots_;
  std::size_t count_ = 0;
  std::size_t mask_ = 0;
};

}  // namespace gridbrick
