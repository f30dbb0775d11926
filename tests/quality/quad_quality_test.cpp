// Single-precision quadrilateral measures, triangle skewness and the combined quality.
#include "quality/quad_quality.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace gridbrick {
namespace {

// Tests single-precision quadrilateral and polygon measures, triangle skewness, the ramp that maps
// a measure to a score from 0 to 1, and the combined quality. Corners run round the outline. The
// corner argument selects what is measured: -1 uses the whole quadrilateral, while 0 to 3 leaves
// out the corner opposite the named one. Degenerate and NaN input must produce fixed numbers, so
// that the combined quality stays defined.
struct quad_f {
  vec3f p[4];
};

// One row holds a quadrilateral and five expected measures; a NaN leaves that measure out, for
// example where a concave corner makes it of no interest.
struct quad_metric_case {
  const char* name;
  quad_f q;
  float max_angle, min_angle, area_ratio, aspect, skew;  // NaN: not checked
};

void check(float actual, float expected, float tol) {
  if (!std::isnan(expected)) {
    EXPECT_NEAR(actual, expected, tol);
  }
}

TEST(QuadMetrics, WorkedValues) {
  const float x = std::numeric_limits<float>::quiet_NaN();
  // Area ratio is 4 times the smallest corner area over their sum. The trapezoid has 3, 3, 1 and
  // 1, giving 4 / 8 = 0.5. The concave shape has 4, 1, -2 and 1, giving 4 * -2 / 4 = -2, so the
  // ratio is not bounded below by -1.
  const quad_metric_case cases[] = {
      {"unit square", {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}}, 90, 90, 1, 1, 0.99999994f},
      {"trapezoid", {{{0, 0, 0}, {3, 0, 0}, {2, 1, 0}, {1, 1, 0}}}, 135, 45, 0.5f, 1.0f / 3, x},
      {"rhombus", {{{0, 0, 0}, {1, 0, 0}, {1.5f, 0.866f, 0}, {0.5f, 0.866f, 0}}}, 120, 60, 1, 0.866f, 2.0f / 3},
      {"concave", {{{0, 0, 0}, {2, 0, 0}, {0.5f, 0.5f, 0}, {0, 2, 0}}}, x, x, -2, x, x},
      {"coincident corners", {{{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {0, 1, 0}}}, x, x, x, 0, x},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    check(quad_max_angle_f(c.q.p, -1), c.max_angle, 0.02f);
    check(quad_min_angle_f(c.q.p, -1), c.min_angle, 0.02f);
    check(quad_corner_area_ratio_f(c.q.p, -1), c.area_ratio, 1e-6f);
    check(quad_aspect_ratio_f(c.q.p, -1), c.aspect, 1e-3f);
    check(quad_skew_f(c.q.p, -1), c.skew, 1e-4f);
  }
  // Single-precision acos keeps the square just below 1.
  quad_f sq = cases[0].q;
  // Exact on purpose: the expected value is the float just below 1, not a rounded 1.
  EXPECT_EQ(quad_skew_f(sq.p, -1), 0.99999994f);
}

TEST(QuadMetrics, CornerLeavesOutTheOppositeCorner) {
  quad_f q = {{{0, 0, 0}, {3, 0, 0}, {2.5f, 2, 0}, {0.3f, 1, 0}}};
  // Corner areas 3, 6, 4.9 and 1.9.
  const struct {
    int corner;
    float ratio;
  } cases[] = {{-1, 4 * 1.9f / 15.8f}, {0, 3 * 1.9f / 10.9f}, {1, 3 * 3.0f / 13.9f},
               {2, 3 * 1.9f / 12.8f},  {3, 3 * 1.9f / 9.8f},  {4, 4 * 1.9f / 15.8f},
               {7, 4 * 1.9f / 15.8f}};
  for (const auto& c : cases) EXPECT_NEAR(quad_corner_area_ratio_f(q.p, c.corner), c.ratio, 1e-5f) << c.corner;
  EXPECT_NEAR(quad_corner_area_ratio_f(q.p, 0), 0.523f, 1e-3f);
  EXPECT_NEAR(quad_corner_area_ratio_f(q.p, 1), 0.648f, 1e-3f);
  EXPECT_NEAR(quad_corner_area_ratio_f(q.p, 2), 0.445f, 1e-3f);
  EXPECT_NEAR(quad_corner_area_ratio_f(q.p, 3), 0.582f, 1e-3f);
  // The trapezoid's 45 degree corners are 2 and 3: naming corner 0 leaves corner 2 out.
  quad_f t = {{{0, 0, 0}, {3, 0, 0}, {2, 1, 0}, {1, 1, 0}}};
  EXPECT_NEAR(quad_min_angle_f(t.p, 0), 45.0f, 0.02f);
  // The corners at (2, 1) and (1, 1) both measure 135 degrees, so dropping either one leaves the
  // maximum unchanged.
  EXPECT_NEAR(quad_max_angle_f(t.p, 1), 135.0f, 0.02f);
  EXPECT_NEAR(quad_max_angle_f(t.p, 0), 135.0f, 0.02f);
  // Leaving out corner 1 (a 45 degree one) by naming 3; the other 45 is corner 0 itself.
  EXPECT_NEAR(quad_min_angle_f(t.p, 3), 45.0f, 0.02f);
}

TEST(QuadMetrics, PolygonAnglesWithoutCorners) {
  vec3f p[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  // With no corners the results are the lowest possible maximum, 0, and the highest possible
  // minimum, 180. Four equal points give the same pair, since edges without length form no angle.
  EXPECT_EQ(polygon_max_angle_f(0, p, -1), 0.0f);
  EXPECT_EQ(polygon_min_angle_f(0, p, -1), 180.0f);
  EXPECT_NEAR(polygon_max_angle_f(3, p, -1), 90.0f, 0.02f);
  EXPECT_NEAR(polygon_min_angle_f(3, p, -1), 45.0f, 0.02f);
  EXPECT_NEAR(polygon_min_angle_f(3, p, 1), 45.0f, 0.02f);
  vec3f same[4] = {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}};
  EXPECT_EQ(polygon_max_angle_f(4, same, -1), 0.0f);
  EXPECT_EQ(polygon_min_angle_f(4, same, -1), 180.0f);
}

TEST(QuadMetrics, WarpAngleOfLiftedCorner) {
  quad_f q = {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0.3f}, {0, 1, 0}}};
  // Split along 0-2 the normals are (0, -0.3, 1) and (-0.3, 0, 1), so the cosine is 1 / 1.09 and
  // the angle 23.45 degrees. The other diagonal gives about 23.0, so the larger fold is reported.
  EXPECT_NEAR(quad_warp_angle_f(q.p, -1), 23.4466f, 1e-3f);
  quad_f flat = {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}};
  EXPECT_EQ(quad_warp_angle_f(flat.p, 2), 0.0f);
}

