// The valence-four void filler: a pyramid goes into a hole framed by four open triangles, never on
// the open sides of a pyramid that is already there.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "cartesian/convert/void_filling.h"
#include "cartesian/convert/volume_elements.h"
#include "mesh/element.h"
#include "mesh/element_type.h"
#include "mesh/std_mesh.h"
#include "utils/current_mesh.h"

namespace gridbrick {
namespace {

class ValenceFourVoid : public ::testing::Test {
 protected:
  void SetUp() override {
    mesh_ = std_mesh_create();
    saved_ = current_uns_mesh;
    current_uns_mesh = mesh_;
  }
  void TearDown() override {
    current_uns_mesh = saved_;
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
  unstruct_mesh* saved_ = nullptr;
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
        ASSERT_NE(create_volume_element(4, t, 1, 0, 0, 1), nullptr);
      }
      if (c.cut_base) {
        base_vertex* bottom = vertex(0, 0, -2, 2);
        base_vertex* t0[4] = {base[0], base[1], base[2], bottom};
        base_vertex* t1[4] = {base[0], base[2], base[3], bottom};
        ASSERT_NE(create_volume_element(4, t0, 1, 0, 0, 1), nullptr);
        ASSERT_NE(create_volume_element(4, t1, 1, 0, 0, 1), nullptr);
      }
    } else {
      base_vertex* p[5] = {base[0], base[1], base[2], base[3], apex};
      ASSERT_NE(create_volume_element(5, p, 1, 0, 0, 1), nullptr);
    }
    const int before = volume_elements();
    fill_voids(*mesh_);
    EXPECT_EQ(volume_elements() - before, c.added);
    if (c.hole) {
      EXPECT_EQ(mesh_->n_elements(PYRA_5), c.cut_base ? 0 : 1);
    }
  }
}

}  // namespace
}  // namespace gridbrick
