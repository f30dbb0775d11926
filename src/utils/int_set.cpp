// The integer set.
#include "utils/int_set.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "utils/gridbrick_error.h"

namespace gridbrick {

// Stores integers in one packed array whose word size and signedness grow with the values added.
// add first makes the encoding fit the new value, then makes room, then appends, leaving order and
// duplicates alone. The queries that need order call sort_members, which sorts and compacts in
// place, so size, member and contains can change the array and the member count. get and set are
// the only element accessors and depend on word_size_ matching the bytes stored.
void int_set_word_range(int word_size, bool is_signed, int64_t* lo, int64_t* hi) {
  switch (word_size) {
    case 1: *lo = is_signed ? -127 : 0; *hi = is_signed ? 127 : 255; break;
    case 2: *lo = is_signed ? -32766 : 0; *hi = is_signed ? 32766 : 65535; break;
    default: *lo = is_signed ? -2147483646LL : 0; *hi = is_signed ? 2147483646LL : 4294967295LL; break;
  }
}

int_set::int_set() = default;

int_set::~int_set() {
  // The inline buffer is part of the object, so only a heap block may be passed to free.
  if (members_ != inline_) std::free(members_);
  members_ = nullptr;
  word_size_ = 0;
  n_mems_ = 0;
  array_size_ = 0;
  smallest_member_ = 2147483647;
  largest_member_ = -2147483647;
}

int64_t int_set::get(int64_t i) const {
  const unsigned char* p = members_ + i * word_size_;
  if (is_signed_) {
    switch (word_size_) {
      case 1: { int8_t v; std::memcpy(&v, p, 1); return v; }
      case 2: { int16_t v; std::memcpy(&v, p, 2); return v; }
      default: { int32_t v; std::memcpy(&v, p, 4); return v; }
    }
  }
  switch (word_size_) {
    case 1: return *p;
    case 2: { uint16_t v; std::memcpy(&v, p, 2); return v; }
    default: { uint32_t v; std::memcpy(&v, p, 4); return v; }
  }
}

void int_set::set(int64_t i, int64_t v) {
  // The cast keeps the low bits, and get restores the sign from is_signed_: -5 in a 1-byte word is
  // stored as 251 and read back as -5.
  unsigned char* p = members_ + i * word_size_;
  switch (word_size_) {
    case 1: { uint8_t w = static_cast<uint8_t>(v); std::memcpy(p, &w, 1); break; }
    case 2: { uint16_t w = static_cast<uint16_t>(v); std::memcpy(p, &w, 2); break; }
    default: { uint32_t w = static_cast<uint32_t>(v); std::memcpy(p, &w, 4); break; }
  }
}

void int_set::reencode(int new_word, bool new_signed) {
  // With nothing to convert the same bytes are recounted in new words, so 128 one-byte slots
  // become 64 two-byte slots and the buffer stays where it is.
  if (n_mems_ == 0) {
    array_size_ = std::max<int64_t>(1, array_size_ * word_size_ / new_word);
    word_size_ = static_cast<int8_t>(new_word);
    is_signed_ = new_signed;
    return;
  }
  std::vector<int64_t> values(static_cast<std::size_t>(n_mems_));
  // All values are read before word_size_ and is_signed_ change, because get decodes with the
  // current encoding. The capacity in members stays the same, so the block grows with the word.
  for (int64_t i = 0; i < n_mems_; ++i) values[static_cast<std::size_t>(i)] = get(i);
  const std::size_t bytes = static_cast<std::size_t>(array_size_) * static_cast<std::size_t>(new_word);
  auto* fresh = static_cast<unsigned char*>(checked_malloc("int_set", bytes));
  if (members_ != inline_) std::free(members_);
  members_ = fresh;
  word_size_ = static_cast<int8_t>(new_word);
  is_signed_ = new_signed;
  for (int64_t i = 0; i < n_mems_; ++i) set(i, values[static_cast<std::size_t>(i)]);
}

void int_set::add(int64_t value) {
  int64_t lo = 0;
  int64_t hi = 0;
  if (value < 0 && !is_signed_) {
    int w = word_size_;
    int_set_word_range(w, true, &lo, &hi);
    // A signed word reaches only half as high, so existing members may need a wider one: a
    // one-byte set holding 200 goes to two bytes when -1 is added, since 200 is above 127.
    if (n_mems_ > 0 && largest_member_ > hi) w *= 2;
    GB_ASSERT(w <= 4);
    reencode(w, true);
    int_set_word_range(word_size_, true, &smallest_allowed_, &largest_allowed_);
  }
  if (value < smallest_allowed_ || value > largest_allowed_) {
    int w = word_size_;
    // The word doubles until the value fits: 70000 added to a one-byte unsigned set passes 2 bytes
    // (up to 65535) and stops at 4.
    do {
      w *= 2;
      int_set_word_range(w, is_signed_, &lo, &hi);
    } while (w < 4 && (value < lo || value > hi));
    // No word wider than 4 bytes exists.
    GB_ASSERT(value >= lo && value <= hi);
    reencode(w, is_signed_);
    smallest_allowed_ = lo;
    largest_allowed_ = hi;
  }
  if (n_mems_ == array_size_) {
    const std::size_t bytes = static_cast<std::size_t>(array_size_) * 2 * static_cast<std::size_t>(word_size_);
    // realloc works only on heap blocks, so the first growth copies the inline bytes into a new
    // block and later ones resize it.
    if (members_ == inline_) {
      auto* heap = static_cast<unsigned char*>(checked_malloc("int_set", bytes));
      std::memcpy(heap, inline_, static_cast<std::size_t>(n_mems_ * word_size_));
      members_ = heap;
    } else {
      members_ = static_cast<unsigned char*>(checked_realloc("int_set", members_, bytes));
    }
    array_size_ *= 2;
  }
  set(n_mems_, value);
  ++n_mems_;
  sorted_ = 0;
  if (value < smallest_member_) smallest_member_ = value;
  if (value > largest_member_) largest_member_ = value;
}

namespace {

template <class T>
int64_t sort_unique(unsigned char* members, int64_t n) {
  // T must match both the word size and the signedness, otherwise the sort would order the values
  // wrongly. The return value is the count left after equal neighbours are merged.
  T* first = reinterpret_cast<T*>(members);
  std::sort(first, first + n);
  return std::unique(first, first + n) - first;
}

}  // namespace

void int_set::sort_members() {
  if (sorted_) return;
  if (n_mems_ > 0) {
    if (is_signed_) {
      switch (word_size_) {
        case 1: n_mems_ = sort_unique<int8_t>(members_, n_mems_); break;
        case 2: n_mems_ = sort_unique<int16_t>(members_, n_mems_); break;
        default: n_mems_ = sort_unique<int32_t>(members_, n_mems_); break;
      }
    } else {
      switch (word_size_) {
        case 1: n_mems_ = sort_unique<uint8_t>(members_, n_mems_); break;
        case 2: n_mems_ = sort_unique<uint16_t>(members_, n_mems_); break;
        default: n_mems_ = sort_unique<uint32_t>(members_, n_mems_); break;
      }
    }
  }
  sorted_ = 1;
}

int64_t int_set::size() {
  sort_members();
  return n_mems_;
}

int64_t int_set::member(int64_t i) {
  sort_members();
  GB_ASSERT(i >= 0 && i < n_mems_);
  return get(i);
}

int int_set::contains(int64_t value) {
  if (n_mems_ == 0) return 1;
  // The bounds kept by add settle these values without a sort.
  if (value < smallest_member_ || value > largest_member_) return 0;
  if (value == smallest_member_ || value == largest_member_) return 1;
  sort_members();
  int64_t lo = 0;
  int64_t hi = n_mems_ - 1;
  // Only positions strictly between lo and hi are read. In {3, 7, 12} a search for 7 hits at mid
  // 1, while 8 moves lo to 1 and ends the loop with no match.
  while (hi - lo > 1) {
    const int64_t mid = (lo + hi) / 2;
    const int64_t m = get(mid);
    if (value < m) {
      hi = mid;
    } else if (value == m) {
      return 1;
    } else {
      lo = mid;
    }
  }
  return 0;
}

int64_t int_set_size(int_set* set) { return set ? set->size() : 0; }

int int_set_contains(int_set* set, int64_t value) { return set ? set->contains(value) : 1; }

}  // namespace gridbrick
