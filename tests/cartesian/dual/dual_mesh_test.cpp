// The dual mesh of small grids in process: a uniform interior, a concave corner closed by the
// void filling, the four-cell nodes of a conformal grid, nodes of cut cells only, and the edge
// crossings each grid edge gets once.
#include <gtest/gtest.h>

#include <string>

#include "cartesian/convert/dual_mesh.h"
#include "cartesian/convert/edge_crossings.h"
#include "mesh/element_type.h"
#include "mesh/std_mesh.h"
#include "mesher_fixture.h"
#include "octree_models.h"
#include "utils/current_mesh.h"

namespace gridbrick {
namespace {

class DualMesh : public test_models::MesherTest {
 protected:
  void SetUp() override {
    MesherTest::SetUp();
    set_box(0.0, 4.0);
    mesh_->settings.max_refinement = 0;
    uns_ = std_mesh_create();
    current_uns_mesh = uns_;
  }
  void TearDown() override {
    current_uns_mesh = nullptr;
    MesherTest::TearDown();
    std_mesh_delete(uns_);
  }
  // A block of n^3 cells of extent s; skip(i, j, k) leaves a cell out; every cell gets status.
  template <class Skip>
  void block(int n, int s, int status, Skip skip) {
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        for (int k = 0; k < n; ++k) {
          Hex* h = cell(i * s, j * s, k * s, s, s, s);
          h->set_status(status);
          h->set_mark(skip(i, j, k) ? 1 : 0);
        }
    mesh_->make_start_faces();
    mesh_->delete_marked_cells();
    mesh_->drop_empty_faces();
    mesh_->clear_marks();
    mesh_->build_node_table();
  }
  int inverted_elements() {
    int bad = 0;
    (void)uns_->enumerate_elements(
        0, [](element* e, void* u) { *static_cast<int*>(u) += e->fix_orientation(0) != 0; }, &bad);
    return bad;
  }
  std_mesh* uns_ = nullptr;
};

auto none = [](int, int, int) { return false; };

TEST_F(DualMesh, UniformInteriorGivesOneHexaPerInteriorNode) {
  mesh_->settings.uniform = 1;
  block(4, 4, SOLID, none);
  ASSERT_EQ(create_dual_mesh(*mesh_, dual_plain), 0);
  EXPECT_EQ(uns_->n_elements(HEXA_8), 27);
  EXPECT_EQ(uns_->n_elements(0), 27);
  EXPECT_EQ(uns_->n_vertices(), 64) << "the 64 cell centres, no loose vertex";
  EXPECT_EQ(inverted_elements(), 0);
  EXPECT_EQ(log().find("voids filled"), std::string::npos);
}

TEST_F(DualMesh, ConcaveSevenCellCornerIsFilledByAPrismAndAPyramid) {
  mesh_->settings.uniform = 1;
  // Without the octant [2,4)^3 the node at (2,2,2) cells has seven cells around it.
  block(4, 4, SOLID, [](int i, int j, int k) { return i >= 2 && j >= 2 && k >= 2; });
  ASSERT_EQ(create_dual_mesh(*mesh_, dual_plain), 0);
  EXPECT_EQ(count("Num. of polyN7 voids filled = 1\n"), 1) << log();
  EXPECT_GE(uns_->n_elements(PYRA_5), 1);
  EXPECT_GE(uns_->n_elements(PENTA_6), 4) << "three prisms along the concave edges and the filler's";
  EXPECT_EQ(inverted_elements(), 0);
}

TEST_F(DualMesh, FourCellNodesOfAConformalGridSplitTheirNeighbourHexa) {
  // Non-conformal: the four-cell nodes on the block's sides are left out.
  block(4, 4, SOLID, none);
  ASSERT_EQ(create_dual_mesh(*mesh_, dual_plain), 0);
  EXPECT_EQ(uns_->n_elements(0), 27);
  TearDown();
  SetUp();
  mesh_->settings.conformal = 1;
  mesh_->settings.transition_ratio = 2;
  block(4, 4, SOLID, none);
  ASSERT_EQ(create_dual_mesh(*mesh_, dual_plain), 0);
  // Each side node replaces a hexa beside it by a fan towards its centre.
  EXPECT_LT(uns_->n_elements(HEXA_8), 27);
  EXPECT_GT(uns_->n_elements(TETRA_4) + uns_->n_elements(PYRA_5), 0);
  EXPECT_EQ(inverted_elements(), 0);
}

TEST_F(DualMesh, NodeOfCutCellsOnlyMakesNothing) {
  test_models::soup s;
  const double far[3] = {100.0, 100.0, 100.0};
  test_models::add_sphere(s, far, 1.0, 6, 1);
  test_models::install(*mesh_, s);
  // All cut cells but the corner one: only the node at (1,1,1) cells touches the volume.
  block(3, 4, INTERSECTED, none);
  mesh_->cells[0]->set_status(SOLID);
  ASSERT_EQ(create_dual_mesh(*mesh_, dual_plain), 0);
  EXPECT_EQ(uns_->n_elements(HEXA_8), 1);
  EXPECT_EQ(uns_->n_elements(0), 1);
  EXPECT_EQ(log().find("error in create volume element"), std::string::npos);
}

TEST_F(DualMesh, EveryGridEdgeIsIntersectedOnce) {
  test_models::soup s;
  const double centre[3] = {2.0, 2.0, 2.0};
  test_models::add_sphere(s, centre, 1.3, 12, 1);
  test_models::install(*mesh_, s);
  block(2, 8, INTERSECTED, none);
  dual_edge_table table;
  uint64_t keys[8];
  mesh_->cells[0]->corner_keys(*mesh_, keys);
  const uint64_t edge[2] = {keys[1], keys[0]};  // either order names the edge
  double c[8][3];
  mesh_->cells[0]->corner_coords(*mesh_, c);
  // The edge from corner 0 (0,0,0) to corner 1 (2,0,0) misses the sphere; the first request
  // leaves an entry without a record, the second makes nothing either.
  float seg[6] = {0, 0, 0, 2, 0, 0};
  EXPECT_EQ(edge_intersection(*mesh_, edge, seg, table, 0), 0);
  EXPECT_EQ(table.map.size(), 1u);
  EXPECT_EQ(table.crossing(keys[0], keys[1]), nullptr);
  // An edge through the sphere: a record on the first request, nothing on the second.
  const uint64_t through[2] = {keys[3], keys[7]};
  float seg2[6] = {2, 2, 0, 2, 2, 4};
  EXPECT_EQ(edge_intersection(*mesh_, through, seg2, table, 0), 1);
  EXPECT_EQ(edge_intersection(*mesh_, through, seg2, table, 0), 0);
  const edge_crossing* rec = table.crossing(keys[7], keys[3]);
  ASSERT_NE(rec, nullptr);
  // Two hits (z = 0.7 and 3.3) average to the centre; their normals cancel to zero.
  EXPECT_NEAR(rec->point[2], 2.0, 0.05);
  // A missed edge with drop set leaves no entry.
  const uint64_t dropped[2] = {keys[0], keys[2]};
  float seg3[6] = {0, 0, 0, 0, 2, 0};
  EXPECT_EQ(edge_intersection(*mesh_, dropped, seg3, table, 1), 0);
  EXPECT_EQ(table.map.find(keys[0], keys[2]), nullptr);
  EXPECT_EQ(table.map.size(), 2u);
}

}  // namespace
}  // namespace gridbrick
