// Natural coordinates of points in linear elements, the projections they use, and element
// edges against a box.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <vector>

#include "mesh/element_type.h"
#include "quality/box_edges.h"
#include "quality/natural_coords.h"

namespace gridbrick {
namespace {

// Runs point location, projection and box-crossing functions on small elements whose answers can
// be worked out by hand. Two tests walk tables: a row gives an element, a query and the expected
// return value, and natural coordinates are compared only after a hit. The snap tolerance is a
// setting that outlives the call, so the test that changes it sets it to 1e-5 before going on. A
// row with found set to 1 must list three natural coordinates, because the loop reads three
// without looking at the size.
struct natural_case {
  const char* what;
  int type;
  std::vector<double> nodes;
  std::vector<double> point;
  int allow_outside, project;
  int found;
  std::vector<double> natural;  // checked when found
  std::vector<double> weights;  // checked when found and not empty
};

// Coordinates are stored as x, y, z triples, node after node. With this element the natural
// coordinates equal the physical ones and node 0 takes the remaining weight.
const std::vector<double> unit_tet = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
const std::vector<double> unit_tri = {0, 0, 0, 1, 0, 0, 0, 1, 0};
const std::vector<double> unit_quad = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};  // tensor order
// Node i + 2j + 4k sits at (i, j, k), so nodes 2 and 3 are not in the order met when walking round
// the face.
const std::vector<double> unit_hexa = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1};
const std::vector<double> unit_penta = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 0, 1, 1};
// The base is in tensor order and the apex comes last, at height 1 above the base centre.
const std::vector<double> unit_pyra = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0.5, 0.5, 1};

