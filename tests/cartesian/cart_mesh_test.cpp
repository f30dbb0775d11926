// Grid coordinates, packed keys, the growing lists of the Cartesian mesh and the cell record.
#include "cartesian/cart_mesh.h"
#include "cartesian/octree/cell_faces.h"
#include "cartesian/octree/hex.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

#include "utils/messages.h"

namespace gridbrick {
namespace {

class CartMeshTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_messages_enabled(0);
    create_cart_mesh();
    mesh_ = cart_mesh;
  }
  void TearDown() override {
    delete cart_mesh;
    cart_mesh = nullptr;
    set_messages_enabled(1);
  }
  void set_box(double lo, double hi) {
    for (int a = 0; a < 3; ++a) {
      mesh_->resolved.bbox[0][a] = lo;
      mesh_->resolved.bbox[1][a] = hi;
    }
  }
  Hex* cell(int i, int j, int k, int sx, int sy, int sz) {
    const int ijk[3] = {i, j, k}, size[3] = {sx, sy, sz};
    Hex* h = new_hex(mesh_, ijk, size);
    mesh_->add_cell(h);
    return h;
  }
  CartMesh* mesh_ = nullptr;
};

TEST_F(CartMeshTest, StartUpRangeAndLargestLevel) {
  EXPECT_EQ(mesh_->settings.axis_bits, 21);
  EXPECT_EQ(mesh_->resolved.max_level_allowed, 20);
  for (int a = 0; a < 3; ++a) EXPECT_EQ(mesh_->resolved.axis_extent[a], 1048576);
  EXPECT_EQ(mesh_->level_for_range(2097151), 20);
  mesh_->settings.transition_ratio = 3;
  EXPECT_EQ(mesh_->level_for_range(2097151), 13);
  EXPECT_EQ(max_level_for_ratio(3), 13);
  mesh_->resolved.max_level_allowed = mesh_->level_for_range(2097151);
  update_grid_range(*mesh_);
  for (int a = 0; a < 3; ++a) EXPECT_EQ(mesh_->resolved.axis_extent[a], 1594323);
  EXPECT_EQ(mesh_->ratio_pow(2), 9);
  mesh_->settings.transition_ratio = 2;
  EXPECT_EQ(mesh_->ratio_pow(33), 2);  // the shift is taken modulo 32
}

TEST_F(CartMeshTest, KeysRoundTripOverTheWholeRange) {
  const int values[] = {0, 1, 2, 1048576, 2097150, 2097151};
  for (int i : values) {
    for (int j : values) {
      for (int k : values) {
        const uint64_t key = ijk_key3(i, j, k);
        EXPECT_EQ(ijk_key_component(key, 0), i);
        EXPECT_EQ(ijk_key_component(key, 1), j);
        EXPECT_EQ(ijk_key_component(key, 2), k);
      }
    }
  }
  EXPECT_LT(ijk_key3(2097151, 2097151, 2097151), uint64_t(1) << 63);
}

TEST_F(CartMeshTest, CoordToGridAtBothBoxEnds) {
  mesh_->resolved.bbox[0][0] = -3.5;
  mesh_->resolved.bbox[1][0] = 7.25;
  mesh_->resolved.bbox[0][1] = 0;
  mesh_->resolved.bbox[1][1] = 1e-3;
  for (int a = 0; a < 2; ++a) {
    EXPECT_EQ(mesh_->coord_to_grid(mesh_->resolved.bbox[0][a], a), 0);
    EXPECT_EQ(mesh_->coord_to_grid(mesh_->resolved.bbox[1][a], a), mesh_->resolved.axis_extent[a]);
  }
  const double mid[3] = {(7.25 - 3.5) / 2, 0.5e-3, 0};
  int ijk[3];
  mesh_->point_to_grid_trunc(mid, ijk);
  EXPECT_EQ(ijk[0], 524288);
  EXPECT_EQ(ijk[1], 524288);
}

