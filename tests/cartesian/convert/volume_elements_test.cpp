// Volume elements made from vertex lists and deleted by family.
#include <gtest/gtest.h>

#include "cartesian/convert/volume_elements.h"
#include "mesh/element_type.h"
#include "mesh/std_mesh.h"
#include "smoothing/hexa_repair/repair_elements.h"

namespace gridbrick {
namespace {

// Checks how volume elements are made from plain vertex lists and removed again under a family
// filter. Each test gets a fresh mesh holding the origin and the unit points on x, y and z, and
// the mesh is deleted afterwards.
class VolumeElements : public ::testing::Test {
 protected:
  void SetUp() override {
    mesh_ = std_mesh_create();
    const double p[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int i = 0; i < 4; ++i) {
      v_[i] = mesh_->new_vertex();
      v_[i]->set_position(vec3(p[i][0], p[i][1], p[i][2]));
    }
  }
  void TearDown() override { std_mesh_delete(mesh_); }
  std_mesh* mesh_ = nullptr;
  base_vertex* v_[4];
};

TEST_F(VolumeElements, NegativeTetraIsTurnedOnlyWhenOrienting) {
  // 1, 0, 2, 3 has negative volume.
  for (int orient : {0, 1}) {
    base_vertex* list[4] = {v_[1], v_[0], v_[2], v_[3]};
    element* e = create_volume_element(*mesh_, 4, list, 5, orient);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->type(), TETRA_4);
    // Order 0, 1, 2, 3 has signed volume +1/6, so orienting must swap the first two vertices back;
    // without it the given order stays.
    EXPECT_EQ(e->vert(0), orient ? v_[0] : v_[1]);
    EXPECT_EQ(e->vert(1), orient ? v_[1] : v_[0]);
    EXPECT_EQ(e->id(), 5);
  }
}

TEST_F(VolumeElements, SevenVerticesGiveNothing) {
  // Vertices repeat because the fixture has only four; the count of seven matters here.
  base_vertex* list[7] = {v_[0], v_[1], v_[2], v_[3], v_[0], v_[1], v_[2]};
  EXPECT_EQ(create_volume_element(*mesh_, 7, list, 1, 1), nullptr);
  // Type 0 counts elements of every type, so nothing was left behind.
  EXPECT_EQ(mesh_->n_elements(0), 0);
}

TEST_F(VolumeElements, DeleteHonoursTheFamilyFilter) {
  base_vertex* list[4] = {v_[0], v_[1], v_[2], v_[3]};
  element* e = create_volume_element(*mesh_, 4, list, 3, 1);
  ASSERT_NE(e, nullptr);
  const int other = 4, same = 3;
  // The element has id 3, so a filter of 4 must return non-zero and keep it.
  EXPECT_EQ(delete_mesh_element(*mesh_, e, &other), 3);
  EXPECT_EQ(mesh_->n_elements(TETRA_4), 1);
  EXPECT_EQ(delete_mesh_element(*mesh_, e, &same), 0);
  EXPECT_EQ(mesh_->n_elements(TETRA_4), 0);
}

}  // namespace
}  // namespace gridbrick
