// Queries of trimmed B-spline surfaces and their (u,v) kernels: tolerances, intervals, the trimmed
// box, seam images, step kinds, classification against chains, corner lookups, the Newton hit of a
// line, and the trimmed cylinder.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "geometry/chain_refs.h"
#include "geometry/curve_edge_pick.h"
#include "geometry/line_surface_newton.h"
#include "geometry/surface_interior.h"
#include "geometry/param_surface.h"
#include "geometry/read_model.h"
#include "geometry/trim_classify.h"
#include "geometry/trim_loop.h"
#include "geoprim/segment_intersect_2d.h"
#include "model_test_support.h"

namespace gridbrick {
namespace {

std::string fixture(const char* name) { return std::string(GB_TEST_DATA_DIR) + "/geodef/" + name; }

class ParamSurface : public FreshModelTest {
 protected:
  int load(const char* name) {
    pj_delete_model(0);
    clear_family_table();
    set_triangulation_tolerance(0.0f, 1);
    return read_model(fixture(name).c_str(), 0.0, capture, 0, 0, 0, nullptr);
  }
};

// An unregistered plate [0, a] x [0, b] with knot ranges [0, a] x [0, b].
std::unique_ptr<param_surface> plate(double a, double b) {
  auto s = std::make_unique<param_surface>();
  const double ku[4] = {0, 0, a, a}, kv[4] = {0, 0, b, b};
  s->spline = std::make_unique<BSpline>(3, 2, 2, 2, 2, ku, kv);
  const double cp[12] = {0, 0, 0, a, 0, 0, 0, b, 0, a, b, 0};
  s->spline->coefs.assign(cp, cp + 12);
  s->param_start[0] = s->param_start[1] = 0;
  s->param_end[0] = a;
  s->param_end[1] = b;
  return s;
}

uv_chain chain_of(std::initializer_list<double> pts) {
  uv_chain c;
  c.pnts.assign(pts);
  return c;
}

TEST_F(ParamSurface, ParameterToleranceFollowsTheTriangulationTolerance) {
  auto s = plate(10, 4);
  struct tol_case {
    float value;
    int relative;
    float expected;
  };
  const tol_case cases[] = {{0.001f, 1, 0.004f}, {0.5f, 0, 0.004f}, {0.5f, 1, 0.04f}};
  for (const tol_case& c : cases) {
    set_triangulation_tolerance(c.value, c.relative);
    EXPECT_FLOAT_EQ(surface_param_tolerance(s.get()), c.expected);
  }
  EXPECT_EQ(surface_param_tolerance(nullptr), 0.0f);
}

TEST_F(ParamSurface, IntervalIndexFindsTheBracketingValue) {
  const double v[5] = {0, 1, 2, 2, 4};
  struct ii_case {
    double x;
    int expected;
  };
  const ii_case cases[] = {{-1, -1}, {0, 0}, {0.5, 0}, {1, 1}, {3, 3}, {4, 4}, {5, 4}};
  for (const ii_case& c : cases) EXPECT_EQ(interval_index(4, v, c.x), c.expected) << c.x;
}

TEST_F(ParamSurface, TrimmedBoxClampsTheLoopsIntoTheRange) {
  ASSERT_EQ(load("trimmed_plate_hole.geodef"), 0) << g_out;
  double box[4];
  ASSERT_EQ(pj_surface_trimmed_box(0, box), 0);
  EXPECT_EQ(box[0], 0.0);
  EXPECT_EQ(box[1], 0.0);
  EXPECT_EQ(box[2], 1.0);
  EXPECT_EQ(box[3], 1.0);
  EXPECT_EQ(pj_surface_trimmed_box(7, box), 1);
  // A loop beyond the range falls back to the range bounds; one without points leaves it empty.
  param_surface* s = as_param_surface(pj_surface(0));
  pcurve& outer = *s->loops[0]->coedges[0]->p_curve;
  for (size_t k = 0; k < outer.pnts.size(); k += 2) outer.pnts[k] += 3.0;
  trimmed_param_box(s, box);
  EXPECT_EQ(box[0], 0.25);
  EXPECT_EQ(box[2], 1.0);
  outer.pnts.clear();
  trimmed_param_box(s, box);
  EXPECT_GT(box[0], box[2]);
}

TEST_F(ParamSurface, StepKindsAndSegmentCrossings) {
  const double a[2] = {0, 0}, b[2] = {1, 0}, c[2] = {2, 0}, d[2] = {1, 1};
  EXPECT_EQ(uv_step_kind(a, nullptr, nullptr, nullptr, 0.0), 1);
  EXPECT_EQ(uv_step_kind(b, b, nullptr, nullptr, 1e-9), 0);
  EXPECT_EQ(uv_step_kind(c, b, a, nullptr, 1e-9), 1);   // straight on
  EXPECT_EQ(uv_step_kind(a, b, a, nullptr, 1e-9), -1);  // exactly back
  EXPECT_EQ(uv_step_kind(d, b, a, nullptr, 1e-9), 1);   // a right angle
  double x[2];
  const double p1[2] = {0, -1}, p2[2] = {0, 1}, q1[2] = {-1, 0}, q2[2] = {1, 0}, q3[2] = {1, 0.5};
  EXPECT_EQ(segment_intersect_2d(p1, p2, q1, q2, x), 1);
  EXPECT_EQ(x[0], 0.0);
  EXPECT_EQ(x[1], 0.0);
  EXPECT_EQ(segment_intersect_2d(p1, p2, p1, p2, x), 0);  // parallel
  const double far1[2] = {2, -1}, far2[2] = {2, 1};
  EXPECT_EQ(segment_intersect_2d(far1, far2, q1, q3, x), 0);  // both ends on one side
  const double t1[2] = {1, -1}, t2[2] = {1, 1};
  EXPECT_EQ(segment_intersect_2d(t1, t2, q1, q2, x), 1);  // touching counts
}

TEST_F(ParamSurface, ClassificationAgainstChains) {
  auto s = plate(1, 1);
  param_subsurface piece;
  piece.owner = s.get();
  // No chains: inside everywhere.
  const double mid[2] = {0.5, 0.5};
  EXPECT_EQ(trimmed_piece_classify_point(s.get(), &piece, mid, 0.0f, nullptr, nullptr, 1, nullptr), 1);
  // The outer square counter-clockwise and a clockwise hole.
  piece.edit().loops.push_back(chain_of({0, 0, 1, 0, 1, 1, 0, 1, 0, 0}));
  piece.edit().loops.push_back(chain_of({.25, .25, .25, .75, .75, .75, .75, .25, .25, .25}));
  struct point_case {
    double u, v;
    int inside;
  };
  const point_case cases[] = {
      {0.1, 0.1, 1},   {0.5, 0.5, 0},   {0.1, 0.5, 1},  {0.9, 0.9, 1},
      {0.5, 0.25, 0},  // on a hole segment at tolerance 0
      {0.25, 0.25, 0},  // on a hole corner
      {0.2, 0.5, 1},   {0.3, 0.5, 0},
  };
  for (const point_case& c : cases) {
    const double uv[2] = {c.u, c.v};
    EXPECT_EQ(trimmed_piece_classify_point(s.get(), &piece, uv, 0.0f, nullptr, nullptr, 1, nullptr), c.inside)
        << c.u << " " << c.v;
  }
  piece.edit().no_triangles = 1;
  const double in[2] = {0.1, 0.1};
  EXPECT_EQ(trimmed_piece_classify_point(s.get(), &piece, in, 0.0f, nullptr, nullptr, 1, nullptr), 0);
  piece.edit().no_triangles = 0;
  int error = 0;
  piece.edit().corrupt = 1;
  g_out.clear();
  EXPECT_EQ(trimmed_piece_classify_point(s.get(), &piece, in, 0.0f, nullptr, nullptr, 1, &error), 0);
  EXPECT_EQ(error, 1);
}

TEST_F(ParamSurface, ConvexAndReflexCorners) {
  // An L-shaped region: the reflex corner at (0.5, 0.5).
  const uv_chain l = chain_of({0, 0, 1, 0, 1, .5, .5, .5, .5, 1, 0, 1, 0, 0});
  struct corner_case {
    double u, v;
    int inside;
  };
  const corner_case cases[] = {
      {0.01, 0.01, 1},   // just inside the convex corner at the origin
      {-0.01, 0.01, 0},  // left of one edge only at a convex corner: out
      {0.49, 0.49, 1},   // near the reflex corner, inside
      {0.51, 0.51, 0},   // in the notch
      {0.51, 0.49, 1},   // left of one of the reflex corner's edges suffices
  };
  for (const corner_case& c : cases) {
    const double uv[2] = {c.u, c.v};
    EXPECT_EQ(classify_point_in_chains(nullptr, uv, 0.0f, nullptr, nullptr, 1, &l, nullptr, nullptr), c.inside)
        << c.u << " " << c.v;
  }
}

TEST_F(ParamSurface, TheCylinderIsClosedInUAndItsSeamSegmentNeverCounts) {
  ASSERT_EQ(load("trimmed_cylinder.geodef"), 0) << g_out;
  const param_surface* s = as_param_surface(pj_surface(0));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(param_surface_closed_u(s), 1);
  EXPECT_EQ(param_surface_closed_v(s), 0);
  EXPECT_EQ(param_surface_degenerate_side(s, 2, 0), 0);
  for (double u : {0.0, 0.1, 0.125, 0.3, 0.77}) {
    const double uv[2] = {u, 1.0};
    double p[3], n[3];
    ASSERT_EQ(pj_eval_param_surface(0, uv, p, n), 0);
    EXPECT_NEAR(std::hypot(p[0], p[1]), 1.0, 1e-12) << u;
    EXPECT_NEAR(p[2], 1.0, 1e-12);
    EXPECT_NEAR(std::fabs(n[0] * p[0] + n[1] * p[1]), 1.0, 1e-12);
  }
  float mn[3], mx[3];
  param_surface_bounding_box(s, mn, mx, 0);
  EXPECT_EQ(mn[0], -1.0f);
  // The box is the scanned grid's, which leaves out the rows the trim loop cuts away.
  EXPECT_NEAR(mx[2], 1.5f, 1e-6f);
  // Seam images of a corner point on a surface closed in u only.
  double pts[16] = {0.0, 0.5};
  int n = 1;
  double lo[2], hi[2];
  const double* lp = nullptr;
  periodic_images(s, 0, pts, &n, lo, hi, &lp, nullptr);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(pts[2], 1.0);
  EXPECT_EQ(pts[3], 0.5);
  EXPECT_EQ(lp, lo);
  // A chain that runs along the seam from u = 0 to u = 1 is skipped near it.
  const uv_chain seam = chain_of({0, 0.5, 1, 0.5, 1, 1.5});
  int chain = -1, feature = 0;
  const double q[2] = {0.5, 0.51};
  EXPECT_EQ(nearest_chain_feature(1, &seam, nullptr, q, 0.0f, nullptr, nullptr, &chain, &feature, nullptr, lo, hi,
                                  nullptr),
            0);
  EXPECT_NE(feature, -1);
  EXPECT_EQ(nearest_chain_feature(1, &seam, nullptr, q, 0.0f, nullptr, nullptr, &chain, &feature, nullptr, nullptr,
                                  nullptr, nullptr),
            0);
  EXPECT_EQ(feature, -1);
}

TEST_F(ParamSurface, InsideQueriesAnswerOutsideForOtherKindsAndRanges) {
  ASSERT_EQ(load("trimmed_plate_hole.geodef"), 0) << g_out;
  float uv[2] = {0.5f, 0.5f};
  EXPECT_EQ(pj_surface_uv_inside(0, uv), 0);  // in the hole
  float plate[2] = {0.1f, 0.5f};
  EXPECT_EQ(pj_surface_uv_inside(0, plate), 1);
  float above[2] = {static_cast<float>(1.0 + 5e-8), 0.5f};
  (void)pj_surface_uv_inside(0, above);
  EXPECT_EQ(above[0], 1.0f);  // clamped onto the last grid line
  float far[2] = {1.01f, 0.5f};
  EXPECT_EQ(pj_surface_uv_inside(0, far), 0);
  g_out.clear();
  float any[2] = {0, 0};
  EXPECT_EQ(pj_surface_uv_inside(9, any), 0);
  double range[4] = {7, 7, 7, 7};
  EXPECT_EQ(pj_surface_params(9, range, 1), 1);
  EXPECT_EQ(range[0], 7.0);
  ASSERT_EQ(pj_surface_params(0, range, 1), 0);
  EXPECT_EQ(range[1], 1.0);
}

TEST_F(ParamSurface, GetPointChecksItsReference) {
  auto s = plate(1, 1);
  s->grid_nu = s->grid_nv = 2;
  s->grid_u = {0, 1};
  s->grid_v = {0, 1};
  s->grid_points = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
  param_subsurface piece;
  piece.owner = s.get();
  piece.index_hi[0] = piece.index_hi[1] = 1;
  piece.edit().loops.push_back(chain_of({0.5, 0.5, 0.6, 0.5}));
  xyz_chain x;
  x.pnts = {0.5f, 0.5f, 0.0f, 0.6f, 0.5f, 0.0f};
  piece.edit().loops3D.push_back(x);
  double uv[2];
  const float* p = get_point(vertex_ref{k_corner_chain, 3}, &piece, uv);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[0], 1.0f);
  EXPECT_EQ(p[1], 1.0f);
  EXPECT_EQ(vertex_ref_grid_point(vertex_ref{k_corner_chain, 3}, &piece), 3);
  EXPECT_EQ(vertex_ref_grid_point(vertex_ref{0, 1}, &piece), -1);
  p = get_point(vertex_ref{0, 1}, &piece, uv);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(uv[0], 0.6);
  g_out.clear();
  EXPECT_EQ(get_point(vertex_ref{0, 2}, &piece, uv), nullptr);
  EXPECT_EQ(get_point(vertex_ref{1, 0}, &piece, uv), nullptr);
  EXPECT_EQ(get_point(vertex_ref{-3, 0}, &piece, uv), nullptr);
  // A corner packs into one word and back; the word is the code the searches read. (A piece whose
  // chains would not fit is never triangulated: TrimSetup.APieceWhoseChainsDoNotPackGetsNoTriangles.)
  for (const vertex_ref r : {vertex_ref{0, 1}, vertex_ref{32767, 65535}, vertex_ref{k_corner_chain, 3},
                             vertex_ref{k_unmatched_chain, 0}}) {
    const vertex_ref back = vertex_ref::of_code(r.code());
    EXPECT_EQ(back.chain, r.chain);
    EXPECT_EQ(back.point, r.point);
  }
  EXPECT_EQ(vertex_ref(k_corner_chain, 3).code(), 0xffff | 0x10000 | 0x20000);
  EXPECT_EQ(vertex_ref(2, 5).code(), 2 | (5 << 16));
  piece.edit().loops3D[0].pnts.resize(3);
  EXPECT_EQ(get_point(vertex_ref{0, 0}, &piece, uv), nullptr);
}

TEST_F(ParamSurface, NewtonHitOfALineOnThePlate) {
  ASSERT_EQ(load("trimmed_plate_hole.geodef"), 0) << g_out;
  const surface_record* s = pj_surface(0);
  line_segment L;
  line_segment_init(&L, vec3(0.3, 0.6, -1.0), vec3(0.3, 0.6, 1.0));
  double t = 0.2, uv[2] = {0.5, 0.5}, d2 = -1;
  ASSERT_EQ(line_surface_newton_intersect(s, &t, uv, &L, 1e-9, &d2), 1);
  // The line point is formed in single precision, as the faceting forms it.
  EXPECT_NEAR(t, 0.5, 1e-7);
  EXPECT_NEAR(uv[0], 0.3, 1e-7);
  EXPECT_NEAR(uv[1], 0.6, 1e-7);
  EXPECT_LE(d2, 1e-18);
  // Already within the tolerance: no step taken.
  double t2 = 0.5, uv2[2] = {0.3, 0.6};
  EXPECT_EQ(line_surface_newton_intersect(s, &t2, uv2, &L, 1e-3, nullptr), 1);
  // A line in the plate's plane makes the system singular.
  line_segment P;
  line_segment_init(&P, vec3(0, 0.5, 0.5), vec3(1, 0.5, 0.5));
  double t3 = 0.5, uv3[2] = {0.5, 0.5};
  EXPECT_EQ(line_surface_newton_intersect(s, &t3, uv3, &P, 1e-9, nullptr), 0);
  // The crossing beyond the segment's end: t stops at 1 and the distance stops falling.
  line_segment S;
  line_segment_init(&S, vec3(0.3, 0.6, -2.0), vec3(0.3, 0.6, -1.0));
  double t4 = 0.5, uv4[2] = {0.5, 0.5};
  EXPECT_EQ(line_surface_newton_intersect(s, &t4, uv4, &S, 1e-9, nullptr), 0);
  EXPECT_EQ(t4, 1.0);
}

// A coedge whose B-spline pcurve runs along v = 0 with u equal to its parameter on [0, 1].
std::unique_ptr<coedge> straight_coedge() {
  auto c = std::make_unique<coedge>();
  c->p_curve = std::make_unique<pcurve>();
  c->p_curve->type = pcurve::k_bspline;
  const double knots[6] = {0, 0, 0, 1, 1, 1};
  c->p_curve->spline = std::make_unique<BSpline>(2, 3, 3, knots);
  const double cp[6] = {0, 0, 0.5, 0, 1, 0};
  c->p_curve->spline->coefs.assign(cp, cp + 6);
  c->p_curve->pnts = {0, 0, 1, 0};
  return c;
}

TEST_F(ParamSurface, ChainPointReferences) {
  std::unique_ptr<coedge> c = straight_coedge();
  uv_chain chain = chain_of({0.9, 0.0, 0.3, 0.1});
  // Without references nothing is set.
  double par = 0.0;
  set_chain_param_ref(c.get(), &chain, 0, &par, 0, 0);
  EXPECT_TRUE(chain.refs.empty());
  chain.refs.resize(2);
  // Fraction 1.5 starts from the last knot.
  par = 1.5;
  set_chain_param_ref(c.get(), &chain, 0, &par, 0, 1);
  EXPECT_EQ(chain.refs[0].edge, c.get());
  EXPECT_NEAR(chain.refs[0].t, 0.9, 1e-9);
  EXPECT_NEAR(par, 0.9, 1e-9);
  const double* pts = chain.pnts.data();
  param_ref_from_uv(pts + 2, std::vector<coedge*>{c.get()}.data(), 1, &chain, 1);
  EXPECT_NEAR(chain.refs[1].t, 0.3, 1e-9);
  coedge_param_ref mid;
  // From 0.3 the window of a quarter of the range does not reach 0.8: the other reference wins.
  const double between[2] = {0.8, 0.0};
  crossing_param_ref(chain.refs[1], chain.refs[0], between, &mid);
  EXPECT_EQ(mid.edge, c.get());
  EXPECT_NEAR(mid.t, 0.8, 1e-9);
  // A polyline pcurve gives no reference.
  c->p_curve->type = pcurve::k_polyline;
  par = 0.5;
  set_chain_param_ref(c.get(), &chain, 0, &par, 0, 0);
  EXPECT_EQ(chain.refs[0].edge, nullptr);
  EXPECT_EQ(chain.refs[0].t, -1.0);
  crossing_param_ref(chain.refs[1], chain.refs[1], between, &mid);
  EXPECT_EQ(mid.edge, nullptr);
}

TEST_F(ParamSurface, NearestPointOnAPolyline) {
  const double p[6] = {0, 0, 1, 0, 1, 1};
  struct np_case {
    double u, v, q;
    int segment;
  };
  const np_case cases[] = {{0.5, 0.2, 0.5, 0}, {-1, 0, 0.0, 0}, {1.2, 0.5, 0.5, 1}, {1, 2, 1.0, 1}};
  for (const np_case& c : cases) {
    const double x[2] = {c.u, c.v};
    double q = -1;
    int s = -1;
    ASSERT_TRUE(nearest_point_on_uv_polyline(x, 3, p, &q, &s));
    EXPECT_EQ(s, c.segment) << c.u << " " << c.v;
    EXPECT_DOUBLE_EQ(q, c.q) << c.u << " " << c.v;
  }
}

TEST_F(ParamSurface, InteriorDirectionsPointAwayFromTheBoundary) {
  auto s = plate(1, 1);
  struct dir_case {
    double u, v;
    float x, y;
  };
  // Without chains the nearest side of the parameter box decides.
  const dir_case sides[] = {{0.9, 0.5, -1, 0}, {0.1, 0.5, 1, 0}, {0.5, 0.9, 0, -1}, {0.5, 0.1, 0, 1}};
  for (const dir_case& c : sides) {
    const double uv[2] = {c.u, c.v};
    float d[3];
    ASSERT_TRUE(surface_interior_direction(s.get(), uv, d));
    EXPECT_FLOAT_EQ(d[0], c.x) << c.u << " " << c.v;
    EXPECT_FLOAT_EQ(d[1], c.y) << c.u << " " << c.v;
  }
  // With a hole the direction points away from the hole's nearest segment.
  s->root.edit().loops.push_back(chain_of({.25, .25, .25, .75, .75, .75, .75, .25, .25, .25}));
  const double near_left[2] = {0.2, 0.5};
  float d[3];
  ASSERT_TRUE(surface_interior_direction(s.get(), near_left, d));
  EXPECT_LT(d[0], 0.0f);
  EXPECT_NEAR(d[1], 0.0f, 1e-6f);
  g_out.clear();
  float untouched[3] = {7, 7, 7};
  const double p[3] = {0, 0, 0};
  testing::internal::CaptureStdout();
  pj_surface_interior(3, p, untouched);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("illegal ident in pj_surface_interior"), std::string::npos);
  EXPECT_EQ(untouched[0], 7.0f);
}

