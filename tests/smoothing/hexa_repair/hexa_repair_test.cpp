// Orientation of new elements, quad splits, bad and inverted hexahedra, Y-splits, corner
// measures and the walks that survive deletions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "smoothing/hexa_repair/bad_hexas.h"
#include "smoothing/hexa_repair/element_geometry.h"
#include "smoothing/hexa_repair/hexa_corner_measures.h"
#include "smoothing/hexa_repair/inverted_hexas.h"
#include "smoothing/hexa_repair/quad_splits.h"
#include "smoothing/hexa_repair/repair_elements.h"
#include "quality/quad_face_quality.h"
#include "smoothing/hexa_repair/ysplit.h"
#include "mesh/orient.h"
#include "repair_fixture.h"

namespace gridbrick {
namespace {

using repair_test::add_element;
using repair_test::add_vertex;
using repair_test::block;
using repair_test::elements_of;
using repair_test::position;

// Builds small meshes, mostly single cubes, rows of quads and blocks, runs one repair step on each
// and checks element counts, node order and the signs of volumes and corner determinants.
// Hexahedra and quads use bit-coded corners, while pyramid bases run around the square. Walk
// callbacks get a repair_pass through a plain pointer and report through its count, which adds up
// over calls. The Y-split tests also depend on the global ysplit_check_inverted, so each sets it
// before splitting. The last test sends the histogram's output to a static string and compares it
// as text.
double volume6(base_vertex* const* t) {
  return tetra_volume6(position(t[0]), position(t[1]), position(t[2]), position(t[3]));
}

TEST(HexaRepairOrientation, TetraPrismHexaAndPyramidComeOutPositive) {
  std_mesh m;
  base_vertex* a = add_vertex(m, 0, 0, 0);
  base_vertex* b = add_vertex(m, 1, 0, 0);
  base_vertex* c = add_vertex(m, 0, 1, 0);
  base_vertex* d = add_vertex(m, 0, 0, 1);
  {
    base_vertex* t[4] = {c, b, a, d};  // clockwise seen from d
    vec3 p[4] = {position(c), position(b), position(a), position(d)};
    orient_tetra_nodes(p, t);
    EXPECT_EQ(t[0], b);
    // Exchanging the first two nodes is enough to turn the negative volume positive; a and d keep
    // their places.
    EXPECT_EQ(t[1], c);
    EXPECT_GT(volume6(t), 0.0);
  }
  {
    base_vertex* flat = add_vertex(m, 1, 1, 0);
    base_vertex* t[4] = {b, a, c, flat};
    vec3 p[4] = {position(b), position(a), position(c), position(flat)};
    orient_tetra_nodes(p, t);
    EXPECT_EQ(t[0], b);  // V = 0: left as it was
  }
  {
    block cube(1, 1, 1, false);
    base_vertex* h[8];
    vec3 p[8];
    // The mirrored order: corners 0/3 and 4/7 exchanged.
    const int mirror[8] = {3, 1, 2, 0, 7, 5, 6, 4};
    for (int i = 0; i < 8; ++i) {
      h[i] = cube.v[mirror[i]];
      p[i] = position(h[i]);
    }
    orient_hexa_nodes(p, h);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(h[i], cube.v[i]);
    // A second run on the same arrays must leave a positive order alone. Exchanging the corners
    // again would bring the mirror image back.
    orient_hexa_nodes(p, h);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(h[i], cube.v[i]);
  }
  {
    base_vertex* apex = add_vertex(m, 0.5, 0.5, 1);
    base_vertex* q0 = add_vertex(m, 0, 0, 0), *q1 = add_vertex(m, 1, 0, 0), *q2 = add_vertex(m, 1, 1, 0),
                *q3 = add_vertex(m, 0, 1, 0);
    // Two things are wrong on entry: the apex comes first, and the step from q0 to q2 crosses the
    // square along a diagonal.
    base_vertex* pyr[5] = {apex, q0, q2, q1, q3};
    orient_pyramid_nodes(pyr, &quad_face_quality);
    EXPECT_EQ(pyr[4], apex);
    vec3 p[5];
    for (int i = 0; i < 5; ++i) p[i] = position(pyr[i]);
    // The base corners 0, 1, 2 and the apex must give a positive volume, so the base runs the
    // right way round as seen from the apex.
    EXPECT_GT(tetra_volume6(p[0], p[1], p[2], p[4]), 0.0);
    // Cyclic base: consecutive corners share an edge of the unit square.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(p[i].dist(p[(i + 1) % 4]), 1.0, 1e-12);
  }
}

// Turns each triangle into positions within the quad by comparing vertex pointers, so the expected
// split can be written with corner numbers. The list follows the mesh walk, so the order of
// creation is checked too.
std::vector<std::vector<int>> triangle_corners(std_mesh& m, const std::vector<base_vertex*>& quad) {
  std::vector<std::vector<int>> out;
  for (element* t : elements_of(m, TRI_3)) {
    std::vector<int> c;
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 4; ++k)
        if (t->vert(i) == quad[k]) c.push_back(k);
    out.push_back(c);
  }
  return out;
}

TEST(HexaRepairQuadSplit, SplitsAtTheLargestCornerAndDropsTheHexaBehind) {
  // In the square the four angles tie at 90 degrees, and the cut runs from corner 0 to corner 3.
  // In the second case corner 2 lies tan(5 degrees) below the line between its neighbours 0 and 3,
  // so its angle is 180 - 2 * 5 = 170 degrees and the cut starts there.
  struct split_case {
    double p[4][2];
    std::vector<std::vector<int>> triangles;  // newest first
  } cases[] = {
      {{{0, 0}, {1, 0}, {0, 1}, {1, 1}}, {{0, 2, 3}, {0, 1, 3}}},
      {{{-1, 0}, {0, 1}, {0, -std::tan(5.0 * 3.14159265358979323846 / 180.0)}, {1, 0}}, {{2, 0, 1}, {2, 3, 1}}},
  };
  for (const split_case& sc : cases) {
    std_mesh m;
    std::vector<base_vertex*> q;
    for (const auto& p : sc.p) q.push_back(add_vertex(m, p[0], p[1], 0, 2));
    add_element(m, QUAD_4, q, 2);
    EXPECT_EQ(split_quads_into_triangles(m), 0);
    EXPECT_EQ(m.n_elements(QUAD_4), 0);
    EXPECT_EQ(triangle_corners(m, q), sc.triangles);
    for (element* t : elements_of(m, TRI_3)) {
      // The triangles inherit the family of the quad they replace.
      EXPECT_EQ(t->id(), 2);
      EXPECT_EQ(t->extnum(), -1);
    }
  }
  block b(1, 1, 1);
  EXPECT_EQ(split_standalone_quads(b.mesh), 0);  // every quad is backed
  element* quad = elements_of(b.mesh, QUAD_4)[0];
  quad->set_mark(1);
  repair_pass pass{&b.mesh, 0, nullptr};
  split_marked_quad(quad, &pass);
  EXPECT_EQ(pass.count, 1);
  // Cutting the quad would leave a triangulated side against an uncut hexahedron, so the
  // hexahedron goes with it.
  EXPECT_EQ(b.mesh.n_elements(HEXA_8), 0);
  // Without the hexahedron the five remaining quads have nothing behind them, so the pass that
  // skipped them before now splits them.
  EXPECT_EQ(split_standalone_quads(b.mesh), 5);
}

TEST(HexaRepairQuadSplit, BadAngleTakesTheFirstCornerAtOrAbove150Degrees) {
  std_mesh m;
  // Corner 2 lies 0.1 below the line between its neighbours, so its angle is 180 - 2 * atan(0.1),
  // about 168.6 degrees.
  std::vector<base_vertex*> q = {add_vertex(m, -1, 0, 0), add_vertex(m, 0, 1, 0), add_vertex(m, 0, -0.1, 0),
                                 add_vertex(m, 1, 0, 0)};
  add_element(m, QUAD_4, q, 2);
  int corner[4];
  ASSERT_EQ(find_bad_angle_corner(q.data(), corner), 1);
  EXPECT_EQ(corner[0], 2);
  EXPECT_EQ(split_bad_angle_quads(m), 1);
  // The only quad has been split, so a second pass finds nothing.
  EXPECT_EQ(split_bad_angle_quads(m), 0);
  EXPECT_EQ(split_bad_quads(m), 0);
}

// A row of unit quads among which a few are twisted (listed around the square instead of
// bit-coded): the pass splits exactly those, wherever they stand in the row, and clears the
// others' marks.
TEST(HexaRepairQuadSplit, PoorQuadsAlongARowAreSplitAndTheOthersKept) {
  struct row_case {
    int length;
    std::vector<int> twisted;
  };
  // The twisted quads stand at both ends, in the middle, in an unbroken run and alone, and one row
  // has none. A walk that loses its place after deleting an element would miss or repeat a
  // neighbour.
  const std::vector<row_case> cases = {
      {1, {0}}, {3, {}}, {20, {0, 9, 19}}, {20, {7, 8, 9, 10, 11, 12, 13, 14, 15}}, {30, {29}}};
  for (const row_case& c : cases) {
    std_mesh m;
    std::vector<base_vertex*> low, high;
    for (int i = 0; i <= c.length; ++i) {
      low.push_back(add_vertex(m, i, 0, 0));
      high.push_back(add_vertex(m, i, 1, 0));
    }
    std::vector<element*> kept;
    for (int i = 0; i < c.length; ++i) {
      const bool twisted = std::find(c.twisted.begin(), c.twisted.end(), i) != c.twisted.end();
      // Read as bit-coded corners, the order around the square puts two corners in each other's
      // place, so the quad crosses itself.
      element* q = twisted ? add_element(m, QUAD_4, {low[i], low[i + 1], high[i + 1], high[i]}, 2)
                           : add_element(m, QUAD_4, {low[i], low[i + 1], high[i], high[i + 1]}, 2);
      // The mark starts nonzero so that clearing it can be seen.
      q->set_mark(7);
      if (!twisted) kept.push_back(q);
    }
    // The pass returns 0 even when it splits quads, so its work is measured by the triangles: two
    // for each twisted quad.
    EXPECT_EQ(split_bad_quads(m), 0);
    const std::string what = std::to_string(c.length) + " quads, " + std::to_string(c.twisted.size()) + " twisted";
    EXPECT_EQ(m.n_elements(TRI_3), 2 * static_cast<int>(c.twisted.size())) << what;
    std::vector<element*> left = elements_of(m, QUAD_4);
    // Sorting the pointers removes the walk order from the comparison, which then shows that the
    // kept quads are the same objects and were not rebuilt.
    std::sort(left.begin(), left.end());
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(left, kept) << what;
    for (element* q : left) EXPECT_EQ(q->mark(), 0) << what;
  }
}

// A unit cube whose corner 4 sits at height h: every corner determinant is 1 but those of
// corners 0 and 4, which are h, so the ratio is h.
element* squashed_cube(std_mesh& m, double h, std::vector<base_vertex*>* nodes = nullptr) {
  std::vector<base_vertex*> v;
  for (int c = 0; c < 8; ++c) v.push_back(add_vertex(m, c & 1, (c >> 1) & 1, (c >> 2) & 1));
  v[4]->set_position(vec3(0, 0, h));
  if (nodes) *nodes = v;
  return add_element(m, HEXA_8, v, 1);
}

TEST(HexaRepairBadHexas, DeletesBelowTheSinglePrecisionBound) {
  // As a float, 0.01 is about 0.0099999998, just under the double. A ratio of 0.01 is therefore
  // not below the bound and the hexahedron stays, while 0.005 goes.
  for (const auto& [h, deleted] : {std::pair{0.005, 1}, std::pair{0.01, 0}, std::pair{0.5, 0}}) {
    std_mesh m;
    element* e = squashed_cube(m, h);
    vec3 p[8];
    element_positions(e, p);
    EXPECT_NEAR(hexa_det_ratio(p), h, 1e-12);
    EXPECT_EQ(delete_bad_hexas(m), deleted) << h;
    EXPECT_EQ(m.n_elements(HEXA_8), 1 - deleted);
  }
}

TEST(HexaRepairBadHexas, PyramidsBelowTheBoundAreMarkedWithTheHexasUnderThem) {
  std_mesh m;
  std::vector<base_vertex*> v;
  squashed_cube(m, 1.0, &v);
  // The second pyramid's base crosses itself.
  base_vertex* apex = add_vertex(m, 0.5, 0.5, -0.5);
  // The base runs 0, 1, 3, 2 around the bottom face, which is the cyclic order for bit-coded cube
  // corners.
  element* p0 = add_element(m, PYRA_5, {v[0], v[1], v[3], v[2], apex}, 1);
  element* p1 = add_element(m, PYRA_5, {v[0], v[1], v[2], v[3], apex}, 1);
  repair_pass pass{&m, 0, nullptr};
  mark_bad_pyramid(p0, &pass);
  mark_bad_pyramid(p1, &pass);
  EXPECT_EQ(pass.count, 1);
  EXPECT_EQ(p0->mark(), 0);
  EXPECT_EQ(p1->mark(), 1);
  // The hexa under a marked pyramid with a proper base is marked too.
  p0->set_mark(1);
  // With this mark cleared, the one hexahedron counted below can only come from the first pyramid.
  p1->set_mark(0);
  // The count in a pass is never reset by the walk, so the second check starts a new one.
  repair_pass below{&m, 0, nullptr};
  (void)m.enumerate_elements(PYRA_5, mark_hexas_below_marked_pyramid, &below);
  EXPECT_EQ(below.count, 1);
  EXPECT_EQ(elements_of(m, HEXA_8)[0]->mark(), 1);
}

TEST(HexaRepairBadHexas, ConvertsAPoorBoundaryHexaIntoPyramidsTetrasAndTriangles) {
  std_mesh m;
  std::vector<base_vertex*> v;
  // The height 0.05 gives a corner ratio of 0.05, poor but still above the bound at which
  // delete_bad_hexas removes a hexahedron.
  squashed_cube(m, 0.05, &v);
  // The boundary quad on the bottom face, one corner on a curve.
  for (int i = 0; i < 4; ++i) v[i]->set_dim(2);
  add_element(m, QUAD_4, {v[0], v[1], v[2], v[3]}, 2);
  repair_settings settings;
  repair_pass pass{&m, 0, &settings};
  (void)m.enumerate_elements(QUAD_4, convert_boundary_hexa, &pass);
  EXPECT_EQ(pass.count, 0);  // no vertex on a curve or point
  EXPECT_EQ(m.n_elements(HEXA_8), 1);
  // Dimension 1 places the vertex on a curve. This is the one change between the refused
  // conversion and the one that goes through.
  v[0]->set_dim(1);
  (void)m.enumerate_elements(QUAD_4, convert_boundary_hexa, &pass);
  EXPECT_EQ(pass.count, 1);
  EXPECT_EQ(m.n_elements(HEXA_8), 0);
  // The boundary quad becomes two triangles with a tetrahedron behind each, and the other five
  // faces each carry a pyramid.
  EXPECT_EQ(m.n_elements(PYRA_5), 5);
  EXPECT_EQ(m.n_elements(TETRA_4), 2);
  EXPECT_EQ(m.n_elements(TRI_3), 2);
  EXPECT_EQ(m.n_elements(QUAD_4), 0);
  for (element* t : elements_of(m, TETRA_4)) EXPECT_GT(volume6(t->verts()), 0.0);
  for (element* p : elements_of(m, PYRA_5)) {
    vec3 q[5];
    element_positions(p, q);
    // The pyramid is measured as two tetrahedra cut along the base diagonal from 0 to 2. Their sum
    // has to be positive even though the squashed cube makes some of them thin.
    EXPECT_GT(tetra_volume6(q[0], q[1], q[2], q[4]) + tetra_volume6(q[0], q[2], q[3], q[4]), 0.0);
  }
}

double hexa_volume_sum(std_mesh& m) {
  double sum = 0.0;
  for (element* h : elements_of(m, HEXA_8)) sum += element_volume(h);
  return sum;
}

TEST(HexaRepairYSplit, UnitCubeBecomesFourHexasOfTheSameVolume) {
  block cube(1, 1, 1, false);
  // The switch is global and may still hold a value from another test; 0 splits without first
  // looking for inverted hexahedra.
  ysplit_check_inverted = 0;
  base_vertex* v = cube.v[0];
  // The split acts on marked vertices only, so the mark has to be set before the call.
  v->set_mark(1);
  int count = 0;
  ysplit_at_vertex(cube.mesh, v, &count);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(cube.mesh.n_elements(HEXA_8), 4);
  EXPECT_NEAR(hexa_volume_sum(cube.mesh), 1.0, 1e-12);
  // The vertex has three edges, three faces and one body in this cube, and each of them gets one
  // new point.
  EXPECT_EQ(cube.mesh.n_vertices(), 8 + 3 + 3 + 1);
  for (element* h : elements_of(cube.mesh, HEXA_8)) {
    vec3 p[8];
    element_positions(h, p);
    EXPECT_GT(hexa_det_ratio(p), 0.0);
    // The piece that keeps the split vertex has it as corner 0, and its opposite corner 7 is the
    // new body point in the middle of the cube.
    if (h->vert(0) == v) {
      EXPECT_NEAR(position(h->vert(7)).dist(vec3(0.5, 0.5, 0.5)), 0.0, 1e-12);
    }
  }
}

TEST(HexaRepairYSplit, NeighboursShareTheirNewPointsAndQuadsFollow) {
  block two(2, 1, 1);
  ysplit_check_inverted = 0;
  base_vertex* v = two.at(1, 0, 0);
  v->set_mark(1);
  int count = 0;
  ysplit_at_vertex(two.mesh, v, &count);
  // Two hexas and the two bottom and two front quads at the vertex.
  EXPECT_EQ(count, 6);
  // Each of the two hexahedra becomes four. Their new points on the common face must be the same
  // vertices, or the vertex count below would be higher.
  EXPECT_EQ(two.mesh.n_elements(HEXA_8), 8);
  EXPECT_NEAR(hexa_volume_sum(two.mesh), 2.0, 1e-12);
  // Four edge points, five face points, two body points.
  EXPECT_EQ(two.mesh.n_vertices(), 12 + 11);
  // Of the 10 boundary quads, the 4 at the vertex become three each: 10 - 4 + 12 = 18.
  EXPECT_EQ(two.mesh.n_elements(QUAD_4), 10 - 4 + 12);
  // Conforming: every boundary quad still lies on a hexa.
  for (element* q : elements_of(two.mesh, QUAD_4)) {
    element* found[4];
    // The two elements found on the four corners are the quad itself and one hexahedron. A quad
    // whose new points did not match those of the hexahedron would find only itself.
    EXPECT_EQ(find_incident_elements(4, q->verts(), 4, found, nullptr), 2);
  }
  base_vertex* unmarked = two.at(0, 1, 1);
  unmarked->set_mark(0);
  ysplit_at_vertex(two.mesh, unmarked, &count);
  // The counter keeps its 6, since a vertex without a mark is passed over.
  EXPECT_EQ(count, 6);
}

TEST(HexaRepairYSplit, CheckingModeSparesVerticesWithoutInvertedHexas) {
  block cube(1, 1, 1, false);
  ysplit_check_inverted = 1;
  cube.v[0]->set_mark(1);
  int count = 0;
  ysplit_at_vertex(cube.mesh, cube.v[0], &count);
  EXPECT_EQ(count, 0);
  // The vertex was examined and spared, and its mark is cleared all the same, so a later call will
  // not split it.
  EXPECT_EQ(cube.v[0]->mark(), 0);
  EXPECT_EQ(ysplit_hexas(cube.mesh), 0);
  // After the full pass the switch is back at 0, whatever it held before.
  EXPECT_EQ(ysplit_check_inverted, 0);
}

TEST(HexaRepairInverted, DiagonalSweepsRepairAPushedThroughVertex) {
  block b(3, 3, 3, false);
  EXPECT_EQ(count_inverted_hexas(b.mesh), 0);
  fix_inverted_hexas(b.mesh);
  base_vertex* inner = b.at(1, 1, 1);
  // Past a third of the diagonal the corner of the hexa beyond it turns over.
  inner->set_position(vec3(1.4, 1.4, 1.4));
  // In the hexahedron from 1 to 2 the moved corner sits at 0.4 of each side. Its determinant is 1
  // - 3 * 0.4 = -0.2, and it would be 0 at one third.
  EXPECT_EQ(count_inverted_hexas(b.mesh), 1);
  fix_inverted_hexas(b.mesh);
  EXPECT_EQ(count_inverted_hexas(b.mesh), 0);
  // Family 0 is never counted.
  for (element* h : elements_of(b.mesh, HEXA_8)) h->set_id(0);
  inner->set_position(vec3(2.9, 2.9, 2.9));
  EXPECT_EQ(count_inverted_hexas(b.mesh), 0);
  // The tangled count includes family 0, so the same mesh that has no inverted hexahedra by the
  // first count still shows up here.
  EXPECT_GT(count_tangled_hexas(b.mesh), 0);
}

TEST(HexaRepairInverted, OnlyTheFirstNonPositiveEndOfADiagonalMoves) {
  std_mesh m;
  std::vector<base_vertex*> v;
  squashed_cube(m, 0.0, &v);  // corners 0 and 4 flat
  element* h = elements_of(m, HEXA_8)[0];
  // Vertices 7 and 3 are the far ends of the diagonals that start at corners 0 and 4. Both have a
  // positive determinant, so neither may move.
  const vec3 before7 = position(v[7]), before3 = position(v[3]);
  diagonal_smooth_hexa(h, nullptr);
  vec3 p[8];
  element_positions(h, p);
  EXPECT_GT(hexa_corner_det(p, 0), 0.0);
  EXPECT_EQ(position(v[7]).dist(before7), 0.0);
  EXPECT_EQ(position(v[3]).dist(before3), 0.0);
}

TEST(HexaRepairCornerMeasures, UnitCubeCollapsedEdgeAndFaceNodes) {
  block cube(1, 1, 1, false);
  element* h = elements_of(cube.mesh, HEXA_8)[0];
  vec3 p[8];
  element_positions(h, p);
  for (int c = 0; c < 8; ++c) EXPECT_DOUBLE_EQ(hexa_corner_det(p, c), 1.0);
  EXPECT_FLOAT_EQ(hexa_aspect(h, -1), 1.0f);
  EXPECT_FLOAT_EQ(hexa_corner_ratio(h, 3), 1.0f);
  // Putting corner 1 on corner 0 gives an edge of length 0. The aspect must come out as 0 and not
  // as a division by zero.
  cube.v[1]->set_position(position(cube.v[0]));
  EXPECT_EQ(hexa_aspect(h, -1), 0.0f);
  // The corners of a face run first along the axis after dim and then along the one after that,
  // going round from z to x. For dim 1 that means z before x, hence 0, 4, 1, 5 and not 0, 1, 4, 5.
  const struct {
    int dim, hi, nodes[4];
  } faces[] = {{0, 1, {1, 3, 5, 7}}, {2, 0, {0, 1, 2, 3}}, {1, 0, {0, 4, 1, 5}}};
  for (const auto& f : faces) {
    base_vertex* out[4];
    hexa_element_face_nodes(h, f.dim, f.hi, out);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], cube.v[f.nodes[i]]);
  }
}

