/*
 * Checks the axis-aligned box helpers against unit cubes and small offsets whose answers can be
 * worked out by hand. The tests share no state and can run in any order. Many calls repeat the
 * same boxes with only the tolerance, the axis argument or the mode changed, so a differing result
 * comes from that argument alone. Integer results are codes or bit masks, not plain booleans.
 */
#include "geoprim/box.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace gridbrick;

TEST(Box, CornersNumberedByBits) {
  // Bit 0 of the corner number picks the high x, bit 1 the high y and bit 2 the high z, so corner
  // 3 (binary 011) is (1, 2, 0).
  vec3 c[8];
  EXPECT_EQ(box_corners(vec3(0, 0, 0), vec3(1, 2, 3), c), 8);
  EXPECT_EQ(c[3][0], 1.0);
  EXPECT_EQ(c[3][1], 2.0);
  EXPECT_EQ(c[3][2], 0.0);
  EXPECT_EQ(c[7][2], 3.0);
}

TEST(Box, SurfaceDistance) {
  vec3 lo(0, 0, 0), hi(1, 1, 1);
  struct Case {
    vec3 p;
    // Inside, the distance goes to the nearest face: (0.5, 0.9, 0.2) is 0.1 below y = 1. Outside,
    // the excess on each axis combines as a Euclidean length.
    double d;
  } cases[] = {{vec3(0.5, 0.5, 0.5), 0.5}, {vec3(2, 0.5, 0.5), 1.0}, {vec3(2, 2, 0.5), std::sqrt(2.0)},
               {vec3(2, 2, 2), std::sqrt(3.0)}, {vec3(0.5, 0.9, 0.2), 0.1}};
  for (const Case& c : cases) {
    EXPECT_NEAR(box_surface_dist(c.p, lo, hi), c.d, 1e-15);
    // Swapping the two corners must not change the distance.
    EXPECT_NEAR(box_surface_dist(c.p, hi, lo), c.d, 1e-15);
  }
}

TEST(Box, OverlapOfFaceSharingCubes) {
  vec3 lo, hi;
  // The cubes share only the plane x = 1, so the overlap has zero thickness and still counts at
  // tolerance 0.
  EXPECT_EQ(box_overlap(vec3(0, 0, 0), vec3(1, 1, 1), vec3(1, 0, 0), vec3(2, 1, 1), &lo, &hi, 0.0, -1), 1);
  EXPECT_EQ(lo[0], 1.0);
  EXPECT_EQ(hi[0], 1.0);
  // A negative tolerance demands real penetration, which a shared face lacks.
  EXPECT_EQ(box_overlap(vec3(0, 0, 0), vec3(1, 1, 1), vec3(1, 0, 0), vec3(2, 1, 1), nullptr, nullptr, -0.001, -1), 0);
  // The last argument names an axis to ignore, -1 for none; without x, the gap of 4 no longer
  // separates the boxes.
  EXPECT_EQ(box_overlap(vec3(0, 0, 0), vec3(1, 1, 1), vec3(5, 0, 0), vec3(6, 1, 1), nullptr, nullptr, 0.0, 0), 1);
  // Disjoint intervals give the gap as a negative length: min(1, 3) - max(0, 2) = -1.
  EXPECT_EQ(interval_overlap_len(0, 1, 2, 3), -1.0);
}

TEST(Box, TouchMask) {
  vec3 lo(0, 0, 0), hi(1, 1, 1);
  // Bits name faces of the first box: 2 is its high x, 4 its low y and 8 its high y.
  EXPECT_EQ(box_touch_mask(lo, hi, vec3(1, 0, 0), vec3(2, 1, 1), 1e-6, -1), 2);
  // Penetrating by half a unit in x is not touching, even though the y and z faces are flush.
  EXPECT_EQ(box_touch_mask(lo, hi, vec3(0.5, 0, 0), vec3(1.5, 1, 1), 1e-6, -1), 0);
  EXPECT_EQ(box_touch_mask(lo, hi, vec3(0, -1, 0), vec3(1, 0, 1), 1e-6, -1), 4);
  EXPECT_EQ(box_touch_mask(lo, hi, vec3(3, 0, 0), vec3(4, 1, 1), 1e-6, -1), 0);
  EXPECT_EQ(box_touch_mask(lo, hi, vec3(1, 0, 0), vec3(2, 1, 1), 1e-6, 1), 12);  // second pass: both y faces are flush
}

