// Read-only scans of a mesh's elements on the workers: the elements of some types listed in the
// order the mesh's own walk visits them, the ones a test picks out of such a list (kept in its
// order), and a count summed over it. The mesh walk itself is a linked list and stays on the
// calling thread; only the per-element work, which is the cost, is shared out.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "mesh/unstruct_mesh.h"
#include "utils/threads.h"

namespace gridbrick {

// Elements per chunk of a scan: a chunk's work is a few microseconds per element, so even a
// mesh of some thousand elements is shared out, and a chunk's flags fill whole cache lines.
constexpr int element_scan_chunk = 512;

// The elements of the types whose bits are set in mask, in the order
// enumerate_elements_mask(mask, ...) visits them.
[[nodiscard]] std::vector<element*> elements_of_types(unstruct_mesh& mesh, unsigned mask);

// The elements of `elements` that pick(e) accepts, in their order in `elements`. pick runs on up
// to `threads` workers at once, so it must only read the mesh; the answer is the same at any
// thread count because each element's verdict lands in its own slot and the slots are read in
// order afterwards.
template <class Pick>
[[nodiscard]] std::vector<element*> pick_elements(const std::vector<element*>& elements, int threads, Pick pick) {
  const int n = static_cast<int>(elements.size());
  std::vector<std::uint8_t> picked(elements.size());
  auto body = [&](int first, int end) {
    for (int i = first; i < end; ++i) picked[i] = pick(elements[i]) ? 1 : 0;
  };
  enumerate_chunks(n, element_scan_chunk, std::max(1, threads), body);
  std::vector<element*> out;
  for (int i = 0; i < n; ++i)
    if (picked[i]) out.push_back(elements[i]);
  return out;
}

// The sum of count(e) over `elements`, count running on up to `threads` workers (reading only).
// Whole numbers add up to the same total in any order, so no order of the chunks matters.
template <class Count>
[[nodiscard]] long count_over_elements(const std::vector<element*>& elements, int threads, Count count) {
  const int n = static_cast<int>(elements.size());
  std::vector<long> per_chunk(static_cast<std::size_t>(chunk_count(n, element_scan_chunk)), 0);
  auto body = [&](int first, int end) {
    long sum = 0;
    for (int i = first; i < end; ++i) sum += count(elements[i]);
    per_chunk[first / element_scan_chunk] = sum;
  };
  enumerate_chunks(n, element_scan_chunk, std::max(1, threads), body);
  long total = 0;
  for (long s : per_chunk) total += s;
  return total;
}

}  // namespace gridbrick
