// The B-spline type and the B-spline curve kind: evaluation against exact curves, the left span
// at interior knots, reversal, subdivision and refinement, the polyline approximation, the bspline
// data section (limits, round trip) and projection onto the polyline and onto the exact curve.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "geometry/bspline.h"
#include "geometry/bspline_curve.h"
#include "geometry/curve.h"
#include "geometry/curve_ops.h"
#include "geometry/curve_projection.h"
#include "geometry/data_supply.h"
#include "geoprim/coords.h"
#include "geometry/model.h"
#include "geometry/pre_point.h"
#include "geometry/read_model.h"
#include "model_test_support.h"

namespace gridbrick {
namespace {

// The rational quadratic quarter of the unit circle from (1, 0) to (0, 1).
BSpline quarter_circle() {
  const double knots[] = {0, 0, 0, 1, 1, 1};
  BSpline s(4, 3, 3, knots);
  const double w = std::sqrt(0.5);
  const double c[] = {1, 0, 0, 1, w, w, 0, w, 0, 1, 0, 1};
  s.coefs.assign(c, c + 12);
  s.error = 1e-14;
  return s;
}

// A cubic over four knot intervals, with an interior knot of multiplicity 2.
BSpline wavy_cubic() {
  const double knots[] = {0, 0, 0, 0, 0.3, 0.5, 0.5, 1, 1, 1, 1};
  BSpline s(3, 7, 4, knots);
  const double c[] = {0, 0, 0, 1, 2, 0, 2, -1, 1, 3, 0, 0, 4, 2, -1, 5, 1, 0, 6, 0, 2};
  s.coefs.assign(c, c + 21);
  s.error = 1e-14;
  return s;
}

TEST(BSpline, RationalQuarterCircleMatchesExactPointsAndDerivatives) {
  const BSpline s = quarter_circle();
  ASSERT_EQ(s.check(), 0);
  const double w = std::sqrt(0.5);
  for (double t : {0.0, 0.1, 0.25, 0.5, 0.8, 1.0}) {
    // Numerators and denominator of the exact curve and their derivatives.
    const double a = (1 - t) * (1 - t), b = 2 * t * (1 - t), c = t * t;
    const double a1 = -2 * (1 - t), b1 = 2 - 4 * t, c1 = 2 * t;
    const double D = a + w * b + c, D1 = a1 + w * b1 + c1, D2 = 2 - 4 * w + 2;
    const double N[2] = {a + w * b, w * b + c}, N1[2] = {a1 + w * b1, w * b1 + c1}, N2[2] = {2 - 4 * w, -4 * w + 2};
    double P[3], d1[3], d2[3];
    ASSERT_EQ(eval_curve_d(s, t, P, d1, 3, d2), 0);
    SCOPED_TRACE(t);
    EXPECT_NEAR(P[0] * P[0] + P[1] * P[1], 1.0, 1e-14);
    EXPECT_EQ(P[2], 0.0);
    for (int k = 0; k < 2; ++k) {
      EXPECT_NEAR(P[k], N[k] / D, 1e-14);
      EXPECT_NEAR(d1[k], (N1[k] * D - N[k] * D1) / (D * D), 1e-12);
      const double exact2 = (N2[k] * D * D - 2 * N1[k] * D * D1 + 2 * N[k] * D1 * D1 - N[k] * D * D2) / (D * D * D);
      EXPECT_NEAR(d2[k], exact2, 1e-11);
    }
  }
}

TEST(BSpline, LayersTransformedCopiesAndTheRadiusOfTheControlNet) {
  // A bilinear surface 2 x 3 whose control point (i, j) is (i, j, i + 10 j).
  const double ku[] = {0, 0, 1, 1}, kv[] = {0, 0, 0.5, 1, 1};
  BSpline s(3, 2, 3, 2, 2, ku, kv);
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 2; ++i) {
      double* p = &s.coefs[3 * static_cast<size_t>(i + 2 * j)];
      p[0] = i, p[1] = j, p[2] = i + 10 * j;
    }
  s.error = 1e-12;
  const struct {
    int dir, layer;
    std::vector<double> coefs;  // empty: a refused layer
    int n_after;                // the count of the remaining parametric direction
  } cases[] = {
      {1, 1, {1, 0, 1, 1, 1, 11, 1, 2, 21}, 3},  // the points with i = 1, along v
      {2, 2, {0, 2, 20, 1, 2, 21}, 2},           // the points with j = 2, along u
      {2, -1, {0, 0, 0, 0, 0, 0}, 2},            // room left for the caller
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir * 10 + c.layer);
    const BSpline e = s.extract(c.dir, c.layer);
    ASSERT_EQ(e.ndirs(), 2);
    EXPECT_EQ(e.dirs[1].n, c.n_after);
    EXPECT_EQ(e.error, s.error);
    EXPECT_EQ(e.coefs, c.coefs);
  }
  std::string reported;
  static std::string* sink = nullptr;
  sink = &reported;
  const bspline_error_fn old = bspline_error_handler();
  set_bspline_error_handler([](const char* m) { *sink += m; });
  (void)s.extract(1, 2);
  set_bspline_error_handler(old);
  EXPECT_EQ(reported, "error in BSpline::extract");
  EXPECT_DOUBLE_EQ(s.max_radius(), std::sqrt(1.0 + 4.0 + 21.0 * 21.0));

