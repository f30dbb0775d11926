// The trimmed-surface section of the model file: reading the plate with a hole, the knot checks,
// refusals of malformed blocks, pruning of loops, and writing back what was read.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "geometry/curve.h"
#include "geometry/param_surface.h"
#include "geometry/read_model.h"
#include "geometry/surface.h"
#include "geometry/trim_loop.h"
#include "model_test_support.h"

namespace gridbrick {
namespace {

// Runs geodef text through read_model and judges the result by the return code, the messages in
// g_out and the surface found through pj_surface. The text is a fixture file or a string put
// together from a shared head, a trim block and k_plate_spline. The model, family table and
// triangulation tolerance are global, so read() resets them before each load, while g_out grows
// until a test clears it. Round trips write with pj_write_geodef, read that file back and compare
// or search the text.
std::string fixture(const char* name) { return std::string(GB_TEST_DATA_DIR) + "/geodef/" + name; }

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The file without its comment lines (the header names the writer and the time).
std::string without_comments(const std::string& text) {
  std::istringstream in(text);
  std::string line, out;
  // Only a // in the first column drops a line. Each kept line gets a newline, so a last line with
  // and without one compare equal.
  while (std::getline(in, line))
    if (line.rfind("//", 0) != 0) out += line + "\n";
  return out;
}

class TrimSection : public testing::Test {
 protected:
  void SetUp() override {
    pj_delete_model(0);
    clear_family_table();
    set_triangulation_tolerance(0.0f, 1);
    g_out.clear();
    ASSERT_FALSE(scratch_.path().empty());
  }
  void TearDown() override {
    pj_delete_model(0);
    clear_family_table();
    set_triangulation_tolerance(0.0f, 1);
  }
  // Starts from an empty model, so reading back a written file shows just what that file carried.
  int read(const std::string& path) {
    pj_delete_model(0);
    clear_family_table();
    set_triangulation_tolerance(0.0f, 1);
    return read_model(path.c_str(), 0.0, capture, 0, 0, 0, nullptr);
  }
  std::string path(const char* name) { return scratch_.path() + "/" + name; }
  int read_text(const std::string& text) {
    const std::string p = path("t.geodef");
    // The stream is a temporary that is destroyed at the end of this statement, which flushes and
    // closes the file before read() opens it. Each call overwrites the same t.geodef.
    std::ofstream(p) << text;
    return read(p);
  }
  scratch_directory scratch_{"trim_section_test"};
};

// read() leaves the tolerance at zero, so the text sets its own before the surface is defined. The
// caller appends the trim block and spline.
const char* k_plate_head =
    "set_triangulation_tolerance 0.001\n"
    "define_surface name plate family WALL\n";
// Two control points and order 2 in each direction, not rational, so each knot vector has 2 + 2 =
// 4 values. The first index runs fastest over the points, which makes the surface the unit square
// with (u, v) mapped to (u, v, 0).
const char* k_plate_spline =
    "bspline\n2,2,2,2,0\n0,0,1,1\n0,0,1,1\n0,0,0\n1,0,0\n0,1,0\n1,1,0\n";

TEST_F(TrimSection, ThePlateWithAHoleLoadsWithBothLoops) {
  ASSERT_EQ(read(fixture("trimmed_plate_hole.geodef")), 0) << g_out;
  ASSERT_EQ(pj_n_surfaces(), 1);
  EXPECT_EQ(pj_surface_type(0), 0);
  const param_surface* s = as_param_surface(pj_surface(0));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->n_loops, 2);
  EXPECT_EQ(s->loops_built, 1);
  for (int i = 0; i < s->n_loops; ++i) {
    ASSERT_EQ(s->loops[i]->ncoedges(), 1);
    EXPECT_EQ(s->loops[i]->surface, s);
    EXPECT_EQ(s->loops[i]->coedges[0]->p_curve->npnts(), 5);
  }
  const double uv[2] = {0.5, 0.5};
  double p[3];
  ASSERT_EQ(pj_eval_surface(0, uv, p, 0), 0);
  EXPECT_DOUBLE_EQ(p[0], 0.5);
  EXPECT_DOUBLE_EQ(p[1], 0.5);
  EXPECT_DOUBLE_EQ(p[2], 0.0);
  double n[3];
  ASSERT_EQ(pj_eval_param_surface(0, uv, p, n), 0);
  EXPECT_DOUBLE_EQ(n[2], 1.0);
  EXPECT_EQ(pj_surface_id_is_parametric(0), 1);
}

// The first written file is the reference, not the fixture. Since read(a) clears the model first,
// b can hold only what a carried.
TEST_F(TrimSection, ReadWriteReadWriteGivesTheSameFile) {
  ASSERT_EQ(read(fixture("trimmed_plate_hole.geodef")), 0) << g_out;
  const std::string a = path("a.geodef"), b = path("b.geodef");
  ASSERT_EQ(pj_write_geodef(a.c_str(), "test", 182), 0);
  ASSERT_EQ(read(a), 0) << g_out;
  ASSERT_EQ(pj_write_geodef(b.c_str(), "test", 182), 0);
  const std::string ta = slurp(a), tb = slurp(b);
  // These searches keep the final comparison from passing on two files that both lost the trim
  // section or the spline.
  EXPECT_NE(ta.find("trim_surface n_loops 2\n"), std::string::npos) << ta;
  EXPECT_NE(ta.find("bspline\n2,2,2,2,0\n0,0,1,1\n0,0,1,1\n"), std::string::npos) << ta;
  EXPECT_EQ(without_comments(ta), without_comments(tb));
}

// A cubic has order 4, so four equal knots clamp an end: a fifth is too many, three are too few,
// and both refuse the surface. Four equal knots inside the range are also one too many, but there
// the reader moves the last one and keeps the surface.
TEST_F(TrimSection, KnotChecksOfTheCubicPlate) {
  struct knot_case {
    const char* file;
    int loads;
    std::vector<const char*> messages;
  };
  const knot_case cases[] = {
      {"cubic_plate_inner_knot.geodef",
       1,
       {"interior knot multiplcity too high", "knot[0][7] <= knot[0][4]",
        "Try to fix with knot[0][7] = knot[0][4] + EPS."}},
      {"cubic_plate_five_end_knots.geodef", 0, {"boundary knot multiplcity too high", "knot[0][4] <= knot[0][0]"}},
      {"cubic_plate_three_end_knots.geodef", 0, {"boundary knot multiplicity too low", "knot[0][3] < knot[0][0]"}},
  };
  for (const knot_case& c : cases) {
    SCOPED_TRACE(c.file);
    g_out.clear();
    const int rc = read(fixture(c.file));
    for (const char* m : c.messages) EXPECT_NE(g_out.find(m), std::string::npos) << g_out;
    if (c.loads) {
      EXPECT_EQ(rc, 0) << g_out;
      const param_surface* s = as_param_surface(pj_surface(0));
      ASSERT_NE(s, nullptr);
      // Knots 4 to 7 sit at 0.5, so the last is raised by 1e-7 to get past knot 4. The messages
      // number the direction 0, while the moved knot is looked up in dirs[1].
      EXPECT_DOUBLE_EQ(s->spline->dirs[1].knots[7], 0.5 + 1e-7);
      EXPECT_EQ(s->n_loops, 0);
    } else {
      // The block was read whole: the surface is left out and the read goes on.
      EXPECT_EQ(rc, 0) << g_out;
      // The return code is 0 in both branches, so the empty slot is what tells a refused surface
      // from a repaired one.
      EXPECT_EQ(pj_surface(0), nullptr);
      EXPECT_NE(g_out.find("line"), std::string::npos) << g_out;
    }
  }
}

// Here the read itself has to fail, unlike the knot cases, where the file loads without the
// surface.
TEST_F(TrimSection, MalformedBlocksAreRefusedNamingSurfaceAndLine) {
  struct bad_case {
    const char* what;
    std::string block;
    const char* message;
  };
  const std::string long_number(300, '1');
  // One word plus 120 gives 121, over the limit of 100. The coedge case cuts off the 12 characters
  // of trim_surface with substr(12) and puts coedge in front, again 121 words.
  std::string many_words = "trim_surface";
  for (int i = 0; i < 120; ++i) many_words += " x";
  // 100000 x 100000 control points make 10^10, beyond a 32-bit int, and must be refused from the
  // header alone, as no points follow. The thickness case has one complete spline and then the
  // word nope where bspline has to come.
  const bad_case cases[] = {
      {"negative count", "bspline\n2,-2,2,2,0\n", "negative count"},
      {"rational flag 2", "bspline\n2,2,2,2,2\n", "neither 0 nor 1"},
      {"too many control points", "bspline\n100000,100000,2,2,0\n", "more than"},
      {"order above 30", "bspline\n40,2,31,2,0\n", "error reading spline surface"},
      // A weight at zero leaves the block readable: GeodefRead's malformed-surface test has it.
      {"truncated points", "bspline\n2,2,2,2,0\n0,0,1,1\n0,0,1,1\n0,0,0\n1,0,0\n", "control points"},
      {"negative loop count", "trim_surface n_loops -1\nbspline\n", "error scanning number of loops"},
      {"bad loop line", "trim_surface n_loops 1\nfoo bar\n", "error scanning number of points for loop 0"},
      {"unknown type", "trim_surface n_loops 0\nsphere\n", "unhandled surface type sphere"},
      {"thickness without bspline", "thickness\n2,2,2,2,0\n0,0,1,1\n0,0,1,1\n0,0,0\n1,0,0\n0,1,0\n1,1,0\nnope\n",
       "expecting bspline"},
      {"line of more than 100 words", "trim_surface n_loops 0 n_points 1\n" + many_words + "\n", "more than 100"},
      {"coedge line of more than 100 words", "trim_surface n_loops 1\nloop n_curves 1\ncoedge" +
                                                 many_words.substr(12) + "\nnull_pcurve\n",
       "trim loop line with more than 100 words"},
      {"number over 200 characters", "bspline\n2,2,2,2,0\n0,0,1," + long_number + "\n", "error reading"},
  };
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.what);
    g_out.clear();
    EXPECT_NE(read_text(std::string(k_plate_head) + c.block + "return\n"), 0);
    EXPECT_NE(g_out.find(c.message), std::string::npos) << g_out;
    EXPECT_NE(g_out.find("plate"), std::string::npos) << g_out;
    EXPECT_NE(g_out.find("line"), std::string::npos) << g_out;
  }
}

