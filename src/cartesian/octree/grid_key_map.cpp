// The open-addressing table of packed grid keys.
#include "cartesian/octree/grid_key_map.h"

#include <atomic>

#include "utils/gridbrick_error.h"
#include "utils/threads.h"

namespace gridbrick {

void grid_key_map::clear() {
  decltype(slots_)().swap(slots_);
  count_ = 0;
  mask_ = 0;
}

namespace {

std::size_t reserved_capacity(std::size_t n) {
  std::size_t cap = 16;
  while (cap < 2 * n + 2) cap <<= 1;
  return cap;
}

}  // namespace

void grid_key_map::reserve(std::size_t n, int threads) {
  const std::size_t cap = reserved_capacity(n);
  if (cap > slots_.size()) rehash(cap, threads);
}

namespace {

struct empty_fill {
  void* slots;  // pairs of words
  std::size_t n;
};
constexpr int fill_chunk_slots = 1 << 16;

void fill_empty_chunk(int first, int end, int, void* user) {
  auto* job = static_cast<empty_fill*>(user);
  auto* words = static_cast<uint64_t*>(job->slots);
  for (std::size_t i = std::size_t(first) * fill_chunk_slots;
       i < std::size_t(end) * fill_chunk_slots && i < job->n; ++i) {
    words[2 * i] = grid_key_map::empty_key;
    words[2 * i + 1] = 0;
  }
}

}  // namespace

void grid_key_map::rehash(std::size_t capacity, int threads) {
  decltype(slots_) old(capacity);
  // Slots in chunks of 2^16: each chunk is filled by one thread, so the fresh pages are zeroed by
  // several cores when the table is large.
  empty_fill job{old.data(), capacity};
  const std::size_t chunks = (capacity + fill_chunk_slots - 1) / fill_chunk_slots;
  static_assert(sizeof(slot) == 2 * sizeof(uint64_t));
  if (threads > 1 && chunks > 1)
    enumerate_chunks(static_cast<int>(chunks), 1, &fill_empty_chunk, &job, threads);
  else
    fill_empty_chunk(0, static_cast<int>(chunks), 0, &job);
  old.swap(slots_);
  mask_ = capacity - 1;
  for (const slot& e : old) {
    if (e.key == empty_key) continue;
    std::size_t s = slot_of(e.key);
    while (slots_[s].key != empty_key) s = (s + 1) & mask_;
    slots_[s] = e;
  }
}

void grid_key_map::empty_keeping_storage(int threads) {
  empty_fill job{slots_.data(), slots_.size()};
  const std::size_t chunks = (slots_.size() + fill_chunk_slots - 1) / fill_chunk_slots;
  if (threads > 1 && chunks > 1)
    enumerate_chunks(static_cast<int>(chunks), 1, &fill_empty_chunk, &job, threads);
  else
    fill_empty_chunk(0, static_cast<int>(chunks), 0, &job);
  count_ = 0;
}

void grid_key_map::reset(std::size_t n, int threads) {
  if (!slots_.empty() && slots_.size() == reserved_capacity(n)) {
    empty_keeping_storage(threads);
    return;
  }
  clear();
  reserve(n, threads);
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

uint64_t* grid_key_map::find(uint64_t key) {
  return const_cast<uint64_t*>(static_cast<const grid_key_map*>(this)->find(key));
}

bool grid_key_map::keep_largest(uint64_t key, uint64_t value, insert_tally& tally) {
  GB_ASSERT(key != empty_key && !slots_.empty());
  std::size_t s = slot_of(key);
  for (;;) {
    std::atomic_ref<uint64_t> held_key(slots_[s].key);
    uint64_t seen = held_key.load(std::memory_order_acquire);
    bool is_new = false;
    if (seen == empty_key) {
      is_new = held_key.compare_exchange_strong(seen, key, std::memory_order_acq_rel);
      if (is_new) seen = key;
    }
    if (seen != key) {
      s = (s + 1) & mask_;
      continue;
    }
    std::atomic_ref<uint64_t> held(slots_[s].value);
    uint64_t now = held.load(std::memory_order_relaxed);
    while (now < value && !held.compare_exchange_weak(now, value, std::memory_order_relaxed)) {
    }
    if (!is_new) return true;
    // Each open tally holds fewer than a 64th of the slots, and once the count says more than
    // half every new key is refused at once, so the table stays under three quarters full and
    // every probe still ends at an empty slot. The count is read here, not written: reads of a
    // line that changes once a batch cost the threads nothing.
    const std::size_t batch = slots_.size() / (4 * max_enumerate_threads);
    ++tally.pending;
    if (tally.pending < (batch > 1 ? batch : 1) &&
        2 * std::atomic_ref<std::size_t>(count_).load(std::memory_order_relaxed) <= slots_.size())
      return true;
    return settle(tally);
  }
}

bool grid_key_map::settle(insert_tally& tally) {
  const std::size_t count = std::atomic_ref<std::size_t>(count_).fetch_add(tally.pending, std::memory_order_relaxed) + tally.pending;
  tally.pending = 0;
  return 2 * count <= slots_.size();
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