TEST(NaturalCoordinates, Table) {
  // The prism at (0.1, 0.2, 0.3) has weight 0.7 * 0.7 = 0.49 at node 0. The pyramid at (0.25,
  // 0.25, 0.1) solves 0.25 = 0.9u + 0.05, so u = 2/9. At (0.75, 0.75) the quadrilateral without
  // allow_outside answers in its second triangle, with weight 0 on corner 0; with the flag it
  // extends the first triangle and corner 0 gets -0.5. An overshoot of 0.05 still counts as
  // inside, while 0.2 on the hexahedron does not. The TETRA_10 row supplies only four nodes, so
  // that type must be refused before more are read.
  const natural_case cases[] = {
      {"tet inside", TETRA_4, unit_tet, {0.1, 0.2, 0.3}, 0, 0, 1, {0.1, 0.2, 0.3}, {0.4, 0.1, 0.2, 0.3}},
      {"tet outside", TETRA_4, unit_tet, {0.5, 0.5, 0.5}, 0, 0, 0, {}, {}},
      {"tet outside allowed", TETRA_4, unit_tet, {0.5, 0.5, 0.5}, 1, 0, 1, {0.5, 0.5, 0.5}, {-0.5, 0.5, 0.5, 0.5}},
      {"tet snapped", TETRA_4, unit_tet, {0.000001, 0.2, 0.2}, 0, 0, 1, {0, 0.2, 0.2}, {}},
      {"tri inside", TRI_3, unit_tri, {0.25, 0.25, 0}, 0, 0, 1, {0.25, 0.25, 0}, {0.5, 0.25, 0.25}},
      {"tri just left of P0-P2", TRI_3, unit_tri, {-0.05, 0.3, 0}, 0, 0, 1, {-0.05, 0.3, 0}, {0.75, -0.05, 0.3}},
      // beyond the line P0-P1 and on it: the weights judge, as on every other side
      {"tri just beyond P0-P1", TRI_3, unit_tri, {0.3, -0.05, 0}, 0, 0, 1, {0.3, -0.05, 0}, {0.75, 0.3, -0.05}},
      {"tri far beyond P0-P1", TRI_3, unit_tri, {0.3, -0.5, 0}, 0, 0, 0, {}, {}},
      {"tri on edge P0-P1", TRI_3, unit_tri, {0.5, 0, 0}, 0, 0, 1, {0.5, 0, 0}, {0.5, 0.5, 0}},
      {"tri outside allowed", TRI_3, unit_tri, {0.6, 0.6, 0}, 1, 0, 1, {0.6, 0.6, 0}, {-0.2, 0.6, 0.6}},
      {"tri outside", TRI_3, unit_tri, {0.6, 0.6, 0}, 0, 0, 0, {}, {}},
      {"tri off its plane", TRI_3, unit_tri, {0.25, 0.25, 0.5}, 0, 0, 0, {}, {}},
      {"tri projected", TRI_3, unit_tri, {0.25, 0.25, 0.5}, 0, 1, 1, {0.25, 0.25, 0}, {}},
      {"tri projected outside", TRI_3, unit_tri, {0.6, 0.6, 0.3}, 0, 1, 0, {}, {}},
      {"tri moved, at node 1", TRI_3, {10, 10, 0, 11, 10, 0, 10, 11, 0}, {11, 10, 0}, 0, 0, 1, {1, 0, 0}, {0, 1, 0}},
      {"quad by sub-triangle 1", QUAD_4, unit_quad, {0.75, 0.75, 0}, 0, 0, 1, {0.5, 0.25, 0}, {0, 0.25, 0.25, 0.5}},
      {"quad allowed outside", QUAD_4, unit_quad, {0.75, 0.75, 0}, 1, 0, 1, {0.75, 0.75, 0}, {-0.5, 0.75, 0.75, 0}},
      {"quad off plane", QUAD_4, unit_quad, {0.3, 0.2, 0.4}, 0, 0, 0, {}, {}},
      {"quad projected", QUAD_4, unit_quad, {0.3, 0.2, 0.4}, 0, 1, 1, {0.3, 0.2, 0}, {}},
      {"hexa inside", HEXA_8, unit_hexa, {0.25, 0.5, 0.75}, 0, 0, 1, {0.25, 0.5, 0.75},
       {0.09375, 0.03125, 0.09375, 0.03125, 0.28125, 0.09375, 0.28125, 0.09375}},
      {"hexa near", HEXA_8, unit_hexa, {1.05, 0.5, 0.5}, 0, 0, 1, {1.05, 0.5, 0.5}, {}},
      {"hexa out", HEXA_8, unit_hexa, {1.2, 0.5, 0.5}, 0, 0, 0, {}, {}},
      {"hexa out allowed", HEXA_8, unit_hexa, {1.2, 0.5, 0.5}, 1, 0, 1, {1.2, 0.5, 0.5}, {}},
      {"penta inside", PENTA_6, unit_penta, {0.1, 0.2, 0.3}, 0, 0, 1, {0.1, 0.2, 0.3}, {0.49, 0.07, 0.14, 0.21, 0.03, 0.06}},
      {"penta side face", PENTA_6, unit_penta, {0.5, 0.5, 0.5}, 0, 0, 1, {0.5, 0.5, 0.5}, {0, 0.25, 0.25, 0, 0.25, 0.25}},
      {"penta beyond", PENTA_6, unit_penta, {0.6, 0.6, 0.5}, 1, 0, 0, {}, {}},
      {"pyra inside", PYRA_5, unit_pyra, {0.25, 0.25, 0.1}, 0, 0, 1, {2.0 / 9, 2.0 / 9, 0.1},
       {0.9 * (7.0 / 9) * (7.0 / 9), 0.9 * (2.0 / 9) * (7.0 / 9), 0.9 * (2.0 / 9) * (7.0 / 9), 0.9 * (2.0 / 9) * (2.0 / 9), 0.1}},
      {"bar middle", BAR_2, {0, 0, 0, 2, 0, 0}, {0.5, 0, 0}, 0, 0, 1, {0.25, 0, 0}, {0.75, 0.25}},
      {"bar at P0", BAR_2, {0, 0, 0, 2, 0, 0}, {0, 0, 0}, 0, 0, 1, {0, 0, 0}, {1, 0}},
      {"bar beyond P1", BAR_2, {0, 0, 0, 2, 0, 0}, {2.5, 0, 0}, 0, 0, 0, {}, {}},
      {"bar before P0", BAR_2, {0, 0, 0, 2, 0, 0}, {-0.5, 0, 0}, 0, 0, 0, {}, {}},
      {"bar off its line", BAR_2, {0, 0, 0, 2, 0, 0}, {1, 0.1, 0}, 0, 0, 0, {}, {}},
      {"unsupported type", TETRA_10, unit_tet, {0.1, 0.1, 0.1}, 0, 0, 0, {}, {}},
  };
  for (const natural_case& c : cases) {
    // The 7s make an output that was never written fail the comparison. Eight weights are enough
    // for the hexahedron, the largest element in the table.
    double natural[3] = {7, 7, 7}, w[8] = {};
    const int r = physical_to_natural(c.type, c.nodes.data(), c.point.data(), natural, w, c.allow_outside, c.project);
    EXPECT_EQ(r, c.found) << c.what;
    // EXPECT_EQ does not stop the loop, so both values are tested here: a wrong hit on a row
    // expecting 0 would otherwise index an empty natural vector.
    if (!r || !c.found) continue;
    // The snapped tetrahedron row depends on this tight tolerance: 1e-6 left as it is would differ
    // from the expected 0 by more than 1e-9.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(natural[i], c.natural[i], 1e-9) << c.what << " natural " << i;
    for (size_t i = 0; i < c.weights.size(); ++i) EXPECT_NEAR(w[i], c.weights[i], 1e-9) << c.what << " weight " << i;
  }
}

