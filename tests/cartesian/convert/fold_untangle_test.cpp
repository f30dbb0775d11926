// Folded elements mended by moving their corners: a corner pushed through its element goes back
// into the region where every element around it is positive; an element whose corners run its
// faces the way its neighbour does is turned over; what no move mends is left, and counted.
#include "cartesian/convert/fold_untangle.h"

#include <vector>

#include <gtest/gtest.h>

#include "mesh/element.h"
#include "mesh/element_type.h"
#include "mesher_fixture.h"
#include "utils/current_mesh.h"

namespace gridbrick {
namespace {

using FoldUntangle = test_models::MesherMeshTest;

// Two unit cubes side by side along x (store order: corner c = x + 2y + 4z).
struct two_cubes {
  base_vertex* v[12];  // x = 0, 1, 2 at each (y, z): v[3 * (y + 2z) + x]
  element* left = nullptr;
  element* right = nullptr;
};

two_cubes make_two_cubes(bool right_turned, bool right_repeats_a_corner = false) {
  two_cubes m;
  for (int z = 0; z < 2; ++z)
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) {
        base_vertex* p = current_uns_mesh->new_vertex();
        p->set_position(vec3(x, y, z));
        m.v[3 * (y + 2 * z) + x] = p;
      }
  auto cube = [&](int x0, bool turned, bool repeat) {
    base_vertex* c[8];
    for (int k = 0; k < 8; ++k) {
      const int x = (k & 1) ^ (turned ? 1 : 0), y = (k >> 1) & 1, z = (k >> 2) & 1;
      c[k] = m.v[3 * (y + 2 * z) + x0 + x];
    }
    if (repeat) c[1] = c[0];  // an edge of no length
    element* e = current_uns_mesh->new_element(HEXA_8);
    e->connect(c, 0, 1);
    return e;
  };
  m.left = cube(0, false, false);
  m.right = cube(1, right_turned, right_repeats_a_corner);
  return m;
}

TEST_F(FoldUntangle, FoldedCubesAreMendedOrLeftCounted) {
  const struct {
    const char* name;
    bool right_turned;  // the right cube's corners mirrored: it runs the shared face as its neighbour
    vec3 pushed;        // where the corner (1, 0, 0) of the shared face goes
    int folded_before, folded_after;
  } cases[] = {
      {"corner pushed through the right cube", false, {2.5, 0, 0}, 1, 0},
      {"corner pushed through the left cube", false, {-0.5, 0, 0}, 1, 0},
      {"right cube turned over", true, {1, 0, 0}, 1, 0},
      {"sound cubes", false, {1, 0, 0}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    two_cubes m = make_two_cubes(c.right_turned);
    m.v[1]->set_position(c.pushed);
    const untangle_counts n = untangle_folded_elements(*current_uns_mesh);
    EXPECT_EQ(n.folded_before, c.folded_before);
    EXPECT_EQ(n.folded_after, c.folded_after);
    EXPECT_TRUE(volume_element_positive(m.left));
    EXPECT_TRUE(volume_element_positive(m.right));
    if (c.folded_before == 0) {
      EXPECT_EQ(n.moved, 0);
    }
  }
}

TEST_F(FoldUntangle, AnElementOnOneCornerTwiceIsLeftAsItWas) {
  two_cubes m = make_two_cubes(false, true);
  const untangle_counts n = untangle_folded_elements(*current_uns_mesh);
  EXPECT_EQ(n.folded_before, 1);
  EXPECT_EQ(n.folded_after, 1);
  EXPECT_FALSE(volume_element_positive(m.right));
  EXPECT_TRUE(volume_element_positive(m.left));
}

}  // namespace
}  // namespace gridbrick
