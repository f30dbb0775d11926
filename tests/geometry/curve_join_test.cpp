// Curve joining: a mesh and a B-spline curve in either order, closed curves refused, ends that
// meet within a thousandth of the size, reversal with every link that names a curve end, coedge
// joins in parameter space (across a seam too), and the merging of curve-less coedges of a loop.
// The list checker runs after every join.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "geometry/bspline_curve.h"
#include "geometry/curve.h"
#include "geometry/curve_fit.h"
#include "geometry/curve_join.h"
#include "geometry/curve_projection.h"
#include "geometry/param_surface.h"
#include "geometry/pre_point.h"
#include "geometry/read_model.h"
#include "geometry/surface.h"
#include "geometry/surface_command.h"
#include "geometry/trim_loop.h"
#include "vertex_end_lists_check.h"

#include "model_test_support.h"

namespace gridbrick {
namespace {

// Joins two linear splines: the second's knots shifted to continue the first's, the joint once.
bool join_linear(const BSpline& a, const BSpline& b, int, BSpline* out) {
  // A curve's one parameter direction sits at dirs[1], so ndirs() is 2 here. Other orders or
  // dimensions are refused before out is written.
  if (a.ndirs() != 2 || b.ndirs() != 2 || a.dirs[1].order != 2 || b.dirs[1].order != 2 || a.dim() != 3 ||
      b.dim() != 3)
    return false;
  const int na = a.dirs[1].n, nb = b.dirs[1].n;
  // The last knot of a is left out because b's shifted knots follow, and b's two start knots are
  // skipped. Knots {0, 0, 1, 1} and {0, 0, 2, 2} give a shift of 1 and the result {0, 0, 1, 3, 3}:
  // five knots for the 2 + 2 - 1 = 3 control points of an order 2 spline.
  std::vector<double> knots(a.dirs[1].knots.begin(), a.dirs[1].knots.end() - 1);
  const double shift = a.dirs[1].last_knot() - b.dirs[1].first_knot();
  for (size_t i = 2; i < b.dirs[1].knots.size(); ++i) knots.push_back(b.dirs[1].knots[i] + shift);
  BSpline s(3, na + nb - 1, 2, knots.data());
  std::copy(a.coefs.begin(), a.coefs.end(), s.coefs.begin());
  // Both splines hold the joint point, so b is copied from its second control point on and a's
  // last point stands for the joint.
  std::copy(b.coefs.begin() + 3, b.coefs.end(), s.coefs.begin() + 3 * na);
  s.error = std::max(a.error, b.error);
  *out = std::move(s);
  return true;
}

// Points are x, y, z triples and edge i runs from point i to i + 1, so end 0 is the first point
// and end 1 the last.
int mesh_line(const char* name, const std::vector<float>& pts) {
  int n = static_cast<int>(pts.size() / 3);
  std::vector<int> e;
  for (int i = 0; i + 1 < n; ++i) {
    e.push_back(i);
    e.push_back(i + 1);
  }
  return define_mesh_curve(name, 0, n, n - 1, pts.data(), e.data(), 0);
}

// With a minimum length of 0, a polyline of any positive length gets a curve.
int spline_line(const char* name, const std::vector<float>& pts) {
  return pj_add_curve_from_points(static_cast<int>(pts.size() / 3), pts.data(), 0.0, name, 0);
}

int vertex_at(const char* name, double x, double y, double z) {
  const double at[] = {x, y, z};
  return pj_new_pre_point(at, 0, name, -1);
}

// A curve that was joined away reads as null, so the null check has to come before the name is
// looked at.
bool temporary_curve_left() {
  for (int i = 0; i < pj_n_curves(); ++i)
    if (pj_curve(i) && std::string(pj_curve_name(i)).rfind("TMP_CRV", 0) == 0) return true;
  return false;
}

class CurveJoin : public FreshModelTest {};

TEST_F(CurveJoin, AMeshAndABSplineCurveJoinInEitherOrder) {
  for (bool mesh_first : {true, false}) {
    SCOPED_TRACE(mesh_first ? "mesh first" : "spline first");
    // Both passes use the same vertex and curve names, so the fixture is set up again for the
    // second order.
    SetUp();
    int v0 = vertex_at("v0", 0, 0, 0), v1 = vertex_at("v1", 1, 0, 0), v2 = vertex_at("v2", 2, 1, 0);
    // The mesh curve runs from the far end towards the meeting vertex.
    int m = mesh_line("pipe.mesh", {2, 1, 0, 1.5f, 0.5f, 0, 1, 0, 0});
    int s = spline_line("pipe.spline", {0, 0, 0, 0.5f, 0, 0, 1, 0, 0});
    // Both curves have their end 1 at v1, so one of them has to be turned before the two can
    // follow each other.
    ASSERT_EQ(pj_set_curve_end(s, 0, v0), 0);
    ASSERT_EQ(pj_set_curve_end(s, 1, v1), 0);
    ASSERT_EQ(pj_set_curve_end(m, 0, v2), 0);
    ASSERT_EQ(pj_set_curve_end(m, 1, v1), 0);
    int r = mesh_first ? pj_join_curves(m, s, join_linear, 1) : pj_join_curves(s, m, join_linear, 1);
    // The spline's id survives in either argument order, and the mesh curve is the one that goes.
    ASSERT_EQ(r, s);
    EXPECT_EQ(pj_curve(m), nullptr);
    EXPECT_FALSE(temporary_curve_left());
    EXPECT_EQ(pj_pre_point(v1), nullptr);  // nothing else met there
    // The result runs from the spline's free end v0 to the mesh curve's free end v2, although the
    // mesh curve was defined the other way round.
    EXPECT_EQ(pj_curve_end_vertex(s, 0), v0);
    EXPECT_EQ(pj_curve_end_vertex(s, 1), v2);
    // The joined curve keeps the part that "pipe.mesh" and "pipe.spline" have in common before the
    // dot.
    EXPECT_STREQ(pj_curve_name(s), "pipe");
    EXPECT_NEAR(pj_curve_length(s), 1.0 + std::sqrt(2.0), 1e-6);
    EXPECT_EQ(vertex_end_list_faults(), "");
  }
}

TEST_F(CurveJoin, RefusalsLeaveBothCurves) {
  int v = vertex_at("v", 0, 0, 0);
  // The last point repeats the first and both ends go to v, which makes the curve closed.
  int ring = mesh_line("ring", {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 0, 0});
  ASSERT_EQ(pj_set_curve_end(ring, 0, v), 0);
  ASSERT_EQ(pj_set_curve_end(ring, 1, v), 0);
  int other = mesh_line("other", {0, 0, 0, -1, 0, 0});
  ASSERT_EQ(pj_set_curve_end(other, 0, v), 0);
  // A closed curve gives -10 in either position. A null join function and an id without a curve
  // give -1.
  EXPECT_EQ(pj_join_curves(ring, other, join_linear, 1), -10);
  EXPECT_EQ(pj_join_curves(other, ring, join_linear, 1), -10);
  EXPECT_EQ(pj_join_curves(other, ring, nullptr, 1), -1);
  EXPECT_EQ(pj_join_curves(other, other + 9, join_linear, 1), -1);
  // This spline has no vertices set, yet the closed ring is still refused.
  int s = spline_line("s", {0, 0, 0, -1, 0, 0});
  EXPECT_EQ(pj_join_curves(s, ring, join_linear, 1), -10);
  EXPECT_FALSE(temporary_curve_left());
  EXPECT_NE(pj_curve(ring), nullptr);
  EXPECT_NE(pj_curve(other), nullptr);
  EXPECT_EQ(vertex_end_list_faults(), "");
}

TEST_F(CurveJoin, EndsWithinAThousandthOfTheSizeMeet) {
  struct Case {
    double gap;  // of the larger box diagonal, 1
    int joined;
  } cases[] = {{1.0 / 2000, 1}, {1.0 / 500, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.gap);
    // No vertices are set in this test, so the ends can meet by position alone. The limit is
    // 1/1000 of the diagonal 1: a gap of 0.0005 joins and 0.002 does not.
    SetUp();
    int a = spline_line("a", {0, 0, 0, 1, 0, 0});
    // b runs back towards a: its end 1 is the end that meets.
    int b = spline_line("b", {1.9f, 0, 0, float(1 + k.gap), 0, 0});
    int r = pj_join_curves(a, b, join_linear, 1);
    if (k.joined) {
      EXPECT_EQ(r, a);
      EXPECT_EQ(pj_curve(b), nullptr);
      EXPECT_NEAR(pj_curve_length(a), 1.9, 1e-6);  // the joint point is a's end
      // a still runs from the origin.
      EXPECT_EQ(pj_curve_spline(a)->control_points()[0], 0.0);
    } else {
      // Ends too far apart give -2. Finding that out may not change either curve.
      EXPECT_EQ(r, -2);
      EXPECT_NE(pj_curve(b), nullptr);
      EXPECT_EQ(pj_curve_spline(a)->control_points()[0], 0.0);  // not left turned
    }
  }
}

TEST_F(CurveJoin, ReversalTurnsEveryLinkThatNamesAnEnd) {
  int A = vertex_at("A", 0, 0, 0), B = vertex_at("B", 1, 0, 0);
  int c = mesh_line("c", {0, 0, 0, 0.5f, 0, 0, 1, 0, 0});
  int d = mesh_line("d", {0, 0, 0, 0, 1, 0});
  // The curve goes out to (1, 1, 0) and back, so both of its ends lie at B and B's list names the
  // same curve twice.
  int e = mesh_line("e", {1, 0, 0, 1, 1, 0, 1, 0, 0});
  ASSERT_EQ(pj_set_curve_end(c, 0, A), 0);
  ASSERT_EQ(pj_set_curve_end(d, 0, A), 0);  // A: d then c
  ASSERT_EQ(pj_set_curve_end(c, 1, B), 0);
  ASSERT_EQ(pj_set_curve_end(e, 0, B), 0);
  ASSERT_EQ(pj_set_curve_end(e, 1, B), 0);  // B: e1, e0, c1
  // A hand-made loop and coedge are enough to see that reversing a curve also updates the coedges
  // that use it.
  auto lp = std::make_unique<loop>();
  auto ce = std::make_unique<coedge>();
  ce->lp = lp.get();
  coedge_link_curve(*ce, pj_curve(c));
  const std::vector<int> edges_before(static_cast<mesh_curve*>(pj_curve(c))->root.edges,
                                      static_cast<mesh_curve*>(pj_curve(c))->root.edges + 4);
  // Curve c is turned twice and so ends as it began. Curve e is turned once, but with both ends at
  // B its end vertices read the same. The list check after each turn catches a link left with the
  // old end number.
  for (int id : {c, e, c}) {
    ASSERT_EQ(pj_reverse_curve(id), 0);
    EXPECT_EQ(vertex_end_list_faults(), "") << id;
  }
  EXPECT_EQ(pj_curve_end_vertex(c, 0), A);
  EXPECT_EQ(pj_curve_end_vertex(e, 0), B);
  // This is the third turn of c, so its ends are now swapped and the linked coedge has sense 1.
  ASSERT_EQ(pj_reverse_curve(c), 0);
  EXPECT_EQ(pj_curve_end_vertex(c, 0), B);
  EXPECT_EQ(pj_curve_end_vertex(c, 1), A);
  EXPECT_EQ(ce->sense, 1);
  const int* edges = static_cast<mesh_curve*>(pj_curve(c))->root.edges;
  // The whole index array is read backwards, which turns both the edge order and the direction of
  // each edge: {0, 1, 1, 2} would become {2, 1, 1, 0}.
  EXPECT_EQ(std::vector<int>(edges, edges + 4), (std::vector<int>{edges_before[3], edges_before[2], edges_before[1],
                                                                   edges_before[0]}));
  double p[] = {0.1, 0.1, 0}, out[3], tan[3];
  curve_proj_record rec;
  ASSERT_EQ(pj_project_to_curve(c, p, 1.0, out, tan, &rec), 1);
  EXPECT_NEAR(tan[0], -1.0, 1e-9);  // runs from B to A now
  EXPECT_EQ(vertex_end_list_faults(), "");
  int s = spline_line("s", {0, 0, 0, 1, 0, 0, 1, 2, 0});
  ASSERT_EQ(pj_reverse_curve(s), 0);
  // The control points (0, 0), (1, 0), (1, 2) now start with x = 1, and the length 1 + 2 is
  // unchanged.
  EXPECT_EQ(pj_curve_spline(s)->control_points()[0], 1.0);
  EXPECT_NEAR(pj_curve_length(s), 3.0, 1e-9);
  auto* ref = new curve_record(IPROJ_CURVE);
  int r = pj_add_curve(ref, "ref", -1);
  // A curve kind that cannot be reversed gives 2, an id without a curve gives 1.
  EXPECT_EQ(pj_reverse_curve(r), 2);
  EXPECT_EQ(pj_reverse_curve(r + 5), 1);
  // The coedge is destroyed at the end of this test while c is still in the model, so the link
  // between them is cut first.
  coedge_detach_curve(*ce);
  (void)d;
}

// A loop of curve-less coedges with polyline pcurves through the given (u, v) runs.
std::unique_ptr<loop> pcurve_loop(const std::vector<std::vector<double>>& runs) {
  auto lp = std::make_unique<loop>();
  for (const auto& r : runs) {
    auto ce = std::make_unique<coedge>();
    // The surface is not set here; tests that need one assign it to the loop afterwards.
    ce->lp = lp.get();
    ce->p_curve = std::make_unique<pcurve>();
    ce->p_curve->pnts = r;
    lp->coedges.push_back(std::move(ce));
  }
  return lp;
}

TEST_F(CurveJoin, CurvelessCoedgesMergeWhenTheyRunStraightOn) {
  struct Case {
    const char* what;
    std::vector<std::vector<double>> runs;
    // The expected return value is a flag and not a number of merges: three runs in a row take two
    // merges and still give 1.
    int merged;
    size_t coedges_left;
    // A shared point is kept once, so two runs of two points leave 3 points. The one-point run
    // adds nothing and leaves 2.
    size_t points_of_first;
  } cases[] = {
      {"straight on", {{0, 0, 1, 0}, {1, 0, 2, 0.01}}, 1, 1, 3},
      {"a right angle", {{0, 0, 1, 0}, {1, 0, 1, 1}}, 0, 2, 2},
      {"not meeting exactly", {{0, 0, 1, 0}, {1.000001, 0, 2, 0}}, 0, 2, 2},
      {"a one-point pcurve merges whatever the angle", {{0, 0, 1, 0}, {1, 0}}, 1, 1, 2},
      {"three in a row", {{0, 0, 1, 0}, {1, 0, 2, 0}, {2, 0, 3, 0}}, 1, 1, 4},
  };
  for (const Case& k : cases) {
    auto lp = pcurve_loop(k.runs);
    EXPECT_EQ(merge_curveless_coedges(lp.get()), k.merged) << k.what;
    EXPECT_EQ(lp->coedges.size(), k.coedges_left) << k.what;
    // pnts is a flat list of u, v pairs, hence the factor 2.
    EXPECT_EQ(lp->coedges[0]->p_curve->pnts.size(), 2 * k.points_of_first) << k.what;
  }
  // A coedge with a curve is never merged.
  auto lp = pcurve_loop({{0, 0, 1, 0}, {1, 0, 2, 0}});
  int c = mesh_line("c", {0, 0, 0, 1, 0, 0});
  coedge_link_curve(*lp->coedges[1], pj_curve(c));
  EXPECT_EQ(merge_curveless_coedges(lp.get()), 0);
  // Detach before the loop and its coedges go out of scope, because the curve outlives them.
  coedge_detach_curve(*lp->coedges[1]);
}

TEST_F(CurveJoin, SurfaceCoedgeJoinsNeedASurfaceAndBothCurves) {
  int a = mesh_line("a", {0, 0, 0, 1, 0, 0});
  // No surface is defined in this test. With the curve present the result is -1, and with the
  // second curve missing as well it is -2, so the curve result takes precedence.
  EXPECT_EQ(join_surface_coedges(0, a, a, join_linear, 0), -1);
  EXPECT_EQ(join_surface_coedges(3, a, a + 1, join_linear, 0), -2);
}

}  // namespace
}  // namespace gridbrick


