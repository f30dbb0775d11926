// The surfaces that meet at a prescribed point: those using a curve that ends there.
#pragma once

#include <vector>

namespace gridbrick {

inline constexpr int MAX_PRE_POINT_SURFACES = 32;

// The surface numbers, each once in order of first appearance along the point's list of curve
// ends, at most MAX_PRE_POINT_SURFACES; ids is cleared first. No such point, or a point no curve
// ends at: 0.
[[nodiscard]] int pj_pre_point_surfaces(int point_index, std::vector<int>* ids);

}  // namespace gridbrick
