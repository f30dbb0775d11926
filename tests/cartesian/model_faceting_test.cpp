// Faceting a model read from a geodef file through the geometry model's own services.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "cartesian/adt.h"
#include "cartesian/cart_mesh.h"
#include "geometry/model.h"
#include "geometry/surface.h"
#include "geometry/surface_command.h"
#include "utils/family_table.h"
#include "utils/messages.h"

namespace gridbrick {
namespace {

// Writes small geodef texts into a private temporary directory, loads them with
// load_and_facet_model and checks the triangles, points, owners, families and sizes that arrive in
// a FacetedGeometry. The loaded model and the family table outlive a single test, so the fixture
// clears both before and after each one. A test that needs a file calls write() first and hands
// the returned path to the loader.
class ModelFaceting : public ::testing::Test {
 protected:
  void SetUp() override {
    set_messages_enabled(0);
    pj_delete_model(0);
    clear_family_table();
    set_triangulation_tolerance(0.0f, 1);
    // mkdtemp fills in the X's in place, so the template has to be a writable array.
    char tmpl[] = "/tmp/cart_facet_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    pj_delete_model(0);
    clear_family_table();
    // rmdir removes only an empty directory, so the model file has to go first.
    std::remove(path_.c_str());
    rmdir(dir_.c_str());
    set_messages_enabled(1);
  }
  std::string write(const std::string& text) {
    path_ = dir_ + "/model.geodef";
    // The temporary stream closes at the end of this statement, so the text is complete on disk
    // before the loader opens the path.
    std::ofstream(path_) << text;
    return path_;
  }
  std::string dir_, path_;
};

// Two triangulated surfaces that share the edge (1,0,0)-(1,1,0).
const char* two_surfaces =
    "set_triangulation_tolerance 0.001\n"
    "define_surface name left family WALL tetra_size 0.5\n"
    "unstruct_mesh n_points 4 n_triangles 2\n"
    "0 0 0\n1 0 0\n1 1 0\n0 1 0\n"
    "0 1 2\n0 2 3\n"
    "define_surface name right family INLET tetra_size 0.25\n"
    "unstruct_mesh n_points 4 n_triangles 2\n"
    "1 0 0\n2 0 0\n2 1 0\n1 1 0\n"
    "0 1 2\n0 2 3\n"
    "return\n";

TEST_F(ModelFaceting, SurfacesSharingPointsKeepTheirOwnCopies) {
  FacetedGeometry g;
  ASSERT_EQ(load_and_facet_model(&g, write(two_surfaces).c_str()), 0);
  ASSERT_EQ(pj_n_surfaces(), 2);
  EXPECT_EQ(g.size_source, 1);
  ASSERT_EQ(g.n_tris(), 4);
  ASSERT_EQ(g.n_points(), 8);
  // (1,0,0) is a point of both surfaces and appears once for each.
  int copies = 0;
  for (const vec3& p : g.points) copies += p.pt[0] == 1.0 && p.pt[1] == 0.0 && p.pt[2] == 0.0;
  EXPECT_EQ(copies, 2);
  EXPECT_EQ(g.tris[0].owner, 0);
  EXPECT_EQ(g.tris[3].owner, 1);
  // Point numbers in the file are local to a surface: the second surface's point 0 follows the
  // first surface's four points and becomes 4.
  EXPECT_EQ(g.tris[2].v[0], 4);
  EXPECT_EQ(g.tris[0].family(g), family_number("WALL", nullptr, 0));
  EXPECT_EQ(g.tris[3].family(g), family_number("INLET", nullptr, 0));
  EXPECT_FLOAT_EQ(static_cast<float>(g.tris[3].size(g)), pj_surface_max_size(1));

  ASSERT_EQ(g.compute_bbox(), 0);
  EXPECT_EQ(g.bbox_min[0], 0.0);
  EXPECT_EQ(g.bbox_max[0], 2.0);
  EXPECT_EQ(g.bbox_max[1], 1.0);
  // Each triangle is half a unit square with edges 1, 1 and sqrt(2), so the mean is about 1.138
  // and the expected natural size about 1.423.
  const double mean_edge = (2.0 + std::sqrt(2.0)) / 3.0;
  EXPECT_NEAR(g.natural_size(), 1.25 * mean_edge, 1e-12);

  // Without a family named BOUNDARY nothing of this model is tagged.
  g.tag_boundary_family();
  for (const FacetTriangle& t : g.tris) EXPECT_EQ(t.tag(), 0);
}

TEST_F(ModelFaceting, ModelInMemoryIsFacetedAgainWithoutReading) {
  FacetedGeometry g;
  ASSERT_EQ(load_and_facet_model(&g, write(two_surfaces).c_str()), 0);
  FacetedGeometry again;
  // This name stands in place of a path and takes the model that the first load left behind.
  ASSERT_EQ(load_and_facet_model(&again, "in_memory"), 0);
  EXPECT_EQ(again.n_tris(), 4);
}

TEST_F(ModelFaceting, UnreadableFileFailsWithTheReadersResult) {
  FacetedGeometry g;
  EXPECT_NE(load_and_facet_model(&g, (dir_ + "/missing.geodef").c_str()), 0);
  EXPECT_EQ(g.n_tris(), 0);
}

}  // namespace
}  // namespace gridbrick