// The first room of a list is 4 MiB of entries (a mapping of its own, whose pages cost nothing
// until written); past it the list doubles, or takes at once the room a step asks for.
TEST_F(CartMeshTest, CellListStartsWithFourMiBOfEntriesAndDoublesOrTakesTheRoomAskedFor) {
  constexpr int first_room = (4 << 20) / static_cast<int>(sizeof(Hex*));
  Hex* first = cell(0, 0, 0, 1, 1, 1);
  EXPECT_EQ(mesh_->cells_capacity, first_room);
  for (int i = 1; i < first_room; ++i) mesh_->add_cell(first);
  EXPECT_EQ(mesh_->cells_capacity, first_room);
  mesh_->add_cell(first);
  EXPECT_EQ(mesh_->n_cells, first_room + 1);
  EXPECT_EQ(mesh_->cells_capacity, 2 * first_room);
  reserve_cells(*mesh_, 2 * first_room - 1);
  EXPECT_EQ(mesh_->cells_capacity, 2 * first_room) << "room enough already";
  reserve_cells(*mesh_, 5 * first_room + 3);
  EXPECT_EQ(mesh_->cells_capacity, 5 * first_room + 3) << "more than double: the room asked for";
  EXPECT_EQ(mesh_->cells[0], first);
  EXPECT_EQ(mesh_->cells[first_room], first);
  mesh_->n_cells = 1;  // the other entries are copies of the first cell's address
}

// A long list grows by remapping past its first room: every entry must stay in its place, and
// the list must double as it does on one thread. The list holds only addresses, so made-up ones
// serve.
TEST_F(CartMeshTest, LongFaceListKeepsEveryEntryWhenItGrows) {
  mesh_->n_threads = 4;
  constexpr int n = (1 << 19) + 5;
  auto face = [](int i) { return reinterpret_cast<HexFace*>(static_cast<uintptr_t>(i + 1) * 8); };
  for (int i = 0; i < n; ++i) mesh_->add_face(face(i), 2);
  EXPECT_EQ(mesh_->faces_capacity[2], 1 << 20);
  int first_wrong = -1;
  for (int i = 0; i < n && first_wrong < 0; ++i)
    if (mesh_->faces[2][i] != face(i)) first_wrong = i;
  EXPECT_EQ(first_wrong, -1);
  reserve_faces(*mesh_, 2, (1 << 21) + 7);
  EXPECT_EQ(mesh_->faces_capacity[2], (1 << 21) + 7);
  EXPECT_EQ(mesh_->faces[2][n - 1], face(n - 1));
}

TEST_F(CartMeshTest, NewCellDefaults) {
  Hex* h = cell(1, 2, 3, 4, 5, 6);
  EXPECT_EQ(h->family, 2147483647);
  EXPECT_EQ(h->mark(), 0);
  EXPECT_EQ(h->status(), UNSET);
  EXPECT_EQ(h->n_triangles, 0);
  EXPECT_EQ(h->link, 0u);
  EXPECT_EQ(h->surface_size(mesh_->geometry), 1e10);
  EXPECT_EQ(h->max_normal_angle(mesh_->geometry), -static_cast<double>(FLT_MAX));
  EXPECT_EQ(h->mark_by_normal_spread(mesh_->geometry), 0);
  h->set_status(SOLID);
  h->set_mark(5);
  EXPECT_EQ(h->status(), SOLID);
  EXPECT_EQ(h->mark(), 5);
}

struct split_case {
  int ratio;
  std::vector<int> extents;
};

TEST_F(CartMeshTest, SplittingAnExtentOfFive) {
  const split_case cases[] = {{2, {2, 3}}, {3, {1, 2, 2}}};
  for (const split_case& c : cases) {
    create_cart_mesh();
    mesh_ = cart_mesh;
    mesh_->settings.transition_ratio = c.ratio;
    Hex* h = cell(10, 0, 0, 5, 4, 4);
    const int32_t tris[3] = {7, 8, 9};
    h->set_triangles(mesh_, tris, 3);
    h->set_status(INTERSECTED);
    h->family = 12;
    // Each step cuts the most recent piece again, as the refinement does.
    Hex* last = h;
    for (int step = 1; step < c.ratio; ++step) last = last->split(mesh_, 0, step);
    ASSERT_EQ(mesh_->n_cells, c.ratio);
    std::vector<int> extents;
    int expected_start = 10;
    for (int i = 0; i < mesh_->n_cells; ++i) {
      const Hex* piece = mesh_->cells[i];
      EXPECT_EQ(piece->ijk[0], expected_start);
      expected_start += piece->size[0];
      extents.push_back(piece->size[0]);
      EXPECT_EQ(piece->size[1], 4);
      EXPECT_EQ(piece->status(), UNSET);
      EXPECT_EQ(piece->family, 12);
      ASSERT_EQ(piece->n_triangles, 3);
      EXPECT_EQ(piece->triangles[2], 9);
    }
    EXPECT_EQ(extents, c.extents) << "ratio " << c.ratio;
    EXPECT_EQ(mesh_->n_faces[0], c.ratio - 1);
    EXPECT_EQ(mesh_->faces[0][0]->adj[0], h);
    EXPECT_EQ(h->link_hex(), mesh_->cells[1]);
    EXPECT_EQ(mesh_->cells[c.ratio - 1]->mark(), 1);
  }
}

