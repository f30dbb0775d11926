// Family rules of the cells, the offered marking rules, the clipping of a point to a cell box,
// the deletion of "ORFN" cells and the element utilities.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "cartesian/classify/flood_fill.h"
#include "cartesian/octree/refine.h"
#include "cartesian/octree/initial_grid.h"
#include "smoothing/hexa_repair/element_geometry.h"
#include "mesh/element.h"
#include "mesh/element_type.h"
#include "mesh/std_mesh.h"
#include "mesher_fixture.h"
#include "octree_models.h"
#include "utils/family_table.h"

namespace gridbrick {
namespace {

using test_models::MesherTest;

// Family 3 or 5 has to win by its count among the cell's triangles, so the rows vary the order and
// the count separately.
TEST_F(MesherTest, IntersectedCellTakesTheMajorityFamilyLowestOnTies) {
  // Registers names until the table reaches number 5, so that families 3 and 5 used in the rows
  // exist. A table already that long gets none.
  for (int i = 0; family_max_number() < 5; ++i) (void)family_number(("RULES_" + std::to_string(i)).c_str(), silent_printer, 1);
  struct row {
    int families[4];
    int expected;
  };
  // 3, 5, 5, 3 ties two to two and the lower number wins; 5, 5, 3, 5 gives 5 by three to one, so
  // the lower number counts only in a tie.
  for (const row& c : {row{{3, 5, 5, 3}, 3}, row{{5, 5, 3, 5}, 5}, row{{5, 3, 3, 3}, 3}}) {
    test_models::soup s;
    for (int k = 0; k < 4; ++k) {
      const int a = s.add_point(0.1 * k, 0.2, 0.3), b = s.add_point(0.1 * k + 0.05, 0.4, 0.3);
      s.add_tri(a, b, s.add_point(0.1 * k, 0.4, 0.5), c.families[k]);
    }
    test_models::install(*mesh_, s);
    set_box(0.0, 1.0);
    const int e = mesh_->resolved.axis_extent[0];
    Hex* h = cell(0, 0, 0, e, e, e);
    const int32_t list[4] = {0, 1, 2, 3};
    h->set_triangles(mesh_, list, 4);
    h->set_status(INTERSECTED);
    // Covers the same box but is SOLID and holds no triangles; its family 7 has to survive, since
    // only INTERSECTED cells are given a family here.
    Hex* painted = cell(0, 0, 0, e, e, e);
    painted->set_status(SOLID);
    painted->family = 7;
    mesh_->set_intersected_families_by_majority();
    EXPECT_EQ(h->family, c.expected);
    EXPECT_EQ(painted->family, 7);
    // The next row needs a mesh without this row's cells and triangles. The fixture's pointer has
    // to follow the global one, or the row would go on filling the old mesh.
    create_cart_mesh();
    mesh_ = cart_mesh;
  }
}

TEST_F(MesherTest, ClipToBoxTakesTheExitOfTheSegmentFromTheCentre) {
  set_box(0.0, 1.0);
  const int e = mesh_->resolved.axis_extent[0];
  Hex* h = cell(0, 0, 0, e, e, e);
  struct row {
    double p[3];
    int result;
    double out[3];
  };
  // The centre is (0.5, 0.5, 0.5). For (3, 1.5, 0.5) the segment meets x = 1 after 0.5 / 2.5 = 0.2
  // of its length, where y is 0.5 + 0.2 * 1 = 0.7. With several planes crossed, the smallest such
  // share is the exit.
  const row cases[] = {
      {{0.2, 0.9, 1.0}, 1, {-7, -7, -7}},        // inside (closed box): out untouched
      {{3.0, 1.5, 0.5}, 0, {1.0, 0.7, 0.5}},     // beyond x max only
      {{-0.5, 0.5, 0.0}, 0, {0.0, 0.5, 0.25}},   // beyond x min
      // Beyond x max and y max: the segment leaves through y max (the x max plane is crossed
      // at y 1.75, off the box).
      {{1.5, 3.0, 0.5}, 0, {0.7, 1.0, 0.5}},
      {{0.5, 0.5, 2.5}, 0, {0.5, 0.5, 1.0}},     // beyond z max only
      {{-1.0, -0.1, -0.4}, 0, {0.0, 0.3, 0.2}},  // beyond the three low planes: x min first
      {{2.5, 2.5, 2.5}, 0, {1.0, 1.0, 1.0}},     // through the corner
  };
  for (const row& c : cases) {
    // A value outside the box, so that a write to out for an inside point would show.
    double out[3] = {-7, -7, -7};
    EXPECT_EQ(h->clip_to_box(*mesh_, c.p, out), c.result);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[k], c.out[k], 1e-6) << c.p[0] << " " << c.p[1] << " " << c.p[2];
  }
}

TEST_F(MesherTest, RectangularRefinementMarksTheBoxOfTheMarkedPositions) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k) cell(i * 8, j * 8, k * 8, 8, 8, 8);
  // Cells were created with z fastest, so position (2, 1, 0) is entry (2 * 4 + 1) * 4 + 0 = 36.
  auto at = [&](int i, int j, int k) { return mesh_->cells[(i * 4 + j) * 4 + k]; };
  // Without a marked cell there is no box to fill, and the result is 0.
  EXPECT_EQ(mark_rectangular(*mesh_), 0);
  at(0, 0, 0)->set_mark(1);
  at(2, 1, 0)->set_mark(1);
  // The two marks span 3 x 2 x 1 = 6 positions; the result counts the four newly marked cells, not
  // the two that were marked before.
  EXPECT_EQ(mark_rectangular(*mesh_), 4);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k) EXPECT_EQ(at(i, j, k)->mark(), (i <= 2 && j <= 1 && k == 0) ? 1 : 0);
  EXPECT_EQ(count("Num. cells marked by rectangular refinement = 4\n"), 1);
}

