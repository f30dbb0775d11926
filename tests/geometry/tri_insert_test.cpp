// Point insertion and edge recovery on the X6 square: an edge split adds one point and a triangle
// per split triangle with that triangle's tag and value, a triangle split keeps the orientation,
// the refusals change nothing (and leave no orphan point), and include_edge swaps a diagonal or
// says it cannot.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "geometry/proj_malloc.h"
#include "geometry/tri_insert.h"
#include "geometry/tri_point_index.h"

#include "x6_support.h"

namespace gridbrick {
namespace {

class TriInsert : public X6Test {
 protected:
  void SetUp() override {
    X6Test::SetUp();
    sq->triangle_pids = static_cast<int*>(proj_malloc(8 * sizeof(int)));
    sq->root.triangle_sizes = static_cast<float*>(proj_malloc(8 * sizeof(float)));
    for (int t = 0; t < 8; ++t) {
      sq->triangle_pids[t] = 100 + t;
      sq->root.triangle_sizes[t] = 0.5f + float(t);
    }
    reset_insert_point_warnings();
  }
  // Twice the signed area of triangle t in the plane z = 0.
  double area(int t) const {
    const int* q = sq->root.tris + 3 * t;
    const float* a = sq->pnts + 3 * q[0];
    const float* b = sq->pnts + 3 * q[1];
    const float* c = sq->pnts + 3 * q[2];
    return (double(b[0]) - a[0]) * (double(c[1]) - a[1]) - (double(b[1]) - a[1]) * (double(c[0]) - a[0]);
  }
  bool has_edge(int a, int b) const {
    for (int t = 0; t < sq->n_tris(); ++t) {
      const int* q = sq->root.tris + 3 * t;
      const bool ha = q[0] == a || q[1] == a || q[2] == a, hb = q[0] == b || q[1] == b || q[2] == b;
      if (ha && hb) return true;
    }
    return false;
  }
  std::string run(const std::function<void()>& f) {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
  }
};

TEST_F(TriInsert, SplittingAnInnerEdgeAddsOnePointAndATriangleForEachSideWithItsTag) {
  const float p[3] = {0.25f, 0.25f, 0};
  EXPECT_EQ(insert_point(sq, 0, 4, p), 9);
  EXPECT_EQ(sq->npnts, 9 + 1);
  ASSERT_EQ(sq->n_tris(), 8 + 2);
  // The split triangles keep their slots; the new ones come last (in the edge's fan order, the
  // later triangle first) with the split triangles' tags and values (not the last triangle's).
  EXPECT_EQ(tri(0), (std::vector<int>{9, 1, 4}));
  EXPECT_EQ(tri(1), (std::vector<int>{9, 3, 4}));
  EXPECT_EQ(tri(8), (std::vector<int>{9, 3, 0}));
  EXPECT_EQ(tri(9), (std::vector<int>{9, 1, 0}));
  EXPECT_EQ(sq->triangle_pids[8], 101);
  EXPECT_EQ(sq->triangle_pids[9], 100);
  EXPECT_EQ(sq->root.triangle_sizes[8], 1.5f);
  EXPECT_EQ(sq->root.triangle_sizes[9], 0.5f);
  EXPECT_EQ(x6_fan_faults(sq), "");
  EXPECT_FALSE(has_edge(0, 4));
  // The area is unchanged.
  double total = 0;
  for (int t = 0; t < sq->n_tris(); ++t) total += std::fabs(area(t));
  EXPECT_DOUBLE_EQ(total, 2.0);
}

TEST_F(TriInsert, RefusalsChangeNothingAndLeaveNoOrphanPoint) {
  const float mid[3] = {0.25f, 0.25f, 0};
  const float on_1[3] = {0.5f, 0, 0};
  const float far[3] = {0.5f, 0.5f, 0.25f};
  const std::vector<int> t0(sq->root.tris, sq->root.tris + 24);
  EXPECT_EQ(run([&] { EXPECT_EQ(insert_point(sq, 4, 4, mid), -1); }), "i1 == i2 in insert_point\n");
  // Point 1 already makes a triangle with the edge 0-4.
  EXPECT_EQ(run([&] { EXPECT_EQ(insert_point(sq, 0, 4, on_1), -1); }), "");
  // An edge no triangle uses: said once a run, and no point is stored.
  EXPECT_EQ(run([&] { EXPECT_EQ(insert_point(sq, 0, 8, far), -1); }), "no triangles use that edge!\n");
  EXPECT_EQ(run([&] { EXPECT_EQ(insert_point(sq, 0, 8, far), -1); }), "");
  EXPECT_EQ(surface_find_point(sq, far), -1);
  EXPECT_EQ(sq->npnts, 9);
  EXPECT_EQ(std::vector<int>(sq->root.tris, sq->root.tris + 24), t0);
  EXPECT_EQ(sq->n_tris(), 8);
  // Another cyclic order of an existing triangle is not that triangle.
  const int turned[3] = {1, 4, 0};
  EXPECT_EQ(run([&] { EXPECT_EQ(insert_point_in_triangle(sq, turned, mid), -1); }), "no such triangle\n");
  const int first[3] = {0, 1, 4};
  EXPECT_EQ(run([&] { EXPECT_EQ(insert_point_in_triangle(sq, first, on_1), -1); }), "");
  EXPECT_EQ(std::vector<int>(sq->root.tris, sq->root.tris + 24), t0);
  EXPECT_EQ(x6_fan_faults(sq), "");
}

TEST_F(TriInsert, SplittingATriangleKeepsItsOrientationAndTag) {
  const float p[3] = {0.7f, 0.3f, 0};
  const int corners[3] = {1, 5, 4};
  ASSERT_GT(area(3), 0);
  EXPECT_EQ(insert_point_in_triangle(sq, corners, p), 9);
  ASSERT_EQ(sq->n_tris(), 10);
  EXPECT_EQ(tri(3), (std::vector<int>{1, 5, 9}));
  EXPECT_EQ(tri(8), (std::vector<int>{9, 5, 4}));
  EXPECT_EQ(tri(9), (std::vector<int>{1, 9, 4}));
  for (int t : {3, 8, 9}) {
    EXPECT_GT(area(t), 0) << t;
    EXPECT_EQ(sq->triangle_pids[t], 103) << t;
    EXPECT_EQ(sq->root.triangle_sizes[t], 3.5f) << t;
  }
  EXPECT_EQ(x6_fan_faults(sq), "");
}

TEST_F(TriInsert, IncludeEdgeSwapsTheDiagonalItCrosses) {
  ASSERT_TRUE(has_edge(0, 4));
  ASSERT_FALSE(has_edge(1, 3));
  EXPECT_EQ(run([&] { EXPECT_EQ(include_edge(sq, 1, 3, 0), 1); }), "");
  EXPECT_TRUE(has_edge(1, 3));
  EXPECT_FALSE(has_edge(0, 4));
  EXPECT_EQ(sq->n_tris(), 8);
  EXPECT_EQ(x6_fan_faults(sq), "");
  // Across a cell boundary: 0-5 crosses the edge 1-4 into the next cell.
  EXPECT_EQ(include_edge(sq, 0, 5, 0), 1);
  EXPECT_TRUE(has_edge(0, 5));
  EXPECT_EQ(x6_fan_faults(sq), "");
  // An edge that is there already changes nothing.
  const std::vector<int> before(sq->root.tris, sq->root.tris + 24);
  EXPECT_EQ(include_edge(sq, 4, 8, 0), 1);
  EXPECT_EQ(std::vector<int>(sq->root.tris, sq->root.tris + 24), before);
  double total = 0;
  for (int t = 0; t < sq->n_tris(); ++t) total += std::fabs(area(t));
  EXPECT_DOUBLE_EQ(total, 2.0);
}

TEST_F(TriInsert, IncludeEdgeThroughAVertexSaysItCannot) {
  const std::vector<int> before(sq->root.tris, sq->root.tris + 24);
  EXPECT_EQ(run([&] { EXPECT_EQ(include_edge(sq, 0, 8, 0), 0); }), "unable to include edge 0 8 in surface sq\n");
  EXPECT_EQ(std::vector<int>(sq->root.tris, sq->root.tris + 24), before);
  EXPECT_EQ(run([&] { EXPECT_EQ(include_edge(sq, 0, 42, 0), 0); }), "unable to include edge 0 42 in surface sq\n");
}

TEST_F(TriInsert, ARepeatedTriangleIsReportedWithoutAnIndex) {
  unstruct_surface_drop_point_index(sq);
  unstruct_surface_reserve_triangles(sq, 9);
  const int copy[3] = {4, 0, 1};
  std::copy(copy, copy + 3, sq->root.tris + 24);
  sq->root.n_triangles = 9;
  EXPECT_EQ(run([&] { EXPECT_EQ(find_triangle_with_vertices(sq, 1, 0, 4), 0); }), "surface has repeated triangle\n");
  const int exact[3] = {4, 0, 1};
  EXPECT_EQ(run([&] { EXPECT_EQ(find_triangle(sq, exact), 8); }), "");
}

TEST(EdgeSwapMeasure, GivesTheCosineAndBothDoubledAreas) {
  // a (0,0), c (1,0), w (1,1), e (0,1): the two halves of a flat square.
  const float P[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  float A1, A2;
  EXPECT_FLOAT_EQ(edge_swap_measure(P, 0, 1, 2, 3, &A1, &A2), 1.0f);
  EXPECT_FLOAT_EQ(A1, 1.0f);
  EXPECT_FLOAT_EQ(A2, 1.0f);
  // w folded under the plane of t.
  const float Q[12] = {0, 0, 0, 1, 0, 0, 0.5f, 0.5f, -1, 0, 1, 0};
  EXPECT_LT(edge_swap_measure(Q, 0, 1, 2, 3, &A1, &A2), 0.9f);
}

}  // namespace
}  // namespace gridbrick