namespace gridbrick {
namespace {

TEST_F(CurveJoin, CoedgesMeetingOnlyAcrossTheSeamJoinAtTheirOtherEnds) {
  set_triangulation_tolerance(0.0f, 1);
  const std::string path = std::string(GB_TEST_DATA_DIR) + "/geodef/trimmed_cylinder.geodef";
  testing::internal::CaptureStdout();
  const int rc = read_model(path.c_str(), 0.0, capture, 0, 0, 0, nullptr);
  (void)testing::internal::GetCapturedStdout();
  ASSERT_EQ(rc, 0) << g_out;
  param_surface* s = as_param_surface(pj_surface(0));
  ASSERT_NE(s, nullptr);
  // Closed in u means that u0 and u1 are the same line on the surface, which the seam case below
  // relies on.
  ASSERT_EQ(param_surface_closed_u(s), 1);
  const double u0 = s->spline->dirs[1].first_knot(), u1 = s->spline->dirs[1].last_knot();
  const double um = 0.5 * (u0 + u1), v = s->spline->dirs[2].first_knot();
  struct Case {
    const char* what;
    std::vector<std::vector<double>> runs;
    // These are results of the trial call: 0 for joinable, -2 for ends that do not meet, -3 for
    // ends that meet at a corner.
    int test_result;
    // In the seam case the first run ends at u1 and the second starts at u0. They touch there on
    // the surface but not in (u, v), so they are joined at um, where the second run ends and the
    // first starts. The second run therefore comes first in the result.
    std::vector<double> joined;  // with apply
  } cases[] = {
      {"across the seam", {{um, v, u1, v}, {u0, v, um, v}}, 0, {u0, v, um, v, u1, v}},
      {"meeting inside", {{u0, v, um, v}, {um, v, u1, v}}, 0, {u0, v, um, v, u1, v}},
      {"a corner", {{u0, v, um, v}, {um, v, um, v + 0.1}}, -3, {}},
      {"apart", {{u0, v, um, v}, {0.5 * (um + u1), v, u1, v}}, -2, {}},
  };
  for (const Case& k : cases) {
    auto lp = pcurve_loop(k.runs);
    lp->surface = s;
    // The last argument 0 asks whether the join would work, and 1 carries it out.
    EXPECT_EQ(join_coedges(lp->coedges[0].get(), lp->coedges[1].get(), lp.get(), join_linear, 0), k.test_result)
        << k.what;
    if (k.test_result != 0) continue;
    EXPECT_EQ(lp->coedges.size(), 2u) << k.what;  // the test changes nothing
    EXPECT_EQ(join_coedges(lp->coedges[0].get(), lp->coedges[1].get(), lp.get(), join_linear, 1), 0) << k.what;
    ASSERT_EQ(lp->coedges.size(), 1u) << k.what;
    // The inner point at um stays although it lies on a line of constant v; join_coedges does not
    // thin the points, unlike the merge below.
    EXPECT_EQ(lp->coedges[0]->p_curve->pnts, k.joined) << k.what;
  }
  // Merged curve-less coedges on the trimmed surface lose their points along iso-parameter lines.
  {
    // The five distinct points of both runs have four at constant v. The ones at u0 + q and u0 + 2
    // * q are dropped, while u0 + 3 * q stays because the line turns towards v + 0.1 there.
    const double q = 0.25 * (u1 - u0);
    auto iso = pcurve_loop({{u0, v, u0 + q, v, u0 + 2 * q, v}, {u0 + 2 * q, v, u0 + 3 * q, v, u0 + 3 * q, v + 0.1}});
    iso->surface = s;
    EXPECT_EQ(merge_curveless_coedges(iso.get()), 1);
    ASSERT_EQ(iso->coedges.size(), 1u);
    EXPECT_EQ(iso->coedges[0]->p_curve->pnts, (std::vector<double>{u0, v, u0 + 3 * q, v, u0 + 3 * q, v + 0.1}));
  }
  // Only one of the two with a pcurve, or a surface without (u, v): -1.
  auto lp = pcurve_loop({{u0, v, um, v}, {um, v, u1, v}});
  lp->surface = s;
  // With one pcurve gone the two coedges can be compared neither in (u, v) nor by a curve.
  lp->coedges[1]->p_curve.reset();
  EXPECT_EQ(join_coedges(lp->coedges[0].get(), lp->coedges[1].get(), lp.get(), join_linear, 0), -1);
  lp->surface = nullptr;
  EXPECT_EQ(join_coedges(lp->coedges[0].get(), lp->coedges[1].get(), lp.get(), join_linear, 0), -1);
}

}  // namespace
}  // namespace gridbrick
