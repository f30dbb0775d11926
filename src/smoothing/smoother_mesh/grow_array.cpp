// The growth step of the edits' arrays.
#include "smoothing/smoother_mesh/grow_array.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "utils/gridbrick_error.h"

namespace gridbrick {

void grow_raw_array(void** array, int* capacity, int count, std::size_t entry_size) {
  // The entry at index count is the next one written, so room is needed as soon as count equals
  // the capacity.
  if (count < *capacity) return;
  // A count of 0 gives 32 entries, a count of 40 gives 80.
  int cap = std::max(32, 2 * count);
  void* block = checked_malloc("grow_array", std::size_t(cap) * entry_size);
  if (*array && count > 0) std::memcpy(block, *array, std::size_t(count) * entry_size);
  std::free(*array);
  *array = block;
  *capacity = cap;
}

void grow_inline_array(void** array, int* capacity, int count, std::size_t entry_size, const void* inline_buffer) {
  if (count < *capacity) return;
  // The inline buffer did not come from malloc, so it must never reach the realloc below; the
  // holder still pointing at it marks the first growth.
  if (*array == inline_buffer) {
    int cap = std::max(1, 2 * *capacity);
    void* block = checked_malloc("grow_array", std::size_t(cap) * entry_size);
    std::memcpy(block, inline_buffer, std::size_t(count) * entry_size);
    *array = block;
    *capacity = cap;
    return;
  }
  // From here on the block is on the heap: a full block of 8 entries grows to 16.
  int cap = std::max(1, 2 * count);
  *array = checked_realloc("grow_array", *array, std::size_t(cap) * entry_size);
  *capacity = cap;
}

}  // namespace gridbrick
