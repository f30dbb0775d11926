// Triangle measures, prism-triangle quality, prism quality and their process-wide settings.
#include "quality/prism_quality.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quality/face_warp.h"

namespace gridbrick {
namespace {

// Checks triangle measures in single precision, then builds prisms from triangles and checks their
// cross-section quality, side warp and the mix of the two. The triangle type and warp weight are
// process-wide settings that the prism functions read, so tests that change them hold a guard that
// puts the old values back. The setters return 0 when they accept a value and 1 when they refuse
// it, keeping the earlier one. A NaN in an expected field of a table row means that measure is not
// compared.
struct tri_case {
  const char* name;
  float a[3], b[3], c[3];
  float quality, max_angle, min_angle, median, radius_ratio, inradius;  // NaN: not checked
};

// Only a NaN expectation is skipped. A NaN result against a real expectation still fails, because
// no comparison with NaN holds.
void expect_near_or_skip(float actual, float expected, float tol) {
  if (!std::isnan(expected)) {
    EXPECT_NEAR(actual, expected, tol);
  }
}

TEST(TriangleMeasures, WorkedValues) {
  // One constant with two roles: it marks unchecked fields, and in the last row it is a bad
  // coordinate that must yield 0 rather than spread.
  const float x = std::numeric_limits<float>::quiet_NaN();
  const float h = std::sqrt(0.75f);
  // For triangle_quality, twice the area over the longest side squared gives both listed values:
  // 0.866 / 1 for the equilateral triangle and 1 / 2 for the right isosceles one.
  const tri_case cases[] = {
      {"equilateral", {0, 0, 0}, {1, 0, 0}, {0.5f, h, 0}, 0.8660254f, 1, 1, 1, 1, 1},
      {"right isosceles", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 0.5f, 0.75f, 0.75f, x, x, 0.8915f},
      {"collinear", {0, 0, 0}, {1, 0, 0}, {2, 0, 0}, 0, 0, 0, 0, 0, 0},
      {"identical", {1, 2, 3}, {1, 2, 3}, {1, 2, 3}, 0, 0, 0, 0, 0, 0},
      {"two coincident", {0, 0, 0}, {0, 0, 0}, {1, 0, 0}, 0, 0, 0, 0, 0, 0},
      {"nan", {0, 0, 0}, {x, 0, 0}, {0, 1, 0}, 0, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_near_or_skip(triangle_quality(c.a, c.b, c.c), c.quality, 1e-7f);
    expect_near_or_skip(triangle_max_angle_quality(c.a, c.b, c.c), c.max_angle, 1e-6f);
    expect_near_or_skip(triangle_min_angle_quality(c.a, c.b, c.c), c.min_angle, 1e-3f);
    expect_near_or_skip(triangle_median_angle_quality(c.a, c.b, c.c), c.median, 1e-3f);
    expect_near_or_skip(triangle_radius_ratio(c.a, c.b, c.c), c.radius_ratio, 1e-6f);
    expect_near_or_skip(triangle_inradius_quality(c.a, c.b, c.c), c.inradius, 1e-4f);
  }
}

TEST(TriangleMeasures, EdgeFormAndInradiusSquare) {
  // Edges of length 2 give the same 0.5 as the unit right triangle in the table, so the measure
  // does not depend on size.
  float u[3] = {2, 0, 0}, v[3] = {0, 2, 0};
  EXPECT_FLOAT_EQ(triangle_quality_edges(u, v), 0.5f);
  float a[3] = {0, 0, 0}, b[3] = {1, 0, 0}, c[3] = {0, 1, 0};
  // This variant returns the square of the quality, so the root is taken before comparing.
  float q2 = triangle_inradius_quality2(a, b, c);
  EXPECT_NEAR(std::sqrt(q2), triangle_inradius_quality(a, b, c), 1e-7);
}

// Reads both settings when constructed and writes them back when destroyed, also when an ASSERT
// leaves the test early. Declare it before the first setter call, or it saves the changed value.
struct prism_settings_guard {
  int type = prism_triangle_type();
  float weight = prism_warp_weight();
  ~prism_settings_guard() {
    (void)set_prism_triangle_type(type);
    (void)set_prism_warp_weight(weight);
  }
};

// Nodes 0 to 2 form one cap and j + 3 lies across from j, which is the pairing the prism functions
// expect. A lateral vector that is not perpendicular to the triangle gives a leaning prism.
void right_prism(vec3 p[6], const vec3 tri[3], const vec3& lateral) {
  for (int j = 0; j < 3; ++j) {
    p[j] = tri[j];
    p[j + 3] = tri[j] + lateral;
  }
}

TEST(PrismTriangleQuality, RightAndShearedPrisms) {
  prism_settings_guard guard;
  const vec3 right_tri[3] = {vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 1, 0)};
  const vec3 equi[3] = {vec3(0, 0, 0), vec3(1, 0, 0), vec3(0.5, std::sqrt(0.75), 0)};
  vec3 p[6];
  right_prism(p, right_tri, vec3(0, 0, 1));
  EXPECT_NEAR(prism_triangle_quality(p, -1), 0.8915, 1e-4);
  // The lateral edges lean by 0.5 over a height of 1. The expected 0.8 equals 1 / (1 + 0.25), the
  // squared cosine of that lean.
  right_prism(p, equi, vec3(0.5, 0, 1));
  EXPECT_NEAR(prism_triangle_quality(p, -1), 0.8, 1e-6);
  right_prism(p, equi, vec3(0, 0, 1));
  // Runs past both ends of the valid nodes 0 to 5: -1, 6 and 7 must be accepted too.
  for (int node = -1; node <= 7; ++node) EXPECT_NEAR(prism_triangle_quality(p, node), 1.0, 1e-6) << node;
  // Second cap listed first, and both caps in the reverse rotation.
  vec3 flipped[6] = {p[3], p[4], p[5], p[0], p[1], p[2]};
  EXPECT_NEAR(prism_triangle_quality(flipped, -1), 1.0, 1e-6);
  vec3 reversed[6] = {p[0], p[2], p[1], p[3], p[5], p[4]};
  EXPECT_NEAR(prism_triangle_quality(reversed, -1), 1.0, 1e-6);
}

TEST(PrismTriangleQuality, DegenerateAndInvertedPrisms) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const vec3 equi[3] = {vec3(0, 0, 0), vec3(1, 0, 0), vec3(0.5, std::sqrt(0.75), 0)};
  vec3 p[6];
  right_prism(p, equi, vec3(0, 0, 1));
  // Node 3 coincides with node 0, so one lateral edge has no length; a single such edge is enough
  // for -1.
  vec3 zero_edge[6] = {p[0], p[1], p[2], p[0], p[4], p[5]};
  EXPECT_EQ(prism_triangle_quality(zero_edge, -1), -1.0);
  vec3 flat[6] = {p[0], p[1], p[2], p[0], p[1], p[2]};
  EXPECT_EQ(prism_triangle_quality(flat, -1), -1.0);
  // The second cap is turned by one node, so the lateral edges cross over. Only the sign is fixed
  // here.
  vec3 turned[6] = {p[0], p[1], p[2], p[4], p[5], p[3]};
  EXPECT_LT(prism_triangle_quality(turned, -1), 0.0);
  // EXPECT_EQ with -1 also proves that the NaN does not come through, as NaN equals nothing.
  vec3 bad[6] = {p[0], p[1], p[2], p[3], vec3(nan, 0, 1), p[5]};
  EXPECT_EQ(prism_triangle_quality(bad, -1), -1.0);
}

TEST(PrismTriangleQuality, CrossSectionTypes) {
  prism_settings_guard guard;
  const vec3 right_tri[3] = {vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 1, 0)};
  vec3 p[6];
  right_prism(p, right_tri, vec3(0, 0, 1));
  // The right isosceles cross-section under each measure.
  const double expected[7] = {0.821367, 0.0, 0.75, 0.9375, 0.828427, 0.8915, 0.8915};
  for (int type = 0; type <= 6; ++type) {
    ASSERT_EQ(set_prism_triangle_type(type), 0);
    double q = prism_triangle_quality(p, -1);
    if (type == 1) {
      EXPECT_LT(q, 1.0);
      EXPECT_GT(q, 0.0);
    } else {
      EXPECT_NEAR(q, expected[type], 1e-4) << type;
    }
  }
  EXPECT_EQ(set_prism_triangle_type(7), 1);
  EXPECT_EQ(set_prism_triangle_type(-1), 1);
  // The loop ended on 6, so this shows that the two refused values left the setting alone.
  EXPECT_EQ(prism_triangle_type(), 6);
}

