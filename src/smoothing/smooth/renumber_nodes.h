// The order of a parallel Gauss-Seidel sweep: the nodes sorted along the longest extent of the
// cloud (or along the axis and radius of a rotational periodicity, or across a translational
// one), periodic pairs kept side by side, one contiguous range per worker and external numbers
// given round robin over the ranges.
#pragma once

namespace gridbrick {

class base_vertex;

// Sorts nodes in place; max_nums[k] receives the last index of range k. nproc is taken as at
// least 1; n_nodes must be at least nproc (a broken invariant otherwise). Twin pairs that a swap
// broke are joined again, so that no pair spans two ranges.
// per_turn (1 to 255) is how many nodes a range gives in each turn of the dealing: with more than
// one, a sweep that walks the numbers in order on one thread stays in one range for that many
// nodes, not one, and keeps their neighbourhoods in the cache. A twin pair is never split.
void renumber_nodes(int n_nodes, base_vertex** nodes, int nproc, int* max_nums, int per_turn = 1);

}  // namespace gridbrick
