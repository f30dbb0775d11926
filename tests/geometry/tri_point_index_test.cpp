// The point index of triangulated surfaces: building it merges equal positions and drops the
// triangles that degenerate, the fans stay exact through single-triangle edits (also when corners
// were reordered behind the index's back), the adjacency queries, the rebuild of a stale index,
// and the growth of the point and triangle arrays.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "geometry/surface.h"
#include "geometry/proj_malloc.h"
#include "geometry/tri_point_index.h"

#include "x6_support.h"

namespace gridbrick {
namespace {

using PointIndex = X6Test;

TEST_F(PointIndex, BuildsFansOfTheSquareWithoutMessages) {
  testing::internal::CaptureStdout();
  ASSERT_NE(unstruct_surface_build_point_index(sq), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(x6_fan_faults(sq), "");
  EXPECT_EQ(sq->npnts, 9);
  EXPECT_EQ(sq->n_tris(), 8);
  EXPECT_EQ(x6_fan(sq, 4), (std::vector<int>{0, 1, 3, 4, 6, 7}));
  EXPECT_EQ(x6_fan(sq, 0), (std::vector<int>{0, 1}));
  EXPECT_EQ(x6_fan(sq, 2), (std::vector<int>{2}));
}

TEST_F(PointIndex, AnswersEdgeAndPointQueries) {
  int out[4];
  EXPECT_EQ(unstruct_surface_triangles_with_edge(sq, 0, 4, 4, out), 2);  // the diagonal of the first cell
  EXPECT_EQ(unstruct_surface_triangles_with_edge(sq, 0, 1, 4, out), 1);  // a border edge
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(unstruct_surface_triangles_with_edge(sq, 0, 4, 1, out), 1);  // at most max
  EXPECT_EQ(unstruct_surface_triangles_with_edge(sq, 0, 8, 4, out), 0);  // no such edge
  EXPECT_EQ(unstruct_surface_triangles_with_edge(sq, 4, 4, 4, out), 0);
  EXPECT_EQ(unstruct_surface_triangles_with_edge(sq, 9, 4, 4, out), 0);
  EXPECT_EQ(unstruct_surface_triangles_with_edge(sq, -1, 4, 4, out), 0);
  EXPECT_EQ(unstruct_surface_edge_triangle(sq, 5, 4), 6);  // the fan lists the latest triangle first
  EXPECT_EQ(unstruct_surface_edge_triangle(sq, 0, 8), -1);
  EXPECT_EQ(sq->point_index->find_triangle(sq, 4, 8, 5), 6);
  EXPECT_EQ(sq->point_index->find_triangle(sq, 4, 0, 8), -1);
  const float centre[3] = {0.5f, 0.5f, 0};
  const float off[3] = {0.5f, 0.5f, 1e-7f};
  const float negative_zero[3] = {0.5f, 0.5f, -0.0f};
  EXPECT_EQ(surface_find_point(sq, centre), 4);
  EXPECT_EQ(surface_find_point(sq, negative_zero), 4);
  EXPECT_EQ(surface_find_point(sq, off), -1);
  EXPECT_NE(sq->point_index, nullptr);
}

TEST_F(PointIndex, SetAndDeleteKeepTheFansExact) {
  ASSERT_NE(unstruct_surface_build_point_index(sq), nullptr);
  const std::vector<int> t3 = tri(3);
  pj_surface_delete_triangle(&sq->root, 3);
  EXPECT_EQ(x6_fan_faults(sq), "");
  EXPECT_EQ(x6_fan(sq, 5), (std::vector<int>{2, 6}));
  pj_surface_set_triangle(&sq->root, 3, t3.data());
  EXPECT_EQ(x6_fan_faults(sq), "");
  EXPECT_EQ(x6_fan(sq, 5), (std::vector<int>{2, 3, 6}));
  // A sequence of swaps of diagonals, every step checked.
  struct step {
    int t;
    std::vector<int> corners;  // empty: delete
  };
  const std::vector<step> steps = {{0, {}}, {1, {}}, {0, {0, 1, 3}}, {1, {1, 4, 3}}, {6, {4, 5, 7}}, {7, {5, 8, 7}},
                                   {6, {}}, {6, {4, 8, 7}}, {7, {4, 5, 8}}};
  for (const step& s : steps) {
    if (s.corners.empty())
      pj_surface_delete_triangle(&sq->root, s.t);
    else
      pj_surface_set_triangle(&sq->root, s.t, s.corners.data());
    EXPECT_EQ(x6_fan_faults(sq), "") << "after triangle " << s.t;
  }
  EXPECT_EQ(x6_fan(sq, 0), (std::vector<int>{0}));
  EXPECT_EQ(x6_fan(sq, 4), (std::vector<int>{1, 3, 4, 6, 7}));
}

TEST_F(PointIndex, DeleteAndSetRestoreTheListsWordForWord) {
  ASSERT_NE(unstruct_surface_build_point_index(sq), nullptr);
  const point_index* x = sq->point_index;
  const std::vector<int> first0(x->first_triangle, x->first_triangle + 9);
  const std::vector<int> next0(x->next_triangle, x->next_triangle + 24);
  for (int t = 0; t < 8; ++t) {
    const std::vector<int> c = tri(t);
    pj_surface_delete_triangle(&sq->root, t);
    pj_surface_set_triangle(&sq->root, t, c.data());
  }
  // Every triangle went to the head of its corners' lists again, in the order the build put them.
  EXPECT_EQ(std::vector<int>(x->first_triangle, x->first_triangle + 9), first0);
  EXPECT_EQ(std::vector<int>(x->next_triangle, x->next_triangle + 24), next0);
}

TEST_F(PointIndex, CornersReorderedBehindTheIndexStillLeaveCleanly) {
  ASSERT_NE(unstruct_surface_build_point_index(sq), nullptr);
  // Turning a triangle round (as orienting a surface does) changes no list membership.
  std::swap(sq->root.tris[3 * 4 + 1], sq->root.tris[3 * 4 + 2]);
  std::rotate(sq->root.tris + 3 * 6, sq->root.tris + 3 * 6 + 1, sq->root.tris + 3 * 6 + 3);
  EXPECT_EQ(x6_fan_faults(sq), "");
  pj_surface_delete_triangle(&sq->root, 4);
  pj_surface_delete_triangle(&sq->root, 6);
  EXPECT_EQ(x6_fan_faults(sq), "");
  EXPECT_EQ(x6_fan(sq, 4), (std::vector<int>{0, 1, 3, 7}));
  // Setting over a slot that still holds a triangle unlinks the old one first.
  const int c[3] = {0, 1, 3};
  pj_surface_set_triangle(&sq->root, 1, c);
  EXPECT_EQ(x6_fan_faults(sq), "");
  EXPECT_EQ(x6_fan(sq, 1), (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(PointIndex, AStaleIndexIsRebuiltByTheEdgeQuery) {
  ASSERT_NE(unstruct_surface_build_point_index(sq), nullptr);
  // A triangle appended behind the index's back.
  unstruct_surface_reserve_triangles(sq, 9);
  const int c[3] = {2, 8, 5};
  std::copy(c, c + 3, sq->root.tris + 24);
  sq->root.n_triangles = 9;
  int out[4];
  EXPECT_EQ(unstruct_surface_triangles_with_edge(sq, 2, 8, 4, out), 1);
  EXPECT_EQ(out[0], 8);
  EXPECT_EQ(sq->point_index->n_tris, 9);
  EXPECT_EQ(x6_fan_faults(sq), "");
}

class PointIndexBuild : public FreshModelTest {};

TEST_F(PointIndexBuild, MergesBitEqualPointsAndRemovesTheTrianglesThatDegenerate) {
  scratch_directory dir("gb_pindex");
  // Points 4 and 5 repeat 1 and 0 exactly; point 6 differs from point 2 in the last bit of x.
  char p6[64];
  std::snprintf(p6, sizeof p6, "%.9g 1 0\n", double(std::nextafter(1.0f, 2.0f)));
  const std::string text = std::string("set_triangulation_tolerance 0.001\ndefine_surface name dup family WALL\n"
                                       "unstruct_mesh n_points 7 n_triangles 4\n"
                                       "0 0 0\n1 0 0\n1 1 0\n0 1 0\n1 0 0\n0 0 0\n") +
                           p6 +
                           "0 1 2\n4 2 3\n5 0 3\n1 6 2\n"
                           "return\n";
  ASSERT_EQ(read_model_text(dir, text), 0) << g_out;
  unstruct_surface* s = pj_unstruct_surface(pj_surface_index("dup"), 0);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->n_tris(), 4);
  s->triangle_pids = static_cast<int*>(proj_malloc(4 * sizeof(int)));
  for (int t = 0; t < 4; ++t) s->triangle_pids[t] = 10 + t;
  testing::internal::CaptureStdout();
  ASSERT_NE(unstruct_surface_build_point_index(s), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "removing 1 degenerate triangles from surface dup\n");
  EXPECT_EQ(s->npnts, 5);
  ASSERT_EQ(s->n_tris(), 3);
  EXPECT_EQ(std::vector<int>(s->root.tris, s->root.tris + 9), (std::vector<int>{0, 1, 2, 1, 2, 3, 1, 4, 2}));
  // The tags went with their triangles.
  EXPECT_EQ(std::vector<int>(s->triangle_pids, s->triangle_pids + 3), (std::vector<int>{10, 11, 13}));
  EXPECT_EQ(s->pnts[3 * 4], std::nextafter(1.0f, 2.0f));
  EXPECT_EQ(s->pnts[3 * 4 + 1], 1.0f);
  EXPECT_EQ(x6_fan_faults(s), "");
}

TEST_F(PointIndex, ArraysGrowByATenthAndNewSlotsAreBlank) {
  ASSERT_NE(unstruct_surface_build_point_index(sq), nullptr);
  sq->triangle_pids = static_cast<int*>(proj_malloc(8 * sizeof(int)));
  for (int t = 0; t < 8; ++t) sq->triangle_pids[t] = 7;
  unstruct_surface_reserve_points(sq, 100);
  unstruct_surface_reserve_triangles(sq, 100);
  EXPECT_EQ(sq->point_index->n_pnts_alloc, 110);
  EXPECT_EQ(sq->point_index->n_tris_alloc, 110);
  EXPECT_EQ(sq->pnts[3 * 99 + 2], 0.0f);
  EXPECT_EQ(sq->root.tris[3 * 99], -1);
  EXPECT_EQ(sq->triangle_pids[99], 7);
  // Enough room already: nothing moves.
  const float* p = sq->pnts;
  const int* t = sq->root.tris;
  unstruct_surface_reserve_points(sq, 105);
  unstruct_surface_reserve_triangles(sq, 105);
  EXPECT_EQ(sq->pnts, p);
  EXPECT_EQ(sq->root.tris, t);
  EXPECT_EQ(x6_fan_faults(sq), "");
  // One more point at a time does not reallocate each time, without an index too.
  unstruct_surface_drop_point_index(sq);
  int moves = 0;
  for (int n = 111; n < 400; ++n) {
    const float* before = sq->pnts;
    unstruct_surface_reserve_points(sq, n);
    sq->npnts = n;
    moves += sq->pnts != before;
  }
  EXPECT_LT(moves, 30);
}

}  // namespace
}  // namespace gridbrick