TEST(PrismQuality, WarpWeightCombinesTerms) {
  prism_settings_guard guard;
  const vec3 right_tri[3] = {vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 1, 0)};
  vec3 p[6];
  right_prism(p, right_tri, vec3(0, 0, 1));
  p[4] = vec3(1, 0.2, 1.1);  // warps two side faces
  // Both terms are taken once, before the weight changes, and serve as the reference for the four
  // combinations below.
  double w = prism_side_warp(p, -1);
  double t = prism_triangle_quality(p, -1);
  ASSERT_EQ(set_prism_warp_weight(0.5f), 0);
  EXPECT_EQ(prism_quality(p, -1), std::min(w, t));
  ASSERT_EQ(set_prism_warp_weight(1.0f), 0);
  // The combination is a minimum, so enlarging a term makes it less likely to decide. Weight 1
  // multiplies the triangle term by 100 and weight 0 does so to the warp term; at 0.5 neither is
  // scaled.
  EXPECT_EQ(prism_quality(p, -1), std::min(w, 100.0 * t));
  ASSERT_EQ(set_prism_warp_weight(0.0f), 0);
  EXPECT_EQ(prism_quality(p, -1), std::min(100.0 * w, t));
  ASSERT_EQ(set_prism_warp_weight(0.75f), 0);
  EXPECT_EQ(prism_quality(p, -1), std::min(w, 4.0 * t));
}

TEST(PrismQuality, RefusesWarpWeightOutsideUnitRange) {
  prism_settings_guard guard;
  // 0.25 is exact in single precision, so the comparison after each refused value can be an exact
  // one.
  ASSERT_EQ(set_prism_warp_weight(0.25f), 0);
  for (float bad : {-0.1f, 1.5f, std::numeric_limits<float>::quiet_NaN()}) {
    EXPECT_EQ(set_prism_warp_weight(bad), 1);
    EXPECT_EQ(prism_warp_weight(), 0.25f);
  }
}

}  // namespace
}  // namespace gridbrick
