// Material regions of a hexahedral block: seeds, floods stopped by a wall of model triangles,
// created materials resolved through points and neighbours, and the face repairs.
#include "cartesian/classify/material_regions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../../smoothing/hexa_repair/repair_fixture.h"
#include "cartesian/classify/region_faces.h"
#include "geometry/material_point.h"
#include "geometry/model.h"
#include "mesher_fixture.h"
#include "octree_models.h"
#include "utils/family_table.h"
#include "utils/material_family.h"
#include "smoothing/hexa_repair/element_geometry.h"
#include <cmath>

namespace gridbrick {
namespace {

using repair_test::block;
using repair_test::elements_of;

class MaterialRegions : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = message_print_fn;
    message_print_fn = test_models::capture_printer;
    set_messages_enabled(1);
    test_models::captured_log().clear();
    clear_family_table();
    create_cart_mesh();
    ASSERT_TRUE(pj_model_ensure());
    fluid_ = family_number("FLUID", silent_printer, 1);
    solid_ = family_number("SOLID", silent_printer, 1);
    wall_ = family_number("WALL", silent_printer, 1);
  }
  void TearDown() override {
    delete cart_mesh;
    cart_mesh = nullptr;
    if (pj_model_exists()) pj_delete_model(0);
    clear_family_table();
    message_print_fn = saved_;
  }
  static const std::string& log() { return test_models::captured_log(); }
  void point(double x, double y, double z, int family, const char* name) {
    const float at[3] = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
    ASSERT_GE(pj_new_material_point(at, family, name, -1), 0);
  }
  // A wall of two model triangles in the plane x = at, spanning y and z over [-1, 2].
  static void wall_at(double at) {
    test_models::soup s;
    const int a = s.add_point(at, -1, -1), b = s.add_point(at, 2, -1), c = s.add_point(at, -1, 2),
              d = s.add_point(at, 2, 2);
    s.add_tri(a, b, d, 3);
    s.add_tri(a, d, c, 3);
    test_models::install(*cart_mesh, s);
  }
  // The hexahedra of the block in the order of their lowest corners (x fastest), whatever order
  // the mesh keeps them in.
  static std::vector<element*> hexas_by_position(block& b) {
    std::vector<element*> out(static_cast<std::size_t>(b.nx * b.ny * b.nz), nullptr);
    for (element* h : elements_of(b.mesh, HEXA_8)) {
      const vec3 p = repair_test::position(h->vert(0));
      const int i = static_cast<int>(p.pt[0]), j = static_cast<int>(p.pt[1]), k = static_cast<int>(p.pt[2]);
      out[static_cast<std::size_t>((k * b.ny + j) * b.nx + i)] = h;
    }
    return out;
  }
  static std::vector<int> hexa_families(block& b) {
    std::vector<int> out;
    for (element* h : hexas_by_position(b)) out.push_back(h ? h->id() : -1);
    return out;
  }
  static void set_families(block& b, const std::vector<int>& fams) {
    std::vector<element*> hexas = hexas_by_position(b);
    for (std::size_t i = 0; i < hexas.size(); ++i) hexas[i]->set_id(fams[i]);
  }
  printer_fn saved_ = nullptr;
  int fluid_ = 0, solid_ = 0, wall_ = 0;
};

TEST_F(MaterialRegions, OneSeedInAClosedBoxFloodsEveryHexaWithoutACreatedFamily) {
  block b(3, 3, 3);
  // Inside the first hexahedron in mesh order only: one flood.
  const vec3 first = repair_test::position(elements_of(b.mesh, HEXA_8)[0]->vert(0));
  point(first.pt[0] + 0.5, first.pt[1] + 0.5, first.pt[2] + 0.5, fluid_, "m");
  const int highest = family_max_number();
  material_region_settings settings;
  settings.surface_projection_factor = 0;
  EXPECT_EQ(cut_material_regions(b.mesh, settings), 0);
  EXPECT_EQ(hexa_families(b), std::vector<int>(27, fluid_));
  EXPECT_EQ(family_max_number(), highest) << "no created family";
  EXPECT_EQ(elements_of(b.mesh, QUAD_4).size(), 54u) << "the outer faces stay";
}

