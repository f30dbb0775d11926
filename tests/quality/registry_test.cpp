// The metric registry (rows, ranges, colours), the element hook metrics and the custom quality.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "../mesh/mesh_test_util.h"
#include "element_fixtures.h"
#include "quality/coords_quality.h"
#include "quality/custom_quality.h"
#include "quality/determinant_metric.h"
#include "quality/element_hooks.h"
#include "quality/metric_registry.h"
#include "quality/sector_volume.h"
#include "quality/surface_area.h"

namespace gridbrick {
namespace {

using namespace fixtures;

// A stand-alone function with the metric signature, held by no registry row. The colour check
// passes its address to show how a lookup by function pointer ends when no row matches.
int foreign_metric(const vec3*, int, double* value, diag_context*) {
  *value = 0.5;
  return 0;
}

// Compares each channel within 1e-12, tight enough to tell the ramp's band width 0.333333 from an
// exact third.
void expect_colour(const vec3& c, double r, double g, double b, const char* what) {
  EXPECT_NEAR(c.pt[0], r, 1e-12) << what;
  EXPECT_NEAR(c.pt[1], g, 1e-12) << what;
  EXPECT_NEAR(c.pt[2], b, 1e-12) << what;
}

// The table ends with a row whose name is null, so a walk by name stops at index 49. Rows are also
// addressed by fixed index here, so inserting or reordering rows breaks these checks.
TEST(MetricRegistry, RowsInOrderAndLookups) {
  const char* first = diag_metrics[0].name;
  EXPECT_STREQ(first, "Quality");
  EXPECT_STREQ(diag_metrics[16].name, "Custom quality");
  EXPECT_STREQ(diag_metrics[48].name, "Aspect Ratio (Corvane)");
  EXPECT_EQ(diag_metrics[49].name, nullptr);
  for (int i = 0; i < diag_metric_count; ++i) {
    ASSERT_NE(diag_metrics[i].function, nullptr) << i;
    // The lookup must give the address of this very row. Two rows with the same name would fail,
    // since one name can lead to just one of them.
    EXPECT_EQ(diag_metric_row(diag_metrics[i].name), &diag_metrics[i]) << diag_metrics[i].name;
    // Functions must be pairwise distinct because colours and the expansion-factor test find their
    // row by function pointer.
    for (int j = 0; j < i; ++j) EXPECT_NE(diag_metrics[i].function, diag_metrics[j].function) << i << " " << j;
  }
  EXPECT_EQ(diag_metric_min("Mesh expansion factor"), 1.0);
  EXPECT_EQ(diag_metric_max("Volume"), 3.4028234663852886e38);
  EXPECT_EQ(diag_metric_max("Max warp"), 90.0);
  // Names are case-sensitive: "quality" matches no row, so the range end falls back to 0.0 and the
  // function is null.
  EXPECT_EQ(diag_metric_min("quality"), 0.0);
  EXPECT_EQ(diag_metric_function("quality"), nullptr);
  EXPECT_EQ(diag_metric_function("Determinant"), &determinant_metric);
  EXPECT_EQ(diag_metric_flag("Volume change"), 1);
  EXPECT_EQ(diag_metric_flag("Volume"), 0);
  EXPECT_EQ(diag_is_expansion_factor(diag_metrics[42].function), 1);
  EXPECT_EQ(diag_is_expansion_factor(diag_metrics[43].function), 0);
  EXPECT_EQ(diag_is_expansion_factor(nullptr), 0);
}

// User ranges are state shared by the whole process. The generation counter tells whether a range
// has changed, so it must grow on a real change and stay put when the name is unknown.
TEST(MetricRegistry, UserRangesSetReadAndCleared) {
  // Read as a starting point instead of assuming zero, since earlier tests may already have moved
  // the counter.
  const unsigned long g0 = diag_range_generation();
  diag_set_metric_max("Determinant", 0.5);
  EXPECT_EQ(diag_metric_max("Determinant"), 0.5);
  EXPECT_GT(diag_range_generation(), g0);
  diag_set_metric_min("Determinant", 0.25);
  EXPECT_EQ(diag_metric_min("Determinant"), 0.25);
  const unsigned long g1 = diag_range_generation();
  diag_set_metric_max("no such metric", 7);
  EXPECT_EQ(diag_range_generation(), g1);
  diag_set_metric_range("", 1, 0.0);
  EXPECT_EQ(diag_metric_max("Determinant"), 1.0);
  EXPECT_EQ(diag_metric_min("Determinant"), 0.0);
}

// The colour ramp has three bands over the position in the range: orange to yellow, yellow to
// green, then green to blue at the good end. Max warp runs backwards, so 0 is blue and 90 is
// orange. Values outside the range, negative and undefined values have colours of their own.
TEST(MetricRegistry, Colours) {
  const metric_fn quality = diag_metric_function("Quality");
  // The band width is 0.333333, not an exact third: f is about 0.5000015, and using 0.5 would miss
  // the 1e-12 tolerance.
  const double f = (0.5 - 0.333333) / 0.333333;
  expect_colour(diag_metric_colour(quality, 0.5), 1 - f, 1, 0, "quality 0.5");
  expect_colour(diag_metric_colour(quality, 1.0), 0, 0, 1, "quality 1");
  expect_colour(diag_metric_colour(quality, 1.2), 0, 1, 1, "quality 1.2");
  expect_colour(diag_metric_colour(quality, 0.0), 1, 0.647, 0, "quality 0");
  const metric_fn warp = diag_metric_function("Max warp");
  expect_colour(diag_metric_colour(warp, 0.0), 0, 0, 1, "warp 0");
  expect_colour(diag_metric_colour(warp, 90.0), 1, 0.647, 0, "warp 90");
  expect_colour(diag_metric_colour(warp, 100.0), 1, 0, 0, "warp 100");
  // On the reversed warp scale -3 would lie past the good end, yet it gets the colour for negative
  // values, not the cyan of quality 1.2.
  expect_colour(diag_metric_colour(warp, -3.0), 1, 0.2, 0.2, "negative");
  expect_colour(diag_metric_colour(quality, undefined_quality), 0.7421875, 0.7421875, 0.7421875, "undefined");
  expect_colour(diag_metric_colour(quality, NAN), 0.7421875, 0.7421875, 0.7421875, "NaN");
  // Minus one in each channel is no real colour, so a caller can tell a failed lookup from a grey
  // undefined value.
  expect_colour(diag_metric_colour(&foreign_metric, 0.5), -1, -1, -1, "foreign function");
  // Takes a position from 0 to 1 directly, without a metric. In the first band green climbs from
  // 0.647 to 1, here to about 0.912.
  expect_colour(diag_value_colour(0.25), 1, 0.647 + 0.353 * 0.25 / 0.333333, 0, "position");
}

TEST(MetricRegistry, ARangeChangeEmptiesTheColourCache) {
  const metric_fn det = diag_metric_function("Determinant");
  // This lookup has to come before the range change, otherwise no colour for this value could be
  // left over in the cache.
  expect_colour(diag_metric_colour(det, 1.0), 0, 0, 1, "before");
  diag_set_metric_max("Determinant", 2.0);
  // 1.0 is now halfway: band 2.
  const double f = (0.5 - 0.333333) / 0.333333;
  expect_colour(diag_metric_colour(det, 1.0), 1 - f, 1, 0, "after");
  // Minimum and maximum are now both 0, so no position can be computed and the result is the same
  // marker as for an unknown function.
  diag_set_metric_max("Determinant", 0.0);
  expect_colour(diag_metric_colour(det, 0.5), -1, -1, -1, "no span");
  diag_set_metric_max("Determinant", NAN);
  expect_colour(diag_metric_colour(det, 0.5), 1, 1, 1, "NaN span");
  // Puts the default range back. There is no fixture teardown here, and later tests expect a
  // Determinant maximum of 1.0.
  diag_set_metric_range("", 0, 0.0);
  expect_colour(diag_metric_colour(det, 1.0), 0, 0, 1, "cleared");
}

// These metrics take their result from the element stored in the context, not from the points
// alone. They fail with undefined_quality when the context is null or the requested type differs
// from the element's; the diag_ forms get the element as an argument and accept null points.
TEST(HookMetrics, NeedTheirOwnElement) {
  std_mesh m;
  std::vector<base_vertex*> v;
  // The bits of k give the vertices (0,0,0), (1,0,0), (0,1,0) and (1,1,1), a tetrahedron that is
  // not flat.
  for (int k = 0; k < 4; ++k) v.push_back(testing_mesh::add_vertex(m, k & 1, (k >> 1) & 1, k == 3));
  element* tet = testing_mesh::add_element(m, TETRA_4, v);
  diag_context ctx;
  node_map_set_data(node_map_init(&ctx), tet);
  double val = 0;
  EXPECT_EQ(atrium_shape_metric(corner_tetra().p, TETRA_4, &val, &ctx), 0);
  EXPECT_EQ(val, 0.0);
  EXPECT_EQ(corvane_aspect_ratio_metric(corner_tetra().p, TETRA_4, &val, &ctx), 0);
  EXPECT_EQ(atrium_shape_metric(corner_tetra().p, HEXA_8, &val, &ctx), 1);
  EXPECT_EQ(val, undefined_quality);
  EXPECT_EQ(atrium_shape_metric(corner_tetra().p, TETRA_4, &val, nullptr), 1);
  EXPECT_EQ(diag_corvane_aspect_ratio(nullptr, TETRA_4, &val, tet), 0);
  EXPECT_EQ(diag_corvane_aspect_ratio(nullptr, TETRA_4, &val, nullptr), 1);
  // "Orthogonal Quality": the hook limited by 1 - skew of the nodes, or the hook alone without nodes
  val = 5;
  EXPECT_EQ(orthogonal_quality_metric(corner_tetra().p, TETRA_4, &val, &ctx), 0);
  EXPECT_EQ(val, 0.0);
  // Set to a value the metric does not return, so the 0.0 afterwards proves that the call wrote
  // its result.
  val = 5;
  EXPECT_EQ(diag_orthogonal_quality(nullptr, TETRA_4, &val, tet), 0);
  EXPECT_EQ(val, 0.0);
  EXPECT_EQ(orthogonal_quality_metric(corner_tetra().p, PYRA_5, &val, &ctx), 1);
  EXPECT_EQ(val, undefined_quality);
  EXPECT_EQ(diag_orthogonal_quality(nullptr, TETRA_4, &val, nullptr), 1);
}

TEST(MetricRegistry, MeshDistributionIsUndefinedPerElement) {
  double v = 0.5;
  EXPECT_EQ(diag_metric_function("Mesh Distribution")(unit_cube().p, HEXA_8, &v, nullptr), 1);
  EXPECT_EQ(v, undefined_quality);
}

// The contract shared by the registry rows: no exception, a return of 0 or 1, undefined_quality on
// 1, and no NaN on 0 with finite points. Types -1 and 25 lie outside the valid range on purpose.
// With the NaN point a metric may still return 0 with a NaN value.
TEST(MetricContract, EveryRowEveryTypeWithGoodAndNanPoints) {
  nodes27 good = straight_quadratic(unit_cube(), HEXA_27);
  nodes27 bad = good;
  bad.p[1].pt[1] = NAN;
  for (int i = 0; i < diag_metric_count; ++i) {
    for (int type = -1; type <= 25; ++type) {
      for (const nodes27* pts : {&good, &bad}) {
        diag_context ctx;
        node_map_init(&ctx);
        // Starting from NaN exposes a metric that returns 0 without writing a value, and one that
        // returns 1 without storing undefined_quality.
        double v = std::nan("7");
        int r = -1;
        // Metrics may print messages; they are captured and dropped. GoogleTest allows one stdout
        // capture at a time, so each is closed before the next call.
        testing::internal::CaptureStdout();
        ASSERT_NO_THROW(r = diag_metrics[i].function(pts->p, type, &v, &ctx)) << diag_metrics[i].name;
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(r == 0 || r == 1) << diag_metrics[i].name << " type " << type;
        if (r == 1) {
          EXPECT_EQ(v, undefined_quality) << diag_metrics[i].name << " type " << type;
        }
        if (r == 0 && pts == &good) {
          EXPECT_FALSE(std::isnan(v)) << diag_metrics[i].name << " type " << type;
        }
      }
    }
  }
}

// Term sets and ranges outlive a test, so the teardown removes both. With null points and a null
// value pointer the metric is just a query that returns 1 while a set exists; the loop pops until
// it returns 0. GoogleTest runs this after a failed ASSERT too.
class CustomQuality : public testing::Test {
 protected:
  void TearDown() override {
    while (custom_quality_metric(nullptr, 0, nullptr, nullptr) == 1) custom_quality_pop();
    diag_set_metric_range("", 0, 0.0);
  }
};

// With a value pointer the return 1 means failure, while in the null query it means that a set
// exists. The float wrapper returns 0 instead of undefined_quality.
TEST_F(CustomQuality, NoSetMeansUndefined) {
  EXPECT_EQ(custom_quality_metric(nullptr, TRI_3, nullptr, nullptr), 0);
  double v = 0;
  EXPECT_EQ(custom_quality_metric(corner_tetra().p, TRI_3, &v, nullptr), 1);
  EXPECT_EQ(v, undefined_quality);
  const float a[3] = {0, 0, 0}, b[3] = {1, 0, 0}, c[3] = {0, 1, 0};
  EXPECT_EQ(custom_triangle_quality(a, b, c), 0.0f);
}

// The limits are passed as r0, a0, d0, i0, d1, a1, r1. Desirability rises from 0 at r0 to 0.1 at
// a0, then to 1 at d0, and stays 1 up to d1.
TEST_F(CustomQuality, DesirabilityRamp) {
  double d = 0;
  EXPECT_EQ(custom_term_value(0.1, 0, 0.2, 0.5, -1, 1, 1, 1, &d), -1);
  // Halfway between r0 = 0 and a0 = 0.2: 0.1 * 0.1 / 0.2 = 0.05.
  EXPECT_FLOAT_EQ(float(d), 0.05f);
  (void)custom_term_value(0.35, 0, 0.2, 0.5, -1, 1, 1, 1, &d);
  // Between a0 and d0: 0.1 + 0.9 * (0.35 - 0.2) / (0.5 - 0.2) = 0.55.
  EXPECT_FLOAT_EQ(float(d), 0.55f);
  for (double x : {0.5, 0.75, 1.0}) {
    EXPECT_EQ(custom_term_value(x, 0, 0.2, 0.5, -1, 1, 1, 1, &d), 0);
    EXPECT_EQ(d, 1.0);
  }
  (void)custom_term_value(1.5, 0, 0.2, 0.5, -1, 1, 1, 1, &d);
  EXPECT_EQ(d, 0.0);
}

TEST_F(CustomQuality, TermsOfATypeTakeTheSmallestDesirability) {
  // Surface area 0.5 of the corner triangle and a Determinant on the quadrilateral.
  ASSERT_EQ(custom_quality_add_term("Surface area", TRI_3, 1.0, -1, 2.0, 0.0, 3.0, 0), 0);
  EXPECT_EQ(custom_quality_metric(nullptr, 0, nullptr, nullptr), 1);
  double v = 0;
  EXPECT_EQ(custom_quality_metric(corner_tetra().p, TRI_3, &v, nullptr), 0);
  const double area_d = v;
  // By the ramp from a0 = 0 to d0 = 1, area 0.5 gives 0.1 + 0.9 * 0.5 = 0.55.
  EXPECT_GT(area_d, 0.1);
  EXPECT_LT(area_d, 1.0);
  ASSERT_EQ(custom_quality_add_term("Volume/Area/Length", TRI_3, 0.0, -1, 1.0, 0.0, 1.0, 0), 0);
  EXPECT_EQ(custom_quality_metric(corner_tetra().p, TRI_3, &v, nullptr), 0);
  EXPECT_EQ(v, area_d);  // the second term is fully desired
  const float a[3] = {0, 0, 0}, b[3] = {1, 0, 0}, c[3] = {0, 1, 0};
  EXPECT_EQ(custom_triangle_quality(a, b, c), float(area_d));
  // No QUAD_4 terms: undefined.
  const float q[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  EXPECT_EQ(custom_quad_quality(q, -1), 0.0f);
  EXPECT_EQ(custom_quality_metric(box(1, 1, 1).p, QUAD_4, &v, nullptr), 1);
}

TEST_F(CustomQuality, TermRulesAndRefusals) {
  // Arguments go in with d0 first and a0 fourth, unlike the order in which custom_quality_get_term
  // hands them back.
  ASSERT_EQ(custom_quality_add_term("Determinant", QUAD_4, 0.5, 1, 1, 0.2, 1, 0), 0);
  ASSERT_EQ(custom_quality_add_term("Volume", QUAD_4, 0.5, 1, 1, 0.2, 1, 0), 0);
  const char* name = nullptr;
  double r0, a0, d0, i0, d1, a1, r1;
  ASSERT_EQ(custom_quality_get_term(QUAD_4, 0, &name, &r0, &a0, &d0, &i0, &d1, &a1, &r1), 0);
  // The newest term sits at index 0, so Volume has pushed Determinant to index 1.
  EXPECT_STREQ(name, "Volume");
  EXPECT_EQ(r1, 3.4028234663852886e38);
  // -1.0 keeps a stored value.
  ASSERT_EQ(custom_quality_add_term("Determinant", QUAD_4, -1, -1, -1, 0.3, -1, 0), 0);
  // Still at index 1: updating a term changes it in place and does not move it to the front.
  ASSERT_EQ(custom_quality_get_term(QUAD_4, 1, &name, &r0, &a0, &d0, &i0, &d1, &a1, &r1), 0);
  EXPECT_STREQ(name, "Determinant");
  EXPECT_EQ(d0, 0.5);
  EXPECT_EQ(a0, 0.3);
  // Existing terms keep their range ends; new ones take the new ends.
  diag_set_metric_max("Determinant", 0.8);
  ASSERT_EQ(custom_quality_add_term("Determinant", TRI_3, 0.5, 1, 1, 0.2, 1, 0), 0);
  ASSERT_EQ(custom_quality_get_term(TRI_3, 0, &name, &r0, &a0, &d0, &i0, &d1, &a1, &r1), 0);
  EXPECT_EQ(r1, 0.8);
  ASSERT_EQ(custom_quality_get_term(QUAD_4, 1, &name, &r0, &a0, &d0, &i0, &d1, &a1, &r1), 0);
  EXPECT_EQ(r1, 1.0);
  // The toggle removes an existing term.
  ASSERT_EQ(custom_quality_add_term("Volume", QUAD_4, -1, -1, -1, -1, -1, 1), 0);
  ASSERT_EQ(custom_quality_get_term(QUAD_4, 0, &name, &r0, &a0, &d0, &i0, &d1, &a1, &r1), 0);
  EXPECT_STREQ(name, "Determinant");
  EXPECT_EQ(custom_quality_get_term(QUAD_4, 1, &name, &r0, &a0, &d0, &i0, &d1, &a1, &r1), 1);
  // Refusals: bad types, unknown names, the custom quality itself.
  EXPECT_EQ(custom_quality_add_term("Determinant", 0, 0, 0, 0, 0, 0, 0), 1);
  EXPECT_EQ(custom_quality_add_term("Determinant", 25, 0, 0, 0, 0, 0, 0), 1);
  EXPECT_EQ(custom_quality_add_term("determinant", QUAD_4, 0, 0, 0, 0, 0, 0), 1);
  // A term built on the custom quality would need its own result, so the name is refused although
  // it has a registry row.
  EXPECT_EQ(custom_quality_add_term("Custom quality", QUAD_4, 0, 0, 0, 0, 0, 0), 1);
  EXPECT_EQ(custom_quality_set_term(nullptr, "Determinant", QUAD_4, 0, 0, 0, 0, 0, 0), 1);
}

// Push saves the current terms, and pop discards the working set and brings the saved one back in
// the same order.
TEST_F(CustomQuality, PushClearAddPopRestoresTheEarlierTerms) {
  ASSERT_EQ(custom_quality_add_term("Determinant", QUAD_4, 0.5, 1, 1, 0.2, 1, 0), 0);
  ASSERT_EQ(custom_quality_add_term("Volume", QUAD_4, 0.5, 1, 1, 0.2, 1, 0), 0);
  custom_quality_push();
  custom_quality_clear();
  // Clearing removes the terms, yet the query still reports a set, so the teardown loop keeps
  // popping after a clear.
  EXPECT_EQ(custom_quality_metric(nullptr, 0, nullptr, nullptr), 1);
  ASSERT_EQ(custom_quality_add_term("Surface area", TRI_3, 0.5, 1, 1, 0.2, 1, 0), 0);
  const char* name = nullptr;
  double r0, a0, d0, i0, d1, a1, r1;
  EXPECT_EQ(custom_quality_get_term(QUAD_4, 0, &name, &r0, &a0, &d0, &i0, &d1, &a1, &r1), 1);
  custom_quality_pop();
  EXPECT_EQ(custom_quality_get_term(TRI_3, 0, &name, &r0, &a0, &d0, &i0, &d1, &a1, &r1), 1);
  ASSERT_EQ(custom_quality_get_term(QUAD_4, 0, &name, &r0, &a0, &d0, &i0, &d1, &a1, &r1), 0);
  EXPECT_STREQ(name, "Volume");
  ASSERT_EQ(custom_quality_get_term(QUAD_4, 1, &name, &r0, &a0, &d0, &i0, &d1, &a1, &r1), 0);
  EXPECT_STREQ(name, "Determinant");
  custom_quality_pop();
  EXPECT_EQ(custom_quality_metric(nullptr, 0, nullptr, nullptr), 0);
  // Without a set, push does nothing and the pop after the adds leaves none.
  custom_quality_push();
  ASSERT_EQ(custom_quality_add_term("Volume", QUAD_4, 0.5, 1, 1, 0.2, 1, 0), 0);
  // One pop is enough here: the earlier push found nothing to save and the add created the only
  // set.
  custom_quality_pop();
  EXPECT_EQ(custom_quality_metric(nullptr, 0, nullptr, nullptr), 0);
}

// The infinite volume is left out of the minimum. As Volume is the sole HEXA_8 term, nothing
// remains and the result is undefined.
TEST_F(CustomQuality, NonFiniteMetricValueIsSkippedWithAMessage) {
  ASSERT_EQ(custom_quality_add_term("Volume", HEXA_8, 0.5, 1, 1, 0.2, 1, 0), 0);
  nodes27 inf = unit_cube();
  inf.p[6].pt[2] = INFINITY;
  testing::internal::CaptureStdout();
  double v = 0;
  EXPECT_EQ(custom_quality_metric(inf.p, HEXA_8, &v, nullptr), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("for Volume...continuing\n"), std::string::npos) << out;
  EXPECT_EQ(v, undefined_quality);
}

}  // namespace
}  // namespace gridbrick
