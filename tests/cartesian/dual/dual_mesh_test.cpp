// The dual mesh of small grids in process: a uniform interior, a concave corner closed by the
// void filling, the four-cell nodes of a conformal grid, nodes of cut cells only, and the edge
// crossings each grid edge gets once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cartesian/dual/crossing_patches.h"
#include "cartesian/dual/dual_core.h"
#include "cartesian/dual/dual_mesh.h"
#include "cartesian/dual/surface_relocation.h"
#include "cartesian/modes/blocking/blocking.h"
#include "cartesian/modes/core_options_of_mode.h"
#include "cartesian/dual/edge_crossings.h"
#include "cartesian/dual/graded_node_duals.h"
#include "cartesian/octree/refine.h"
#include "cartesian/octree/initial_grid.h"
#include "cartesian/octree/cell_faces.h"
#include "mesh/element_type.h"
#include "mesh/orient.h"
#include "mesh/std_mesh.h"
#include "quality/mesh_audit.h"
#include "smoothing/hexa_repair/repair_elements.h"
#include "mesher_fixture.h"
#include "octree_models.h"

namespace gridbrick {
namespace {

class DualMesh : public test_models::MesherTest {
 protected:
  void SetUp() override {
    MesherTest::SetUp();
    set_box(0.0, 4.0);
    // -ref 0 for the runs that lay their start grid, and what it leaves for the grids built by hand.
    mesh_->settings.max_refinement = 0;
    mesh_->resolved.max_refinement = 0;
    uns_ = std_mesh_create();
    mesh_->uns_mesh = uns_;
  }
  void TearDown() override {
    mesh_->uns_mesh = nullptr;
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
    make_start_faces(*mesh_);
    delete_marked_cells(*mesh_);
    drop_empty_faces(*mesh_);
    mesh_->clear_marks();
    mesh_->build_node_table();
  }
  // Splits the listed cells once; every cell is a volume cell then.
  void split_cells(const std::vector<int>& split) {
    for (int c : split) mesh_->cells[c]->set_mark(1);
    (void)split_marked(*mesh_);
    for (int i = 0; i < mesh_->n_cells; ++i) {
      mesh_->cells[i]->set_status(SOLID);
      mesh_->cells[i]->set_mark(0);
    }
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

TEST_F(DualMesh, NodeHexahedronWithCornersOnOnePointIsMadeAsWhatItCollapsesTo) {
  // Cut cells round a pole of a surface put their vertex on one point (or a few units in the last
  // place apart): the node's hexahedron had corners there and stayed folded with measures of 0.
  // The cells share one vertex, and the element is the prism, pyramid, tetrahedron or fan it
  // really is; below four corners nothing is made.
  struct collapse_case {
    const char* name;
    std::vector<std::pair<int, int>> onto;  // (a, b): cell b's vertex on cell a's point
    int ulps;                               // b's x that many units in the last place off a's
    int prisms, pyramids, tetrahedra;
  };
  const std::vector<collapse_case> cases = {
      {"two parallel edges, one point each", {{1, 3}, {5, 7}}, 0, 1, 0, 0},
      {"two parallel edges a few units in the last place apart", {{1, 3}, {5, 7}}, 4, 1, 0, 0},
      {"one face on one point", {{1, 3}, {1, 5}, {1, 7}}, 0, 0, 1, 0},
      {"one edge on one point: a fan of its faces", {{1, 3}}, 0, 0, 4, 2},
      {"three points left", {{1, 2}, {1, 3}, {4, 5}, {4, 6}, {4, 7}}, 0, 0, 0, 0},
  };
  for (const collapse_case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    mesh_->settings.uniform = 1;
    mesh_->settings.marching_cubes = 1;
    mesh_->options = core_options_of_mode(mesh_->settings);
    block(2, 4, SOLID, none);
    Hex* around[8];
    ASSERT_EQ(mesh_->node_hexes(mesh_->cells[0], ijk_key3(4, 4, 4), around), 8);
    vec3 at[8];
    for (int i = 0; i < 8; ++i) {
      double p[3];
      around[i]->center(*mesh_, p);
      at[i] = vec3(p[0], p[1], p[2]);
      if (i > 0) around[i]->set_status(INTERSECTED);
    }
    for (const auto& [a, b] : c.onto) {
      at[b] = at[a];
      for (int u = 0; u < c.ulps; ++u) at[b][0] = std::nextafter(at[b][0], 1e9);
    }
    for (int i = 0; i < 8; ++i) {
      base_vertex* v = uns_->new_vertex();
      v->set_position(at[i]);
      around[i]->link = reinterpret_cast<uintptr_t>(v);
    }
    share_coincident_dual_vertices(*mesh_);
    (void)create_node_dual(*mesh_, ijk_key3(4, 4, 4), around, 8);
    EXPECT_EQ(uns_->n_elements(HEXA_8), 0);
    EXPECT_EQ(uns_->n_elements(PENTA_6), c.prisms);
    EXPECT_EQ(uns_->n_elements(PYRA_5), c.pyramids);
    EXPECT_EQ(uns_->n_elements(TETRA_4), c.tetrahedra);
    EXPECT_EQ(inverted_elements(), 0);
  }
}

TEST_F(DualMesh, FiveCellNodeOfABodyFittedGridStandsItsPyramidOnTheFineCells) {
  // The node (4, 2, 2) on the face of the coarse cell [4, 8]^3... against the split cell [0, 4]^3
  // has the four fine cells of one side and the coarse cell: its pyramid stands on the fine cells'
  // vertices with the coarse one as apex, as its neighbours' faces run. Chosen by the shape of the
  // quad, a skewed fine quad lost to one through the coarse vertex: the pyramid crossed its
  // neighbours (each element positive, two of them on one side of a shared face).
  struct placement_case {
    const char* name;
    vec3 fine_side;   // the vertex of the fine cell at y in [2, 4], z in [0, 2]
    vec3 fine_inner;  // the vertex of the fine cell at y, z in [2, 4]
    vec3 coarse;      // the coarse cell's vertex
  };
  const std::vector<placement_case> cases = {
      {"cell centres", vec3(3.0, 3.0, 1.0), vec3(3.0, 3.0, 3.0), vec3(6.0, 2.0, 2.0)},
      {"a dart of fine vertices", vec3(3.72, 3.0, 1.0), vec3(2.28, 2.44, 2.26), vec3(6.88, 1.97, 2.09)},
      {"a dart and the coarse vertex near it", vec3(3.26, 3.0, 1.0), vec3(2.71, 2.35, 2.36), vec3(4.45, 0.78, 1.64)},
      {"a fine vertex drawn in, one pushed out", vec3(2.18, 3.0, 1.0), vec3(3.22, 2.38, 2.42), vec3(4.23, 1.47, 2.14)},
  };
  for (const placement_case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    mesh_->settings.bodyfit = 1;
    mesh_->options = core_options_of_mode(mesh_->settings);
    mesh_->settings.conformal = 1;
    mesh_->settings.transition_ratio = 2;
    block(2, 4, SOLID, none);
    split_cells({0});
    const uint64_t node = ijk_key3(4, 2, 2);
    Hex* around[8];
    int n = 0;
    for (int i = 0; i < mesh_->n_cells && n == 0; ++i)
      if (mesh_->cells[i] && mesh_->cells[i]->size[0] == 4 && mesh_->cells[i]->ijk[0] == 4 &&
          mesh_->cells[i]->ijk[1] == 0 && mesh_->cells[i]->ijk[2] == 0)
        n = mesh_->node_hexes(mesh_->cells[i], node, around);
    ASSERT_EQ(n, 5);
    // Places in grid units, as the cells' own ijk.
    double origin[3], far_x[3];
    grid_key_coords(*mesh_, ijk_key3(0, 0, 0), origin);
    grid_key_coords(*mesh_, ijk_key3(4, 0, 0), far_x);
    const double unit = (far_x[0] - origin[0]) / 4.0;
    base_vertex* coarse = nullptr;
    std::vector<base_vertex*> fine;
    for (int i = 0; i < 5; ++i) {
      const Hex* h = around[i];
      vec3 at;
      for (int a = 0; a < 3; ++a) at[a] = h->ijk[a] + 0.5 * h->size[a];
      const bool is_coarse = h->size[0] == 4;
      if (is_coarse) at = c.coarse;
      else if (at[1] > 2.0 && at[2] > 2.0) at = c.fine_inner;
      else if (at[1] > 2.0) at = c.fine_side;
      base_vertex* v = uns_->new_vertex();
      v->set_position(vec3(origin[0] + unit * at[0], origin[1] + unit * at[1], origin[2] + unit * at[2]));
      around[i]->link = reinterpret_cast<uintptr_t>(v);
      if (is_coarse) coarse = v;
      else fine.push_back(v);
    }
    ASSERT_NE(coarse, nullptr);
    element* e = create_node_dual(*mesh_, node, around, 5);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->type(), PYRA_5);
    EXPECT_EQ(e->vert(4), coarse);
    // The base turns about +x, towards its apex on the coarse side, whatever the vertices do.
    const vec3 b[4] = {e->vert(0)->position(), e->vert(1)->position(), e->vert(2)->position(),
                       e->vert(3)->position()};
    const vec3 turn = (b[2] - b[0]).cross(b[3] - b[1]);
    EXPECT_GT(turn[0], 0.0);
    for (int i = 0; i < 4; ++i) EXPECT_NE(std::find(fine.begin(), fine.end(), e->vert(i)), fine.end());
  }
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

TEST_F(DualMesh, SignChangeSurfaceClosesAroundTheVolumeCells) {
  // Volume cells in the middle, cut cells around them; a sphere crosses every edge from a node of
  // the volume cells to an outer node once.
  test_models::soup s;
  const double centre[3] = {2.0, 2.0, 2.0};
  test_models::add_sphere(s, centre, 1.9, 48, 1);
  test_models::install(*mesh_, s);
  // Cells of a quarter of the box each (the grid's range spans the box).
  const int size = 1 << 18;
  block(4, size, INTERSECTED, none);
  for (int i = 0; i < mesh_->n_cells; ++i) {
    Hex* h = mesh_->cells[i];
    bool inner = true;
    for (int a = 0; a < 3; ++a) inner = inner && h->ijk[a] >= size && h->ijk[a] < 3 * size;
    if (inner) h->set_status(SOLID);
  }
  ASSERT_EQ(create_dual_mesh(*mesh_, dual_sign_changes), 0);
  // One quad per outward edge of the 3 x 3 x 3 nodes of the volume cells: 9 per side.
  EXPECT_EQ(uns_->n_elements(QUAD_4), 54);
  EXPECT_EQ(uns_->n_elements(0), 54);
  EXPECT_EQ(log().find("no edge intersection found for sign change"), std::string::npos);
  std::map<std::pair<const base_vertex*, const base_vertex*>, int> edges;
  (void)uns_->enumerate_elements(
      QUAD_4,
      [](element* e, void* u) {
        auto* m = static_cast<std::map<std::pair<const base_vertex*, const base_vertex*>, int>*>(u);
        // Bit-coded corners: the cycle 0, 1, 3, 2.
        const int cycle[4] = {0, 1, 3, 2};
        for (int k = 0; k < 4; ++k) {
          const base_vertex* a = e->vert(cycle[k]);
          const base_vertex* b = e->vert(cycle[(k + 1) % 4]);
          ++(*m)[{std::min(a, b), std::max(a, b)}];
        }
      },
      &edges);
  for (const auto& [e, n] : edges) EXPECT_EQ(n, 2);
}

TEST_F(DualMesh, EdgeCrossingsSharedOutOverThreadsMakeTheTableOfOneCellAfterAnother) {
  test_models::soup s;
  const double centre[3] = {2.0, 2.0, 2.0};
  test_models::add_sphere(s, centre, 1.3, 12, 1);
  test_models::install(*mesh_, s);
  block(8, 1 << 17, INTERSECTED, none);
  std::vector<const Hex*> forward(mesh_->cells, mesh_->cells + mesh_->n_cells);
  std::vector<const Hex*> backward(forward.rbegin(), forward.rend());
  struct row {
    const char* name;
    const std::vector<const Hex*>* cells;
    int threads;
  };
  for (const row& r : {row{"index order, one thread", &forward, 1}, row{"index order, three", &forward, 3},
                       row{"index order, eight", &forward, 8}, row{"reversed, eight", &backward, 8}}) {
    SCOPED_TRACE(r.name);
    dual_edge_table serial, shared;
    for (const Hex* h : *r.cells) hex_find_edge_intersections(*mesh_, h, serial);
    int heard = 0;
    cells_find_edge_intersections(
        *mesh_, r.cells->data(), static_cast<int>(r.cells->size()), shared, r.threads,
        [](int done, int, void* u) { *static_cast<int*>(u) = done; }, &heard);
    EXPECT_EQ(heard, mesh_->n_cells);
    ASSERT_GT(serial.records.size(), 100u);
    ASSERT_EQ(shared.map.size(), serial.map.size());
    ASSERT_EQ(shared.records.size(), serial.records.size());
    for (std::size_t i = 0; i < serial.records.size(); ++i)
      for (int a = 0; a < 3; ++a) {
        ASSERT_EQ(shared.records[i].point[a], serial.records[i].point[a]) << i;
        ASSERT_EQ(shared.records[i].normal[a], serial.records[i].normal[a]) << i;
      }
    // Every edge names the same record (or none) in both tables.
    for (const Hex* h : *r.cells) {
      uint64_t keys[8];
      h->corner_keys(*mesh_, keys);
      for (const auto& e : cell_edge_corners) {
        const int32_t* a = serial.map.find(keys[e[0]], keys[e[1]]);
        const int32_t* b = shared.map.find(keys[e[0]], keys[e[1]]);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(*a, *b);
      }
    }
  }
}

TEST_F(DualMesh, CrossingPatchOfACutCellIsATriangleOrAQuad) {
  struct row {
    double lo, hi;  // the box of the geometry: [lo, hi]^3 (its far sides lie outside the cell)
    int type;
  };
  // The cell is the whole box [0, 4]^3. A box corner at (1, 1, 1) cuts the cell's corner 0 (three
  // crossings); a box top at z = 1.5 reaching over the cell cuts its four vertical edges.
  for (const row& r : {row{-10.0, 1.0, TRI_3}, row{20.0, 30.0, -1}}) {
    SCOPED_TRACE(r.type);
    TearDown();
    SetUp();
    test_models::soup s;
    const double lo[3] = {r.lo, r.lo, r.lo}, hi[3] = {r.hi, r.hi, r.hi};
    test_models::add_box(s, lo, hi, 1, -1, 1);
    test_models::install(*mesh_, s);
    block(1, 1 << 20, INTERSECTED, none);
    dual_edge_table table;
    hex_find_edge_intersections(*mesh_, mesh_->cells[0], table);
    cell_xpts_lists lists;
    build_xpts_list(*mesh_, mesh_->cells[0], table, lists);
    ASSERT_EQ(create_patch_from_xpts(*mesh_, mesh_->cells[0], lists), 0);
    if (r.type < 0) {
      EXPECT_EQ(uns_->n_elements(0), 0);
      EXPECT_NE(log().find("could not create element because nxpts = 0"), std::string::npos);
    } else {
      EXPECT_EQ(uns_->n_elements(r.type), 1);
    }
  }
  TearDown();
  SetUp();
  test_models::soup s;
  const double lo[3] = {-10, -10, -10}, hi[3] = {10, 10, 1.5};
  test_models::add_box(s, lo, hi, 1, -1, 1);
  test_models::install(*mesh_, s);
  block(1, 1 << 20, INTERSECTED, none);
  dual_edge_table table;
  hex_find_edge_intersections(*mesh_, mesh_->cells[0], table);
  cell_xpts_lists lists;
  build_xpts_list(*mesh_, mesh_->cells[0], table, lists);
  ASSERT_EQ(create_patch_from_xpts(*mesh_, mesh_->cells[0], lists), 0);
  ASSERT_EQ(uns_->n_elements(QUAD_4), 1);
  // The quad lies on the plane with its corners on the four vertical edges, not crossed.
  struct ctx {
    int off = 0;
    double nz = 0;
  } c;
  (void)uns_->enumerate_elements(
      QUAD_4,
      [](element* e, void* u) {
        auto* c = static_cast<ctx*>(u);
        for (int k = 0; k < 4; ++k)
          if (std::fabs(e->vert(k)->position()[2] - 1.5) > 1e-5) ++c->off;
        double n[3];
        surface_element_normal(e, n);
        c->nz = std::fabs(n[2]);
      },
      &c);
  EXPECT_EQ(c.off, 0);
  EXPECT_NEAR(c.nz, 1.0, 1e-6) << "a quad that does not cross itself has the plane's normal";
  // A cell without a list.
  mesh_->cells[0]->set_status(SOLID);
  cell_xpts_lists none_made;
  EXPECT_EQ(create_patch_from_xpts(*mesh_, mesh_->cells[0], none_made), 1);
  EXPECT_NE(log().find("could not find xcomp for surface element creation"), std::string::npos);
}

TEST_F(DualMesh, SurfaceVerticesMoveHalfWayToTheirQefPoint) {
  // The plane z = 1.5 (the top of a box reaching over the grid) cuts the lower cells; a shell on
  // the grid face above one of them moves half way to that cell's QEF point, a "BOUNDARY" shell
  // on the same face stays.
  test_models::soup s;
  const double lo[3] = {-10, -10, -10}, hi[3] = {10, 10, 1.5};
  test_models::add_box(s, lo, hi, 1, -1, 1);
  test_models::install(*mesh_, s);
  const int size = 1 << 19;  // half the box [0, 4]
  block(2, size, SOLID, none);
  Hex* low = nullptr;
  Hex* high = nullptr;
  for (int i = 0; i < mesh_->n_cells; ++i) {
    Hex* h = mesh_->cells[i];
    h->set_mark(1);
    if (h->ijk[2] == 0) h->set_status(INTERSECTED);
    if (h->ijk[0] == 0 && h->ijk[1] == 0) (h->ijk[2] == 0 ? low : high) = h;
  }
  ASSERT_TRUE(low && high);
  int face_number = -1;
  for (int i = 0; i < mesh_->n_faces[2]; ++i)
    if (mesh_->faces[2][i]->adj[0] == low && mesh_->faces[2][i]->adj[1] == high) face_number = mesh_->n_faces[0] + mesh_->n_faces[1] + i;
  ASSERT_GE(face_number, 0);
  uns_->set_family_name(1, "WALL");
  uns_->set_family_name(2, "BOUNDARY");
  base_vertex* v[8];
  for (int c = 0; c < 8; ++c) {
    v[c] = uns_->new_vertex();
    v[c]->set_position(vec3((c & 1) ? 2.0 : 0.0, (c & 2) ? 2.0 : 0.0, 2.0));
    v[c]->set_dim(2);
  }
  element* wall = uns_->new_element(QUAD_4);
  wall->connect(v, 0, 1);
  wall->set_extnum(face_number);
  element* boundary = uns_->new_element(QUAD_4);
  boundary->connect(v + 4, 1, 2);
  boundary->set_extnum(face_number);
  ASSERT_EQ(relocate_surface_vertices(*mesh_), 0);
  // The QEF point of the cell: on the plane at the mass point of its four crossings (1, 1, 1.5).
  for (int c = 0; c < 4; ++c) {
    SCOPED_TRACE(c);
    const vec3 p = v[c]->position();
    EXPECT_NEAR(p[0], ((c & 1) ? 2.0 : 0.0) / 2 + 0.5, 1e-5);
    EXPECT_NEAR(p[1], ((c & 2) ? 2.0 : 0.0) / 2 + 0.5, 1e-5);
    EXPECT_NEAR(p[2], 1.75, 1e-5);
  }
  for (int c = 4; c < 8; ++c) EXPECT_EQ(v[c]->position()[2], 2.0);
  int live = 0;
  (void)uns_->enumerate_vertices([](base_vertex*, void* u) { ++*static_cast<int*>(u); }, &live);
  EXPECT_EQ(live, 8) << "the QEF points are gone again";
}

// Each face of a volume element has a second element: a volume neighbour or a shell.
int open_volume_faces(std_mesh* m) {
  int open = 0;
  (void)m->enumerate_elements(
      0,
      [](element* e, void* u) {
        if (e->topo_dim() != 3) return;
        (void)e->enumerate_faces(
            [](base_vertex** f, int n, void* u2) {
              element* on[2];
              if (find_incident_elements(n, f, 2, on, nullptr) < 2) ++*static_cast<int*>(u2);
              return 0;
            },
            u);
      },
      &open);
  return open;
}

TEST_F(DualMesh, SevenCellNodeAtALevelChangeIsFilledByAFanOnItsFaces) {
  // Three of the four cells around the edge x in [4, 8] at y = z = 8 are split: the node (6, 8, 8)
  // has six fine cells and the coarse fourth one across it.
  block(4, 4, SOLID, none);
  split_cells({21, 22, 25});
  Hex* around[8];
  ASSERT_EQ(mesh_->node_hexes(mesh_->cells[0], ijk_key3(6, 8, 8), around), 7);
  std::vector<vec3> centres;
  for (int i = 0; i < 7; ++i) {
    double c[3];
    around[i]->center(*mesh_, c);
    centres.emplace_back(c[0], c[1], c[2]);
  }
  // The fan's centre: the mean of its collapsed hexahedron's corners, the coarse cell's twice. (The
  // convex edges of the refined cells make tetrahedra of their own elsewhere.)
  vec3 fan_centre(0.0, 0.0, 0.0);
  for (const vec3& p : centres) fan_centre = fan_centre + p;
  int largest = 0;
  for (int i = 1; i < 7; ++i)
    if (around[i]->size[0] > around[largest]->size[0]) largest = i;
  fan_centre = (fan_centre + centres[static_cast<std::size_t>(largest)]) * (1.0 / 8.0);
  ASSERT_EQ(create_dual_mesh(*mesh_, dual_plain), 0);
  // Faces with one element whose corners are all vertices of the node's cells: the node's hole.
  struct ctx {
    const std::vector<vec3>* centres;
    int open = 0;
    int crowded = 0;  // faces of the node or its fan held by more than two elements
  } c{&centres};
  (void)uns_->enumerate_elements(
      0,
      [](element* e, void* u) {
        if (e->topo_dim() != 3) return;
        (void)e->enumerate_faces(
            [](base_vertex** f, int n, void* u2) {
              auto* c = static_cast<ctx*>(u2);
              element* on[3];
              const int uses = find_incident_elements(n, f, 3, on, nullptr);
              int others = 0;
              for (int i = 0; i < n; ++i) {
                bool of_node = false;
                for (const vec3& p : *c->centres) of_node = of_node || (p - f[i]->position()).length() < 1e-9;
                if (!of_node) ++others;
              }
              // The node's faces and the fan's inner ones (one corner at its centre).
              if (others <= 1 && uses > 2) ++c->crowded;
              if (others == 0 && uses == 1) ++c->open;
              return 0;
            },
            u);
      },
      &c);
  EXPECT_EQ(c.open, 0);
  EXPECT_EQ(c.crowded, 0);
  struct tets_at {
    vec3 p;
    int n = 0;
  } at{fan_centre};
  (void)uns_->enumerate_elements(
      TETRA_4,
      [](element* e, void* u) {
        auto* t = static_cast<tets_at*>(u);
        for (int i = 0; i < 4; ++i)
          if ((e->vert(i)->position() - t->p).length() < 1e-9) ++t->n;
      },
      &at);
  EXPECT_EQ(at.n, 2) << "the fan's two on the coarse cell's sides";
  EXPECT_EQ(inverted_elements(), 0);
}

// The faces of the volume elements: held by more than two, held by two running the same way, and
// held by one away from the hull of the block (every vertex of a hull face is at the lowest or
// the highest coordinate of the mesh on one axis).
struct closure_faults {
  int crowded = 0;
  int same_way = 0;
  int open_inside = 0;
};

closure_faults block_closure(std_mesh* m) {
  struct ctx {
    std::map<std::vector<const base_vertex*>, std::vector<std::vector<const base_vertex*>>> faces;
    double lo[3] = {1e30, 1e30, 1e30}, hi[3] = {-1e30, -1e30, -1e30};
  } c;
  (void)m->enumerate_elements(
      0,
      [](element* e, void* u) {
        auto* c = static_cast<ctx*>(u);
        if (e->topo_dim() != 3) return;
        for (int i = 0; i < e->n_verts(); ++i)
          for (int a = 0; a < 3; ++a) {
            c->lo[a] = std::min(c->lo[a], e->vert(i)->position()[a]);
            c->hi[a] = std::max(c->hi[a], e->vert(i)->position()[a]);
          }
        (void)e->enumerate_oriented_faces(
            [](base_vertex** f, int n, void* u2) {
              std::vector<const base_vertex*> key(f, f + n);
              std::sort(key.begin(), key.end());
              static_cast<ctx*>(u2)->faces[key].emplace_back(f, f + n);
              return 0;
            },
            u);
      },
      &c);
  closure_faults out;
  for (const auto& [key, uses] : c.faces) {
    if (uses.size() > 2) ++out.crowded;
    if (uses.size() == 2) {
      std::vector<const base_vertex*> back(uses[1].rbegin(), uses[1].rend());
      bool opposite = false;
      for (std::size_t r = 0; r < back.size() && !opposite; ++r) {
        opposite = back == uses[0];
        std::rotate(back.begin(), back.begin() + 1, back.end());
      }
      if (!opposite) ++out.same_way;
    }
    if (uses.size() != 1) continue;
    bool on_hull = false;
    for (int a = 0; a < 3 && !on_hull; ++a)
      for (double side : {c.lo[a], c.hi[a]}) {
        bool all = true;
        for (const base_vertex* v : key) all = all && std::fabs(v->position()[a] - side) < 1e-9;
        on_hull = on_hull || all;
      }
    if (!on_hull) ++out.open_inside;
  }
  return out;
}

TEST_F(DualMesh, BodyFittedFanRunsTheWayOfItsHexahedronsFacesWhereItsCentreFallsOutside) {
  // The hexahedron beside a four-cell node is fanned to the mean of its corners. Where the surface
  // has pulled a corner in past that mean, a piece of the fan folds; turned by its own corners it
  // lay positive over its neighbours (two pieces on one side of a face they share), which no
  // repair looks for. Made the way of the hexahedron's faces it is left folded and is seen.
  struct pull_case {
    const char* name;
    int corner;  // the bit-ordered corner pulled in
    vec3 to;
    int folded;  // pieces left folded
  };
  const std::vector<pull_case> cases = {
      {"a unit cube", 7, vec3(1.0, 1.0, 1.0), 0},
      {"the top corner past the centre", 7, vec3(0.3, 0.3, 0.2), 3},
      {"the first corner past the centre", 0, vec3(0.7, 0.75, 0.8), 3},
  };
  for (const pull_case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    mesh_->settings.bodyfit = 1;
    mesh_->options = core_options_of_mode(mesh_->settings);
    base_vertex* v[8];
    for (int i = 0; i < 8; ++i) {
      v[i] = uns_->new_vertex();
      v[i]->set_position(i == c.corner ? c.to : vec3(i & 1 ? 1.0 : 0.0, i & 2 ? 1.0 : 0.0, i & 4 ? 1.0 : 0.0));
      v[i]->set_extnum(-1);
    }
    ASSERT_NE(create_mesh_element(*uns_, HEXA_8, v, 1), nullptr);
    vec3 p[4];
    for (int i = 0; i < 4; ++i) p[i] = v[i]->position();
    create_tetra_dual(*uns_, p, v, 4, 1, 0, mesh_);
    EXPECT_EQ(uns_->n_elements(HEXA_8), 0);
    EXPECT_EQ(uns_->n_elements(TETRA_4), 12);
    const closure_faults f = block_closure(uns_);
    EXPECT_EQ(f.same_way, 0);
    EXPECT_EQ(f.crowded, 0);
    EXPECT_EQ(inverted_elements(), c.folded);
  }
}

TEST_F(DualMesh, ConvexEdgesOfRefinedRegionsAreClosedByTetrahedra) {
  // Cells of a 4 x 4 x 4 block split once: every edge of the refined region that is not between
  // two of its cells is convex; its middle node has two fine cells and two coarse ones listed
  // (the coarse cell across the edge has no face corner there). The dual mesh must still be closed
  // inside, with every element of positive volume.
  struct refined_case {
    const char* name;
    std::vector<int> split;  // cell numbers i * 16 + j * 4 + k
  };
  const std::vector<refined_case> cases = {
      {"one cell", {21}},
      {"a row of two cells", {21, 22}},
      {"an L of three cells around an edge", {21, 22, 25}},
  };
  for (const refined_case& rc : cases) {
    SCOPED_TRACE(rc.name);
    TearDown();
    SetUp();
    block(4, 4, SOLID, none);
    split_cells(rc.split);
    ASSERT_EQ(create_dual_mesh(*mesh_, dual_plain), 0);
    const closure_faults f = block_closure(uns_);
    EXPECT_EQ(f.open_inside, 0);
    EXPECT_EQ(f.same_way, 0);
    EXPECT_EQ(f.crowded, 0);
    EXPECT_EQ(inverted_elements(), 0);
  }
}

TEST_F(DualMesh, SevenCellFanRunsOneWayAndStaysPositiveWhereItsCoarseVertexLiesFarOff) {
  // The node (6, 8, 8) with six fine cells and a coarse one across it along x. On a graded
  // sphere the coarse cell's vertex may be a point of the geometry far from the cell's middle:
  // the fan's quad towards layer 0 then bends so much that its pyramid, turned by the volume of
  // one of its triangles, ran the same way as its neighbours, and folded with its apex at the
  // centre. Positions of such a node (scaled to these cells), by cell centre, in grid units:
  struct placed {
    vec3 centre;
    vec3 at;
  };
  const std::vector<placed> far_off = {
      {{6, 10, 10}, {6.6582, 9.3612, 10.6582}},  // the coarse cell
      {{5, 7, 7}, {4.9465, 6.4421, 6.9701}},     {{5, 7, 9}, {5.0210, 7.4226, 9.0196}},
      {{5, 9, 7}, {5.0000, 9.0000, 7.0000}},     {{7, 7, 7}, {6.5656, 7.5289, 7.0342}},
      {{7, 7, 9}, {6.1950, 7.8519, 8.2732}},     {{7, 9, 7}, {7.6259, 8.3820, 7.0529}},
  };
  struct fan_case {
    const char* name;
    std::vector<int> split;  // the three fine quarters around the edge at y = z = 8
    bool moved;              // vertices at far_off, else at the cells' centres
    bool mirrored;           // far_off mirrored in z = 8: the coarse quarter on sides that differ
  };
  const std::vector<fan_case> cases = {
      {"vertices at the cells' centres", {21, 22, 25}, false, false},
      {"a coarse vertex far off, coarse quarter on equal sides", {21, 22, 25}, true, false},
      {"a coarse vertex far off, coarse quarter on sides that differ", {21, 22, 26}, true, true},
  };
  for (const fan_case& fc : cases) {
    SCOPED_TRACE(fc.name);
    TearDown();
    SetUp();
    block(4, 4, SOLID, none);
    split_cells(fc.split);
    const uint64_t node = ijk_key3(6, 8, 8);
    Hex* around[8];
    ASSERT_EQ(mesh_->node_hexes(mesh_->cells[0], node, around), 7);
    base_vertex* v[7];
    for (int i = 0; i < 7; ++i) {
      // Grid units (those of the node key) to the model's, by the cell's own corners.
      double corners[8][3];
      around[i]->corner_coords(*mesh_, corners);
      const Hex* h = around[i];
      vec3 at;
      for (int a = 0; a < 3; ++a) at[a] = h->ijk[a] + 0.5 * h->size[a];
      if (fc.moved) {
        const vec3 key(at[0], at[1], fc.mirrored ? 16.0 - at[2] : at[2]);
        const auto it = std::find_if(far_off.begin(), far_off.end(),
                                     [&key](const placed& p) { return (p.centre - key).length() < 1e-9; });
        ASSERT_NE(it, far_off.end());
        at = fc.mirrored ? vec3(it->at[0], it->at[1], 16.0 - it->at[2]) : it->at;
      }
      for (int a = 0; a < 3; ++a)
        at[a] = corners[0][a] + (at[a] - h->ijk[a]) * (corners[7][a] - corners[0][a]) / h->size[a];
      v[i] = uns_->new_vertex();
      v[i]->set_position(at);
    }
    ASSERT_TRUE(create_graded_seven_node_dual(*uns_, node, around, v, 0, -1));
    // Every face between two of the pieces is held opposite ways.
    const closure_faults f = block_closure(uns_);
    EXPECT_EQ(f.same_way, 0);
    EXPECT_EQ(f.crowded, 0);
    // Every piece positive, a pyramid in both of its base's diagonal splits.
    struct ctx {
      int pieces = 0;
      int folded = 0;
    } c;
    (void)uns_->enumerate_elements(
        0,
        [](element* e, void* u) {
          auto* c = static_cast<ctx*>(u);
          ++c->pieces;
          vec3 p[5];
          for (int i = 0; i < e->n_verts(); ++i) p[i] = e->vert(i)->position();
          double least = tetra_volume6(p[0], p[1], p[2], p[3]);
          if (e->type() == PYRA_5)
            least = std::min({tetra_volume6(p[0], p[1], p[2], p[4]), tetra_volume6(p[0], p[2], p[3], p[4]),
                              tetra_volume6(p[0], p[1], p[3], p[4]), tetra_volume6(p[1], p[2], p[3], p[4])});
          if (least <= 0.0) ++c->folded;
        },
        &c);
    EXPECT_EQ(c.pieces, 6);
    EXPECT_EQ(c.folded, 0);
  }
}

// The unit cube's corners, bit-coded (bit 0, 1, 2: x, y, z), as vertices of the mesh.
void unit_cube_vertices(std_mesh* m, base_vertex* (&v)[8]) {
  for (int c = 0; c < 8; ++c) {
    v[c] = m->new_vertex();
    v[c]->set_position(vec3(c & 1, (c >> 1) & 1, (c >> 2) & 1));
  }
}

TEST_F(DualMesh, FanApexLeavesNoPieceFlatWhereTheCentreFallsOnACornerOrAnEdge) {
  // A coarse cell's vertex can lie where the fan of its node puts its centre: the pieces on the
  // faces through that point were made with a volume of rounding alone (bullet, 1e-16 of their
  // size cubed) and the mesh was refused as collapsed. The fan of a cube's six faces, its centre
  // given a hair inside a corner or an edge, must put its apex where every pyramid has volume.
  struct centre_case {
    const char* name;
    vec3 centre;
    bool kept;  // the apex stays at the centre given
  };
  const std::vector<centre_case> cases = {
      {"centre in the middle", {0.5, 0.5, 0.5}, true},
      {"centre a hair inside a corner", {1e-14, 1e-14, 1e-14}, false},
      {"centre a hair inside the middle of an edge", {0.5, 1e-14, 1e-14}, false},
  };
  for (const centre_case& cc : cases) {
    SCOPED_TRACE(cc.name);
    TearDown();
    SetUp();
    base_vertex* v[8];
    unit_cube_vertices(uns_, v);
    base_vertex* pieces[6][5];
    int sizes[6];
    collapsed_hexa_faces(v, pieces, sizes);
    fan_faces_to_apex(*uns_, pieces, sizes, 6, cc.centre, 0, -1);
    struct ctx {
      int pyramids = 0, unsound = 0;
      vec3 apex;
    } c;
    (void)uns_->enumerate_elements(
        PYRA_5,
        [](element* e, void* u) {
          auto* c = static_cast<ctx*>(u);
          ++c->pyramids;
          vec3 p[5];
          for (int i = 0; i < 5; ++i) p[i] = e->vert(i)->position();
          c->apex = p[4];
          bool corners = true;
          const double v6 = element_volume6(p, PYRA_5, &corners);
          if (!corners || !(v6 > 0) || element_collapsed(p, PYRA_5, v6)) ++c->unsound;
        },
        &c);
    EXPECT_EQ(c.pyramids, 6);
    EXPECT_EQ(c.unsound, 0);
    EXPECT_EQ((c.apex - cc.centre).length() < 1e-12, cc.kept);
  }
}

TEST_F(DualMesh, DeepestApexStaysInTheBoxOfItsCorners) {
  // A vertex at the walls moved to where its smallest piece is largest: its pieces do not close
  // round it, so away from them the smallest piece only grows, and the vertex went to 1e13
  // (propellerTip). Closed, the cube's fan has its deepest point in the middle; open (only the
  // three faces at one corner, bent a little so that their planes meet), no point of the box
  // beats the rest by running off.
  base_vertex* v[8];
  unit_cube_vertices(uns_, v);
  v[7]->set_position(vec3(1.01, 0.98, 1.02));
  base_vertex* pieces[6][5];
  int sizes[6];
  collapsed_hexa_faces(v, pieces, sizes);
  struct star_case {
    const char* name;
    std::vector<int> faces;
  };
  const std::vector<star_case> cases = {
      {"closed: all six faces", {0, 1, 2, 3, 4, 5}},
      {"open: the three faces at the bent corner", {1, 3, 5}},
  };
  for (const star_case& sc : cases) {
    SCOPED_TRACE(sc.name);
    std::vector<apex_bound> bounds;
    apex_box box;
    for (int k : sc.faces) {
      base_vertex* const* q = pieces[k];
      for (int i = 0; i < sizes[k]; ++i) box.add(q[i]->position());
      bounds.push_back(bound_of(q[0], q[1], q[2]));
      bounds.push_back(bound_of(q[0], q[2], q[3]));
      bounds.push_back(bound_of(q[0], q[1], q[3]));
      bounds.push_back(bound_of(q[1], q[2], q[3]));
    }
    vec3 at(-1e300, -1e300, -1e300);
    const bool found = deepest_apex(bounds.data(), static_cast<int>(bounds.size()), box, at);
    if (sc.faces.size() == 6) {
      ASSERT_TRUE(found);
      EXPECT_LT((at - vec3(0.5, 0.5, 0.5)).length(), 0.05);
    }
    if (found) {
      EXPECT_TRUE(box.holds(at)) << at[0] << " " << at[1] << " " << at[2];
    }
  }
}

TEST_F(DualMesh, BodyFittedDualBlockingOfASphereGivesPositiveElements) {
  test_models::soup s;
  const double c[3] = {0.05, -0.03, 0.02};
  test_models::add_sphere(s, c, 1.0, 16, 1);
  test_models::install(*mesh_, s);
  set_box(-2.0, 2.0);
  mesh_->settings.bodyfit = 1;
  mesh_->options = core_options_of_mode(mesh_->settings);
  mesh_->settings.max_refinement = 3;
  mesh_->settings.min_size = 0.3f;
  ASSERT_EQ(make_initial_grid(*mesh_, 1), 0);
  // The run refines the grid itself, makes the body-fitted dual with its post steps and blocks the
  // hexahedra once more: a result, hexahedra and shells, none turned inside out.
  ASSERT_EQ(bodyfit_dual_blocking(*mesh_), 0) << log();
  EXPECT_GT(uns_->n_elements(HEXA_8), 0) << log();
  EXPECT_GT(uns_->n_elements(QUAD_4), 0);
  EXPECT_EQ(inverted_elements(), 0);
}

TEST_F(DualMesh, HexcoreUniformCoreKeepsTheHexasAwayFromCutCellsUnderCartfaces) {
  mesh_->settings.hexcore = 1;
  mesh_->options = core_options_of_mode(mesh_->settings);
  mesh_->settings.uniform = 1;
  // A shell of cut cells around 3 x 3 x 3 volume cells: the 8 nodes among the volume cells make
  // the core; the hexas through the cut cells' vertices are marked and go.
  block(5, 4, SOLID, none);
  for (int i = 0; i < mesh_->n_cells; ++i) {
    Hex* h = mesh_->cells[i];
    bool rim = false;
    for (int a = 0; a < 3; ++a) rim = rim || h->ijk[a] == 0 || h->ijk[a] == 16;
    if (rim) h->set_status(INTERSECTED);
  }
  ASSERT_EQ(build_hexcore_dual_core(*mesh_), 0);
  EXPECT_EQ(uns_->n_elements(HEXA_8), 8);
  EXPECT_EQ(uns_->n_elements(QUAD_4), 24);
  const int cartfaces = uns_->family_id("CARTFACES");
  ASSERT_GE(cartfaces, 0);
  struct ctx {
    int family;
    int wrong = 0;
  } c{cartfaces};
  (void)uns_->enumerate_elements(
      QUAD_4,
      [](element* e, void* u) {
        auto* c = static_cast<ctx*>(u);
        if (e->id() != c->family || e->mark() != 1) ++c->wrong;
      },
      &c);
  EXPECT_EQ(c.wrong, 0);
  EXPECT_EQ(uns_->family_name(mesh_->resolved.volume_family_number), std::string("LIVE"));
  EXPECT_EQ(open_volume_faces(uns_), 0);
}

TEST_F(DualMesh, HexcoreConformalCoreLeavesNoOpenVolumeFace) {
  mesh_->settings.hexcore = 1;
  mesh_->options = core_options_of_mode(mesh_->settings);
  mesh_->settings.conformal = 1;
  mesh_->settings.transition_ratio = 2;
  set_box(0.0, 8.0);
  block(8, 4, SOLID, none);
  ASSERT_EQ(build_hexcore_dual_core(*mesh_), 0);
  // The side nodes split the hexas inside them and the elements with an open face go; a core of
  // hexas stays, wholly covered.
  EXPECT_GT(uns_->n_elements(HEXA_8), 0);
  EXPECT_GT(uns_->n_elements(QUAD_4) + uns_->n_elements(TRI_3), 0);
  EXPECT_EQ(open_volume_faces(uns_), 0);
  EXPECT_EQ(inverted_elements(), 0);
}

}  // namespace
}  // namespace gridbrick