  // A rational quarter circle, whose middle control point (1, 1, 0) is stored times its weight;
  // a moved, flattened and reversed copy is the moved curve run backwards.
  const BSpline q = quarter_circle();
  EXPECT_NEAR(q.max_radius(), std::sqrt(2.0), 1e-15);
  const double M[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1}, t[3] = {5, 0, 7}, off[3] = {0, 0, 1};
  const BSpline moved = BSpline::transform_copy(q, 0, 0, M, t, off);
  const BSpline flat = BSpline::transform_copy(q, 1, 1, M, t, off);
  EXPECT_EQ(flat.dim(), 3);
  EXPECT_EQ(BSpline::transform_copy(q, 0, 0, nullptr, nullptr, nullptr).coefs, q.coefs);
  for (double u : {0.0, 0.3, 1.0}) {
    double a[3], b[3], c[3];
    ASSERT_EQ(eval_curve_d(q, u, a, nullptr, 3, nullptr), 0);
    ASSERT_EQ(eval_curve_d(moved, u, b, nullptr, 3, nullptr), 0);
    ASSERT_EQ(eval_curve_d(flat, -u, c, nullptr, 2, nullptr), 0);
    EXPECT_NEAR(b[0], -a[1] + 5, 1e-13);
    EXPECT_NEAR(b[1], a[0], 1e-13);
    EXPECT_NEAR(b[2], 8, 1e-13);
    EXPECT_NEAR(c[0], b[0], 1e-13);
    EXPECT_NEAR(c[1], b[1], 1e-13);
  }
}

TEST(BSpline, AnInteriorKnotBelongsToTheSpanOnItsLeft) {
  const double knots[] = {0, 0, 0, 1, 2, 2, 2};
  EXPECT_EQ(bspline_find_span(knots, 3, 4, 0.0), 2);
  EXPECT_EQ(bspline_find_span(knots, 3, 4, 0.5), 2);
  EXPECT_EQ(bspline_find_span(knots, 3, 4, 1.0), 2);
  EXPECT_EQ(bspline_find_span(knots, 3, 4, 1.5), 3);
  EXPECT_EQ(bspline_find_span(knots, 3, 4, 2.0), 3);
  // A corner of a linear spline: the derivative at the knot is that of the segment before it.
  const double lk[] = {0, 0, 1, 2, 2};
  BSpline s(3, 3, 2, lk);
  const double c[] = {0, 0, 0, 1, 0, 0, 1, 1, 0};
  s.coefs.assign(c, c + 9);
  s.error = 1e-14;
  double P[3], d1[3];
  ASSERT_EQ(eval_curve_d(s, 1.0, P, d1, 3, nullptr), 0);
  EXPECT_EQ(d1[0], 1.0);
  EXPECT_EQ(d1[1], 0.0);
  // Derivatives of the order and above are zero.
  double out[4 * 3], errs[4];
  s.eval_in_dir(1, 0.5, 4, out, errs);
  for (int k = 6; k < 12; ++k) EXPECT_EQ(out[k], 0.0);
}

