// The growable list template used across the program: a 100-element inline buffer, then a heap
// array grown by the list's policy. Elements are trivially copyable (the program's lists hold
// pointers and small records).
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "utils/gridbrick_error.h"

namespace gridbrick {

template <class T>
class type_allocator {
  static_assert(std::is_trivially_copyable_v<T>, "type_allocator moves its elements as bytes");

 public:
  static constexpr std::size_t inline_capacity = 100;

  type_allocator() = default;
  type_allocator(const type_allocator& other) { assign(other); }
  type_allocator& operator=(const type_allocator& other) {
    assign(other);
    return *this;
  }
  ~type_allocator() { clear(); }

  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  bool uses_inline_buffer() const { return data_ == inline_; }

  // 1: the next multiple of 100 above the count; 2 (the default): that or twice the capacity,
  // whichever is larger; any other value: exactly the count.
  unsigned char policy() const { return policy_; }
  void set_policy(unsigned char p) { policy_ = p; }

  // The capacity the policy gives for a needed count.
  std::size_t grown_capacity(std::size_t n) const {
    const std::size_t hundreds = (n / 100 + 1) * 100;
    if (policy_ == 1) return hundreds;
    if (policy_ == 2) return hundreds > 2 * capacity_ ? hundreds : 2 * capacity_;
    return n;
  }

  void push_back(const T& value) { insert(end(), value); }

  // Inserts before position (which must lie in [begin, end]); answers the new element's position.
  T* insert(T* position, const T& value) {
    GB_ASSERT(position >= begin() && position <= end());
    const std::size_t at = static_cast<std::size_t>(position - data_);
    const T copy = value;  // value may live inside this list
    if (size_ + 1 > capacity_) {
      const std::size_t cap = grown_capacity(size_ + 1);
      T* fresh = static_cast<T*>(checked_malloc("type_allocator", cap * sizeof(T)));
      std::memcpy(static_cast<void*>(fresh), data_, at * sizeof(T));
      fresh[at] = copy;
      std::memcpy(static_cast<void*>(fresh + at + 1), data_ + at, (size_ - at) * sizeof(T));
      if (data_ != inline_) std::free(data_);
      data_ = fresh;
      capacity_ = cap;
      ++size_;
      return data_ + at;
    }
    std::memmove(static_cast<void*>(data_ + at + 1), data_ + at, (size_ - at) * sizeof(T));
    data_[at] = copy;
    ++size_;
    return data_ + at;
  }

  // Removes [first, last); a last beyond the end counts as the end.
  void erase(T* first, T* last) {
    if (last > end()) last = end();
    if (first >= last) return;
    std::memmove(static_cast<void*>(first), last, static_cast<std::size_t>(end() - last) * sizeof(T));
    size_ -= static_cast<std::size_t>(last - first);
  }

  void reserve(std::size_t n) {
    if (capacity_ >= n) return;
    const std::size_t cap = grown_capacity(n);
    if (data_ == inline_) {
      T* fresh = static_cast<T*>(checked_malloc("type_allocator", cap * sizeof(T)));
      std::memcpy(static_cast<void*>(fresh), data_, size_ * sizeof(T));
      data_ = fresh;
    } else {
      data_ = static_cast<T*>(checked_realloc("type_allocator", data_, cap * sizeof(T)));
    }
    capacity_ = cap;
  }

  // Back to the inline buffer, empty.
  void clear() {
    if (data_ != inline_) std::free(data_);
    data_ = inline_;
    capacity_ = inline_capacity;
    size_ = 0;
  }

  void assign(const type_allocator& other) {
    if (&other == this) return;
    clear();
    reserve(other.capacity_);
    std::memcpy(static_cast<void*>(data_), other.data_, other.size_ * sizeof(T));
    size_ = other.size_;
    policy_ = other.policy_;
  }

 private:
  std::size_t capacity_ = inline_capacity;
  std::size_t size_ = 0;
  T inline_[inline_capacity];
  T* data_ = inline_;
  unsigned char policy_ = 2;
};

}  // namespace gridbrick