TEST_F(MaterialRegions, AWallSplitsTheBlockIntoTheTwoPointsMaterials) {
  // The region flooded second starts at a hexahedron that is no seed: it is flooded under a
  // created family and gets its point's family back through the point inside it.
  block b(4, 1, 1);
  wall_at(2.0);
  point(0.5, 0.5, 0.5, fluid_, "fluid");
  point(3.5, 0.5, 0.5, solid_, "solid");
  material_region_settings settings;
  settings.surface_projection_factor = 0;
  EXPECT_EQ(cut_material_regions(b.mesh, settings), 0);
  EXPECT_EQ(hexa_families(b), (std::vector<int>{fluid_, fluid_, solid_, solid_}));
  EXPECT_NE(log().find("Changing  material CREATED_MATERIAL_1 to "), std::string::npos) << log();
  // The two regions meet at x = 2: a face is added there.
  EXPECT_NE(log().find("Num. faces added = 1\n"), std::string::npos) << log();
  EXPECT_EQ(elements_of(b.mesh, QUAD_4).size(), 19u);
}

TEST_F(MaterialRegions, TheFloodStopsAtHexahedraWithoutAFamilyAndMarksOnlyThoseMarkedSix) {
  // A row of five: the seed at one end, the third hexahedron without a family or with mark 5.
  struct middle_case {
    const char* name;
    int family;  // of the middle hexahedron (-1: the others')
    int mark;
    bool crossed;     // the seed's flood reaches the far end
    int mark_after;   // the middle hexahedron's mark after the flood
  };
  const std::vector<middle_case> cases = {
      {"no family, unmarked", 0, 0, false, 0},
      {"no family, marked six", 0, 6, false, 1},
      {"a family, marked five", -1, 5, true, 1},
  };
  for (const middle_case& c : cases) {
    SCOPED_TRACE(c.name);
    block b(5, 1, 1);
    // The seed is the first hexahedron in mesh order (a flood starting earlier would take it).
    std::vector<element*> row = hexas_by_position(b);
    if (elements_of(b.mesh, HEXA_8)[0] != row[0]) std::reverse(row.begin(), row.end());
    ASSERT_EQ(elements_of(b.mesh, HEXA_8)[0], row[0]);
    for (element* h : row) h->set_mark(0), h->set_id(solid_);
    row[0]->set_id(fluid_);
    row[0]->set_mark(2);
    if (c.family >= 0) row[2]->set_id(c.family);
    row[2]->set_mark(c.mark);
    flood_mark_materials(b.mesh);
    EXPECT_EQ(row[1]->id(), fluid_);
    EXPECT_EQ(row[2]->id(), c.family >= 0 ? c.family : fluid_);
    EXPECT_EQ(row[2]->mark(), c.mark_after);
    // Beyond an uncrossed middle, a flood of its own under a created family.
    EXPECT_EQ(row[3]->id() == fluid_, c.crossed);
    EXPECT_EQ(row[4]->id(), row[3]->id());
    EXPECT_NE(row[4]->id(), solid_);
    EXPECT_EQ(row[4]->mark(), 1);
  }
}

TEST_F(MaterialRegions, AMaterialPointOutsideEveryElementIsReported) {
  block b(2, 1, 1);
  point(9, 9, 9, fluid_, "far");
  seed_material_points(b.mesh);
  EXPECT_NE(log().find("Could not find seed element for material: far\n"), std::string::npos);
}

TEST_F(MaterialRegions, OrphanHexahedraLoseTheirFacesAndAreRemoved) {
  block b(3, 1, 1);
  point(0.5, 0.5, 0.5, fluid_, "fluid");
  set_families(b, {fluid_, fluid_, 0});
  material_region_settings settings;
  settings.surface_projection_factor = 0;
  settings.background_mesh = 1;  // no orphan growth, live by family
  EXPECT_EQ(cut_material_regions(b.mesh, settings), 0);
  EXPECT_EQ(hexa_families(b), (std::vector<int>{fluid_, fluid_, -1})) << "the orphan is gone";
  EXPECT_NE(log().find("Num.of orfn faces deleted = 5\n"), std::string::npos) << log();
}