TEST_F(MesherTest, OrfnCellsAreDeletedWithTheirFaces) {
  cell(0, 0, 0, 8, 8, 8)->family = 0;
  cell(8, 0, 0, 8, 8, 8)->family = 4;
  make_start_faces(*mesh_);
  // Two cells of six sides share one face: 2 * 6 - 1 = 11.
  ASSERT_EQ(mesh_->total_faces(), 11);
  delete_orfn_cells(*mesh_);
  ASSERT_EQ(mesh_->n_cells, 1);
  EXPECT_EQ(mesh_->cells[0]->family, 4);
  // The kept cell's six sides; the deleted cell's five outer faces are gone.
  EXPECT_EQ(mesh_->total_faces(), 6);
  EXPECT_EQ(count("Num. of ORFN cells deleted = 1"), 1);
  // With no such cell left, a second run deletes nothing and prints no further line, so the count
  // of the message stays at one.
  delete_orfn_cells(*mesh_);
  EXPECT_EQ(mesh_->n_cells, 1);
  EXPECT_EQ(count("Num. of ORFN cells deleted"), 1);
}

TEST_F(MesherTest, CellsSharingANodeWithTheKeptVolumeAreMarked) {
  mesh_->resolved.mesh_type = 2;  // SOLID is kept
  // Four cells along x, two along y; rows of y = 0 and y = 1 by x.
  const int status[4][2] = {{SOLID, UNSET}, {INTERSECTED, FLOW}, {FLOW, UNSET}, {UNSET, SOLID}};
  // An edge contact is enough: FLOW at (2, 0) touches SOLID at (3, 1) only along x = 24, y = 8.
  // UNSET cells stay unmarked even beside a SOLID one, and the SOLID cells themselves are marked,
  // which makes five.
  const int expected[4][2] = {{1, 0}, {1, 1}, {1, 0}, {0, 1}};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 2; ++j) cell(8 * i, 8 * j, 0, 8, 8, 8)->set_status(status[i][j]);
  make_start_faces(*mesh_);
  mesh_->build_edges();
  mesh_->build_node_table();
  EXPECT_EQ(mesh_->mark_material_corner_cells(), 5);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 2; ++j) EXPECT_EQ(mesh_->cells[2 * i + j]->mark(), expected[i][j]) << i << " " << j;
  EXPECT_EQ(count("Num of material cells marked = 5"), 1);
}

