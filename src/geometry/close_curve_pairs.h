// Pairs of curves whose boxes come within a distance of each other, found with a box tree (never
// by trying all pairs).
#pragma once

#include <vector>

namespace gridbrick {

struct curve_pair {
  int first, second;  // curve ids, first listed before second
};

// The pairs (i, j), i before j in `curves`, whose curve boxes are at most t apart (squared box
// distance at most t squared), ordered by i's place in the list, then by j's.
std::vector<curve_pair> close_curve_pairs(const std::vector<int>& curves, float t);

}  // namespace gridbrick