void expect_same_curve(const BSpline& a, const BSpline& b, double lo, double hi, bool negate = false) {
  for (int i = 0; i <= 20; ++i) {
    const double t = lo + (hi - lo) * i / 20;
    double p[3], q[3];
    eval_curve_d(a, t, p, nullptr, 3, nullptr);
    eval_curve_d(b, negate ? -t : t, q, nullptr, 3, nullptr);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(p[k], q[k], 1e-12) << "t " << t;
  }
}

TEST(BSpline, ReversalSubdivisionAndRefinementKeepTheCurve) {
  const BSpline s = wavy_cubic();
  ASSERT_EQ(s.check(), 0);
  BSpline r = s;
  r.reverse_dir(1);
  EXPECT_EQ(r.dirs[1].first_knot(), -1.0);
  EXPECT_EQ(r.dirs[1].last_knot(), 0.0);
  expect_same_curve(s, r, 0, 1, true);
  r.reverse_dir(1);
  EXPECT_EQ(r.coefs, s.coefs);
  EXPECT_EQ(r.dirs[1].knots, s.dirs[1].knots);

  BSpline pieces[2];
  ASSERT_TRUE(s.subdivide(1, 0.37, pieces));
  expect_same_curve(s, pieces[0], 0, 0.37);
  expect_same_curve(s, pieces[1], 0.37, 1);
  EXPECT_EQ(pieces[0].dirs[1].last_knot(), 0.37);
  EXPECT_EQ(pieces[1].dirs[1].first_knot(), 0.37);
  // The pieces share the control point at the split.
  const BSpline& L = pieces[0];
  const BSpline& R = pieces[1];
  for (int k = 0; k < 3; ++k) EXPECT_EQ(L.coefs[L.coefs.size() - 3 + static_cast<size_t>(k)], R.coefs[static_cast<size_t>(k)]);
  // At the existing double knot the split adds no control point.
  ASSERT_TRUE(s.subdivide(1, 0.5, pieces));
  // At the double knot of the cubic one insertion brings it to multiplicity 3.
  EXPECT_EQ(pieces[0].dirs[1].n + pieces[1].dirs[1].n, s.dirs[1].n + 2);
  // At a knot that already has multiplicity 3 the split adds no control point.
  BSpline triple;
  ASSERT_TRUE(s.insert_knot(1, 0.8, 3, triple));
  EXPECT_EQ(triple.dirs[1].n, s.dirs[1].n + 3);
  ASSERT_TRUE(triple.subdivide(1, 0.8, pieces));
  EXPECT_EQ(pieces[0].dirs[1].n + pieces[1].dirs[1].n, triple.dirs[1].n + 1);
  expect_same_curve(s, pieces[0], 0, 0.8);
  expect_same_curve(s, pieces[1], 0.5, 1);
  // Within the tolerance of an end nothing is split.
  BSpline untouched[2];
  testing::internal::CaptureStdout();
  EXPECT_FALSE(s.subdivide(1, 1e-9, untouched));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "subdividing out of range of BsplineDir\n");
  EXPECT_TRUE(untouched[0].coefs.empty());

  std::vector<double> finer = s.dirs[1].knots;
  for (double x : {0.1, 0.3, 0.7, 0.71}) finer.insert(std::upper_bound(finer.begin(), finer.end(), x), x);
  BSpline f;
  ASSERT_TRUE(s.refine_dir(1, finer, f));
  EXPECT_EQ(f.dirs[1].n, s.dirs[1].n + 4);
  expect_same_curve(s, f, 0, 1);
  EXPECT_GT(f.error, s.error);
  std::vector<double> missing = {0, 0, 0, 0, 0.5, 1, 1, 1, 1};
  EXPECT_FALSE(s.refine_dir(1, missing, f));
}

