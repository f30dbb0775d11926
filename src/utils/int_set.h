// A compact set of integers: members are stored in the narrowest word (1, 2 or 4 bytes, signed or
// not) that holds them, in a 128-byte inline buffer while they fit, and sorted and freed of
// duplicates only when a query needs it.
#pragma once

#include <cstdint>

namespace gridbrick {

class int_set {
 public:
  int_set();
  ~int_set();
  int_set(const int_set&) = delete;
  int_set& operator=(const int_set&) = delete;

  // Appends a member. Values beyond the 4-byte ranges (unsigned 0..4294967295, signed
  // -2147483646..2147483646) cannot be stored: a broken invariant.
  void add(int64_t value);
  // Number of distinct members.
  int64_t size();
  // The i-th smallest member.
  int64_t member(int64_t i);
  // 1 when the value is a member, and for an empty set (every value counts as contained).
  [[nodiscard]] int contains(int64_t value);

  [[nodiscard]] int word_size() const { return word_size_; }
  bool is_signed() const { return is_signed_ != 0; }
  bool uses_inline_buffer() const { return members_ == inline_; }
  int64_t array_size() const { return array_size_; }

 private:
  static constexpr int inline_bytes = 128;

  int64_t get(int64_t i) const;
  void set(int64_t i, int64_t v);
  void reencode(int new_word, bool new_signed);
  void sort_members();

  int8_t word_size_ = 1;
  int8_t sorted_ = 1;
  int8_t is_signed_ = 0;
  int64_t n_mems_ = 0;
  int64_t array_size_ = inline_bytes;
  int64_t smallest_member_ = 2147483647;
  int64_t largest_member_ = -2147483647;
  int64_t smallest_allowed_ = 0;
  int64_t largest_allowed_ = 255;
  alignas(8) unsigned char inline_[inline_bytes];
  unsigned char* members_ = inline_;
};

// The range a word of the given size holds.
void int_set_word_range(int word_size, bool is_signed, int64_t* lo, int64_t* hi);

// For a set that may not exist: no set has size 0 and contains every value.
int64_t int_set_size(int_set* set);
[[nodiscard]] int int_set_contains(int_set* set, int64_t value);

}  // namespace gridbrick
