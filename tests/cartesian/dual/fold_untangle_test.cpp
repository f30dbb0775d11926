// Folded elements mended by moving their corners: a corner pushed through its element goes back
// into the region where every element around it is positive; an element whose corners run its
// faces the way its neighbour does is turned over; what no move mends is left, and counted. Pairs
// no move mends are mended by what they enclose together.
#include "cartesian/dual/fold_untangle.h"

#include <cmath>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "mesh/element.h"
#include "mesh/element_type.h"
#include "mesher_fixture.h"

namespace gridbrick {
namespace {

using FoldUntangle = test_models::MesherMeshTest;

// Two unit cubes side by side along x (store order: corner c = x + 2y + 4z).
struct two_cubes {
  base_vertex* v[12];  // x = 0, 1, 2 at each (y, z): v[3 * (y + 2z) + x]
  element* left = nullptr;
  element* right = nullptr;
};

two_cubes make_two_cubes(unstruct_mesh& uns, bool right_turned, bool right_repeats_a_corner = false) {
  two_cubes m;
  for (int z = 0; z < 2; ++z)
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) {
        base_vertex* p = uns.new_vertex();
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
    element* e = uns.new_element(HEXA_8);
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
    two_cubes m = make_two_cubes(*mesh_->uns_mesh, c.right_turned);
    m.v[1]->set_position(c.pushed);
    const untangle_counts n = untangle_folded_elements(*mesh_->uns_mesh, 1);
    EXPECT_EQ(n.folded_before, c.folded_before);
    EXPECT_EQ(n.folded_after, c.folded_after);
    EXPECT_TRUE(volume_element_positive(m.left));
    EXPECT_TRUE(volume_element_positive(m.right));
    if (c.folded_before == 0) {
      EXPECT_EQ(n.moved, 0);
    }
  }
}

// The body-fitted road holds its walls on the geometry: with the limits, the wall corners (every
// corner here but the pushed one where it is inner) stay, or each moves no farther than the given
// share of the distance to its nearest corner (at most 1 here). The corner pushed through the
// right cube to x = 2.5 and the cube's corner at x = 2 must pass each other: half a unit.
TEST_F(FoldUntangle, TheLimitsHoldTheWallCorners) {
  const struct {
    const char* name;
    int pushed_dim;
    untangle_limits limits;
    bool mended;
  } cases[] = {
      {"an inner corner moves with the walls held", 3, {true, 0}, true},
      {"a wall corner stays with the walls held", 2, {true, 0}, false},
      {"wall corners within a tenth of their nearest corner", 2, {false, 0.1}, false},
      {"wall corners within three times that", 2, {false, 3.0}, true},
      {"wall corners without limits", 2, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    two_cubes m = make_two_cubes(*mesh_->uns_mesh, false);
    for (base_vertex* v : m.v) v->set_dim(2);
    m.v[1]->set_position(vec3(2.5, 0, 0));
    m.v[1]->set_dim(c.pushed_dim);
    vec3 start[12];
    for (int i = 0; i < 12; ++i) start[i] = m.v[i]->position();
    const untangle_counts n = untangle_folded_elements(*mesh_->uns_mesh, 1, nullptr, c.limits);
    EXPECT_EQ(n.folded_before, 1);
    EXPECT_EQ(n.folded_after, c.mended ? 0 : 1);
    EXPECT_EQ(volume_element_positive(m.right), c.mended);
    for (int i = 0; i < 12; ++i) {
      const double moved = m.v[i]->position().dist(start[i]);
      if (!c.mended || (c.limits.walls_stay && i != 1)) {
        EXPECT_EQ(moved, 0.0) << i;
      } else if (c.limits.wall_move > 0) {
        EXPECT_LE(moved, c.limits.wall_move) << i;
      }
    }
  }
}

TEST_F(FoldUntangle, AnElementOnOneCornerTwiceIsLeftAsItWas) {
  two_cubes m = make_two_cubes(*mesh_->uns_mesh, false, true);
  const untangle_counts n = untangle_folded_elements(*mesh_->uns_mesh, 1);
  EXPECT_EQ(n.folded_before, 1);
  EXPECT_EQ(n.folded_after, 1);
  EXPECT_FALSE(volume_element_positive(m.right));
  EXPECT_TRUE(volume_element_positive(m.left));
}

// The volume elements of the mesh, and how many of them the audit's test calls folded.
struct census {
  int elements = 0, folded = 0;
};
census volume_census(unstruct_mesh& uns) {
  census c;
  uns.enumerate_elements_mask(
      (1u << TETRA_4) | (1u << PYRA_5) | (1u << PENTA_6) | (1u << HEXA_8),
      [](element* e, void* u) {
        auto& c = *static_cast<census*>(u);
        ++c.elements;
        if (!volume_element_positive(e)) ++c.folded;
      },
      &c, 0, 0);
  return c;
}

TEST_F(FoldUntangle, APyramidTurnedOverOnItsTwinsCornersGoesWithIt) {
  // Two pyramids on one set of corners, one turned over: their faces are each other's only.
  // With a tetrahedron on one side triangle the pair is no closed pocket and stays.
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "a side held by a tetrahedron" : "alone");
    TearDown();
    SetUp();
    base_vertex* v[6];
    const vec3 at[6] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 0.5, 1}, {0.5, -1, 0.5}};
    for (int i = 0; i < 6; ++i) {
      v[i] = mesh_->uns_mesh->new_vertex();
      v[i]->set_position(at[i]);
    }
    base_vertex* up[5] = {v[0], v[1], v[2], v[3], v[4]};
    base_vertex* down[5] = {v[0], v[3], v[2], v[1], v[4]};
    mesh_->uns_mesh->new_element(PYRA_5)->connect(up, 1, 1);
    mesh_->uns_mesh->new_element(PYRA_5)->connect(down, 2, 1);
    if (held) {
      base_vertex* t[4] = {v[0], v[1], v[4], v[5]};
      element* tet = mesh_->uns_mesh->new_element(TETRA_4);
      tet->connect(t, 3, 1);
      if (!volume_element_positive(tet)) {
        std::swap(t[0], t[1]);
        tet->disconnect(0);
        tet->connect(t, 3, 1);
      }
    }
    const census before = volume_census(*mesh_->uns_mesh);
    ASSERT_EQ(before.folded, 1);
    EXPECT_EQ(mend_folded_pairs(*mesh_->uns_mesh, 1), held ? 0 : 2);
    const census after = volume_census(*mesh_->uns_mesh);
    EXPECT_EQ(after.elements, held ? before.elements : 0);
    EXPECT_EQ(after.folded, held ? 1 : 0);
  }
}