TEST(Box, ContainsAndSpansThinBox) {
  EXPECT_EQ(box_contains(vec3(0, 0, 0), vec3(1, 1, 1), vec3(0.2, 0, 0.2), vec3(0.8, 1, 0.8), 0.0), 1);
  EXPECT_EQ(box_contains(vec3(0, 0, 0), vec3(1, 1, 1), vec3(0.2, 0, 0.2), vec3(0.8, 1.1, 0.8), 0.0), 0);
  // The tolerance of 0.2 absorbs the 0.1 by which the inner box sticks out in y.
  EXPECT_EQ(box_contains(vec3(0, 0, 0), vec3(1, 1, 1), vec3(0.2, 0, 0.2), vec3(0.8, 1.1, 0.8), 0.2), 1);
  // B is thin in z; A spans it in x and y.
  EXPECT_EQ(box_spans_thin_box(vec3(-1, -1, 0), vec3(2, 2, 1), vec3(0, 0, 0.4), vec3(1, 1, 0.5), nullptr, nullptr, 0.0),
            1);
  // Starting at x = 0.5, A leaves B's x range from 0 to 0.5 uncovered.
  EXPECT_EQ(box_spans_thin_box(vec3(0.5, -1, 0), vec3(2, 2, 1), vec3(0, 0, 0.4), vec3(1, 1, 0.5), nullptr, nullptr,
                               0.0),
            0);
}

TEST(Box, FitIntoClampAndShift) {
  vec3 lo(0, 0, 0), hi(1, 1, 1);
  vec3 a(-1, 0, 0), b(0.5, 1, 1);
  // Mode 0 clamps in place, so the box may shrink: x from -1..0.5 becomes 0..0.5.
  EXPECT_EQ(box_fit_into(lo, hi, a, b, 0), 1);
  EXPECT_EQ(a[0], 0.0);
  EXPECT_EQ(b[0], 0.5);
  vec3 c(-1, 0, 0), d(0.5, 1, 1);
  // Mode 1 shifts and keeps the size; a length of 1.5 cannot fit into 1, hence -1.
  EXPECT_EQ(box_fit_into(lo, hi, c, d, 1), -1);
  vec3 e(-0.5, 0, 0), f(0.25, 1, 1);
  // The length 0.75 fits, so both ends move by 0.5, from -0.5..0.25 to 0..0.75.
  EXPECT_EQ(box_fit_into(lo, hi, e, f, 1), 3);
  EXPECT_EQ(e[0], 0.0);
  EXPECT_EQ(f[0], 0.75);
  vec3 g(0.1, 0.1, 0.1), h(0.2, 0.2, 0.2);
  EXPECT_EQ(box_fit_into(lo, hi, g, h, 7), 0);
}

TEST(Box, CornerClassify) {
  auto above = [](const vec3& p, const void* data) { return p[2] > *static_cast<const double*>(data) ? 1 : 0; };
  double z = -1, mid = 0.5, top = 2;
  // The answer is 1 when all corners satisfy the predicate, 0 when none do and 2 when they differ,
  // as at z = 0.5, which only the four upper corners exceed.
  EXPECT_EQ(box_corner_classify(vec3(0, 0, 0), vec3(1, 1, 1), above, &z), 1);
  EXPECT_EQ(box_corner_classify(vec3(0, 0, 0), vec3(1, 1, 1), above, &mid), 2);
  EXPECT_EQ(box_corner_classify(vec3(0, 0, 0), vec3(1, 1, 1), above, &top), 0);
}
