// In-place sorts without comparison callbacks: bottom-up merge sorts with a caller scratch
// array, selection sorts for short arrays, and the power-of-two test.
#pragma once

#include <cstdint>

namespace gridbrick {

// An 8-byte record ordered by sort_pointers: a 32-bit payload, then the float key.
struct keyed_record {
  std::uint32_t payload;
  float key;
};
static_assert(sizeof(keyed_record) == 8, "keyed_record must be 8 bytes");

// Ascending by key; on equal keys the records of the later run come first.
void sort_pointers(int n, keyed_record* records, keyed_record* scratch);
// Stable ascending sorts.
void merge_sort_floats(int n, float* values, float* scratch);
void merge_sort_ints(int n, int* values, int* scratch);
void selection_sort_ints(int n, int* values);
void selection_sort_doubles(int n, double* values);
void selection_sort_ptrs(int n, std::uint64_t* values);
bool is_power_of_two(int a);

}  // namespace gridbrick
