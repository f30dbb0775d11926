// The uniform grid of the pure Cartesian mode in process: closest_axis, the station and point
// maps, the material map, the level-0 counts, a wall between two material points, symmetry.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <unistd.h>

#include "cartesian/modes/pure_cart/cart_files.h"
#include "cartesian/modes/pure_cart/pure_grid.h"
#include "mesh/domain_file.h"
#include "geometry/material_point.h"
#include "mesher_fixture.h"
#include "octree_models.h"
#include "utils/family_table.h"

namespace gridbrick {
namespace {

class PureGrid : public test_models::MesherTest {
 protected:
  void SetUp() override {
    MesherTest::SetUp();
    ASSERT_TRUE(pj_model_ensure());
    fam_a_ = family_number("MAT_A", nullptr, 1);
    fam_b_ = family_number("MAT_B", nullptr, 1);
    wall_ = family_number("WALL", nullptr, 1);
    set_box(0.0, 1.0);
  }
  void TearDown() override {
    MesherTest::TearDown();
    clear_family_table();
  }
  void point(double x, double y, double z, int family, const char* name) {
    const float at[3] = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
    ASSERT_GE(pj_new_material_point(at, family, name, -1), 0);
  }
  // A wall of two triangles in the plane x = at across the whole box.
  void wall_at(double at) {
    test_models::soup s;
    const int a = s.add_point(at, -1, -1), b = s.add_point(at, 2, -1), c = s.add_point(at, -1, 2), d = s.add_point(at, 2, 2);
    s.add_tri(a, b, d, wall_);
    s.add_tri(a, d, c, wall_);
    test_models::install(*mesh_, s);
  }
  // Material points drive the fill; levels up to maxref.
  void material_mode(int maxref) {
    mesh_->resolved.volume_family_mode = 1;
    mesh_->resolved.max_refinement = maxref;
  }
  int fam_a_ = -1, fam_b_ = -1, wall_ = -1;
};

TEST(PureCartAxis, ClosestAxisSignsTheLargestComponent) {
  const double s = 1.0 / std::sqrt(2.0);
  struct axis_case {
    double d[3];
    int code;
  } cases[] = {{{0, 0, -1}, -3}, {{s, s, 0}, 1}, {{0.2, -0.9, 0.1}, -2}, {{0.1, 0.2, 0.3}, 3}, {{-1, 0, 0}, -1}};
  for (const axis_case& c : cases) EXPECT_EQ(closest_axis(c.d), c.code) << c.d[0] << " " << c.d[1] << " " << c.d[2];
}

TEST_F(PureGrid, StationIndexTakesTheNearestLineAndTheUpperOneOnATie) {
  PureCartGrid g(*mesh_);
  g.nijk[0] = g.nijk[1] = g.nijk[2] = 4;
  for (int a = 0; a < 3; ++a) {
    g.range[a] = 8;
    g.stations[a] = {0, 2, 4, 6, 8};
  }
  struct station_case {
    double x;
    int line;
  } cases[] = {{0.125, 1}, {0.1, 0}, {0.0, 0}, {1.0, 4}, {0.74, 3}, {0.875, 4}, {-0.1, -1}, {1.5, -1}};
  for (const station_case& c : cases) EXPECT_EQ(g.station_index(c.x, 1), c.line) << c.x;
  uint64_t idx = 0;
  const double inside[3] = {0.3, 0.6, 0.99};
  ASSERT_TRUE(g.cart_of_point(inside, &idx));
  EXPECT_EQ(idx, g.index3d(1, 2, 3));
  const double outside[3] = {0.3, 1.2, 0.5};
  EXPECT_FALSE(g.cart_of_point(outside, &idx));
  int ijk[3];
  g.cart_ijk(g.index3d(3, 0, 2), ijk);
  EXPECT_EQ(ijk[0] * 100 + ijk[1] * 10 + ijk[2], 302);
  uint64_t nb = 0;
  EXPECT_FALSE(g.cart_neighbour(g.index3d(3, 0, 2), 0, 1, &nb));
  ASSERT_TRUE(g.cart_neighbour(g.index3d(3, 0, 2), 2, 0, &nb));
  EXPECT_EQ(nb, g.index3d(3, 0, 1));
}

TEST_F(PureGrid, MaterialMapHasOneEntryPerFamilyAndSkipsOrfnPoints) {
  point(0.2, 0.5, 0.5, fam_a_, "a1");
  point(0.3, 0.5, 0.5, fam_a_, "a2");
  point(0.4, 0.5, 0.5, 0, "orfn");
  point(0.8, 0.5, 0.5, fam_b_, "b");
  material_mode(0);
  PureCartGrid g(*mesh_);
  ASSERT_EQ(g.build_material_map(), 0);
  EXPECT_EQ(g.n_materials, 3);
  EXPECT_EQ(g.material_map, (std::vector<int>{-1, -1, -1, -1, -1, 0, fam_a_, fam_b_}));
  EXPECT_EQ(g.material_code(fam_a_), 6);
  EXPECT_EQ(g.material_code(fam_b_), 7);
  EXPECT_EQ(g.material_code(0), 5);
  EXPECT_EQ(g.material_code(wall_), -1);
}

TEST_F(PureGrid, OneVolumeFamilyWithoutMaterialPoints) {
  mesh_->resolved.volume_family_mode = 0;
  mesh_->resolved.volume_family_number = fam_a_;
  PureCartGrid g(*mesh_);
  ASSERT_EQ(g.build_material_map(), 0);
  EXPECT_EQ(g.n_materials, 2);
  EXPECT_EQ(g.material_code(fam_a_), 6);
}

TEST_F(PureGrid, LevelZeroIsOneCellOnTheBoundary) {
  mesh_->resolved.volume_family_mode = 0;
  mesh_->resolved.volume_family_number = fam_a_;
  mesh_->resolved.max_refinement = 0;
  PureCartGrid g(*mesh_);
  ASSERT_EQ(g.build(), 0);
  EXPECT_EQ(g.ncarts, 1u);
  EXPECT_EQ(g.codes, std::vector<uint8_t>{CART_ORFN});
  EXPECT_NE(log().find("Total Num. of cells = 1\nNum. volume  cells = 0\nNum. non-volume cells = 1\n"), std::string::npos)
      << log();
  EXPECT_EQ(g.level, 1);
}

TEST_F(PureGrid, AWallSplitsTheGridBetweenTwoMaterialPoints) {
  // 8 x 8 x 8 cells of 1/8; the wall at x = 0.55 cuts layer 4. The points paint along the grid
  // lines from level 1 on, over the outer layer too, and the children keep their parents' codes:
  // every uncut cell below the wall is A, above it B; the cut cells take the first live neighbour.
  wall_at(0.55);
  point(0.3, 0.5, 0.5, fam_a_, "a");
  point(0.8, 0.5, 0.5, fam_b_, "b");
  material_mode(3);
  PureCartGrid g(*mesh_);
  ASSERT_EQ(g.build(), 0) << log();
  ASSERT_EQ(g.nijk[0], 8);
  EXPECT_NE(log().find("Num. intersected cells = 64\n"), std::string::npos) << log();
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j)
      for (int k = 0; k < 8; ++k) {
        const uint8_t c = g.codes[g.index3d(i, j, k)];
        if (i == 4) {
          EXPECT_GE(c, 6) << j << " " << k;  // cut cells all get a live material
        } else {
          EXPECT_EQ(c, i < 4 ? 6 : 7) << i << " " << j << " " << k;
        }
      }
  g.codes_to_material_indices();
  EXPECT_EQ(g.codes[g.index3d(2, 3, 3)], 1);
  EXPECT_EQ(g.codes[g.index3d(0, 3, 3)], 1);
  EXPECT_EQ(g.codes[g.index3d(6, 3, 3)], 2);
}

TEST_F(PureGrid, SymmetryCopiesTheLowerHalfAndKeepsTheMiddleLayer) {
  PureCartGrid g(*mesh_);
  g.nijk[0] = 5;
  g.nijk[1] = g.nijk[2] = 1;
  g.ncarts = 5;
  g.codes = {1, 2, 3, 4, 5};
  EXPECT_EQ(g.enforce_symmetry(0), 0);
  EXPECT_EQ(g.codes, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(g.enforce_symmetry(1), 0);
  EXPECT_EQ(g.codes, (std::vector<uint8_t>{1, 2, 3, 2, 1}));
  EXPECT_NE(log().find("Enforcing mesh symmetry in Dir: 0\n"), std::string::npos) << log();
  // An axis of one cell keeps its code; the y flag alone changes nothing here.
  EXPECT_EQ(g.enforce_symmetry(2), 0);
  EXPECT_EQ(g.codes, (std::vector<uint8_t>{1, 2, 3, 2, 1}));
}

TEST_F(PureGrid, CartesianFacesWhereTheCodeChanges) {
  // 3 x 3 x 3 cells of code 0 with one or two live cells in the middle row; no surfaces, so every
  // face keeps family 0 and code axis + 1.
  struct face_case {
    const char* name;
    std::vector<std::pair<int, uint8_t>> live;  // (i of cell (i, 1, 1), code)
    size_t faces;
  } cases[] = {{"one cell", {{1, 1}}, 6}, {"two equal cells", {{0, 1}, {1, 1}}, 10}, {"two different cells", {{0, 1}, {1, 2}}, 11},
               {"no live cell", {}, 0}};
  for (const face_case& c : cases) {
    SCOPED_TRACE(c.name);
    PureCartGrid g(*mesh_);
    for (int a = 0; a < 3; ++a) {
      g.nijk[a] = 3;
      g.range[a] = 3;
      g.stations[a] = {0, 1, 2, 3};
    }
    g.ncarts = 27;
    g.codes.assign(27, 0);
    for (const auto& [i, code] : c.live) g.codes[g.index3d(i, 1, 1)] = code;
    g.create_cart_faces();
    EXPECT_EQ(g.cart_faces.size(), c.faces);
    for (const cart_feature& f : g.cart_faces) {
      EXPECT_EQ(f.family, 0);
      EXPECT_EQ(f.code, f.axis + 1);
    }
  }
}

TEST_F(PureGrid, ACellAtTheBorderGetsItsBorderFace) {
  PureCartGrid g(*mesh_);
  for (int a = 0; a < 3; ++a) {
    g.nijk[a] = 2;
    g.range[a] = 2;
    g.stations[a] = {0, 1, 2};
  }
  g.ncarts = 8;
  g.codes.assign(8, 0);
  g.codes[g.index3d(0, 0, 0)] = 1;
  const int corner[3] = {0, 0, 0};
  for (int a = 0; a < 3; ++a) EXPECT_TRUE(g.cart_face_needed(corner, a)) << a;
  const int far[3] = {2, 2, 2};
  for (int a = 0; a < 3; ++a) EXPECT_FALSE(g.cart_face_needed(far, a)) << a;
  g.create_cart_faces();
  EXPECT_EQ(g.cart_faces.size(), 6u);
}

}  // namespace
}  // namespace gridbrick

namespace gridbrick {
namespace {

TEST(PureCartFiles, CutPlaneFamilyIsNamedByAxisAndValue) {
  char tmpl[] = "/tmp/gb_cutfam_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string p = std::string(tmpl) + "/f.uns";
  const df_handle h = df_open(p.c_str(), DF_MODE_WRITE, UNSTRUCTURED_FILE);
  ASSERT_GE(h, 0) << df_last_error();
  EXPECT_EQ(add_cut_plane_family(h, 1, 0.25, 7), 0);
  EXPECT_EQ(add_cut_plane_family(h, 3, 0.25, 8), 1);
  ASSERT_EQ(df_close(h), 0);
  const df_handle r = df_open(p.c_str(), DF_MODE_READ, UNSTRUCTURED_FILE);
  ASSERT_GE(r, 0) << df_last_error();
  const char* name = nullptr;
  ASSERT_EQ(df_family_name(r, 7, &name), 0);
  EXPECT_STREQ(name, "Y-CUTPLANE-0.25");
  EXPECT_EQ(df_close(r), 0);
  unlink(p.c_str());
  rmdir(tmpl);
}

}  // namespace
}  // namespace gridbrick
