// Shape-function derivatives, the natural maps of the linear solids, Gauss rules and the
// integration of |det J| over parent elements.
#include <gtest/gtest.h>

#include <cmath>

#include "element_fixtures.h"
#include "quality/gauss_integration.h"
#include "quality/shape_functions.h"

namespace gridbrick {
namespace {

using namespace fixtures;

// Fills the whole table with a marker value, so that a later comparison shows which entries a call
// has written.
void fill(double d[3][27], double v) {
  for (int r = 0; r < 3; ++r)
    for (int s = 0; s < 27; ++s) d[r][s] = v;
}

// At the centre each trilinear slope is plus or minus 1/8. The signs place slot 0 at (1, 1, 1) and
// slot 6 at (-1, -1, -1). Columns from 8 on must keep the marker.
TEST(ShapeFunctions, TrilinearAtCentreIsOneEighth) {
  double d[3][27];
  fill(d, 99.0);
  shape_function_derivatives(d, 3, HEXA_8, 0, 0, 0);
  for (int r = 0; r < 3; ++r) {
    EXPECT_DOUBLE_EQ(d[r][0], 0.125);
    EXPECT_DOUBLE_EQ(d[r][6], -0.125);
    for (int s = 8; s < 27; ++s) EXPECT_EQ(d[r][s], 99.0) << r << " " << s;
  }
  // The linear solids share the trilinear member.
  for (int type : {TETRA_4, PENTA_6, PYRA_5}) {
    double e[3][27];
    fill(e, 99.0);
    shape_function_derivatives(e, 3, type, 0.3, -0.2, 0.7);
    shape_function_derivatives(d, 3, HEXA_8, 0.3, -0.2, 0.7);
    for (int r = 0; r < 3; ++r)
      for (int s = 0; s < 8; ++s) EXPECT_EQ(e[r][s], d[r][s]);
    EXPECT_EQ(e[0][8], 99.0);
  }
}

// Slot 0 has the one-dimensional factor xi(xi + 1) / 2, whose slope xi + 0.5 is 1.5 at the corner.
// Face and centre functions keep a vanishing factor after one derivative. Mid-edge slots 8 to 19
// are not checked, because those next to the corner do have a slope there.
TEST(ShapeFunctions, LagrangeAtCornerHasOnlyTheCornerSlope) {
  double d[3][27];
  fill(d, 99.0);
  shape_function_derivatives(d, 3, HEXA_27, 1, 1, 1);
  for (int r = 0; r < 3; ++r) {
    EXPECT_DOUBLE_EQ(d[r][0], 1.5);
    for (int s = 20; s < 27; ++s) EXPECT_DOUBLE_EQ(d[r][s], 0.0) << s;
  }
}

TEST(ShapeFunctions, SurfaceAndBarMembersWriteOnlyTheirColumns) {
  struct row {
    // TRI_3 uses the four columns of the quadrilateral and TRI_6 the eight of QUAD_8. A dimension
    // that does not fit the type, or lies outside 1 to 3, writes nothing.
    int dim, type, columns;
  } rows[] = {{2, QUAD_4, 4}, {2, TRI_3, 4}, {2, QUAD_8_X, 4}, {2, TRI_6, 8}, {2, QUAD_8, 8}, {2, QUAD_9, 9},
              {1, BAR_2, 2},  {1, BAR_3, 3}, {1, QUAD_4, 0},   {0, HEXA_8, 0}, {4, HEXA_8, 0}};
  for (const row& c : rows) {
    double d[3][27];
    fill(d, 99.0);
    shape_function_derivatives(d, c.dim, c.type, 0.25, -0.5, 0.75);
    for (int r = 0; r < 3; ++r)
      for (int s = 0; s < 27; ++s) {
        const bool written = r < c.dim && s < c.columns;
        EXPECT_EQ(d[r][s] != 99.0, written) << c.dim << " type " << c.type << " " << r << "," << s;
      }
  }
}

TEST(ShapeFunctions, DerivativesOfEveryMemberSumToZero) {
  // Partition of unity: the slopes of all functions cancel at any point.
  struct row {
    int dim, type, columns;
  } rows[] = {{1, BAR_3, 3}, {2, QUAD_8, 8}, {2, QUAD_9, 9}, {3, HEXA_20, 20}, {3, HEXA_27, 27}};
  for (const row& c : rows) {
    double d[3][27];
    shape_function_derivatives(d, c.dim, c.type, 0.3, -0.6, 0.2);
    for (int r = 0; r < c.dim; ++r) {
      double sum = 0;
      for (int s = 0; s < c.columns; ++s) sum += d[r][s];
      EXPECT_NEAR(sum, 0.0, 1e-14) << c.type;
    }
  }
}

// Each solid has its own natural coordinates: -1 to 1 for the hexahedron, weights of nodes 1 to 3
// for the tetrahedron. Node 0 of the hexahedron lies at (-1, -1, -1) here, whereas slot 0 of the
// shape functions lies at (1, 1, 1).
TEST(NaturalToPhysical, LinearSolidsInTheirOwnSystems) {
  const nodes27 hex = box(2, 3, 5);
  vec3 out;
  const double corner[3] = {-1, -1, -1}, centre[3] = {0, 0, 0};
  natural_to_physical(HEXA_8, corner, hex.p, out);
  EXPECT_EQ(out.dist(hex.p[0]), 0.0);
  natural_to_physical(HEXA_8, centre, hex.p, out);
  EXPECT_NEAR(out.dist(vec3(1, 1.5, 2.5)), 0.0, 1e-15);

  const nodes27 pyr = tall_pyramid();
  // The third coordinate 0.5 is already the apex, where the first two no longer matter.
  const double apex[3] = {0.2, 0.7, 0.5}, base[3] = {0.25, 0.5, 0};
  natural_to_physical(PYRA_5, apex, pyr.p, out);
  EXPECT_EQ(out.dist(pyr.p[4]), 0.0);
  natural_to_physical(PYRA_5, base, pyr.p, out);
  EXPECT_NEAR(out.dist(vec3(0.5, 1, 0)), 0.0, 1e-15);

  const nodes27 tet = corner_tetra();
  const double bary[3] = {0.2, 0.3, 0.1};
  natural_to_physical(TETRA_4, bary, tet.p, out);
  EXPECT_NEAR(out.dist(vec3(0.2, 0.3, 0.1)), 0.0, 1e-15);
  const nodes27 pri = right_prism();
  const double mid[3] = {0.5, 0.5, 0};
  natural_to_physical(PENTA_6, mid, pri.p, out);
  EXPECT_NEAR(out.dist(vec3(0.5, 0.5, 0.5)), 0.0, 1e-15);

  // A type without a linear map sets the output to zero, replacing the prism point left in out.
  natural_to_physical(TETRA_10, bary, tet.p, out);
  EXPECT_EQ(out.length2(), 0.0);
}

// Returns 1 for a valid order and 4 otherwise. Only as many entries as the order are written, and
// a refused order leaves the arrays as they were.
TEST(GaussLegendre, RulesAndBadOrders) {
  double g[6] = {7, 7, 7, 7, 7, 7}, w[6] = {7, 7, 7, 7, 7, 7};
  EXPECT_EQ(gauss_legendre_points(g, w, 1), 1);
  EXPECT_EQ(g[0], 0.0);
  EXPECT_EQ(w[0], 2.0);
  EXPECT_EQ(g[1], 7.0);
  EXPECT_EQ(gauss_legendre_points(g, w, 2), 1);
  EXPECT_EQ(g[1], 0.5773502691896);
  EXPECT_EQ(gauss_legendre_points(g, w, 0), 4);
  EXPECT_EQ(gauss_legendre_points(g, w, 7), 4);
  EXPECT_EQ(g[1], 0.5773502691896);
}

// On a box det J is constant, so the result depends on the weights and not on the point positions.
TEST(IntegrateElementMeasure, BoxVolumeForEveryOrder) {
  const nodes27 b = box(2, 3, 5);
  for (int order = 1; order <= 6; ++order) {
    double v = -1;
    EXPECT_EQ(integrate_element_measure(HEXA_8, b.p, v, order), MEASURE_DONE) << order;
    if (order <= 2)
      EXPECT_EQ(v, 30.0) << order;
    else
      EXPECT_NEAR(v, 30.0, 1e-11) << order;
  }
  double v3 = 0;
  ASSERT_EQ(integrate_element_measure(HEXA_8, b.p, v3, 3), MEASURE_DONE);
  // Pins the rounding of the tabulated weights: a weight sum off by 1e-13 moves the volume by 30 *
  // 3 * 1e-13 / 2 = 4.5e-12. More precise constants would fail this check.
  EXPECT_NEAR(v3, 30.0000000000045, 5e-13);

  // Mirroring z flips the sign of det J, but the measure integrates its absolute value and stays
  // 30.
  nodes27 mirrored = b;
  for (int k = 0; k < 8; ++k) mirrored.p[k].pt[2] = -mirrored.p[k].pt[2];
  double v = 0;
  EXPECT_EQ(integrate_element_measure_4(HEXA_8, mirrored.p, v), MEASURE_DONE);
  EXPECT_NEAR(v, 30.0, 1e-11);
}

TEST(IntegrateElementMeasure, DegenerateAndBadInput) {
  nodes27 flat = box(2, 3, 5);
  for (int k = 4; k < 8; ++k) flat.p[k].pt[2] = 0;
  double v = -1;
  EXPECT_EQ(integrate_element_measure(HEXA_8, flat.p, v, 2), MEASURE_NEAR_ZERO);
  EXPECT_EQ(v, 0.0);

  // Corner 6 pulled through the bottom face: det J changes sign inside.
  const nodes27 through = moved(unit_cube(), 6, {1, 1, -1});
  EXPECT_EQ(integrate_element_measure(HEXA_8, through.p, v, 2), MEASURE_SIGN_CHANGE);
  // A sign change is reported through the status while a positive measure is still stored, so
  // callers must look at the status.
  EXPECT_GT(v, 0.0);

  const nodes27 b = box(2, 3, 5);
  for (int order : {0, 7}) {
    v = -1;
    EXPECT_EQ(integrate_element_measure(HEXA_8, b.p, v, order), MEASURE_BAD_ORDER);
    EXPECT_EQ(v, 0.0);
  }
  // Types without a parent element report MEASURE_DONE with 0.0, so the status alone does not
  // reveal them.
  for (int type : {int(QUAD_4_X), int(POLYGON), int(MIXED), -1, 25}) {
    v = -1;
    EXPECT_EQ(integrate_element_measure(type, b.p, v, 2), MEASURE_DONE);
    EXPECT_EQ(v, 0.0);
  }
  nodes27 nan_box = b;
  nan_box.p[3].pt[0] = NAN;
  EXPECT_NO_THROW((void)integrate_element_measure(HEXA_8, nan_box.p, v, 2));
}

TEST(IntegrateElementMeasure, SurfacesAndBars) {
  // 2 x 3 rectangle in slot order; mid-sides and centre where the parents expect them.
  nodes27 q = make({{0, 0, 0}, {2, 0, 0}, {2, 3, 0}, {0, 3, 0}, {1, 0, 0}, {2, 1.5, 0}, {1, 3, 0}, {0, 1.5, 0}, {1, 1.5, 0}});
  for (int type : {QUAD_4, QUAD_8, QUAD_9}) {
    double v = 0;
    EXPECT_EQ(integrate_element_measure(type, q.p, v, 3), MEASURE_DONE);
    EXPECT_NEAR(v, 6.0, 1e-12) << type;
  }
  double v = 0;
  // TRI_3 is integrated over the four-slot parent, so the fourth point counts too: the result is
  // the rectangle's 6, not the 3 of the first three corners. Callers must fill that slot.
  EXPECT_EQ(integrate_element_measure(TRI_3, q.p, v, 2), MEASURE_DONE);
  EXPECT_NEAR(v, 6.0, 1e-12);
  const nodes27 bar = make({{0, 0, 0}, {3, 4, 0}});
  EXPECT_EQ(integrate_element_measure(BAR_2, bar.p, v, 2), MEASURE_DONE);
  // The bar's measure is its extent along x, 3, not the distance 5 between its ends.
  EXPECT_NEAR(v, 3.0, 1e-12);
}

// With rows as natural directions, the diagonal holds minus half of each box side, and the
// determinant is -1 * -1.5 * -2.5 = -3.75. Its size times the parent volume 8 gives the box volume
// 30.
TEST(AssembleJacobian, RowsAreNaturalColumnsAreModel) {
  const nodes27 b = box(2, 3, 5);
  double d[3][27], j[3][3];
  shape_function_derivatives(d, 3, HEXA_8, 0.1, 0.2, 0.3);
  const double det = assemble_jacobian(d, 3, HEXA_8, b.p, 0, j);
  // Slot 1 lies at xi = -1 and holds (2, 0, 0): x falls along xi.
  EXPECT_NEAR(j[0][0], -1.0, 1e-15);
  EXPECT_NEAR(j[1][1], -1.5, 1e-15);
  EXPECT_NEAR(j[2][2], -2.5, 1e-15);
  EXPECT_NEAR(j[0][1], 0.0, 1e-15);
  EXPECT_NEAR(det, -3.75, 1e-14);
}

}  // namespace
}  // namespace gridbrick
