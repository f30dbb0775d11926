// An array of raw fixed-size elements with a 128-byte inline buffer that moves to the heap when
// it grows.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gridbrick {

class small_array {
 public:
  // count elements in use; the inline buffer serves while element_size * count <= 128.
  small_array(int element_size, int count);
  ~small_array();
  small_array(const small_array&) = delete;
  small_array& operator=(const small_array&) = delete;

  // Grows to max(count, 2 x capacity) when needed, keeping the contents; never shrinks storage.
  void resize(int count);

  void* data() { return storage_; }
  void* at(int i) { return storage_ + static_cast<std::size_t>(i) * static_cast<std::size_t>(element_size_); }
  [[nodiscard]] int count() const { return count_; }
  [[nodiscard]] int capacity() const { return capacity_; }
  [[nodiscard]] int element_size() const { return element_size_; }
  bool uses_inline_buffer() const { return storage_ == inline_; }

 private:
  static constexpr int inline_bytes = 128;
  int32_t element_size_;
  alignas(16) unsigned char inline_[inline_bytes];
  int32_t capacity_;
  unsigned char* storage_;
  int32_t count_;
};

}  // namespace gridbrick