TEST_F(MesherTest, CurvatureRuleMarksWideNormalSpreadsAndLargeCells) {
  (void)pj_model_ensure();
  test_models::soup s;
  // Triangles 0, 1: across a right angle; 0, 2: 10 degrees apart.
  const double t = std::tan(10.0 * 3.14159265358979323846 / 180.0);
  // The normals lie along z for the first triangle, along y for the second, and 10 degrees off z
  // for the third, whose last corner is raised by tan 10.
  s.add_tri(s.add_point(0, 0, 0), s.add_point(1, 0, 0), s.add_point(0, 1, 0), 1);
  s.add_tri(s.add_point(0, 0, 0), s.add_point(1, 0, 0), s.add_point(0, 0, 1), 1);
  s.add_tri(s.add_point(0, 0, 0), s.add_point(1, 0, 0), s.add_point(0, 1, t), 1);
  test_models::install(*mesh_, s);
  set_box(0.0, 1.0);
  const int e = mesh_->resolved.axis_extent[0] / 8;  // extent 0.125
  struct row {
    float natural, model_max;
    int status, tris[2], marked;
  };
  // The spread limit is 360 / 10 = 36 degrees. A maximum of 1e10 keeps the size rule out of the
  // first two rows; 0.1 brings it in, as the cell's 0.125 is larger. In the last row both rules
  // would apply, but the cell is not INTERSECTED.
  const row cases[] = {
      {0.5f, 1e10f, INTERSECTED, {0, 1}, 1},  // 90 degrees > 360 / 10
      {0.5f, 1e10f, INTERSECTED, {0, 2}, 0},  // 10 degrees
      {0.5f, 0.1f, INTERSECTED, {0, 2}, 1},   // larger than the model's maximum size
      {0.0f, 0.1f, INTERSECTED, {0, 1}, 0},   // no natural size: the rule is off
      {0.5f, 0.1f, SOLID, {0, 1}, 0},
  };
  for (const row& c : cases) {
    pj_current_model()->natural_size = c.natural;
    pj_current_model()->natural_size_refinement = 10.0f;
    pj_set_model_max_size(c.model_max);
    // A new cell for each row, so a mark set by an earlier row cannot carry over.
    Hex* h = cell(0, 0, 0, e, e, e);
    h->set_triangles(mesh_, c.tris, 2);
    h->set_status(c.status);
    EXPECT_EQ(mark_by_curvature(*mesh_, h), c.marked) << c.natural << " " << c.tris[1];
    EXPECT_EQ(h->mark(), c.marked);
  }
}

// Builds single elements in a mesh of their own, without cells or a model, for functions that need
// only corner positions.
class ElementUtils : public ::testing::Test {
 protected:
  void SetUp() override { mesh_ = std_mesh_create(); }
  void TearDown() override { std_mesh_delete(mesh_); }
  // The points become the corners in list order. The list must have as many points as the type has
  // corners, at most eight, because the rest of v is not set.
  element* make(int type, std::initializer_list<vec3> points) {
    base_vertex* v[8];
    int n = 0;
    for (const vec3& p : points) {
      v[n] = mesh_->new_vertex();
      v[n]->set_position(p);
      ++n;
    }
    element* e = mesh_->new_element(type);
    e->connect(v, next_++, 1);
    return e;
  }
  // The unit cube in the bit-coded corner order (corner c = x + 2y + 4z).
  element* unit_cube(double stretch_x = 1.0) {
    return make(HEXA_8, {vec3(0, 0, 0), vec3(stretch_x, 0, 0), vec3(0, 1, 0), vec3(stretch_x, 1, 0), vec3(0, 0, 1),
                         vec3(stretch_x, 0, 1), vec3(0, 1, 1), vec3(stretch_x, 1, 1)});
  }
  std_mesh* mesh_ = nullptr;
  int next_ = 0;
};