TEST_F(ParamSurface, AreasAndEdgePicks) {
  const float a[3] = {0, 0, 0}, b[3] = {2, 0, 0}, c[3] = {0, 1, 0};
  EXPECT_FLOAT_EQ(triangle_area_f(a, b, c), 1.0f);
  EXPECT_EQ(surfaces_total_area(0, nullptr), 0.0f);
  const int absent[2] = {5, 6};
  EXPECT_EQ(surfaces_total_area(2, absent), 0.0f);
  std::vector<std::pair<int, int>> picks = {{1, 2}};
  const int curves[1] = {0};
  EXPECT_EQ(pick_curve_edges(1, 1, curves, &picks), 0);
  EXPECT_TRUE(picks.empty());
}

TEST_F(ParamSurface, EvaluationEdgeCases) {
  ASSERT_EQ(load("trimmed_plate_hole.geodef"), 0) << g_out;
  // A reversed surface still gets du x dv.
  pj_surface(0)->flags |= 1u;
  const double uv[2] = {0.5, 0.5};
  double p[3], n[3];
  ASSERT_EQ(pj_eval_param_surface(0, uv, p, n), 0);
  EXPECT_EQ(n[2], 1.0);
  // A pole: a triangle-shaped patch whose v = 1 row collapses.
  auto pole = plate(1, 1);
  pole->spline->coefs[6] = pole->spline->coefs[9] = 0.5;
  pole->spline->coefs[7] = pole->spline->coefs[10] = 1.0;
  EXPECT_EQ(param_surface_degenerate_side(pole.get(), 1, 1), 1);
  EXPECT_EQ(param_surface_degenerate_side(pole.get(), 1, 0), 0);
  testing::internal::CaptureStdout();
  double range[4];
  pj_delete_surface(0, 0, 0);
  EXPECT_EQ(pj_surface_params(0, range, 0), 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("surface is not parametric"), std::string::npos);
}

