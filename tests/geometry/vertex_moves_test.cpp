// Point moves on the X6 model: a triangulation point moved or merged (with the answers 0, 1 and 2),
// a mesh-curve point moved or merged with its per-point size kept aligned, a topology vertex moved
// with its curves and surfaces, the undo replays of the moves, the stitching of two parallel mesh
// curves point to point, and curves leaving the loops that use them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "geometry/curve.h"
#include "geometry/model_undo.h"
#include "geometry/pre_point.h"
#include "geometry/proj_malloc.h"
#include "geometry/tri_point_index.h"
#include "geometry/trim_loop.h"
#include "geometry/vertex_moves.h"
#include "utils/undo_data.h"

#include "x6_support.h"
#include "undo_test_support.h"

namespace gridbrick {
namespace {

int line_curve(const char* name, const std::vector<float>& pts) {
  const int n = static_cast<int>(pts.size() / 3);
  std::vector<int> e;
  for (int i = 0; i + 1 < n; ++i) {
    e.push_back(i);
    e.push_back(i + 1);
  }
  return define_mesh_curve(name, 0, n, n - 1, pts.data(), e.data(), 0);
}

// Gives the surface one loop of one coedge on each listed curve.
void loop_of(surface_record* s, const std::vector<int>& curves) {
  auto l = std::make_unique<loop>();
  l->surface = s;
  for (int id : curves) {
    auto e = std::make_unique<coedge>();
    e->lp = l.get();
    coedge_link_curve(*e, pj_curve(id));
    l->coedges.push_back(std::move(e));
  }
  loop_list list;
  list.push_back(std::move(l));
  surface_set_loops(s, std::move(list));
}

std::string silently(const std::function<void()>& f) {
  testing::internal::CaptureStdout();
  g_out.clear();
  f();
  return testing::internal::GetCapturedStdout() + g_out;
}

std::set<std::tuple<float, float, float>> point_set(const mesh_curve* c) {
  std::set<std::tuple<float, float, float>> s;
  for (int i = 0; i < c->n_pnts; ++i) s.emplace(c->pnts[3 * i], c->pnts[3 * i + 1], c->pnts[3 * i + 2]);
  return s;
}

class VertexMoves : public X6Test {
 protected:
  mesh_surface_options quiet() const {
    mesh_surface_options o;
    o.printer = capture;
    return o;
  }
  // A curve "edge" along the square's border from point 0 to point 1, with end vertices, as the
  // surface's one loop.
  void border_curve() {
    edge_id = line_curve("edge", {0, 0, 0, 0.5f, 0, 0});
    ASSERT_GE(edge_id, 0);
    const double a[3] = {0, 0, 0}, b[3] = {0.5, 0, 0};
    v0 = pj_new_pre_point(a, 0, "v0", -1);
    v1 = pj_new_pre_point(b, 0, "v1", -1);
    ASSERT_EQ(pj_set_curve_end(edge_id, 0, v0), 0);
    ASSERT_EQ(pj_set_curve_end(edge_id, 1, v1), 0);
    loop_of(sq, {edge_id});
  }
  int edge_id = -1, v0 = -1, v1 = -1;
};

TEST_F(VertexMoves, MovingATriangulationPointRehashesIt) {
  const float from[3] = {0.5f, 0.5f, 0}, to[3] = {0.55f, 0.45f, 0};
  EXPECT_EQ(mesh_surface(sq, from, to, quiet()), 0);
  EXPECT_EQ(surface_find_point(sq, to), 4);
  EXPECT_EQ(surface_find_point(sq, from), -1);
  EXPECT_EQ(sq->n_tris(), 8);
  EXPECT_EQ(x6_fan_faults(sq), "");
  // Onto itself: nothing.
  EXPECT_EQ(mesh_surface(sq, to, to, quiet()), 0);
  EXPECT_EQ(silently([&] { EXPECT_EQ(mesh_surface(sq, from, to, quiet()), 0); }),
            "unable to find point in mesh_surface\n");
}

TEST_F(VertexMoves, MergingTwoPointsRemovesTheTrianglesBetweenThem) {
  sq->triangle_pids = static_cast<int*>(proj_malloc(8 * sizeof(int)));
  for (int t = 0; t < 8; ++t) sq->triangle_pids[t] = 100 + t;
  const float centre[3] = {0.5f, 0.5f, 0}, corner[3] = {0, 0, 0};
  // Point 4 merges into point 0: triangles 0 and 1 had both.
  EXPECT_EQ(mesh_surface(sq, centre, corner, quiet()), 0);
  ASSERT_EQ(sq->n_tris(), 6);
  for (int t = 0; t < 6; ++t) {
    const std::vector<int> q = tri(t);
    EXPECT_EQ(std::count(q.begin(), q.end(), 4), 0) << t;
    // Every triangle kept its tag through the renumbering and the moves into freed slots.
    const int tag = sq->triangle_pids[t] - 100;
    EXPECT_TRUE(tag >= 2 && tag <= 7) << t;
  }
  std::set<int> tags(sq->triangle_pids, sq->triangle_pids + 6);
  EXPECT_EQ(tags, (std::set<int>{102, 103, 104, 105, 106, 107}));
  EXPECT_EQ(x6_fan_faults(sq), "");
  EXPECT_EQ(x6_fan(sq, 4), std::vector<int>{});
}

TEST_F(VertexMoves, AnswersOneWhenNoTriangleIsLeft) {
  scratch_directory dir("gb_vmove");
  ASSERT_EQ(read_model_text(dir, "set_triangulation_tolerance 0.001\ndefine_surface name one family WALL\n"
                                 "unstruct_mesh n_points 3 n_triangles 1\n0 0 0\n1 0 0\n0 1 0\n0 1 2\nreturn\n"),
            0)
      << g_out;
  auto* s = pj_unstruct_surface(pj_surface_index("one"), 0);
  ASSERT_NE(s, nullptr);
  const float a[3] = {1, 0, 0}, b[3] = {0, 1, 0};
  EXPECT_EQ(mesh_surface(s, a, b, quiet()), 1);
  EXPECT_EQ(s->n_tris(), 0);
}

TEST_F(VertexMoves, CurveEndVerticesOfTheLoopsDecideUnderTheVertexModes) {
  border_curve();
  const float corner[3] = {0, 0, 0}, inside[3] = {0.1f, 0.1f, 0};
  mesh_surface_options o = quiet();
  o.vertex_mode = 2;
  EXPECT_EQ(mesh_surface(sq, corner, inside, o), 2);
  EXPECT_EQ(surface_find_point(sq, corner), 0);
  // Mode 1 moves the vertex, which takes its curves and their surfaces along.
  o.vertex_mode = 1;
  EXPECT_EQ(mesh_surface(sq, corner, inside, o), 0);
  double at[3];
  ASSERT_EQ(pj_pre_point_location(v0, at, 1), 0);
  EXPECT_EQ(at[0], double(0.1f));
  EXPECT_EQ(surface_find_point(sq, inside), 0);
  EXPECT_EQ(pj_mesh_curve(edge_id, 0)->pnts[0], 0.1f);
  // With move_curves and no vertex mode the curve point and the end vertex follow directly.
  const float border[3] = {0.5f, 0, 0}, lower[3] = {0.5f, 0.05f, 0};
  o.vertex_mode = 0;
  o.move_curves = 1;
  EXPECT_EQ(mesh_surface(sq, border, lower, o), 0);
  ASSERT_EQ(pj_pre_point_location(v1, at, 1), 0);
  EXPECT_EQ(at[1], double(0.05f));
  EXPECT_EQ(pj_mesh_curve(edge_id, 0)->pnts[4], 0.05f);
  EXPECT_EQ(x6_fan_faults(sq), "");
}

TEST_F(VertexMoves, MergingCurvePointsKeepsTheSizesWithTheirPoints) {
  m->sizearray = static_cast<float*>(proj_malloc(3 * sizeof(float)));
  for (int i = 0; i < 3; ++i) m->sizearray[i] = float(i + 1);
  const float first[3] = {0, 0.3f, 0}, middle[3] = {0.45f, 0.3f, 0}, last[3] = {1, 0.3f, 0};
  EXPECT_EQ(mesh_curve_move_point(m, first, middle, 1, capture), 1);
  // Point 0 went; the last point took its slot with its own size.
  ASSERT_EQ(m->n_pnts, 2);
  ASSERT_EQ(m->n_edges(), 1);
  EXPECT_EQ(m->pnts[0], 1.0f);
  EXPECT_EQ(m->sizearray[0], 3.0f);
  EXPECT_EQ(m->sizearray[1], 2.0f);
  EXPECT_EQ(std::vector<int>(m->edges(), m->edges() + 2), (std::vector<int>{1, 0}));
  // A plain move keeps the point's slot and size.
  const float higher[3] = {1, 0.4f, 0};
  EXPECT_EQ(mesh_curve_move_point(m, last, higher, 1, capture), 1);
  EXPECT_EQ(m->pnts[1], 0.4f);
  EXPECT_EQ(m->sizearray[0], 3.0f);
  EXPECT_EQ(silently([&] { EXPECT_EQ(mesh_curve_move_point(m, first, middle, 1, capture), 0); }),
            "couldn't  find curve point to move\n");
  EXPECT_EQ(mesh_curve_move_point(m, middle, middle, 1, capture), 0);
  // The last segment going takes the curve with it.
  EXPECT_EQ(mesh_curve_move_point(m, middle, higher, 1, capture), 1);
  EXPECT_EQ(pj_curve(m_id), nullptr);
}

TEST_F(VertexMoves, AVertexMoveCarriesItsCurvesAndSurfacesAndDropsCollapsedCurves) {
  border_curve();
  // A second, two-point curve from v1 to a vertex at the point it is about to meet.
  const int stub = line_curve("stub", {0.5f, 0, 0, 0.5f, 0.25f, 0});
  const double top[3] = {0.5, 0.25, 0};
  const int v2 = pj_new_pre_point(top, 0, "v2", -1);
  ASSERT_EQ(pj_set_curve_end(stub, 0, v1), 0);
  ASSERT_EQ(pj_set_curve_end(stub, 1, v2), 0);
  const float from[3] = {0.5f, 0, 0}, to[3] = {0.5f, 0.25f, 0};
  std::string said = silently([&] { pre_point_move(pj_pre_point(v1), from, to, capture, 0.0f); });
  EXPECT_EQ(said, "");
  EXPECT_EQ(pj_curve(stub), nullptr);  // both its points now stand at one place
  EXPECT_EQ(pj_mesh_curve(edge_id, 0)->pnts[4], 0.25f);
  EXPECT_EQ(surface_find_point(sq, to), 1);
  EXPECT_EQ(x6_fan_faults(sq), "");
}

TEST_F(VertexMoves, TwoParallelCurvesAreStitchedPointToPoint) {
  const int a = line_curve("a", {0, 0, 0, 0.5f, 0, 0, 1, 0, 0});
  const int b = line_curve("b", {0, 1e-4f, 0, 0.3f, 1e-4f, 0, 1, 1e-4f, 0});
  ASSERT_GE(b, 0);
  match_mesh_curve_points(a, b, 1e-6f, capture);
  const mesh_curve* ca = pj_mesh_curve(a, 0);
  const mesh_curve* cb = pj_mesh_curve(b, 0);
  ASSERT_NE(ca, nullptr);
  ASSERT_NE(cb, nullptr);
  EXPECT_EQ(ca->n_pnts, 4);
  EXPECT_EQ(point_set(ca), point_set(cb));
  EXPECT_EQ(ca->n_edges(), 3);
  EXPECT_EQ(cb->n_edges(), 3);
  EXPECT_EQ(g_out, "");
}

struct stitch_case {
  float x;                     // the one point of the short curve, at y = 1e-4, against the segment 0-1
  std::vector<float> other;    // the long curve's points afterwards
};

class StitchFraction : public VertexMoves, public testing::WithParamInterface<stitch_case> {};

TEST_P(StitchFraction, PullsTheNearerEndOrInserts) {
  const stitch_case& k = GetParam();
  // The long curve runs (0,0,0) (1,0,0) (2,0,0); the short one rises from the case's point, and
  // its far point projects onto a curve end, which it leaves alone.
  const int lng = line_curve("long", {0, 0, 0, 1, 0, 0, 2, 0, 0});
  const int shrt = line_curve("short", {k.x, 1e-4f, 0, k.x, 5, 0});
  match_mesh_curve_points(shrt, lng, 1e-6f, capture);
  const mesh_curve* c = pj_mesh_curve(lng, 0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(std::vector<float>(c->pnts, c->pnts + 3 * c->n_pnts), k.other) << k.x;
}

INSTANTIATE_TEST_SUITE_P(Cases, StitchFraction,
                         testing::Values(stitch_case{0.1f, {0.1f, 1e-4f, 0, 1, 0, 0, 2, 0, 0}},
                                         stitch_case{0.9f, {0, 0, 0, 0.9f, 1e-4f, 0, 2, 0, 0}},
                                         stitch_case{0.5f, {0, 0, 0, 1, 0, 0, 2, 0, 0, 0.5f, 1e-4f, 0}}));

TEST_F(VertexMoves, StitchingCarriesInsertionsIntoTheBoundedTriangulation) {
  // A border curve of sq along y = 0 and a second curve just below it with a point at x = 0.25.
  const int border = line_curve("border", {0, 0, 0, 0.5f, 0, 0, 1, 0, 0});
  loop_of(sq, {border});
  const int below = line_curve("below", {0, -1e-4f, 0, 0.25f, -1e-4f, 0, 1, -1e-4f, 0});
  match_mesh_curve_points(below, border, 1e-6f, capture);
  // The ends of "below" pull the border's ends (and the triangulation's corners 0 and 2) onto
  // themselves; its point at x = 0.25 goes into the border and into the edge 0-1.
  const float p[3] = {0.25f, -1e-4f, 0}, corner[3] = {0, -1e-4f, 0};
  EXPECT_EQ(surface_find_point(sq, p), 9);
  EXPECT_EQ(surface_find_point(sq, corner), 0);
  EXPECT_EQ(point_set(pj_mesh_curve(border, 0)), point_set(pj_mesh_curve(below, 0)));
  EXPECT_EQ(sq->n_tris(), 9);
  EXPECT_EQ(x6_fan_faults(sq), "");
}

TEST_F(VertexMoves, ACurveLeavesItsLoopsAndAnEmptiedLoopLeavesItsSurface) {
  border_curve();
  ASSERT_EQ(sq->n_loops, 1);
  mesh_curve_detach_coedges(pj_mesh_curve(edge_id, 0), capture);
  EXPECT_EQ(sq->n_loops, 0);
  EXPECT_EQ(pj_curve(edge_id)->coedges, nullptr);
  // A two-point curve that is an edge of the triangulation stays; one that is not goes.
  const int kept = line_curve("kept", {0, 0, 0, 0.5f, 0, 0});
  const int stale = line_curve("stale", {0, 0, 0, 1, 1, 0});
  loop_of(sq, {kept, stale});
  drop_stale_two_point_curve(kept, capture);
  drop_stale_two_point_curve(stale, capture);
  EXPECT_NE(pj_curve(kept), nullptr);
  EXPECT_EQ(pj_curve(stale), nullptr);
  EXPECT_EQ(sq->loops[0]->ncoedges(), 1);
}

// ---- undo ---------------------------------------------------------------------------------------

using undo_test::last_mark;
using undo_test::replay;

template <class Body>
[[noreturn]] void with_undo_log(Body body) {
  std::string pattern = testing::TempDir() + "gb_vmove_XXXXXX";
  std::vector<char> dir(pattern.begin(), pattern.end());
  dir.push_back('\0');
  const bool made = mkdtemp(dir.data()) != nullptr;
  EXPECT_TRUE(made);
  if (made) {
    undo_open_logs(dir.data(), 1);
    undo_manager_init();
    if (undo_data()) body();
    pj_delete_model(0);
    clear_family_table();
    EXPECT_EQ(rmdir(dir.data()), 0);
  }
  if (const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info())
    for (int i = 0; i < info->result()->total_part_count(); ++i) {
      const testing::TestPartResult& r = info->result()->GetTestPartResult(i);
      if (r.failed()) std::fprintf(stderr, "%s:%d: %s\n", r.file_name() ? r.file_name() : "?", r.line_number(), r.message());
    }
  std::fflush(nullptr);
  std::exit(testing::Test::HasFailure() ? 1 : 0);
}

class VertexMoveUndo : public VertexMoves {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    VertexMoves::SetUp();
  }
};

#define MOVE_UNDO_CASE(...) EXPECT_EXIT(with_undo_log([&] __VA_ARGS__), testing::ExitedWithCode(0), "")

TEST_F(VertexMoveUndo, ReplayingASurfaceMoveRestoresThePoint) {
  MOVE_UNDO_CASE({
    const float from[3] = {0.5f, 0.5f, 0}, to[3] = {0.6f, 0.4f, 0};
    ASSERT_EQ(mesh_surface(sq, from, to, quiet()), 0);
    ASSERT_EQ(surface_find_point(sq, to), 4);
    replay(undo_last_record());
    EXPECT_EQ(surface_find_point(sq, from), 4);
    EXPECT_EQ(surface_find_point(sq, to), -1);
    EXPECT_EQ(sq->pnts[12], 0.5f);
    const undo_mark* k = last_mark();
    ASSERT_NE(k, nullptr);
    EXPECT_STREQ(k->name, "surface");
    EXPECT_EQ(k->a, sq_id);
    EXPECT_EQ(k->b, 2);
    EXPECT_STREQ(k->text1, "\"Vertex Moved\"");
    EXPECT_STREQ(k->text2, "NOT_SET");
  });
}

TEST_F(VertexMoveUndo, ReplayingACurveMoveRestoresThePoint) {
  MOVE_UNDO_CASE({
    const float from[3] = {0.45f, 0.3f, 0}, to[3] = {0.5f, 0.35f, 0};
    ASSERT_EQ(mesh_curve_move_point(m, from, to, 1, capture), 1);
    replay(undo_last_record());
    EXPECT_EQ(m->pnts[3], 0.45f);
    EXPECT_EQ(m->pnts[4], 0.3f);
    const undo_mark* k = last_mark();
    ASSERT_NE(k, nullptr);
    EXPECT_STREQ(k->name, "curve");
    EXPECT_EQ(k->a, m_id);
    EXPECT_STREQ(k->text1, "\"Vertex Moved\"");
    EXPECT_STREQ(k->text2, "NOT_SET");
  });
}

}  // namespace
}  // namespace gridbrick
