// Pcurves projected from 3D curves at load, the lifting and cutting of pcurves at the seams of
// closed surfaces, and the two-point pcurve repair from a curve's end vertices.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "geometry/bspline_curve.h"
#include "geometry/param_surface.h"
#include "geometry/pcurve_compute.h"
#include "geometry/projection.h"
#include "geometry/seam_split.h"
#include "geometry/surface_interior.h"
#include "geometry/trim_setup.h"
#include "model_test_support.h"

namespace gridbrick {
namespace {

std::string fixture(const char* name) { return std::string(GB_TEST_DATA_DIR) + "/geodef/" + name; }

// A rational quadratic circle's control points (x, y, weight), nine of them round once.
const double k_ring[9][3] = {{1, 0, 1},  {1, 1, M_SQRT1_2},  {0, 1, 1},  {-1, 1, M_SQRT1_2}, {-1, 0, 1},
                             {-1, -1, M_SQRT1_2}, {0, -1, 1}, {1, -1, M_SQRT1_2}, {1, 0, 1}};
const char* k_ring_knots = "0,0,0,0.25,0.25,0.5,0.5,0.75,0.75,1,1,1";

// A torus (major radius 2, minor 0.5) closed in u and in v, with a loop round its whole box.
std::string torus_text() {
  std::string t = "define_surface name torus family WALL\ntrim_surface n_loops 1\nloop n_curves 1\npolyline n_points 5\n";
  t += "0 0\n1 0\n1 1\n0 1\n0 0\nbspline\n9,9,3,3,1\n" + std::string(k_ring_knots) + "\n" + k_ring_knots + "\n";
  char line[200];
  for (int j = 0; j < 9; ++j)
    for (int i = 0; i < 9; ++i) {
      const double rad = 2 + 0.5 * k_ring[j][0], w = k_ring[i][2] * k_ring[j][2];
      std::snprintf(line, sizeof line, "%.17g,%.17g,%.17g,%.17g\n", rad * k_ring[i][0] * w, rad * k_ring[i][1] * w,
                    0.5 * k_ring[j][1] * w, w);
      t += line;
    }
  return t + "return\n";
}

class PcurveSeam : public FreshModelTest {
 protected:
  int load(const char* name) {
    reset();
    testing::internal::CaptureStdout();
    const int rc = read_model(fixture(name).c_str(), 0.0, capture, 0, 0, 0, nullptr);
    out_ = testing::internal::GetCapturedStdout() + g_out;
    return rc;
  }
  int read_text(const std::string& text) {
    reset();
    testing::internal::CaptureStdout();
    const int rc = read_model_text(dir_, "set_triangulation_tolerance 0.001\n" + text);
    out_ = testing::internal::GetCapturedStdout() + g_out;
    return rc;
  }
  void reset() {
    pj_delete_model(0);
    clear_family_table();
    set_triangulation_tolerance(0.0f, 1);
    g_out.clear();
  }
  scratch_directory dir_{"pcurve_seam_test"};
  std::string out_;
};

int find_surface(const char* name) {
  for (int i = 0; i < pj_n_surfaces(); ++i)
    if (pj_surface(i) && pj_surface(i)->name && std::string(pj_surface(i)->name) == name) return i;
  return -1;
}

TEST_F(PcurveSeam, ThePlateTrimmedByItsEdgeCurvesGetsProjectedPcurves) {
  ASSERT_EQ(load("x3_plate_hole_curves.geodef"), 0) << out_;
  const int id = find_surface("plate");
  ASSERT_GE(id, 0) << out_;
  EXPECT_NEAR(surfaces_total_area(1, &id), 0.75, 1e-6) << out_;
  EXPECT_EQ(out_.find("possible error"), std::string::npos) << out_;
  const param_surface* s = as_param_surface(pj_surface(id));
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->n_loops, 2);
  for (int l = 0; l < 2; ++l) {
    ASSERT_EQ(s->loops[l]->ncoedges(), 4) << "loop " << l;
    for (const std::unique_ptr<coedge>& c : s->loops[l]->coedges) {
      ASSERT_NE(c->p_curve, nullptr);
      ASSERT_EQ(c->p_curve->npnts(), 3);
      ASSERT_NE(c->curve, nullptr);
      // On the plate x = u and y = v: the pcurve runs the way the coedge runs along its curve.
      const mesh_curve* mc = static_cast<const mesh_curve*>(c->curve);
      for (int k = 0; k < 3; ++k) {
        const int q = c->sense == 1 ? 2 - k : k;
        EXPECT_NEAR(c->p_curve->pnts[2 * k], mc->pnts[3 * q], 1e-9);
        EXPECT_NEAR(c->p_curve->pnts[2 * k + 1], mc->pnts[3 * q + 1], 1e-9);
      }
    }
  }
}

TEST_F(PcurveSeam, ARefreshGivesEveryCoedgeOnACurveItsProjectedPcurveAgain) {
  ASSERT_EQ(load("x3_plate_hole_curves.geodef"), 0) << out_;
  const int id = find_surface("plate");
  ASSERT_GE(id, 0) << out_;
  param_surface* s = as_param_surface(pj_surface(id));
  ASSERT_NE(s, nullptr);
  // A pcurve moved off its curve comes back onto it; the other seven are recomputed unchanged.
  std::vector<double>& p = s->loops[0]->coedges[0]->p_curve->pnts;
  const std::vector<double> good = p;
  for (size_t k = 1; k < p.size(); k += 2) p[k] += 0.05;
  EXPECT_EQ(refresh_coedge_pcurves(), 8);
  const std::vector<double>& q = s->loops[0]->coedges[0]->p_curve->pnts;
  ASSERT_EQ(q.size(), good.size());
  for (size_t k = 0; k < q.size(); ++k) EXPECT_NEAR(q[k], good[k], 1e-9) << k;
  EXPECT_NEAR(surfaces_total_area(1, &id), 0.75, 1e-6);
}

TEST_F(PcurveSeam, TheCylinderRimsGetOneLiftedPcurveEach) {
  ASSERT_EQ(load("x4_cylinder_rims.geodef"), 0) << out_;
  const int id = find_surface("cylinder");
  ASSERT_GE(id, 0) << out_;
  const param_surface* s = as_param_surface(pj_surface(id));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->shift_u, 1);
  EXPECT_EQ(s->shift_v, 0);
  ASSERT_EQ(s->n_loops, 2);
  for (int l = 0; l < 2; ++l) {
    ASSERT_EQ(s->loops[l]->ncoedges(), 1) << "loop " << l;
    const pcurve* pc = s->loops[l]->coedges[0]->p_curve.get();
    ASSERT_NE(pc, nullptr);
    ASSERT_EQ(pc->npnts(), 33);
    // Continuous: no step jumps across the seam, and the whole circle is travelled once.
    double travel = 0;
    for (int k = 1; k < 33; ++k) {
      const double du = pc->pnts[2 * k] - pc->pnts[2 * k - 2];
      EXPECT_LT(std::fabs(du), 0.1) << "loop " << l << " step " << k;
      travel += du;
    }
    EXPECT_NEAR(std::fabs(travel), 1.0, 1e-6);
    // It starts a quarter turn from the seam, in the first period or lifted into the next.
    EXPECT_NEAR(std::fmod(pc->pnts[0], 1.0), 0.25, 1e-6);
  }
  EXPECT_NEAR(surfaces_total_area(1, &id), 2 * M_PI, 0.02 * M_PI) << out_;
}

