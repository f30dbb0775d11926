// The valence-four void filler: a pyramid goes into a hole framed by four open triangles, never on
// the open sides of a pyramid that is already there.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <vector>

#include "cartesian/dual/void_filling.h"
#include "cartesian/convert/volume_elements.h"
#include "mesh/element.h"
#include "mesh/element_type.h"
#include "mesh/std_mesh.h"

namespace gridbrick {
namespace {

class ValenceFourVoid : public ::testing::Test {
 protected:
  void SetUp() override {
    mesh_ = std_mesh_create();
  }
  void TearDown() override {
    std_mesh_delete(mesh_);
  }
  // A vertex of dim 3 for the apex, dim 2 (a wall) for the rest: only the apex is a filler's centre.
  base_vertex* vertex(double x, double y, double z, int dim) {
    base_vertex* v = mesh_->new_vertex();
    v->set_position(vec3(x, y, z));
    v->set_dim(dim);
    return v;
  }
  int volume_elements() const {
    return mesh_->n_elements(TETRA_4) + mesh_->n_elements(PYRA_5) + mesh_->n_elements(PENTA_6) +
           mesh_->n_elements(HEXA_8);
  }
  std_mesh* mesh_ = nullptr;
};

struct void_case {
  const char* name;
  bool hole;       // four tetrahedra framing a pyramid-shaped hole below the apex; else a lone pyramid
  bool cut_base;   // the hole's base is two open triangles of tetrahedra below it
  int added;       // elements the filler must add
};

TEST_F(ValenceFourVoid, FillsAHoleAndLeavesALonePyramidAlone) {
  const void_case cases[] = {
      {"a pyramid-shaped hole under four tetrahedra is filled", true, false, 1},
      // The old filler took the pyramid's own open sides for a hole and made a second pyramid on
      // the same corners, whose faces were then on three and four elements.
      {"the open sides of a lone pyramid are no hole", false, false, 0},
      // A pyramid there would put its quad against the two triangles, which no face shares.
      {"a hole whose base is already cut is two tetrahedra", true, true, 2},
  };
  for (const void_case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    base_vertex* apex = vertex(0, 0, 1, 3);
    base_vertex* base[4] = {vertex(-1, -1, 0, 2), vertex(1, -1, 0, 2), vertex(1, 1, 0, 2), vertex(-1, 1, 0, 2)};
    if (c.hole) {
      base_vertex* top = vertex(0, 0, 3, 2);
      for (int k = 0; k < 4; ++k) {
        base_vertex* t[4] = {apex, base[k], base[(k + 1) % 4], top};
        ASSERT_NE(create_volume_element(*mesh_, 4, t, 1, 1), nullptr);
      }
      if (c.cut_base) {
        base_vertex* bottom = vertex(0, 0, -2, 2);
        base_vertex* t0[4] = {base[0], base[1], base[2], bottom};
        base_vertex* t1[4] = {base[0], base[2], base[3], bottom};
        ASSERT_NE(create_volume_element(*mesh_, 4, t0, 1, 1), nullptr);
        ASSERT_NE(create_volume_element(*mesh_, 4, t1, 1, 1), nullptr);
      }
    } else {
      base_vertex* p[5] = {base[0], base[1], base[2], base[3], apex};
      ASSERT_NE(create_volume_element(*mesh_, 5, p, 1, 1), nullptr);
    }
    const int before = volume_elements();
    fill_voids(*mesh_, 1);
    EXPECT_EQ(volume_elements() - before, c.added);
    if (c.hole) {
      EXPECT_EQ(mesh_->n_elements(PYRA_5), c.cut_base ? 0 : 1);
    }
  }
}

// Many holes, their tetrahedra more than one chunk of the open-face search: every hole gets its
// pyramid at any thread count, the pyramids made in the same order on the same corners.
TEST_F(ValenceFourVoid, HolesSpreadOverManyChunksAreFilledAlikeAtAnyThreadCount) {
  constexpr int holes = 160;
  std::vector<double> first;
  for (int threads : {1, 2, 4, 8}) {
    SCOPED_TRACE(threads);
    TearDown();
    SetUp();
    for (int h = 0; h < holes; ++h) {
      const double x = 10.0 * h;
      base_vertex* apex = vertex(x, 0, 1, 3);
      base_vertex* base[4] = {vertex(x - 1, -1, 0, 2), vertex(x + 1, -1, 0, 2), vertex(x + 1, 1, 0, 2),
                              vertex(x - 1, 1, 0, 2)};
      base_vertex* top = vertex(x, 0, 3, 2);
      for (int k = 0; k < 4; ++k) {
        base_vertex* t[4] = {apex, base[k], base[(k + 1) % 4], top};
        ASSERT_NE(create_volume_element(*mesh_, 4, t, 1, 1), nullptr);
      }
    }
    fill_voids(*mesh_, threads);
    EXPECT_EQ(mesh_->n_elements(PYRA_5), holes);
    std::vector<double> corners;
    (void)mesh_->enumerate_elements(
        PYRA_5,
        [](element* e, void* u) {
          for (int k = 0; k < 5; ++k)
            for (double c : e->vert(k)->position().pt) static_cast<std::vector<double>*>(u)->push_back(c);
        },
        &corners);
    if (threads == 1) first = corners;
    EXPECT_EQ(corners, first);
  }
}

// The triangles of the volume elements as their holders' outward cycles, each started at its
// smallest vertex: a face that two elements hold runs opposite ways in them, so no cycle is met
// twice; how many cycles are met more than once.
int faces_turned_alike(unstruct_mesh& mesh) {
  std::map<std::array<base_vertex*, 3>, int> seen;
  std::vector<element*> all;
  for (int type : {TETRA_4, PYRA_5})
    (void)mesh.enumerate_elements(type, [](element* e, void* u) { static_cast<std::vector<element*>*>(u)->push_back(e); },
                                  &all);
  for (element* e : all)
    (void)e->enumerate_oriented_faces(
        [](base_vertex** f, int m, void* u) {
          if (m != 3) return 0;
          const int at = static_cast<int>(std::min_element(f, f + 3) - f);
          ++(*static_cast<std::map<std::array<base_vertex*, 3>, int>*>(u))[{f[at], f[(at + 1) % 3], f[(at + 2) % 3]}];
          return 0;
        },
        &seen);
  int twice = 0;
  for (const auto& [cycle, n] : seen) twice += n > 1;
  return twice;
}

// A hole between graded cells, so bent that the plane order of its four corners crosses the cycle
// the open triangles around its apex run round (two corners on one side of the line through the
// other two, off its middle): the pyramid must take that cycle, every side shared with the
// tetrahedron that frames it and turned against it. Taken in plane order, two of its sides were
// faces no neighbour had, turned like the neighbours'. The corners are met in every order.
TEST_F(ValenceFourVoid, ABentHoleGetsThePyramidOfItsOpenTrianglesCycle) {
  for (int first = 0; first < 4; ++first) {
    SCOPED_TRACE("framing from tetrahedron " + std::to_string(first));
    TearDown();
    SetUp();
    base_vertex* apex = vertex(2, -2, 0, 3);
    base_vertex* cycle[4] = {vertex(-1, 1, -1, 2), vertex(2, 2, 0, 2), vertex(-1, 1, 1, 2), vertex(-2, -2, 0, 2)};
    base_vertex* top = vertex(4, -4, 0, 2);
    for (int j = 0; j < 4; ++j) {
      const int k = (first + j) % 4;
      base_vertex* t[4] = {apex, cycle[k], cycle[(k + 1) % 4], top};
      ASSERT_NE(create_volume_element(*mesh_, 4, t, 1, 1), nullptr);
    }
    ASSERT_EQ(faces_turned_alike(*mesh_), 0);
    fill_voids(*mesh_, 1);
    ASSERT_EQ(mesh_->n_elements(PYRA_5), 1);
    EXPECT_EQ(mesh_->n_elements(TETRA_4), 4);
    element* pyramid = nullptr;
    (void)mesh_->enumerate_elements(PYRA_5, [](element* e, void* u) { *static_cast<element**>(u) = e; }, &pyramid);
    ASSERT_NE(pyramid, nullptr);
    EXPECT_EQ(pyramid->vert(4), apex);
    for (int i = 0; i < 4; ++i) {
      base_vertex* side[3] = {pyramid->vert(i), pyramid->vert((i + 1) % 4), apex};
      element* on[3];
      EXPECT_EQ(find_incident_elements(3, side, 3, on, nullptr), 2) << "side " << i;
    }
    EXPECT_EQ(faces_turned_alike(*mesh_), 0);
  }
}

}  // namespace
}  // namespace gridbrick