TEST_F(FoldUntangle, PyramidsFoldedOverOneBaseBecomeTheTetrahedraBetweenTheirApexes) {
  // A pyramid of height 1 and, on its base turned over, one of height 1/2 on the same side: they
  // enclose the four tetrahedra between the two apexes, 1/3 - 1/6 of volume.
  base_vertex* v[6];
  const vec3 at[6] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 0.5, 1}, {0.5, 0.5, 0.5}};
  for (int i = 0; i < 6; ++i) {
    v[i] = mesh_->uns_mesh->new_vertex();
    v[i]->set_position(at[i]);
  }
  base_vertex* tall[5] = {v[0], v[1], v[2], v[3], v[4]};
  base_vertex* low[5] = {v[0], v[3], v[2], v[1], v[5]};
  element* a = mesh_->uns_mesh->new_element(PYRA_5);
  a->connect(tall, 1, 1);
  if (!volume_element_positive(a)) {
    std::swap(tall[1], tall[3]);
    std::swap(low[1], low[3]);
    a->disconnect(0);
    a->connect(tall, 1, 1);
  }
  mesh_->uns_mesh->new_element(PYRA_5)->connect(low, 2, 1);
  ASSERT_EQ(volume_census(*mesh_->uns_mesh).folded, 1);
  EXPECT_EQ(mend_folded_pairs(*mesh_->uns_mesh, 1), 2);
  EXPECT_EQ(mesh_->uns_mesh->n_elements(PYRA_5), 0);
  EXPECT_EQ(mesh_->uns_mesh->n_elements(TETRA_4), 4);
  EXPECT_EQ(volume_census(*mesh_->uns_mesh).folded, 0);
  double volume = 0;
  mesh_->uns_mesh->enumerate_elements(
      TETRA_4,
      [](element* e, void* u) {
        const vec3 p[4] = {e->vert(0)->position(), e->vert(1)->position(), e->vert(2)->position(),
                           e->vert(3)->position()};
        *static_cast<double*>(u) += std::fabs((p[1] - p[0]).dot((p[2] - p[0]).cross(p[3] - p[0]))) / 6;
      },
      &volume);
  EXPECT_NEAR(volume, 1.0 / 3 - 1.0 / 6, 1e-12);
}

