// Topology vertices at curve ends: end vertices of open and closed curves, the end-vertex check
// (also of a vertex that is gone), the count of curve ends at a vertex, the clean-up of null
// edges and the small per-curve queries. The list checker runs after every step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "geometry/bspline_curve.h"
#include "geometry/curve.h"
#include "geometry/curve_fit.h"
#include "geometry/curve_ops.h"
#include "geometry/pre_point.h"
#include "geometry/proj_malloc.h"
#include "geometry/topo_vertices.h"
#include "vertex_end_lists_check.h"

#include "model_test_support.h"

namespace gridbrick {
namespace {

// Builds short polylines and other small curves and checks how their ends are tied to pre-points,
// along with the clean-up and checks that work on such curves. Most tests make curves with chain,
// which joins consecutive points by edges and returns the curve's id, then create or set end
// vertices and read them back by id. Messages go through capture into g_out, so a test clears
// g_out before a step whose text it compares. An empty string from vertex_end_list_faults means
// the vertices' lists of curve ends agree with the curves.
int chain(const char* name, const std::vector<float>& pts, int family = 0) {
  int n = static_cast<int>(pts.size() / 3);
  std::vector<int> e;
  for (int i = 0; i + 1 < n; ++i) {
    e.push_back(i);
    e.push_back(i + 1);
  }
  return define_mesh_curve(name, family, n, n - 1, pts.data(), e.data(), 0);
}

class TopoVertices : public FreshModelTest {};

TEST_F(TopoVertices, CrossingCurvesGetFourEndVerticesAndNoneAtAPrescribedPointBetween) {
  int c1 = chain("c1", {0, 0, 0, 1, 1, 0});
  int c2 = chain("c2", {0, 1, 0, 1, 0, 0});
  // P lies within the tolerance 0.001 of c1 but between its ends, so no end may take it as its
  // vertex.
  const double P[] = {0.25, 0.2505, 0};
  int p = pj_new_pre_point(P, 0, "P", -1);
  ASSERT_GE(p, 0);
  for (int id : {c1, c2}) {
    EXPECT_EQ(make_curve_end_vertices(pj_curve(id), 0.001, capture, -1, 1, 0, 1), 0);
    EXPECT_EQ(vertex_end_list_faults(), "");
  }
  // P and one new vertex for each of the four ends; the crossing at (0.5, 0.5) adds none.
  EXPECT_EQ(pj_n_pre_points(), 5);
  std::vector<int> seen;
  for (int id : {c1, c2})
    for (int end = 0; end < 2; ++end) {
      int v = pj_curve_end_vertex(id, end);
      ASSERT_GE(v, 0);
      EXPECT_NE(v, p);
      EXPECT_EQ(pj_pre_point(v)->rank, 1);
      // rfind from position 0 can match only at the start, so this is a prefix test.
      EXPECT_EQ(std::string(pj_pre_point_name(v)).rfind("topo_point/", 0), 0u) << pj_pre_point_name(v);
      seen.push_back(v);
    }
  std::sort(seen.begin(), seen.end());
  // After sorting, unique returns the end only if no vertex appears twice, so the four ends have
  // four different vertices.
  EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());
  for (int id : {c1, c2}) EXPECT_EQ(check_curve_end_vertices(id, 0.001, capture, 1), 0);
  // A second pass changes nothing.
  for (int id : {c1, c2}) EXPECT_EQ(make_curve_end_vertices(pj_curve(id), 0.001, capture, -1, 1, 0, 1), 0);
  EXPECT_EQ(pj_n_pre_points(), 5);
  EXPECT_EQ(vertex_end_list_faults(), "");
}

TEST_F(TopoVertices, EndsGetTheirNamedPointTheOtherEndsVertexOrStayFree) {
  int c = chain("c", {0, 0, 0, 1, 0, 0});
  const double at[] = {1, 0, 0};
  int named = pj_new_pre_point(at, 0, "named", -1);
  // The end refers to its point by name; the vertex itself is looked up when the end vertices are
  // made.
  pj_curve(c)->end_names[1] = proj_strdup("named");
  // Without create, an end with nothing to take stays free.
  EXPECT_EQ(make_curve_end_vertices(pj_curve(c), 0.01, capture, -1, 0, 0, 0), 0);
  EXPECT_EQ(pj_curve_end_vertex(c, 0), -1);
  EXPECT_EQ(pj_curve_end_vertex(c, 1), named);
  EXPECT_EQ(vertex_end_list_faults(), "");
  // A point named but missing: made anyway, with the complaint.
  int d = chain("d", {5, 0, 0, 6, 0, 0});
  pj_curve(d)->end_names[0] = proj_strdup("missing");
  g_out.clear();
  EXPECT_EQ(make_curve_end_vertices(pj_curve(d), 0.01, capture, 3, 0, 0, 1), 0);
  // The match is exact: end 1 of d names no point, so it must add no complaint of its own.
  EXPECT_EQ(g_out, "this vertex should have been created earlier\n");
  ASSERT_GE(pj_curve_end_vertex(d, 0), 0);
  // The family passed to the call, 3, goes to the vertex it creates.
  EXPECT_EQ(pj_pre_point(pj_curve_end_vertex(d, 0))->family, 3);
  EXPECT_EQ(vertex_end_list_faults(), "");
}

TEST_F(TopoVertices, AClosedRingBecomesAChainWithOneVertexAtBothEnds) {
  const float pts[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  const int e[] = {0, 1, 1, 2, 2, 3, 3, 0};
  int id = define_mesh_curve("ring", 0, 4, 4, pts, e, 0);
  auto* c = static_cast<mesh_curve*>(pj_curve(id));
  c->dev = 0.1f;
  mesh_curve_define_size_array(c);
  ASSERT_NE(c->sizearray, nullptr);
  // Read before the ring is opened, because adding a point may move the size array.
  const float size0 = c->sizearray[0];
  EXPECT_EQ(make_curve_end_vertices(c, 0.001, capture, -1, 0, 0, 1), 0);
  // Opening the ring appends a copy of point 0 as point 4, with its coordinates and its size. The
  // edge count stays at 4, because one edge is redirected and none is added.
  EXPECT_EQ(c->n_pnts, 5);
  EXPECT_EQ(c->root.n_edges, 4);
  EXPECT_EQ(c->pnts[12], 0.0f);
  EXPECT_EQ(c->pnts[13], 0.0f);
  EXPECT_EQ(c->sizearray[4], size0);
  EXPECT_EQ(c->root.edges[0], 4);  // the first edge end on point 0 moved to the new point
  // The last edge (3, 0) keeps point 0, so the chain now runs from 4 through 1, 2 and 3 to 0.
  EXPECT_EQ(c->root.edges[7], 0);
  ASSERT_NE(c->ends[0], nullptr);
  EXPECT_EQ(c->ends[0], c->ends[1]);
  EXPECT_EQ(pj_n_pre_points(), 1);
  // The chain counts curve ends and not curves, so one closed curve counts twice at its vertex.
  EXPECT_EQ(pre_point_curve_chain(c->ends[0]->id, nullptr, nullptr), 2);
  EXPECT_EQ(vertex_end_list_faults(), "");
  // Opened once: a second call finds two end points.
  EXPECT_EQ(make_curve_end_vertices(c, 0.001, capture, -1, 0, 0, 1), 0);
  EXPECT_EQ(c->n_pnts, 5);
  EXPECT_EQ(pj_n_pre_points(), 1);
}

TEST_F(TopoVertices, CornerPointsOfABSplinePolylineFromSixtyDegrees) {
  struct Case {
    const char* what;
    double degrees;
    double t;
    // Index of the corner point expected, or -1 for none.
    int corner;
  } cases[] = {
      {"turns 60 degrees", 60.0, 0.01, 2},
      {"turns 59 degrees", 59.0, 0.01, -1},
      {"tolerance 0", 90.0, 0.0, -1},
      {"corner within t of an end", 60.0, 2.5, -1},
  };
  for (const Case& k : cases) {
    // Starts each case with a fresh model, as every curve here is named "b".
    SetUp();
    const double a = k.degrees * M_PI / 180.0;
    // Two straight legs of length 2 meeting at point 2 (x = 2), the second turned by the angle.
    std::vector<float> pts = {0, 0, 0, 1, 0, 0, 2, 0, 0};
    // Points 3 and 4 lie at distances 1 and 2 from the corner along the turned leg. The corner is
    // thus 2 away from both ends, and with t = 2.5 it is too close to them to count.
    pts.push_back(static_cast<float>(2 + std::cos(a)));
    pts.push_back(static_cast<float>(std::sin(a)));
    pts.push_back(0);
    pts.push_back(static_cast<float>(2 + 2 * std::cos(a)));
    pts.push_back(static_cast<float>(2 * std::sin(a)));
    pts.push_back(0);
    int id = pj_add_curve_from_points(5, pts.data(), 0.0, "b", 0);
    ASSERT_GE(id, 0) << k.what;
    EXPECT_EQ(curve_corner_point(pj_curve(id), k.t), k.corner) << k.what;
  }
  int m = chain("mesh", {0, 0, 0, 1, 0, 0, 1, 1, 0});
  // A mesh curve reports no corner even where it turns by 90 degrees.
  EXPECT_EQ(curve_corner_point(pj_curve(m), 0.01), -1);
}

TEST_F(TopoVertices, APointIsLiveFromItsCreationToItsDeletionInItsOwnModelOnly) {
  const double at[] = {0, 0, 0};
  const int a = pj_new_pre_point(at, 0, "a", -1), b = pj_new_pre_point(at, 0, "b", -1);
  pre_point* pa = pj_pre_point(a);
  const pre_point* pb = pj_pre_point(b);
  EXPECT_TRUE(pre_point_is_live(pa));
  EXPECT_TRUE(pre_point_is_live(pb));
  EXPECT_FALSE(pre_point_is_live(nullptr));
  pj_delete_pre_point(a);
  // pa now points to a deleted record, so the query must answer without relying on what the record
  // holds.
  EXPECT_FALSE(pre_point_is_live(pa));
  EXPECT_TRUE(pre_point_is_live(pb));
  // Made again in the freed slot, the point is another record.
  ASSERT_EQ(pj_new_pre_point(at, 0, "a", a), a);
  EXPECT_TRUE(pre_point_is_live(pj_pre_point(a)));
  pj_model* first = pj_current_model();
  // Liveness is judged against the current model: pb still exists in the first model but is not
  // live while the second is current.
  pj_set_current_model(pj_new_model());
  EXPECT_FALSE(pre_point_is_live(pb));
  // Deletes the second model while it is still current; only then is the first one put back, with
  // pb intact.
  pj_delete_model(0);
  pj_set_current_model(first);
  EXPECT_TRUE(pre_point_is_live(pb));
  pj_delete_all_pre_points();
  EXPECT_EQ(pj_n_pre_points(), 0);
}

TEST_F(TopoVertices, EndVertexCheckMeasuresLiveVerticesAndRefusesGoneOnes) {
  int c = chain("c", {0, 0, 0, 1, 0, 0});
  const double near[] = {0, 0.0015, 0}, far[] = {1, 0.0025, 0};
  int v0 = pj_new_pre_point(near, 0, "v0", -1);
  int v1 = pj_new_pre_point(far, 0, "v1", -1);
  ASSERT_EQ(pj_set_curve_end(c, 0, v0), 0);
  EXPECT_EQ(check_curve_end_vertices(c, 0.001, capture, 1), 0);  // 0.0015 is within 2 t
  // v1 is 0.0025 from its end, beyond twice the tolerance, 0.002, so the next check has to fail.
  ASSERT_EQ(pj_set_curve_end(c, 1, v1), 0);
  g_out.clear();
  EXPECT_EQ(check_curve_end_vertices(c, 0.001, capture, 1), 1);
  EXPECT_EQ(g_out,
            "curve c pre_point v1 is 0.0025 from curve end\n"
            "curve end: 1 0 0\n"
            "v1->loc: 1 0.0025 0\n");
  g_out.clear();
  // A last argument of 0 silences the report but not the result.
  EXPECT_EQ(check_curve_end_vertices(c, 0.001, capture, 0), 1);
  EXPECT_EQ(g_out, "");
  // With tolerance 0 nothing is measured, so even the far v1 passes; an id without a curve gives 0
  // as well.
  EXPECT_EQ(check_curve_end_vertices(c, 0.0, capture, 1), 0);
  EXPECT_EQ(check_curve_end_vertices(c + 7, 0.001, capture, 1), 0);
  EXPECT_EQ(vertex_end_list_faults(), "");

  // An end whose vertex record is gone (freed behind the lists' back): 1, and nothing read
  // through it (the sanitizer would stop the test).
  ASSERT_EQ(pj_unset_curve_end(c, 1), 0);
  // Made with plain new, this record never enters the model, so it cannot count as a live
  // pre-point even before it is deleted.
  auto* ghost = new pre_point;
  ghost->location[1] = 5;
  pj_curve(c)->ends[1] = ghost;
  delete ghost;
  EXPECT_EQ(check_curve_end_vertices(c, 0.001, capture, 1), 1);
  // Clears the dangling pointer so that the following steps and the teardown do not meet it.
  pj_curve(c)->ends[1] = nullptr;
  // A vertex deleted the ordinary way leaves the end free.
  pj_delete_pre_point(v0);
  EXPECT_EQ(pj_curve_end_vertex(c, 0), -1);
  EXPECT_EQ(check_curve_end_vertices(c, 0.001, capture, 1), 0);
  EXPECT_EQ(vertex_end_list_faults(), "");
}

TEST_F(TopoVertices, CurveEndCountStopsAt257) {
  const double at[] = {0, 0, 0};
  int v = pj_new_pre_point(at, 0, "hub", -1);
  for (int i = 0; i < 150; ++i) {
    int c = chain(("spoke" + std::to_string(i)).c_str(), {0, 0, 0, 1, float(i), 0});
    ASSERT_EQ(pj_set_curve_end(c, 0, v), 0);
    // Every second spoke is a loop at the hub: two ends there.
    if (i % 2 == 0) {
      ASSERT_EQ(pj_set_curve_end(c, 1, v), 0);
    }
  }
  std::vector<int> ids, ends;
  // 150 start ends and 75 second ends, from the spokes with an even number.
  EXPECT_EQ(pre_point_curve_chain(v, &ids, &ends), 225);
  EXPECT_EQ(ids.size(), 225u);
  EXPECT_EQ(ids[0], 149);  // the last link made heads the list
  EXPECT_EQ(ends[0], 0);
  // Spoke 148 was linked at end 0 and then at end 1, so its end 1 comes first in the list.
  EXPECT_EQ(ids[1], 148);
  EXPECT_EQ(ends[1], 1);
  for (int i = 150; i < 225; ++i) {
    int c = chain(("more" + std::to_string(i)).c_str(), {0, 0, 0, 1, float(i), 0});
    ASSERT_EQ(pj_set_curve_end(c, 0, v), 0);
  }
  // The 75 new spokes bring the total to 300. The count stops at 257 while the list keeps 256
  // entries, so 257 means there are more ends than were listed.
  EXPECT_EQ(pre_point_curve_chain(v, &ids, &ends), 257);  // 300 ends
  EXPECT_EQ(ids.size(), 256u);
  EXPECT_EQ(pre_point_curve_chain(v + 1, &ids, nullptr), 0);
  // A missing vertex gives 0 and also empties the list left from the call before.
  EXPECT_TRUE(ids.empty());
  EXPECT_EQ(vertex_end_list_faults(), "");
}

// A null edge is judged at the scale of the coordinates: near 1000 neighbouring floats are about
// 6e-5 apart, so a length of 1e-5 or 1e-6 there is no real edge. The end points of such an edge
// merge into one, points on no edge go too, and a curve left without edges is deleted.
TEST_F(TopoVertices, NullEdgesGoWithTheirPointsAndSizes) {
  struct Case {
    const char* what;
    std::vector<float> pts;
    std::vector<int> edges;
    int points_left;  // -1: the curve is deleted
    int edges_left;
  } cases[] = {
      {"short middle edge", {1000, 0, 0, 1000.5f, 0, 0, 1000.5f, 1e-5f, 0, 1001, 0, 0}, {0, 1, 1, 2, 2, 3}, 3, 2},
      {"nothing short", {0, 0, 0, 1, 0, 0, 2, 0, 0}, {0, 1, 1, 2}, 3, 2},
      {"only edge short", {1000, 0, 0, 1000, 1e-6f, 0}, {0, 1}, -1, 0},
      {"two equal points", {1, 2, 3, 1, 2, 3, 5, 5, 5}, {0, 1}, -1, 0},
      {"unused point dropped", {0, 0, 0, 9, 9, 9, 1, 0, 0}, {0, 2}, 2, 1},
  };
  for (const Case& k : cases) {
    // Every case gets its own model, so a curve deleted in one cannot affect the next.
    SetUp();
    int n = static_cast<int>(k.pts.size() / 3), m = static_cast<int>(k.edges.size() / 2);
    int id = define_mesh_curve(k.what, 0, n, m, k.pts.data(), k.edges.data(), 0);
    auto* c = static_cast<mesh_curve*>(pj_curve(id));
    ASSERT_NE(c, nullptr);
    // Sizes tell the points apart: point i has size i + 1.
    c->sizearray = static_cast<float*>(proj_malloc(sizeof(float) * static_cast<size_t>(n)));
    for (int i = 0; i < n; ++i) c->sizearray[i] = float(i + 1);
    mesh_curve_remove_short_edges(c, 1);
    if (k.points_left < 0) {
      // The record c is gone in this case, so the rest of the loop must not touch it.
      EXPECT_EQ(pj_curve(id), nullptr) << k.what;
      continue;
    }
    ASSERT_EQ(pj_curve(id), c) << k.what;
    EXPECT_EQ(c->n_pnts, k.points_left) << k.what;
    EXPECT_EQ(c->root.n_edges, k.edges_left) << k.what;
    // A point on no edge would count as a component of its own, so 1 also shows that no unused
    // point is left.
    EXPECT_EQ(mesh_curve_n_components(c), 1) << k.what;
    for (int i = 0; i < c->n_pnts; ++i) {
      // Each kept point still carries its own size.
      int was = static_cast<int>(c->sizearray[i]) - 1;
      ASSERT_GE(was, 0);
      ASSERT_LT(was, n);
      for (int q = 0; q < 3; ++q) EXPECT_EQ(c->pnts[3 * i + q], k.pts[static_cast<size_t>(3 * was + q)]) << k.what;
    }
  }
}

TEST_F(TopoVertices, ComponentsEdgeNamesAndBoxes) {
  const float pts[] = {0, 0, 0, 1, 0, 0, 5, 0, 0, 6, 0, 0, 9, 9, 9};
  const int e[] = {0, 1, 2, 3};
  int id = define_mesh_curve("two_pieces", 0, 5, 2, pts, e, 0);
  // Two separate edges and point 4, which lies on no edge and counts as a third component.
  EXPECT_EQ(mesh_curve_n_components(static_cast<mesh_curve*>(pj_curve(id))), 3);
  struct Name {
    const char* name;
    // 1 where the name ends in "e" followed by digits: "wall_e" lacks the digits, "wall12" the
    // letter, and "Te3x" has something after them.
    int edge;
  } names[] = {{"wall_e12", 1}, {"e7", 1}, {"edge", 0}, {"wall_e", 0}, {"wall12", 0}, {"Te3x", 0}};
  for (const Name& n : names) {
    pj_set_curve_name(id, n.name);
    EXPECT_EQ(curve_is_edge_name(pj_curve(id)), n.edge) << n.name;
  }
  float lo[3], hi[3];
  curve_box_callback(id, lo, hi);
  EXPECT_EQ(lo[0], 0.0f);
  // The 9 comes from the unused point, so the box covers all points and not just those on edges.
  EXPECT_EQ(hi[0], 9.0f);
  const double at[] = {1, 2, 3};
  int v = pj_new_pre_point(at, 0, "v", -1);
  point_box_callback(v, lo, hi);
  EXPECT_EQ(lo[2], 3.0f);
  EXPECT_EQ(hi[1], 2.0f);
  point_box_callback(v + 1, lo, hi);
  // For a missing point the box is written as zero, replacing the 2 left from the call before.
  EXPECT_EQ(hi[1], 0.0f);
}

}  // namespace
}  // namespace gridbrick