TEST(BSpline, ApproximationStartsFromTheKnotsAndRefinesToTheTolerance) {
  // Linear over one interval: the end points, never refined.
  const double lk[] = {0, 0, 1, 1};
  BSpline line(3, 2, 2, lk);
  line.coefs = {0, 0, 0, 100, 0, 0};
  line.error = 1e-12;
  std::vector<double> pts;
  std::vector<float> params;
  EXPECT_NEAR(bspline_curve_apprx(line, pts, 0.001, 1, &params, 3), 0.1, 1e-12);
  EXPECT_EQ(params, (std::vector<float>{0.0f, 1.0f}));
  // An absolute tolerance above 1% of the extent is cut to 1%.
  EXPECT_NEAR(bspline_curve_apprx(line, pts, 5.0, 0, &params, 3), 1.0, 1e-12);
  // A single cubic segment, loose tolerance: the four starting parameters.
  const double ck[] = {0, 0, 0, 0, 2, 2, 2, 2};
  BSpline cubic(3, 4, 4, ck);
  cubic.coefs = {0, 0, 0, 1, 1, 0, 2, -1, 0, 3, 0, 0};
  cubic.error = 1e-14;
  bspline_curve_apprx(cubic, pts, 10.0, 1, &params, 3);
  EXPECT_EQ(params, (std::vector<float>{0.0f, 0.6f, 1.4f, 2.0f}));
  // A quartic over one interval starts from five even parameters.
  const double qk[] = {0, 0, 0, 0, 0, 1, 1, 1, 1, 1};
  BSpline quartic(3, 5, 5, qk);
  quartic.coefs = {0, 0, 0, 1, 1, 0, 2, -1, 0, 3, 1, 0, 4, 0, 0};
  quartic.error = 1e-14;
  bspline_curve_apprx(quartic, pts, 10.0, 1, &params, 3);
  EXPECT_EQ(params, (std::vector<float>{0.0f, 0.25f, 0.5f, 0.75f, 1.0f}));
  // A tight tolerance: every midpoint of the polyline lies within it of the curve.
  const BSpline circle = quarter_circle();
  const double tol = bspline_curve_apprx(circle, pts, 1e-4, 0, &params, 3);
  ASSERT_GT(params.size(), 10u);
  for (size_t i = 0; i + 1 < params.size(); ++i) {
    const double mx = (pts[3 * i] + pts[3 * i + 3]) / 2, my = (pts[3 * i + 1] + pts[3 * i + 4]) / 2;
    EXPECT_LT(1.0 - std::sqrt(mx * mx + my * my), 1.5 * tol);
  }
}

class BSplineCurves : public FreshModelTest {
 protected:
  // Reads a bspline section through define_curve; the command's result.
  int run(const std::string& data, const char* name = "spline") {
    std::string words[] = {"define_curve", "name", name, "family", "EDGE"};
    char* argv[] = {words[0].data(), words[1].data(), words[2].data(), words[3].data(), words[4].data()};
    FILE* in = fmemopen(const_cast<char*>(data.data()), data.size(), "r");
    const int r = define_curve_command(5, argv, in, capture);
    std::fclose(in);
    return r;
  }
};

TEST_F(BSplineCurves, TheReaderRefusesDataOutsideItsLimits) {
  struct Case {
    const char* data;
    const char* message;
  };
  const Case cases[] = {
      {"bspline\n2,0,0\n", "order 0 out of range 1, 30\n"},
      {"bspline\n2,31,0\n", "order 31 out of range 1, 30\n"},
      {"bspline\n20001,2,0\n", "n control points 20001 out of range 1, 20000\n"},
      {"bspline\n0,2,0\n", "n control points 0 out of range 1, 20000\n"},
      {"bspline\n2,2,2\n", "illegal rational flag 2"},
      {"bspline\n2,2,0\n0,1,0.5,1\n0,0,0\n1,0,0\n", "illegal knot in read_spline_curve\n"},
      {"bspline\n2,2,1\n0,0,1,1\n0,0,0,1\n1,0,0,0\n", "weights of a rational spline must be above 0\n"},
  };
  for (const Case& c : cases) {
    g_out.clear();
    // The command reports and goes on with the rest of the file.
    EXPECT_EQ(run(c.data), 0) << c.data;
    EXPECT_NE(g_out.find("attempting to continue parsing"), std::string::npos) << g_out;
    EXPECT_NE(g_out.find(c.message), std::string::npos) << c.data << " gave " << g_out;
    EXPECT_NE(g_out.find("error defining spline curve spline"), std::string::npos) << g_out;
    EXPECT_EQ(pj_curve_index("spline"), -1);
  }
  // The largest order and the largest count are accepted.
  std::string big = "bspline\n30,30,0\n";
  for (int i = 0; i < 60; ++i) big += i < 30 ? "0," : "1,";
  big += "\n";
  for (int i = 0; i < 30; ++i) big += std::to_string(i) + "," + std::to_string(i * i % 7) + ",0\n";
  set_triangulation_tolerance(0.01f, 1);
  EXPECT_EQ(run(big, "big"), 0) << g_out;
  EXPECT_GE(pj_curve_index("big"), 0);
}