struct orphan_case {
  const char* name;
  double wall;                // x of a wall of triangles, or none when negative
  std::vector<int> families;  // of an 8 x 1 x 1 row: 1 the fluid, 0 an orphan
  std::vector<int> expected;  // 1 the fluid, -1 removed
};

// Orphans take their unblocked neighbours in three rounds: one hexahedron deeper each round,
// none through a wall, whichever orphan the mesh order reaches first.
TEST_F(MaterialRegions, OrphansGrowThreeHexahedraDeepButNotThroughAWall) {
  const orphan_case cases[] = {
      {"one orphan at the end", -1.0, {1, 1, 1, 1, 1, 1, 1, 0}, {1, 1, 1, 1, -1, -1, -1, -1}},
      {"one orphan behind a wall", 1.0, {0, 1, 1, 1, 1, 1, 1, 0}, {-1, 1, 1, 1, -1, -1, -1, -1}},
      {"a wall before the third step", 5.0, {1, 1, 1, 1, 1, 1, 1, 0}, {1, 1, 1, 1, 1, -1, -1, -1}},
  };
  for (const orphan_case& c : cases) {
    SCOPED_TRACE(c.name);
    delete cart_mesh;
    create_cart_mesh();
    if (pj_model_exists()) pj_delete_model(0);
    clear_family_table();
    ASSERT_TRUE(pj_model_ensure());
    fluid_ = family_number("FLUID", silent_printer, 1);
    if (c.wall >= 0.0) wall_at(c.wall);
    block b(8, 1, 1);
    std::vector<int> fams;
    for (int f : c.families) fams.push_back(f == 1 ? fluid_ : 0);
    set_families(b, fams);
    point(2.5, 0.5, 0.5, fluid_, "fluid");
    material_region_settings settings;
    settings.surface_projection_factor = 0;
    EXPECT_EQ(cut_material_regions(b.mesh, settings), 0);
    std::vector<int> want;
    for (int f : c.expected) want.push_back(f == 1 ? fluid_ : -1);
    EXPECT_EQ(hexa_families(b), want);
  }
}

struct created_case {
  const char* name;
  std::vector<int> families;  // of a 3 x 1 x 1 row; -1 stands for the created family
  bool pocket_point;
  std::vector<int> expected;  // -1: the created family stays; marks cleared when removed
  const char* message;
};

TEST_F(MaterialRegions, CreatedMaterialsAreResolvedByPointsAndNeighbours) {
  const created_case cases[] = {
      {"single neighbour", {1, 1, -1}, false, {1, 1, 1}, "Changing  material CREATED_MATERIAL_1 to FLUID\n"},
      {"conflict removed", {1, -1, 2}, false, {1, -1, 2}, nullptr},
      {"conflict with a pocket", {1, -1, 2}, true, {1, -1, 2}, "Changing pocket material CREATED_MATERIAL_1 to ORFN\n"},
  };
  for (const created_case& c : cases) {
    SCOPED_TRACE(c.name);
    test_models::captured_log().clear();
    if (pj_model_exists()) pj_delete_model(0);
    clear_family_table();
    ASSERT_TRUE(pj_model_ensure());
    fluid_ = family_number("FLUID", silent_printer, 1);
    solid_ = family_number("SOLID", silent_printer, 1);
    const int created = create_material_family();
    block b(3, 1, 1, false);
    std::vector<int> fams;
    for (int f : c.families) fams.push_back(f < 0 ? created : f == 1 ? fluid_ : solid_);
    set_families(b, fams);
    for (element* h : hexas_by_position(b)) h->set_mark(1);
    point(0.5, 0.5, 0.5, fluid_, "fluid");
    if (c.pocket_point) point(1.5, 0.5, 0.5, 0, "pocket");
    resolve_created_materials(b.mesh);
    std::vector<int> want;
    for (int f : c.expected) want.push_back(f < 0 ? created : f == 1 ? fluid_ : solid_);
    EXPECT_EQ(hexa_families(b), want);
    if (c.message) {
      EXPECT_NE(log().find(c.message), std::string::npos) << log();
    }
    const bool removed = want[1] == created;
    EXPECT_EQ(hexas_by_position(b)[1]->mark(), removed ? 0 : 1);
  }
}