TEST(NaturalCoordinates, ApexSnapAndFarFromTheOrigin) {
  double natural[3], w[8];
  // At the apex the base shrinks to a point, so the first two natural coordinates are not
  // determined and only the height and the apex weight are checked.
  const double apex[3] = {0.5, 0.5, 1};
  ASSERT_EQ(physical_to_natural(PYRA_5, unit_pyra.data(), apex, natural, w, 0, 0), 1);
  EXPECT_NEAR(natural[2], 1.0, 1e-9);
  EXPECT_NEAR(w[4], 1.0, 1e-9);
  // snap_natural_coordinates takes no tolerance argument and works from this setting. The checks
  // that follow use EXPECT, so a failure among them still reaches the line that sets 1e-5.
  EXPECT_EQ(set_natural_snap_tolerance(0.01), 0.01);
  // With a tolerance of 0.01, 0.005 is close enough to 0 and 0.995 close enough to 1, while 0.5 is
  // near neither end and must stay exact.
  double n[3] = {0.005, 0.995, 0.5};
  snap_natural_coordinates(n);
  EXPECT_EQ(n[0], 0.0);
  EXPECT_EQ(n[1], 1.0);
  EXPECT_EQ(n[2], 0.5);
  (void)set_natural_snap_tolerance(1e-5);
  // a unit cube a thousand million units out: the residual floor follows the size of the coordinates
  std::vector<double> far = unit_hexa;
  // Near 1e9 neighbouring doubles are about 1.2e-7 apart, so a residual cannot be driven down to
  // the level reached near the origin. That is also why the checks below allow 1e-5.
  for (size_t i = 0; i < far.size(); ++i) far[i] += 1e9;
  const double p[3] = {1e9 + 0.25, 1e9 + 0.5, 1e9 + 0.75};
  ASSERT_EQ(physical_to_natural(HEXA_8, far.data(), p, natural, w, 0, 0), 1);
  EXPECT_NEAR(natural[0], 0.25, 1e-5);
  EXPECT_NEAR(natural[2], 0.75, 1e-5);
}