TEST_F(BSplineCurves, TheUsageLineShowsEveryPlaceholderAsText) {
  std::string word = "define_curve";
  char* argv[] = {word.data()};
  EXPECT_EQ(define_curve_command(-1, argv, nullptr, capture), 1);
  EXPECT_NE(g_out.find("[width %d] [nlayers %d] [ratio %f]"), std::string::npos) << g_out;
}

TEST_F(BSplineCurves, AWrittenCurveReadsBackWithTheSameKnotsAndPoints) {
  set_triangulation_tolerance(0.01f, 1);
  const std::string data =
      "bspline\n4,3,1\n0,0,0,0.3333333333333333,1\n1,1\n"
      "1,0,0,1\n0.7071067811865476,0.7071067811865476,0.1,0.7071067811865476\n"
      "0,1.2,0.2,1\n-0.5,1,0.123456789012345,0.9\n";
  ASSERT_EQ(run(data, "arc"), 0) << g_out;
  const int id = pj_curve_index("arc");
  ASSERT_GE(id, 0);
  char* text = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&text, &size);
  write_curve(pj_curve(id), f, 0, 180);
  std::fclose(f);
  const std::string written(text, size);
  std::free(text);
  // Seven knots: a line of five and a line of two.
  EXPECT_NE(written.find("bspline\n4,3,1\n0,0,0,0.33333333333333,1\n1,1\n"), std::string::npos) << written;
  const BSpline first = *pj_curve_spline(id);
  const size_t at = written.find("bspline");
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(run(written.substr(at), "again"), 0) << g_out;
  const BSpline* second = pj_curve_spline(pj_curve_index("again"));
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(second->coefs.size(), first.coefs.size());
  for (size_t i = 0; i < first.coefs.size(); ++i)
    EXPECT_NEAR(second->coefs[i], first.coefs[i], 1e-14 * std::max(1.0, std::fabs(first.coefs[i])));
  for (size_t i = 0; i < first.dirs[1].knots.size(); ++i)
    EXPECT_NEAR(second->dirs[1].knots[i], first.dirs[1].knots[i], 1e-14);
  double lo, hi;
  EXPECT_EQ(pj_curve_param_range(id, &lo, &hi), 0);
  EXPECT_EQ(lo, 0.0);
  EXPECT_EQ(hi, 1.0);
  EXPECT_EQ(pj_curve_param_range(9999, &lo, &hi), 1);
}

TEST_F(BSplineCurves, ProjectionModeOneLandsOnTheExactCurve) {
  set_triangulation_tolerance(0.02f, 1);
  const int id = pj_new_bspline_curve(quarter_circle(), "arc", 0.02f, 1, 1e10f, 0.0f, 0.0f, -1);
  ASSERT_GE(id, 0);
  const double p[3] = {1.2, 0.9, 0.0};
  const double r = std::sqrt(p[0] * p[0] + p[1] * p[1]);
  const double foot[3] = {p[0] / r, p[1] / r, 0.0};
  double out[3], tangent[3];
  curve_proj_record rec;
  pj_current_model()->projection_mode = 0;
  ASSERT_EQ(pj_project_to_curve(id, p, 10.0, out, tangent, &rec), 1);
  const double off0 = std::sqrt(dist2(out, foot));
  EXPECT_GT(off0, 1e-6);  // on the polyline, inside the arc
  EXPECT_LT(off0, 0.05);
  pj_current_model()->projection_mode = 1;
  ASSERT_EQ(pj_project_to_curve(id, p, 10.0, out, tangent, &rec), 1);
  // The steps go on while the squared distance still falls in double precision.
  EXPECT_LT(std::sqrt(dist2(out, foot)), 1e-7);
  EXPECT_LT(std::sqrt(dist2(out, foot)), 1e-4 * off0);
  double at[3];
  ASSERT_EQ(pj_eval_curve(id, rec.u, at, nullptr, nullptr), 0);
  EXPECT_LT(std::sqrt(dist2(at, foot)), 1e-7);
  EXPECT_NEAR(std::fabs(dot(tangent, foot)), 0.0, 1e-7);
}

