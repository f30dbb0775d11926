#include "smoothing/smoother_mesh/edits/boundary_swap.h"

#include <gtest/gtest.h>

#include "mesh/element.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"

namespace gridbrick {
namespace {

// The fold test of a boundary swap: two triangles (p1, p2, a0) and (p2, p1, a1) of one family,
// no model loaded (so the surface distance never objects), swapped to the edge (a0, a1).
TEST(BoundarySwap, TheFoldTestNeverLetsASwapSharpenAFold) {
  struct Case {
    const char* name;
    vec3 p1, p2, a0, a1;
    int rejected;
  };
  const Case cases[] = {
      // Old pair flat: the new one is flat too.
      {"flat", {0, 0, 0}, {1, 0, 0}, {0.5, 1, 0}, {0.5, -1, 0}, 0},
      // Folded onto each other: never objected to.
      {"knife edge", {0, 0, 0}, {1, 0, 0}, {0.5, 1, 0}, {0.3, 1, 0}, 0},
      // Folded far beyond a right angle, and the swap opens the fold up.
      {"fold undone", {0, 0, 0}, {1, 0, 0}, {0.5, 2, 0}, {0.5, 0.5, 0.3}, 0},
      // A right-angled crease at a box corner: the new pair would fold back across the corner.
      {"corner", {0, -0.5, 0}, {0, 0, 0}, {-2, 0, 0}, {0, 0, -1}, 1},
      // A right-angled ridge: the new edge cuts the ridge and folds the pair further.
      {"ridge", {0, 0, 0}, {1, 0, 0}, {0.5, 1, 0}, {0.5, 0, 1}, 1},
      // Folded by 60 degrees; the new pair folds by more than half of that again.
      {"sixty", {0, 0, 0}, {1, 0, 0}, {0.9, 1, 0}, {0.1, -0.5, 0.866}, 1},
  };
  for (const Case& c : cases) {
    smoother_mesh m;
    base_vertex* v[4];
    const vec3 at[4] = {c.p1, c.p2, c.a0, c.a1};
    for (int k = 0; k < 4; ++k) {
      v[k] = m.new_vertex();
      v[k]->set_number(k);
      v[k]->set_position(at[k]);
      v[k]->set_dim(2);
    }
    base_vertex* first[3] = {v[0], v[1], v[2]};
    base_vertex* second[3] = {v[1], v[0], v[3]};
    element* tris[2] = {m.new_element(TRI_3), m.new_element(TRI_3)};
    tris[0]->connect(first, 1, 7);
    tris[1]->connect(second, 2, 7);
    base_vertex* const apexes[2] = {v[2], v[3]};
    EXPECT_EQ(boundary_swap_rejected(v[0], v[1], apexes, tris), c.rejected) << c.name;
  }
}

}  // namespace
}  // namespace gridbrick
