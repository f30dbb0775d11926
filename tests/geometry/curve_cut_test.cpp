// Cutting curves: piece names, the cut of a mesh curve at a position, chains at T-junctions, the
// cut of a curve at a vertex (mesh and spline curves, rings, failures that must change nothing),
// cuts at vertices lying on curves and curve intersection passes. The vertices' lists of curve
// ends are checked after every operation.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "geometry/bspline_curve.h"
#include "geometry/coedge_check.h"
#include "geometry/curve.h"
#include "geometry/curve_intersect.h"
#include "geometry/curve_split.h"
#include "geometry/mesh_curve_split.h"
#include "geometry/param_surface.h"
#include "geometry/pre_point.h"
#include "geometry/surface_feature_split.h"
#include "geometry/topo_vertices.h"
#include "geometry/tri_point_index.h"
#include "geometry/trim_loop.h"
#include "vertex_end_lists_check.h"

#include "model_test_support.h"

namespace gridbrick {
namespace {

class CurveCut : public FreshModelTest {};

void expect_lists_sound(const char* after) { EXPECT_EQ(vertex_end_list_faults(), "") << "after " << after; }

int mesh_line(const char* name, const std::vector<float>& pts, const std::vector<int>& edges) {
  return define_mesh_curve(name, 0, static_cast<int>(pts.size() / 3), static_cast<int>(edges.size() / 2), pts.data(),
                           edges.data(), 0);
}

pre_point* vertex_at(double x, double y, double z, const char* name) {
  const double p[3] = {x, y, z};
  const int id = pj_new_pre_point(p, 0, name, -1);
  return id >= 0 ? pj_pre_point(id) : nullptr;
}

std::string end_name(const char* curve, int end) {
  const int id = pj_curve_index(curve);
  if (id < 0) return "(no curve " + std::string(curve) + ")";
  curve_record* c = pj_curve(id);
  return c->ends[end] ? std::string(c->ends[end]->name) : std::string("(free)");
}

// The geometry of a mesh curve, to compare before and after an operation.
struct mesh_state {
  std::vector<float> pts;
  std::vector<int> edges;
  bool operator==(const mesh_state&) const = default;
};
mesh_state state_of(int id) {
  auto* m = static_cast<mesh_curve*>(pj_curve(id));
  return {std::vector<float>(m->pnts, m->pnts + 3 * m->n_pnts),
          std::vector<int>(m->root.edges, m->root.edges + 2 * m->root.n_edges)};
}

// A linear spline through the points (a polyline in spline form), registered; its id.
int linear_spline(const char* name, const std::vector<double>& pts) {
  const int n = static_cast<int>(pts.size() / 3);
  std::vector<double> knots;
  knots.push_back(0);
  for (int i = 0; i < n; ++i) knots.push_back(i);
  knots.push_back(n - 1);
  BSpline s(3, n, 2, knots.data());
  for (size_t i = 0; i < pts.size(); ++i) s.coefs[i] = pts[i];
  s.error = 1e-12;
  return pj_new_bspline_curve(std::move(s), name, 0.0001f, 0, 1e10f, 0.0f, 0.0f, -1);
}

TEST(SplitPieceNames, NamesFollowTheDoublingRuleAndFallBackForLongNames) {
  struct Case {
    std::string name, first, second;
  };
  const std::vector<Case> cases = {
      {"wall", "wall.2", "wall.3"}, {"wall.3", "wall.6", "wall.7"}, {"wall.1", "wall.2", "wall.3"},
      {"a.5", "a.10", "a.11"},      {"a.", "a.2", "a.3"},            {"a.0", "a.2", "a.3"},
      {"c1.3", "c1.6", "c1.7"},     {"x7", "x7.2", "x7.3"},          {"a.715827882", "a.715827882.2", "a.715827882.3"},
  };
  for (const Case& c : cases) {
    std::string f, s;
    split_piece_names(c.name.c_str(), &f, &s);
    EXPECT_EQ(f, c.first) << c.name;
    EXPECT_EQ(s, c.second) << c.name;
  }
  // 998 characters plus ".3" would reach the 1000 of a name buffer.
  const std::string long_name(998, 'q');
  std::string f, s;
  split_piece_names(long_name.c_str(), &f, &s);
  EXPECT_EQ(f.rfind("long_name.", 0), 0u) << f;
  EXPECT_EQ(s.rfind("long_name.", 0), 0u) << s;
  EXPECT_NE(f, s);
  const int nf = std::stoi(f.substr(10)), ns = std::stoi(s.substr(10));
  EXPECT_EQ(ns, nf + 1);
  // The counter keeps counting over calls.
  std::string f2, s2;
  split_piece_names(long_name.c_str(), &f2, &s2);
  EXPECT_EQ(std::stoi(f2.substr(10)), ns + 1);
  // A 996-character name still fits.
  const std::string fits(996, 'q');
  split_piece_names(fits.c_str(), &f, &s);
  EXPECT_EQ(f, fits + ".2");
}

TEST_F(CurveCut, MeshCutWithinToleranceOfAnEndAnswersThatEndAndChangesNothing) {
  const int id = mesh_line("m", {0, 0, 0, 1, 0, 0, 2, 0, 0}, {0, 1, 1, 2});
  ASSERT_GE(id, 0);
  auto* m = static_cast<mesh_curve*>(pj_curve(id));
  const mesh_state before = state_of(id);
  struct Case {
    float x;
    int a, b, result;
  };
  const std::vector<Case> cases = {
      {0.0005f, 0, 1, -2}, {0.0f, 0, 1, -2}, {1.9995f, 1, 2, -3}, {2.0f, 2, 1, -3},
  };
  for (const Case& c : cases) {
    const float x[3] = {c.x, 0.0002f, 0};
    mesh_curve* out[2];
    EXPECT_EQ(split_mesh_curve(m, c.a, c.b, x, out, capture, 0.001f), c.result) << c.x;
    EXPECT_EQ(out[0], nullptr);
    EXPECT_TRUE(state_of(id) == before) << c.x;
  }
}

TEST_F(CurveCut, MeshCutMakesTwoPiecesNumberedAlongTheCurve) {
  const int id = mesh_line("m", {0, 0, 0, 1, 0, 0, 2, 0, 0}, {0, 1, 1, 2});
  auto* m = static_cast<mesh_curve*>(pj_curve(id));
  const mesh_state before = state_of(id);
  const float x[3] = {1.5f, 0, 0};
  mesh_curve* out[2];
  ASSERT_EQ(split_mesh_curve(m, 1, 2, x, out, capture, 0.001f), 0);
  ASSERT_NE(out[0], nullptr);
  ASSERT_NE(out[1], nullptr);
  EXPECT_TRUE(state_of(id) == before) << "the curve keeps its points when a new one is added";
  // Piece 0 runs from the curve's start to x: its last-numbered end is x.
  EXPECT_EQ(out[0]->n_pnts, 3);
  EXPECT_EQ(out[1]->n_pnts, 2);
  const double* e0 = nullptr;
  ASSERT_EQ(mesh_curve_end_points(out[0], &e0, nullptr), 2);
  EXPECT_DOUBLE_EQ(e0[0], 0.0);
  EXPECT_DOUBLE_EQ(e0[3], 1.5);
  const double* e1 = nullptr;
  ASSERT_EQ(mesh_curve_end_points(out[1], &e1, nullptr), 2);
  EXPECT_DOUBLE_EQ(e1[0], 1.5);
  EXPECT_DOUBLE_EQ(e1[3], 2.0);
  delete out[0];
  delete out[1];
}

TEST_F(CurveCut, MeshTGivesThreeCurvesMeetingAtANewVertex) {
  // Arms from (0,0), (2,0) and (1,1) meeting at (1,0).
  const int id = mesh_line("tee", {0, 0, 0, 1, 0, 0, 2, 0, 0, 1, 1, 0}, {0, 1, 1, 2, 1, 3});
  ASSERT_GE(id, 0);
  const int n_points_before = pj_n_pre_points();
  EXPECT_EQ(split_mesh_curve_at_tees(id, -1, 0, 1.0f, 0.001f, capture), 3);
  expect_lists_sound("the tee split");
  EXPECT_EQ(pj_curve(id), nullptr);
  ASSERT_EQ(pj_n_pre_points(), n_points_before + 1);
  pre_point* v = pj_pre_point(n_points_before);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->location[0], 1.0);
  EXPECT_EQ(v->location[1], 0.0);
  int ids[8];
  EXPECT_EQ(vertex_curve_ids(v->id, 8, ids, 1), 3);
  for (int i = 0; i < 3; ++i) {
    curve_record* c = pj_curve(ids[i]);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(std::string(c->name).rfind("tee.", 0), 0u) << c->name;
    EXPECT_EQ((c->ends[0] == v) + (c->ends[1] == v), 1) << c->name;
  }
}

TEST_F(CurveCut, MeshTWithKeepAddsThePiecesBesideTheCurve) {
  const int id = mesh_line("tee", {0, 0, 0, 1, 0, 0, 2, 0, 0, 1, 1, 0}, {0, 1, 1, 2, 1, 3});
  EXPECT_EQ(split_mesh_curve_at_tees(id, -1, 1, 1.0f, 0.001f, capture), 3);
  EXPECT_NE(pj_curve(id), nullptr);
  expect_lists_sound("the tee split with keep");
  // A straight chain has no tee: nothing happens.
  const int line = mesh_line("line", {0, 5, 0, 1, 5, 0, 2, 5, 0}, {0, 1, 1, 2});
  EXPECT_EQ(split_mesh_curve_at_tees(line, -1, 0, 1.0f, 0.001f, capture), 0);
  EXPECT_NE(pj_curve(line), nullptr);
}

TEST_F(CurveCut, PiecesWithEdgesToMissingPointsAreNotHandedOut) {
  const int id = mesh_line("m", {0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0}, {0, 1, 2, 3});
  auto* m = static_cast<mesh_curve*>(pj_curve(id));
  // Two groups; point 3 is missing from the point lists, so its edge end finds no local number.
  int records[10] = {0, 1, -1, -1, 0, 2, 3, -1, -1, 1};
  const int heads[4] = {0, 0, 1, -1};
  const int points_before = pj_n_pre_points();
  int count = -1;
  mesh_curve** pieces = reinterpret_cast<mesh_curve**>(&count);
  segment_curve_build(2, records, heads, m, &count, &pieces, 1, 0, 0.001f, 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(pieces, nullptr);
  EXPECT_EQ(pj_n_pre_points(), points_before) << "vertices made for the pieces go with them";
}

TEST_F(CurveCut, ClosedRingSplitAtAVertexBecomesAChainWithTheVertexAtBothEnds) {
  const int id = mesh_line("ring", {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {0, 1, 1, 2, 2, 3, 3, 0});
  pre_point* v = vertex_at(1, 1, 0, "V");
  curve_record* pieces[2];
  EXPECT_EQ(split_curve(pj_curve(id), v, 0.001f, 0, capture, pieces, 0), 1);
  expect_lists_sound("the ring split");
  auto* m = static_cast<mesh_curve*>(pj_curve(id));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->n_pnts, 5);
  EXPECT_EQ(m->n_edges(), 4);
  EXPECT_EQ(m->ends[0], v);
  EXPECT_EQ(m->ends[1], v);
  const double* e = nullptr;
  ASSERT_EQ(mesh_curve_end_points(m, &e, nullptr), 2);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(e[k], (k % 3 == 2) ? 0.0 : 1.0);
  EXPECT_EQ(pieces[0], nullptr);
}

TEST_F(CurveCut, RingWithOneVertexAtBothEndsIsCutIntoTwoCurvesBetweenTheVertices) {
  const int id = mesh_line("ring", {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {0, 1, 1, 2, 2, 3, 3, 0});
  pre_point* e = vertex_at(0, 0, 0, "E");
  ASSERT_EQ(pj_set_curve_end(id, 0, e->id), 0);
  ASSERT_EQ(pj_set_curve_end(id, 1, e->id), 0);
  pre_point* v = vertex_at(1, 0.5, 0, "V");
  curve_record* pieces[2];
  ASSERT_EQ(split_curve(pj_curve(id), v, 0.001f, 0, capture, pieces, 0), 1) << g_out;
  expect_lists_sound("the cut of the ring");
  EXPECT_EQ(pj_curve(id), nullptr);
  EXPECT_EQ(end_name("ring.2", 0), "E");
  EXPECT_EQ(end_name("ring.2", 1), "V");
  EXPECT_EQ(end_name("ring.3", 0), "V");
  EXPECT_EQ(end_name("ring.3", 1), "E");
  int n = 0;
  for (curve_record* p : pieces) {
    auto* m = static_cast<mesh_curve*>(p);
    n += m->n_edges();
    const double* ends = nullptr;
    ASSERT_EQ(mesh_curve_end_points(m, &ends, nullptr), 2);
    // Each piece's end 0 lies at its end-0 vertex and end 1 at its end-1 vertex.
    for (int j = 0; j < 2; ++j)
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(ends[3 * j + k], p->ends[j]->location[k], 1e-6) << p->name;
  }
  EXPECT_EQ(n, 5);
}

TEST_F(CurveCut, FailedSplitAfterThePcurveCheckLeavesTheModelUnchanged) {
  // A ring whose ends are one vertex E, and whose point at E carries three edge slots: it cannot
  // be opened there, so the cut fails after the pcurve check has passed.
  const int id = mesh_line("ring", {0, 0, 0, 1, 0, 0, 1, 1, 0, -1, 0, 0}, {0, 1, 1, 2, 2, 0, 0, 3});
  pre_point* e = vertex_at(0, 0, 0, "E");
  ASSERT_EQ(pj_set_curve_end(id, 0, e->id), 0);
  ASSERT_EQ(pj_set_curve_end(id, 1, e->id), 0);
  pre_point* v = vertex_at(1, 0.5, 0, "V");
  const mesh_state before = state_of(id);
  const int curves_before = pj_n_curves();
  expect_lists_sound("the set-up");
  curve_record* pieces[2];
  EXPECT_EQ(split_curve(pj_curve(id), v, 0.001f, 0, capture, pieces, 0), -1);
  EXPECT_NE(g_out.find("unhandled case in split_mesh_curve"), std::string::npos) << g_out;
  EXPECT_NE(g_out.find("error splitting mesh curve"), std::string::npos) << g_out;
  EXPECT_EQ(pieces[0], nullptr);
  EXPECT_EQ(pj_n_curves(), curves_before);
  ASSERT_NE(pj_curve(id), nullptr);
  EXPECT_TRUE(state_of(id) == before);
  EXPECT_EQ(pj_curve(id)->ends[0], e);
  EXPECT_EQ(pj_curve(id)->ends[1], e);
  EXPECT_EQ(v->first_curve, nullptr);
  int ids[4];
  EXPECT_EQ(vertex_curve_ids(e->id, 4, ids, 1), 2);
  expect_lists_sound("the failed split");
}

TEST_F(CurveCut, VertexOffTheCurveOrAtItsEndsDoesNotCut) {
  const int id = mesh_line("m", {0, 0, 0, 1, 0, 0}, {0, 1});
  pre_point* a = vertex_at(0, 0, 0, "A");
  pre_point* b = vertex_at(1, 0, 0, "B");
  ASSERT_EQ(pj_set_curve_end(id, 0, a->id), 0);
  ASSERT_EQ(pj_set_curve_end(id, 1, b->id), 0);
  curve_record* pieces[2];
  // Farther than min(0.005 * max(length, 1), tol) from the curve.
  pre_point* far = vertex_at(0.5, 0.002, 0, "FAR");
  EXPECT_EQ(split_curve(pj_curve(id), far, 0.001f, 0, capture, pieces, 0), -1);
  EXPECT_NE(pj_curve(id), nullptr);
  // Within tol of end vertex B: merged into it, no cut.
  pre_point* near = vertex_at(1.0004, 0.0001, 0, "NEAR");
  const int near_id = near->id;
  EXPECT_EQ(split_curve(pj_curve(id), near, 0.001f, 0, capture, pieces, 0), 0);
  EXPECT_EQ(pj_pre_point(near_id), nullptr);
  EXPECT_EQ(pj_curve(id)->ends[1], b);
  expect_lists_sound("the merge at an end");
  // At a free end of a curve without end vertex, the vertex becomes that end.
  const int free_id = mesh_line("f", {0, 3, 0, 1, 3, 0}, {0, 1});
  pre_point* at_end = vertex_at(0.0002, 3, 0, "AT_END");
  EXPECT_EQ(split_curve(pj_curve(free_id), at_end, 0.001f, 0, capture, pieces, 0), 0);
  EXPECT_EQ(pj_curve(free_id)->ends[0], at_end);
  EXPECT_EQ(pj_curve(free_id)->ends[1], nullptr);
  expect_lists_sound("the end taken by a vertex");
}

TEST_F(CurveCut, SplineCurveCutAtAnInnerVertexGivesTwoSplinePieces) {
  const int id = linear_spline("s", {0, 0, 0, 1, 0, 0, 2, 1, 0});
  ASSERT_GE(id, 0);
  pre_point* a = vertex_at(0, 0, 0, "A");
  pre_point* b = vertex_at(2, 1, 0, "B");
  ASSERT_EQ(pj_set_curve_end(id, 0, a->id), 0);
  ASSERT_EQ(pj_set_curve_end(id, 1, b->id), 0);
  pre_point* v = vertex_at(1, 0, 0, "V");
  curve_record* pieces[2];
  ASSERT_EQ(split_curve(pj_curve(id), v, 0.001f, 0, capture, pieces, 0), 1) << g_out;
  expect_lists_sound("the spline split");
  EXPECT_EQ(pj_curve(id), nullptr);
  EXPECT_EQ(end_name("s.2", 0), "A");
  EXPECT_EQ(end_name("s.2", 1), "V");
  EXPECT_EQ(end_name("s.3", 0), "V");
  EXPECT_EQ(end_name("s.3", 1), "B");
  ASSERT_NE(pieces[0], nullptr);
  EXPECT_EQ(pieces[0]->curve_type, PARAMETRIC_CURVE);
  const BSpline* s0 = pj_curve_spline(pieces[0]->id);
  ASSERT_NE(s0, nullptr);
  double p[3];
  ASSERT_EQ(eval_curve_d(*s0, s0->dirs[1].last_knot(), p, nullptr, 3, nullptr), 0);
  EXPECT_NEAR(p[0], 1.0, 1e-9);
  EXPECT_NEAR(p[1], 0.0, 1e-9);
  // A vertex at the spline's start without start vertex: no cut, a message.
  const int open = linear_spline("o", {0, 5, 0, 1, 5, 0});
  pre_point* w = vertex_at(0, 5, 0, "W");
  EXPECT_EQ(split_curve(pj_curve(open), w, 0.001f, 0, capture, pieces, 0), 0);
  EXPECT_NE(g_out.find("missing curve end from curve o"), std::string::npos) << g_out;
}

TEST_F(CurveCut, CurvesWithIdsBelowFirstStayBesideTheirPieces) {
  const int id = mesh_line("m", {0, 0, 0, 2, 0, 0}, {0, 1});
  pre_point* v = vertex_at(1, 0, 0, "V");
  curve_record* pieces[2];
  ASSERT_EQ(split_curve(pj_curve(id), v, 0.001f, id + 1, capture, pieces, 0), 1);
  EXPECT_NE(pj_curve(id), nullptr);
  EXPECT_NE(pj_curve_index("m.2"), -1);
  EXPECT_NE(pj_curve_index("m.3"), -1);
  expect_lists_sound("a split that keeps the curve");
  // The names of a second cut of the kept curve are made again from the first new name.
  pre_point* w = vertex_at(1.5, 0, 0, "W");
  ASSERT_EQ(split_curve(pj_curve(id), w, 0.001f, id + 1, capture, pieces, 0), 1);
  EXPECT_STREQ(pieces[0]->name, "m.4");
  EXPECT_STREQ(pieces[1]->name, "m.5");
}

TEST_F(CurveCut, CrossingCurvesWithAPrescribedPointAreCutStepByStep) {
  ASSERT_EQ(read_model((std::string(GB_TEST_DATA_DIR) + "/geodef/crossing_curves_point.geodef").c_str(), 0.0,
                       capture, 0, 0, 0, nullptr),
            0)
      << g_out;
  const float tol = 0.001f;
  EXPECT_EQ(end_name("c1", 0), "A1");
  EXPECT_EQ(end_name("c1", 1), "B1");
  EXPECT_EQ(end_name("c2", 0), "A2");
  EXPECT_EQ(end_name("c2", 1), "B2");
  expect_lists_sound("the read");

  split_curves_at_vertices(tol, capture, 0, 0);
  expect_lists_sound("the cut at P");
  EXPECT_EQ(pj_curve_index("c1"), -1);
  EXPECT_EQ(end_name("c1.2", 0), "A1");
  EXPECT_EQ(end_name("c1.2", 1), "P");
  EXPECT_EQ(end_name("c1.3", 0), "P");
  EXPECT_EQ(end_name("c1.3", 1), "B1");
  EXPECT_NE(pj_curve_index("c2"), -1) << "P is far from c2";

  const int points_before = pj_n_pre_points();
  EXPECT_EQ(intersect_all_curves(0, tol, capture, 0), 1) << g_out;
  expect_lists_sound("the first intersection pass");
  ASSERT_EQ(pj_n_pre_points(), points_before + 1);
  pre_point* x = pj_pre_point(points_before);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(std::string(x->name), "topo_point/" + std::to_string(points_before));
  // c1.3 runs from P, a little above the diagonal, so it crosses c2 a little before x = 0.5.
  const double cx = (1 - 0.2505 + 0.25 * 0.7495 / 0.75) / (1 + 0.7495 / 0.75);
  EXPECT_NEAR(x->location[0], cx, 1e-5);
  EXPECT_NEAR(x->location[1], 1 - cx, 1e-5);
  EXPECT_NEAR(x->location[0], 0.5, tol);
  EXPECT_EQ(x->rank, 2);
  for (const char* gone : {"c1.3", "c2"}) EXPECT_EQ(pj_curve_index(gone), -1) << gone;
  const std::string xn = x->name;
  EXPECT_EQ(end_name("c1.2", 1), "P");
  EXPECT_EQ(end_name("c1.6", 0), "P");
  EXPECT_EQ(end_name("c1.6", 1), xn);
  EXPECT_EQ(end_name("c1.7", 0), xn);
  EXPECT_EQ(end_name("c1.7", 1), "B1");
  EXPECT_EQ(end_name("c2.2", 0), "A2");
  EXPECT_EQ(end_name("c2.2", 1), xn);
  EXPECT_EQ(end_name("c2.3", 0), xn);
  EXPECT_EQ(end_name("c2.3", 1), "B2");
  int ids[8];
  EXPECT_EQ(vertex_curve_ids(x->id, 8, ids, 1), 4);
  // Every piece's ends lie at their vertices.
  for (const char* c : {"c1.2", "c1.6", "c1.7", "c2.2", "c2.3"})
    EXPECT_EQ(check_curve_end_vertices(pj_curve_index(c), tol, capture, 1), 0) << c << ": " << g_out;
  // The next pass finds nothing more to cut.
  EXPECT_EQ(intersect_all_curves(0, tol, capture, 0), 0);
  EXPECT_EQ(pj_n_pre_points(), points_before + 1);
  expect_lists_sound("the second intersection pass");
}

TEST_F(CurveCut, IntersectionSkipsSharedEndsAndCurvesSmallerThanTheTolerance) {
  // Two curves meeting only at their shared end vertex.
  const int a = mesh_line("a", {0, 0, 0, 1, 0, 0}, {0, 1});
  const int b = mesh_line("b", {0, 0, 0, 0, 1, 0}, {0, 1});
  pre_point* o = vertex_at(0, 0, 0, "O");
  ASSERT_EQ(pj_set_curve_end(a, 0, o->id), 0);
  ASSERT_EQ(pj_set_curve_end(b, 0, o->id), 0);
  const int n_points = pj_n_pre_points();
  EXPECT_EQ(intersect_curves(a, b, 0.001f, capture, 0), 0);
  EXPECT_EQ(intersect_all_curves(0, 0.001f, capture, 0), 0);
  EXPECT_EQ(pj_n_pre_points(), n_points);
  // Two crossing curves both shorter than the tolerance.
  const int c = mesh_line("c", {5, 5, 0, 5.0004f, 5.0004f, 0}, {0, 1});
  const int d = mesh_line("d", {5, 5.0004f, 0, 5.0004f, 5, 0}, {0, 1});
  EXPECT_EQ(intersect_all_curves(c, 0.001f, capture, 0), 0);
  EXPECT_EQ(pj_n_pre_points(), n_points);
  EXPECT_NE(pj_curve(d), nullptr);
  expect_lists_sound("the skipped pairs");
}

TEST_F(CurveCut, CrossingSplinesAreRefinedToTheirMeetingPoint) {
  const int a = linear_spline("sa", {0, 0, 0, 1, 1, 0, 2, 2, 0});
  const int b = linear_spline("sb", {0, 1.3, 0, 1.3, 0, 0});
  double p[3] = {0.7, 0.6, 0};
  float gap = -1;
  EXPECT_EQ(refine_curve_intersection(a, b, p, 0.001f, &gap, 0, 1), 1);
  EXPECT_NEAR(p[0], 0.65, 1e-6);
  EXPECT_NEAR(p[1], 0.65, 1e-6);
  EXPECT_LT(gap, 1e-6f);
  // Parallel splines 0.1 apart do not meet within 0.001.
  const int c = linear_spline("sc", {0, 0.1, 0, 2, 2.1, 0});
  double q[3] = {1, 1.05, 0};
  EXPECT_EQ(refine_curve_intersection(a, c, q, 0.001f, &gap, 0, 1), 0);
  EXPECT_EQ(intersect_curves(a, b, 0.001f, capture, 0), 1);
  EXPECT_NE(pj_curve_index("sa.2"), -1);
  EXPECT_NE(pj_curve_index("sb.3"), -1);
  expect_lists_sound("the spline intersection");
}

TEST_F(CurveCut, SplineCornersOfSixtyDegreesAreCutAndFlatterOnesAreNot) {
  const double c59 = std::cos(59.0 * M_PI / 180.0), s59 = std::sin(59.0 * M_PI / 180.0);
  struct Case {
    const char* what;
    std::vector<double> pts;
    double t;
    int split;
  };
  // (1,1,0) then (0,1,1): the two legs meet at exactly 60 degrees.
  const std::vector<Case> cases = {
      {"60 degrees", {0, 0, 0, 1, 1, 0, 1, 2, 1}, 0.01, 1},
      {"59 degrees", {0, 0, 0, 1, 0, 0, 1 + c59, s59, 0}, 0.01, 0},
      {"60 degrees with t = 0", {0, 0, 0, 1, 1, 0, 1, 2, 1}, 0.0, 0},
      {"60 degrees nearer than t to an end", {0, 0, 0, 1, 1, 0, 1, 2, 1}, 2.0, 0},
  };
  for (const Case& c : cases) {
    pj_delete_model(0);
    pj_set_current_model(pj_new_model());
    const int id = linear_spline("s", c.pts);
    ASSERT_GE(id, 0) << c.what;
    const int points_before = pj_n_pre_points();
    EXPECT_EQ(curve_split_at_corner(pj_curve(id), 0, c.t, 0, capture), c.split) << c.what;
    expect_lists_sound(c.what);
    if (c.split) {
      EXPECT_EQ(pj_curve(id), nullptr) << c.what;
      ASSERT_EQ(pj_n_pre_points(), points_before + 1) << c.what;
      pre_point* v = pj_pre_point(points_before);
      EXPECT_EQ(v->rank, 1);
      EXPECT_NEAR(v->location[0], c.pts[3], 1e-9);
      EXPECT_NEAR(v->location[1], c.pts[4], 1e-9);
      EXPECT_EQ(end_name("s.2", 1), v->name) << c.what;
      EXPECT_EQ(end_name("s.3", 0), v->name) << c.what;
    } else {
      EXPECT_NE(pj_curve(id), nullptr) << c.what;
      EXPECT_EQ(pj_n_pre_points(), points_before) << c.what;
    }
  }
}

// The plate of the trimmed-plate fixture, (u, v) -> (u, v, 0), with its outer coedge cut down to
// the bottom side (0,0)-(1,0) and put on a new spline curve through the given points.
coedge* bottom_coedge_on(const std::vector<double>& curve_points, int sense) {
  if (read_model((std::string(GB_TEST_DATA_DIR) + "/geodef/trimmed_plate_hole.geodef").c_str(), 0.0, capture, 0, 0, 0,
                 nullptr) != 0)
    return nullptr;
  param_surface* s = as_param_surface(pj_surface(0));
  if (!s || s->n_loops < 1) return nullptr;
  coedge* ce = s->loops[0]->coedges[0].get();
  ce->p_curve->pnts = {0, 0, 1, 0};
  ce->sense = sense;
  const int id = linear_spline("bottom", curve_points);
  if (id < 0) return nullptr;
  coedge_link_curve(*ce, pj_curve(id));
  return ce;
}

TEST_F(CurveCut, CoedgeSensesAreReadFromThePcurves) {
  struct Case {
    std::vector<double> curve;
    int sense, expected;
  };
  const std::vector<Case> cases = {
      {{1, 0, 0, 0, 0, 0}, 0, 1}, {{1, 0, 0, 0, 0, 0}, 1, 1}, {{0, 0, 0, 1, 0, 0}, 1, 0}, {{0, 0, 0, 1, 0, 0}, 0, 0}};
  for (const Case& c : cases) {
    pj_delete_model(0);
    pj_set_current_model(pj_new_model());
    g_out.clear();
    coedge* ce = bottom_coedge_on(c.curve, c.sense);
    ASSERT_NE(ce, nullptr) << g_out;
    const bool wrong = c.sense != c.expected;
    EXPECT_EQ(check_coedge(ce, 0.001f, 1, capture) & COEDGE_SENSE_WRONG, wrong ? COEDGE_SENSE_WRONG : 0) << g_out;
    EXPECT_EQ(g_out.find("coedge revbit wrong on curve bottom, surface plate") != std::string::npos, wrong) << g_out;
    g_out.clear();
    reset_coedge_senses(ce->curve->id, 0, capture);
    EXPECT_EQ(ce->sense, c.expected);
    EXPECT_EQ(g_out.find("Resetting revbit on curve bottom, surface plate") != std::string::npos, wrong) << g_out;
    EXPECT_EQ(check_coedge(ce, 0.001f, 1, capture), 0) << g_out;
  }
}

TEST_F(CurveCut, CoedgeCheckReportsACurveAwayFromItsSurfaceAndFarEndVertices) {
  coedge* ce = bottom_coedge_on({0, 0, 0.5, 1, 0, 0.5}, 0);
  ASSERT_NE(ce, nullptr) << g_out;
  g_out.clear();
  EXPECT_EQ(check_coedge(ce, 0.001f, 1, capture) & COEDGE_FAR, COEDGE_FAR);
  EXPECT_NE(g_out.find("curve bottom far (0.5) from surface plate"), std::string::npos) << g_out;
  // On the surface, but its end vertices lie off its ends.
  pj_delete_model(0);
  pj_set_current_model(pj_new_model());
  ce = bottom_coedge_on({0, 0, 0, 1, 0, 0}, 0);
  ASSERT_NE(ce, nullptr);
  pre_point* a = vertex_at(0, 0.01, 0, "A");
  pre_point* b = vertex_at(1, 0, 0, "B");
  ASSERT_EQ(pj_set_curve_end(ce->curve->id, 0, a->id), 0);
  ASSERT_EQ(pj_set_curve_end(ce->curve->id, 1, b->id), 0);
  EXPECT_EQ(check_coedge(ce, 0.001f, 1, capture), COEDGE_START_FAR);
  // A relative tolerance (1/200 of the length: 0.005) still finds the start vertex 0.01 away.
  EXPECT_EQ(check_coedge(ce, -1.0f, 1, nullptr), COEDGE_START_FAR);
  EXPECT_EQ(check_coedge(ce, 0.02f, 1, nullptr), 0);
}

TEST(SplitPcurve, ThePlaceIsAddedOrReplacesANearNode) {
  struct Case {
    int y;
    double z;
    std::vector<double> kept, rest;  // u of the points (v is 0)
  };
  const std::vector<Case> cases = {
      {1, 0.5, {0, 1, 1.5}, {1.5, 2, 3}},
      {1, 0.05, {0, 1.05}, {1.05, 2, 3}},
      {1, 0.95, {0, 1, 1.95}, {1.95, 3}},
      {2, 0.95, {0, 1, 2, 2.95}, {2.95, 3}},
      {0, 0.05, {0, 0.05}, {0.05, 1, 2, 3}},
  };
  auto us = [](const pcurve& pc) {
    std::vector<double> u;
    for (int i = 0; i < pc.npnts(); ++i) u.push_back(pc.pnts[2 * static_cast<size_t>(i)]);
    return u;
  };
  for (const Case& c : cases) {
    pcurve x;
    x.pnts = {0, 0, 1, 0, 2, 0, 3, 0};
    std::unique_ptr<pcurve> rest = split_pcurve_at(x, c.y, c.z);
    ASSERT_NE(rest, nullptr);
    EXPECT_EQ(rest->type, pcurve::k_polyline);
    const std::vector<double> ku = us(x), ru = us(*rest);
    ASSERT_EQ(ku.size(), c.kept.size()) << c.y << " " << c.z;
    ASSERT_EQ(ru.size(), c.rest.size()) << c.y << " " << c.z;
    for (size_t i = 0; i < ku.size(); ++i) EXPECT_NEAR(ku[i], c.kept[i], 1e-12) << c.y << " " << c.z;
    for (size_t i = 0; i < ru.size(); ++i) EXPECT_NEAR(ru[i], c.rest[i], 1e-12) << c.y << " " << c.z;
  }
  // A B-spline pcurve: its spline and its point marks are cut at the same parameter.
  pcurve b;
  b.type = pcurve::k_bspline;
  b.pnts = {0, 0, 1, 0, 2, 0, 3, 0};
  b.point_marks = {0, 1, 2, 3};
  const double knots[6] = {0, 0, 1, 2, 3, 3};
  b.spline = std::make_unique<BSpline>(2, 4, 2, knots);
  b.spline->coefs = {0, 0, 1, 0, 2, 0, 3, 0};
  b.spline->error = 1e-12;
  std::unique_ptr<pcurve> rest = split_pcurve_at(b, 1, 0.5);
  ASSERT_EQ(rest->type, pcurve::k_bspline);
  ASSERT_NE(rest->spline, nullptr);
  EXPECT_DOUBLE_EQ(b.spline->dirs[1].last_knot(), 1.5);
  EXPECT_DOUBLE_EQ(rest->spline->dirs[1].first_knot(), 1.5);
  EXPECT_EQ(b.point_marks, (std::vector<double>{0, 1, 1.5}));
  EXPECT_EQ(rest->point_marks, (std::vector<double>{1.5, 2, 3}));
}

// The triangulated square of the triangulation-edit fixture with one loop of one coedge on a new
// mesh curve through the given points (in order); the coedge.
coedge* square_coedge_on(const char* name, const std::vector<float>& pts) {
  if (read_model((std::string(GB_TEST_DATA_DIR) + "/geodef/x6.geodef").c_str(), 0.0, capture, 0, 0, 0, nullptr) != 0)
    return nullptr;
  std::vector<int> edges;
  for (int i = 1; i < static_cast<int>(pts.size() / 3); ++i) edges.insert(edges.end(), {i - 1, i});
  const int id = mesh_line(name, pts, edges);
  surface_record* sq = pj_surface(pj_surface_index("sq"));
  if (id < 0 || !sq) return nullptr;
  loop_list loops;
  loops.push_back(std::make_unique<loop>());
  loops[0]->surface = sq;
  loops[0]->coedges.push_back(std::make_unique<coedge>());
  coedge* ce = loops[0]->coedges[0].get();
  ce->lp = loops[0].get();
  coedge_link_curve(*ce, pj_curve(id));
  surface_set_loops(sq, std::move(loops));
  return ce;
}

TEST_F(CurveCut, CoedgeCheckOnATriangulationFindsMissingPointsAndForeignEdges) {
  coedge* ce = square_coedge_on("b", {0, 0, 0, 0.5f, 0, 0, 1, 0, 0});
  ASSERT_NE(ce, nullptr) << g_out;
  g_out.clear();
  EXPECT_EQ(check_coedge(ce, 0.001f, 0, capture), 0);
  EXPECT_EQ(g_out, "");
  pj_delete_model(0);
  pj_set_current_model(pj_new_model());
  ce = square_coedge_on("off", {0, 0, 0, 0.3f, 0, 0});
  ASSERT_NE(ce, nullptr);
  g_out.clear();
  EXPECT_EQ(check_coedge(ce, 0.001f, 0, capture), COEDGE_POINT_MISSING);
  EXPECT_NE(g_out.find("cannot find curve point on curve off on surface sq"), std::string::npos) << g_out;
  pj_delete_model(0);
  pj_set_current_model(pj_new_model());
  ce = square_coedge_on("across", {0, 0, 0, 1, 0, 0});
  ASSERT_NE(ce, nullptr);
  g_out.clear();
  EXPECT_EQ(check_coedge(ce, 0.001f, 0, capture), 0);
  EXPECT_NE(g_out.find("curve across " + std::to_string(ce->curve->id) + " edge not in surface sq"), std::string::npos)
      << g_out;
}

TEST_F(CurveCut, CutOfAMeshCurveOnATriangulationPutsThePointIntoIt) {
  coedge* ce = square_coedge_on("b", {0, 0, 0, 0.5f, 0, 0, 1, 0, 0});
  ASSERT_NE(ce, nullptr) << g_out;
  auto* sq = static_cast<unstruct_surface*>(pj_surface(pj_surface_index("sq")));
  const int n_points = sq->npnts, n_tris = sq->root.n_triangles;
  pre_point* v = vertex_at(0.25, 0, 0, "V");
  curve_record* pieces[2];
  const int id = ce->curve->id;
  ASSERT_EQ(split_curve(pj_curve(id), v, 0.001f, 0, capture, pieces, 0), 1) << g_out;
  expect_lists_sound("the cut on the triangulation");
  EXPECT_EQ(sq->npnts, n_points + 1);
  EXPECT_EQ(sq->root.n_triangles, n_tris + 1);
  const float at[3] = {0.25f, 0, 0};
  EXPECT_GE(surface_find_point(sq, at), 0);
  // The loop now holds a coedge on each piece, and both agree with the triangulation.
  loop* lp = sq->loops[0];
  ASSERT_EQ(lp->ncoedges(), 2);
  EXPECT_EQ(lp->coedges[0]->curve, pieces[0]);
  EXPECT_EQ(lp->coedges[1]->curve, pieces[1]);
  g_out.clear();
  for (int i = 0; i < 2; ++i) EXPECT_EQ(check_coedge(lp->coedges[static_cast<size_t>(i)].get(), 0.001f, 0, capture), 0);
  EXPECT_EQ(g_out, "");
}

TEST_F(CurveCut, CrossingNextToAnEndVertexGivesTheSecondCurveAVertexOfItsOwn) {
  // a ends at E = (1, 0, 0); b crosses a 0.0004 before E.
  const int a = mesh_line("a", {0, 0, 0, 1, 0, 0}, {0, 1});
  const int b = mesh_line("b", {0.9996f, -1, 0, 0.9996f, 1, 0}, {0, 1});
  pre_point* e = vertex_at(1, 0, 0, "E");
  ASSERT_EQ(pj_set_curve_end(a, 1, e->id), 0);
  const std::string name = "topo_point/" + std::to_string(pj_n_pre_points());
  EXPECT_EQ(intersect_curves(a, b, 0.001f, capture, 0), 1) << g_out;
  expect_lists_sound("the crossing next to E");
  // a was not cut: the new vertex went into E.
  ASSERT_NE(pj_curve(a), nullptr);
  EXPECT_EQ(pj_curve(a)->ends[1], e);
  EXPECT_EQ(pj_curve(b), nullptr);
  const int w = pj_pre_point_index(name.c_str());
  ASSERT_GE(w, 0) << "b is cut at a vertex of the same name";
  EXPECT_EQ(end_name("b.2", 1), name);
  EXPECT_EQ(end_name("b.3", 0), name);
  EXPECT_EQ(pj_pre_point(w)->rank, 2);
}

TEST_F(CurveCut, CurvesRunningTogetherAreNotCut) {
  const int a = mesh_line("a", {0, 0, 0, 1, 0, 0, 2, 0, 0}, {0, 1, 1, 2});
  const int b = mesh_line("b", {0, 0.0002f, 0, 1.2f, 0.0002f, 0, 2, 0.0002f, 0}, {0, 1, 1, 2});
  const int n_points = pj_n_pre_points();
  EXPECT_EQ(intersect_curves(a, b, 0.001f, capture, 0), 0);
  EXPECT_EQ(pj_n_pre_points(), n_points);
  EXPECT_NE(pj_curve(a), nullptr);
  EXPECT_NE(pj_curve(b), nullptr);
}

TEST_F(CurveCut, IntersectionVerticesAreNamedAfterTheCurvesFamily) {
  const int fam = family_number("WALL", capture, 1);
  ASSERT_GT(fam, 0);
  const float pa[6] = {0, 0, 0, 1, 1, 0}, pb[6] = {0, 1, 0, 1, 0, 0};
  const int e[2] = {0, 1};
  const int a = define_mesh_curve("a", fam, 2, 1, pa, e, 0);
  const int b = define_mesh_curve("b", 0, 2, 1, pb, e, 0);
  const int n_points = pj_n_pre_points();
  ASSERT_EQ(intersect_curves(a, b, 0.001f, capture, -1), 1);
  ASSERT_EQ(pj_n_pre_points(), n_points + 1);
  pre_point* v = pj_pre_point(n_points);
  EXPECT_EQ(std::string(v->name).rfind("WALL.", 0), 0u) << v->name;
  EXPECT_EQ(v->family, fam);
  expect_lists_sound("the named intersection");
}

TEST_F(CurveCut, VerticesAtCurveEndsOrAwayFromCurvesCutNothing) {
  const int id = mesh_line("m", {0, 0, 0, 1, 0, 0, 2, 0, 0}, {0, 1, 1, 2});
  pre_point* a = vertex_at(0, 0, 0, "A");
  pre_point* b = vertex_at(2, 0, 0, "B");
  ASSERT_EQ(pj_set_curve_end(id, 0, a->id), 0);
  ASSERT_EQ(pj_set_curve_end(id, 1, b->id), 0);
  (void)vertex_at(1, 0.01, 0, "OFF");
  split_curves_at_vertices(0.001f, capture, 0, 0);
  EXPECT_NE(pj_curve(id), nullptr);
  expect_lists_sound("vertices that cut nothing");
  // A vertex not taking part in topology building is left alone too.
  pre_point* out = vertex_at(1, 0, 0, "OUT");
  out->topo_point = 0;
  split_curves_at_vertices(0.001f, capture, 0, 0);
  EXPECT_NE(pj_curve(id), nullptr);
  out->topo_point = 1;
  split_curves_at_vertices(0.001f, capture, 0, 0);
  EXPECT_EQ(pj_curve(id), nullptr);
  EXPECT_EQ(end_name("m.2", 1), "OUT");
  expect_lists_sound("the cut at OUT");
}

TEST_F(CurveCut, VertexMergedIntoAnEndIsNotVisitedByLaterCurves) {
  const int m = mesh_line("m", {0, 0, 0, 2, 0, 0}, {0, 1});
  pre_point* b = vertex_at(2, 0, 0, "B");
  ASSERT_EQ(pj_set_curve_end(m, 1, b->id), 0);
  const int near = vertex_at(2.0004, 0, 0, "NEAR")->id;
  // A later curve whose box holds NEAR's place.
  const int n = mesh_line("n", {2.0004f, -1, 0, 2.0004f, 1, 0}, {0, 1});
  split_curves_at_vertices(0.001f, capture, 0, 0);
  EXPECT_EQ(pj_pre_point(near), nullptr);
  EXPECT_NE(pj_curve(m), nullptr);
  EXPECT_EQ(pj_curve(m)->ends[1], b);
  // B itself lies within the tolerance of n and cuts it.
  EXPECT_EQ(pj_curve(n), nullptr);
  EXPECT_EQ(end_name("n.2", 1), "B");
  expect_lists_sound("the merge and the cut");
}

TEST_F(CurveCut, FoldedTriangulationIsCutAlongItsFeatureEdge) {
  scratch_directory dir("curve_cut");
  ASSERT_FALSE(dir.path().empty());
  // A unit square in z = 0 folded up by 90 degrees along x = 1, and a flat square beside it.
  const std::string text =
      "set_triangulation_tolerance 0.001\n"
      "define_surface name fold family WALL\n"
      "unstruct_mesh n_points 6 n_triangles 4\n"
      "0 0 0\n1 0 0\n1 1 0\n0 1 0\n1 0 1\n1 1 1\n"
      "0 1 2\n0 2 3\n1 4 5\n1 5 2\n"
      "define_surface name flat family WALL\n"
      "unstruct_mesh n_points 4 n_triangles 2\n"
      "5 0 0\n6 0 0\n6 1 0\n5 1 0\n"
      "0 1 2\n0 2 3\n"
      "return\n";
  ASSERT_EQ(read_model_text(dir, text), 0) << g_out;
  const int fold = pj_surface_index("fold"), flat = pj_surface_index("flat");
  ASSERT_GE(fold, 0);
  ASSERT_GE(flat, 0);
  const int slots = pj_n_surfaces();
  EXPECT_EQ(split_surface_at_features(flat, -1, 0, 0.5f, 0.001f), 0);
  EXPECT_NE(pj_surface(flat), nullptr);
  EXPECT_EQ(split_surface_at_features(fold, -1, 0, 0.5f, 0.001f), 2);
  EXPECT_EQ(pj_surface(fold), nullptr);
  for (int k = 0; k < 2; ++k) {
    const std::string name = "fold." + std::to_string(slots + k);
    const int id = pj_surface_index(name.c_str());
    ASSERT_GE(id, 0) << name;
    auto* piece = static_cast<unstruct_surface*>(pj_surface(id));
    EXPECT_EQ(piece->root.n_triangles, 2) << name;
    EXPECT_EQ(piece->family, pj_surface(flat)->family);
  }
}

TEST_F(CurveCut, SplineCutOnATrimmedSurfaceCutsThePcurveAndAddsACoedge) {
  coedge* ce = bottom_coedge_on({0, 0, 0, 1, 0, 0}, 0);
  ASSERT_NE(ce, nullptr) << g_out;
  loop* lp = ce->lp;
  pre_point* v = vertex_at(0.5, 0, 0, "V");
  curve_record* pieces[2];
  ASSERT_EQ(split_curve(ce->curve, v, 0.001f, 0, capture, pieces, 0), 1) << g_out;
  expect_lists_sound("the cut of the bottom curve");
  ASSERT_EQ(lp->ncoedges(), 2);
  const coedge* first = lp->coedges[0].get();
  const coedge* second = lp->coedges[1].get();
  EXPECT_EQ(first->curve, pieces[0]);
  EXPECT_EQ(second->curve, pieces[1]);
  ASSERT_NE(second->p_curve, nullptr);
  ASSERT_EQ(first->p_curve->npnts(), 2);
  ASSERT_EQ(second->p_curve->npnts(), 2);
  EXPECT_NEAR(first->p_curve->pnts[2], 0.5, 1e-6);
  EXPECT_NEAR(second->p_curve->pnts[0], 0.5, 1e-6);
  EXPECT_EQ(second->p_curve->pnts[2], 1.0);
  EXPECT_EQ(second->lp, lp);
  g_out.clear();
  for (const auto& c : lp->coedges) EXPECT_EQ(check_coedge(c.get(), 0.001f, 1, capture), 0) << g_out;
}

TEST_F(CurveCut, VertexNotFoundOnAPcurveLeavesCurveLoopAndPcurveAsTheyWere) {
  coedge* ce = bottom_coedge_on({0, 0, 0, 1, 0, 0}, 0);
  ASSERT_NE(ce, nullptr) << g_out;
  // The pcurve runs up the left side, far from the curve's middle.
  ce->p_curve->pnts = {0, 0, 0, 1};
  const std::vector<double> pcurve_before = ce->p_curve->pnts;
  const int curves = pj_n_curves();
  curve_record* k = ce->curve;
  pre_point* v = vertex_at(0.5, 0, 0, "V");
  curve_record* pieces[2];
  g_out.clear();
  EXPECT_EQ(split_curve(k, v, 0.001f, 0, capture, pieces, 0), -1);
  EXPECT_NE(g_out.find("error-1 projecting (0.500000 0.000000 0.000000) to pcurve of curve bottom on surface plate 0"),
            std::string::npos)
      << g_out;
  EXPECT_EQ(pj_n_curves(), curves);
  EXPECT_EQ(pj_curve(k->id), k);
  EXPECT_EQ(ce->curve, k);
  EXPECT_EQ(ce->lp->ncoedges(), 1);
  EXPECT_EQ(ce->p_curve->pnts, pcurve_before);
  EXPECT_EQ(ce->sense, 0);
  EXPECT_EQ(v->first_curve, nullptr);
  expect_lists_sound("the refused cut");
}

TEST_F(CurveCut, CutNearAnInnerMeshPointMovesItInTheTriangulation) {
  coedge* ce = square_coedge_on("b", {0, 0, 0, 0.5f, 0, 0, 1, 0, 0});
  ASSERT_NE(ce, nullptr) << g_out;
  auto* sq = static_cast<unstruct_surface*>(pj_surface(pj_surface_index("sq")));
  const int n_points = sq->npnts;
  pre_point* v = vertex_at(0.5004, 0, 0, "V");
  curve_record* pieces[2];
  ASSERT_EQ(split_curve(ce->curve, v, 0.001f, 0, capture, pieces, 0), 1) << g_out;
  expect_lists_sound("the cut at a moved point");
  const float moved[3] = {0.5004f, 0, 0}, old[3] = {0.5f, 0, 0};
  EXPECT_EQ(sq->npnts, n_points);
  EXPECT_GE(surface_find_point(sq, moved), 0);
  EXPECT_LT(surface_find_point(sq, old), 0);
  for (curve_record* p : pieces) {
    auto* m = static_cast<mesh_curve*>(p);
    ASSERT_EQ(m->n_pnts, 2);
    const double* e = nullptr;
    ASSERT_EQ(mesh_curve_end_points(m, &e, nullptr), 2);
    EXPECT_NEAR(p == pieces[0] ? e[3] : e[0], 0.5004, 1e-6);
  }
}

}  // namespace
}  // namespace gridbrick