// A pcurve stepping from u 0.97 to u 0.02: lifted on a surface closed in u only, cut at the seam
// on one closed both ways.
TEST_F(PcurveSeam, ASeamCrossingIsLiftedOrCutByTheSurfacesClosedDirections) {
  const std::vector<double> crossing = {0.9, 0.4, 0.97, 0.5, 0.02, 0.6, 0.08, 0.7};
  ASSERT_EQ(load("trimmed_cylinder.geodef"), 0) << out_;
  surface_record* cyl = pj_surface(0);
  ASSERT_EQ(as_param_surface(cyl)->shift_u, 0);
  pcurve lifted;
  lifted.pnts = {0.9, 0.4, 0.97, 0.5, 0.02, 1.2, 0.08, 1.3};
  std::vector<std::unique_ptr<pcurve>> pieces;
  EXPECT_EQ(split_pcurves_at_seam(lifted, cyl, &pieces, 0, 0), 1);
  EXPECT_TRUE(pieces.empty());
  const std::vector<double> up = {0.9, 0.4, 0.97, 0.5, 1.02, 1.2, 1.08, 1.3};
  ASSERT_EQ(lifted.pnts.size(), up.size());
  for (size_t k = 0; k < up.size(); ++k) EXPECT_NEAR(lifted.pnts[k], up[k], 1e-12) << k;
  EXPECT_EQ(as_param_surface(cyl)->shift_u, 1);
  EXPECT_EQ(as_param_surface(cyl)->shift_v, 0);
  // Only u was asked for on the open direction v: nothing there to lift.
  pcurve v_only;
  v_only.pnts = crossing;
  EXPECT_EQ(split_pcurves_at_seam(v_only, cyl, &pieces, 0, 2), 1);
  EXPECT_EQ(v_only.pnts, crossing);

  ASSERT_EQ(read_text(torus_text()), 0) << out_;
  surface_record* torus = pj_surface(0);
  ASSERT_TRUE(param_surface_closed_u(as_param_surface(torus)));
  ASSERT_TRUE(param_surface_closed_v(as_param_surface(torus)));
  pcurve cut;
  cut.pnts = crossing;
  ASSERT_EQ(split_pcurves_at_seam(cut, torus, &pieces, 0, 0), 2);
  ASSERT_EQ(pieces.size(), 2u);
  // The crossing leaves at u = 1 and comes back at u = 0, both at v = 0.5 + 0.03 / 0.05 of 0.1.
  const std::vector<double> before = {0.9, 0.4, 0.97, 0.5, 1.0, 0.56}, after = {0.0, 0.56, 0.02, 0.6, 0.08, 0.7};
  ASSERT_EQ(pieces[0]->pnts.size(), before.size());
  ASSERT_EQ(pieces[1]->pnts.size(), after.size());
  for (size_t k = 0; k < before.size(); ++k) {
    EXPECT_NEAR(pieces[0]->pnts[k], before[k], 1e-12) << k;
    EXPECT_NEAR(pieces[1]->pnts[k], after[k], 1e-12) << k;
  }
  EXPECT_EQ(as_param_surface(torus)->shift_u, 0);  // a cut shifts nothing
}