TEST_F(CartMeshTest, SplitOfARatioThreeCellMarksThePieceForTheNextStep) {
  mesh_->settings.transition_ratio = 3;
  Hex* h = cell(0, 0, 0, 9, 9, 9);
  Hex* piece = h->split(mesh_, 2, 1);
  EXPECT_EQ(h->mark(), 1);
  EXPECT_EQ(piece->mark(), 2);
  EXPECT_EQ(piece->ijk[2], 3);
  EXPECT_EQ(piece->size[2], 6);
}

TEST_F(CartMeshTest, PeriodicAngleSharesCornerKeys) {
  mesh_->resolved.csys_mode = 1;
  const int range = mesh_->resolved.axis_extent[1];
  Hex* last = cell(0, range - 8, 0, 8, 8, 8);
  Hex* first = cell(0, 0, 0, 8, 8, 8);
  uint64_t a[8], b[8];
  last->corner_keys(*mesh_, a);
  first->corner_keys(*mesh_, b);
  for (int c = 0; c < 8; ++c) {
    if (c & 2) {
      EXPECT_EQ(a[c], b[c & ~2]) << c;
    }
  }
  mesh_->resolved.csys_mode = 0;
  last->corner_keys(*mesh_, a);
  EXPECT_NE(a[2], b[0]);
}

TEST_F(CartMeshTest, FaceCornersFollowTheTable) {
  Hex* h = cell(0, 0, 0, 2, 4, 8);
  int c[4][3];
  h->face_corner_ijk(*mesh_, 1, 1, c);  // y maximum: corners 2, 6, 3, 7
  const int expected[4][3] = {{0, 4, 0}, {0, 4, 8}, {2, 4, 0}, {2, 4, 8}};
  for (int k = 0; k < 4; ++k) {
    for (int a = 0; a < 3; ++a) EXPECT_EQ(c[k][a], expected[k][a]);
  }
}

TEST_F(CartMeshTest, SubfacePositionOfAFineFaceAndItsCorners) {
  set_box(0, 1);
  Hex* coarse = cell(8, 0, 0, 8, 8, 8);
  Hex* fine = cell(4, 4, 0, 4, 4, 4);  // low side, upper piece along y
  HexFace* face = new_face(mesh_, fine, coarse);
  face->flags = HexFace::hanging_bit;
  ASSERT_EQ(face_set_subface_position(*mesh_, face, 0), 0);
  EXPECT_EQ(face->coarse_side(), 1);
  EXPECT_EQ(face->position(), 1);  // y is the first tangential axis of x
  int c[4][3];
  face_corner_ijk(*mesh_, face, 0, c);
  EXPECT_EQ(c[0][0], 8);
  EXPECT_EQ(c[0][1], 4);
  EXPECT_EQ(c[3][1], 8);
  EXPECT_EQ(c[3][2], 4);
  mesh_->face_corner_ijk(face, 0, c);
  EXPECT_EQ(c[0][1], 4);
  EXPECT_EQ(face_on_box_boundary(*mesh_, face, 0), 0);

  // A fine cell beside the coarse face is no piece of it; the face stays as it was.
  Hex* outside = cell(4, 8, 0, 4, 4, 4);
  HexFace* bad = new_face(mesh_, outside, coarse);
  bad->flags = HexFace::hanging_bit;
  EXPECT_EQ(face_set_subface_position(*mesh_, bad, 0), 1);
  EXPECT_EQ(bad->flags, HexFace::hanging_bit);
  HexFace* open = new_face(mesh_, nullptr, coarse);
  EXPECT_EQ(face_set_subface_position(*mesh_, open, 0), 1);
  EXPECT_EQ(face_on_box_boundary(*mesh_, open, 0), 0);
}

