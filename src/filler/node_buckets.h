// Sorting face records whose order begins with their lowest node: a counting pass by that node,
// then a sort of each node's few records. The order is the one a sort of the whole list by the
// same comparison gives (for a comparison that orders first by the lowest node and leaves no two
// records equal), at linear cost and with short sorts that stay in cache, in place of a sort of
// hundreds of thousands of records whose comparisons each walk arrays of nodes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace gridbrick {

// Sorts items by less, where first(item) is the lowest node (0 <= first < n_nodes) and less orders
// by it before anything else. scratch is reused between calls.
template <class T, class First, class Less>
void sort_in_node_buckets(std::vector<T>& items, std::size_t n_nodes, First first, Less less, std::vector<T>& scratch) {
  std::vector<std::size_t> start(n_nodes + 1, 0);
  for (const T& x : items) ++start[static_cast<std::size_t>(first(x)) + 1];
  for (std::size_t k = 0; k < n_nodes; ++k) start[k + 1] += start[k];
  scratch.resize(items.size());
  {
    std::vector<std::size_t> fill(start.begin(), start.end() - 1);
    for (const T& x : items) scratch[fill[static_cast<std::size_t>(first(x))]++] = x;
  }
  for (std::size_t k = 0; k < n_nodes; ++k)
    if (start[k + 1] - start[k] > 1)
      std::sort(scratch.begin() + static_cast<std::ptrdiff_t>(start[k]), scratch.begin() + static_cast<std::ptrdiff_t>(start[k + 1]),
                less);
  items.swap(scratch);
}

}  // namespace gridbrick
