// Fitting linear B-spline curves through point lists: thinning of close points, the minimum
// length, the knots and the curve entered into the model.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geometry/bspline_curve.h"
#include "geometry/curve.h"
#include "geometry/curve_fit.h"
#include "geometry/curve_projection.h"

#include "model_test_support.h"

namespace gridbrick {
namespace {

class CurveFit : public FreshModelTest {};

TEST_F(CurveFit, PointsCloserThanTheThinningGapAreDropped) {
  // A polyline of length 2 along x; the gap is 3e-7 * 2 = 6e-7.
  struct Case {
    const char* what;
    double step;  // distance of the extra point after the first one
    int kept;
  } cases[] = {
      {"well apart", 1e-6, 4},
      {"just beyond the gap", 6.5e-7, 4},
      {"within the gap", 5e-7, 3},
  };
  for (const Case& c : cases) {
    std::vector<double> pts = {0, 0, 0, c.step, 0, 0, 1, 0, 0, 2, 0, 0};
    std::vector<double> params;
    auto s = bspline_from_points(4, pts.data(), 0.0, &params);
    ASSERT_NE(s, nullptr) << c.what;
    EXPECT_EQ(s->dirs[1].n, c.kept) << c.what;
    EXPECT_EQ(s->dirs[1].order, 2);
    ASSERT_EQ(params.size(), static_cast<size_t>(c.kept + 2)) << c.what;
    // Knots 0, 0, s2, ..., sm, sm with arc lengths.
    EXPECT_EQ(params[0], 0.0);
    EXPECT_EQ(params[1], 0.0);
    // A dropped point's segment is not counted: the next kept point measures from the list
    // predecessor it had.
    EXPECT_NEAR(params[static_cast<size_t>(c.kept)], c.kept == 4 ? 2.0 : 2.0 - c.step, 1e-15) << c.what;
    EXPECT_EQ(params[static_cast<size_t>(c.kept) + 1], params[static_cast<size_t>(c.kept)]);
    // The last control point is the last point.
    EXPECT_EQ(s->control_points()[3 * (c.kept - 1)], 2.0) << c.what;
  }
}

TEST_F(CurveFit, NoCurveAtOrBelowTheMinimumLength) {
  std::vector<double> pts = {0, 0, 0, 1, 0, 0, 1, 1, 0};  // length 2
  EXPECT_EQ(bspline_from_points(3, pts.data(), 2.0, nullptr), nullptr);
  EXPECT_NE(bspline_from_points(3, pts.data(), 1.999, nullptr), nullptr);
  EXPECT_NE(bspline_from_points(3, pts.data(), -5.0, nullptr), nullptr);
  EXPECT_EQ(bspline_from_points(0, pts.data(), 0.0, nullptr), nullptr);
  EXPECT_EQ(bspline_from_points(3, nullptr, 0.0, nullptr), nullptr);
  // One point, or all points equal: no length.
  std::vector<double> same = {1, 1, 1, 1, 1, 1};
  EXPECT_EQ(bspline_from_points(2, same.data(), 0.0, nullptr), nullptr);
  EXPECT_EQ(bspline_from_points(1, pts.data(), -1.0, nullptr), nullptr);
}

TEST_F(CurveFit, AddedCurveRunsThroughThePoints) {
  const float pts[] = {0, 0, 0, 1, 0, 0, 1, 2, 0};
  int id = pj_add_curve_from_points(3, pts, 0.0, "fit", 4);
  ASSERT_GE(id, 0);
  curve_record* c = pj_curve(id);
  ASSERT_EQ(c->curve_type, PARAMETRIC_CURVE);
  EXPECT_STREQ(c->name, "fit");
  EXPECT_EQ(c->family, 4);
  EXPECT_NEAR(pj_curve_length(id), 3.0, 1e-9);
  auto* b = static_cast<bspline_curve*>(c);
  EXPECT_NEAR(b->spline.error, 1e-7 * std::sqrt(5.0), 1e-12);
  double p[] = {1.2, 1.0, 0}, out[3];
  curve_proj_record rec;
  ASSERT_EQ(pj_project_to_curve(id, p, 10.0, out, nullptr, &rec), 1);
  EXPECT_NEAR(out[0], 1.0, 1e-9);
  EXPECT_NEAR(out[1], 1.0, 1e-9);
  EXPECT_EQ(pj_add_curve_from_points(3, pts, 3.0, "short", 0), -1);
  EXPECT_LT(pj_curve_index("short"), 0);
}

}  // namespace
}  // namespace gridbrick