TEST_F(CartMeshTest, FaceOnTheBoxBoundary) {
  Hex* h = cell(0, 0, 0, 8, 8, 8);
  HexFace* face = new_face(mesh_, nullptr, h);
  EXPECT_EQ(face_on_box_boundary(*mesh_, face, 0), 1);
}

TEST_F(CartMeshTest, BoxExtentAndCentreInModelCoordinates) {
  set_box(-1, 3);
  const int range = mesh_->resolved.axis_extent[0];
  Hex* h = cell(0, range / 2, range / 4, range / 4, range / 4, range / 2);
  double box[6], ext[3], c[3];
  h->bbox(*mesh_, box, 0);
  EXPECT_EQ(box[0], -1.0);
  EXPECT_EQ(box[1], 1.0);
  EXPECT_EQ(box[3], 0.0);
  EXPECT_EQ(box[5], 2.0);
  h->extent(*mesh_, ext);
  EXPECT_EQ(ext[0], 1.0);
  EXPECT_EQ(ext[2], 2.0);
  h->center(*mesh_, c);
  EXPECT_EQ(c[0], -0.5);
  EXPECT_EQ(c[2], 1.0);
}

// The closed unit cube as the faceted geometry, with its tree.
void install_unit_cube(FacetedGeometry& g) {
  std::vector<vec3> pts;
  for (int c = 0; c < 8; ++c) pts.emplace_back(c & 1, (c >> 1) & 1, (c >> 2) & 1);
  const int quads[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}};
  std::vector<FacetTriangle> tris;
  for (const auto& q : quads) {
    tris.push_back(FacetedGeometry::new_triangle(q[0], q[1], q[2], 1));
    tris.push_back(FacetedGeometry::new_triangle(q[0], q[2], q[3], 1));
  }
  g.install(std::move(pts), std::move(tris), 0);
  ASSERT_EQ(g.compute_bbox(), 0);
  g.compute_triangle_bboxes();
  g.build_tree();
}

TEST_F(CartMeshTest, ClassifyByRayIsStableInsideAndOutside) {
  FacetedGeometry& g = mesh_->geometry;
  install_unit_cube(g);
  set_box(-1, 2);
  const int r = mesh_->resolved.axis_extent[0];
  // Centred on the cube's diagonal: the three axis rays run through face diagonals (edges of
  // the faceting), so only the jittered starts decide.
  Hex* inside = cell(r / 3 + r / 12, r / 3 + r / 12, r / 3 + r / 12, r / 6, r / 6, r / 6);
  Hex* outside = cell(0, 0, 0, r / 12, r / 12, r / 12);
  double box[6];
  inside->bbox(*mesh_, box, 0);
  const double c = (box[0] + box[3]) / 2;
  const double along_x[6] = {c, c, c, 1.05 + 3e-7, c, c};
  ASSERT_EQ(g.crossing_parity(along_x, 0), 0);
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(inside->classify_by_ray(*mesh_), SOLID);
    EXPECT_EQ(outside->classify_by_ray(*mesh_), FLOW);
  }
  EXPECT_EQ(inside->corner_inside(*mesh_, 0), 3);
  EXPECT_EQ(outside->corner_inside(*mesh_, 0), 2);
}

TEST_F(CartMeshTest, NormalSpreadOfACellAcrossACubeEdge) {
  FacetedGeometry& g = mesh_->geometry;
  install_unit_cube(g);
  Hex* h = cell(0, 0, 0, 8, 8, 8);
  const int32_t tris[2] = {0, 4};  // faces z = 0 and y = 0
  h->set_triangles(mesh_, tris, 2);
  h->set_status(INTERSECTED);
  EXPECT_NEAR(h->max_normal_angle(g), 1.5707963267948966, 1e-12);
  EXPECT_EQ(h->mark_by_normal_spread(g), 1);
  EXPECT_EQ(h->mark(), 1);
  EXPECT_EQ(h->own_triangle_size(g), g.tris[0].bbox_diagonal());
}

