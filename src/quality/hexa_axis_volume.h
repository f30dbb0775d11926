// The axis triple product of a hexahedron in single precision: a quick orientation test of its
// corner numbering.
#pragma once

namespace gridbrick {

// Corners bit-coded (corner i's edge neighbours are i^1, i^2 and i^4). For each axis k, the sum of
// the four corners with bit k set minus the sum of the four with it clear gives a_k; the answer is
// (a0 x a1) . a2, negative for a mirrored hexahedron.
[[nodiscard]] float hexa_axis_volume_f(const float corners[8][3]);

}  // namespace gridbrick
