// Splitting a set of boxes into two groups for the top-down build of binary box trees.
#pragma once

namespace gridbrick {

// Boxes are six floats each: min x, y, z, then max x, y, z. Fills order (n indices) and returns the
// split s: order[0 .. s-1] is the first group. With n < 2 it reports and returns 0.
[[nodiscard]] int partition_boxes(int n, const float* boxes, int* order);

// Evaluates one candidate order; takes it over (best, split, order) when it beats best.
void partition_cost(int n, const float* boxes, const int* candidate, float* best, int* split, int* order);

}  // namespace gridbrick
