// The conversions of the body-fitted mesh from pure Cartesian cells in process, on hand-made
// grids: which grid nodes give a dual hexahedron and of which family (ORFN around it, the live
// cell at the node's upper corner or elsewhere, the grid's outer layer), and the staircase's
// hexahedra (none for ORFN, family -1 for a cell no fill reached).
#include <gtest/gtest.h>

#include <vector>

#include "cartesian/modes/pure_cart/pure_grid.h"
#include "cartesian/modes/wrapfit/wrapfit.h"
#include "cartesian/modes/wrapfit/wrapfit_mesh.h"
#include "mesh/element.h"
#include "mesh/element_type.h"
#include "mesh/std_mesh.h"
#include "mesher_fixture.h"

namespace gridbrick {
namespace {

class WrapfitDual : public test_models::MesherTest {
 protected:
  void SetUp() override {
    MesherTest::SetUp();
    set_box(0.0, 1.0);
    saved_ = mesh_->uns_mesh;
    mesh_->uns_mesh = std_mesh_create();
  }
  void TearDown() override {
    delete mesh_->uns_mesh;
    mesh_->uns_mesh = saved_;
    MesherTest::TearDown();
  }
  // An n x n x n grid of code `code` with the map of one live family 7.
  static void grid_of(PureCartGrid& g, int n, uint8_t code) {
    g.ncarts = static_cast<uint64_t>(n) * n * n;
    for (int a = 0; a < 3; ++a) {
      g.nijk[a] = n;
      g.range[a] = 4 * n;
      g.stations[a].clear();
      for (int l = 0; l <= n; ++l) g.stations[a].push_back(4 * l);
    }
    g.codes.assign(g.ncarts, code);
    g.material_map = {-1, -1, -1, -1, -1, 0, 7};
    g.n_materials = 2;
  }
  std::vector<int> hexa_families() const {
    std::vector<int> out;
    (void)mesh_->uns_mesh->enumerate_elements(
        HEXA_8, [](element* e, void* u) { static_cast<std::vector<int>*>(u)->push_back(e->id()); }, &out);
    return out;
  }
  unstruct_mesh* saved_ = nullptr;
};

TEST_F(WrapfitDual, TheNodesFamilyFollowsItsCells) {
  mesh_->settings.proj_factor = 0.75f;
  struct node_case {
    const char* name;
    int live[3];  // the one live cell (code 6) among ORFN cells; -1: none
    int node[3];
    int made;
    int family;
  } cases[] = {
      {"eight ORFN cells", {-1, -1, -1}, {2, 2, 2}, 0, 0},
      {"the live cell is the node's upper cell", {2, 2, 2}, {2, 2, 2}, 1, 7},
      {"the live cell is another of the eight", {1, 1, 1}, {2, 2, 2}, 1, 0},
      {"an ORFN cell in the outer layer", {1, 1, 1}, {1, 1, 1}, 1, 0},
  };
  for (const node_case& c : cases) {
    SCOPED_TRACE(c.name);
    PureCartGrid g(*mesh_);
    grid_of(g, 4, CART_ORFN);
    if (c.live[0] >= 0) g.codes[g.index3d(c.live[0], c.live[1], c.live[2])] = 6;
    cell_vertex_map map;
    map.alloc(static_cast<int>(g.ncarts));
    delete mesh_->uns_mesh;
    mesh_->uns_mesh = std_mesh_create();
    EXPECT_EQ(create_dual_hexa(*mesh_, g, map, c.node[0], c.node[1], c.node[2]), c.made);
    const std::vector<int> fams = hexa_families();
    ASSERT_EQ(static_cast<int>(fams.size()), c.made);
    if (c.made) {
      EXPECT_EQ(fams[0], c.family);
    }
  }
}

TEST_F(WrapfitDual, StaircaseSkipsOrfnAndGivesUnsetCellsFamilyMinusOne) {
  PureCartGrid g(*mesh_);
  grid_of(g, 2, 6);
  g.codes[g.index3d(0, 0, 0)] = CART_ORFN;
  g.codes[g.index3d(1, 1, 1)] = CART_UNSET;
  ASSERT_EQ(carts_to_uns(*mesh_->uns_mesh, g), 0);
  std::vector<int> fams = hexa_families();
  ASSERT_EQ(fams.size(), 7u);
  int unset = 0, live = 0;
  for (int f : fams) {
    unset += f == -1;
    live += f == 7;
  }
  EXPECT_EQ(unset, 1);
  EXPECT_EQ(live, 6);
  // The 27 grid points of the 2 x 2 x 2 block, shared; the corner of the ORFN cell alone is unused.
  EXPECT_EQ(mesh_->uns_mesh->n_vertices(), 26);
}

}  // namespace
}  // namespace gridbrick