TEST_F(PcurveSeam, AnEndOnTheSeamIsSnappedAndATinyPieceIsDropped) {
  ASSERT_EQ(read_text(torus_text()), 0) << out_;
  surface_record* torus = pj_surface(0);
  std::vector<std::unique_ptr<pcurve>> pieces;
  // The crossing's returning point is the next point itself: no point is added before it.
  pcurve snapped;
  snapped.pnts = {0.9, 0.5, 0.99, 0.5, 0.0, 0.5, 0.1, 0.5};
  ASSERT_EQ(split_pcurves_at_seam(snapped, torus, &pieces, 0, 0), 2);
  EXPECT_EQ(pieces[0]->npnts(), 3);
  EXPECT_EQ(pieces[1]->npnts(), 2);
  EXPECT_EQ(pieces[1]->pnts[0], 0.0);
  EXPECT_EQ(pieces[1]->pnts[1], 0.5);
  // A crossing right at the end leaves a piece of no length after it: the pcurve keeps one piece.
  pcurve tail;
  tail.pnts = {0.5, 0.5, 0.7, 0.5, 0.999999999999, 0.5, 0.0, 0.5};
  EXPECT_EQ(split_pcurves_at_seam(tail, torus, &pieces, 0, 0), 1);
  ASSERT_EQ(tail.npnts(), 3);
  EXPECT_EQ(tail.pnts[4], 1.0);
}

