// Vertex and curve merging: the sweep and its refusals, the choice of the surviving vertex and of
// its location, the undo of a merge with any number of moved curve ends, the keep rules of two
// coincident curves and the duplicate search. The list checker runs after every merge.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "geometry/curve.h"
#include "geometry/curve_dup.h"
#include "geometry/curve_fit.h"
#include "geometry/curve_ops.h"
#include "geometry/model_undo.h"
#include "geometry/pre_point.h"
#include "geometry/proj_malloc.h"
#include "geometry/surface.h"
#include "geometry/topo_vertices.h"
#include "geometry/trim_loop.h"
#include "vertex_end_lists_check.h"
#include "geometry/vertex_merge.h"
#include "utils/family_table.h"
#include "utils/undo_data.h"

#include "model_test_support.h"
#include "undo_test_support.h"

namespace gridbrick {
namespace {

// Takes x, y, z triples and joins each point to the next: three points give the edges 0-1 and 1-2.
// A ring repeats its first point at the end, so no closing edge is added here.
int line(const char* name, const std::vector<float>& pts, int family = 0) {
  int n = static_cast<int>(pts.size() / 3);
  std::vector<int> e;
  for (int i = 0; i + 1 < n; ++i) {
    e.push_back(i);
    e.push_back(i + 1);
  }
  return define_mesh_curve(name, family, n, n - 1, pts.data(), e.data(), 0);
}

// A negative id from a failed creation is passed on to the caller, and the rank is then left alone
// because there is no record to write it to.
int vertex(const char* name, double x, double y, double z, int rank = 0) {
  const double at[] = {x, y, z};
  int id = pj_new_pre_point(at, 0, name, -1);
  if (id >= 0) pj_pre_point(id)->rank = rank;
  return id;
}

// ASSERT_EQ returns from this function only, so a failed link is recorded and the calling test
// goes on.
void link(int curve, int end, int v) { ASSERT_EQ(pj_set_curve_end(curve, end, v), 0); }

// A curve from the vertex out to a point far away, linked at its end 0.
int spoke(const char* name, int v, float dx, float dy) {
  const double* p = pj_pre_point(v)->location;
  // Mesh curves hold single precision points and the location is in double, hence the casts; the
  // far point keeps the vertex's z.
  int c = line(name, {float(p[0]), float(p[1]), float(p[2]), float(p[0]) + dx, float(p[1]) + dy, float(p[2])});
  link(c, 0, v);
  return c;
}

// The (curve id, end) entries of the vertex's list in order, however many.
std::vector<std::pair<int, int>> ends_at(int v) {
  std::vector<std::pair<int, int>> out;
  const pre_point* p = pj_pre_point(v);
  if (!p) return out;
  const curve_record* c = p->first_curve;
  int end = p->first_curve_end;
  // A bad end index ends the walk, and the cap stops a list that runs in a circle; 10000 lies well
  // above the 310 entries of the longest list built here.
  while (c && (end == 0 || end == 1) && out.size() < 10000) {
    out.emplace_back(c->id, end);
    // Both links are indexed by the current end, so next is read before end is overwritten.
    const curve_record* next = c->next[end];
    end = c->next_index[end];
    c = next;
  }
  return out;
}

class VertexMerge : public FreshModelTest {
 public:
  void TearDown() override {
    // The setting stays in force until it is set again, so it goes back to 0 for the tests that
    // follow.
    do_v_merge_for_crv(0);
    FreshModelTest::TearDown();
  }
};

TEST_F(VertexMerge, TheSweepMergesEqualLocationsAtToleranceZeroAndNearOnesWithin) {
  // a and b coincide, c and d lie 0.0004 apart, and e has no neighbour.
  int a = vertex("a", 0, 0, 0), b = vertex("b", 0, 0, 0);
  int c = vertex("c", 5, 5, 5), d = vertex("d", 5.0004, 5, 5);
  int e = vertex("e", 9, 9, 9);
  spoke("sa", a, 1, 0);
  spoke("sb", b, 0, 1);
  spoke("sc", c, 1, 0);
  spoke("sd", d, 0, 1);
  spoke("se", e, 0, 1);
  // The return value counts merges. At tolerance 0 the pair c and d does not qualify, so one merge
  // is expected here and one more at 0.001.
  EXPECT_EQ(merge_close_vertices(0.0, capture), 1);
  EXPECT_EQ(pj_pre_point(b), nullptr);  // equal degree and rank: the lower id survives
  EXPECT_EQ(ends_at(a).size(), 2u);
  EXPECT_NE(pj_pre_point(d), nullptr);
  EXPECT_EQ(vertex_end_list_faults(), "");
  EXPECT_EQ(merge_close_vertices(0.001, capture), 1);
  EXPECT_EQ(pj_pre_point(d), nullptr);
  EXPECT_NEAR(pj_pre_point(c)->location[0], 5.0002, 1e-6);  // equal ranks: the midpoint (single precision)
  EXPECT_NE(pj_pre_point(e), nullptr);
  EXPECT_EQ(vertex_end_list_faults(), "");
  // Vertices outside the topology are left alone.
  int f = vertex("f", 9, 9, 9);
  // f sits exactly on e, so distance would allow a merge; the expected 0 comes from topo_point
  // alone.
  pj_pre_point(f)->topo_point = 0;
  EXPECT_EQ(merge_close_vertices(0.001, capture), 0);
}

TEST_F(VertexMerge, TheSurvivorAndItsLocation) {
  // a lies at x 0 and b at x 0.001, so x tells whose place was taken, with 0.0005 for halfway.
  // Survivor and place are separate choices: with ranks 0 and 2 and one spoke each, a survives as
  // the lower rank but moves to 0.001, the place of the higher rank.
  struct Case {
    const char* what;
    int rank_a, rank_b;
    int spokes_a, spokes_b;
    int survivor;  // 0: a, 1: b
    double x;      // the survivor's location
  } cases[] = {
      {"a vertex without curves loses and the other keeps its place", 0, 0, 0, 1, 1, 0.001},
      {"the same the other way round", 0, 0, 1, 0, 0, 0.0},
      {"the older vertex takes the intersection vertex's place", 0, 2, 1, 1, 0, 0.001},
      {"an intersection vertex against an older one given second", 2, 0, 1, 1, 1, 0.0},
      {"more curves survive, equal ranks meet halfway", 0, 0, 1, 2, 1, 0.0005},
      {"equal degrees and ranks: the lower id, halfway", 1, 1, 1, 1, 0, 0.0005},
  };
  for (const Case& k : cases) {
    // SetUp is called again for each case, so the names can be used anew and no curve of the case
    // before adds to a vertex's degree.
    SetUp();
    int a = vertex("a", 0, 0, 0, k.rank_a), b = vertex("b", 0.001, 0, 0, k.rank_b);
    // The spokes of a run towards +x and those of b towards -x, each with a different y, so the
    // merge brings no two curves into coincidence and no spoke joins the two vertices.
    for (int i = 0; i < k.spokes_a; ++i) spoke(("sa" + std::to_string(i)).c_str(), a, 1, float(i));
    for (int i = 0; i < k.spokes_b; ++i) spoke(("sb" + std::to_string(i)).c_str(), b, -1, float(i));
    ASSERT_EQ(merge_vertices(pj_pre_point(a), pj_pre_point(b), 0.01, capture, 1), 1) << k.what;
    int s = k.survivor ? b : a, t = k.survivor ? a : b;
    ASSERT_NE(pj_pre_point(s), nullptr) << k.what;
    EXPECT_EQ(pj_pre_point(t), nullptr) << k.what;
    EXPECT_NEAR(pj_pre_point(s)->location[0], k.x, 1e-9) << k.what;
    // The curves at the vertex moved their end points with it.
    for (auto& e : ends_at(s)) {
      // The cast holds because line() makes mesh curves. Spokes are linked at end 0, so their
      // first point must follow the vertex; the location is narrowed to float, as the stored point
      // is, to allow an exact comparison.
      const auto* m = static_cast<const mesh_curve*>(pj_curve(e.first));
      EXPECT_EQ(m->pnts[0], static_cast<float>(pj_pre_point(s)->location[0])) << k.what << " " << m->name;
    }
    // The survivor's list must hold the spokes of both vertices, for example 1 + 2 = 3 in the
    // fifth case.
    EXPECT_EQ(static_cast<int>(ends_at(s).size()), k.spokes_a + k.spokes_b) << k.what;
    EXPECT_EQ(vertex_end_list_faults(), "") << k.what;
  }
}

TEST_F(VertexMerge, CurvesBetweenTheTwoVertices) {
  // Vertices 0.01 apart, each with one spoke; a curve joins them.
  struct Case {
    const char* what;
    bool spline;  // else a two-point mesh curve
    int flag;
    int merged;
    bool joining_curve_stays;
  } cases[] = {
      {"a two-point mesh curve collapses", false, 0, 1, false},
      {"a short B-spline curve stops the merge", true, 0, 0, true},
      {"unless asked for: it becomes a loop at the vertex", true, 1, 1, true},
  };
  for (const Case& k : cases) {
    SetUp();
    // The setting decides what a joining spline does: with 0 it blocks the merge, with 1 it is
    // kept and closed into a loop. The two-point mesh curve collapses already at 0.
    do_v_merge_for_crv(k.flag);
    int a = vertex("a", 0, 0, 0), b = vertex("b", 0.01, 0, 0);
    spoke("sa", a, -1, 0);
    spoke("sb", b, 1, 0);
    // The middle point lifts the spline by 0.002, which makes it a little longer than the gap of
    // 0.01 but still shorter than the tolerance of 0.02.
    const float pts[] = {0, 0, 0, 0.005f, 0.002f, 0, 0.01f, 0, 0};
    int j = k.spline ? pj_add_curve_from_points(3, pts, 0.0, "join", 0) : line("join", {0, 0, 0, 0.01f, 0, 0});
    ASSERT_GE(j, 0);
    link(j, 0, a);
    link(j, 1, b);
    EXPECT_EQ(merge_vertices(pj_pre_point(a), pj_pre_point(b), 0.02, capture, 1), k.merged) << k.what;
    EXPECT_EQ(pj_curve(j) != nullptr, k.joining_curve_stays) << k.what;
    EXPECT_EQ(pj_pre_point(b) == nullptr, k.merged == 1) << k.what;
    // A refused merge must leave a where it was; a vertex already moved halfway would be at 0.005.
    if (!k.merged) {
      EXPECT_EQ(pj_pre_point(a)->location[0], 0.0) << k.what;
    }
    // Both ends now name the surviving vertex, so this one curve takes two entries in its list.
    if (k.merged && k.joining_curve_stays) {
      EXPECT_EQ(pj_curve(j)->ends[0], pj_curve(j)->ends[1]) << k.what;
    }
    EXPECT_EQ(vertex_end_list_faults(), "") << k.what;
  }
  // The last case left the setting at 1, and 7 returns it unchanged. After the reset to 0, -1
  // reads 0 in the same way.
  EXPECT_EQ(do_v_merge_for_crv(7), 1);  // not 0 or 1: only read
  do_v_merge_for_crv(0);
  EXPECT_EQ(do_v_merge_for_crv(-1), 0);
}

TEST_F(VertexMerge, MergingAtTheEndsOfSplineCurvesPrintsNoMeshCurveComplaint) {
  // The check for two-point mesh curves left stale by the merge looks at mesh curves only.
  int a = vertex("a", 0, 0, 0), b = vertex("b", 0.001, 0, 0);
  const float pa[] = {0, 0, 0, 0.5f, 0.2f, 0, 1, 0, 0}, pb[] = {0.001f, 0, 0, 0.3f, -0.5f, 0, 0, -1, 0};
  const int ca = pj_add_curve_from_points(3, pa, 0.0, "ca", 0), cb = pj_add_curve_from_points(3, pb, 0.0, "cb", 0);
  ASSERT_GE(ca, 0);
  ASSERT_GE(cb, 0);
  link(ca, 0, a);
  link(cb, 0, b);
  // The complaint is looked for on stdout and not in the printer's text, so stdout is captured
  // around the merge call alone.
  testing::internal::CaptureStdout();
  const int merged = merge_vertices(pj_pre_point(a), pj_pre_point(b), 0.01, capture, 1);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(merged, 1);
  EXPECT_EQ(printed.find("must be unstructured"), std::string::npos) << printed;
  EXPECT_NE(pj_curve(ca), nullptr);
  EXPECT_NE(pj_curve(cb), nullptr);
}

TEST_F(VertexMerge, VerticesOnDifferentLoopsOfOneSurfaceStayApart) {
  scratch_directory dir("vertex_merge_test");
  ASSERT_EQ(read_model_text(dir,
                            "set_triangulation_tolerance 0.001\ndefine_surface name s family W\nunstruct_mesh n_points 4 n_triangles 2\n"
                            "0 0 0\n1 0 0\n1 1 0\n0 1 0\n0 1 2\n0 2 3\n"),
            0)
      << g_out;
  // The vertices lie 0.001 apart, well within the tolerance of 0.01 used below, so distance cannot
  // be what keeps them apart.
  int a = vertex("a", 0, 0, 0), b = vertex("b", 0.001, 0, 0);
  int ca = spoke("ca", a, 0.5, 0.5), cb = spoke("cb", b, 0.5, 0.6);
  // Gives surface 0 two new loops. With same_loop false, ca's coedge goes into the first and cb's
  // into the second; with true both go into the first and the second stays empty.
  auto put_loops = [&](bool same_loop) {
    surface_record* s = pj_surface(0);
    loop_list loops;
    loops.push_back(std::make_unique<loop>());
    loops.push_back(std::make_unique<loop>());
    for (int i = 0; i < 2; ++i) {
      auto e = std::make_unique<coedge>();
      loop* lp = loops[same_loop ? 0 : static_cast<size_t>(i)].get();
      // The loop is held by a unique_ptr, so this back pointer stays valid when the list is moved
      // into the surface.
      e->lp = lp;
      coedge_link_curve(*e, pj_curve(i == 0 ? ca : cb));
      lp->coedges.push_back(std::move(e));
    }
    surface_set_loops(s, std::move(loops));
  };
  put_loops(false);
  EXPECT_EQ(merge_vertices_checked(a, b, 0.01, capture, 1), 0);
  EXPECT_NE(pj_pre_point(b), nullptr);
  // The sweep has to apply the same refusal as the direct call.
  EXPECT_EQ(merge_close_vertices(0.01, capture), 0);
  // Putting both coedges into one loop is the one change; with the same vertices and tolerance the
  // merge now goes through.
  put_loops(true);
  EXPECT_EQ(merge_vertices_checked(a, b, 0.01, capture, 1), 1);
  EXPECT_EQ(vertex_end_list_faults(), "");
}

// ---- undo ---------------------------------------------------------------------------------

using undo_test::last_mark;
using undo_test::replay;

// Runs in the child process of a death test: it opens the undo logs in a new directory, runs the
// body, deletes the model and leaves through exit, so the test's result reaches the parent as the
// exit code.
template <class Body>
[[noreturn]] void with_undo_log(Body body) {
  std::string pattern = testing::TempDir() + "gb_vmerge_XXXXXX";
  std::vector<char> dir(pattern.begin(), pattern.end());
  // mkdtemp replaces the X's in place, so it needs a writable buffer with a terminating null.
  dir.push_back('\0');
  bool made = mkdtemp(dir.data()) != nullptr;
  EXPECT_TRUE(made);
  if (made) {
    undo_open_logs(dir.data(), 1);
    undo_manager_init();
    EXPECT_NE(undo_data(), nullptr);
    // An ASSERT that fails in the body returns from the body alone, so the steps below still run.
    if (undo_data()) body();
    pj_delete_model(0);
    clear_family_table();
    // rmdir succeeds only on an empty directory, so this also checks that no log file was left
    // behind.
    EXPECT_EQ(rmdir(dir.data()), 0);
  }
  // Failures recorded in the child do not reach the parent's test result, so they are written to
  // stderr, which gtest shows when the exit code is not the expected one.
  if (const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info())
    for (int i = 0; i < info->result()->total_part_count(); ++i) {
      const testing::TestPartResult& r = info->result()->GetTestPartResult(i);
      if (r.failed()) std::fprintf(stderr, "%s:%d: %s\n", r.file_name() ? r.file_name() : "?", r.line_number(), r.message());
    }
  std::fflush(nullptr);
  std::exit(testing::Test::HasFailure() ? 1 : 0);
}

class VertexMergeUndo : public FreshModelTest {
 protected:
  void SetUp() override {
    // In the threadsafe style gtest starts the program anew for each death test and runs this test
    // up to it, so SetUp also runs in the child. The style has to be set before the first
    // EXPECT_EXIT.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    FreshModelTest::SetUp();
  }
};

// Variadic because the bodies hold commas outside parentheses, as in a declaration of two
// variables, which the preprocessor takes for argument separators. The empty pattern accepts
// whatever the child prints.
#define UNDO_CASE(...) EXPECT_EXIT(with_undo_log([&] __VA_ARGS__), testing::ExitedWithCode(0), "")

TEST_F(VertexMergeUndo, UndoRestoresBothListsWhateverNumberOfEndsMoved) {
  // With 0 the merged vertex has an empty list; with 150, 75 closed curves put both ends on it,
  // still fewer than the survivor's 160. The undo records are then replayed from the newest back
  // to the one noted before the merge, and both lists must return in their old order.
  for (int moved : {0, 150}) {
    SCOPED_TRACE(moved);
    UNDO_CASE({
      int v = vertex("keep", 0, 0, 0), w = vertex("gone", 0, 0, 0);
      // The survivor needs more curve ends than the merged vertex; loops count twice.
      for (int i = 0; i < 160; ++i) spoke(("v" + std::to_string(i)).c_str(), v, 1, float(i));
      for (int i = 0; i < moved / 2; ++i) {
        // Out to x -1 and back to the origin, so both ends lie at the vertex and each curve adds
        // two entries to its list.
        int c = line(("w" + std::to_string(i)).c_str(), {0, 0, 0, -1, float(i), 0, 0, 0, 0});
        link(c, 0, w);
        link(c, 1, w);
      }
      auto v_before = ends_at(v);
      auto w_before = ends_at(w);
      ASSERT_EQ(static_cast<int>(w_before.size()), moved);
      int32_t before = undo_last_record();
      ASSERT_EQ(merge_vertices(pj_pre_point(v), pj_pre_point(w), 0.001, capture, 1), 1);
      EXPECT_EQ(pj_pre_point(w), nullptr);
      EXPECT_EQ(static_cast<int>(ends_at(v).size()), 160 + moved);
      EXPECT_EQ(vertex_end_list_faults(), "");
      for (int32_t pos = undo_last_record(); pos >= 0 && pos != before;) pos = replay(pos);
      ASSERT_NE(pj_pre_point(w), nullptr);
      EXPECT_EQ(ends_at(v), v_before);
      EXPECT_EQ(ends_at(w), w_before);
      EXPECT_EQ(vertex_end_list_faults(), "");
      const undo_mark* k = last_mark();
      ASSERT_NE(k, nullptr);
      EXPECT_STREQ(k->name, "point");
      EXPECT_EQ(k->a, v);
      EXPECT_EQ(k->b, 2);
      EXPECT_STREQ(k->text1, "\"point keep and point gone unmerged\"");
    });
  }
}

// The name alone has 300 characters. The mark's text must start with the opening quote and the
// name, and still end with the closing quote inside text1, with room for the terminating null.
TEST_F(VertexMergeUndo, TheUnmergeMarkOfLongNamesKeepsItsClosingQuote) {
  UNDO_CASE({
    std::string long_name(300, 'n');
    int v = vertex(long_name.c_str(), 0, 0, 0), w = vertex("w", 0, 0, 0);
    spoke("s", v, 1, 0);
    int32_t before = undo_last_record();
    ASSERT_EQ(merge_vertices(pj_pre_point(v), pj_pre_point(w), 0.001, capture, 1), 1);
    for (int32_t pos = undo_last_record(); pos >= 0 && pos != before;) pos = replay(pos);
    const undo_mark* k = last_mark();
    ASSERT_NE(k, nullptr);
    std::string text = k->text1;
    EXPECT_EQ(text.rfind("\"point nnn", 0), 0u) << text;
    EXPECT_EQ(text.back(), '"') << text;
    EXPECT_LE(text.size(), sizeof k->text1 - 1);
  });
}

// ---- coincident curves ----------------------------------------------------------------------

class CoincidentCurves : public FreshModelTest {};

TEST_F(CoincidentCurves, TheKeepRules) {
  // The rows make rules compete. In the second, a has been touched and has the smaller family,
  // which would both favour b, yet its EDGE name wins. Where b wins with the names p and q, it
  // does so against the order of the names.
  struct Case {
    const char* what;
    const char* name_a;
    const char* name_b;
    int touched_a, touched_b;
    bool spline_a, spline_b;
    int family_a, family_b;
    char kept;
  } cases[] = {
      {"EDGE before FACE", "FACE_1", "EDGE_1", 0, 0, false, false, 0, 0, 'b'},
      {"EDGE before FACE given first", "EDGE_1", "FACE_1", 5, 0, false, false, 0, 9, 'a'},
      {"the untouched curve", "p", "q", 2, 1, false, false, 0, 0, 'b'},
      {"an edge name loses", "wall_e12", "wall", 0, 0, false, false, 0, 0, 'b'},
      {"mesh before parametric", "p", "q", 0, 0, true, false, 0, 0, 'b'},
      {"mesh before parametric given first", "p", "q", 0, 0, false, true, 0, 0, 'a'},
      {"the larger family", "p", "q", 0, 0, false, false, 2, 5, 'b'},
      {"names in order", "b", "a", 0, 0, false, false, 3, 3, 'b'},
      {"equal names keep the first", "z", "z", 0, 0, false, false, 3, 3, 'a'},
  };
  for (const Case& k : cases) {
    SetUp();
    int v0 = vertex("v0", 0, 0, 0), v1 = vertex("v1", 2, 0, 0);
    // The middle point is 0.0001 off the straight line, within the tolerance of 0.001, so a spline
    // and a mesh curve still count as coincident.
    const float pts[] = {0, 0, 0, 1, 0.0001f, 0, 2, 0, 0};
    auto make = [&](const char* name, bool spline) {
      return spline ? pj_add_curve_from_points(3, pts, 0.0, name, 0) : line(name, {0, 0, 0, 1, 0, 0, 2, 0, 0});
    };
    int a = make(k.name_a, k.spline_a), b = make(k.name_b, k.spline_b);
    ASSERT_GE(b, 0);
    // Both curves get the same two vertices, because a pair that does not share its ends is
    // refused and the keep rules would not show.
    for (int id : {a, b}) {
      link(id, 0, v0);
      link(id, 1, v1);
    }
    pj_curve(a)->touched = k.touched_a;
    pj_curve(b)->touched = k.touched_b;
    pj_curve(a)->family = k.family_a;
    pj_curve(b)->family = k.family_b;
    int kept = merge_coincident_curve_pair(a, b, 0.001, 0, capture);
    EXPECT_EQ(kept, k.kept == 'a' ? a : b) << k.what;
    EXPECT_EQ(pj_curve(k.kept == 'a' ? b : a), nullptr) << k.what;
    // Both curves were on v0's list; the one entry left is the kept curve's.
    EXPECT_EQ(ends_at(v0).size(), 1u) << k.what;
    EXPECT_EQ(vertex_end_list_faults(), "") << k.what;
  }
}

TEST_F(CoincidentCurves, CurvesApartOrOfOtherKindsAreNotMerged) {
  int v0 = vertex("v0", 0, 0, 0), v1 = vertex("v1", 2, 0, 0);
  int a = line("a", {0, 0, 0, 1, 0, 0, 2, 0, 0});
  // Same ends as a, but the middle point is 0.5 away, far over the tolerance of 0.001.
  int b = line("b", {0, 0, 0, 1, 0.5f, 0, 2, 0, 0});
  for (int id : {a, b}) {
    link(id, 0, v0);
    link(id, 1, v1);
  }
  // Starts below any distance, so the check after the call also shows that the call wrote it.
  double largest = -1;
  int flag = 0;
  EXPECT_EQ(curves_coincide(pj_curve(a), pj_curve(b), 0.001, &largest, &flag, capture), 0);
  EXPECT_GT(largest, 0.001);
  // -1 stands for no merge; a curve paired with itself gets the same answer, as there would be no
  // second curve to keep.
  EXPECT_EQ(merge_coincident_curve_pair(a, b, 0.001, 0, capture), -1);
  EXPECT_EQ(merge_coincident_curve_pair(a, a, 0.001, 0, capture), -1);
  EXPECT_NE(pj_curve(b), nullptr);
  // Both join v0 and v1: duplicates in mode 0 whatever their shapes.
  int list[4];
  EXPECT_EQ(find_duplicate_curves(a, 4, list, 0, 0, 0.001, &flag, capture, nullptr), 1);
  EXPECT_EQ(list[0], b);
  // A kind that is not sampled is never coincident.
  auto* ref = new curve_record(IPROJ_CURVE);
  int r = pj_add_curve(ref, "ref", -1);
  ASSERT_GE(r, 0);
  largest = 0;
  // The wide tolerance of 10 leaves the kind of the curve as the reason for the refusal, and the
  // kind has to be noticed in either argument position.
  EXPECT_EQ(curve_within_tolerance(pj_curve(a), ref, 10.0, &largest, &flag, 0, capture), 0);
  EXPECT_EQ(curve_within_tolerance(ref, pj_curve(a), 10.0, &largest, &flag, 0, capture), 0);
  EXPECT_EQ(curve_within_tolerance(pj_curve(a), pj_curve(b), 0.0, &largest, &flag, 0, capture), 0);
}

TEST_F(CoincidentCurves, ClosedCurvesAreFoundByShapeAndMergedTurned) {
  int v = vertex("v", 0, 0, 0), w = vertex("w", 0, 0, 0.0001);
  auto ring = [&](const char* name, bool reversed, float z) {
    std::vector<float> p = {0, 0, z, 1, 0, z, 1, 1, z, 0, 1, z, 0, 0, z};
    // The same corners in the opposite order, from the same start point.
    if (reversed) p = {0, 0, z, 0, 1, z, 1, 1, z, 1, 0, z, 0, 0, z};
    return line(name, p);
  };
  // Names in order: the first ring is the one kept.
  int q = ring("a_ring", false, 0), p = ring("b_ring", true, 0.0001f), far = ring("far", false, 50);
  link(q, 0, v);
  link(q, 1, v);
  link(p, 0, w);
  link(p, 1, w);
  int u = vertex("u", 0, 0, 50);
  link(far, 0, u);
  link(far, 1, u);
  // A coedge on p, running along it.
  auto lp = std::make_unique<loop>();
  auto ce = std::make_unique<coedge>();
  ce->lp = lp.get();
  coedge_link_curve(*ce, pj_curve(p));
  // A plain pointer is kept because the owning one moves into the loop, while the coedge itself
  // stays at its address.
  coedge* on_p = ce.get();
  lp->coedges.push_back(std::move(ce));
  int list[4], flag = 0;
  // Mode 0 goes by shared vertices, and q is at v while p is at w, so nothing is found. Mode 2
  // compares shapes through the index of closed curves and finds p, but not the ring 50 away.
  EXPECT_EQ(find_duplicate_curves(q, 4, list, 0, 0, 0.001, &flag, capture, nullptr), 0);
  closed_curve_index index = build_closed_curve_index(0);
  EXPECT_EQ(index.curves.size(), 3u);
  ASSERT_EQ(find_duplicate_curves(q, 4, list, 0, 2, 0.001, &flag, capture, &index), 1);
  EXPECT_EQ(list[0], p);
  // The curves do not share their vertices: nothing merges until the vertices have.
  EXPECT_EQ(merge_vertices(pj_pre_point(v), pj_pre_point(w), 0.001, capture, 1), 1);
  EXPECT_EQ(vertex_end_list_faults(), "");
  int merged = 0;
  merge_duplicate_curves(q, 0.001, 0, 0, 2, capture, &merged, &flag, &index);
  EXPECT_EQ(merged, 1);
  EXPECT_EQ(pj_curve(p), nullptr);
  // The coedge of the removed curve is moved to the kept one and not dropped with it.
  EXPECT_EQ(on_p->curve, pj_curve(q));
  EXPECT_EQ(on_p->sense, 1);  // it ran the other way
  EXPECT_NE(pj_curve(far), nullptr);
  EXPECT_EQ(vertex_end_list_faults(), "");
}

TEST_F(CoincidentCurves, CurvesWithoutSharedEndsAreLeftAlone) {
  // v1 and v2 lie at the same place but are two records: sharing an end means having the same
  // vertex, not the same location.
  int v0 = vertex("v0", 0, 0, 0), v1 = vertex("v1", 2, 0, 0), v2 = vertex("v2", 2, 0, 0);
  int a = line("a", {0, 0, 0, 2, 0, 0}), b = line("b", {0, 0, 0, 2, 0, 0});
  link(a, 0, v0);
  link(a, 1, v1);
  link(b, 0, v0);
  link(b, 1, v2);
  g_out.clear();
  EXPECT_EQ(merge_curves(pj_curve(a), pj_curve(b), 0.001, capture, 0), nullptr);
  EXPECT_EQ(g_out,
            "curves must share end points\ncurrent end points are\n"
            "curve a : start v0  end v1\ncurve b : start v0  end v2\n");
  // With end 1 of b free there is no vertex to compare, so the refusal comes with a message of its
  // own.
  ASSERT_EQ(pj_unset_curve_end(b, 1), 0);
  g_out.clear();
  EXPECT_EQ(merge_curves(pj_curve(a), pj_curve(b), 0.001, capture, 0), nullptr);
  EXPECT_EQ(g_out, "curve b is missing its endpoint\n");
  // A removed curve below the first deletable id stays, without its coedges.
  link(b, 1, v1);
  EXPECT_EQ(merge_curves(pj_curve(a), pj_curve(b), 0.001, capture, 5), pj_curve(a));
  EXPECT_NE(pj_curve(b), nullptr);
  EXPECT_EQ(vertex_end_list_faults(), "");
}

}  // namespace
}  // namespace gridbrick

