// The triangle/box overlap test and the segment/triangle classification codes.
#include "cartesian/geometry/predicates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace gridbrick {
namespace {

struct box_case {
  const char* name;
  double t[3][3];
  double box[6];
  int expected;
};

TEST(TriangleBoxOverlap, TableOfContacts) {
  const box_case cases[] = {
      {"vertex inside", {{0.5, 0.5, 0.5}, {5, 5, 5}, {5, 6, 5}}, {0, 0, 0, 1, 1, 1}, 1},
      {"large coplanar triangle through the middle", {{-10, -10, 0.5}, {20, -10, 0.5}, {-10, 20, 0.5}},
       {0, 0, 0, 1, 1, 1}, 1},
      {"corner contact", {{1, 1, 1}, {2, 1, 1}, {1, 2, 1}}, {0, 0, 0, 1, 1, 1}, 1},
      {"edge pierces a face", {{0.5, 0.5, -1}, {0.5, 0.5, 2}, {3, 3, 3}}, {0, 0, 0, 1, 1, 1}, 1},
      {"miss beside the box", {{2, 0, 0}, {3, 0, 0}, {2, 1, 0}}, {0, 0, 0, 1, 1, 1}, 0},
      {"miss across a corner", {{2.2, 0.5, 0.5}, {0.5, 2.2, 0.5}, {0.5, 0.5, 2.2}}, {0, 0, 0, 1, 1, 1}, 0},
      {"large parallel triangle above the box", {{-10, -10, 1.5}, {20, -10, 1.5}, {-10, 20, 1.5}},
       {0, 0, 0, 1, 1, 1}, 0},
  };
  for (const box_case& c : cases) {
    EXPECT_EQ(triangle_box_overlap(c.t[0], c.t[1], c.t[2], c.box), c.expected) << c.name;
  }
}

TEST(TriangleBoxOverlap, CoplanarLargeTriangleIsFoundOnlyByTheDiagonals) {
  // In unit-cube coordinates every vertex and edge lies outside the cube.
  const double t0[3] = {-10, -10, 0}, t1[3] = {20, -10, 0}, t2[3] = {-10, 20, 0};
  const int c0 = cube_face_outcode(t0), c1 = cube_face_outcode(t1), c2 = cube_face_outcode(t2);
  EXPECT_NE(c0, 0);
  EXPECT_EQ(cube_check_line(t0, t1, c0 | c1), cube_outside);
  EXPECT_EQ(cube_check_line(t0, t2, c0 | c2), cube_outside);
  EXPECT_EQ(cube_check_line(t1, t2, c1 | c2), cube_outside);
  const double A[3] = {0.5, 0.5, 0.5}, B[3] = {-0.5, -0.5, -0.5};
  EXPECT_TRUE(segment_straddles_plane(t0, t1, t2, A, B));
  EXPECT_TRUE(segment_through_triangle(t0, t1, t2, A, B));
  EXPECT_EQ(triangle_unit_cube_test(t0, t1, t2), cube_inside);
}

TEST(TriangleBoxOverlap, LeavesTheCallersBoxUnchanged) {
  const double t[3][3] = {{2, 2, 2}, {3, 2, 2}, {2, 3, 2}};
  double box[6] = {0, 0, 0, 1, 1, 1};
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(triangle_box_overlap(t[0], t[1], t[2], box), 0);
  EXPECT_EQ(box[0], 0.0);
  EXPECT_EQ(box[5], 1.0);
  // A triangle 1e-10 away stays apart however many tests ran before it.
  const double near[3][3] = {{1 + 1e-10, 0.5, 0.5}, {2, 0.5, 0.5}, {2, 0.6, 0.5}};
  EXPECT_EQ(triangle_box_overlap(near[0], near[1], near[2], box), 0);
}

TEST(Orient3d, SignFollowsTheSideOfThePlane) {
  const double a[3] = {0, 0, 0}, b[3] = {1, 0, 0}, c[3] = {0, 1, 0};
  const double up[3] = {0, 0, 1};
  // (p - c) . ((a - c) x (b - c)) with p = up above the plane of a, b, c.
  EXPECT_GT(facet_orient3d(up, a, b, c), 0.0);
  EXPECT_EQ(facet_orient3d(a, a, b, c), 0.0);
}

struct segment_case {
  const char* name;
  float q[3];
  float r[3];
  int expected;
};

TEST(SegmentTriangleCode, TableOfCodes) {
  const float t[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  const segment_case cases[] = {
      {"through the interior", {0.2f, 0.2f, -1}, {0.2f, 0.2f, 1}, 'f'},
      {"clean miss", {2, 2, -1}, {2, 2, 1}, '0'},
      {"stops short of the plane", {0.2f, 0.2f, 1}, {0.2f, 0.2f, 2}, '0'},
      {"through an edge", {0.5f, 0, -1}, {0.5f, 0, 1}, 'e'},
      {"through a vertex", {0, 0, -1}, {0, 0, 1}, 'v'},
      {"in the plane far away", {5, 5, 0}, {6, 5, 0}, 'p'},
      {"starts inside the triangle", {0.2f, 0.2f, 0}, {0.2f, 0.2f, 1}, 'F'},
      {"ends inside the triangle", {0.2f, 0.2f, -1}, {0.2f, 0.2f, 0}, 'F'},
      {"starts on an edge", {0.5f, 0, 0}, {0.5f, 0, 1}, 'E'},
      {"starts at a vertex", {1, 0, 0}, {1, 0, 1}, 'V'},
      {"starts in the plane outside", {3, 3, 0}, {3, 3, 1}, '0'},
  };
  for (const segment_case& c : cases) {
    EXPECT_EQ(segment_triangle_code(t, c.q, c.r), c.expected) << c.name;
  }
}

TEST(SegmentTriangleCode, DegenerateTriangleMissesEverySegment) {
  const float t[3][3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  const float segments[][6] = {{0.5f, 0, -1, 0.5f, 0, 1}, {0, 0, 0, 1, 0, 0}, {0.5f, 0.1f, -1, 0.5f, -0.1f, 1}};
  for (const auto& s : segments) EXPECT_EQ(segment_triangle_code(t, s, s + 3), '0');
}

TEST(SegmentTriangleCode, IntersectionPointLiesOnThePlane) {
  const float t[3][3] = {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
  const float q[3] = {0.25f, 0.25f, 0}, r[3] = {0.25f, 0.25f, 4};
  float p[3];
  EXPECT_EQ(segment_triangle_intersection(t, q, r, p), 'f');
  EXPECT_FLOAT_EQ(p[2], 1.0f);
  EXPECT_FLOAT_EQ(p[0], 0.25f);
}

TEST(SegmentPlaneCode, ClassifiesEndsAndParallels) {
  const float n[3] = {0, 0, 1};
  float p[3];
  const float q0[3] = {0, 0, -1}, r0[3] = {0, 0, 1};
  EXPECT_EQ(segment_plane_code(n, 0.0f, q0, r0, p, 1e-6f), '1');
  const float q1[3] = {0, 0, 0}, r1[3] = {0, 0, 1};
  EXPECT_EQ(segment_plane_code(n, 0.0f, q1, r1, p, 1e-6f), 'q');
  const float q2[3] = {0, 0, -1}, r2[3] = {0, 0, 0};
  EXPECT_EQ(segment_plane_code(n, 0.0f, q2, r2, p, 1e-6f), 'r');
  const float q3[3] = {0, 0, 1}, r3[3] = {1, 0, 1};
  EXPECT_EQ(segment_plane_code(n, 0.0f, q3, r3, p, 1e-6f), '0');
  EXPECT_EQ(segment_plane_code(n, 1.0f, q3, r3, p, 1e-6f), 'p');
}

TEST(InTriangle2d, AllZeroAreasAreDegenerate) {
  const float t[3][2] = {{0, 0}, {0, 0}, {0, 0}};
  const float p[2] = {0, 0};
  EXPECT_EQ(in_triangle_2d(t, p, 1e-6f), segtri_degenerate);
}

TEST(PointInTriangleSigns, OutsideTheBoxIsOutside) {
  const double t0[3] = {0, 0, 0}, t1[3] = {1, 0, 0}, t2[3] = {0, 1, 0};
  const double far[3] = {2, 2, 0};
  EXPECT_EQ(point_in_triangle_signs(t0, t1, t2, far), 1);
  const double within[3] = {0.2, 0.2, 0};
  EXPECT_EQ(point_in_triangle_signs(t0, t1, t2, within), 0);
}

TEST(RandomUnitDirection, DrawsUnitVectorsReproduciblyFromLocalState) {
  int a = 98765, b = 98765;
  for (int i = 0; i < 50; ++i) {
    float da[3], db[3];
    random_unit_direction(da, a);
    random_unit_direction(db, b);
    EXPECT_EQ(da[0], db[0]);
    EXPECT_EQ(da[2], db[2]);
    const float len = std::sqrt(da[0] * da[0] + da[1] * da[1] + da[2] * da[2]);
    EXPECT_NEAR(len, 1.0f, 1e-5f);
  }
}

// A small generator of our own, so the pairs are the same with every standard library.
struct pair_source {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  double in(double lo, double hi) { return lo + (hi - lo) * unit(); }
  int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
};

// A coordinate on one of the box's planes as the exact test widens them, nudged by a few ulps or
// by about the reject margin either way: where a careless reject and the exact test part.
double near_plane(pair_source& r, double plane, double scale) {
  double x = plane;
  switch (r.below(4)) {
    case 0: break;
    case 1:
      for (int k = r.below(64); k > 0; --k) x = std::nextafter(x, r.below(2) ? 1e300 : -1e300);
      break;
    case 2: x += (r.unit() - 0.5) * 4e-13 * scale; break;
    default: x += (r.unit() - 0.5) * 1e-11; break;
  }
  return x;
}

void random_pair(pair_source& r, double t[3][3], double box[6]) {
  // Model sizes from micrometres to kilometres, offsets up to 1e6 (CAD in millimetres).
  const double offset = r.below(3) == 0 ? r.in(-1e6, 1e6) : r.in(-10, 10);
  const double size = std::pow(10.0, r.in(-4, 3));
  for (int a = 0; a < 3; ++a) {
    box[a] = offset + r.in(-1, 1) * size;
    box[3 + a] = box[a] + size * (r.below(8) == 0 ? r.in(0, 1e-3) : r.in(0.2, 1.0));
  }
  const int kind = r.below(6);
  for (int v = 0; v < 3; ++v)
    for (int a = 0; a < 3; ++a) t[v][a] = box[a] + r.in(-1.5, 2.5) * (box[3 + a] - box[a]);
  const double scale = std::fabs(box[0]) + std::fabs(box[3]) + 1.0;
  if (kind == 1) {  // touching a face, an edge or a corner from outside
    const int axes = 1 + r.below(3);
    for (int k = 0; k < axes; ++k) {
      const int a = r.below(3);
      const bool high = r.below(2) != 0;
      const double plane = high ? box[3 + a] + 1e-12 : box[a] - 1e-12;
      const double far = high ? 1.0 : -1.0;
      for (int v = 0; v < 3; ++v) t[v][a] = plane + far * r.unit() * (box[3 + a] - box[a]);
      t[r.below(3)][a] = near_plane(r, plane, scale);
    }
  } else if (kind == 2) {  // axis-aligned, in a plane of the box
    const int a = r.below(3);
    const double plane = r.below(2) ? box[3 + a] + 1e-12 : box[a] - 1e-12;
    const double x = near_plane(r, plane, scale);
    for (int v = 0; v < 3; ++v) t[v][a] = x;
  } else if (kind == 3) {  // degenerate: a point or a segment
    const int copies = 1 + r.below(2);
    for (int c = 1; c <= copies; ++c)
      for (int a = 0; a < 3; ++a) t[c][a] = t[0][a];
  } else if (kind == 4) {  // sliver: the third vertex close to the line of the first two
    const double s = r.unit();
    for (int a = 0; a < 3; ++a) t[2][a] = t[0][a] + s * (t[1][a] - t[0][a]) + r.in(-1e-9, 1e-9) * size;
  }
}

TEST(TriangleBoxOverlap, RejectBeforeTheExactTestNeverChangesTheAnswer) {
  pair_source r{20240601};
  long rejected = 0, touching = 0;
  constexpr long pairs = 2000000;
  for (long i = 0; i < pairs; ++i) {
    double t[3][3], box[6];
    random_pair(r, t, box);
    const int exact = triangle_box_overlap_exact(t[0], t[1], t[2], box);
    const int fast = triangle_box_overlap(t[0], t[1], t[2], box);
    if (fast != exact) {
      ADD_FAILURE() << "pair " << i << " answers " << fast << " for the exact " << exact << ": box " << box[0]
                    << " " << box[1] << " " << box[2] << " / " << box[3] << " " << box[4] << " " << box[5];
      break;
    }
    // The reject from stored coordinate ranges (the cells' lists use those) is the same reject.
    double lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::fmin(t[0][a], std::fmin(t[1][a], t[2][a]));
      hi[a] = std::fmax(t[0][a], std::fmax(t[1][a], t[2][a]));
    }
    const bool apart = triangle_box_surely_apart(t[0], t[1], t[2], box);
    if (range_box_surely_apart(lo, hi, box) != apart) {
      ADD_FAILURE() << "pair " << i << ": the reject from the ranges differs from the one from the corners";
      break;
    }
    if (apart) ++rejected;
    touching += exact;
  }
  // Both answers must be well represented, or the comparison proves nothing.
  EXPECT_GT(rejected, pairs / 5);
  EXPECT_GT(touching, pairs / 10);
}

// The cells' lists take a triangle with a corner inside the box shrunk by the reject's margin
// without the exact test, and drop one the bounds' reject finds apart: both must be the exact
// test's answers, also for corners a rounding away from the box's planes.
TEST(TriangleBoxOverlap, ShrunkBoxAcceptAndBoundsRejectAgreeWithTheExactTest) {
  pair_source r{20261218};
  long accepted = 0, rejected = 0;
  constexpr long pairs = 400000;
  for (long i = 0; i < pairs; ++i) {
    double t[3][3], box[6];
    random_pair(r, t, box);
    const surely_apart_bounds bounds(box);
    if (i % 4 == 0) {
      // A corner a few ulps from a plane of the shrunk box, in the middle of the other axes.
      const int a = r.below(3);
      for (int b = 0; b < 3; ++b) t[0][b] = (box[b] + box[3 + b]) / 2;
      double x = r.below(2) ? bounds.inner_lo[a] : bounds.inner_hi[a];
      for (int k = r.below(8); k > 0; --k) x = std::nextafter(x, r.below(2) ? 1e300 : -1e300);
      t[0][a] = x;
    }
    const int exact = triangle_box_overlap_exact(t[0], t[1], t[2], box);
    double lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::fmin(t[0][a], std::fmin(t[1][a], t[2][a]));
      hi[a] = std::fmax(t[0][a], std::fmax(t[1][a], t[2][a]));
    }
    const bool apart = bounds.apart(lo, hi);
    if (apart != range_box_surely_apart(lo, hi, box)) {
      ADD_FAILURE() << "pair " << i << ": the bounds' reject differs from the reject of the box";
      break;
    }
    const bool holds = bounds.surely_holds(t[0]) || bounds.surely_holds(t[1]) || bounds.surely_holds(t[2]);
    if ((holds && exact != 1) || (apart && exact != 0)) {
      ADD_FAILURE() << "pair " << i << (holds ? ": a corner held by the shrunk box" : ": a reject") << " but the exact test answers "
                    << exact;
      break;
    }
    accepted += holds;
    rejected += apart;
  }
  EXPECT_GT(accepted, pairs / 10);
  EXPECT_GT(rejected, pairs / 10);
}

TEST(TriangleBoxOverlap, NaNCoordinateRejectsOnlyOnTheOtherAxes) {
  const double nan = std::nan("");
  const double box[6] = {0, 0, 0, 1, 1, 1};
  struct nan_case {
    const char* name;
    double t[3][3];
    bool apart;
  };
  const nan_case cases[] = {
      {"NaN beyond the box on its own axis", {{nan, 0.5, 0.5}, {5, 0.5, 0.5}, {5, 0.6, 0.5}}, false},
      {"NaN with the triangle beyond on another axis", {{nan, 5, 0.5}, {0.5, 5, 0.5}, {0.5, 6, 0.5}}, true},
  };
  for (const nan_case& c : cases) {
    EXPECT_EQ(triangle_box_surely_apart(c.t[0], c.t[1], c.t[2], box), c.apart) << c.name;
    EXPECT_EQ(triangle_box_overlap(c.t[0], c.t[1], c.t[2], box), triangle_box_overlap_exact(c.t[0], c.t[1], c.t[2], box))
        << c.name;
  }
}

}  // namespace
}  // namespace gridbrick