// Four control points of order 3 need 4 + 3 = 7 knots. A ctol of 1e-7 would turn into zero in a
// format with six fixed decimals, so it is followed through writing and reading.
TEST_F(TrimSection, ABSplinePcurveWithASmallToleranceRoundTrips) {
  const std::string text = std::string(k_plate_head) +
                           "trim_surface n_loops 1\nloop n_curves 1\n"
                           "bspline ctol 1e-7 use_end 0.75\n4,3,0\n0,0,0,0.5,1,1,1\n"
                           "0.1,0.1\n0.9,0.2\n0.8,0.9\n0.1,0.8\n" +
                           k_plate_spline + "return\n";
  ASSERT_EQ(read_text(text), 0) << g_out;
  const std::string a = path("a.geodef");
  ASSERT_EQ(pj_write_geodef(a.c_str(), "test", 182), 0);
  const std::string written = slurp(a);
  EXPECT_NE(written.find("bspline ctol 1e-07 use_end 0.75\n"), std::string::npos) << written;
  EXPECT_EQ(written.find("use_start"), std::string::npos);
  ASSERT_EQ(read(a), 0) << g_out;
  const param_surface* s = as_param_surface(pj_surface(0));
  ASSERT_NE(s, nullptr);
  const pcurve& pc = *s->loops[0]->coedges[0]->p_curve;
  EXPECT_EQ(pc.type, pcurve::k_bspline);
  EXPECT_EQ(pc.ctol, 1e-7);
  EXPECT_EQ(pc.end, 0.75);
}