TEST(QuadMetrics, NanCornerGivesUndefinedAnswers) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  quad_f q = {{{0, 0, 0}, {1, 0, 0}, {1, nan, 0}, {0, 1, 0}}};
  EXPECT_EQ(quad_corner_area_ratio_f(q.p, -1), 0.0f);
  EXPECT_EQ(quad_aspect_ratio_f(q.p, -1), 0.0f);
  EXPECT_EQ(quad_skew_f(q.p, -1), 0.0f);
  // Warp answers with 90 degrees instead of 0, because for this measure 0 would mean a perfectly
  // flat face.
  EXPECT_FLOAT_EQ(quad_warp_angle_f(q.p, -1), 90.0f);
  EXPECT_EQ(quad_max_angle_f(q.p, -1), 0.0f);
  EXPECT_EQ(quad_min_angle_f(q.p, -1), 180.0f);
  EXPECT_EQ(combined_element_quality(q.p, -1), 0.0f);
}

TEST(TriangleSkewness, WorkedValues) {
  const float h = std::sqrt(0.75f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The values match the triangle's area over that of the equilateral triangle in the same
  // circumcircle. For the right isosceles one that is 0.5 / (1.299 * 0.5) = 0.7698. Rows with
  // tolerance 0 must be exactly 0.
  const struct {
    const char* name;
    vec3f p[3];
    float expected;
    float tol;
  } cases[] = {
      {"equilateral", {{0, 0, 0}, {1, 0, 0}, {0.5f, h, 0}}, 1.0f, 1e-6f},
      {"right isosceles", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 0.7698f, 1e-4f},
      {"flat", {{0, 0, 0}, {4, 0, 0}, {2, 0.1f, 0}}, 0.000383f, 1e-6f},
      {"collinear", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, 0.0f, 0.0f},
      {"nan", {{0, 0, 0}, {1, nan, 0}, {2, 0, 0}}, 0.0f, 0.0f},
  };
  for (const auto& c : cases) EXPECT_NEAR(triangle_skewness_f(c.p), c.expected, c.tol) << c.name;
}

TEST(Desirability, RampEnds) {
  // Seven rising break points. The score climbs from 0 to 0.1 between 0 and 30, then to 1 at 45,
  // stays 1 up to 135 and falls the same way. At 15 it is 0.05 and at 142.5 it is halfway between
  // 1 and 0.1, so 0.55. Outside the range, and for NaN, it is 0.
  const desirability_ramp r = {{0, 30, 45, 90, 135, 150, 180}};
  EXPECT_EQ(desirability(-1, r), 0.0f);
  EXPECT_NEAR(desirability(15, r), 0.05f, 1e-7f);
  EXPECT_FLOAT_EQ(desirability(30, r), 0.1f);
  EXPECT_EQ(desirability(45, r), 1.0f);
  EXPECT_EQ(desirability(135, r), 1.0f);
  EXPECT_FLOAT_EQ(desirability(142.5f, r), 0.55f);
  EXPECT_FLOAT_EQ(desirability(150, r), 0.1f);
  EXPECT_EQ(desirability(180, r), 0.0f);
  EXPECT_EQ(desirability(181, r), 0.0f);
  EXPECT_EQ(desirability(std::numeric_limits<float>::quiet_NaN(), r), 0.0f);
}

TEST(CombinedElementQuality, GoodBadAndBounded) {
  quad_f sq = {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}};
  EXPECT_EQ(combined_element_quality(sq.p, -1), 1.0f);
  // 2 x 1 rectangle: aspect 0.5 lies in the desired range.
  quad_f rect = {{{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}}};
  EXPECT_EQ(combined_element_quality(rect.p, -1), 1.0f);
  // 5 x 1: aspect 0.2 falls in the acceptable range of its row.
  quad_f thin = {{{0, 0, 0}, {5, 0, 0}, {5, 1, 0}, {0, 1, 0}}};
  // The aspect 0.2 lies a third of the way from 0.1 to 0.4, so the score is 0.1 + 0.9 / 3 = 0.4.
  EXPECT_NEAR(combined_element_quality(thin.p, -1), 0.9f * (0.2f - 0.1f) / 0.3f + 0.1f, 1e-5f);
  // Concave: a negative corner-area ratio is below its row's range.
  quad_f concave = {{{0, 0, 0}, {2, 0, 0}, {0.5f, 0.5f, 0}, {0, 2, 0}}};
  EXPECT_EQ(combined_element_quality(concave.p, -1), 0.0f);
  quad_f warped = {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0.3f}, {0, 1, 0}}};
  float w = combined_element_quality(warped.p, -1);
  // Only bounds are checked: a fold of about 23 degrees must lower the score without bringing it
  // to 0.
  EXPECT_GT(w, 0.0f);
  EXPECT_LT(w, 1.0f);
}

}  // namespace
}  // namespace gridbrick