TEST_F(ParamSurface, SeamImagesOfClosedAndShiftedSides) {
  struct image_case {
    const char* what;
    int closed_u, closed_v, shift_u, shift_v;
    double u, v;
    std::vector<double> images;  // after the point itself
  };
  const image_case cases[] = {
      {"corner of a surface closed both ways", 1, 1, 0, 0, 0, 0, {1, 0, 0, 1, 1, 1}},
      {"v end only", 0, 1, 0, 0, 0.5, 1, {0.5, 0}},
      {"inside", 1, 1, 0, 0, 0.5, 0.5, {}},
      {"shift in u", 0, 0, 1, 0, 0.5, 0.5, {0.5, 0.5}},
      {"shift both ways", 0, 0, 1, 1, 0.5, 0.5, {0.5, 0.5, 0.5, 0.5, 0.5, 0.5}},
  };
  for (const image_case& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = plate(1, 1);
    s->closed_u_cache = c.closed_u;
    s->closed_v_cache = c.closed_v;
    s->shift_u = static_cast<uint8_t>(c.shift_u);
    s->shift_v = static_cast<uint8_t>(c.shift_v);
    double pts[16] = {c.u, c.v};
    int n = 1;
    double lo[2] = {0, 0}, hi[2] = {0, 0};
    periodic_images(s.get(), 0, pts, &n, lo, hi, nullptr, nullptr);
    ASSERT_EQ(n, 1 + static_cast<int>(c.images.size() / 2));
    for (size_t k = 0; k < c.images.size(); ++k) EXPECT_EQ(pts[2 + k], c.images[k]) << k;
  }
  // A closed direction narrower than 1e-10 makes no image.
  auto thin = plate(1e-11, 1);
  thin->closed_u_cache = 1;
  thin->closed_v_cache = 0;
  double pts[16] = {0, 0.5};
  int n = 1;
  double lo[2], hi[2];
  periodic_images(thin.get(), 0, pts, &n, lo, hi, nullptr, nullptr);
  EXPECT_EQ(n, 1);
}

