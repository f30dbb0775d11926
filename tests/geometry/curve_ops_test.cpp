// Curve operations: projection onto polylines, the curve trees, evaluation, traversal, parameter
// setters, transformation, segment edits, splitting curves that are not one chain, and the
// vertices where mesh-curve pieces meet.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "geometry/bspline_curve.h"
#include "geometry/curve.h"
#include "geometry/curve_ops.h"
#include "geometry/curve_projection.h"
#include "geometry/model.h"
#include "geometry/pre_point.h"
#include "geometry/surface_command.h"
#include "utils/family_table.h"

#include "model_test_support.h"

namespace gridbrick {
namespace {

// The linear spline of a piece the self-curve split fitted; null when the piece is no such curve.
const BSpline* fitted_piece(int id) {
  // The kind is checked before the cast, since the id may belong to a mesh curve. The returned
  // pointer points into the curve record and is good as long as that curve lives.
  curve_record* c = pj_curve(id);
  if (!c || c->curve_type != PARAMETRIC_CURVE) return nullptr;
  const BSpline* s = &static_cast<bspline_curve*>(c)->spline;
  return s->ndirs() == 2 && s->dirs[1].order == 2 ? s : nullptr;
}


class CurveOps : public FreshModelTest {
 protected:
  // A chain through the given points, edges (i, i + 1).
  static int chain(const char* name, const std::vector<float>& pts, int family = 0) {
    // Three floats make a point, and n points give n - 1 edges. The result is the curve's id.
    int n = static_cast<int>(pts.size() / 3);
    std::vector<int> e;
    for (int i = 0; i + 1 < n; ++i) {
      e.push_back(i);
      e.push_back(i + 1);
    }
    return define_mesh_curve(name, family, n, n - 1, pts.data(), e.data(), 0);
  }
};

TEST_F(CurveOps, ProjectionOntoAPolylineHonoursTheLimit) {
  // The segments have lengths 1 and 3, so a fraction of the segment and a fraction of the whole
  // curve differ in the checks below.
  int id = chain("line", {0, 0, 0, 1, 0, 0, 4, 0, 0});
  ASSERT_GE(id, 0);
  struct Case {
    double p[3];
    double limit;
    int found;
    double x;
  } cases[] = {
      {{2.5, 0.5, 0}, 1.0, 1, 2.5},   // inside the limit: foot on the second segment
      {{2.5, 0.5, 0}, 0.4, 0, 0.0},   // beyond it: nothing, outputs untouched
      {{-1, 0, 0}, 2.0, 1, 0.0},      // before the start: the end point
      {{9, 0, 0}, 1.0, 0, 0.0},       // far behind the end
  };
  for (const Case& c : cases) {
    // The value -7 cannot come from this curve, so finding it afterwards shows that the call wrote
    // nothing.
    double out[3] = {-7, -7, -7}, tan[3] = {-7, -7, -7};
    curve_proj_record rec;
    int r = pj_project_to_curve(id, c.p, c.limit, out, tan, &rec);
    EXPECT_EQ(r, c.found) << c.p[0] << " limit " << c.limit;
    if (c.found) {
      EXPECT_NEAR(out[0], c.x, 1e-12);
      EXPECT_NEAR(out[1], 0.0, 1e-12);
      EXPECT_NEAR(tan[0], 1.0, 1e-12);  // unit tangent along the segment
    } else {
      EXPECT_EQ(out[0], -7.0);
      EXPECT_EQ(tan[0], -7.0);
    }
  }
  // The arc-length fraction: 2.5 along a polyline of length 4.
  double p[3] = {2.5, 0.5, 0}, out[3];
  curve_proj_record rec;
  ASSERT_EQ(pj_project_to_curve(id, p, 10.0, out, nullptr, &rec), 1);
  // u counts within the segment, (2.5 - 1) / 3 = 0.5, while t counts along the whole curve, 2.5 /
  // 4 = 0.625. a and b are the point numbers of the segment that was hit.
  EXPECT_NEAR(rec.u, 0.5, 1e-12);
  EXPECT_NEAR(rec.t, 2.5 / 4.0, 1e-12);
  EXPECT_EQ(rec.a, 1);
  EXPECT_EQ(rec.b, 2);
}

TEST_F(CurveOps, TangentFollowsTheSegmentDirectionAndEndTangentPointsIntoTheCurve) {
  // Edges run from point 1 to point 0: the segment direction is -x.
  float pts[] = {0, 0, 0, 2, 0, 0};
  // End 0 of the curve follows the edge and not the point order, so it lies at x = 2.
  int e[] = {1, 0};
  int id = define_mesh_curve("back", 0, 2, 1, pts, e, 0);
  double p[3] = {1, 1, 0}, out[3], tan[3];
  ASSERT_EQ(pj_project_to_curve(id, p, 5.0, out, tan, nullptr), 1);
  EXPECT_NEAR(tan[0], -1.0, 1e-12);
  double a[3] = {0, 0, 0}, b[3] = {2, 0, 0};
  int pa = pj_new_pre_point(a, 0, "pa", -1), pb = pj_new_pre_point(b, 0, "pb", -1);
  ASSERT_EQ(pj_set_curve_end(id, 0, pb), 0);
  ASSERT_EQ(pj_set_curve_end(id, 1, pa), 0);
  double t0[3], t1[3];
  // The end is chosen by the vertex, not by an end number. At end 0 the direction is that of the
  // curve, at end 1 it is reversed, so both point inwards.
  ASSERT_EQ(pj_curve_end_tangent(id, pb, t0), 0);
  ASSERT_EQ(pj_curve_end_tangent(id, pa, t1), 0);
  EXPECT_NEAR(t0[0], -1.0, 1e-12);  // from end 0 (x = 2) into the curve
  EXPECT_NEAR(t1[0], 1.0, 1e-12);   // end 1 reversed: from x = 0 into the curve
  int other = pj_new_pre_point(p, 0, "far", -1);
  // A vertex that is at neither end gives 1.
  EXPECT_EQ(pj_curve_end_tangent(id, other, t0), 1);
}

TEST_F(CurveOps, ProjectionOntoAllCurvesPicksTheNearestLiveCurve) {
  // The point is 0.4 away from the curve "low" and 0.6 from "high", so "high" is the answer once
  // "low" is out of the running.
  double p[3] = {0.5, 0.4, 0}, out[3], tan[3], par = -1;
  int id = 99;
  // With no curves the call returns 0, resets the id to -1 and puts 1e10 in the output point.
  EXPECT_EQ(pj_project_to_curves(p, 10.0, out, tan, &id, &par), 0);
  EXPECT_EQ(id, -1);
  EXPECT_EQ(out[0], 1e10);
  int low = chain("low", {0, 0, 0, 1, 0, 0});
  int high = chain("high", {0, 1, 0, 1, 1, 0}, 3);
  // Many segments so that the curve's own tree has inner nodes.
  std::vector<float> wave;
  for (int i = 0; i <= 40; ++i) {
    wave.push_back(5.0f + 0.1f * i);
    wave.push_back(0.0f);
    wave.push_back(std::sin(0.3f * i));
  }
  int far = chain("wave", wave, 2);
  ASSERT_EQ(pj_project_to_curves(p, 10.0, out, tan, &id, &par), 1);
  EXPECT_EQ(id, low);
  EXPECT_NEAR(out[1], 0.0, 1e-12);
  EXPECT_NEAR(par, 0.5, 1e-12);
  // An excluded curve is passed over for this call alone, and the next nearest one is returned.
  int excl[] = {low};
  ASSERT_EQ(pj_project_to_curves_excl(p, 10.0, 1, excl, out, tan, &id, &par), 1);
  EXPECT_EQ(id, high);
  // A dormant curve stays in the model but is no longer found by projection, so the same call now
  // returns "high" without an exclusion list.
  curve_set_dormant(pj_curve(low), 1);
  ASSERT_EQ(pj_project_to_curves(p, 10.0, out, tan, &id, &par), 1);
  EXPECT_EQ(id, high);
  // The point lies 4 or more above the wave, whose z stays within -1 and 1, so the nearest segment
  // is not obvious and the tree has to compare several.
  double q[3] = {6.05, 0.0, 5.0};
  float qf[3] = {6.05f, 0.0f, 5.0f}, of[3], tf[3], pf;
  int idf = -1;
  ASSERT_EQ(pj_project_to_curves(q, 100.0, out, tan, &id, &par), 1);
  EXPECT_EQ(id, far);
  // The float version has to find the same curve; its point may differ by rounding, hence the
  // wider tolerance.
  ASSERT_EQ(pj_project_to_curves_f(qf, 100.0f, of, tf, &idf, &pf), 1);
  EXPECT_EQ(idf, far);
  EXPECT_NEAR(of[2], out[2], 1e-5);
  // The nearest point of the wave is the same as a brute-force scan over its segments.
  double best = DBL_MAX;
  // Testing the segments one by one gives the true minimum without the tree, so a branch wrongly
  // skipped in the tree search would show up as a larger distance.
  for (size_t i = 0; i + 1 < wave.size() / 3; ++i) {
    double a[3] = {wave[3 * i], wave[3 * i + 1], wave[3 * i + 2]};
    double b[3] = {wave[3 * i + 3], wave[3 * i + 4], wave[3 * i + 5]};
    double f[3];
    closest_point_on_segment(a, b, q, f);
    best = std::min(best, std::sqrt((f[0] - q[0]) * (f[0] - q[0]) + (f[1] - q[1]) * (f[1] - q[1]) +
                                    (f[2] - q[2]) * (f[2] - q[2])));
  }
  // y is left out of the distance because both the wave and q lie in the plane y = 0.
  EXPECT_NEAR(std::sqrt((out[0] - q[0]) * (out[0] - q[0]) + (out[2] - q[2]) * (out[2] - q[2])), best, 1e-9);
  // The three curves have families 0, 3 and 2. Family 1 has none and therefore no tree.
  EXPECT_NE(pj_family_curve_tree(2), nullptr);
  EXPECT_EQ(pj_family_curve_tree(1), nullptr);
}

TEST_F(CurveOps, ACurveWithoutSegmentsDoesNotHideAFartherOne) {
  float pts[] = {0, 0, 0, 0.1f, 0, 0};
  // A curve with points but no edges is accepted. Its points are 0.05 or so from p, but with no
  // segment to project onto it must not win or cut off the search for the real curve at y = 3.
  ASSERT_GE(define_mesh_curve("bare", 0, 2, 0, pts, nullptr, 0), 0);
  int real = chain("real", {0, 3, 0, 1, 3, 0});
  double p[3] = {0.05, 0.01, 0}, out[3], tan[3], par;
  int id = -1;
  ASSERT_EQ(pj_project_to_curves(p, 10.0, out, tan, &id, &par), 1);
  EXPECT_EQ(id, real);
  EXPECT_NEAR(out[1], 3.0, 1e-12);
}

TEST_F(CurveOps, ProjectionOntoAListCanReachTheStraightExtensionOfAnEnd) {
  int id = chain("seg", {0, 0, 0, 1, 0, 0});
  int ids[] = {id};
  // The point lies 2 beyond the end at x = 1. With the last argument 0 the foot is held at the
  // end; with 1 the end segment is extended as a straight line and the foot moves on to x = 3.
  double p[3] = {3, 0.5, 0}, out[3], tan[3], par = 0;
  int got = -1;
  ASSERT_EQ(pj_project_to_curve_list(p, 10.0, 1, ids, out, tan, &got, &par, 0), 1);
  EXPECT_NEAR(out[0], 1.0, 1e-12);
  ASSERT_EQ(pj_project_to_curve_list(p, 10.0, 1, ids, out, tan, &got, &par, 1), 1);
  EXPECT_NEAR(out[0], 3.0, 1e-12);
  EXPECT_NEAR(out[1], 0.0, 1e-12);
}

TEST_F(CurveOps, StaleCachedEndPointsAndTangentsAreCleared) {
  // The ends are cached, then the points move under the cache.
  const struct {
    const char* what;
    int point;         // the point moved
    float to[3];
    const char* said;  // empty: the cache stays
  } cases[] = {
      {"an inner point off the end segments", 2, {2, 5, 0}, ""},
      {"the last point", 4, {4, 0, 1}, "end_points out of date\n"},
      {"the neighbour of the first point", 1, {0.2f, 1, 0}, "end_tans out of date\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int id = chain("rail", {0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0});
    mesh_curve* m = pj_mesh_curve(id, 0);
    ASSERT_NE(m, nullptr);
    // This call fills the cache. The null pointers skip the coordinates, as the test needs only
    // the count of 2 ends.
    ASSERT_EQ(mesh_curve_end_points(m, nullptr, nullptr), 2);
    // Writing to pnts directly leaves the cached values as they were, which is the situation the
    // check has to detect.
    for (int k = 0; k < 3; ++k) m->pnts[3 * c.point + k] = c.to[k];
    testing::internal::CaptureStdout();
    // Point 2 belongs to neither end segment, so the cache still holds. Moving point 4 changes an
    // end position. Moving point 1 leaves the end in place but turns the first segment, so the
    // tangent is stale.
    const int cleared = mesh_curve_check_end_points(m);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.said);
    EXPECT_EQ(cleared, *c.said ? 1 : 0);
    // A count of -1 marks the cache as empty, whether the end points or the tangents were out of
    // date.
    EXPECT_EQ(m->end_point_count, *c.said ? -1 : 2);
  }
}

TEST_F(CurveOps, PolylineEvaluationWalksArcLength) {
  int id = chain("two", {0, 0, 0, 1, 0, 0, 1, 3, 0});
  double p[3], d1[3], d2[3];
  // The parameter is a fraction of the length 1 + 3 = 4. At 0.5 that is 2 units: 1 uses up the
  // first segment and 1 goes into the second, which gives (1, 1, 0).
  ASSERT_EQ(pj_eval_curve(id, 0.5, p, d1, d2), 0);
  EXPECT_NEAR(p[0], 1.0, 1e-12);
  EXPECT_NEAR(p[1], 1.0, 1e-12);  // one unit into the second segment
  EXPECT_NEAR(d1[1], 1.0, 1e-12);
  ASSERT_EQ(pj_eval_curve(id, 1.0, p, d1, d2), 0);
  EXPECT_NEAR(p[1], 3.0, 1e-12);
  // An id without a curve gives 1.
  EXPECT_EQ(pj_eval_curve(77, 0.5, p, d1, d2), 1);
  double len = 0;
  ASSERT_EQ(pj_get_curve_length(id, &len), 0);
  EXPECT_NEAR(len, 4.0, 1e-6);
}

struct SegmentCount {
  int n = 0;
  // It starts at FLT_MAX so that the first segment visited replaces it.
  float smallest = FLT_MAX;
};
// The callback has no state of its own; data carries the counter passed to the traversal.
void count_segment(const float*, const float*, double, double, float size, void* data) {
  auto* s = static_cast<SegmentCount*>(data);
  ++s->n;
  s->smallest = std::min(s->smallest, size);
}

TEST_F(CurveOps, TraversalVisitsEverySegmentAndBoxesComeFromTheRoot) {
  float pts[] = {0, 0, 0, 1, 0, 0, 2, 1, 0, 3, 1, 2, 3, 0, 2};
  int e[] = {0, 1, 1, 2, 2, 3, 3, 4};
  int id = define_mesh_curve("walk", 4, 5, 4, pts, e, 1);
  SegmentCount s;
  pj_traverse_curve_segments(id, count_segment, &s, 1);
  // The four segments have lengths 1, sqrt(2), sqrt(5) and 1.
  EXPECT_EQ(s.n, 4);
  EXPECT_NEAR(s.smallest, 1.0f, 1e-6);  // the sizes of the chain's shortest segments
  SegmentCount none;
  // An id without a curve makes no callback at all, so the counter stays at 0.
  pj_traverse_curve_segments(id + 5, count_segment, &none, 0);
  EXPECT_EQ(none.n, 0);
  float lo[3], hi[3];
  ASSERT_EQ(pj_curve_bbox(id, lo, hi), 1);
  EXPECT_EQ(lo[0], 0.0f);
  EXPECT_EQ(hi[0], 3.0f);
  EXPECT_EQ(hi[2], 2.0f);
  EXPECT_EQ(pj_curve_bbox(id + 5, lo, hi), 0);
  EXPECT_EQ(pj_curve_family(id), 4);
  EXPECT_STREQ(pj_curve_name(id), "walk");
  // The extent is the diagonal of the bounding box, whose sides are 3, 1 and 2: 9 + 1 + 4 = 14.
  EXPECT_NEAR(pj_curve_extent(id), std::sqrt(14.0f), 1e-5);
}

TEST_F(CurveOps, ParameterSettersClampClearInheritanceAndSkipUnchangedSizes) {
  int id = chain("p", {0, 0, 0, 1, 0, 0, 2, 1, 0});
  curve_record* c = pj_curve(id);
  // The ten lowest inheritance bits are set by hand, so a bit found cleared later must have been
  // cleared by a setter.
  c->inherited = 0x3ff;
  // A maximum size of 0 is stored as 1e10. Setting it also ends the inheritance of that value.
  pj_set_curve_max_size(id, 0.0f);
  EXPECT_EQ(c->max_size, 1e10f);
  EXPECT_EQ(c->inherited & CURVE_INHERIT_MAX_SIZE, 0u);
  pj_set_curve_max_size(id, 0.5f);
  EXPECT_EQ(pj_curve_max_size(id), 0.5f);
  // Keep the tree's address: setting the same size again may not discard the tree, as rebuilding
  // it for nothing would cost time in large models.
  sub_curve* tree = pj_model_curve_tree();
  ASSERT_NE(tree, nullptr);
  pj_set_curve_max_size(id, 0.5f);
  EXPECT_EQ(pj_model_curve_tree(), tree);  // unchanged value: the trees stay
  // This one call has to clear the inheritance bits of both the size ratio and the height ratio,
  // which are checked together below.
  pj_set_curve_ratios(id, 1.3f);
  pj_set_curve_width(id, 2.9f);
  pj_set_curve_nlayers(id, 4);
  pj_set_curve_growth_law(id, 2);
  float ms, h, r, w, mn, dv, hl;
  int nl, law;
  pj_get_curve_parameters(id, &ms, &h, &r, &w, &nl, &mn, &dv, &hl, &law);
  EXPECT_EQ(ms, 0.5f);
  EXPECT_EQ(r, 1.3f);
  // The width was set to 2.9 and reads back as 2.
  EXPECT_EQ(w, 2.0f);
  EXPECT_EQ(nl, 4);
  EXPECT_EQ(law, 2);
  EXPECT_EQ(c->inherited & (CURVE_INHERIT_SIZE_RATIO | CURVE_INHERIT_HEIGHT_RATIO | CURVE_INHERIT_WIDTH |
                            CURVE_INHERIT_NLAYERS | CURVE_INHERIT_LAW),
            0u);
  // Setting the deviation is what creates the array of sizes along the curve.
  pj_set_curve_dev(id, 0.01f);
  EXPECT_NE(c->sizearray, nullptr);
  testing::internal::CaptureStdout();
  // For an id out of range the getters print a message and return 0, and the setter prints its own
  // message; the text is compared in full.
  EXPECT_EQ(pj_curve_height(id + 3), 0.0f);
  EXPECT_EQ(pj_curve_height_ratio(id + 3), 0.0f);
  pj_set_curve_height_ratio(id + 3, 2.0f);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "curve ident out of range in pj_curve_height\ncurve ident out of range in pj_curve_ratio\n"
            "curve ident out of range in pj_set_curve_ratio\n");
}

TEST_F(CurveOps, DuplicateIsARegisteredCopyUnderAPieceName) {
  int id = chain("orig", {0, 0, 0, 1, 0, 0, 1, 1, 0}, 5);
  // Set the deviation before copying, so there is a sizearray whose values can be compared.
  pj_set_curve_dev(id, 0.05f);
  int copy = pj_duplicate_curve(id);
  ASSERT_GE(copy, 0);
  EXPECT_NE(copy, id);
  EXPECT_EQ(pj_curve_is_copy(copy), 1);
  EXPECT_EQ(pj_curve_is_copy(id), 0);
  EXPECT_EQ(pj_curve_index(pj_curve_name(copy)), copy);
  // The copy's name is the original's name, a dot and something more, and it can be looked up
  // under that name.
  EXPECT_EQ(std::string(pj_curve_name(copy)).rfind("orig.", 0), 0u);
  EXPECT_EQ(pj_curve_family(copy), 5);
  auto* a = static_cast<mesh_curve*>(pj_curve(id));
  auto* b = static_cast<mesh_curve*>(pj_curve(copy));
  ASSERT_EQ(a->n_pnts, b->n_pnts);
  for (int i = 0; i < 3 * a->n_pnts; ++i) EXPECT_EQ(a->pnts[i], b->pnts[i]);
  ASSERT_NE(b->sizearray, nullptr);
  for (int i = 0; i < a->n_pnts; ++i) EXPECT_EQ(a->sizearray[i], b->sizearray[i]);
  // The copy can be searched at once, without a separate step to prepare it.
  EXPECT_TRUE(b->search_ready);
}

TEST_F(CurveOps, TransformationRoundTripsAndMovesTheSearch) {
  std::vector<float> pts;
  for (int i = 0; i < 30; ++i) {
    pts.push_back(0.2f * i);
    pts.push_back(std::cos(0.4f * i));
    pts.push_back(0.0f);
  }
  int id = chain("moved", pts);
  auto* c = static_cast<mesh_curve*>(pj_curve(id));
  double turn[12] = {0, -1, 0, 1, 0, 0, 0, 0, 1, 10, 20, 30};  // quarter turn about z, then a shift
  double back[12] = {0, 1, 0, -1, 0, 0, 0, 0, 1, -20, 10, -30};
  ASSERT_EQ(pj_transform_curve(id, turn, 0), 0);
  // The first nine numbers are matrix rows and the last three the shift, so (x, y) goes to (10 -
  // y, 20 + x). Point 5 is (1, cos 2) and lands at (10 - cos 2, 21).
  EXPECT_NEAR(c->pnts[3 * 5 + 0], -std::cos(2.0f) + 10, 1e-5);
  EXPECT_NEAR(c->pnts[3 * 5 + 1], 1.0 + 20, 1e-5);
  // The point sits 1 above point 7 of the moved curve, within the limit of 1.5. A search structure
  // still at the old place would find nothing there.
  double p[3] = {c->pnts[3 * 7], c->pnts[3 * 7 + 1], 31.0}, out[3];
  ASSERT_EQ(pj_project_to_curve(id, p, 1.5, out, nullptr, nullptr), 1);
  EXPECT_NEAR(out[2], 30.0, 1e-9);
  // The second matrix undoes the first: x = y' - 20, y = 10 - x', z = z' - 30.
  ASSERT_EQ(pj_transform_curve(id, back, 1), 0);
  for (size_t i = 0; i < pts.size(); ++i) EXPECT_NEAR(c->pnts[i], pts[i], 1e-5) << i;
  // The root box must follow the points back; the last one has x = 29 * 0.2 = 5.8.
  EXPECT_NEAR(c->root.box_max[0], 5.8f, 1e-5);
  EXPECT_EQ(pj_transform_curve(id + 1, back, 0), 1);
}

TEST_F(CurveOps, SegmentEditsAddRemoveMoveAndMerge) {
  int a = chain("a", {0, 0, 0, 1, 0, 0, 2, 0, 0});
  int b = chain("b", {0, 5, 0, 1, 5, 0});
  float p0[3] = {2, 0, 0}, p1[3] = {2, 0, 0}, p2[3] = {3, 0, 0};
  // Each added segment brings two points of its own and does not share existing ones, even at the
  // same place. Two segments take the curve from 3 to 7 points and from 2 to 4 edges: {0, 1, 1, 2,
  // 3, 4, 5, 6}.
  ASSERT_EQ(pj_mesh_curve_add_segment(a, p0, p1), 0);  // degenerate by position
  ASSERT_EQ(pj_mesh_curve_add_segment(a, p1, p2), 0);
  EXPECT_EQ(pj_mesh_curve_n_points(a), 7);
  EXPECT_EQ(pj_curve_type(a), MESH_CURVE);
  auto* c = static_cast<mesh_curve*>(pj_curve(a));
  EXPECT_EQ(c->root.n_edges, 4);
  // With -1 and no list, the call removes the segments of zero length instead of named ones. Edge
  // 3-4 goes and {0, 1, 1, 2, 5, 6} remains, so entry 4 is point 5.
  ASSERT_EQ(pj_mesh_curve_delete_edges(a, -1, nullptr, 0), 0);
  EXPECT_EQ(c->root.n_edges, 3);
  EXPECT_EQ(c->root.edges[4], 5);  // kept segments keep their order
  EXPECT_FLOAT_EQ(pj_mesh_curve_min_edge_length(a), 1.0f);
  // Points 2, 3 and 5 coincide: merging sends every edge end to the first of them.
  EXPECT_EQ(pj_mesh_curve_merge_nodes(a, 1e-3f), 1);
  EXPECT_EQ(c->root.edges[4], 2);
  // Moving edge 0 from a to b leaves a with 3 - 1 = 2 edges and gives b 1 + 1 = 2.
  int which[] = {0};
  ASSERT_EQ(pj_mesh_curve_move_edges(a, b, 1, which), 0);
  EXPECT_EQ(c->root.n_edges, 2);
  EXPECT_EQ(static_cast<mesh_curve*>(pj_curve(b))->root.n_edges, 2);
  int bad[] = {9};
  testing::internal::CaptureStdout();
  // An edge number out of range is reported and returns 1, and the curve keeps its two edges.
  EXPECT_EQ(pj_mesh_curve_delete_edges(a, 1, bad, 0), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "edge number out of range\n");
  EXPECT_EQ(c->root.n_edges, 2);
}

TEST_F(CurveOps, SelfCurveSplitsBranchesAndCountsARepeatedEdgeOnce) {
  struct Case {
    const char* what;
    std::vector<float> pts;
    std::vector<int> edges;
    int pieces;
    // Edges are counted once: the "repeat" case lists four, but 2-1 and 1-2 are the same one, so
    // three are made.
    int edges_made;
  } cases[] = {
      // A Y: three arms from point 1; the walk runs through the branch point once.
      {"Y", {0, 0, 0, 1, 0, 0, 2, 1, 0, 2, -1, 0}, {0, 1, 1, 2, 1, 3}, 2, 3},
      // A chain with its middle edge repeated backwards stays one curve of three edges.
      {"repeat", {0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0}, {0, 1, 2, 1, 1, 2, 2, 3}, 1, 3},
      // Two separate pieces.
      {"apart", {0, 0, 0, 1, 0, 0, 5, 5, 0, 6, 5, 0}, {0, 1, 2, 3}, 2, 2},
  };
  for (const Case& k : cases) {
    // The cases count pieces and ids from a new start, so the fixture is set up again each time.
    SetUp();
    int n = static_cast<int>(k.pts.size() / 3), m = static_cast<int>(k.edges.size() / 2);
    int id = define_mesh_curve(k.what, 0, n, m, k.pts.data(), k.edges.data(), 0);
    ASSERT_GE(id, 0);
    // None of the inputs is a single ordered chain yet, which is what gives the split something to
    // do.
    EXPECT_EQ(organized(static_cast<mesh_curve*>(pj_curve(id)), 0), 0) << k.what;
    int* ids = nullptr;
    // The split reports the new ids through the callback into g_out, so text from before must be
    // cleared for the comparison below.
    g_out.clear();
    int got = pj_self_curve(id, 2, "piece", capture, &ids);
    EXPECT_EQ(got, k.pieces) << k.what;
    int total = 0;
    std::string listed;
    for (int i = 0; i < got; ++i) {
      // Every piece is one simple chain, fitted as a linear B-spline through its points.
      const BSpline* spline = fitted_piece(ids[i]);
      ASSERT_NE(spline, nullptr) << k.what;
      EXPECT_EQ(pj_curve(ids[i])->family, 2);
      // A linear spline with n control points stands for n - 1 edges. For the Y the two pieces
      // have 2 + 1 = 3 edges.
      total += spline->dirs[1].n - 1;
      listed += std::to_string(ids[i]) + " ";
    }
    EXPECT_EQ(total, k.edges_made) << k.what;
    EXPECT_EQ(g_out, listed) << k.what;
    // The array of ids belongs to the caller; the curves it names stay in the model.
    delete[] ids;
  }
}

TEST_F(CurveOps, SelfCurveJoinsALooseEndNearABranchPoint) {
  // A Y branching at point 1 and a stem whose loose end stops 1e-5 short of the branch point:
  // the stem is moved onto point 1 before the chains are formed.
  float pts[] = {0, 0, 0, 1, 0, 0, 2, 1, 0, 2, -1, 0, 1, 1e-5f, 0, 1, 1, 0};
  int e[] = {0, 1, 1, 2, 1, 3, 4, 5};
  int id = define_mesh_curve("y", 0, 6, 4, pts, e, 0);
  int* ids = nullptr;
  int got = pj_self_curve(id, 0, "y", nullptr, &ids);
  // With the stem moved there are four arms at the branch point. Two chains running through it use
  // them all, giving 2 pieces with 4 edges in total.
  ASSERT_EQ(got, 2);
  int total = 0;
  for (int i = 0; i < got; ++i) {
    const BSpline* spline = fitted_piece(ids[i]);
    ASSERT_NE(spline, nullptr);
    const int n = spline->dirs[1].n;
    total += n - 1;
    bool at_branch = false;
    const double* cp = spline->control_points();
    for (int k = 0; k < n; ++k) {
      // The stem's old end must be gone from both pieces. It was stored as a float, so the
      // comparison uses the float value widened to double.
      EXPECT_FALSE(cp[3 * k] == 1.0 && cp[3 * k + 1] == double(1e-5f));
      at_branch = at_branch || (cp[3 * k] == 1.0 && cp[3 * k + 1] == 0.0);
    }
    EXPECT_TRUE(at_branch);
  }
  EXPECT_EQ(total, 4);
  delete[] ids;
}

TEST_F(CurveOps, SelfCurveOnAnUnsupportedKindIsRefused) {
  auto* ref = new curve_record(IPROJ_CURVE);
  int id = pj_add_curve(ref, "ref", -1);
  ASSERT_GE(id, 0);
  int* ids = reinterpret_cast<int*>(&g_out);  // must be reset to null
  EXPECT_EQ(pj_self_curve(id, 0, "x", capture, &ids), 0);
  // The refusal is reported through the callback, the count is 0 and no array is handed out.
  EXPECT_EQ(g_out, "illegal curve type\n");
  EXPECT_EQ(ids, nullptr);
}

TEST_F(CurveOps, PiecesOfAnLAreLinkedToAVertexAtTheCorner) {
  float pts[] = {0, 0, 0, 1, 0, 0, 2, 0, 0, 2, 1, 0, 2, 2, 0};
  int e[] = {0, 1, 1, 2, 2, 3, 3, 4};
  int id = define_mesh_curve("ell", 0, 5, 4, pts, e, 0);
  auto* c = static_cast<mesh_curve*>(pj_curve(id));
  edge_incidence inc;
  build_edge_incidence(c->n_pnts, c->root.n_edges, c->root.edges, &inc);
  // Group the records of each leg by hand: edges 0, 1 and edges 2, 3.
  inc.records[5 * 1 + 4] = 0;
  // The last of a record's five numbers is its group, here named after the group's first edge.
  // Records 0 and 2 already carry 0 and 2, so only records 1 and 3 need setting.
  inc.records[5 * 3 + 4] = 2;
  int before = pj_n_pre_points();
  int count = 0;
  mesh_curve** pieces = nullptr;
  segment_curve_build(inc.n_records, inc.records, inc.heads, c, &count, &pieces, 1, 0, 1e-3f, 0);
  ASSERT_EQ(count, 2);
  // The free ends at (0, 0) and (2, 2) get no vertex, as just one piece ends there.
  ASSERT_EQ(pj_n_pre_points(), before + 1);  // one vertex: the corner
  pre_point* v = pj_pre_point(before);
  EXPECT_EQ(v->location[0], 2.0);
  EXPECT_EQ(v->location[1], 0.0);
  int linked = 0;
  for (int i = 0; i < count; ++i) {
    // Each comparison counts as 0 or 1, so a sum of 1 means that the piece touches the corner with
    // exactly one end. Its other end has no vertex.
    int ends = (pieces[i]->ends[0] == v) + (pieces[i]->ends[1] == v);
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(pieces[i]->ends[0] == v ? pieces[i]->ends[1] : pieces[i]->ends[0], nullptr);
    linked += ends;
  }
  EXPECT_EQ(linked, 2);
  int on_list = 0;
  // The vertex heads a linked list of curve ends. A curve has one next link for each end, and
  // next_index tells which end of the following curve to go on from.
  curve_record* r = v->first_curve;
  for (int end = v->first_curve_end; r && (end == 0 || end == 1);) {
    ++on_list;
    // Read the next end number before r moves on, because it belongs to the current record.
    int next_end = r->next_index[end];
    r = r->next[end];
    end = next_end;
  }
  EXPECT_EQ(on_list, 2);
  // The pieces and the array holding them belong to the caller here, so both are deleted.
  for (int i = 0; i < count; ++i) delete pieces[i];
  delete[] pieces;
  EXPECT_EQ(v->first_curve, nullptr);  // deleting the pieces takes them off the vertex
}

}  // namespace
}  // namespace gridbrick
