// Surface records through the model interface: duplication, transformation, triangle removal,
// planarity, queries by id and the outside CAD stand-in.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "geometry/cad_interface.h"
#include "geometry/curve.h"
#include "geometry/pre_point.h"
#include "geometry/trim_loop.h"
#include "geometry/model.h"
#include "geometry/proj_malloc.h"
#include "geometry/surface.h"
#include "utils/family_table.h"

namespace gridbrick {
namespace {

// Builds small two-triangle squares in a global model and checks the surface calls against values
// worked out by hand. add_square returns the id that the tests pass to the pj_ calls, and tests
// that need a record's fields fetch it with pj_surface; give_loop hangs a trimming loop on such a
// record. The model and the family table outlive a test, so SetUp clears both before it makes a
// model and TearDown clears them again. That is why the first square of a test can be expected at
// id 0.
class Surfaces : public testing::Test {
 protected:
  void SetUp() override {
    pj_delete_model(0);
    clear_family_table();
    (void)pj_model_ensure();
  }
  void TearDown() override {
    pj_delete_model(0);
    clear_family_table();
  }
  // A square of two triangles, the second optionally flipped.
  int add_square(const char* name, bool flip_second = false) {
    // Heap copies from proj_malloc, not the local arrays, are handed to make_unstruct_surfaces,
    // and nothing here frees them afterwards.
    float* p = static_cast<float*>(proj_malloc(sizeof(float) * 12));
    const float pts[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    std::memcpy(p, pts, sizeof pts);
    int* t = static_cast<int*>(proj_malloc(sizeof(int) * 6));
    const int tris[6] = {0, 1, 2, 0, 2, 3};
    std::memcpy(t, tris, sizeof tris);
    // Corners (0, 2, 3) become (0, 3, 2): the points stay the same, but the winding turns the
    // normal from +z to -z.
    if (flip_second) std::swap(t[4], t[5]);
    unstruct_surface* made[1];
    EXPECT_EQ(make_unstruct_surfaces(2, t, 4, p, nullptr, -1, made, 1), 1);
    return pj_add_surface(made[0], name, -1, 0);
  }
  // Gives surface s one loop of one coedge, on a new straight curve when on_curve, pointing back to
  // the surface when own; the curve's id.
  static int give_loop(int s, bool on_curve, bool own) {
    // Call this once per surface: the loop array is sized for one entry and slot 0 is simply
    // overwritten.
    const float pts[6] = {0, 0, 0, 1, 0, 0};
    const int edge[2] = {0, 1};
    const int curve = define_mesh_curve("edge", 0, 2, 1, pts, edge, 0);
    auto lp = std::make_unique<loop>();
    auto e = std::make_unique<coedge>();
    if (on_curve) coedge_link_curve(*e, pj_curve(curve));
    // The coedge needs the loop's address before unique_ptr lets go of it; the address stays the
    // same after release().
    e->lp = lp.get();
    lp->coedges.push_back(std::move(e));
    surface_record* r = pj_surface(s);
    lp->surface = own ? r : nullptr;
    r->loops = static_cast<loop**>(proj_realloc(r->loops, sizeof(loop*)));
    // From here the surface record holds the loop, and n_loops must follow so that the record's
    // loops are seen.
    r->loops[0] = lp.release();
    r->n_loops = 1;
    return curve;
  }
};

TEST_F(Surfaces, QueriesOnAbsentSurfacesGiveNeutralValues) {
  float box[6];
  // An absent surface returns 1 and leaves an inverted box, lowest corner FLT_MAX and highest
  // -FLT_MAX, so growing it by any point would give just that point.
  EXPECT_EQ(pj_surface_bbox(3, box), 1);
  EXPECT_EQ(box[0], FLT_MAX);
  EXPECT_EQ(box[3], -FLT_MAX);
  float r = 7;
  EXPECT_EQ(pj_surface_radius(3, &r), 1);
  // Unlike the box, the radius is left as the caller had it.
  EXPECT_EQ(r, 7);
  EXPECT_EQ(pj_surface_type(-1), -1);
  EXPECT_EQ(pj_surface_name(0), nullptr);
  EXPECT_EQ(pj_surface_triangle_arrays(0, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(Surfaces, DeletingTheLastSlotWithShrinkLowersTheCount) {
  add_square("a");
  add_square("b");
  // Without shrink the slot is emptied but still counted, so the id of "b" stays 1.
  pj_delete_surface(0, 0, 0);
  EXPECT_EQ(pj_n_surfaces(), 2);
  EXPECT_EQ(pj_surface(0), nullptr);
  // Slot 0 is empty too by now, yet the count goes from 2 to 1 and not to 0: only the deleted last
  // slot is given up.
  pj_delete_surface(1, 0, 1);
  EXPECT_EQ(pj_n_surfaces(), 1);
  EXPECT_EQ(pj_surface_index("b"), -1);
}

TEST_F(Surfaces, DuplicateGetsAFreshNameAndItsOwnTriangles) {
  int a = add_square("wall");
  int b = pj_duplicate_surface(a, 0);
  ASSERT_EQ(b, 1);
  // "wall" is taken, so the copy gets a numbered suffix.
  EXPECT_STREQ(pj_surface_name(b), "wall.1");
  EXPECT_EQ(pj_surface_is_copy(b), 0);
  const int* ta = nullptr;
  const int* tb = nullptr;
  (void)pj_surface_triangle_arrays(a, nullptr, &ta, nullptr, nullptr);
  (void)pj_surface_triangle_arrays(b, nullptr, &tb, nullptr, nullptr);
  // Different arrays with the same content: entry 5 is the last corner of the second triangle (0,
  // 2, 3).
  EXPECT_NE(ta, tb);
  EXPECT_EQ(tb[5], 3);
}

TEST_F(Surfaces, TransformMovesPointsAndTheBox) {
  int a = add_square("s");
  // Doubles x and then lifts by 5, so corner (1, 1, 0) goes to (2, 1, 5). The box is stored as
  // three minima and then three maxima: box[3] is the largest x, box[2] the smallest z.
  const double m[9] = {2, 0, 0, 0, 1, 0, 0, 0, 1};
  const double t[3] = {0, 0, 5};
  pj_transform_surface(a, m, t, 0);
  float box[6];
  ASSERT_EQ(pj_surface_bbox(a, box), 0);
  EXPECT_EQ(box[3], 2.0f);
  EXPECT_EQ(box[2], 5.0f);
}

TEST_F(Surfaces, OutlinesAreTrianglesAtLevelZeroAndFeatureEdgesAbove) {
  int a = add_square("s");
  struct call {
    int code;
    float x, y, z;
  };
  std::vector<call> calls;
  // The lambda captures nothing so that it can serve as a plain function pointer; the vector
  // reaches it through data.
  auto record = [](int code, const float* p, int, void* data) {
    static_cast<std::vector<call>*>(data)->push_back({code, p[0], p[1], p[2]});
  };
  auto* u = static_cast<unstruct_surface*>(pj_surface(a));
  ASSERT_EQ(traverse_line_segments(u, 0, record, &calls, 0), 0);
  ASSERT_EQ(calls.size(), 8u);  // two closed triangles: move, line, line, line
  // Code 0 moves to a point and code 1 draws a line to it.
  EXPECT_EQ(calls[0].code, 0);
  EXPECT_EQ(calls[3].code, 1);
  // Level 0 walks the triangles directly and must not build the cached feature curve.
  EXPECT_EQ(u->feature_curve, nullptr);

  // The flat diagonal is no feature edge: the outline is the four sides, a move and a line each.
  calls.clear();
  ASSERT_EQ(traverse_line_segments(u, 1, record, &calls, 0), 0);
  ASSERT_EQ(calls.size(), 8u);
  ASSERT_NE(u->feature_curve, nullptr);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].code, int(i % 2));
    const call& c = calls[i];
    EXPECT_TRUE(c.x == 0 || c.x == 1);
    EXPECT_TRUE(c.y == 0 || c.y == 1);
  }
  for (std::size_t i = 0; i < calls.size(); i += 2)  // never the diagonal (0,0)-(1,1) or (1,0)-(0,1)
    EXPECT_TRUE(calls[i].x == calls[i + 1].x || calls[i].y == calls[i + 1].y);

  // Moving the points drops the cached outline; the next one follows the new points.
  const double m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const double t[3] = {0, 0, 3};
  pj_transform_surface(a, m, t, 0);
  EXPECT_EQ(u->feature_curve, nullptr);
  calls.clear();
  ASSERT_EQ(traverse_line_segments(u, 2, record, &calls, 0), 0);
  ASSERT_EQ(calls.size(), 8u);
  EXPECT_EQ(calls[0].z, 3.0f);
}

TEST_F(Surfaces, RemovedTrianglesGoAndTheRestKeepOrder) {
  int a = add_square("s");
  const int drop[1] = {0};
  pj_remove_surface_triangles(a, 1, drop, 0);
  int n = 0;
  const int* tr = nullptr;
  (void)pj_surface_triangle_arrays(a, &n, &tr, nullptr, nullptr);
  // Triangle (0, 2, 3) is the one left. Its middle corner is 2, where the dropped (0, 1, 2) has 1.
  ASSERT_EQ(n, 1);
  EXPECT_EQ(tr[1], 2);
}

TEST_F(Surfaces, EmbeddedCurvesAndPointsAreListedOnceAndPrunedWhenGone) {
  const int s = add_square("s");
  const float pts[6] = {0, 0, 0, 1, 0, 0};
  const int edge[2] = {0, 1};
  // The two curves share the same geometry, so the lists can tell them apart only by id.
  const int c0 = define_mesh_curve("c0", 0, 2, 1, pts, edge, 0), c1 = define_mesh_curve("c1", 0, 2, 1, pts, edge, 0);
  const double at[3] = {0, 0, 0};
  const int p0 = pj_new_pre_point(at, 0, "p0", -1);
  surface_record* r = pj_surface(s);
  // Reads the pointer and the count afresh on each call, because the edits may move or free the
  // array.
  auto curves = [&] { return std::vector<int>(r->curves, r->curves + r->n_curves); };
  // The cases build on each other and must run in this order: each edit starts from the list the
  // one before it left.
  const struct {
    const char* what;
    void (*edit)(surface_record*, int, int, int);
    std::vector<int> curves;
  } cases[] = {
      {"added twice and a missing id", [](surface_record* x, int a, int b, int) {
         surface_add_curve(x, a), surface_add_curve(x, a), surface_add_curve(x, 99), surface_add_curve(x, b);
       }, {c0, c1}},
      {"removed", [](surface_record* x, int a, int, int) { surface_remove_curve(x, a); }, {c1}},
      {"a deleted curve pruned", [](surface_record* x, int a, int b, int) {
         surface_add_curve(x, a);
         // The list holds c1 and then the re-added c0 at this point; once c1's curve is deleted,
         // pruning has to leave c0 alone.
         pj_delete_curve(b, 0);
         surface_prune_curves(x);
       }, {c0}},
      {"released", [](surface_record* x, int, int, int) { surface_release_curves(x); }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.edit(r, c0, c1, p0);
    EXPECT_EQ(curves(), c.curves);
  }
  EXPECT_EQ(r->curves, nullptr);
  EXPECT_EQ(pj_surface_add_point(s, p0), 0);
  // Adding the same point again also returns 0, but n_points stays at 1. Only a missing surface,
  // such as 77, gives 1.
  EXPECT_EQ(pj_surface_add_point(s, p0), 0);
  EXPECT_EQ(pj_surface_add_curve(77, c0), 1);
  ASSERT_EQ(r->n_points, 1);
  surface_remove_point(r, p0);
  EXPECT_EQ(r->n_points, 0);
  // Removing the last entry leaves a null pointer and not an empty array.
  EXPECT_EQ(r->points, nullptr);
}

TEST_F(Surfaces, ADetachedMoveLeavesTheCurvesOfItsLoops) {
  const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, up[3] = {0, 0, 1};
  for (int detach = 0; detach < 2; ++detach) {
    SCOPED_TRACE(detach);
    const int s = add_square("s");
    const int c = give_loop(s, true, true);
    surface_record* r = pj_surface(s);
    pj_transform_surface(s, I, up, detach);
    // The link has two sides, the curve's list of coedges and the coedge's curve pointer. A
    // detached move must clear both, and a plain move must keep both.
    EXPECT_EQ(pj_curve(c)->coedges == nullptr, detach == 1);
    EXPECT_EQ(r->loops[0]->coedges[0]->curve == nullptr, detach == 1);
  }
}

TEST_F(Surfaces, RebuildingATreeChecksTheLoopsFirst) {
  const struct {
    const char* what;
    bool on_curve, own_loop;
    const char* said;
  } cases[] = {
      {"a loop of curves that points to its surface", true, true, ""},
      {"a coedge on no curve", false, true, "missing curve from coedge loop 0 coedge 0\n"},
      {"a loop pointing elsewhere", true, false, "surface s loop 0 not pointing to surface\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new model for each case keeps the name "s" free, which the expected message spells out.
    pj_delete_model(0);
    (void)pj_model_ensure();
    const int s = add_square("s");
    (void)give_loop(s, c.on_curve, c.own_loop);
    surface_record* r = pj_surface(s);
    testing::internal::CaptureStdout();
    pj_rebuild_surface_tree(s);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.said);
    // In the last case the loop started with a null surface, so the rebuild repairs the pointer as
    // well as reporting it.
    EXPECT_EQ(r->loops[0]->surface, r);
  }
}

TEST_F(Surfaces, FlatSquareIsPlanarAndAFlippedTriangleIsNot) {
  int a = add_square("flat");
  int b = add_square("flipped", true);
  EXPECT_EQ(is_planar(pj_surface(a), 0), 1);
  // The flipped square's points still lie in one plane; its normals +z and -z are what fail, even
  // under the wider limit that 1 selects.
  EXPECT_EQ(is_planar(pj_surface(b), 1), 0);
}

TEST_F(Surfaces, FlatnessIsKeptPerAngleLimit) {
  // The square folded by about 1.1 degrees along its diagonal: flat within 3 degrees, not 0.1.
  for (int order = 0; order < 2; ++order) {
    const int a = add_square(order ? "fold_b" : "fold_a");
    auto* u = static_cast<unstruct_surface*>(pj_surface(a));
    u->pnts[5] = 0.02f;  // the corner (1, 0) lifted
    // The point was changed directly in the array, so the kept answer has to be reset to unknown
    // by hand.
    u->planar = -1;
    // Order 0 asks the wide limit (1) first, order 1 the tight one (0). The expected answer equals
    // the argument each time, and the third query shows that an answer kept for one limit is not
    // given for the other.
    const int first = order ? 0 : 1;
    EXPECT_EQ(is_planar(u, first), first) << order;
    EXPECT_EQ(is_planar(u, 1 - first), 1 - first) << order;
    EXPECT_EQ(is_planar(u, first), first) << order;
  }
}

TEST_F(Surfaces, TextPointIsTheFirstCentroidWithItsNormal) {
  int a = add_square("s");
  float p[3], d[3];
  surface_text_point(pj_surface(a), p, d);
  // The first triangle is (0,0), (1,0), (1,1), so its centroid has x = (0 + 1 + 1) / 3.
  EXPECT_FLOAT_EQ(p[0], 2.0f / 3.0f);
  EXPECT_FLOAT_EQ(d[2], 1.0f);
}

TEST_F(Surfaces, TrianglesAreWalkedUntilTheCallbackStops) {
  int a = add_square("s");
  int calls = 0;
  auto cb = [](const float*, const float*, const float*, float, void* data) -> int {
    // Returns 1 on the first call, which asks for a stop, so the square's second triangle must
    // never be visited.
    return ++*static_cast<int*>(data) == 1;
  };
  int stop = 0;
  (void)traverse_triangles(pj_surface(a), 0, cb, nullptr, &calls, &stop);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(stop, 1);
}

TEST_F(Surfaces, ASecondNameEntryIsReportedAndTheHashKeepsTheFirst) {
  add_square("x");
  EXPECT_EQ(pj_surface_index("x"), 0);
  testing::internal::CaptureStdout();
  // The blank makes the name invalid: it is reported, stored as "y_z", and the old entry "x" no
  // longer finds the surface.
  pj_set_surface_name(0, "y z");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("is not a valid surface name"), std::string::npos);
  EXPECT_EQ(pj_surface_index("y_z"), 0);
  EXPECT_EQ(pj_surface_index("x"), -1);
}

TEST_F(Surfaces, NoOutsideCadSystemAnswers) {
  testing::internal::CaptureStdout();
  const cad_interface& cad = current_cad_interface();
  // Nonzero starting values tell an untouched output from a zeroed one: param_limit leaves 7
  // alone, while box overwrites both corners with zeros.
  double value = 7.0, lo[3] = {1, 1, 1}, hi[3] = {2, 2, 2};
  EXPECT_EQ(cad.find_cell(1), nullptr);
  EXPECT_EQ(cad.param_limit(1, 0, 0, &value), 0);
  EXPECT_EQ(value, 7.0);
  EXPECT_EQ(cad.is_closed(1, 0), 0);
  cad.box(nullptr, lo, hi);
  EXPECT_EQ(lo[0], 0.0);
  EXPECT_EQ(hi[2], 0.0);
  EXPECT_EQ(cad.polygon_length(1, 0), -1.0);
  std::string five;
  // One line for each of the five calls above; fetching the interface itself prints nothing.
  for (int i = 0; i < 5; ++i) five += "should not be called\n";
  EXPECT_EQ(testing::internal::GetCapturedStdout(), five);
}

}  // namespace
}  // namespace gridbrick