// Loops of one curve-less coedge each, with the given pcurves.
void set_single_loops(surface_record* s, const std::vector<std::vector<double>>& pcurves) {
  loop_list out;
  for (const std::vector<double>& pts : pcurves) {
    auto lp = std::make_unique<loop>();
    auto c = std::make_unique<coedge>();
    c->lp = lp.get();
    c->p_curve = std::make_unique<pcurve>();
    c->p_curve->pnts = pts;
    lp->coedges.push_back(std::move(c));
    out.push_back(std::move(lp));
  }
  surface_set_loops(s, std::move(out));
}

TEST_F(PcurveSeam, WrapLoopsAtTheFarEndOfATorusMoveOntoItsSeam) {
  ASSERT_EQ(read_text(torus_text()), 0) << out_;
  param_surface* torus = as_param_surface(pj_surface(0));
  struct wrap_case {
    const char* what;
    double forward_v, backward_v, forward_after, backward_after;
  };
  const wrap_case cases[] = {
      {"both in the last thousandth", 0.9995, 0.0004, 0.0, 1.0},
      {"both away from the far ends", 0.6, 0.3, 0.6, 0.3},
  };
  for (const wrap_case& c : cases) {
    // Forward round u (the surface above it) and backward round u.
    set_single_loops(torus, {{0, c.forward_v, 0.5, c.forward_v, 1, c.forward_v},
                             {1, c.backward_v, 0.5, c.backward_v, 0, c.backward_v}});
    (void)param_surface_orient_loops(torus, 0, 0);
    ASSERT_EQ(torus->n_loops, 2);
    for (int l = 0; l < 2; ++l) {
      const std::vector<double>& p = torus->loops[l]->coedges[0]->p_curve->pnts;
      for (size_t k = 1; k < p.size(); k += 2) EXPECT_EQ(p[k], l == 0 ? c.forward_after : c.backward_after) << c.what;
    }
  }
}

TEST_F(PcurveSeam, PcurvesMeetingAcrossACornerOfATorusBoxLoseTheirLapAlongTheSeam) {
  // The patch u, v in 0.75..1 of the torus: a quarter round each way, against both seams. At the
  // patch's corner on both seams, one pcurve runs a whole lap along a seam to the image of the
  // corner that lies across the box from where the other pcurve meets it. Without the lap the
  // patch is the quarter by quarter piece: area r pi / 2 (R pi / 2 + r).
  const double quarter = 0.5 * M_PI / 2 * (2 * M_PI / 2 + 0.5);
  const struct {
    const char* what;
    std::vector<double> first, second, third;
  } cases[] = {
      {"the lap starts the second", {0.75, 0.75, 1, 0.75, 1, 1}, {0, 0, 0.5, 0, 1, 0, 0.875, 0, 0.75, 0},
       {0.75, 1, 0.75, 0.75}},
      {"the lap ends the first", {0.75, 0.75, 1, 0.75, 1, 1, 0.5, 1, 0, 1}, {1, 0, 0.875, 0, 0.75, 0},
       {0.75, 1, 0.75, 0.75}},
  };
  auto pcurve_text = [](const std::vector<double>& uv) {
    std::string t = "polyline n_points " + std::to_string(uv.size() / 2) + "\n";
    for (size_t k = 0; k + 1 < uv.size(); k += 2) t += std::to_string(uv[k]) + " " + std::to_string(uv[k + 1]) + "\n";
    return t;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = torus_text();
    const size_t from = text.find("loop n_curves"), to = text.find("bspline");
    text.replace(from, to - from, "loop n_curves 3\n" + pcurve_text(c.first) + pcurve_text(c.second) + pcurve_text(c.third));
    ASSERT_EQ(read_text(text), 0) << out_;
    const param_surface* torus = as_param_surface(pj_surface(0));
    ASSERT_NE(torus, nullptr);
    ASSERT_EQ(torus->n_loops, 1);
    // No pcurve runs the whole period in u any more.
    for (const std::unique_ptr<coedge>& e : torus->loops[0]->coedges) {
      double lo = 1, hi = 0;
      for (size_t k = 0; k < e->p_curve->pnts.size(); k += 2)
        lo = std::min(lo, e->p_curve->pnts[k]), hi = std::max(hi, e->p_curve->pnts[k]);
      EXPECT_LT(hi - lo, 0.5) << lo << " " << hi;
    }
    const int id = 0;
    EXPECT_NEAR(surfaces_total_area(1, &id), quarter, 0.02 * quarter) << out_;
  }
}

