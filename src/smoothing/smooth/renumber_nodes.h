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
void renumber_nodes(int n_nodes, base_vertex** nodes, int nproc, int* max_nums);

}  // namespace gridbrick