TEST_F(MaterialRegions, AHexaWithFiveMaterialNeighboursTakesTheMajority) {
  block b(3, 3, 3, false);
  const int created = create_material_family();
  std::vector<int> fams(27, fluid_);
  fams[13] = created;  // the centre
  fams[12] = solid_;   // one neighbour of another material: way 2 finds a conflict
  set_families(b, fams);
  point(0.1, 0.1, 0.1, fluid_, "fluid");
  resolve_created_materials(b.mesh);
  EXPECT_EQ(hexas_by_position(b)[13]->id(), fluid_);
  EXPECT_NE(log().find("Changing pocket material CREATED_MATERIAL_1 to FLUID\n"), std::string::npos) << log();
  material_probe probe;
  EXPECT_EQ(majority_neighbor_material(hexas_by_position(b)[0], probe), -1) << "three faces see a material";
}

TEST_F(MaterialRegions, WithoutMaterialPointsCreatedFamiliesStay) {
  block b(2, 1, 1, false);
  const int created = create_material_family();
  set_families(b, {fluid_, created});
  resolve_created_materials(b.mesh);
  EXPECT_EQ(hexa_families(b), (std::vector<int>{fluid_, created}));
  EXPECT_EQ(count_created_materials_in_use(b.mesh), 1);
}

TEST_F(MaterialRegions, APairIsBlockedByATriangleBetweenThem) {
  block b(2, 1, 1, false);
  std::vector<element*> hexas = hexas_by_position(b);
  EXPECT_EQ(element_pair_unblocked(hexas[0], hexas[1], 1), 1) << "no model";
  wall_at(1.0);
  EXPECT_EQ(element_pair_unblocked(hexas[0], hexas[1], 0), 0);
  // A small triangle near a far corner of the second hexahedron: the centre segment passes it,
  // a segment towards that corner does not.
  test_models::soup s;
  s.add_tri(s.add_point(1.2, 0.1, 0.1), s.add_point(1.2, 0.5, 0.1), s.add_point(1.2, 0.1, 0.5), 3);
  test_models::install(*cart_mesh, s);
  EXPECT_EQ(element_pair_unblocked(hexas[0], hexas[1], 0), 1);
  EXPECT_EQ(element_pair_unblocked(hexas[0], hexas[1], 1), 0);
}

TEST_F(MaterialRegions, OrphanFacesGoUnlessAnInternalWallOrALiveHexaHoldsThem) {
  block b(3, 1, 1, false);
  std::vector<element*> hexas = hexas_by_position(b);
  hexas[0]->set_id(0);
  hexas[1]->set_id(0);
  auto quad_at = [&](int i) {
    return repair_test::add_element(b.mesh, QUAD_4, {b.at(i, 0, 0), b.at(i, 1, 0), b.at(i, 0, 1), b.at(i, 1, 1)}, wall_);
  };
  quad_at(0);                                   // on one orphan
  quad_at(1);                                   // between two orphans
  element* kept = quad_at(2);                   // orphan and live
  family_record(wall_)->set_internal_wall(0);
  region_faces_pass rp{&b.mesh};
  (void)b.mesh.enumerate_elements(QUAD_4, delete_orphan_face, &rp);
  EXPECT_EQ(rp.count, 2);
  ASSERT_EQ(elements_of(b.mesh, QUAD_4).size(), 1u);
  EXPECT_EQ(elements_of(b.mesh, QUAD_4)[0], kept);
  quad_at(0);
  family_record(wall_)->set_internal_wall(1);
  region_faces_pass walls{&b.mesh};
  (void)b.mesh.enumerate_elements(QUAD_4, delete_orphan_face, &walls);
  EXPECT_EQ(walls.count, 0);
}

