// Orientation repair of triangulated surfaces and the undo records of surfaces and of a whole
// topology build.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "geometry/build_topo_undo.h"
#include "geometry/curve.h"
#include "geometry/pre_point.h"
#include "geometry/surface.h"
#include "geometry/surface_orientation.h"
#include "geometry/trim_loop.h"
#include "geoprim/park_miller.h"

#include "model_test_support.h"
#include "undo_test_support.h"

namespace gridbrick {
namespace {

// A strip of k unit squares along x, two triangles each; the first `up` squares face +z, the
// others -z.
std::string strip(const char* name, int k, int up) {
  std::string s = std::string("define_surface name ") + name + "\nunstruct_mesh n_points " +
                  std::to_string(2 * (k + 1)) + " n_triangles " + std::to_string(2 * k) + "\n";
  // Points come in pairs: index 2i is (i, 0) and index 2i + 1 is (i, 1).
  for (int i = 0; i <= k; ++i) s += std::to_string(i) + " 0 0\n" + std::to_string(i) + " 1 0\n";
  for (int i = 0; i < k; ++i) {
    // The square's corners, counterclockwise seen from +z. For i = 0 they are 0, 2, 3, 1, so the
    // upward triangles are 0 2 3 and 0 3 1. The downward branch swaps the last two corners of each
    // triangle, which turns its normal round without moving a point.
    const int a = 2 * i, b = 2 * i + 2, c = 2 * i + 3, d = 2 * i + 1;
    if (i < up)
      s += std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + "\n" + std::to_string(a) + " " +
           std::to_string(c) + " " + std::to_string(d) + "\n";
    else
      s += std::to_string(a) + " " + std::to_string(c) + " " + std::to_string(b) + "\n" + std::to_string(a) + " " +
           std::to_string(d) + " " + std::to_string(c) + "\n";
  }
  return s;
}

// The z component of triangle t's normal direction.
float facing(const unstruct_surface* s, int t) {
  // Three corner indices per triangle, each pointing at three floats in pnts.
  const int* c = s->root.tris + 3 * t;
  const float* a = s->pnts + 3 * c[0];
  const float* b = s->pnts + 3 * c[1];
  const float* d = s->pnts + 3 * c[2];
  // The z part of the cross product of the two edges from the first corner. For the upward
  // triangle (0,0), (1,0), (1,1) it is 1 * 1 - 0 * 1 = 1; with the last two corners swapped it is
  // -1. The tests use the sign.
  return (b[0] - a[0]) * (d[1] - a[1]) - (b[1] - a[1]) * (d[0] - a[0]);
}

class SurfaceOrientation : public FreshModelTest {
 protected:
  int read_text(const std::string& text) {
    return read_model_text(scratch_, "set_triangulation_tolerance 0.001\n" + text);
  }
  scratch_directory scratch_{"gb_orient"};
};

TEST_F(SurfaceOrientation, RegionFewerTrianglesFaceLikeIsFlipped) {
  // A square has two triangles, so the first case sets 2 up against 8 down and all end down; the
  // second is 8 against 2 and ends up; the third is 4 against 8 and ends down. The smaller side is
  // placed both first and last in the strip, so the result cannot hang on which triangle comes
  // first.
  struct {
    int squares, up;
    float expected;  // the facing every triangle ends with
  } cases[] = {{5, 1, -1.0f}, {5, 4, 1.0f}, {6, 2, -1.0f}};
  for (const auto& c : cases) {
    // gtest runs SetUp once for the whole test, so the loop calls it again before it reads the
    // next strip under the same name.
    SetUp();
    ASSERT_EQ(read_text(strip("s", c.squares, c.up)), 0) << g_out;
    const int id = pj_surface_index("s");
    EXPECT_EQ(repair_surface_orientation(id), 0);
    const auto* s = static_cast<const unstruct_surface*>(pj_surface(id));
    for (int t = 0; t < s->root.n_triangles; ++t) EXPECT_EQ(std::copysign(1.0f, facing(s, t)), c.expected) << t;
  }
}

TEST_F(SurfaceOrientation, ConsistentClosedSurfaceIsLeftAlone) {
  // An octahedron: its opposite faces point opposite ways, but no edge joins disagreeing faces.
  ASSERT_EQ(read_text("define_surface name oct\nunstruct_mesh n_points 6 n_triangles 8\n"
                      "1 0 0\n-1 0 0\n0 1 0\n0 -1 0\n0 0 1\n0 0 -1\n"
                      "0 2 4\n2 1 4\n1 3 4\n3 0 4\n2 0 5\n1 2 5\n3 1 5\n0 3 5\n"),
            0)
      << g_out;
  const int id = pj_surface_index("oct");
  const auto* s = static_cast<const unstruct_surface*>(pj_surface(id));
  // A copy of all 24 corner indices (8 triangles of 3), taken first because the repair changes the
  // array in place. Comparing the whole array also catches a triangle whose corners were merely
  // rotated.
  const std::vector<int> before(s->root.tris, s->root.tris + 24);
  EXPECT_EQ(flip_inconsistent_region(id), 0);
  EXPECT_EQ(repair_surface_orientation(id), 0);
  EXPECT_EQ(std::vector<int>(s->root.tris, s->root.tris + 24), before);
}

TEST_F(SurfaceOrientation, OpposedNormalCountAgreesWithAllPairs) {
  // The small sizes cover no normals, one normal without a partner and a single pair; the large
  // ones give the counting many normals to sort out.
  for (int n : {0, 1, 2, 9, 300, 1000}) {
    // The seed depends on n alone, so a failure can be repeated.
    park_miller rng(n + 3);
    std::vector<float> normals;
    for (int i = 0; i < n; ++i) {
      float v[3];
      float len = 0;
      for (float& x : v) {
        // Mostly up, some down: a surface with a few stray triangles.
        x = static_cast<float>(rng.next()) / 32767.0f - 0.5f;
      }
      // One value in seven, on average, sends the normal down; the shift along z is applied before
      // the vector is scaled to length 1.
      if (rng.next() % 7 == 0) v[2] -= 2.0f; else v[2] += 2.0f;
      for (float x : v) len += x * x;
      len = std::sqrt(len);
      for (float x : v) normals.push_back(x / len);
    }
    // The reference count: normal i counts once if some later normal j is more than 135 degrees
    // away from it, however many such j there are. Two opposed normals therefore count as 1 and
    // not 2, and the last normal cannot count, so the order of the input matters.
    int brute = 0;
    for (int i = 0; i < n; ++i) {
      bool hit = false;
      for (int j = i + 1; j < n && !hit; ++j) {
        const float* a = &normals[3 * i];
        const float* b = &normals[3 * j];
        // -0.70710678 is the cosine of 135 degrees; the dot product can be compared with it
        // directly because the normals have unit length.
        hit = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] < -0.70710678f;
      }
      brute += hit ? 1 : 0;
    }
    EXPECT_EQ(count_opposed_normals(n, normals.data()), brute) << n;
  }
}

TEST_F(SurfaceOrientation, MeshFaceLoopsFollowTheTrianglesAndOpenLoopsGo) {
  // A unit square facing +z, its boundary a loop of four mesh curves running clockwise seen from
  // +z, and a loop of one open curve across it.
  ASSERT_EQ(read_text(strip("s", 1, 1) +
                      "define_curve name b0\nunstruct_curve n_points 2 n_edges 1\n0 0 0\n0 1 0\n0 1\n"
                      "define_curve name b1\nunstruct_curve n_points 2 n_edges 1\n0 1 0\n1 1 0\n0 1\n"
                      "define_curve name b2\nunstruct_curve n_points 2 n_edges 1\n1 1 0\n1 0 0\n0 1\n"
                      "define_curve name b3\nunstruct_curve n_points 2 n_edges 1\n1 0 0\n0 0 0\n0 1\n"
                      "define_curve name open\nunstruct_curve n_points 2 n_edges 1\n0.2 0.5 0\n0.8 0.5 0\n0 1\n"),
            0)
      << g_out;
  auto* s = static_cast<unstruct_surface*>(pj_surface(pj_surface_index("s")));
  loop_list loops;
  auto outer = std::make_unique<loop>();
  for (const char* n : {"b0", "b1", "b2", "b3"}) {
    auto e = std::make_unique<coedge>();
    coedge_link_curve(*e, pj_curve(pj_curve_index(n)));
    // The back pointer stays good when the loop is moved into the list below, since moving a
    // unique_ptr does not move the loop it owns.
    e->lp = outer.get();
    outer->coedges.push_back(std::move(e));
  }
  loops.push_back(std::move(outer));
  auto lone = std::make_unique<loop>();
  auto e = std::make_unique<coedge>();
  coedge_link_curve(*e, pj_curve(pj_curve_index("open")));
  e->lp = lone.get();
  lone->coedges.push_back(std::move(e));
  loops.push_back(std::move(lone));
  // The surface takes over both loops here, so they are reached through s->loops from now on.
  surface_set_loops(s, std::move(loops));
  // The open curve's stored end points make it an open single-curve loop.
  for (int i = 0; i < pj_n_curves(); ++i)
    if (auto* c = static_cast<mesh_curve*>(pj_curve(i))) {
      const double* ends = nullptr;
      const double* tangents = nullptr;
      // This has to run before the loops are oriented, and for the boundary curves as well as the
      // open one; two end points are expected of each.
      ASSERT_EQ(mesh_curve_end_points(c, &ends, &tangents), 2);
    }
  // Two things happen to the loops: the one made of the open curve is dropped, as a single open
  // curve bounds nothing, and the clockwise one is turned to run counterclockwise like the upward
  // triangles.
  orient_mesh_face_loops(s, 1);
  ASSERT_EQ(s->n_loops, 1);
  // Turned round: the first coedge now runs b3 reversed.
  EXPECT_EQ(s->loops[0]->coedges[0]->curve, pj_curve(pj_curve_index("b3")));
  // Turning a loop reverses the order of its coedges and the direction of each. b3 was last and
  // ran from (1, 0) to (0, 0); now it is first and runs from (0, 0) to (1, 0).
  EXPECT_EQ(s->loops[0]->coedges[0]->sense, 1);
}

// One curve, one point and two plates whose triangles all face up, so the written model shows a
// change in any of these kinds.
std::string two_plates() {
  return std::string("define_curve name e\nunstruct_curve n_points 2 n_edges 1\n0 0 0\n1 0 0\n0 1\n") +
         "prescribed_point 0 0 0 name P\n" + strip("left", 2, 2) + strip("right", 3, 3);
}

class BuildUndo : public SurfaceOrientation {
 protected:
  void SetUp() override {
    // In this style a death test runs the binary again and repeats the test in the new process,
    // instead of going on from a plain fork. The flag has to be set before such a test starts.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The override hides the base version, so the fresh model has to be asked for explicitly.
    SurfaceOrientation::SetUp();
  }
  // The whole model as text. Equal text before a change and after the replay is how the tests
  // below show that the undo is complete.
  std::string written() { return written_model(scratch_); }
};

TEST_F(BuildUndo, SurfaceDeletionAndCreationReplayBack) {
  // Both halves note the last record, make one change and replay back to that record. After the
  // deletion the surface must return under its old index and name, with the same written model;
  // the copy must vanish from its index. The second half starts from the restored state, so it
  // also shows that recording still works after a replay.
  TOPO_UNDO_CASE({
    ASSERT_EQ(read_text(two_plates()), 0) << g_out;
    const std::string before = written();
    const int left = pj_surface_index("left");
    const int32_t start = undo_last_record();
    pj_delete_surface(left, 0, 0);
    EXPECT_EQ(pj_surface(left), nullptr);
    undo_test::replay_back_to(start);
    ASSERT_NE(pj_surface(left), nullptr);
    EXPECT_STREQ(pj_surface(left)->name, "left");
    EXPECT_EQ(written(), before);
    const undo_mark* k = undo_test::last_mark();
    ASSERT_NE(k, nullptr);
    EXPECT_STREQ(k->name, "surface");
    EXPECT_EQ(k->b, 0);
    // A copy made after the mark goes again.
    const int32_t again = undo_last_record();
    const int copy = pj_duplicate_surface(left, 0);
    ASSERT_GE(copy, 0);
    undo_test::replay_back_to(again);
    EXPECT_EQ(pj_surface(copy), nullptr);
    EXPECT_EQ(written(), before);
  });
}

TEST_F(BuildUndo, BuildRecordTakesBackWhatTheBuildMadeAndChanged) {
  // The build record is made before any change, and recording is then switched off, so the changes
  // leave no records of their own. The replay has that one record to work from: it must remove the
  // new point, curve and surface and put back the first triangle of the right plate, whose corners
  // 0 2 3 were swapped to 0 3 2. Recording has to be on again before the replay.
  TOPO_UNDO_CASE({
    ASSERT_EQ(read_text(two_plates()), 0) << g_out;
    for (int i = 0; i < pj_n_surfaces(); ++i) pj_surface(i)->topology_mark = 1;
    const std::string before = written();
    const int n_points = pj_n_pre_points(), n_curves = pj_n_curves(), n_surfaces = pj_n_surfaces();
    const int32_t start = undo_last_record();
    record_build_topo_undo();
    UndoManager* m = undo_data();
    undo_disable(m);
    // What a build does with recording suspended: new entities, a flipped surface, a deletion.
    const double at[3] = {5, 5, 5};
    ASSERT_GE(pj_new_pre_point(at, 0, "Q", -1), n_points);
    const float pts[6] = {0, 2, 0, 1, 2, 0};
    const int edge[2] = {0, 1};
    ASSERT_GE(define_mesh_curve("f", 0, 2, 1, pts, edge, 0), n_curves);
    ASSERT_GE(pj_duplicate_surface(pj_surface_index("left"), 0), n_surfaces);
    auto* right = static_cast<unstruct_surface*>(pj_surface(pj_surface_index("right")));
    std::swap(right->root.tris[1], right->root.tris[2]);
    undo_enable(m);
    undo_test::replay_back_to(start);
    EXPECT_EQ(written(), before);
    const undo_mark* k = undo_test::last_mark();
    ASSERT_NE(k, nullptr);
    // The points were recorded first, so they are restored last.
    EXPECT_STREQ(k->name, "point");
    bool model_mark = false;
    for (const undo_mark* q = undo_manager()->marks; q; q = q->next)
      if (std::string(q->name) == "model" && q->a == 0 && q->b == 2) model_mark = true;
    EXPECT_TRUE(model_mark);
  });
}

}  // namespace
}  // namespace gridbrick
