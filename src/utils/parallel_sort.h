// A sort of one array on the worker threads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "utils/threads.h"

namespace gridbrick {

// Below this many items a sort stays on the calling thread: starting the workers costs more.
inline constexpr std::size_t min_items_to_sort_on_threads = 1 << 15;

// Sorts data[0 .. n) by less on up to threads workers: contiguous parts are sorted on the
// workers, then merged two by two, each round's merges on the workers. When less orders every
// two items one way (keys with a unique tie-break, as a cell number gives), there is only one
// sorted order, so the result is std::sort's at every thread count.
template <class T, class Less>
void sort_on_threads(T* data, std::size_t n, Less less, int threads) {
  const int parts = std::min(threads, max_enumerate_threads);
  if (parts < 2 || n < min_items_to_sort_on_threads) {
    std::sort(data, data + n, less);
    return;
  }
  std::vector<std::size_t> bound(static_cast<std::size_t>(parts) + 1);
  for (int j = 0; j <= parts; ++j) bound[static_cast<std::size_t>(j)] = n * static_cast<std::size_t>(j) / parts;
  auto sort_parts = [&](int first, int end) {
    for (int j = first; j < end; ++j)
      std::sort(data + bound[static_cast<std::size_t>(j)], data + bound[static_cast<std::size_t>(j) + 1], less);
  };
  enumerate_chunks(parts, 1, threads, sort_parts);
  std::vector<T> other(n);
  T* from = data;
  T* to = other.data();
  for (int width = 1; width < parts; width *= 2) {
    auto merge_pairs = [&](int first, int end) {
      for (int p = first; p < end; ++p) {
        const std::size_t lo = bound[static_cast<std::size_t>(2 * p * width)];
        const std::size_t mid = bound[static_cast<std::size_t>(std::min(2 * p * width + width, parts))];
        const std::size_t hi = bound[static_cast<std::size_t>(std::min(2 * p * width + 2 * width, parts))];
        std::merge(from + lo, from + mid, from + mid, from + hi, to + lo, less);
      }
    };
    enumerate_chunks((parts + 2 * width - 1) / (2 * width), 1, threads, merge_pairs);
    std::swap(from, to);
  }
  if (from != data) std::copy(from, from + n, data);
}

}  // namespace gridbrick