TEST_F(PcurveSeam, AStraightTwoPointSplineCurveGetsAThreePointPcurve) {
  ASSERT_EQ(load("trimmed_plate_hole.geodef"), 0) << out_;
  const double knots[] = {0, 0, 1, 1};
  BSpline line(3, 2, 2, knots);
  line.coefs = {0.2, 0.3, 0.0, 0.8, 0.6, 0.0};
  line.error = 1e-14;
  const int c = pj_new_bspline_curve(std::move(line), "line", 0.001f, 1, 1e10f, 0.0f, 0.0f, -1);
  ASSERT_GE(c, 0);
  for (int marching = 0; marching < 2; ++marching)
    for (int reversed = 0; reversed < 2; ++reversed) {
      std::unique_ptr<pcurve> pc = compute_pcurve(pj_curve(c), pj_surface(0), reversed, marching, nullptr, nullptr, 0, 1);
      ASSERT_NE(pc, nullptr) << out_;
      ASSERT_EQ(pc->npnts(), 3);
      const double expect[3][2] = {{0.2, 0.3}, {0.5, 0.45}, {0.8, 0.6}};
      for (int k = 0; k < 3; ++k)
        for (int d = 0; d < 2; ++d)
          EXPECT_NEAR(pc->pnts[2 * k + d], expect[reversed ? 2 - k : k][d], 1e-7) << marching << reversed << k;
    }
}

TEST_F(PcurveSeam, ACurveAlongTheSeamGetsAPcurveOnOneSideOfIt) {
  ASSERT_EQ(load("trimmed_cylinder.geodef"), 0) << out_;
  const double knots[] = {0, 0, 1, 1};
  BSpline line(3, 2, 2, knots);
  line.coefs = {1.0, 0.0, 0.5, 1.0, 0.0, 1.5};  // up the cylinder where u = 0 meets u = 1
  line.error = 1e-14;
  const int c = pj_new_bspline_curve(std::move(line), "seam", 0.001f, 1, 1e10f, 0.0f, 0.0f, -1);
  ASSERT_GE(c, 0);
  // Running up the seam the pcurve lies at u = 1, running down at u = 0, every point alike.
  for (int reversed = 0; reversed < 2; ++reversed) {
    std::unique_ptr<pcurve> pc = compute_pcurve(pj_curve(c), pj_surface(0), reversed, 1, nullptr, nullptr, 0, 1);
    ASSERT_NE(pc, nullptr);
    ASSERT_EQ(pc->npnts(), 3);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(pc->pnts[2 * k], reversed ? 0.0 : 1.0) << reversed << " " << k;
      EXPECT_NEAR(pc->pnts[2 * k + 1], reversed ? 1.5 - 0.5 * k : 0.5 + 0.5 * k, 1e-7) << reversed << " " << k;
    }
  }
}

TEST_F(PcurveSeam, RefreshedPcurvesAreCutIntoChainsAndTriangulatedAgain) {
  ASSERT_EQ(load("trimmed_plate_hole.geodef"), 0) << out_;
  const int id = 0;
  param_surface* s = as_param_surface(pj_surface(id));
  ASSERT_NE(s, nullptr);
  EXPECT_NEAR(surfaces_total_area(1, &id), 0.75, 1e-6);
  // The hole shrinks to the middle fifth.
  s->loops[1]->coedges[0]->p_curve->pnts = {0.4, 0.4, 0.4, 0.6, 0.6, 0.6, 0.6, 0.4, 0.4, 0.4};
  EXPECT_EQ(refresh_surface_pcurves(s, 0), 0);
  EXPECT_TRUE(s->tree_built);
  EXPECT_NEAR(surfaces_total_area(1, &id), 0.96, 1e-6);
  EXPECT_EQ(s->param_start[0], 0.0);
  EXPECT_EQ(s->param_end[1], 1.0);
  EXPECT_EQ(refresh_surface_pcurves(nullptr, 0), 0);
}