TEST_F(ParamSurface, SlabTestOfUnboundedLines) {
  line_segment L;
  line_segment_init_line(&L, vec3(0, 2, 0), vec3(1, 0, 0));
  const float unit_lo[3] = {0, 0, 0}, unit_hi[3] = {1, 1, 1};
  const float band_lo[3] = {0, 1.5f, -1}, band_hi[3] = {1, 2.5f, 1};
  EXPECT_EQ(line_segment_hits_box(&L, unit_lo, unit_hi), 0);
  EXPECT_EQ(line_segment_hits_box(&L, band_lo, band_hi), 1);
  // No y component and a start exactly on the box's face in y.
  line_segment_init_line(&L, vec3(-3, 1, 0.5), vec3(1, 0, 0));
  EXPECT_EQ(line_segment_hits_box(&L, unit_lo, unit_hi), 1);
}

TEST_F(ParamSurface, CopiesMovesPlanarityAndRadii) {
  ASSERT_EQ(load("trimmed_plate_hole.geodef"), 0) << g_out;
  EXPECT_EQ(is_planar(pj_surface(0), 0), 1);
  float r = -1;
  ASSERT_EQ(pj_surface_cp_radius(0, &r, 1), 0);
  EXPECT_FLOAT_EQ(r, 1.0f);
  ASSERT_EQ(pj_surface_cp_radius(0, &r, -1), 0);
  EXPECT_FLOAT_EQ(r, 1.0f);
  const int copy = pj_duplicate_surface(0, 0);
  ASSERT_GE(copy, 0);
  const param_surface* c = as_param_surface(pj_surface(copy));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->is_copy, 1);
  ASSERT_EQ(c->n_loops, 2);
  EXPECT_EQ(c->loops[1]->surface, c);
  EXPECT_EQ(c->loops[1]->coedges[0]->p_curve->pnts, as_param_surface(pj_surface(0))->loops[1]->coedges[0]->p_curve->pnts);
  const double m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, t[3] = {0, 0, 2};
  pj_transform_surface(copy, m, t, 0);
  const double uv[2] = {0.5, 0.5};
  double p[3];
  ASSERT_EQ(pj_eval_surface(copy, uv, p, 0), 0);
  EXPECT_DOUBLE_EQ(p[2], 2.0);
  ASSERT_EQ(pj_eval_surface(0, uv, p, 0), 0);
  EXPECT_DOUBLE_EQ(p[2], 0.0);
  float mn[3], mx[3];
  pj_surface(copy)->bounding_box(mn, mx);
  EXPECT_EQ(mn[2], 2.0f);
  // The cylinder's normal turns all the way round: not planar, not even loosely.
  ASSERT_EQ(load("trimmed_cylinder.geodef"), 0) << g_out;
  EXPECT_EQ(is_planar(pj_surface(0), 1), 0);
  // A moved rational surface keeps its shape: the circle's radius stays 1 about the moved axis.
  pj_transform_surface(0, m, t, 0);
  ASSERT_EQ(pj_eval_surface(0, uv, p, 0), 0);
  EXPECT_NEAR(std::hypot(p[0], p[1]), 1.0, 1e-12);
  EXPECT_NEAR(p[2], 2.5, 1e-12);  // z = v on the cylinder, moved up by 2
}