namespace gridbrick {
namespace {

TEST_F(TopoVertices, TheMeshCurveReaderDropsNullEdges) {
  scratch_directory dir("topo_vertices_test");
  // Curve c has a middle edge of length 1e-5 and loses it with one point. The only edge of d is
  // 1e-6 long, so the reader reports d and does not keep it. The read as a whole still returns 0.
  ASSERT_EQ(read_model_text(dir,
                            "define_curve name c family R\nunstruct_curve n_points 4 n_edges 3\n"
                            "1000 0 0\n1000.5 0 0\n1000.5 1e-5 0\n1001 0 0\n0 1\n1 2\n2 3\n"
                            "define_curve name d family R\nunstruct_curve n_points 2 n_edges 1\n"
                            "1000 0 0\n1000 1e-6 0\n0 1\n"),
            0)
      << g_out;
  int c = pj_curve_index("c");
  ASSERT_GE(c, 0);
  auto* m = static_cast<mesh_curve*>(pj_curve(c));
  EXPECT_EQ(m->n_pnts, 3);
  EXPECT_EQ(m->root.n_edges, 2);
  EXPECT_EQ(pj_curve_index("d"), -1);
  EXPECT_NE(g_out.find("curve d is completely degenerated\n"), std::string::npos) << g_out;
}

}  // namespace
}  // namespace gridbrick