// Curve a runs from (0.2, 0.2, 0) to (0.5, 0.2, 0) and b goes on from there to (0.5, 0.6, 0). On
// the unit plate these are also the (u, v) points of the pcurves that name them.
const char* k_two_curves =
    "set_triangulation_tolerance 0.001\n"
    "define_curve name a family WALL\nunstruct_curve n_points 2 n_edges 1\n0.2 0.2 0\n0.5 0.2 0\n0 1\n"
    "define_curve name b family WALL\nunstruct_curve n_points 2 n_edges 1\n0.5 0.2 0\n0.5 0.6 0\n0 1\n"
    "define_surface name plate family WALL\n";

// The second loop runs a, b, b backwards, a backwards and encloses no area. It must vanish as a
// loop, taking the count from 2 to 1, while its curves stay on the surface.
TEST_F(TrimSection, AThereAndBackLoopBecomesEmbeddedCurves) {
  const std::string text = std::string(k_two_curves) +
                           "trim_surface n_loops 2\n"
                           "loop n_curves 1\npolyline n_points 5\n0 0\n1 0\n1 1\n0 1\n0 0\n"
                           "loop n_curves 4\n"
                           "coedge 3dcurve a\npolyline n_points 2\n0.2 0.2\n0.5 0.2\n"
                           "coedge 3dcurve b\npolyline n_points 2\n0.5 0.2\n0.5 0.6\n"
                           "coedge 3dcurve - b\npolyline n_points 2\n0.5 0.6\n0.5 0.2\n"
                           "coedge 3dcurve - a\npolyline n_points 2\n0.5 0.2\n0.2 0.2\n" +
                           std::string(k_plate_spline) + "return\n";
  ASSERT_EQ(read_text(text), 0) << g_out;
  const int id = pj_surface_index("plate");
  const surface_record* s = pj_surface(id);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->n_loops, 1);
  ASSERT_EQ(s->n_curves, 2);
  // b and its reverse are neighbours in the loop, and a meets its reverse only once they are gone,
  // so b is listed first.
  EXPECT_EQ(s->curves[0], pj_curve_index("b"));
  EXPECT_EQ(s->curves[1], pj_curve_index("a"));
}