// The centroid is the mean of the corners: x = 4 / 4, y = 2 / 4, z = 6 / 4.
TEST_F(ElementUtils, DiagonalCentreOfATetrahedronIsItsCentroid) {
  element* t = make(TETRA_4, {vec3(0, 0, 0), vec3(4, 0, 0), vec3(0, 2, 0), vec3(0, 0, 6)});
  vec3 c;
  element_diagonal_center(t, c);
  EXPECT_DOUBLE_EQ(c.pt[0], 1.0);
  EXPECT_DOUBLE_EQ(c.pt[1], 0.5);
  EXPECT_DOUBLE_EQ(c.pt[2], 1.5);
}

TEST_F(ElementUtils, DiagonalCentreOfAQuadWeighsTheDiagonalsByLength) {
  // Diagonal 0-3 from (0,0) to (2,2), diagonal 1-2 from (4,0) to (0,2).
  element* q = make(QUAD_4, {vec3(0, 0, 0), vec3(4, 0, 0), vec3(0, 2, 0), vec3(2, 2, 0)});
  vec3 c;
  element_diagonal_center(q, c);
  // The diagonal midpoints are (1, 1) and (2, 1). The longer diagonal, about 4.47 against 2.83,
  // pulls x to about 1.61 instead of the plain mean 1.5.
  const double a = std::sqrt(8.0), b = std::sqrt(20.0);
  EXPECT_NEAR(c.pt[0], (a * 1.0 + b * 2.0) / (a + b), 1e-12);
  EXPECT_NEAR(c.pt[1], 1.0, 1e-12);
  vec3 m[4];
  // The four body diagonals of a box cross at its centre, so stretching x to 2 moves every
  // midpoint to x = 1.
  element_diagonal_midpoints(unit_cube(2.0), m);
  for (const vec3& p : m) {
    EXPECT_DOUBLE_EQ(p.pt[0], 1.0);
    EXPECT_DOUBLE_EQ(p.pt[1], 0.5);
    EXPECT_DOUBLE_EQ(p.pt[2], 0.5);
  }
  const vec3 pts[4] = {vec3(0, 0, 0), vec3(4, 0, 0), vec3(0, 2, 0), vec3(2, 2, 0)};
  // This centre ignores the lengths: (0 + 4 + 0 + 2) / 4 = 1.5 for the same corners.
  quad_center(pts, c);
  EXPECT_DOUBLE_EQ(c.pt[0], 1.5);
  EXPECT_DOUBLE_EQ(c.pt[1], 1.0);
}

TEST_F(ElementUtils, VolumesAndBoxesFromTheCorners) {
  struct row {
    element* e;
    double volume;
  };
  // Expected values follow from base times height: a third of it for the tetrahedron (base 0.5)
  // and the pyramid (base 1), all of it for the prism and the boxes.
  const row cases[] = {
      {make(TETRA_4, {vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 1, 0), vec3(0, 0, 1)}), 1.0 / 6.0},
      {make(PYRA_5, {vec3(0, 0, 0), vec3(1, 0, 0), vec3(1, 1, 0), vec3(0, 1, 0), vec3(0.5, 0.5, 1)}), 1.0 / 3.0},
      {make(PENTA_6, {vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 1, 0), vec3(0, 0, 1), vec3(1, 0, 1), vec3(0, 1, 1)}), 0.5},
      {unit_cube(), 1.0},
      {unit_cube(3.0), 3.0},
  };
  for (const row& c : cases) {
    EXPECT_NEAR(element_volume(c.e), c.volume, 1e-12) << c.e->type();
    EXPECT_NEAR(vertex_list_volume(c.e->n_verts(), c.e->verts()), c.volume, 1e-12);
  }
  // No element type here has seven corners, so the result is exactly 0. The unit cube's eight
  // vertices keep the list long enough for that count.
  EXPECT_EQ(vertex_list_volume(7, cases[3].e->verts()), 0.0);
  double lo[3], hi[3];
  // The box stretched to 3 along x tells the axes apart: only its x maximum differs from 1.
  element_bbox(cases[4].e, lo, hi);
  EXPECT_EQ(lo[0], 0.0);
  EXPECT_EQ(hi[0], 3.0);
  EXPECT_EQ(hi[2], 1.0);
}

}  // namespace
}  // namespace gridbrick