namespace gridbrick {
namespace {

TEST_F(TopoVertices, DirectionOfOneCurveAgainstAnother) {
  int a = chain("a", {0, 0, 0, 1, 0, 0, 2, 0, 0});
  // Two points against the three of a, and slightly offset, so the direction cannot come from
  // matching points one by one.
  int same = chain("same", {0, 0.01f, 0, 2, 0.01f, 0});
  int back = chain("back", {2, 0.01f, 0, 0, 0.01f, 0});
  int s = pj_add_curve_from_points(2, std::vector<float>{2, 0.02f, 0, 0, 0.02f, 0}.data(), 0.0, "sback", 0);
  struct Case {
    int b;
    int reversed;
  } cases[] = {{same, 0}, {back, 1}, {s, 1}};
  for (const Case& k : cases) {
    // Starting at -1 shows that both results are written in every case.
    int reversed = -1, failed = -1;
    curve_same_direction(pj_curve(a), pj_curve(k.b), &reversed, &failed);
    EXPECT_EQ(failed, 0) << k.b;
    EXPECT_EQ(reversed, k.reversed) << k.b;
  }
  int reversed = 0, failed = 0;
  // Open curves are no closed pair.
  closed_curves_same_direction(pj_curve(a), pj_curve(same), &reversed, &failed);
  const double at[] = {0, 0, 0};
  // Gives a a vertex at its start only, so it still does not count as closed.
  int v = pj_new_pre_point(at, 0, "v", -1);
  ASSERT_EQ(pj_set_curve_end(a, 0, v), 0);
  // Reset so that the 1 expected below can come only from the second call.
  failed = 0;
  closed_curves_same_direction(pj_curve(a), pj_curve(same), &reversed, &failed);
  EXPECT_EQ(failed, 1);
}

TEST_F(TopoVertices, CurveChecksReportPiecesUnusedPointsAndFarVertices) {
  const float pts[] = {0, 0, 0, 1, 0, 0, 5, 0, 0, 6, 0, 0, 9, 9, 9};
  const int e[] = {0, 1, 2, 3};
  int id = define_mesh_curve("m", 0, 5, 2, pts, e, 0);
  // Lies 0.5 from the start of both curves below, more than twice the tolerance of 0.1 and less
  // than twice 1.0.
  const double at[] = {0, 0.5, 0};
  int v = pj_new_pre_point(at, 0, "v", -1);
  ASSERT_EQ(pj_set_curve_end(id, 0, v), 0);
  g_out.clear();
  // Four end points: the end-vertex check has no pair of ends to measure.
  EXPECT_EQ(check_curve(id, 0.1, capture, 1), 0);
  EXPECT_EQ(g_out,
            "curve m made up of 3 components\n"
            "vertex 4 is unused in curve m\n"
            "mesh curve m distance to start vertex v is 0.5\n");
  int line = chain("line", {0, 0, 0, 1, 0, 0});
  ASSERT_EQ(pj_set_curve_end(line, 0, v), 0);
  g_out.clear();
  EXPECT_EQ(check_curve(line, 0.1, capture, 1), 1);
  EXPECT_NE(g_out.find("curve line pre_point v is 0.5 from curve end\n"), std::string::npos) << g_out;
  g_out.clear();
  // Raising the tolerance to 1.0 allows a distance of 2, so v at 0.5 is no longer reported.
  check_all_curves(1.0, 0, capture);
  EXPECT_EQ(g_out.find("pre_point v is"), std::string::npos) << g_out;  // within 2 t now
  // With both marks at 0 the curves are passed over: the tolerance of 0.1 that gave messages for
  // each of them above now prints nothing.
  pj_curve(id)->topology_mark = 0;
  pj_curve(line)->topology_mark = 0;
  g_out.clear();
  check_all_curves(0.1, 0, capture);
  EXPECT_EQ(g_out, "");
}

}  // namespace
}  // namespace gridbrick