TEST_F(PcurveSeam, ShiftFlagsAreSetByDirectionOrFilledWhereUnset) {
  ASSERT_EQ(load("trimmed_cylinder.geodef"), 0) << out_;
  param_surface* s = as_param_surface(pj_surface(0));
  ASSERT_NE(s, nullptr);
  struct shift_case {
    int before[2], direction, values[2], after[2];
  };
  const shift_case cases[] = {
      {{0, 0}, 0, {1, 1}, {1, 0}},  // u only
      {{1, 1}, 1, {1, 0}, {1, 0}},  // v only, cleared
      {{0, 1}, 2, {1, 0}, {1, 1}},  // both, where unset and the value is set
      {{1, 0}, 2, {0, 1}, {1, 1}},
  };
  for (const shift_case& c : cases) {
    s->shift_u = static_cast<uint8_t>(c.before[0]);
    s->shift_v = static_cast<uint8_t>(c.before[1]);
    param_surface_set_shift(s, c.direction, c.values);
    int flags[2] = {-1, -1};
    EXPECT_EQ(param_surface_uv_flags(s, flags), c.after[1]);
    EXPECT_EQ(flags[0], c.after[0]) << c.direction;
    EXPECT_EQ(flags[1], c.after[1]) << c.direction;
  }
}

TEST(PcurveUnset, RunsOfUnsetParametersAreFilledFromTheirNeighbours) {
  const double X = k_unset_param;
  struct fill_case {
    const char* what;
    std::vector<double> u, filled;
  };
  const fill_case cases[] = {
      {"between two set values", {0.1, X, X, X, 0.5}, {0.1, 0.2, 0.3, 0.4, 0.5}},
      {"at the start", {X, X, 0.3, 0.4}, {0.3, 0.3, 0.3, 0.4}},
      {"at the end", {0.3, 0.4, X}, {0.3, 0.4, 0.4}},
      {"none set", {X, X}, {-2.0, -2.0}},
  };
  for (const fill_case& c : cases) {
    std::vector<double> uv;
    for (double u : c.u) uv.insert(uv.end(), {u, 7.0});
    fill_unset_params(uv, 0, -2.0);
    for (size_t k = 0; k < c.u.size(); ++k) {
      EXPECT_NEAR(uv[2 * k], c.filled[k], 1e-12) << c.what << " " << k;
      EXPECT_EQ(uv[2 * k + 1], 7.0) << c.what;
    }
  }
}

TEST_F(PcurveSeam, APcurveEndAtAPoleTakesItsNeighboursOtherParameter) {
  // A bilinear patch whose v = 1 side collapses to the point (0.5, 1, 0).
  ASSERT_EQ(read_text("define_surface name fan family WALL\ntrim_surface n_loops 1\nloop n_curves 1\n"
                      "polyline n_points 4\n0 0\n1 0\n0.5 1\n0 0\nbspline\n2,2,2,2,0\n0,0,1,1\n0,0,1,1\n"
                      "0,0,0\n1,0,0\n0.5,1,0\n0.5,1,0\nreturn\n"),
            0)
      << out_;
  ASSERT_TRUE(param_surface_degenerate_side(as_param_surface(pj_surface(0)), 1, 1));
  const double knots[] = {0, 0, 1, 1};
  BSpline line(3, 2, 2, knots);
  line.coefs = {0.2, 0.0, 0.0, 0.5, 1.0, 0.0};  // from the base up to the pole
  line.error = 1e-14;
  const int c = pj_new_bspline_curve(std::move(line), "up", 0.001f, 1, 1e10f, 0.0f, 0.0f, -1);
  ASSERT_GE(c, 0);
  for (int marching = 0; marching < 2; ++marching) {
    std::unique_ptr<pcurve> pc = compute_pcurve(pj_curve(c), pj_surface(0), 0, marching, nullptr, nullptr, 0, 1);
    ASSERT_NE(pc, nullptr);
    ASSERT_EQ(pc->npnts(), 3);
    // The middle point (0.35, 0.5) lies at u 0.2: so does the end at the pole, at v exactly 1.
    EXPECT_NEAR(pc->pnts[2], 0.2, 1e-6) << marching;
    EXPECT_EQ(pc->pnts[5], 1.0) << marching;
    EXPECT_EQ(pc->pnts[4], pc->pnts[2]) << marching;
  }
}