TEST(HexaRepairFramework, SphereThroughFourPoints) {
  // The four points lie at distance 2 from (1, 0, 0).
  const double on_sphere[4][3] = {{3, 0, 0}, {1, 2, 0}, {1, 0, 2}, {-1, 0, 0}};
  double centre[3] = {9, 9, 9}, radius = 0.0;
  ASSERT_EQ(sphere_through_points(on_sphere, centre, &radius), 0);
  EXPECT_NEAR(centre[0], 1.0, 1e-5);
  EXPECT_NEAR(centre[1], 0.0, 1e-5);
  EXPECT_NEAR(radius, 2.0, 1e-5);
  const double flat[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  // Coplanar points have no sphere. The call returns 1 and must leave both outputs alone, which
  // the start values 7 and 5 make visible.
  double untouched[3] = {7, 7, 7}, r = 5.0;
  EXPECT_EQ(sphere_through_points(flat, untouched, &r), 1);
  EXPECT_EQ(untouched[0], 7.0);
  EXPECT_EQ(r, 5.0);
}

TEST(HexaRepairFramework, ThreeShellCornersAndMarkedDeletion) {
  block b(1, 1, 1);
  element* quad = elements_of(b.mesh, QUAD_4)[0];
  int corners[2];
  EXPECT_EQ(find_three_shell_corners(quad, corners, 1), 0);  // every cube corner has three quads
  // The pass points to the mark to look for. The quad marked 1 shows that being marked is not
  // enough: the value has to match.
  int value = 2;
  elements_of(b.mesh, QUAD_4)[1]->set_mark(2);
  elements_of(b.mesh, QUAD_4)[2]->set_mark(1);
  repair_pass pass{&b.mesh, 0, &value};
  (void)b.mesh.enumerate_elements(0, delete_element_if_mark, &pass);
  EXPECT_EQ(pass.count, 1);
  EXPECT_EQ(b.mesh.n_elements(QUAD_4), 5);
  EXPECT_EQ(find_three_shell_corners(quad, corners, 1), 0);
}

TEST(HexaRepairFramework, NestedWalkSurvivesFreeingTheOuterWalksNextElement) {
  block b(4, 1, 1, false);
  struct walk {
    std_mesh* mesh;
    int visited = 0;
    element* victim = nullptr;
  } w{&b.mesh};
  (void)b.mesh.enumerate_elements(
      HEXA_8,
      [](element* e, void* u) {
        walk* w = static_cast<walk*>(u);
        ++w->visited;
        // The inner walk runs on the first visit only, while its victim is still ahead of the
        // outer walk.
        if (w->visited != 1) return;
        w->victim = e->get_next();
        // An inner walk frees the element the outer walk visits next.
        w->mesh->enumerate_elements(
            HEXA_8,
            [](element* f, void* u2) {
              walk* w2 = static_cast<walk*>(u2);
              if (f == w2->victim) delete_mesh_element(*w2->mesh, f, nullptr);
            },
            w);
      },
      &w);
  // Of the four hexahedra the second is gone before the outer walk reaches it. The walk has to go
  // on to the third, not follow a pointer into the freed element.
  EXPECT_EQ(w.visited, 3);
  EXPECT_EQ(b.mesh.n_elements(HEXA_8), 3);
}

}  // namespace
}  // namespace gridbrick

