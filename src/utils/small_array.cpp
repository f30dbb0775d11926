// The small array.
#include "utils/small_array.h"

#include <cstdlib>
#include <cstring>

#include "utils/gridbrick_error.h"

namespace gridbrick {

// Keeps raw elements inline while their bytes fit the buffer and on the heap otherwise; storage_
// pointing at inline_ is what tells the two apart. Growth moves plain bytes, so elements must be
// trivially copyable, and pointers from data or at must be fetched again after it. Elements added
// by resize are not initialised here.
small_array::small_array(int element_size, int count) : element_size_(element_size), count_(count) {
  GB_ASSERT(element_size > 0 && count >= 0);
  const std::size_t bytes = static_cast<std::size_t>(element_size) * static_cast<std::size_t>(count);
  if (bytes <= inline_bytes) {
    storage_ = inline_;
    // Elements of 12 bytes get a capacity of 128 / 12 = 10, whatever count was asked for.
    capacity_ = inline_bytes / element_size;
  } else {
    storage_ = static_cast<unsigned char*>(checked_malloc("small_array", bytes));
    capacity_ = count;
  }
}

small_array::~small_array() {
  if (storage_ != inline_) std::free(storage_);
  storage_ = nullptr;
  element_size_ = 0;
  capacity_ = 0;
  count_ = 0;
}

void small_array::resize(int count) {
  GB_ASSERT(count >= 0);
  if (count > capacity_) {
    // From capacity 10, a request for 11 gives 20 and one for 50 gives 50.
    const int grown = count > 2 * capacity_ ? count : 2 * capacity_;
    const std::size_t bytes = static_cast<std::size_t>(grown) * static_cast<std::size_t>(element_size_);
    if (storage_ == inline_) {
      auto* heap = static_cast<unsigned char*>(checked_malloc("small_array", bytes));
      std::memcpy(heap, inline_, static_cast<std::size_t>(count_) * static_cast<std::size_t>(element_size_));
      storage_ = heap;
    } else {
      storage_ = static_cast<unsigned char*>(checked_realloc("small_array", storage_, bytes));
    }
    capacity_ = grown;
  }
  count_ = count;
}

}  // namespace gridbrick