namespace gridbrick {
namespace {

class VertexLookup : public FreshModelTest {};

TEST_F(VertexLookup, AnOpenEndFindsTheVertexOfItsNeighbourInTheLoop) {
  // c1 runs P -> Q and has both vertices; c2 follows it in the loop from near Q back towards P.
  int P = vertex("P", 0, 0, 0), Q = vertex("Q", 1, 0, 0);
  int c1 = line("c1", {0, 0, 0, 1, 0, 0});
  int c2 = line("c2", {1, 0.05f, 0, 0, 1, 0});
  link(c1, 0, P);
  link(c1, 1, Q);
  auto lp = std::make_unique<loop>();
  // The order of the coedges is the order along the loop, so c1's end 1 comes just before c2's
  // start.
  for (int c : {c1, c2}) {
    auto ce = std::make_unique<coedge>();
    ce->lp = lp.get();
    coedge_link_curve(*ce, pj_curve(c));
    lp->coedges.push_back(std::move(ce));
  }
  // The open end lies 0.05 from Q: within 0.1, outside 0.01. The tolerance 0.0 still finds Q, so
  // zero sets no limit here.
  struct Case {
    double tol;
    int found;
  } cases[] = {{0.1, Q}, {0.01, -1}, {0.0, Q}};
  for (const Case& k : cases) {
    // Starts empty for each call, so its size counts the loops of this call alone.
    std::vector<loop*> visited;
    g_out.clear();
    pre_point* v = lookup_vertex_from_topo(pj_curve(c2), 0, k.tol, &visited, capture);
    EXPECT_EQ(v ? v->id : -1, k.found) << k.tol;
    EXPECT_EQ(g_out, "") << k.tol;  // 0.05 is not far against the curve's size
    EXPECT_EQ(visited.size(), 1u);
  }
  // Against a small curve the same distance is suspicious, and still taken.
  int c3 = line("c3", {1, 0.05f, 0, 1.1f, 0.3f, 0});
  // A coedge is chained on its curve, so it leaves c2 before it joins c3; its place in the loop
  // stays the same.
  coedge_detach_curve(*lp->coedges[1]);
  coedge_link_curve(*lp->coedges[1], pj_curve(c3));
  std::vector<loop*> visited;
  g_out.clear();
  pre_point* v = lookup_vertex_from_topo(pj_curve(c3), 0, 0.1, &visited, capture);
  EXPECT_EQ(v ? v->id : -1, Q);
  EXPECT_EQ(g_out, "vertex Q is suspiciously far (0.05) from curve c3 end\n");
  // The end vertices made for c3 use it.
  EXPECT_EQ(make_curve_end_vertices(pj_curve(c3), 0.1, capture, -1, 0, 0, 1), 0);
  EXPECT_EQ(pj_curve_end_vertex(c3, 0), Q);
  EXPECT_EQ(vertex_end_list_faults(), "");
  // The loop is local to the test and goes before the model's curves do, so its coedges leave the
  // curves' chains first.
  for (auto& ce : lp->coedges) coedge_detach_curve(*ce);
}

TEST_F(VertexLookup, NamedEndVerticesAreFoundOrMade) {
  int c = line("c", {0, 0, 0, 1, 0, 0});
  int have = vertex("have", 0, 0, 0);
  // One name belongs to an existing vertex, the other to none, so the call below has to look up
  // the first and make the second at the curve's end point (1, 0, 0).
  pj_curve(c)->end_names[0] = proj_strdup("have");
  pj_curve(c)->end_names[1] = proj_strdup("made");
  pj_curve(c)->family = 4;
  attach_named_end_vertices(pj_curve(c), capture, -1, 1);
  EXPECT_EQ(pj_curve_end_vertex(c, 0), have);
  int made = pj_curve_end_vertex(c, 1);
  ASSERT_GE(made, 0);
  EXPECT_STREQ(pj_pre_point_name(made), "made");
  // The new vertex takes over the curve's family 4. The hidden value is set on the new vertex too,
  // while the one found by name keeps its 0.
  EXPECT_EQ(pj_pre_point(made)->family, 4);
  EXPECT_EQ(pj_pre_point(made)->rank, 1);
  EXPECT_EQ(pj_pre_point(made)->hidden, 1);
  EXPECT_EQ(pj_pre_point(made)->location[0], 1.0);
  EXPECT_EQ(pj_pre_point(have)->hidden, 0);
  EXPECT_EQ(vertex_end_list_faults(), "");
  // An empty list matches, so giving no families means no restriction.
  EXPECT_EQ(int_in_list(0, nullptr, 5), 1);
  const int fams[] = {2, 4};
  EXPECT_EQ(int_in_list(2, fams, 4), 1);
  EXPECT_EQ(int_in_list(2, fams, 3), 0);
  // The vertex hangs on curve c of family 4, which is in the list; with 7 alone there is no match.
  EXPECT_EQ(pre_point_in_families(pj_pre_point(have), 2, fams), 1);  // through its curve
  const int other[] = {7};
  EXPECT_EQ(pre_point_in_families(pj_pre_point(have), 1, other), 0);
}

}  // namespace
}  // namespace gridbrick