TEST_F(FoldUntangle, ALooseFoldedElementGoesAndAHeldOneStays) {
  // A pyramid over the unit square, its apex pushed just through the base: a flat cap turned over.
  // On no neighbour it goes with its corners; with its base on a cube, or sound, it stays.
  const struct {
    const char* name;
    double apex_z;
    bool on_a_cube;
    int removed;
  } cases[] = {
      {"folded, on no neighbour", -0.01, false, 1},
      {"folded, its base on a cube", -0.01, true, 0},
      {"sound, on no neighbour", 0.5, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    base_vertex* v[9];
    const vec3 at[9] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 0.5, 0.5},
                        {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    for (int i = 0; i < 9; ++i) {
      v[i] = mesh_->uns_mesh->new_vertex();
      v[i]->set_position(at[i]);
    }
    base_vertex* p[5] = {v[0], v[1], v[2], v[3], v[4]};
    element* pyramid = mesh_->uns_mesh->new_element(PYRA_5);
    pyramid->connect(p, 1, 1);
    if (!volume_element_positive(pyramid)) {
      std::swap(p[1], p[3]);
      pyramid->disconnect(0);
      pyramid->connect(p, 1, 1);
    }
    ASSERT_TRUE(volume_element_positive(pyramid));
    v[4]->set_position(vec3(0.5, 0.5, c.apex_z));
    if (c.on_a_cube) {
      // Store order: corner k = x + 2y + 4z of the cube over the square.
      base_vertex* h[8] = {v[0], v[1], v[3], v[2], v[5], v[6], v[8], v[7]};
      mesh_->uns_mesh->new_element(HEXA_8)->connect(h, 2, 1);
    }
    const census before = volume_census(*mesh_->uns_mesh);
    EXPECT_EQ(remove_loose_folded_elements(*mesh_->uns_mesh, 1), c.removed);
    const census after = volume_census(*mesh_->uns_mesh);
    EXPECT_EQ(after.elements, before.elements - c.removed);
    EXPECT_EQ(after.folded, before.folded - c.removed);
  }
}

TEST_F(FoldUntangle, AFoldedElementAtTheWallsIsCutOutWithItsCornersElementsAndADeepOneStays) {
  // A block of 5 x 5 x 5 unit cubes, one of them turned inside out (its corners mirrored), which
  // no move mends. At the block's corner the cubes at its corners reach the walls: all eight go,
  // and what is left is positive. At the middle they do not (a void there would be a wall the
  // block has not got): nothing goes and the folded cube is left for the refusal.
  const struct {
    const char* name;
    int at;  // the turned cube's place on each axis
    int folded, removed;
  } cases[] = {
      {"at the block's corner", 0, 1, 8},
      {"in the middle", 2, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    constexpr int n = 5;
    std::vector<base_vertex*> v;
    for (int z = 0; z <= n; ++z)
      for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x) {
          v.push_back(mesh_->uns_mesh->new_vertex());
          v.back()->set_position(vec3(x, y, z));
        }
    auto node = [&](int x, int y, int z) { return v[size_t(x + (n + 1) * (y + (n + 1) * z))]; };
    for (int z = 0; z < n; ++z)
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
          const bool turned = x == c.at && y == c.at && z == c.at;
          base_vertex* h[8];
          for (int k = 0; k < 8; ++k) h[k] = node(x + ((k & 1) ^ (turned ? 1 : 0)), y + ((k >> 1) & 1), z + (k >> 2));
          mesh_->uns_mesh->new_element(HEXA_8)->connect(h, 1 + x + n * (y + n * z), 1);
        }
    const census before = volume_census(*mesh_->uns_mesh);
    ASSERT_EQ(before.folded, 1);
    const folded_cut cut = cut_out_folded_at_walls(*mesh_->uns_mesh, 1);
    EXPECT_EQ(cut.folded, c.folded);
    EXPECT_EQ(cut.removed, c.removed);
    const census after = volume_census(*mesh_->uns_mesh);
    EXPECT_EQ(after.elements, before.elements - c.removed);
    EXPECT_EQ(after.folded, c.folded ? 0 : 1);
  }
}

}  // namespace
}  // namespace gridbrick