TEST_F(MaterialRegions, FixFacesClosesEachRegionWithOneLayerOfFaces) {
  for (int copies : {1, 2}) {
    // A face between two hexahedra of one family goes, and so does a second copy of it.
    SCOPED_TRACE(copies);
    test_models::captured_log().clear();
    block b(2, 1, 1);
    set_families(b, {fluid_, fluid_});
    for (int c = 0; c < copies; ++c)
      repair_test::add_element(b.mesh, QUAD_4, {b.at(1, 0, 0), b.at(1, 1, 0), b.at(1, 0, 1), b.at(1, 1, 1)}, wall_);
    fix_faces(b.mesh);
    EXPECT_EQ(elements_of(b.mesh, QUAD_4).size(), 10u);
    EXPECT_NE(log().find("Num. faces deleted = " + std::to_string(copies) + "\n"), std::string::npos) << log();
    EXPECT_EQ(log().find("Num. faces added"), std::string::npos) << log();
  }
  test_models::captured_log().clear();
  block b(2, 1, 1, false);
  for (base_vertex* v : b.v) v->set_dim(3);
  set_families(b, {fluid_, fluid_});
  fix_faces(b.mesh);
  EXPECT_EQ(elements_of(b.mesh, QUAD_4).size(), 10u);
  EXPECT_NE(log().find("Num. faces added = 10\n"), std::string::npos) << log();
  for (base_vertex* v : b.v) EXPECT_EQ(v->dim(), 2);
  // Between two families a face is added and stays.
  set_families(b, {fluid_, solid_});
  fix_faces(b.mesh);
  EXPECT_EQ(elements_of(b.mesh, QUAD_4).size(), 11u);
  fix_faces(b.mesh);
  EXPECT_EQ(elements_of(b.mesh, QUAD_4).size(), 11u) << "a second run changes nothing";
}

// The pass's face repair deletes shells with a free edge and then closes the region: a lone shell
// on the block's outer side goes, and a face comes back in its place as on every other outer side.
TEST_F(MaterialRegions, ALoneShellWithFreeEdgesIsReplacedWhenTheRegionIsClosed) {
  block b(3, 1, 1, false);
  point(0.5, 0.5, 0.5, fluid_, "fluid");
  (void)repair_test::add_element(b.mesh, QUAD_4, {b.at(0, 0, 0), b.at(0, 1, 0), b.at(0, 0, 1), b.at(0, 1, 1)}, 2);
  material_region_settings settings;
  settings.surface_projection_factor = 0;
  EXPECT_EQ(cut_material_regions(b.mesh, settings), 0);
  EXPECT_EQ(hexa_families(b), std::vector<int>(3, fluid_));
  const std::vector<element*> quads = elements_of(b.mesh, QUAD_4);
  EXPECT_EQ(quads.size(), 14u) << log();
  for (element* q : quads) {
    element* on[4];
    EXPECT_EQ(elements_on_face(q->verts(), on), 2) << "a face on one hexahedron";
  }
  // The lone shell went and a face came back in its place.
  EXPECT_NE(log().find("Num. faces added = 14\n"), std::string::npos) << log();
}

TEST_F(MaterialRegions, RegionsTouchingAlongAnEdgeAreJoined) {
  // Hexahedra (0,0) and (1,1) of a 2 x 2 x 1 block are live and meet only along the centre edge.
  block b(2, 2, 1, false);
  std::vector<element*> hexas = hexas_by_position(b);
  for (element* h : hexas) h->set_mark(0);
  hexas[0]->set_mark(1);
  hexas[3]->set_mark(1);
  hexas[0]->set_id(solid_);
  hexas[3]->set_id(solid_);
  EXPECT_EQ(fix_nonmanifold_vertices(b.mesh), 1);
  for (element* h : hexas) EXPECT_EQ(h->mark(), 1);
  EXPECT_EQ(hexas[1]->id(), solid_);
  EXPECT_EQ(hexas[2]->id(), solid_);
  EXPECT_NE(log().find("Num. of non-manifold vertices fixed = 1\n"), std::string::npos);
  EXPECT_EQ(fix_nonmanifold_vertices(b.mesh), 0) << "manifold now";
}

}  // namespace
}  // namespace gridbrick