TEST_F(PcurveSeam, AMeshCurveThatIsNoChainGetsNoPcurve) {
  const std::string text =
      "define_curve family WALL name fork\nunstruct_curve n_points 4 n_edges 3\n0.5 0.5 0\n0.2 0.2 0\n0.8 0.2 0\n0.5 0.9 0\n"
      "0 1\n0 2\n0 3\n";
  ASSERT_EQ(read_text(text + "define_surface name plate family WALL\ntrim_surface n_loops 1\nloop n_curves 1\n"
                             "polyline n_points 5\n0 0\n1 0\n1 1\n0 1\n0 0\nbspline\n2,2,2,2,0\n0,0,1,1\n0,0,1,1\n"
                             "0,0,0\n1,0,0\n0,1,0\n1,1,0\nreturn\n"),
            0)
      << out_;
  g_out.clear();
  testing::internal::CaptureStdout();
  std::unique_ptr<pcurve> pc = compute_pcurve(pj_curve(pj_curve_index("fork")), pj_surface(find_surface("plate")), 0, 1,
                                              nullptr, nullptr, 0, 0);
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_EQ(pc, nullptr);
  EXPECT_NE(said.find("mesh_curve isn't organized"), std::string::npos) << said;
}

TEST_F(PcurveSeam, ATwoPointPcurveOnOnePointIsRepairedFromTheCurveEnds) {
  auto model = [](const char* end2, const char* pcurve_points) {
    return std::string("prescribed_point 0.2 0.3 0 family WALL name P0\nprescribed_point ") + end2 +
           " family WALL name P1\ndefine_curve family WALL name edge vertex1 P0 vertex2 P1\nunstruct_curve n_points 2 n_edges 1\n0.2 0.3 0\n" +
           end2 + "\n0 1\ndefine_surface name plate family WALL\ntrim_surface n_loops 2\nloop n_curves 1\n"
                  "polyline n_points 5\n0 0\n1 0\n1 1\n0 1\n0 0\nloop n_curves 1\ncoedge 3dcurve edge\npolyline n_points 2\n" +
           pcurve_points + "\nbspline\n2,2,2,2,0\n0,0,1,1\n0,0,1,1\n0,0,0\n1,0,0\n0,1,0\n1,1,0\nreturn\n";
  };
  ASSERT_EQ(read_text(model("0.7 0.6 0", "0.5 0.5\n0.5 0.5")), 0) << out_;
  EXPECT_NE(out_.find("degenerate pcurve of curve edge in surface plate (id="), std::string::npos) << out_;
  const param_surface* s = as_param_surface(pj_surface(find_surface("plate")));
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->n_loops, 2);
  const std::vector<double>& p = s->loops[1]->coedges[0]->p_curve->pnts;
  ASSERT_EQ(p.size(), 4u);
  EXPECT_NEAR(p[0], 0.2, 1e-9);
  EXPECT_NEAR(p[1], 0.3, 1e-9);
  EXPECT_NEAR(p[2], 0.7, 1e-9);
  EXPECT_NEAR(p[3], 0.6, 1e-9);
  // Both ends at one vertex: nothing to repair from, the coedge goes.
  ASSERT_EQ(read_text(model("0.2 0.3 0", "0.5 0.5\n0.5 0.5")), 0) << out_;
  EXPECT_NE(out_.find("pcurve of surface plate (id="), std::string::npos) << out_;
  EXPECT_NE(out_.find(") degenerates to a point"), std::string::npos) << out_;
}

}  // namespace
}  // namespace gridbrick
