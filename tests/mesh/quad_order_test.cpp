// The quad corner order of new quadrilaterals: corners already in bit-coded order stay, and any
// order of the four corners of a square comes out as a quadrilateral that does not cross itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "mesh/orient.h"
#include "mesh/std_mesh.h"

namespace gridbrick {
namespace {

TEST(QuadCornerOrder, EveryOrderOfASquareComesOutBitCoded) {
  std_mesh* m = std_mesh_create();
  base_vertex* v[4];
  for (int c = 0; c < 4; ++c) {
    v[c] = m->new_vertex();
    v[c]->set_position(vec3((c & 1) ? 4.0 : 0.0, (c & 2) ? 4.0 : 0.0, 1.5));
  }
  std::array<int, 4> order = {0, 1, 2, 3};
  do {
    SCOPED_TRACE(order[0] * 1000 + order[1] * 100 + order[2] * 10 + order[3]);
    base_vertex* q[4] = {v[order[0]], v[order[1]], v[order[2]], v[order[3]]};
    base_vertex* entry[4] = {q[0], q[1], q[2], q[3]};
    order_quad_corners(q);
    // Bit-coded: entries 0 and 3 are a diagonal, as are 1 and 2.
    const vec3 d0 = q[3]->position() - q[0]->position(), d1 = q[2]->position() - q[1]->position();
    EXPECT_NEAR(std::sqrt(d0.dot(d0)), std::sqrt(32.0), 1e-12);
    EXPECT_NEAR(std::sqrt(d1.dot(d1)), std::sqrt(32.0), 1e-12);
    // An order that is already bit-coded is kept as it is.
    const vec3 e0 = entry[3]->position() - entry[0]->position(), e1 = entry[2]->position() - entry[1]->position();
    if (std::fabs(e0.dot(e0) - 32.0) < 1e-9 && std::fabs(e1.dot(e1) - 32.0) < 1e-9) {
      for (int k = 0; k < 4; ++k) EXPECT_EQ(q[k], entry[k]);
    }
  } while (std::next_permutation(order.begin(), order.end()));
  std_mesh_delete(m);
}

}  // namespace
}  // namespace gridbrick