namespace gridbrick {
namespace {

// The printer is passed as a plain function without a user pointer, so its text has to be
// collected in static storage.
std::string& histogram_log() {
  static std::string log;
  return log;
}

int histogram_printer(const char* format, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, format);
  // The text is cut at the buffer size, but the return value is the full length, as printf would
  // give it.
  const int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  histogram_log() += buf;
  return n;
}

TEST(HexaRepairCornerMeasures, HistogramPutsRatioOneLastAndInvertedFirst) {
  using namespace repair_test;
  std_mesh mesh;
  base_vertex* v[8];
  for (int c = 0; c < 8; ++c) v[c] = add_vertex(mesh, c & 1, (c >> 1) & 1, (c >> 2) & 1);
  add_element(mesh, HEXA_8, {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]});
  // The mirror image: every corner determinant negative.
  add_element(mesh, HEXA_8, {v[1], v[0], v[3], v[2], v[5], v[4], v[7], v[6]});
  histogram_log().clear();
  // A ratio of 1 times 4 bins gives index 4, one past the last, so it has to be put into bin 3.
  // The negative ratio of the mirror image likewise goes into bin 0.
  EXPECT_EQ(print_hexa_histogram(mesh, 4, 0, histogram_printer), 0);
  EXPECT_EQ(histogram_log(),
            "initializing element ratios\n"
            "1\telements between 0.00 and 0.25\t(50%)\n"
            "0\telements between 0.25 and 0.50\t(0%)\n"
            "0\telements between 0.50 and 0.75\t(0%)\n"
            "1\telements between 0.75 and 1.00\t(50%)\n");
  histogram_log().clear();
  // This mode sorts by angle from 0 to 90 degrees. The mirrored cube has right angles too, so both
  // land in the last bin.
  EXPECT_EQ(print_hexa_histogram(mesh, 2, 1, histogram_printer), 0);
  EXPECT_EQ(histogram_log(),
            "0\telements between 0.00 and 45.00\t(0%)\n"
            "2\telements between 45.00 and 90.00\t(100%)\n");
  // With no bins there is nothing to sort into, and the call returns 1.
  EXPECT_EQ(print_hexa_histogram(mesh, 0, 0, histogram_printer), 1);
}

}  // namespace
}  // namespace gridbrick