namespace gridbrick {
namespace {

class MergeWithSurfaces : public FreshModelTest {
 protected:
  scratch_directory dir_{"vertex_merge_surfaces"};
  // Two parallel triangles, s0 at z 0 and s1 at z 1, give the coedges of these tests surfaces to
  // belong to.
  void SetUp() override {
    FreshModelTest::SetUp();
    ASSERT_EQ(read_model_text(dir_,
                              "set_triangulation_tolerance 0.001\n"
                              "define_surface name s0 family W\nunstruct_mesh n_points 3 n_triangles 1\n"
                              "0 0 0\n1 0 0\n0 1 0\n0 1 2\n"
                              "define_surface name s1 family W\nunstruct_mesh n_points 3 n_triangles 1\n"
                              "0 0 1\n1 0 1\n0 1 1\n0 1 2\n"),
              0)
        << g_out;
  }
  // One loop per surface, holding a coedge on each of the curves.
  static void use(int surface, const std::vector<int>& curves) {
    loop_list loops;
    loops.push_back(std::make_unique<loop>());
    for (int c : curves) {
      auto ce = std::make_unique<coedge>();
      ce->lp = loops[0].get();
      coedge_link_curve(*ce, pj_curve(c));
      loops[0]->coedges.push_back(std::move(ce));
    }
    surface_set_loops(pj_surface(surface), std::move(loops));
  }
};

TEST_F(MergeWithSurfaces, TheCurveUsedByMoreSurfacesIsKept) {
  int v0 = vertex("v0", 0, 0, 0), v1 = vertex("v1", 2, 0, 0);
  int a = line("a", {0, 0, 0, 1, 0, 0, 2, 0, 0}), b = line("b", {0, 0, 0, 1, 0, 0, 2, 0, 0});
  for (int id : {a, b}) {
    link(id, 0, v0);
    link(id, 1, v1);
  }
  // a bounds s0, while b bounds s0 and s1. The order of names would keep a, so keeping b shows
  // that the number of surfaces comes before it.
  use(0, {a, b});
  use(1, {b});
  EXPECT_EQ(merge_coincident_curve_pair(a, b, 0.001, 0, capture), b);
  EXPECT_EQ(pj_curve(a), nullptr);
  // a's coedge moved onto b.
  std::vector<int> ids;
  EXPECT_EQ(pj_curve_surfaces(b, &ids), 2);
  int on_b = 0;
  for (coedge* ce = pj_curve(b)->coedges; ce; ce = ce->next) ++on_b;
  // b had two coedges and takes over a's one. Two of the three lie in s0, which is why the
  // surfaces above count 2.
  EXPECT_EQ(on_b, 3);
  EXPECT_EQ(vertex_end_list_faults(), "");
}

TEST_F(MergeWithSurfaces, VerticesMissingFromTheTriangulationsTheyBoundAreReported) {
  // The first vertex is a corner of s0's triangle. The second lies in the middle of its slanted
  // edge, on the surface but not at one of its mesh points, so it is the one reported.
  int on = vertex("on", 0, 0, 0), off = vertex("off", 0.5, 0.5, 0);
  int a = spoke("a", on, 1, 0), b = spoke("b", off, 0.5, -0.5);
  use(0, {a, b});
  g_out.clear();
  check_vertex_in_surfaces(pj_pre_point(on), capture);
  EXPECT_EQ(g_out, "");
  check_vertex_in_surfaces(pj_pre_point(off), capture);
  EXPECT_EQ(g_out, "can't find vertex off in surface s0\n");
}

TEST_F(MergeWithSurfaces, AVertexOnASurfaceKeepsItsPlace) {
  // Equal degrees; only b's curve bounds a surface, so b survives where it is though a has the
  // lower rank.
  int a = vertex("a", 0, 0, 0, 0), b = vertex("b", 0.001, 0, 0, 2);
  spoke("free", a, -1, 0);
  int c = spoke("bound", b, 1, 0);
  use(0, {c});
  // Without the surface, ranks 0 and 2 with one spoke each would let a survive, as in the third
  // case of TheSurvivorAndItsLocation.
  ASSERT_EQ(merge_vertices(pj_pre_point(a), pj_pre_point(b), 0.01, capture, 1), 1);
  EXPECT_EQ(pj_pre_point(a), nullptr);
  ASSERT_NE(pj_pre_point(b), nullptr);
  EXPECT_EQ(pj_pre_point(b)->location[0], 0.001);
  EXPECT_EQ(vertex_end_list_faults(), "");
}

}  // namespace
}  // namespace gridbrick
