// Growable arrays of the local edits: a holder, its capacity and the caller's count. An array
// grows only when the count has reached the capacity, to max(32, 2 count), keeping the entries.
#pragma once

#include <cstddef>

namespace gridbrick {

// Grows *array of entries of entry_size bytes; the old block is freed (it must come from malloc
// or be null).
void grow_raw_array(void** array, int* capacity, int count, std::size_t entry_size);

inline void grow_int_array(int** array, int* capacity, int count) {
  grow_raw_array(reinterpret_cast<void**>(array), capacity, count, sizeof(int));
}
inline void grow_pointer_array(void*** array, int* capacity, int count) {
  grow_raw_array(reinterpret_cast<void**>(array), capacity, count, sizeof(void*));
}
inline void grow_array16(void** array, int* capacity, int count) { grow_raw_array(array, capacity, count, 16); }
inline void grow_array24(void** array, int* capacity, int count) { grow_raw_array(array, capacity, count, 24); }
inline void grow_array32(void** array, int* capacity, int count) { grow_raw_array(array, capacity, count, 32); }

// Arrays that start in the caller's inline buffer: the first growth copies out of it into a block
// of twice the capacity, later growths reallocate to twice the count.
void grow_inline_array(void** array, int* capacity, int count, std::size_t entry_size, const void* inline_buffer);

inline void** pointer_array_entry(void** array, int i) { return array + i; }

}  // namespace gridbrick
