// A background mesh built from the hexahedra of the current mesh: two unit hexahedra of families
// A and B become twelve positive tetrahedra, which the cutter then gives the materials of the
// model's material points; a second build while a background mesh exists fails without touching
// the first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cartesian/background_mesh.h"
#include "cartesian/convert/background_from_hexas.h"
#include "geometry/material_point.h"
#include "geometry/model.h"
#include "geoprim/orient_predicates.h"
#include "mesh/element.h"
#include "mesh/element_type.h"
#include "mesh/std_mesh.h"
#include "mesher_fixture.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"
#include "utils/family_table.h"

namespace gridbrick {
namespace {

class BgFromHexas : public test_models::MesherTest {
 protected:
  void SetUp() override {
    MesherTest::SetUp();
    ASSERT_TRUE(pj_model_ensure());
    fam_a_ = family_number("A", nullptr, 1);
    fam_b_ = family_number("B", nullptr, 1);
    set_box(-0.5, 2.5);
    mesh_->uns_mesh = std_mesh_create();
    // Grid points (i, j, k), i in 0..2, j and k in 0..1; hexahedron h spans x in [h, h + 1].
    base_vertex* p[3][2][2];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 2; ++j)
        for (int k = 0; k < 2; ++k) {
          p[i][j][k] = mesh_->uns_mesh->new_vertex();
          p[i][j][k]->set_position(vec3(i, j, k));
          p[i][j][k]->set_dim(3);
        }
    for (int h = 0; h < 2; ++h) {
      base_vertex* v[8];
      for (int c = 0; c < 8; ++c) v[c] = p[h + (c & 1)][(c >> 1) & 1][(c >> 2) & 1];
      element* e = mesh_->uns_mesh->new_element(HEXA_8);
      ASSERT_NE(e, nullptr);
      e->connect(v, h, h == 0 ? fam_a_ : fam_b_);
    }
  }
  void TearDown() override {
    delete mesh_->uns_mesh;
    mesh_->uns_mesh = nullptr;
    MesherTest::TearDown();
    clear_family_table();
  }
  int fam_a_ = -1, fam_b_ = -1;
};

// No surface parts the two hexahedra: the one material point's family fills all twelve
// tetrahedra, those of B's hexahedron too.
TEST_F(BgFromHexas, TwoHexahedraBecomeTetrahedraOfTheMaterialPointsFamily) {
  const float at[3] = {0.5f, 0.5f, 0.5f};
  ASSERT_GE(pj_new_material_point(at, fam_a_, "A", -1), 0);
  ASSERT_EQ(bg_mesh_from_hexas(*mesh_), 0) << log();
  ASSERT_NE(mesh_->bg_mesh, nullptr);
  const background_mesh& bg = *mesh_->bg_mesh;
  ASSERT_EQ(bg.elements.size(), 12u) << log();
  int positive = 0, of_a = 0;
  for (element* e : bg.elements) {
    ASSERT_EQ(e->type(), TETRA_4);
    vec3 q[4];
    for (int i = 0; i < 4; ++i) e->vert(i)->get_double(q[i]);
    positive += orient3d(q[0], q[1], q[2], q[3]) > 0;
    of_a += e->id() == fam_a_;
  }
  EXPECT_EQ(positive, 12);
  EXPECT_EQ(of_a, 12) << log();
  const double in_a[3] = {0.3, 0.6, 0.2}, in_b[3] = {1.7, 0.4, 0.9}, between[3] = {1.0, 0.5, 0.5}, out[3] = {3, 0.5, 0.5};
  EXPECT_EQ(bg_material_at(bg, in_a, 1e-6), fam_a_);
  EXPECT_EQ(bg_material_at(bg, in_b, 1e-6), fam_a_);
  EXPECT_EQ(bg_material_at(bg, between, 1e-6), fam_a_);
  EXPECT_EQ(bg_material_at(bg, out, 1e-6), 0);
}

// The cut runs with the background settings: the material points it makes (auto-volume gives the
// unreached region one) are deleted again at its end, so the model keeps only its own.
TEST_F(BgFromHexas, TheCutLeavesNoMaterialPointItMade) {
  auto existing = [] {
    int n = 0;
    for (int i = 0; i < pj_n_material_points(); ++i) n += pj_material_point_exists(i) ? 1 : 0;
    return n;
  };
  ASSERT_EQ(existing(), 0);
  ASSERT_EQ(bg_mesh_from_hexas(*mesh_), 0) << log();
  EXPECT_EQ(existing(), 0) << log();
}

TEST_F(BgFromHexas, ASecondBuildFailsAndKeepsTheFirst) {
  ASSERT_EQ(bg_mesh_from_hexas(*mesh_), 0) << log();
  const background_mesh* first = mesh_->bg_mesh.get();
  EXPECT_EQ(bg_mesh_from_hexas(*mesh_), 1);
  EXPECT_NE(log().find("error: back ground mesh exists already\n"), std::string::npos);
  EXPECT_EQ(mesh_->bg_mesh.get(), first);
}

}  // namespace
}  // namespace gridbrick
