// Faceting a model read from a geodef file through the geometry model's own services.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "cartesian/geometry/adt.h"
#include "cartesian/cart_mesh.h"
#include "geometry/model.h"
#include "mesh/domain_file.h"
#include "mesh/element_type.h"
#include "geometry/surface.h"
#include "geometry/surface_command.h"
#include "utils/family_table.h"
#include "utils/messages.h"

namespace gridbrick {
namespace {

// Runs a small two-surface geodef model through loading, faceting, tagging and writing, and checks
// the triangles, points and files that result. Each test writes its model text into a fresh
// temporary directory, loads it into the shared geometry model and copies the facets into a
// FacetedGeometry of its own. The model, the family table and the message switch outlive a test,
// so they are reset before and after each one to keep tests independent of their order.
class ModelFaceting : public ::testing::Test {
 protected:
  void SetUp() override {
    set_messages_enabled(0);
    pj_delete_model(0);
    clear_family_table();
    set_triangulation_tolerance(0.0f, 1);
    // mkdtemp overwrites the trailing X characters in place, so this has to be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/cart_facet_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    pj_delete_model(0);
    clear_family_table();
    // rmdir removes only an empty directory, so the model file goes first, and a test that writes
    // further files there must delete them itself.
    std::remove(path_.c_str());
    rmdir(dir_.c_str());
    set_messages_enabled(1);
  }
  std::string write(const std::string& text) {
    path_ = dir_ + "/model.geodef";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a caller reads it.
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
  // Four points per surface give 8; merging the two shared corners would give 6.
  ASSERT_EQ(g.n_points(), 8);
  // (1,0,0) is a point of both surfaces and appears once for each.
  int copies = 0;
  for (const vec3& p : g.points) copies += p.pt[0] == 1.0 && p.pt[1] == 0.0 && p.pt[2] == 0.0;
  EXPECT_EQ(copies, 2);
  EXPECT_EQ(g.tris[0].owner, 0);
  EXPECT_EQ(g.tris[3].owner, 1);
  // Indices of the second surface are shifted by the 4 points before it, so its local vertex 0
  // becomes 4.
  EXPECT_EQ(g.tris[2].v[0], 4);
  EXPECT_EQ(g.tris[0].family(g), family_number("WALL", nullptr, 0));
  EXPECT_EQ(g.tris[3].family(g), family_number("INLET", nullptr, 0));
  EXPECT_FLOAT_EQ(static_cast<float>(g.tris[3].size(g)), pj_surface_max_size(1));

  ASSERT_EQ(g.compute_bbox(), 0);
  EXPECT_EQ(g.bbox_min[0], 0.0);
  EXPECT_EQ(g.bbox_max[0], 2.0);
  EXPECT_EQ(g.bbox_max[1], 1.0);
  // All four triangles have sides 1, 1 and sqrt(2), a mean of about 1.138, so the expected natural
  // size is about 1.423.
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
  // No file has this name; the four triangles must come from the model the first load left behind.
  ASSERT_EQ(load_and_facet_model(&again, "in_memory"), 0);
  EXPECT_EQ(again.n_tris(), 4);
}

TEST_F(ModelFaceting, ASlotEmptiedByADeletionHoldsNothingToFacet) {
  // A topology build merges surfaces and deletes them, leaving their slots empty.
  ASSERT_EQ(load_geometry_model(nullptr, write(two_surfaces).c_str()), 0);
  pj_delete_surface(0, 0, 0);
  ASSERT_EQ(pj_n_surfaces(), 2);
  ASSERT_EQ(pj_surface(0), nullptr);
  FacetedGeometry g;
  ASSERT_EQ(facet_model(&g), 0);
  ASSERT_EQ(g.n_tris(), 2);
  // The survivor keeps slot number 1 as its owner; owners are not renumbered over the empty slot.
  for (const FacetTriangle& t : g.tris) EXPECT_EQ(t.owner, 1);
}

TEST_F(ModelFaceting, UnreadableFileFailsWithTheReadersResult) {
  FacetedGeometry g;
  EXPECT_NE(load_and_facet_model(&g, (dir_ + "/missing.geodef").c_str()), 0);
  EXPECT_EQ(g.n_tris(), 0);
}

}  // namespace
}  // namespace gridbrick

namespace gridbrick {
namespace {

TEST_F(ModelFaceting, FacetsWrittenAsADomainFileReadBack) {
  FacetedGeometry g;
  ASSERT_EQ(load_and_facet_model(&g, write(two_surfaces).c_str()), 0);
  const std::string out = dir_ + "/facets.uns";
  ASSERT_EQ(g.write_domain_file(out.c_str()), 0);
  const df_handle h = df_open(out.c_str(), DF_MODE_READ, 2);
  ASSERT_GE(h, 0);
  // Elements are numbered after the points: with points 0 to 7, the first element is 8.
  EXPECT_EQ(df_first_element(h), g.n_points());
  ASSERT_EQ(df_n_sections(h), 1);
  int first = 0, last = 0, type = 0;
  ASSERT_EQ(df_get_section(h, 0, &first, &last, &type), 0);
  EXPECT_EQ(type, TRI_3);
  // The section range includes both ends, so 8 to 11 is 4 triangles.
  EXPECT_EQ(last - first + 1, g.n_tris());
  (void)df_close(h);
  std::remove(out.c_str());
}

TEST_F(ModelFaceting, FamilyFileEndsWithReturnAndReportsAnUnwritablePath) {
  FacetedGeometry g;
  ASSERT_EQ(load_and_facet_model(&g, write(two_surfaces).c_str()), 0);
  const std::string out = dir_ + "/families.txt";
  ASSERT_EQ(write_family_file(out.c_str()), 0);
  std::ifstream in(out);
  std::string line, lastline;
  int defines = 0;
  while (std::getline(in, line)) {
    // Searching backwards from position 0 can match only at the start of the line, which makes
    // this a prefix test.
    if (line.rfind("define_family", 0) == 0) ++defines;
    lastline = line;
  }
  EXPECT_EQ(lastline, "return");
  EXPECT_GE(defines, 2);  // WALL and INLET
  std::remove(out.c_str());
  EXPECT_EQ(write_family_file((dir_ + "/no/such/dir/f").c_str()), 1);
}

}  // namespace
}  // namespace gridbrick

namespace gridbrick {
namespace {

TEST_F(ModelFaceting, PrismTagsFollowTheFamilyParameter) {
  FacetedGeometry g;
  ASSERT_EQ(load_and_facet_model(&g, write(two_surfaces).c_str()), 0);
  set_family_param_by_name("INLET", "prism", "1");
  set_family_param_by_name("WALL", "prism", "0");
  // The result cannot be the number of nonzero tags, since the WALL triangle checked below stays
  // at 0 while 4 equals the whole triangle count.
  EXPECT_EQ(g.tag_prism_families(), 4);
  EXPECT_EQ(g.tris[0].tag(), 0);
  EXPECT_EQ(g.tris[2].tag(), 1);
  g.clear_tags();
  EXPECT_EQ(g.tris[2].tag(), 0);
}

}  // namespace
}  // namespace gridbrick
