// Face orthogonality, face warp and the hexahedron and prism quality kernel.
#include <gtest/gtest.h>

#include <cmath>

#include "element_fixtures.h"
#include "quality/ortho_warp.h"
#include "quality/solid_quality.h"

namespace gridbrick {
namespace {

using namespace fixtures;

// Measures cubes and prisms distorted by known amounts and compares orthogonality, warp and
// combined quality with hand-worked values. The measuring functions with an output pointer return
// 0 and write the result through it, so tests often preset that variable to a value the function
// should replace. The orientation flag is shared state, switched on and off again within one test.
// The cube built here leans by 0.5 over a height of sqrt(3)/2, which gives its top and bottom
// faces corners of 60 and 120 degrees.
nodes27 sheared_cube() {
  const double h = std::sqrt(3.0) / 2;
  return make({{0, 0, 0}, {1, 0, 0}, {1.5, h, 0}, {0.5, h, 0}, {0, 0, 1}, {1, 0, 1}, {1.5, h, 1}, {0.5, h, 1}});
}

// In the reflex row corner 2 moves to (0.3, 0.3). The edges there enclose 136.4 degrees on the
// outer side, so the inner angle is 223.6 and the deviation from 90 is 133.6. The sheared cube
// deviates by 90 - 60 = 30.
TEST(HexaOrthogonality, WorkedDeviations) {
  struct row {
    const char* name;
    nodes27 e;
    // A NaN sine skips the exact comparison; the reflex case is checked for its sign alone after
    // the loop.
    double sine, degrees, tol;
  } rows[] = {
      {"cube", unit_cube(), 1.0, 0.0, 1e-12},
      {"sheared", sheared_cube(), std::sqrt(3.0) / 2, 30.0, 1e-9},
      {"reflex", moved(unit_cube(), 2, {0.3, 0.3, 0}), NAN, 133.6, 0.05},
      {"coincident", moved(unit_cube(), 1, {0, 0, 0}), 0.0, 90.0, 1e-12},
  };
  for (const row& c : rows) {
    if (!std::isnan(c.sine)) {
      EXPECT_NEAR(hexa_face_ortho_sine(c.e.p), c.sine, c.tol) << c.name;
    }
    double v = -1;
    EXPECT_EQ(hexa_max_ortho_deviation(c.e.p, &v), 0);
    EXPECT_NEAR(v, c.degrees, c.tol) << c.name;
  }
  EXPECT_LT(hexa_face_ortho_sine(moved(unit_cube(), 2, {0.3, 0.3, 0}).p), 0.0);
}

TEST(HexaOrthogonality, ReversedOrientationKeepsTheCube) {
  set_orientation_reversed(1);
  double v = -1;
  EXPECT_EQ(hexa_max_ortho_deviation(unit_cube().p, &v), 0);
  // The flag is cleared before the result is judged, so a failed check cannot leave it set for
  // later tests.
  set_orientation_reversed(0);
  EXPECT_NEAR(v, 0.0, 1e-12);
  EXPECT_FALSE(set_orientation_reversed(0x100));  // only the low byte counts
  EXPECT_FALSE(orientation_reversed());
}

TEST(QualityToDegrees, ThreeBranches) {
  EXPECT_NEAR(quality_to_degrees(ANGLE_ORTHOGONALITY, 1.0), 0.0, 1e-12);
  EXPECT_NEAR(quality_to_degrees(ANGLE_ORTHOGONALITY, -0.5), 180.0, 1e-12);
  // Below -0.5 the orthogonality scale goes on past 180 degrees, which is how reflex corners stay
  // distinguishable.
  EXPECT_NEAR(quality_to_degrees(ANGLE_ORTHOGONALITY, -0.75), 240.0, 1e-9);
  EXPECT_NEAR(quality_to_degrees(ANGLE_WARP, 0.5), 90.0, 1e-12);
}

TEST(FaceWarp, FoldAngles) {
  double v = -1;
  EXPECT_EQ(solid_max_warp(unit_cube().p, HEXA_8, &v), 0);
  EXPECT_NEAR(v, 0.0, 1e-12);
  EXPECT_EQ(solid_max_warp(raised_cube().p, HEXA_8, &v), 0);
  EXPECT_NEAR(v, 15.94, 0.01);
  // Planar face with a reflex corner: one split lies outside the face.
  EXPECT_EQ(solid_max_warp(moved(unit_cube(), 2, {0.3, 0.3, 0}).p, HEXA_8, &v), 0);
  // Splitting along corners 1 and 3 puts corner 2 on the same side as corner 0, so the two
  // triangles face opposite ways and fold by 180 degrees.
  EXPECT_NEAR(v, 180.0, 1e-9);
  // Only node 5 is shifted, by 0.2 in x. Face 0-2-5-3 split along 0-5 has normals (1, 0, -0.2) and
  // (1, -0.2, 0), so the cosine is 1 / 1.04 and the angle 15.94. The other split gives 15.79, so
  // the larger one counts.
  const nodes27 prism = make({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0.2, 1, 1}});
  EXPECT_EQ(solid_max_warp(prism.p, PENTA_6, &v), 0);
  EXPECT_NEAR(v, 15.94, 0.01);
  // A tetrahedron has no four-sided face to fold; the 5 shows that 0 is really written.
  v = 5;
  EXPECT_EQ(solid_max_warp(corner_tetra().p, TETRA_4, &v), 0);
  EXPECT_EQ(v, 0.0);
}

TEST(FaceWarp, OrderOfTheFaceNodesMatters) {
  // The same eight points numbered round the faces the wrong way give bow-tied faces.
  const nodes27 t = unit_cube_tensor();
  double v = 0;
  EXPECT_EQ(solid_max_warp(t.p, HEXA_8, &v), 0);
  EXPECT_GT(v, 90.0);
}

TEST(SolidQuality, WorstOfTheThreeMeasures) {
  struct row {
    const char* name;
    nodes27 e;
    int type;
    // A tolerance of 0 makes EXPECT_NEAR demand the exact value, used for the types that have no
    // quality here.
    double value, tol;
  } rows[] = {
      {"cube", unit_cube(), HEXA_8, 1.0, 1e-12},
      {"sheared", sheared_cube(), HEXA_8, std::sqrt(3.0) / 2, 1e-9},
      {"raised", raised_cube(), HEXA_8, 5.0 / 6, 1e-9},
      {"pulled", pulled_cube(), HEXA_8, -0.909, 1e-3},
      {"hexa20 keeps its corners", straight_quadratic(raised_cube(), HEXA_20), HEXA_20, 5.0 / 6, 1e-9},
      {"tetra", corner_tetra(), TETRA_4, 0.0, 0.0},
      {"quad", unit_cube(), QUAD_4, 0.0, 0.0},
  };
  for (const row& c : rows) {
    double v = -7;
    EXPECT_EQ(solid_quality(c.e.p, c.type, &v), 0);
    EXPECT_NEAR(v, c.value, c.tol) << c.name;
  }
  nodes27 mirrored = unit_cube();
  // Negating x turns the element inside out without changing its shape, and the quality must still
  // be 1.
  for (int k = 0; k < 8; ++k) mirrored.p[k].pt[0] = -mirrored.p[k].pt[0];
  double v = 0;
  EXPECT_EQ(solid_quality(mirrored.p, HEXA_8, &v), 0);
  EXPECT_NEAR(v, 1.0, 1e-12);
}

TEST(PairDistanceRatios, RatiosAndZeroDistances) {
  double r1 = 0, r2 = 0, r3 = 0;
  // Pair 1: distances 2 and 1; pair 2: one zero distance; pair 3: both zero.
  pair_distance_ratios(0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, r1, r2, r3);
  EXPECT_EQ(r1, 2.0);
  EXPECT_EQ(r2, 1000.0);
  EXPECT_EQ(r3, 1.0);
  // The larger distance now comes second in pair 1 and the zero second in pair 2; the ratios stay
  // the same, so order within a pair does not matter.
  pair_distance_ratios(0, 0, 0, 0, 1, 0, 2, 0, 0, 0, 0, 5, 0, 0, 0, 1, 1, 1, 1, 1, 1, r1, r2, r3);
  EXPECT_EQ(r1, 2.0);
  EXPECT_EQ(r2, 1000.0);
  EXPECT_EQ(r3, 1.0);
}

}  // namespace
}  // namespace gridbrick