namespace gridbrick {
namespace {

using repair_test::block;
using repair_test::elements_of;

TEST(RegionFaceOperations, FlatFacedAndUnnumberedHexahedraAreDeleted) {
  block b(2, 1, 1, false);
  // Squash the bottom face of the first hexahedron into a sliver with a straight corner.
  b.at(0, 1, 0)->set_position(vec3(0.5, 0.01, 0));
  b.at(1, 1, 0)->set_position(vec3(1, 0.02, 0));
  std::vector<element*> hexas = elements_of(b.mesh, HEXA_8);
  for (element* h : hexas) h->set_mark(5);
  region_faces_pass rp{&b.mesh};
  (void)b.mesh.enumerate_elements(HEXA_8, delete_flat_face_hexa, &rp);
  EXPECT_EQ(rp.count, 1);
  ASSERT_EQ(b.mesh.n_elements(HEXA_8), 1);
  element* left = elements_of(b.mesh, HEXA_8)[0];
  EXPECT_NE(left->vert(0), b.at(0, 0, 0)) << "the squashed one went";
  left->set_mark(0);
  (void)b.mesh.enumerate_elements(HEXA_8, delete_flat_face_hexa, &rp);
  EXPECT_EQ(rp.count, 1) << "only mark-5 elements are judged";
  left->set_extnum(-1);
  region_faces_pass unnumbered{&b.mesh};
  (void)b.mesh.enumerate_elements(HEXA_8, delete_unnumbered_element, &unnumbered);
  EXPECT_EQ(unnumbered.count, 1);
  EXPECT_EQ(b.mesh.n_elements(HEXA_8), 0);
}

TEST(RegionFaceOperations, SixTetsFillTheHexahedron) {
  block b(1, 1, 1);
  element* h = elements_of(b.mesh, HEXA_8)[0];
  base_vertex* tets[6][4];
  hexa_to_six_tets(h, tets);
  double sum = 0;
  for (auto& t : tets) {
    EXPECT_EQ(t[0], h->vert(0));
    EXPECT_EQ(t[3], h->vert(7));
    const double v = std::fabs(vertex_list_volume(4, t));
    EXPECT_NEAR(v, 1.0 / 6, 1e-12);
    sum += v;
  }
  EXPECT_NEAR(sum, 1.0, 1e-12);
  EXPECT_EQ(count_covered_faces(h), 6);
  EXPECT_EQ(count_covered_faces(elements_of(b.mesh, QUAD_4)[0]), 0);
  element* q = elements_of(b.mesh, QUAD_4)[0];
  mark_hexas_on_face(q, nullptr);
  EXPECT_EQ(h->mark(), 3);
  EXPECT_EQ(element_on_boundary(h), 0) << "every face holds a quad";
  block bare(1, 1, 1, false);
  EXPECT_EQ(element_on_boundary(elements_of(bare.mesh, HEXA_8)[0]), 1);
}

TEST(RegionFaceOperations, AVertexSplitGivesEveryElementItsOwnCopy) {
  block b(2, 1, 1, false);
  base_vertex* shared = b.at(1, 0, 0);
  auto live_vertices = [&] {
    int n = 0;
    (void)b.mesh.enumerate_vertices([](base_vertex*, void* u) { ++*static_cast<int*>(u); }, &n);
    return n;
  };
  const int before = live_vertices();
  region_faces_pass rp{&b.mesh};
  split_vertex_per_element(shared, &rp);
  EXPECT_EQ(rp.count, 2);
  EXPECT_EQ(live_vertices(), before + 1) << "two copies in, the shared vertex out";
  // Each hexahedron holds its own vertex at (1, 0, 0).
  std::vector<base_vertex*> at_corner;
  for (element* h : elements_of(b.mesh, HEXA_8))
    for (int c = 0; c < 8; ++c)
      if (repair_test::position(h->vert(c)).dist(vec3(1, 0, 0)) < 1e-12) at_corner.push_back(h->vert(c));
  ASSERT_EQ(at_corner.size(), 2u);
  EXPECT_NE(at_corner[0], at_corner[1]);
  EXPECT_EQ(at_corner[0]->dim(), at_corner[1]->dim());
}

}  // namespace
}  // namespace gridbrick