// Two refinements run side by side give, start for start, exactly what each gives alone: the
// points, tangents, parameters and whether it settled (a start where the tangent vanishes fails).
TEST_F(BSplineCurves, PairedRefinementsGiveWhatEachGivesAlone) {
  set_triangulation_tolerance(0.02f, 1);
  const double knots[] = {0, 0, 0, 0, 1, 1, 1, 1};
  BSpline flat_start(3, 4, 4, knots);
  const double c[] = {0, 0, 0, 0, 0, 0, 1, 0, 0, 2, 1, 0};
  flat_start.coefs.assign(c, c + 12);
  flat_start.error = 1e-14;
  const int ids[] = {pj_new_bspline_curve(quarter_circle(), "arc", 0.02f, 1, 1e10f, 0.0f, 0.0f, -1),
                     pj_new_bspline_curve(wavy_cubic(), "wave", 0.02f, 1, 1e10f, 0.0f, 0.0f, -1),
                     pj_new_bspline_curve(std::move(flat_start), "flat", 0.02f, 1, 1e10f, 0.0f, 0.0f, -1)};
  const double starts[] = {-0.5, 0.0, 0.1, 0.3, 0.5, 0.77, 1.0, 1.5};
  const double points[][3] = {{1.2, 0.9, 0.0}, {3.0, 1.0, 0.5}, {0.0, 0.0, 0.0}, {-1.0, 2.0, 1.0}};
  int failures = 0;
  for (int id : ids) {
    ASSERT_GE(id, 0);
    const auto* curve = static_cast<const bspline_curve*>(pj_curve(id));
    for (const auto& p : points)
      for (double s0 : starts)
        for (double s1 : starts) {
          SCOPED_TRACE(testing::Message() << "curve " << id << " starts " << s0 << " " << s1);
          double alone_point[2][3] = {{9, 9, 9}, {8, 8, 8}}, alone_tangent[2][3] = {{7, 7, 7}, {6, 6, 6}};
          double alone_t[2] = {s0, s1};
          int alone_settled[2];
          for (int i = 0; i < 2; ++i) {
            alone_settled[i] = refine_curve_projection(curve, p, alone_point[i], alone_tangent[i], &alone_t[i]);
            failures += alone_settled[i] == 0;
          }
          double point[2][3] = {{9, 9, 9}, {8, 8, 8}}, tangent[2][3] = {{7, 7, 7}, {6, 6, 6}};
          double t[2] = {s0, s1};
          int settled[2] = {-1, -1};
          refine_curve_projection_pair(curve, p, point, tangent, t, settled);
          EXPECT_EQ(settled[0], alone_settled[0]);
          EXPECT_EQ(settled[1], alone_settled[1]);
          EXPECT_EQ(std::memcmp(point, alone_point, sizeof point), 0);
          EXPECT_EQ(std::memcmp(tangent, alone_tangent, sizeof tangent), 0);
          EXPECT_EQ(std::memcmp(t, alone_t, sizeof t), 0);
        }
  }
  EXPECT_GT(failures, 0);  // the flat start is among the cases
}

struct segment_log {
  std::vector<float> coords;
};

void log_segment(const float a[3], const float b[3], double, double, float, void* data) {
  auto* log = static_cast<segment_log*>(data);
  log->coords.insert(log->coords.end(), a, a + 3);
  log->coords.insert(log->coords.end(), b, b + 3);
}