TEST(NaturalCoordinates, Projections) {
  const double tri[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  const struct {
    double p[3];
    // The clamped result is not the nearest point. For (0.6, 0.6) the nearest point on the slanted
    // side is (0.5, 0.5), but y is kept and x becomes 1 - 0.6 = 0.4. For (0.7, 0.5) x is kept and
    // y becomes 0.3.
    double out[3];
  } clamped[] = {{{0.6, 0.6, 0.3}, {0.4, 0.6, 0}}, {{0.7, 0.5, 0}, {0.7, 0.3, 0}}, {{-0.2, 0.5, 1}, {0, 0.5, 0}}, {{2, -1, 0}, {1, 0, 0}}};
  for (const auto& c : clamped) {
    double out[3];
    ASSERT_EQ(project_point_to_triangle(c.p, tri, out, 1), 1);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[k], c.out[k], 1e-12);
  }
  double out[3];
  const double beyond[3] = {0.6, 0.6, 0.3};
  // The same point that was clamped above is refused when the last argument is 0.
  EXPECT_EQ(project_point_to_triangle(beyond, tri, out, 0), 0);
  const double line[2][3] = {{0, 0, 0}, {2, 0, 0}};
  // The line has length 2 and the foot lies at x = 3, so t = 3 / 2 = 1.5: the projection runs
  // along the infinite line and is not held to the segment.
  const double q[3] = {3, 0, 5};
  double t = 0;
  ASSERT_EQ(project_point_to_line(q, line, out, &t), 1);
  EXPECT_DOUBLE_EQ(out[0], 3.0);
  EXPECT_DOUBLE_EQ(out[2], 0.0);
  EXPECT_DOUBLE_EQ(t, 1.5);
  // Two equal points give no direction, and the function reports this by returning 0.
  const double same[2][3] = {{1, 1, 1}, {1, 1, 1}};
  EXPECT_EQ(project_point_to_line(q, same, out, nullptr), 0);
  const double face[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  // The height of 3 plays no part. In the plane 0.2 + 0.2 is below 1, inside the first triangle,
  // and 0.8 + 0.8 is beyond its slanted side.
  const double over[3] = {0.2, 0.2, 3}, off[3] = {0.8, 0.8, 3};
  EXPECT_EQ(point_projects_onto_face(face, over), 1);
  EXPECT_EQ(point_projects_onto_face(face, off), 0) << "outside the triangle of corners 0-2";
  // The determinant is 1e-9 - 0.25, about -0.25, which no Gram matrix of real vectors can have, so
  // the solver must return 0.
  const double g[4] = {1, 0.5, 0.5, 1e-9}, r[2] = {1, 1};
  double x[2];
  EXPECT_EQ(solve_2x2_gram(g, r, x), 0);
}

TEST(BoxEdges, Table) {
  const double box[6] = {0, 0, 0, 1, 1, 1};
  const double flipped[6] = {1, 1, 1, 0, 0, 0};
  // An edge counts when it passes through the box surface: ending on a face gives 1, but lying in
  // a face or wholly inside gives 0. The hexahedron's corners run round each face here, unlike
  // unit_hexa, so 4-7 is an edge and the only one that meets the box. The TETRA_10 row has just
  // two nodes and relies on the type being turned down first.
  const struct {
    const char* what;
    int type;
    std::vector<double> nodes;
    int crosses;
  } cases[] = {
      {"bar through", BAR_2, {-1, 0.5, 0.5, 2, 0.5, 0.5}, 1},
      {"bar inside", BAR_2, {0.2, 0.5, 0.5, 0.8, 0.5, 0.5}, 0},
      {"bar beside", BAR_2, {-1, 2, 0.5, 2, 2, 0.5}, 0},
      {"bar ending on a face", BAR_2, {-1, 0.5, 0.5, 0, 0.5, 0.5}, 1},
      {"bar lying in a face", BAR_2, {0, 0.2, 0.5, 0, 0.8, 0.5}, 0},
      {"triangle through by side 1-2", TRI_3, {5, 5, 0.5, 0.5, -1, 0.5, 0.5, 2, 0.5}, 1},
      {"triangle through by side 0-1", TRI_3, {0.5, -1, 0.5, 0.5, 2, 0.5, 5, 5, 0.5}, 1},
      {"hexa through by top edge 4-7", HEXA_8,
       {10, 10, 10, 11, 10, 10, 11, 11, 10, 10, 11, 10, 0.5, -1, 0.5, 11, 10, 11, 11, 11, 11, 0.5, 2, 0.5}, 1},
      {"tetra inside", TETRA_4, {0.1, 0.1, 0.1, 0.9, 0.1, 0.1, 0.1, 0.9, 0.1, 0.1, 0.1, 0.9}, 0},
      {"quadratic tetra", TETRA_10, {-1, 0.5, 0.5, 2, 0.5, 0.5}, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(element_edges_cross_box(c.type, c.nodes.data(), box), c.crosses) << c.what;
    // Swapping the two box corners must not change the answer, so callers need not sort them.
    EXPECT_EQ(element_edges_cross_box(c.type, c.nodes.data(), flipped), c.crosses) << c.what << " (corners swapped)";
  }
}

}  // namespace
}  // namespace gridbrick