// The size rule asks only whether a cut cell holds a triangle smaller than the cell: with a
// bound the scan may answer the first size under it, and with none under it the smallest.
TEST_F(CartMeshTest, SurfaceSizeWithABoundAnswersASizeUnderItOrTheSmallest) {
  FacetedGeometry& g = mesh_->geometry;
  // Right triangles in z = 0 with legs 4, 1 and 2: box diagonals 4, 1 and 2 times sqrt 2, the
  // smallest listed second.
  std::vector<vec3> pts;
  for (const double leg : {4.0, 1.0, 2.0}) {
    const double x0 = 10.0 * static_cast<double>(pts.size());
    pts.emplace_back(x0, 0, 0);
    pts.emplace_back(x0 + leg, 0, 0);
    pts.emplace_back(x0, leg, 0);
  }
  std::vector<FacetTriangle> tris;
  for (int t = 0; t < 3; ++t) tris.push_back(FacetedGeometry::new_triangle(3 * t, 3 * t + 1, 3 * t + 2, 1));
  g.install(std::move(pts), std::move(tris), 0);
  ASSERT_EQ(g.compute_bbox(), 0);
  g.compute_triangle_bboxes();
  Hex* h = cell(0, 0, 0, 8, 8, 8);
  const int32_t list[3] = {0, 1, 2};
  h->set_triangles(mesh_, list, 3);
  h->set_status(INTERSECTED);
  const double smallest = std::sqrt(2.0);
  struct bound_case {
    double stop_below;
    bool may_stop_early;
  };
  for (const bound_case c : {bound_case{0.0, false}, bound_case{0.5, false}, bound_case{smallest, false},
                             bound_case{1.5, true}, bound_case{100.0, true}}) {
    const double size = h->surface_size(g, c.stop_below);
    if (c.may_stop_early) {
      EXPECT_LT(size, c.stop_below) << "bound " << c.stop_below;
      EXPECT_GE(size, smallest) << "bound " << c.stop_below;
    } else {
      EXPECT_EQ(size, smallest) << "bound " << c.stop_below;
    }
  }
}

TEST_F(CartMeshTest, SerialWorkPrintsNothing) {
  EXPECT_EQ(set_thread_count(mesh_, 1), 0);
  EXPECT_EQ(parallel_enabled(), 0);
  EXPECT_EQ(set_thread_count(mesh_, 300), 1);
  EXPECT_EQ(mesh_->n_threads, 256);
  EXPECT_EQ(parallel_enabled(), 1);
  EXPECT_EQ(set_thread_count(mesh_, 1), 0);
}

TEST_F(CartMeshTest, SettingsStartFromDefaults) {
  mesh_->settings.pure_cart = 1;
  mesh_->settings.max_refinement = 7;
  create_cart_mesh();
  mesh_ = cart_mesh;
  EXPECT_EQ(mesh_->settings.pure_cart, 0);
  EXPECT_EQ(mesh_->settings.max_refinement, -1);
  EXPECT_EQ(mesh_->settings.transition_ratio, 2);
  EXPECT_EQ(mesh_->settings.mesh_type, 3);
  EXPECT_EQ(mesh_->settings.start_divisions[2], 2);
}

}  // namespace
}  // namespace gridbrick

namespace gridbrick {
namespace {

// A point far outside the box (or on an axis of no extent) converts to a grid coordinate outside
// the grid on the same side, never to an undefined value.
TEST(GridCoordinates, FarPointsSaturateOutsideTheGrid) {
  create_cart_mesh();
  CartMesh& m = *cart_mesh;
  resolved_grid& grid = m.resolved;
  const int* extent = grid.axis_extent;
  for (int a = 0; a < 3; ++a) {
    grid.bbox[0][a] = 0.0;
    grid.bbox[1][a] = 1.0;
  }
  grid.bbox[1][2] = 0.0;
  const double p[3] = {1e300, -1e300, 0.5};
  int ijk[3];
  m.point_to_grid_trunc(p, ijk);
  EXPECT_GT(ijk[0], extent[0]);
  EXPECT_LT(ijk[1], 0);
  EXPECT_TRUE(ijk[2] < 0 || ijk[2] > extent[2]) << ijk[2];
  const double on_flat_axis[3] = {0.5, 0.5, 0.0};
  m.point_to_grid_trunc(on_flat_axis, ijk);
  EXPECT_TRUE(ijk[2] < 0 || ijk[2] > extent[2]) << ijk[2];
  EXPECT_GT(m.coord_to_grid(1e20, 0), extent[0]);
  const double d[3] = {1e300, 1.0, 1.0};
  m.length_to_grid(d, ijk);
  EXPECT_GT(ijk[0], extent[0]);
  EXPECT_EQ(ijk[1], extent[1]);
  delete cart_mesh;
  cart_mesh = nullptr;
}

}  // namespace
}  // namespace gridbrick
