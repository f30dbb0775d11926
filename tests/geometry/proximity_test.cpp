// Separation and distance of convex point sets, and where curves come close.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "geometry/convex_points.h"
#include "geometry/curve.h"
#include "geometry/curve_ops.h"
#include "geometry/curve_proximity.h"

#include "model_test_support.h"

namespace gridbrick {
namespace {

// Checks the convex hull distance, the separating width, the simplex step and the curve meetings
// against answers worked out by hand. Point sets are flat x, y, z arrays built by small helpers;
// the hull distance takes the two arrays as they are, while the separation takes one interleaved
// list of class-tagged pointers into them, so the arrays must outlive that list. The curve tests
// define polylines in the model and pass the returned ids to the intersection. The box tests need
// no model.
std::vector<classified_point> mixed(const std::vector<float>& a, const std::vector<float>& b) {
  // Interleave the two sets, as the callers do, so that both classes enter the solver early.
  std::vector<classified_point> out;
  size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    // The comma keeps the push and the advance under the one condition, so an exhausted set is
    // skipped while the longer one goes on.
    if (i < a.size()) out.push_back({a.data() + i, 1}), i += 3;
    if (j < b.size()) out.push_back({b.data() + j, 0}), j += 3;
  }
  return out;
}

std::vector<float> unit_box(float x0, float y0, float z0, float e) {
  std::vector<float> p;
  // The bits of c pick the low or high side in x, y and z: c = 5 gives (x0 + e, y0, z0 + e).
  for (int c = 0; c < 8; ++c) {
    p.push_back(x0 + ((c & 1) ? e : 0));
    p.push_back(y0 + ((c & 2) ? e : 0));
    p.push_back(z0 + ((c & 4) ? e : 0));
  }
  return p;
}

TEST(ConvexPoints, SeparationAndHullDistanceAgreeOnSeparatedAndCrossingSets) {
  struct Case {
    const char* what;
    std::vector<float> a, b;
    double distance;  // exact distance of the hulls
  };
  const std::vector<float> box = unit_box(0, 0, 0, 1);
  const std::vector<Case> cases = {
      {"two points", {0, 0, 0}, {3, 4, 0}, 5.0},
      {"box and a point off a face", box, {2.5f, 0.5f, 0.5f}, 1.5},
      {"box and a point off an edge", box, {2, 2, 0.5f}, std::sqrt(2.0)},
      {"box and a far box", box, unit_box(3, 0, 0, 1), 2.0},
      {"box and a triangle above it", box, {0, 0, 2, 1, 0, 2, 0, 1, 2}, 1.0},
      {"box and a segment through a corner", box, {2, 0, 0, 0, 2, 0}, 0.0},
      {"triangle crossing the box", box, {-1, 0.5f, 0.5f, 2, 0.4f, 0.5f, 0.5f, 3, 0.6f}, 0.0},
      {"point inside the box", box, {0.5f, 0.5f, 0.5f}, 0.0},
      {"identical first points", {1, 1, 1, 5, 5, 5}, {1, 1, 1, -4, 0, 0}, 0.0},
  };
  for (const Case& c : cases) {
    const double exact = c.distance;
    const double d = convex_hull_distance(static_cast<int>(c.a.size() / 3), c.a.data(), static_cast<int>(c.b.size() / 3),
                                          c.b.data());
    // The hull distance is held to a fixed 1e-5, tighter than the separation below.
    EXPECT_NEAR(d, exact, 1e-5) << c.what;
    std::vector<classified_point> pts = mixed(c.a, c.b);
    const float w = point_sets_separation(static_cast<int>(pts.size()), pts.data());
    // A separated pair may be off by a margin that grows with the distance, 0.006 at distance 5.
    // For touching or crossing hulls only an upper bound holds, so a negative width passes too.
    if (exact > 0) EXPECT_NEAR(w, exact, 1e-3 * (1 + exact)) << c.what;
    else EXPECT_LE(w, 1e-4f) << c.what;
  }
}

TEST(ConvexPoints, TwoPointsLoseTheSafetyTermAndOneClassGivesTheHugeWidth) {
  // n = a - b = (4, 0, 0): side values n.a = 16 and n.b = 0, safety 1e-4 * 16.
  const float a[3] = {4, 0, 0}, b[3] = {0, 0, 0};
  classified_point two[2] = {{a, 1}, {b, 0}};
  const float s = 1e-4f * 16.0f;
  // The safety s = 0.0016 comes off both sides: ((16 - s) - (0 + s)) / 4 = 3.9992.
  EXPECT_NEAR(point_sets_separation(2, two), 4.0f - 2.0f * s / 4.0f, 1e-6f);
  const std::vector<float> box = unit_box(0, 0, 0, 1);
  std::vector<classified_point> one = mixed(box, {});
  EXPECT_FLOAT_EQ(point_sets_separation(static_cast<int>(one.size()), one.data()), 2e10f);
  // An empty set gives distance 0, the same answer as touching hulls, and its pointer may be null.
  EXPECT_EQ(convex_hull_distance(0, nullptr, 8, box.data()), 0.0);
}

TEST(ConvexPoints, JohnsonStepFindsTheClosestFeatureOfASimplex) {
  struct Case {
    std::vector<double> simplex;
    std::vector<double> closest;
    // How many simplex points carry the closest point to the origin: 2 for the inside of a
    // segment, 1 for an end. In the triangle and tetrahedron cases all take part, with equal
    // weights.
    int kept;
  };
  const std::vector<Case> cases = {
      {{1, -1, 0, 1, 1, 0}, {1, 0, 0}, 2},                  // segment: its middle
      {{1, 1, 0, 2, 1, 0}, {1, 1, 0}, 1},                   // segment: an end
      {{1, -1, -1, 1, 2, -1, 1, -1, 2}, {1, 0, 0}, 3},      // triangle: an inner point
      {{-1, -1, -1, 3, -1, -1, -1, 3, -1, -1, -1, 3}, {0, 0, 0}, 4},  // tetrahedron around the origin
  };
  for (const Case& c : cases) {
    double v[3];
    int members[4];
    double weights[4];
    const int n = johnson_closest(c.simplex.data(), static_cast<int>(c.simplex.size() / 3), v, members, weights);
    EXPECT_EQ(n, c.kept);
    double sum = 0;
    for (int i = 0; i < n; ++i) sum += weights[i];
    // The weights of the kept points sum to one, as they express the closest point as a
    // combination of them.
    EXPECT_NEAR(sum, 1.0, 1e-12);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(v[k], c.closest[k], 1e-12);
  }
  double v[3];
  int m[4];
  double w[4];
  const double one[3] = {1, 0, 0};
  // A single point is refused with -1 rather than returned as its own closest point.
  EXPECT_EQ(johnson_closest(one, 1, v, m, w), -1);
}

class CurveProximity : public FreshModelTest {
 protected:
  static int chain(const char* name, const std::vector<float>& pts) {
    const int n = static_cast<int>(pts.size() / 3);
    std::vector<int> e;
    // Consecutive points are joined by index pairs, so three points give 0 1 1 2, and the curve
    // stays open.
    for (int i = 0; i + 1 < n; ++i) {
      e.push_back(i);
      e.push_back(i + 1);
    }
    return define_mesh_curve(name, 0, n, n - 1, pts.data(), e.data(), 0);
  }
  // A straight polyline of n segments from p to q.
  static int line(const char* name, const float* p, const float* q, int n) {
    // Holds n + 1 points; n must be at least 1, since the fraction divides by it.
    std::vector<float> pts;
    for (int i = 0; i <= n; ++i)
      for (int k = 0; k < 3; ++k) pts.push_back(p[k] + (q[k] - p[k]) * float(i) / float(n));
    return chain(name, pts);
  }
};

TEST_F(CurveProximity, CrossingCurvesMeetAtTheCrossingAndFarOnesNot) {
  const float a0[3] = {-5, 0, 0}, a1[3] = {5, 0, 0};
  // Curve b passes 0.01 above a, so the two never touch; the meeting expected below is the
  // midpoint of the gap, z = 0.005.
  const float b0[3] = {0.3f, -5, 0.01f}, b1[3] = {0.3f, 5, 0.01f};
  const float c0[3] = {-5, 3, 2}, c1[3] = {5, 3, 2};
  const int a = line("a", a0, a1, 40), b = line("b", b0, b1, 40), c = line("c", c0, c1, 40);
  ASSERT_GE(c, 0);
  float p[3];
  // The count goes in as the room in p, here one point, and comes back as the number of meetings
  // found.
  int ids[2] = {-1, -1}, count = 1;
  ASSERT_EQ(pj_curve_intersect(1, &a, 1, &b, p, 0.1f, ids, &count), 1);
  EXPECT_NEAR(p[0], 0.3f, 1e-5);
  EXPECT_NEAR(p[1], 0.0f, 1e-5);
  EXPECT_NEAR(p[2], 0.005f, 1e-5);
  EXPECT_EQ(ids[0], a);
  EXPECT_EQ(ids[1], b);
  EXPECT_EQ(count, 1);
  // Curve c stays sqrt(3 * 3 + 2 * 2), about 3.6, away from a, well beyond the tolerance of 1.
  EXPECT_EQ(pj_curve_intersect(1, &a, 1, &c, p, 1.0f, ids, &count), 0);
  // Out of range and missing ids are refused with a message.
  testing::internal::CaptureStdout();
  const int bad = 99;
  // The ids and the count may be left out by passing null.
  EXPECT_EQ(pj_curve_intersect(1, &bad, 1, &a, p, 1.0f, nullptr, nullptr), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("curve number 99 out of range in pj_curve_intersect"), std::string::npos) << out;
}

TEST_F(CurveProximity, SeveralMeetingsComeOutOnceEachAndCloseOnesMerge) {
  // A zigzag crossing the x axis at x = 0, 2, 4 and 4.06 (the last two closer together than the
  // tolerance: one meeting).
  const int zig = chain("zig", {-1, -1, 0, 1, 1, 0, 3, -1, 0, 4.04f, 0.04f, 0, 4.08f, -0.04f, 0, 6, -1, 0});
  const float a0[3] = {-10, 0, 0}, a1[3] = {10, 0, 0};
  const int axis = line("axis", a0, a1, 80);
  float pts[30];
  int count = 10;
  ASSERT_EQ(pj_curve_intersect(1, &axis, 1, &zig, pts, 0.2f, nullptr, &count), 1);
  std::vector<float> xs;
  for (int i = 0; i < count; ++i) {
    EXPECT_NEAR(pts[3 * i + 1], 0.0f, 0.03f);
    xs.push_back(pts[3 * i]);
  }
  // Sorted first, so the test does not depend on the order in which the meetings are reported.
  std::sort(xs.begin(), xs.end());
  ASSERT_EQ(xs.size(), 3u);
  EXPECT_NEAR(xs[0], 0.0f, 1e-4);
  EXPECT_NEAR(xs[1], 2.0f, 1e-4);
  // The merged meeting may lie anywhere from 3.99 to 4.07, which admits either crossing or a point
  // between them.
  EXPECT_NEAR(xs[2], 4.03f, 0.04f);
}

TEST(CurveProximityBoxes, GapsAndReachOfBoxes) {
  const float lo[3] = {0, 0, 0}, hi[3] = {1, 2, 2};
  const float olo[3] = {0.5f, 1, 1}, ohi[3] = {3, 3, 3};
  const float flo[3] = {4, 0, 5}, fhi[3] = {5, 2, 6};
  EXPECT_FLOAT_EQ(box_distance2(lo, hi, olo, ohi), 0.0f);
  // The boxes are 3 apart in x (1 to 4) and in z (2 to 5) and overlap in y, which adds nothing;
  // the result is the squared distance.
  EXPECT_FLOAT_EQ(box_distance2(lo, hi, flo, fhi), 9.0f + 9.0f);
  EXPECT_FLOAT_EQ(box_distance2(flo, fhi, lo, hi), 18.0f);
  // The farthest two points of a box measured against itself are opposite corners, so the result
  // is its squared diagonal, 9, and not 0.
  EXPECT_FLOAT_EQ(box_max_distance2(lo, hi, lo, hi), 1.0f + 4.0f + 4.0f);
}

}  // namespace
}  // namespace gridbrick