// Neither of the first two loops names a curve, and that must not make them count as repeats of
// each other. The last two both run along a in the same direction, so one goes: 4 - 1 = 3.
TEST_F(TrimSection, PruningKeepsASecondCurvelessHoleAndDropsARepeatedCurveLoop) {
  const std::string text = std::string(k_two_curves) +
                           "trim_surface n_loops 4\n"
                           "loop n_curves 1\npolyline n_points 5\n0 0\n1 0\n1 1\n0 1\n0 0\n"
                           "loop n_curves 1\npolyline n_points 4\n.1 .1\n.1 .2\n.2 .1\n.1 .1\n"
                           "loop n_curves 1\ncoedge 3dcurve a\npolyline n_points 2\n0.2 0.2\n0.5 0.2\n"
                           "loop n_curves 1\ncoedge 3dcurve a\npolyline n_points 2\n0.2 0.2\n0.5 0.2\n" +
                           std::string(k_plate_spline) + "return\n";
  ASSERT_EQ(read_text(text), 0) << g_out;
  const surface_record* s = pj_surface(pj_surface_index("plate"));
  ASSERT_NE(s, nullptr);
  // The outer loop and the two curve-less ones stay; the second loop on curve a goes.
  EXPECT_EQ(s->n_loops, 3);
}

// The coedges of a trimmed surface are linked into their curves' own coedge lists, so a curve
// knows the surfaces that use it; deleting the surface takes its coedges off the list.
TEST_F(TrimSection, ACurveListsTheTrimmedSurfacesOnIt) {
  const std::string text = std::string(k_two_curves) +
                           "trim_surface n_loops 2\n"
                           "loop n_curves 1\npolyline n_points 5\n0 0\n1 0\n1 1\n0 1\n0 0\n"
                           "loop n_curves 1\ncoedge 3dcurve a\npolyline n_points 2\n0.2 0.2\n0.5 0.2\n" +
                           std::string(k_plate_spline) + "return\n";
  ASSERT_EQ(read_text(text), 0) << g_out;
  const int plate = pj_surface_index("plate");
  ASSERT_GE(plate, 0);
  std::vector<int> users;
  EXPECT_EQ(pj_curve_surfaces(pj_curve_index("a"), &users), 1);
  EXPECT_EQ(users, std::vector<int>{plate});
  // b is defined in the same file but named by no coedge, so being in the model is not enough to
  // be listed as used.
  EXPECT_EQ(pj_curve_surfaces(pj_curve_index("b"), &users), 0);
}

// The old form gives the loop count and the point count on lines of their own, followed by bare
// (u, v) points. They stay raw points, with loops_built at 0, and are written back in the same
// form.
TEST_F(TrimSection, AnOldFormLoopKeepsItsPointsThroughTheWriter) {
  const std::string text = std::string(k_plate_head) + "trim_surface\n1\n4\n0 0\n1 0\n1 1\n0 0\n" +
                           k_plate_spline + "return\n";
  ASSERT_EQ(read_text(text), 0) << g_out;
  const surface_record* s = pj_surface(0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->loops_built, 0);
  ASSERT_EQ(s->n_loops, 1);
  const std::string a = path("a.geodef");
  ASSERT_EQ(pj_write_geodef(a.c_str(), "test", 182), 0);
  const std::string t = slurp(a);
  EXPECT_NE(t.find("trim_surface\n1\n4\n0,0\n1,0\n1,1\n0,0\nbspline\n"), std::string::npos) << t;
  ASSERT_EQ(read(a), 0) << g_out;
  EXPECT_EQ(pj_surface(0)->n_loops, 1);
}

