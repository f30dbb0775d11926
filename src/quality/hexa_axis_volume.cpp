// The axis triple product of a bit-coded hexahedron.
#include "quality/hexa_axis_volume.h"

namespace gridbrick {

float hexa_axis_volume_f(const float corners[8][3]) {
  float a[3][3] = {};
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 8; ++i) {
      // Corner 5 (binary 101) adds to axes 0 and 2 and subtracts from axis 1. A unit cube gives
      // axis sums of length 4 and so the answer 64.
      const float s = (i >> k) & 1 ? 1.0f : -1.0f;
      for (int c = 0; c < 3; ++c) a[k][c] += s * corners[i][c];
    }
  const float x[3] = {a[0][1] * a[1][2] - a[0][2] * a[1][1], a[0][2] * a[1][0] - a[0][0] * a[1][2],
                      a[0][0] * a[1][1] - a[0][1] * a[1][0]};
  return x[0] * a[2][0] + x[1] * a[2][1] + x[2] * a[2][2];
}

}  // namespace gridbrick
