// The named metrics behind the registry rows: worked values, the types each covers, and the
// coordinate qualities built on them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "element_fixtures.h"
#include "quality/coords_quality.h"
#include "quality/determinant_metric.h"
#include "quality/face_warp.h"
#include "quality/hexa_face_metrics.h"
#include "quality/metric_registry.h"
#include "quality/pelmo_skew.h"
#include "quality/size_metrics.h"
#include "quality/warp_metrics.h"

namespace gridbrick {
namespace {

using namespace fixtures;

// value of the named registry row, or NAN when it answers 1 (then the marker is checked).
double metric(const char* name, const nodes27& e, int type, diag_context* ctx = nullptr) {
  metric_fn f = diag_metric_function(name);
  EXPECT_NE(f, nullptr) << name;
  // EXPECT_NE records the failure but carries on, so an unknown name has to return here before the
  // null pointer is called.
  if (!f) return NAN;
  // Starting from NAN exposes a metric that answers 0 without writing its result: the NAN is
  // handed back and fails the caller's EXPECT_NEAR, since a NAN difference is within no tolerance.
  double v = std::nan("7");
  // gtest holds one stderr capture at a time, so GetCapturedStderr must end this one before the
  // next call of metric. The captured text is dropped.
  testing::internal::CaptureStderr();
  const int r = f(e.p, type, &v, ctx);
  testing::internal::GetCapturedStderr();
  if (r == 1) {
    EXPECT_EQ(v, undefined_quality) << name;
    return NAN;
  }
  // An answer other than 0 or 1 is recorded as a failure here, yet v is still returned and
  // compared by the caller.
  EXPECT_EQ(r, 0) << name;
  return v;
}

nodes27 quad(std::initializer_list<vec3> pts) { return make(pts); }
nodes27 square() { return quad({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}); }
// Sides of length 1 with corners of 60 and 120 degrees. Both corners lie 30 degrees off a right
// angle, which gives the 2/3 expected for Skew and Equiangle Skewness: 60 / 90.
nodes27 rhombus60() {
  const double c = 0.5, s = std::sqrt(3.0) / 2;
  return quad({{0, 0, 0}, {1, 0, 0}, {1 + c, s, 0}, {c, s, 0}});
}
nodes27 equilateral() { return make({{0, 0, 0}, {1, 0, 0}, {0.5, std::sqrt(3.0) / 2, 0}}); }
nodes27 right_isosceles() { return make({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}); }
// Four alternate corners of a cube of side 2, so the six edges are equal at sqrt(8) and the volume
// is 8/3. Exchanging two nodes would turn the volume negative.
nodes27 regular_tetra() {
  return make({{1, 1, 1}, {-1, 1, -1}, {1, -1, -1}, {-1, -1, 1}});  // positive volume
}
// Exchanges the bottom and top faces node by node. The shape in space is unchanged but the
// numbering turns inside out, hence an Orientation of -1 and a Pelmo Skew of 1 for the mirrored
// cube.
nodes27 mirrored(const nodes27& hexa) {
  nodes27 m = hexa;
  for (int k = 0; k < 4; ++k) std::swap(m.p[k], m.p[k + 4]);
  return m;
}
// Moves the top face sideways by one edge length, so the upright edges lean at 45 degrees. The
// sine of that angle, sqrt(0.5), is the Skew expected below.
nodes27 sheared_cube() {
  nodes27 e = unit_cube();
  for (int k = 4; k < 8; ++k) e.p[k].pt[0] += 1.0;
  return e;
}
// The top face of a 2 by 2 by 1 box is halved about its centre: 0.5 + 0.5 * x takes 0 to 0.5 and 2
// to 1.5. The base has area 4 and the top area 1, hence the 4.0 expected of Taper and Opp. Face
// Area Ratio.
nodes27 frustum() {
  nodes27 e = box(2, 2, 1);
  for (int k = 4; k < 8; ++k) e.p[k] = vec3(0.5 + 0.5 * e.p[k].pt[0], 0.5 + 0.5 * e.p[k].pt[1], 1);
  return e;
}

struct worked_case {
  const char* metric;
  // A plain function pointer, so a row can name a fixture or hold a lambda, but that lambda must
  // capture nothing. The element is built when its row is run.
  nodes27 (*element)();
  int type;
  double expected;  // NAN: undefined
  // Largest absolute difference from expected. 0 demands an exact result, and the field is not
  // read when expected is NAN.
  double tolerance;
};

// The scale of a metric can change with the element type. Aspect ratio of the 1 by 1 by 4 box is
// shortest over longest edge, 0.25, whereas the prism row expects sqrt(2), above 1. Element
// stretch of the 1 by 2 by 4 box is sqrt(3) times the shortest edge over the longest diagonal:
// sqrt(3) * 1 / sqrt(1 + 4 + 16) = sqrt(3 / 21).
TEST(NamedMetrics, WorkedValues) {
  const double nan = NAN;
  // Degenerate input is not treated alike across the rows. Max ratio, Taper and Quadratic dev
  // answer 1000 for a zero length, and Max ratio also stops at 1000 when the true ratio is 10000,
  // while Aspect ratio of a hexahedron shrunk to a point and Mid node of a bar shrunk to a point
  // are undefined. Mid node of a bar with its middle at 0.25 is 0.25 / 0.5 = 0.5. Mid node Angle
  // with the middle raised by 0.5 over a half length of 0.5 is atan(1), 45 degrees.
  const worked_case cases[] = {
      {"Skew", unit_cube, HEXA_8, 1.0, 1e-12},
      {"Skew", sheared_cube, HEXA_8, std::sqrt(0.5), 1e-12},
      {"Skew", square, QUAD_4, 1.0, 1e-12},
      {"Skew", rhombus60, QUAD_4, 2.0 / 3.0, 1e-9},
      {"Skew", equilateral, TRI_3, 1.0, 1e-6},
      {"Skew", corner_tetra, TETRA_4, nan, 0},
      {"Orientation", unit_cube, HEXA_8, 1.0, 0},
      {"Orientation", [] { return mirrored(unit_cube()); }, HEXA_8, -1.0, 0},
      {"Orientation", [] { return moved(unit_cube(), 4, {0.5, 0.5, 0}); }, HEXA_8, 0.0, 0},
      {"Equiangle Skewness", unit_cube, HEXA_8, 1.0, 1e-12},
      {"Equiangle Skewness", rhombus60, QUAD_4, 2.0 / 3.0, 1e-9},
      {"Equiangle Skewness", regular_tetra, TETRA_4, 1.0, 1e-9},
      {"Max angle", unit_cube, HEXA_8, 90.0, 1e-9},
      {"Min angle", unit_cube, HEXA_8, 90.0, 1e-9},
      {"Max ortho", unit_cube, HEXA_8, 0.0, 1e-9},
      {"Max dihedral angle", unit_cube, HEXA_8, 90.0, 1e-9},
      {"Max dihedral angle", regular_tetra, TETRA_4, std::acos(1.0 / 3) * 180 / M_PI, 1e-6},
      {"Aspect ratio", unit_cube, HEXA_8, 1.0, 1e-12},
      {"Aspect ratio", [] { return box(1, 1, 4); }, HEXA_8, 0.25, 1e-12},
      {"Aspect ratio", [] { nodes27 e = unit_cube(); for (auto& p : e.p) p = vec3(2, 2, 2); return e; }, HEXA_8, nan, 0},
      {"Aspect ratio", equilateral, TRI_3, 1.0000004, 1e-6},
      {"Aspect ratio", right_prism, PENTA_6, std::sqrt(2.0), 1e-12},  // its "Max ratio": cap sides 1 and sqrt 2
      {"Max ratio", square, QUAD_4, 1.0, 1e-12},
      {"Max ratio", [] { return quad({{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}}); }, QUAD_4, 2.0, 1e-12},
      {"Max ratio", [] { return quad({{0, 0, 0}, {0, 0, 0}, {2, 1, 0}, {0, 1, 0}}); }, QUAD_4, 1000.0, 0},
      {"Max ratio", [] { return make({{0, 0, 0}, {1e4, 0, 0}, {1e4, 1, 0}}); }, TRI_3, 1000.0, 0},
      {"Min side (Quad Optimized)", [] { return quad({{0, 0, 0}, {1, 0, 0}, {1.5, 3, 0}, {-0.5, 3, 0}}); }, QUAD_4, 1.1, 1e-12},
      {"Min side (Quad Optimized)", [] { return quad({{0, 0, 0}, {1, 0, 0}, {1.025, 3, 0}, {-0.025, 3, 0}}); }, QUAD_4, 1.05, 1e-12},
      {"Min side (Quad Optimized)", right_isosceles, TRI_3, 1.0, 1e-12},
      {"Max side", [] { return make({{0, 0, 0}, {2, 0, 0}, {1, 0, 0}}); }, BAR_3, 2.0, 1e-12},
      {"Max length", unit_cube, HEXA_8, std::sqrt(3.0), 1e-12},
      {"X size", [] { return make({{1, 0, 0}, {1, 5, 0}, {1, 2, 7}}); }, TRI_3, 0.0, 0},
      {"Z size", [] { return box(1, 2, 3); }, HEXA_8, 3.0, 0},
      {"Max warp", square, QUAD_4, 0.0, 1e-12},
      {"Max warpgls", square, QUAD_4, 0.0, 1e-12},
      {"Max warp", unit_cube, HEXA_8, 0.0, 1e-12},
      {"Max warpgls", unit_cube, HEXA_8, 0.0, 1e-12},
      {"Max warpgls", [] { return quad({{0, 0, 0}, {0, 0, 0}, {1, 1, 0}, {0, 1, 0}}); }, QUAD_4, nan, 0},
      {"Max warpgls", unit_pyramid, PYRA_5, nan, 0},
      {"Taper", unit_cube, HEXA_8, 1.0, 1e-12},
      {"Taper", [] { return box(1, 2, 3); }, HEXA_8, 1.0, 1e-12},
      {"Taper", frustum, HEXA_8, 4.0, 1e-12},
      {"Taper", [] { return quad({{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}}); }, QUAD_4, 1.0, 1e-12},
      {"Taper", [] { return quad({{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 0, 0}}); }, QUAD_4, 1000.0, 0},
      {"Taper", [] { return quad({{0, 0, 0}, {3, 0, 0}, {2, 1, 0}, {1, 1, 0}}); }, QUAD_4, 3.0, 1e-12},
      {"Taper", [] { return quad({{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}}); }, QUAD_4, 1000.0, 0},
      {"Quadratic dev", [] { return make({{0, 0, 0}, {1, 0, 0}, {0.3, 0, 0}}); }, BAR_3, 0.0, 1e-12},
      {"Quadratic dev", [] { return make({{0, 0, 0}, {1, 0, 0}, {0.5, 0.1, 0}}); }, BAR_3, 0.1, 1e-12},
      {"Quadratic dev", [] { return make({{0, 0, 0}, {0, 0, 0}, {0.5, 0.1, 0}}); }, BAR_3, 1000.0, 0},
      {"Quadratic dev", [] { return straight_quadratic(corner_tetra(), TETRA_10); }, TETRA_10, nan, 0},
      {"Hex. Face Aspect Ratio", unit_cube, HEXA_8, 1.0, 1e-12},
      {"Hex. Face Aspect Ratio", [] { return box(1, 2, 4); }, HEXA_8, 0.25, 1e-12},
      {"Hex. Face Distortion", [] { return box(1, 2, 4); }, HEXA_8, 1.0, 1e-12},
      {"Hex. Face Distortion", [] { nodes27 e = box(1, 2, 4); for (auto& p : e.p) p.pt[2] = 0; return e; }, HEXA_8, nan, 0},
      {"Opp. Face Area Ratio", frustum, HEXA_8, 4.0, 1e-12},
      {"Opp. Face Parallelism", unit_cube, HEXA_8, 1.0, 1e-12},
      {"Ford", equilateral, TRI_3, 31.0, 0},
      {"Ford", square, QUAD_4, 31.0, 0},
      {"Ford", right_isosceles, TRI_3, 28.0, 0},
      {"Ford", [] { return quad({{0, 0, 0}, {5, 0, 0}, {5, 1, 0}, {0, 1, 0}}); }, QUAD_4, 32.0 - 4.0 / 3.0, 1e-12},
      {"Ford", [] { return straight_quadratic(equilateral(), TRI_6); }, TRI_6, nan, 0},
      {"Element stretch", unit_cube, HEXA_8, 1.0, 1e-12},
      {"Element stretch", [] { return box(1, 2, 4); }, HEXA_8, std::sqrt(3.0 / 21.0), 1e-12},
      {"Element stretch", regular_tetra, TETRA_4, 1.0, 1e-12},
      {"Element stretch", equilateral, TRI_3, 1.0, 1e-12},
      {"Element stretch", square, QUAD_4, 1.0, 1e-12},
      {"Element stretch", [] { return make({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}); }, TETRA_4, 0.0, 0},  // no inradius
      {"Element stretch", [] { return make({{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}}); }, TETRA_4, nan, 0},
      {"Prism thickness", [] { nodes27 e = right_prism(); for (int k = 3; k < 6; ++k) e.p[k].pt[2] = 2; return e; }, PENTA_6, 2.0, 1e-12},
      {"Mid node", [] { return make({{0, 0, 0}, {1, 0, 0}, {0.25, 0, 0}}); }, BAR_3, 0.5, 1e-12},
      {"Mid node", [] { return make({{0, 0, 0}, {1, 0, 0}, {0, 0, 0}}); }, BAR_3, 0.0, 1e-12},
      {"Mid node", [] { return straight_quadratic(equilateral(), TRI_6); }, TRI_6, 1.0, 1e-12},
      {"Mid node", [] { return make({{0, 0, 0}, {1, 0, 0}, {0.5, 0.5, 0}}); }, BAR_3, 1.0, 1e-12},
      {"Mid node", [] { return make({{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}); }, BAR_3, nan, 0},
      {"Mid node", equilateral, TRI_3, nan, 0},
      {"Mid node Angle", [] { return make({{0, 0, 0}, {1, 0, 0}, {0.5, 0.5, 0}}); }, BAR_3, 45.0, 1e-9},
      {"Mid node Angle", [] { return straight_quadratic(equilateral(), TRI_6); }, TRI_6, 0.0, 1e-6},
      {"Mid node Angle", [] { return make({{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}); }, BAR_3, 0.0, 0},
      {"Mid node Angle", unit_cube, HEXA_8, nan, 0},
      {"Tetra Special", regular_tetra, TETRA_4, std::sqrt(1.5), 1e-12},
      {"Tetra Special", [] { return make({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}); }, TETRA_4, nan, 0},
      {"Tetra Special", unit_cube, HEXA_8, nan, 0},
      {"Distortion", [] { return box(1, 2, 3); }, HEXA_8, 1.0, 1e-12},
      {"Distortion", corner_tetra, TETRA_4, nan, 0},
      {"Pelmo Skew", unit_cube, HEXA_8, 1.3057e-10, 1e-13},
      {"Pelmo Skew", [] { return mirrored(unit_cube()); }, HEXA_8, 1.0, 0},
      {"Pelmo Skew", [] { return make({{0, 0, 0}, {1, 0, 0}, {1.3, 1, 0}, {0.3, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1.3, 1, 1}, {0.3, 1, 1}}); }, HEXA_8, 0.18555, 1e-5},
      {"Pelmo Skew", regular_tetra, TETRA_4, 0.0, 1e-12},
      {"Pelmo Skew", corner_tetra, TETRA_4, 0.5, 1e-12},
      {"Pelmo Skew", [] { nodes27 e = corner_tetra(); std::swap(e.p[1], e.p[2]); return e; }, TETRA_4, 1.0, 0},
      {"Pelmo Skew", equilateral, TRI_3, 0.0, 1e-12},
      {"Pelmo Skew", right_isosceles, TRI_3, 0.23019964108049895, 1e-15},
      {"Pelmo Skew", [] { return make({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}); }, TRI_3, 1.0, 0},
      {"Pelmo Skew", rhombus60, QUAD_4, 0.3333333334, 1e-9},
      {"Pelmo Skew", square, QUAD_4, 1.3057e-10, 1e-12},
      {"Pelmo Skew", [] { return moved(unit_pyramid(), 4, {0.5, 0.5, 0}); }, PYRA_5, 1.0, 0},
      {"Pelmo Skew", [] { return straight_quadratic(corner_tetra(), TETRA_10); }, TETRA_10, 0.5, 1e-12},
      {"Pelmo Skew", [] { return straight_quadratic(unit_cube(), HEXA_27); }, HEXA_27, 1.3057e-10, 1e-13},
      {"Pelmo Skew", [] { return make({{0, 0, 0}, {1, 0, 0}}); }, BAR_2, nan, 0},
  };
  for (const worked_case& c : cases) {
    const nodes27 e = c.element();
    const double v = metric(c.metric, e, c.type);
    const std::string what = std::string(c.metric) + " of a " + element_type_name(c.type);
    // NAN compares unequal to itself, so undefined rows need their own test. The marker behind an
    // answer of 1 was already checked inside metric.
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(v)) << what << " gave " << v;
    } else {
      EXPECT_NEAR(v, c.expected, c.tolerance) << what;
    }
  }
}

TEST(NamedMetrics, TypesWithoutTheMeasureAreUndefinedNeverSilent) {
  // The 27-node form gives the types with many nodes, such as PYRA_13, coordinates to read, so an
  // answer of 1 comes from the type and not from the geometry.
  const nodes27 cube = straight_quadratic(unit_cube(), HEXA_27);
  const struct {
    const char* metric;
    int type;
  } cases[] = {
      {"Max angle", MIXED},       {"Max angle", NODE},      {"Min angle", POLYGON},   {"Max ortho", NODE},
      {"Min ortho", MIXED},       {"Max orthogls", POLYGON}, {"Max ratio", MIXED},    {"Max ratio", NODE},
      {"Max side", MIXED},        {"Min side", NODE},       {"Min side (Quad Optimized)", MIXED},
      {"Aspect ratio", MIXED},    {"Max dihedral angle", PYRA_13}, {"Max dihedral angle", QUAD_4},
      {"X size", MIXED},          {"Y size", POLYGON},      {"Quality", QUAD_4_X},    {"Max warp", TETRA_4},
      {"Taper", PENTA_6},         {"Equiangle Skewness", PYRA_5}, {"Orientation", QUAD_4},
      {"Max angle", 25},          {"Max length", -1},
  };
  for (const auto& c : cases) {
    // A starting value that is no marker, so the second check proves that the row wrote
    // undefined_quality. The row is called directly because metric would fold the answer into NAN.
    double v = 123.0;
    EXPECT_EQ(diag_metric_function(c.metric)(cube.p, c.type, &v, nullptr), 1) << c.metric << " type " << c.type;
    EXPECT_EQ(v, undefined_quality) << c.metric << " type " << c.type;
  }
}

TEST(NamedMetrics, StraightQuadraticsScoreAsTheirCorners) {
  // Each entry pairs a corner-only element with the quadratic type it is raised to. The mid nodes
  // lie on the straight edges, so the angles at the corners stay the same.
  const struct {
    nodes27 linear;
    int linear_type, type;
  } cases[] = {
      {corner_tetra(), TETRA_4, TETRA_10}, {box(1, 2, 3), HEXA_8, HEXA_20}, {box(1, 2, 3), HEXA_8, HEXA_27},
      {right_isosceles(), TRI_3, TRI_6},   {rhombus60(), QUAD_4, QUAD_8},   {rhombus60(), QUAD_4, QUAD_9},
  };
  for (const char* name : {"Equiangle Skewness", "Max angle", "Min angle", "Max ortho", "Min ortho"}) {
    for (const auto& c : cases) {
      const double lin = metric(name, c.linear, c.linear_type);
      // A NAN on either side fails this check, so the five metrics must be defined for both types
      // of a pair as well as agree.
      EXPECT_NEAR(metric(name, straight_quadratic(c.linear, c.type), c.type), lin, 1e-9)
          << name << " of a " << element_type_name(c.type);
    }
  }
}

TEST(NamedMetrics, QuadraticHexahedronAspectRunsThroughItsMidNodes) {
  nodes27 e = straight_quadratic(box(1, 1, 4), HEXA_20);
  // Straight mid nodes add no length, so the result is that of the 8-node box: 1 / 4.
  EXPECT_NEAR(metric("Aspect ratio", e, HEXA_20), 0.25, 1e-12);
  e.p[12] = vec3(0.5, 0, 2);  // bends the vertical edge 0-4: 0.5 + sqrt(0.25 + 4) + ... longer
  // The two halves of the bent edge measure sqrt(0.25 + 4) = 2.06 each, 4.12 together, so the
  // ratio falls to about 1 / 4.12 = 0.243. Measuring from corner to corner would still give 0.25.
  EXPECT_LT(metric("Aspect ratio", e, HEXA_20), 0.25);
  // With the 20 nodes in one point the longest edge is zero and there is no ratio to form, so the
  // metric must answer undefined rather than divide.
  for (auto& p : e.p) p = vec3(1, 1, 1);
  EXPECT_TRUE(std::isnan(metric("Aspect ratio", e, HEXA_20)));
}

TEST(NamedMetrics, WarpMarksAHexahedronFoldedBeyondARightAngle) {
  nodes27 folded = unit_cube();
  folded.p[6] = vec3(0, 0, 0.5);  // the top face folds back over itself
  for (const char* name : {"Max warp", "Max warpgls"}) {
    diag_context ctx;
    node_map_init(&ctx);
    ctx.aux = 0;
    const double v = metric(name, folded, HEXA_8, &ctx);
    // The mark must agree with the value whichever way it falls: aux becomes 1 when the warp
    // passes 90 degrees and keeps its 0 otherwise.
    if (v > 90.0) {
      EXPECT_EQ(ctx.aux, 1) << name;
    } else {
      EXPECT_EQ(ctx.aux, 0) << name;
    }
    diag_context flat;
    node_map_init(&flat);
    // 7 is neither the cleared nor the set state, so it shows that an unwarped cube leaves aux
    // alone. A caller that reuses a context must reset aux itself, or an earlier mark stays.
    flat.aux = 7;
    (void)metric(name, unit_cube(), HEXA_8, &flat);
    EXPECT_EQ(flat.aux, 7) << name << " never clears the mark";
  }
  double v = 0;
  diag_context ctx;
  node_map_init(&ctx);
  ctx.aux = 0;
  // The loop above accepts either outcome. This call pins down that Max warp of the folded cube
  // does exceed 90 degrees, so the branch that sets the mark is really taken.
  ASSERT_EQ(diag_metric_function("Max warp")(folded.p, HEXA_8, &v, &ctx), 0);
  EXPECT_GT(v, 90.0);
  EXPECT_EQ(ctx.aux, 1);
}

TEST(NamedMetrics, NonFiniteWarpIsUndefinedNotAnAbort) {
  // The four types read the same node array, and node 0 is a corner of each, so one infinite
  // coordinate reaches them all.
  for (int type : {QUAD_4, HEXA_8, PENTA_6, PYRA_5}) {
    nodes27 e = straight_quadratic(unit_cube(), HEXA_27);
    // An infinite coordinate becomes NAN once infinities are subtracted or divided by each other.
    // The metric has to answer 1 with the marker instead of passing that on.
    e.p[0].pt[2] = INFINITY;
    double v = 0;
    EXPECT_EQ(diag_metric_function("Max warp")(e.p, type, &v, nullptr), 1) << element_type_name(type);
    EXPECT_EQ(v, undefined_quality);
  }
}

TEST(HexaFaceKernels, MeasuresFlagsAndSelectors) {
  auto axes = [](const nodes27& cyclic, double x[8], double y[8], double z[8]) {
    // The fixtures number a face around its rim, while the kernel is fed rows: slot 2 takes node 3
    // and slot 3 takes node 2, and likewise 6 and 7 on top. Without the exchange the faces would
    // be crossed like a bow tie.
    const int order[8] = {0, 1, 3, 2, 4, 5, 7, 6};
    for (int c = 0; c < 8; ++c) {
      x[c] = cyclic.p[order[c]].pt[0];
      y[c] = cyclic.p[order[c]].pt[1];
      z[c] = cyclic.p[order[c]].pt[2];
    }
  };
  double x[8], y[8], z[8], m[4];
  int flags[4];
  axes(box(1, 2, 4), x, y, z);
  hexa_face_metrics(0, 1, x, y, z, &m[0], &m[1], &m[2], &m[3], flags);
  // With flags of 0 or 1, a sum of 4 means that the four measures were all found.
  EXPECT_EQ(flags[0] + flags[1] + flags[2] + flags[3], 4);
  // Longest over shortest edge, 4 / 1. The registry row Hex. Face Aspect Ratio reports the
  // reciprocal, 0.25, for the same box.
  EXPECT_DOUBLE_EQ(m[0], 4.0);
  EXPECT_DOUBLE_EQ(m[1], 1.0);
  EXPECT_DOUBLE_EQ(m[2], 1.0);
  EXPECT_DOUBLE_EQ(m[3], 1.0);
  // 1 * 2 * 4 = 8, the volume of the box.
  EXPECT_DOUBLE_EQ(hexa_divergence_volume(1, x, y, z), 8.0);
  axes(unit_cube(), x, y, z);
  hexa_face_metrics(2, 0, x, y, z, &m[0], &m[1], &m[2], &m[3], flags);
  EXPECT_EQ(flags[1], 1);
  EXPECT_DOUBLE_EQ(m[1], -1.0);
  for (int selector : {5, -1}) {
    // The flags start at 1 so that a selector outside the range must actively clear them. The
    // measures themselves are not looked at here.
    int f[4] = {1, 1, 1, 1};
    hexa_face_metrics(selector, 1, x, y, z, &m[0], &m[1], &m[2], &m[3], f);
    EXPECT_EQ(f[0] + f[1] + f[2] + f[3], 0);
  }
  // A collapsed face in either place of an opposite pair: no ratio, no cosine, no infinity.
  for (int collapse_top : {0, 1}) {
    nodes27 e = unit_cube();
    // Shrinks the bottom face (nodes 0 to 3) or the top face (4 to 7) to its centre. The opposite
    // face keeps its area, so the cell becomes a pyramid with one zero area in the pair.
    for (int k = 0; k < 4; ++k) e.p[k + 4 * collapse_top] = vec3(0.5, 0.5, collapse_top);
    axes(e, x, y, z);
    // -5 marks an output as unwritten. A measure whose flag is 0 must leave its output alone, so a
    // caller has to read the flag before the value.
    double r[4] = {-5, -5, -5, -5};
    hexa_face_metrics(0, 1, x, y, z, &r[0], &r[1], &r[2], &r[3], flags);
    EXPECT_EQ(flags[2], 0) << collapse_top;
    EXPECT_EQ(flags[3], 0) << collapse_top;
    EXPECT_EQ(r[2], -5);
    EXPECT_EQ(r[3], -5);
  }
}

TEST(PelmoSkew, ToleranceDecidesWhetherATinyTetrahedronHasACircumsphere) {
  nodes27 tiny = corner_tetra();
  for (auto& p : tiny.p) p = p * 1e-7;  // volume 1.7e-22, below the default 1e-19
  // Without a circumsphere the tetrahedron gets the worst score, 1.0, although its shape is that
  // of corner_tetra.
  EXPECT_EQ(metric("Pelmo Skew", tiny, TETRA_4), 1.0);
  set_skew_tolerance(1e-12);
  // Skew does not depend on size, so the value matches the full-size corner. Its volume is 1/6 and
  // its circumradius sqrt(3) / 2, and a regular tetrahedron in that sphere has volume 1/3, so the
  // skew is 1 - (1/6) / (1/3) = 0.5.
  EXPECT_NEAR(metric("Pelmo Skew", tiny, TETRA_4), 0.5, 1e-9);
  // The tolerance outlives the call and applies to later metrics, so it is put back for the tests
  // that follow. The checks above are EXPECT and not ASSERT, so a failure there still reaches this
  // line.
  set_skew_tolerance(1e-7);
}

TEST(PelmoSkew, AnInvertedCellFarFromTheOriginStaysInRange) {
  nodes27 e = corner_tetra();
  // Exchanging nodes 1 and 2 makes the volume negative. At the scale of 1e15 it is about -1.7e44,
  // where rounding errors are huge in absolute terms.
  std::swap(e.p[1], e.p[2]);
  for (auto& p : e.p) p = p * 1e15;
  const double v = metric("Pelmo Skew", e, TETRA_4);
  // Only the range is required, not the exact 1.0 that the unit-size inverted tetrahedron scores
  // in the table. A NAN would fail both comparisons.
  EXPECT_GE(v, 0.0);
  EXPECT_LE(v, 1.0);
}

TEST(SideKernel, PairsOfTheExtremeSidesWithinCapacity) {
  int pairs[8][2];
  int count = 0;
  double v = 0;
  ASSERT_EQ(element_extreme_side(unit_cube().p, HEXA_8, &v, 1, 0, pairs, &count, 8), 0);
  EXPECT_DOUBLE_EQ(v, 1.0);
  EXPECT_EQ(count, 8) << "twelve equal edges, room for eight";
  const int p01[2] = {1, 0};
  // The list is full at this point, so the search for a held pair must come before the test for
  // room. The other order would answer 1 for a pair that is already there.
  EXPECT_EQ(side_pair_add(p01, &count, pairs, 8), 0) << "already held in the other order";
  const int p99[2] = {9, 9};
  // A new pair that finds no room answers 1 and leaves the count at 8, so nothing is written past
  // the array.
  EXPECT_EQ(side_pair_add(p99, &count, pairs, 8), 1);
  EXPECT_EQ(count, 8);
  count = 0;
  const nodes27 r = quad({{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}});
  // The fourth argument, 0 here, picks the shortest side: 1.0 for the 2 by 1 rectangle, not 2.0.
  ASSERT_EQ(element_extreme_side(r.p, QUAD_4, &v, 0, 0, pairs, &count, 8), 0);
  EXPECT_DOUBLE_EQ(v, 1.0);
  ASSERT_EQ(count, 2);
  // The two short sides run from node 1 to 2 and from node 3 to 0. They are stored in the order of
  // the walk around the element.
  EXPECT_EQ(pairs[0][0], 1);
  EXPECT_EQ(pairs[1][0], 3);
}

// The coordinate qualities combine registry metrics by fixed rules; check them against the
// metrics they are made of on elements whose determinant lies below, inside and at 1.
TEST(CoordsQuality, CombinationsFollowTheirComponents) {
  const struct {
    nodes27 e;
    int type;
  } cases[] = {
      {corner_tetra(), TETRA_4}, {raised_cube(), HEXA_8}, {pulled_cube(), HEXA_8}, {unit_pyramid(), PYRA_5},
      {rhombus60(), QUAD_4},
  };
  // Squeezes inverted elements into the lowest tenth: -1 gives 0, -0.5 gives 0.05, 0 gives 0.1 and
  // 1 gives 1. The two branches meet at 0.1, and a NAN takes the second one and stays NAN, so an
  // undefined determinant is still recognised by both.
  auto mapped = [](double d) { return d < 0 ? (d + 1) * 0.1 : 0.1 + 0.9 * d; };
  // NAN passes through, as both comparisons are false for it. If both components were undefined
  // the expected value would be NAN and the check would fail, so the elements chosen need at least
  // one defined component per pair.
  auto clamp01 = [](double x) { return x < 0 ? 0.0 : (x > 1 ? 1.0 : x); };
  // NAN marks an undefined component: the other one decides alone
  auto both = [&](double a, double b) { return clamp01(std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b)); };
  for (const auto& c : cases) {
    const double det = metric("Determinant", c.e, c.type);
    const double asp = metric("Aspect ratio", c.e, c.type);
    const double skew = metric("Pelmo Skew", c.e, c.type);
    const double eq = metric("Equiangle Skewness", c.e, c.type);
    // -9 lies outside the range of 0 to 1, so a function that answers 0 without writing is caught.
    double v = -9;
    ASSERT_EQ(coords_det_aspect_quality(c.e.p, c.type, &v), 0);
    EXPECT_DOUBLE_EQ(v, both(mapped(det), asp)) << element_type_name(c.type);
    ASSERT_EQ(coords_skew_quality(c.e.p, c.type, &v), 0);
    EXPECT_DOUBLE_EQ(v, clamp01(1 - skew));
    ASSERT_EQ(coords_det_skew_quality(c.e.p, c.type, &v), 0);
    EXPECT_DOUBLE_EQ(v, both(mapped(det), 1 - skew));
    ASSERT_EQ(coords_skew_aspect_quality(c.e.p, c.type, &v), 0);
    EXPECT_DOUBLE_EQ(v, both(1 - skew, asp));
    ASSERT_EQ(coords_equiangle_aspect_quality(c.e.p, c.type, &v), 0);
    // Equiangle Skewness is undefined for PYRA_5, so for the pyramid the aspect ratio decides
    // alone.
    EXPECT_DOUBLE_EQ(v, both(eq, asp)) << element_type_name(c.type);
  }
  // pulled_cube is inverted at node 6: its determinant is negative and maps below 0.1
  EXPECT_LT(metric("Determinant", pulled_cube(), HEXA_8), 0.0);
  double v = 5;
  // Null nodes are refused in two ways: coords_determinant leaves the output as it was, while
  // coords_skew_aspect_quality sets it to 0. Callers must go by the answer of 1, not by the value.
  EXPECT_EQ(coords_determinant(nullptr, HEXA_8, &v), 1);
  EXPECT_EQ(v, 5);
  EXPECT_EQ(coords_skew_aspect_quality(nullptr, HEXA_8, &v), 1);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(coords_skew_quality(unit_cube().p, POLYGON, &v), 1);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(coords_skew_quality(regular_tetra().p, TETRA_4, &v), 0);
  EXPECT_NEAR(v, 1.0, 1e-12);
}

TEST(CoordsQuality, CompositeQualityByType) {
  // prisms with a top cap shifted or turned: the smaller of determinant and side warp counts
  bool warp_decided = false;
  double v = 0, d = 0;
  for (double t : {0.05, 0.3, 0.8}) {
    nodes27 prism = right_prism();  // the cap turned by t at height 0.2: a thin twisted prism
    const double c = std::cos(t), s = std::sin(t);
    for (int k = 3; k < 6; ++k) {
      // (1/3, 1/3) is the centroid of the triangular cap, so the turn twists the prism without
      // shifting the cap sideways.
      const vec3 q = prism.p[k] - vec3(1.0 / 3, 1.0 / 3, 0);
      prism.p[k] = vec3(1.0 / 3 + c * q.pt[0] - s * q.pt[1], 1.0 / 3 + s * q.pt[0] + c * q.pt[1], 0.2);
    }
    ASSERT_EQ(composite_quality(prism.p, PENTA_6, &v, nullptr), 0);
    ASSERT_EQ(determinant_metric(prism.p, PENTA_6, &d, nullptr), 0);
    const double warp = prism_side_warp(prism.p, -1);
    EXPECT_DOUBLE_EQ(v, std::min(d, warp)) << t;
    // At one of the three angles or more the warp must be the smaller value. Otherwise the minimum
    // would equal the determinant throughout and the warp term could be missing unnoticed.
    warp_decided = warp_decided || warp < d;
    // d is reused as the output here, which works only because the comparisons with the
    // determinant are already done.
    ASSERT_EQ(coords_composite_quality(prism.p, PENTA_6, &d), 0);
    EXPECT_DOUBLE_EQ(d, v);
  }
  EXPECT_TRUE(warp_decided);
  // Outside the prisms a single metric decides: the determinant for the hexahedron and the aspect
  // ratio for the tetrahedron.
  ASSERT_EQ(composite_quality(unit_cube().p, HEXA_8, &v, nullptr), 0);
  EXPECT_DOUBLE_EQ(v, metric("Determinant", unit_cube(), HEXA_8));
  ASSERT_EQ(composite_quality(corner_tetra().p, TETRA_4, &v, nullptr), 0);
  EXPECT_DOUBLE_EQ(v, metric("Aspect ratio", corner_tetra(), TETRA_4));
  for (int type : {NODE, BAR_2, MIXED, POLYGON, TRI_3_X}) {
    // Reset before each type, so the marker must be written anew and cannot be left from the type
    // before.
    v = 3;
    EXPECT_EQ(composite_quality(unit_cube().p, type, &v, nullptr), 1);
    EXPECT_EQ(v, undefined_quality);
  }
  v = 3;
  // Null nodes answer 1 like an unsupported type, but the output keeps its 3 instead of receiving
  // the marker.
  EXPECT_EQ(composite_quality(nullptr, HEXA_8, &v, nullptr), 1);
  EXPECT_EQ(v, 3);
}

}  // namespace
}  // namespace gridbrick