TEST_F(TrimSection, UntrimmedSurfacesFollowOneAnother) {
  const std::string text = std::string(k_plate_head) + k_plate_spline +
                           "define_surface name second family WALL\n" + k_plate_spline + "return\n";
  ASSERT_EQ(read_text(text), 0) << g_out;
  EXPECT_EQ(pj_n_surfaces(), 2);
  EXPECT_EQ(pj_surface_type(1), 0);
}

TEST_F(TrimSection, HeaderWordsPolylinesVerticesAndZeroControlPoints) {
  const std::string text = std::string(
                               "set_triangulation_tolerance 0.001\n"
                               "prescribed_point 0.5 0.5 0 family WALL name P\n"
                               "define_surface name plate family WALL\n"
                               "trim_surface n_loops 2 frob gnu\n"
                               "loop n_curves 1\npolyline n_points 4\n0 1\n1 1\n2 1\n2 3\n"
                               "loop n_curves 1\ncoedge vertex P\nnull_pcurve\n") +
                           "bspline\n2,2,2,2,0\n0,0,1,1\n0,0,1,1\n0,0,0\n0,0,0\n0,0,0\n0,0,0\nreturn\n";
  // The code is kept and tested after the messages, so they are compared even when the read fails.
  // Unknown header words and all-zero control points are only reported.
  const int rc = read_text(text);
  EXPECT_NE(g_out.find("skipping trim_surface argument frob\n"), std::string::npos) << g_out;
  EXPECT_NE(g_out.find("skipping trim_surface argument gnu\n"), std::string::npos) << g_out;
  EXPECT_NE(g_out.find("control points are all zero!"), std::string::npos) << g_out;
  ASSERT_EQ(rc, 0) << g_out;
  const param_surface* s = as_param_surface(pj_surface(pj_surface_index("plate")));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->spline->error, 1e-7);
  // The vertex coedge has no pcurve to trim with: the set-up drops it and its loop.
  ASSERT_EQ(s->n_loops, 1);
  // Points of a trim_surface polyline on one line in v are compressed.
  const std::vector<double> expect = {0, 1, 2, 1, 2, 3};
  // (1, 1) lies between (0, 1) and (2, 1) on v = 1 and is dropped; the three points left are
  // stored flat as u, v pairs.
  EXPECT_EQ(s->loops[0]->coedges[0]->p_curve->pnts, expect);
  // The vertex coedge was put on a new one-point curve at P while reading.
  bool degenerate_curve = false;
  for (int i = 0; i < pj_n_curves(); ++i)
    if (pj_curve(i) && pj_curve(i)->name && std::string(pj_curve(i)->name).rfind("degen_curve", 0) == 0) degenerate_curve = true;
  EXPECT_TRUE(degenerate_curve);
}

// A trim head can stand before an unstruct_mesh as well as a bspline. Even with no loops it
// carries curve a, which has to survive a full round trip.
TEST_F(TrimSection, ATriangulatedSurfaceKeepsItsTrimHead) {
  const std::string text = std::string(k_two_curves) +
                           "trim_surface n_loops 0 n_curves 1\na\n"
                           "unstruct_mesh n_points 3 n_triangles 1\n0 0 0\n1 0 0\n0 1 0\n0 1 2\nreturn\n";
  ASSERT_EQ(read_text(text), 0) << g_out;
  const surface_record* s = pj_surface(pj_surface_index("plate"));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->type, UNSTRUCT_SURFACE_TYPE);
  ASSERT_EQ(s->n_curves, 1);
  const std::string a = path("a.geodef"), b = path("b.geodef");
  ASSERT_EQ(pj_write_geodef(a.c_str(), "test", 182), 0);
  const std::string ta = slurp(a);
  EXPECT_NE(ta.find("trim_surface n_loops 0 n_curves 1\na\nunstruct_mesh"), std::string::npos) << ta;
  ASSERT_EQ(read(a), 0) << g_out;
  ASSERT_EQ(pj_write_geodef(b.c_str(), "test", 182), 0);
  EXPECT_EQ(without_comments(ta), without_comments(slurp(b)));
}

}  // namespace
}  // namespace gridbrick