TEST_F(BSplineCurves, ALinearSplineThroughAPolylineHasItsSegments) {
  const float pts[] = {0, 0, 0, 1, 0, 0, 1, 2, 0, 3, 2, 1};
  const int edges[] = {0, 1, 1, 2, 2, 3};
  const int mesh = define_mesh_curve("poly", 0, 4, 3, pts, edges, 0);
  ASSERT_GE(mesh, 0);
  const double knots[] = {0, 0, 1, 2, 3, 3};
  BSpline s(3, 4, 2, knots);
  for (int i = 0; i < 12; ++i) s.coefs[static_cast<size_t>(i)] = pts[i];
  s.error = 1e-14;
  const int id = pj_new_bspline_curve(std::move(s), "linear", 0.001f, 1, 1e10f, 0.0f, 0.0f, -1);
  ASSERT_GE(id, 0);
  segment_log a, b;
  pj_traverse_curve_segments(mesh, log_segment, &a, 0);
  pj_traverse_curve_segments(id, log_segment, &b, 0);
  EXPECT_EQ(a.coords, b.coords);
  EXPECT_NEAR(pj_curve_length(id), pj_curve_length(mesh), 1e-6);
  // A copy and a moved copy.
  const int copy = pj_duplicate_curve(id);
  ASSERT_GE(copy, 0);
  const double M[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 5};
  ASSERT_EQ(pj_transform_curve(copy, M, 0), 0);
  double P[3];
  ASSERT_EQ(pj_eval_curve(copy, 3.0, P, nullptr, nullptr), 0);
  EXPECT_EQ(P[2], 6.0);
  ASSERT_EQ(pj_eval_curve(id, 3.0, P, nullptr, nullptr), 0);
  EXPECT_EQ(P[2], 1.0);
}

TEST_F(BSplineCurves, TheEndExtensionContinuesTheParameterRangeOfTheEndItLeaves) {
  const double knots[] = {2, 2, 5, 5};
  BSpline s(3, 2, 2, knots);
  s.coefs = {0, 0, 0, 1, 0, 0};
  s.error = 1e-14;
  const int spline = pj_new_bspline_curve(std::move(s), "seg", 0.001f, 1, 1e10f, 0.0f, 0.0f, -1);
  const float pts[] = {0, 5, 0, 1, 5, 0};
  const int edges[] = {0, 1};
  const int mesh = define_mesh_curve("poly", 0, 2, 1, pts, edges, 0);
  ASSERT_GE(spline, 0);
  ASSERT_GE(mesh, 0);
  struct Case {
    int first, second;
    double p[3];
    int id;
    double parameter;
  };
  // Beyond end 1 of the first listed curve and beyond end 0 of the second.
  const Case cases[] = {{spline, mesh, {1.5, 0.1, 0}, spline, 5.5},
                        {mesh, spline, {-0.25, 0.1, 0}, spline, 1.75}};
  for (const Case& c : cases) {
    const int ids[] = {c.first, c.second};
    double out[3], tan[3], par = 0;
    int got = -1;
    ASSERT_EQ(pj_project_to_curve_list(c.p, 10.0, 2, ids, out, tan, &got, &par, 1), 1);
    EXPECT_EQ(got, c.id);
    EXPECT_NEAR(par, c.parameter, 1e-12) << c.p[0] << " " << c.p[1];
  }
}

TEST_F(BSplineCurves, EndVerticesNamedTheWrongWayRoundAreSwappedByTheModel) {
  scratch_directory dir("bspline_ends");
  ASSERT_FALSE(dir.path().empty());
  const std::string path = dir.path() + "/m.geodef";
  const struct {
    const char* v0;
    const char* v1;
    bool swapped;
  } cases[] = {{"A", "B", false}, {"B", "A", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v0);
    pj_delete_model(0);
    pj_set_current_model(pj_new_model());
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f,
                 "set_triangulation_tolerance 0.001\nprescribed_point 0 0 0 name A\nprescribed_point 2 0 0 name B\n"
                 "define_curve name s family EDGE vertex1 %s vertex2 %s\nbspline\n2,2,0\n0,0,1,1\n0,0,0\n2,0,0\n"
                 "define_model 10\n",
                 c.v0, c.v1);
    std::fclose(f);
    testing::internal::CaptureStdout();
    ASSERT_EQ(read_model(path.c_str(), 0.0, capture, 0, 0, 0, nullptr), 0) << g_out;
    const std::string out = testing::internal::GetCapturedStdout();
    const int id = pj_curve_index("s");
    ASSERT_GE(id, 0);
    EXPECT_EQ(pj_pre_point_name(pj_curve_end_vertex(id, 0)), std::string("A"));
    EXPECT_EQ(pj_pre_point_name(pj_curve_end_vertex(id, 1)), std::string("B"));
    EXPECT_EQ(out.find("endpoints B, A on curve s seem reversed, switching endpoints") != std::string::npos, c.swapped)
        << out;
  }
}

}  // namespace
}  // namespace gridbrick
