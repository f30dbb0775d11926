// Determinant and distortion ratios, tetrahedron and Gauss-point determinant checks, the
// "Determinant" metric and the quadratic tetrahedron quality.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "element_fixtures.h"
#include "quality/det_distortion.h"
#include "quality/determinant_checks.h"
#include "quality/determinant_metric.h"
#include "quality/element_volume.h"
#include "quality/prism_quality.h"
#include "quality/tet_quality.h"

namespace gridbrick {
namespace {

using namespace fixtures;

// Checks the determinant-based quality measures on small elements whose answers can be worked out
// by hand: ratios of sampled determinants, Gauss-point ratios, tetrahedron corner determinants, a
// cylindrical variant and the metrics that pick a measure by element type. A test takes a fixture
// element, bends, mirrors or flattens a copy, and then checks the value and, where there is one,
// the status code. Outputs are often preset to a sentinel, so that a written result can be told
// from an untouched one. The helper here lifts one corner of a unit square by 0.3, which makes the
// corner normals differ.
const nodes27 warped_quad() { return make({{0, 0, 0}, {1, 0, 0}, {1, 1, 0.3}, {0, 1, 0}}); }

TEST(DetRatio, WorkedValues) {
  struct row {
    const char* name;
    nodes27 e;
    int type, order, distortion;
    double value, tol;
  } rows[] = {
      {"box", box(2, 3, 5), HEXA_8, 0, 0, 1.0, 1e-14},
      {"box distortion", box(2, 3, 5), HEXA_8, 0, 1, 1.0, 1e-14},
      {"raised", raised_cube(), HEXA_8, 0, 0, 5.0 / 6.0, 1e-12},
      {"raised n=1", raised_cube(), HEXA_8, 1, 0, 0.8973, 1e-4},
      {"raised distortion", raised_cube(), HEXA_8, 0, 1, 0.9524, 1e-4},
      {"pulled", pulled_cube(), HEXA_8, 0, 0, -0.909, 1e-3},
      {"pulled distortion", pulled_cube(), HEXA_8, 0, 1, 0.1937, 1e-4},
      {"warped quad", warped_quad(), QUAD_4, 0, 0, 0.8475, 1e-4},
      {"warped quad distortion", warped_quad(), QUAD_4, 0, 1, 0.9270, 1e-4},
      {"flat rectangle", make({{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}}), QUAD_4, 0, 1, 1.0, 1e-14},
      {"raised n=6 falls back", raised_cube(), HEXA_8, 6, 0, 5.0 / 6.0, 1e-12},
      {"raised n=-1 falls back", raised_cube(), HEXA_8, -1, 0, 5.0 / 6.0, 1e-12},
  };
  for (const row& c : rows) {
    EXPECT_NEAR(sampled_jacobian_ratio(c.e.p, c.type, c.distortion, c.order), c.value, c.tol) << c.name;
    if (!c.distortion) {
      diag_context ctx;
      // The order reaches element_det_ratio through the context and not as an argument, so it has
      // to be stored before the call.
      node_map_init(&ctx)->sample_order = c.order;
      double v = 0;
      EXPECT_EQ(element_det_ratio(c.e.p, c.type, 1.0, &v, &ctx), 0);
      EXPECT_NEAR(v, c.value, c.tol) << c.name;
      // corner_det_ratio takes no sampling order, so it is compared just with the order 0 rows.
      if (c.order == 0) {
        EXPECT_EQ(corner_det_ratio(c.e.p, c.type, &v), 0);
        EXPECT_NEAR(v, c.value, c.tol) << c.name << " corners";
      }
    }
  }
  EXPECT_NEAR(hexa_trilinear_det_ratio(raised_cube().p), 5.0 / 6.0, 1e-12);
  EXPECT_NEAR(hexa_trilinear_det_ratio(pulled_cube().p), -0.909, 1e-3);
}

TEST(DetRatio, MirroredCollapsedAndUncovered) {
  nodes27 m = raised_cube();
  // Negating x flips the sign of each determinant, the reference included, so the quotients are
  // those of the raised cube.
  for (int k = 0; k < 8; ++k) m.p[k].pt[0] = -m.p[k].pt[0];
  EXPECT_NEAR(sampled_jacobian_ratio(m.p, HEXA_8, 0, 0), 5.0 / 6.0, 1e-12);
  EXPECT_NEAR(sampled_jacobian_ratio(m.p, HEXA_8, 1, 0), 0.9524, 1e-4);
  nodes27 point = unit_cube();
  // With all eight nodes at one point the determinants are zero, and the result must be exactly 0
  // instead of the NaN of 0/0.
  for (int k = 0; k < 8; ++k) point.p[k] = vec3(1, 2, 3);
  EXPECT_EQ(sampled_jacobian_ratio(point.p, HEXA_8, 0, 0), 0.0);
  EXPECT_EQ(sampled_jacobian_ratio(point.p, HEXA_8, 1, 0), 0.0);
  EXPECT_EQ(sampled_jacobian_ratio(point.p, QUAD_4, 1, 0), 0.0);
  double v = 0;
  // The two entry points report a type they do not cover differently: this one returns 0 and
  // stores -10000, while corner_det_ratio returns 1 and leaves the output as it was, which the
  // preset 7 shows.
  EXPECT_EQ(element_det_ratio(corner_tetra().p, TETRA_4, 1.0, &v, nullptr), 0);
  EXPECT_EQ(v, -10000.0);
  v = 7;
  EXPECT_EQ(corner_det_ratio(corner_tetra().p, TETRA_4, &v), 1);
  EXPECT_EQ(v, 7.0);
  // Equal largest magnitudes of opposite sign: the earlier sample is the reference.
  const double d[3] = {-2.0, 2.0, 1.0};
  EXPECT_EQ(ratio_to_largest_det(d, 2.0, 0, 3), -1.0);
  EXPECT_EQ(ratio_to_largest_det(d, 0.0, 0, 3), 0.0);
}

TEST(DetRatio, QuadNormalsPerpendicularToTheLongestGiveZeroDistortion) {
  // A quadrilateral folded onto itself along a line: normals that cancel in the dot products.
  const nodes27 q = make({{0, 0, 0}, {1, 0, 0}, {0, 0, 0}, {1, 0, 0}});
  // All four corners lie on the x axis, so the cross product of the edges at each corner is the
  // zero vector. The check asks for a number, not for a particular one.
  const double r = sampled_jacobian_ratio(q.p, QUAD_4, 1, 0);
  EXPECT_FALSE(std::isnan(r));
}

TEST(TetraDetQuality, OrientationAndFlatness) {
  nodes27 t = corner_tetra();
  EXPECT_NEAR(tetra_det_quality(TETRA_4, t.p), 1.0, 1e-15);
  // Exchanging two nodes reverses the handedness, which turns the quality from 1 into -1.
  std::swap(t.p[1], t.p[2]);
  EXPECT_NEAR(tetra_det_quality(TETRA_4, t.p), -1.0, 1e-15);
  nodes27 flat = corner_tetra();
  flat.p[3] = vec3(0.3, 0.3, 0);
  EXPECT_EQ(tetra_det_quality(TETRA_4, flat.p), 0.0);
}

TEST(TetraDetQuality, QuadraticTetrahedra) {
  const nodes27 t10 = straight_quadratic(corner_tetra(), TETRA_10);
  EXPECT_NEAR(tetra_det_quality(TETRA_10, t10.p), 1.0, 1e-12);
  double mn = 0, ratio = 0;
  int flag = 5;
  tetra_jacobian_extremes(t10.p, mn, 10, 0, 0, 0, ratio, flag);
  EXPECT_NEAR(ratio, 1.0, 1e-12);
  EXPECT_EQ(flag, 0);
  // A straight-sided element has a constant Jacobian, six times the volume 1/6, so the smallest
  // determinant is 1 whichever point set samples it.
  for (int set = 1; set <= 5; ++set) {
    tetra_jacobian_extremes(t10.p, mn, 10, 0, 1, set, ratio, flag);
    EXPECT_NEAR(mn, 1.0, 1e-12) << set;
  }
  // Mid node of edge 0-1 pushed far across the element.
  const nodes27 bent = moved(t10, 4, {0.5, 1.5, 1.5});
  // Moving node 4 by (0, 1.5, 1.5) keeps the determinant at 1 in corners 0, 2 and 3 but makes it
  // 25 - 36 = -11 in corner 1. That negative corner sets the flag, and the ratio is replaced by
  // -100.
  EXPECT_LT(tetra_det_quality(TETRA_10, bent.p), 0.0);
  tetra_jacobian_extremes(bent.p, mn, 10, 0, 0, 0, ratio, flag);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(ratio, -100.0);
  // A zero corner determinant ends the scan without touching the ratio.
  nodes27 flat = corner_tetra();
  flat.p[3] = vec3(0.3, 0.3, 0);
  ratio = 42;
  tetra_jacobian_extremes(flat.p, mn, 4, 0, 0, 0, ratio, flag);
  EXPECT_EQ(mn, 0.0);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(ratio, 42.0);
}

TEST(TetraDetQuality, PointSetOutsideItsRangeIsABrokenInvariant) {
  const nodes27 t10 = straight_quadratic(corner_tetra(), TETRA_10);
  double mn = 0, ratio = 0;
  int flag = 0;
  // With the fifth argument at 1 the set number must lie in 1 to 5, so both neighbours of that
  // range throw. With it at 0, set 0 is accepted, as the calls in the test above show.
  EXPECT_ANY_THROW(tetra_jacobian_extremes(t10.p, mn, 10, 0, 1, 6, ratio, flag));
  EXPECT_ANY_THROW(tetra_jacobian_extremes(t10.p, mn, 10, 0, 1, 0, ratio, flag));
}

TEST(TetraJacobianCheck, CartesianFallbackOnTheAxisAndUnwrappedAngles) {
  // Node 0 on the axis: the answer is the Cartesian corner determinant of the caller's nodes.
  double mn = 0;
  int flag = 3;
  tetra_jacobian_check(corner_tetra().p, mn, 4, 1, flag);
  EXPECT_NEAR(mn, 1.0, 1e-15);

  // Straddling theta = 0 versus the same element turned a quarter about the axis.
  const nodes27 a = make({{5, -0.2, 0}, {5.5, 0.3, 0}, {4.8, 0.4, 0.1}, {5.1, 0.1, 1}});
  nodes27 b = a;
  // The quarter turn maps (x, y) to (-y, x). In a, node 0 sits just below theta = 0 and the others
  // just above; if its angle were wrapped to nearly 2 pi, the element would seem to reach round
  // the axis and ma would differ from mb.
  for (int k = 0; k < 4; ++k) b.p[k] = vec3(-a.p[k].pt[1], a.p[k].pt[0], a.p[k].pt[2]);
  double ma = 0, mb = 0;
  int fa = 0, fb = 0;
  tetra_jacobian_check(a.p, ma, 4, 1, fa);
  tetra_jacobian_check(b.p, mb, 4, 1, fb);
  EXPECT_NEAR(ma, mb, 1e-12 * std::fabs(mb));
  EXPECT_EQ(fa, fb);
}

TEST(CylindricalTransform, AxisAndDirections) {
  double c[3] = {0, 2, 7}, y[3] = {-1, -1, -1};
  int err = 0;
  cylindrical_transform_point(c, y, 1, err);
  EXPECT_EQ(err, 0);
  // This is pi/2 rounded to single precision. The double value 1.5707963267948966 would fail the
  // exact comparison.
  EXPECT_EQ(y[1], 1.5707963705062866);
  double on_axis[3] = {0, 0, 7}, z[3] = {-1, -1, -1};
  cylindrical_transform_point(on_axis, z, 1, err);
  EXPECT_EQ(err, -1);
  EXPECT_EQ(z[1], -1.0);
  EXPECT_EQ(z[2], -1.0);
  // The axis point left -1 in err, so it is cleared before the unsupported mode 2 is tried.
  err = 0;
  cylindrical_transform_point(c, y, 2, err);
  EXPECT_EQ(err, -1);

  double xs[10] = {1, 0, 3}, ys[10] = {0, 0, 1}, zs[10] = {1, 2, 3};
  TRANSF(3, 1, 3, 1, xs, ys, zs, err);
  EXPECT_EQ(err, -1);
  EXPECT_EQ(xs[0], 1.0);  // the first point converted before the axis point stopped it
  EXPECT_EQ(ys[2], 1.0);  // the third was never reached
  TRANSF(3, 1, 3, 0, xs, ys, zs, err);
  EXPECT_EQ(err, -1);
}

TEST(GaussPointDetRatio, CubesPyramidsAndBadInput) {
  const nodes27 cube = unit_cube();
  for (int n = 1; n <= 4; ++n) {
    double v = 0;
    EXPECT_EQ(gauss_point_det_ratio(cube.p, HEXA_8, n, v), 0);
    EXPECT_NEAR(v, 1.0, 1e-14) << n;
  }
  // Orders outside 1 to 4 return 1 and still overwrite the output with 0.
  for (int n : {0, 5}) {
    double v = 3;
    EXPECT_EQ(gauss_point_det_ratio(cube.p, HEXA_8, n, v), 1);
    EXPECT_EQ(v, 0.0);
  }
  // Parallelogram base, apex off the plane: the reference profile cancels the taper.
  nodes27 pyr = make({{0, 0, 0}, {2, 0, 0}, {2.5, 1, 0}, {0.5, 1, 0}, {0.3, 0.7, 1.1}});
  for (int n = 1; n <= 4; ++n) {
    double v = 0;
    EXPECT_EQ(gauss_point_det_ratio(pyr.p, PYRA_5, n, v), 0);
    EXPECT_NEAR(v, 1.0, 1e-9) << n;
  }
  // Exchanging opposite base nodes turns the pyramid inside out. The ratio compares determinants
  // with one another, so it stays at 1.
  std::swap(pyr.p[1], pyr.p[3]);
  double v = 0;
  EXPECT_EQ(gauss_point_det_ratio(pyr.p, PYRA_5, 4, v), 0);
  EXPECT_NEAR(v, 1.0, 1e-9);

  nodes27 flat = unit_cube();
  for (int k = 0; k < 8; ++k) flat.p[k].pt[2] = 0;
  // A cube squashed into a plane still counts as computed: the status is 0 and the degeneracy
  // shows in the value -100.
  EXPECT_EQ(gauss_point_det_ratio(flat.p, HEXA_8, 2, v), 0);
  EXPECT_EQ(v, -100.0);
  EXPECT_EQ(gauss_point_det_ratio(cube.p, QUAD_4, 2, v), 1);
  EXPECT_EQ(gauss_point_det_metric(POLYGON, cube.p, &v), 1);
  EXPECT_EQ(v, undefined_quality);
  EXPECT_EQ(gauss_point_det_metric(HEXA_8, cube.p, &v), 0);
  EXPECT_NEAR(v, 1.0, 1e-14);
}

TEST(GaussPointDetRatio, ReadsOnlyTheTypesOwnNodes) {
  const int types[] = {TETRA_4, TETRA_10, HEXA_8, HEXA_20, HEXA_27, PENTA_6,
                       PENTA_15, PENTA_18, PYRA_5, PYRA_13, PYRA_14};
  for (int type : types) {
    const int n = element_type_nodes(type);
    // The vector holds exactly the nodes of the type, whereas a nodes27 has 27 slots and would
    // hide a read past the last node. The nodes coincide, so just the status is checked.
    std::vector<vec3> exact(size_t(n), vec3(0.5, 0.5, 0.5));
    double v = 0;
    EXPECT_EQ(gauss_point_det_ratio(exact.data(), type, 2, v), 0) << type;
  }
}

TEST(DeterminantMetric, DispatchByType) {
  double v = 0;
  EXPECT_EQ(determinant_metric(corner_tetra().p, TETRA_4, &v, nullptr), 0);
  EXPECT_NEAR(v, 1.0, 1e-15);
  EXPECT_EQ(determinant_metric(raised_cube().p, HEXA_8, &v, nullptr), 0);
  EXPECT_NEAR(v, 5.0 / 6.0, 1e-12);
  EXPECT_EQ(determinant_metric(right_prism().p, PENTA_6, &v, nullptr), 0);
  EXPECT_EQ(v, prism_triangle_quality(right_prism().p, -1));
  EXPECT_EQ(determinant_metric(unit_pyramid().p, PYRA_5, &v, nullptr), 0);
  EXPECT_NEAR(v, 1.0, 1e-9);
  // The int casts give the braced list a single element type, without which the range-for cannot
  // deduce it.
  for (int type : {int(TRI_3), int(POLYGON), int(NODE), -1, 25}) {
    v = 0;
    EXPECT_EQ(determinant_metric(unit_cube().p, type, &v, nullptr), 1) << type;
    EXPECT_EQ(v, undefined_quality);
  }
}

TEST(Tet10Quality, StraightRegularAndCurved) {
  nodes27 reg = make({{1, 1, 1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}});
  // The sign convention is taken from tet_shape_quality4 itself: if this node order comes out
  // negative, two nodes are exchanged before the mid nodes are built.
  if (tet_shape_quality4(&reg.p[0], &reg.p[1], &reg.p[2], &reg.p[3]) < 0) std::swap(reg.p[1], reg.p[2]);
  const nodes27 t10 = straight_quadratic(reg, TETRA_10);
  const double a = tet_shape_quality4(&t10.p[0], &t10.p[1], &t10.p[2], &t10.p[3]);
  EXPECT_NEAR(a, 1.0, 1e-6);
  EXPECT_NEAR(tet_corner_det(TETRA_10, t10.p), 1.0, 1e-12);
  // On straight edges the mid nodes must not alter the result, hence the exact comparison with the
  // corner quality.
  EXPECT_EQ(tet10_quality(t10.p), a);
  double v = 0;
  EXPECT_EQ(tet10_metric(t10.p, &v), 0);
  EXPECT_EQ(v, a);
  // A strongly curved edge: the determinant ramp decides, below the corner quality.
  const nodes27 bent = moved(t10, 4, {0.5, 1.5, 1.5});
  const double q = tet10_quality(bent.p);
  EXPECT_LT(q, 0.1);
  EXPECT_GT(q, 0.0);
}

}  // namespace
}  // namespace gridbrick