TEST_F(ParamSurface, NearestPointOfAnUntrimmedSurfaceOnItsGridBoundary) {
  auto s = plate(1, 1);
  double x[3], n[3], uv[2];
  const double q[3] = {0.5, -1, 0.3};
  EXPECT_EQ(param_surface_project_point(s.get(), q, x, n, uv, 0, nullptr), 0);  // not scanned
  s->grid_nu = s->grid_nv = 2;
  s->grid_u = {0, 1};
  s->grid_v = {0, 1};
  s->grid_points = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
  struct near_case {
    double p[3], x[3], uv[2];
  };
  const near_case cases[] = {
      {{0.5, -1, 0.3}, {0.5, 0, 0}, {0.5, 0}},
      {{2, 0.25, -1}, {1, 0.25, 0}, {1, 0.25}},
      {{0.3, 3, 0}, {0.3, 1, 0}, {0.3, 1}},
      {{-1, 0.8, 0}, {0, 0.8, 0}, {0, 0.8}},
  };
  for (const near_case& c : cases) {
    ASSERT_EQ(param_surface_project_point(s.get(), c.p, x, n, uv, 0, nullptr), 1);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(x[k], c.x[k], 1e-7);
    EXPECT_NEAR(uv[0], c.uv[0], 1e-7);
    EXPECT_NEAR(uv[1], c.uv[1], 1e-7);
    EXPECT_EQ(n[2], 1.0);  // du x dv on every side
  }
}

}  // namespace
}  // namespace gridbrick
