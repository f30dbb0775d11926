// The interactive selection of mesh-curve edges that splitting a triangulated surface asks for
// when no cutting curves are given.
#pragma once

#include <utility>
#include <vector>

namespace gridbrick {

// The picked (curve index, edge number) pairs in order and their count. This program has no
// viewer to take picks from, so the selection ends at once with none.
[[nodiscard]] int pick_curve_edges(int mode, int n_curves, const int* curves, std::vector<std::pair<int, int>>* picks);

}  // namespace gridbrick
