// Regularisation of trimmed surfaces: names of cut pieces, a plate cut in two by a curve across
// it, reorientation of a lone loop, a surface whose loops all prune away, and closed surfaces (a
// cylinder band, a sphere with poles) cut apart by curves across them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "geometry/curve.h"
#include "geometry/pre_point.h"
#include "geometry/regularize_surface.h"
#include "geometry/surface.h"
#include "geometry/surface_interior.h"
#include "geometry/trim_loop.h"
#include "geometry/trim_setup.h"

#include "model_test_support.h"
#include "trimmed_sphere_text.h"

namespace gridbrick {
namespace {

// Checks surface regularisation by building small models from text, reshaping the trim loops of
// some of them in memory, and looking at what is left in the model. The text helpers write
// surfaces and curves, which read_text loads. The tests then call regularize_surface directly or
// let build_topo do the splitting, and judge the result by names, loops, signed areas and total
// area. g_out gathers printed text across calls, so it is cleared before output is compared. The
// current model is shared state too: tests that run several cases replace it per case and look ids
// up again.
class Regularize : public FreshModelTest {
 protected:
  // Puts the tolerance command ahead of the model text, so it is in force when the surfaces are
  // read; 0.001 is also the value the tests pass to regularize_surface. The tests take a result of
  // 0 as success.
  int read_text(const std::string& text) {
    return read_model_text(scratch_, "set_triangulation_tolerance 0.001\n" + text);
  }
  scratch_directory scratch_{"gb_regularize"};
};

// The four corner points put parameter (u, v) at (x, y, 0), so lengths and areas in the parameter
// plane equal those in space. The loops text is pasted in as it stands, so n_loops must equal the
// number of loops in it.
std::string unit_plate(const char* name, const std::string& loops, int n_loops) {
  return std::string("define_surface name ") + name + "\ntrim_surface n_loops " + std::to_string(n_loops) + "\n" +
         loops + "bspline\n2,2,2,2,0\n0,0,1,1\n0,0,1,1\n0,0,0\n1,0,0\n0,1,0\n1,1,0\n";
}

// Takes one flat list u0, v0, u1, v1, ... per curve of the loop, so a list must have even length:
// the inner loop reads p[k + 1]. {0, 0, 0.5, 0} becomes a polyline of 2 points. To close the loop,
// a piece must start where the one before it ended.
std::string polyline_loop(const std::vector<std::vector<double>>& pieces) {
  std::string s = "loop n_curves " + std::to_string(pieces.size()) + "\n";
  for (const auto& p : pieces) {
    s += "polyline n_points " + std::to_string(p.size() / 2) + "\n";
    for (size_t k = 0; k < p.size(); k += 2) s += std::to_string(p[k]) + " " + std::to_string(p[k + 1]) + "\n";
  }
  return s;
}

TEST_F(Regularize, CutPieceNames) {
  ASSERT_EQ(read_text(unit_plate("plate", polyline_loop({{0, 0, 1, 0, 1, 1, 0, 1, 0, 0}}), 1) +
                      unit_plate("plate.cut.0", polyline_loop({{0, 0, 1, 0, 1, 1, 0, 1, 0, 0}}), 1) +
                      unit_plate("part.cut.3", polyline_loop({{0, 0, 1, 0, 1, 1, 0, 1, 0, 0}}), 1)),
            0)
      << g_out;
  // The expected number depends on the surfaces read above. plate.cut.0 is taken, so plate gets 1;
  // wing has no pieces, so it gets 0. part.cut.3 exists and moves on to 4 with its base kept,
  // whereas part.cut.7 is free and comes back unchanged.
  struct {
    const char* name;
    const char* piece;
  } cases[] = {{"plate", "plate.cut.1"}, {"wing", "wing.cut.0"}, {"part.cut.3", "part.cut.4"}, {"part.cut.7", "part.cut.7"},
               {"cut.2", "cut.2"}};
  for (const auto& c : cases) {
    char out[1000];
    cut_surface_name(c.name, out);
    EXPECT_STREQ(out, c.piece) << c.name;
  }
  // The number is split off at the last dot and the base keeps its ".cut", so "a.cut.12" gives
  // "a.cut" and 12. A name without digits after the dot, or without "cut" before it, is refused
  // with 0.
  char base[1000];
  int n = -1;
  EXPECT_EQ(parse_cut_suffix("a.cut.12", base, &n), 1);
  EXPECT_STREQ(base, "a.cut");
  EXPECT_EQ(n, 12);
  EXPECT_EQ(parse_cut_suffix("a.cut.", base, &n), 0);
  EXPECT_EQ(parse_cut_suffix("a.12", base, &n), 0);
}

TEST_F(Regularize, PlateCutAcrossByACurveBecomesTwoSurfaces) {
  // The plate's boundary of six curve-less coedges meets the cut's ends at (0.5, 0) and (0.5, 1).
  ASSERT_EQ(read_text("define_curve name cut\nunstruct_curve n_points 2 n_edges 1\n0.5 0 0\n0.5 1 0\n0 1\n" +
                      unit_plate("plate",
                                 polyline_loop({{0, 0, 0.5, 0},
                                                {0.5, 0, 1, 0},
                                                {1, 0, 1, 1},
                                                {1, 1, 0.5, 1},
                                                {0.5, 1, 0, 1},
                                                {0, 1, 0, 0}}),
                                 1)),
            0)
      << g_out;
  surface_record* s = pj_surface(pj_surface_index("plate"));
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->n_loops, 1);
  // The cut as an embedded curve loop.
  loop_list loops = surface_copy_loops(s, s);
  auto lp = std::make_unique<loop>();
  lp->first_word = 0;
  auto c = std::make_unique<coedge>();
  c->p_curve = std::make_unique<pcurve>();
  // Points are stored flat as u, v pairs. Both ends fall on vertices of the boundary, where the
  // coedges on either side can be joined to the cut.
  c->p_curve->pnts = {0.5, 0, 0.5, 1};
  coedge_link_curve(*c, pj_curve(pj_curve_index("cut")));
  // The raw back pointer stays valid when lp is moved into the list below, because moving a
  // unique_ptr does not move the loop it owns.
  c->lp = lp.get();
  lp->coedges.push_back(std::move(c));
  loops.push_back(std::move(lp));
  surface_set_loops(s, std::move(loops));

  // Reading the model may have printed something; the exact comparison below must see the output
  // of regularize_surface alone.
  g_out.clear();
  regularize_surface(s, capture, 0.001f, nullptr, 1);
  EXPECT_EQ(g_out, "splitting plate into plate and plate.cut.0\n");
  const int a = pj_surface_index("plate"), b = pj_surface_index("plate.cut.0");
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  for (int id : {a, b}) {
    surface_record* r = pj_surface(id);
    ASSERT_EQ(r->n_loops, 1) << id;
    // Three of the six boundary coedges lie on each side of u = 0.5, and the cut closes them: 3 +
    // 1 = 4. Each half has area 0.5, and its positive sign means the loop runs counter-clockwise.
    EXPECT_EQ(r->loops[0]->ncoedges(), 4) << id;
    EXPECT_GT(trim_loop_signed_area(*r->loops[0]), 0.49) << id;
    EXPECT_LT(trim_loop_signed_area(*r->loops[0]), 0.51) << id;
    EXPECT_EQ(r->split_piece, 1);
    // The cut bounds each piece once, one way in each.
    int on_cut = 0;
    // Boundary coedges have no curve, so the pointer is tested before its name is read. The
    // condition adds 1 or 0 to the count.
    for (const auto& e : r->loops[0]->coedges) on_cut += e->curve && std::string(e->curve->name) == "cut";
    EXPECT_EQ(on_cut, 1) << id;
  }
}

TEST_F(Regularize, LoneClockwiseLoopIsTurnedRound) {
  ASSERT_EQ(read_text(unit_plate("plate", polyline_loop({{0, 0, 0, 1}, {0, 1, 1, 1}, {1, 1, 1, 0}, {1, 0, 0, 0}}), 1)),
            0)
      << g_out;
  surface_record* s = pj_surface(pj_surface_index("plate"));
  // Turn it clockwise again should the reader have oriented it.
  if (trim_loop_signed_area(*s->loops[0]) > 0) loop_reverse(*s->loops[0], 0);
  ASSERT_LT(trim_loop_signed_area(*s->loops[0]), 0);
  g_out.clear();
  regularize_surface(s, capture, 0.001f, nullptr, 1);
  // Turning a lone loop is done without a message, unlike the exterior loop with a hole in the
  // next test.
  EXPECT_EQ(g_out, "");
  ASSERT_EQ(s->n_loops, 1);
  EXPECT_GT(trim_loop_signed_area(*s->loops[0]), 0);
}

TEST_F(Regularize, ExteriorLoopOfNegativeAreaIsTurnedWithTheLoopsInsideIt) {
  ASSERT_EQ(read_text(unit_plate("plate",
                                 polyline_loop({{0, 0, 1, 0, 1, 1, 0, 1, 0, 0}}) +
                                     polyline_loop({{0.25, 0.25, 0.25, 0.75, 0.75, 0.75, 0.75, 0.25, 0.25, 0.25}}),
                                 2)),
            0)
      << g_out;
  surface_record* s = pj_surface(pj_surface_index("plate"));
  ASSERT_EQ(s->n_loops, 2);
  // Both turned the wrong way round: the outer loop clockwise, the hole counter-clockwise.
  for (int i = 0; i < 2; ++i) loop_reverse(*s->loops[i], 0);
  ASSERT_LT(trim_loop_signed_area(*s->loops[0]), 0);
  ASSERT_GT(trim_loop_signed_area(*s->loops[1]), 0);
  // The warning is looked for on standard output and not in g_out, so the stream is captured
  // around this one call.
  testing::internal::CaptureStdout();
  regularize_surface(s, capture, 0.001f, nullptr, 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("warning plate has exterior loop 0 with negative area\n"), std::string::npos) << out;
  ASSERT_EQ(s->n_loops, 2);
  double outer = 0, hole = 0;
  // The loops are told apart by size, so their order after the call does not matter: the outer one
  // has |area| 1 and the hole 0.5 * 0.5 = 0.25. If either were missing, its variable would stay 0
  // and fail the strict comparison below.
  for (int i = 0; i < 2; ++i) {
    const double a = trim_loop_signed_area(*s->loops[i]);
    (std::fabs(a) > 0.5 ? outer : hole) = a;
  }
  EXPECT_GT(outer, 0);
  EXPECT_LT(hole, 0);
}

TEST_F(Regularize, SurfaceWhoseLoopsAllPruneAwayIsDeleted) {
  ASSERT_EQ(read_text(unit_plate("plate", polyline_loop({{0, 0, 1, 0, 1, 1, 0, 1, 0, 0}}), 1)), 0) << g_out;
  surface_record* s = pj_surface(pj_surface_index("plate"));
  for (auto& e : s->loops[0]->coedges) e->p_curve->pnts.resize(2);  // one point each
  regularize_surface(s, capture, 0.001f, nullptr, 1);
  // Looked up by name because s must not be used once the surface has been deleted.
  EXPECT_EQ(pj_surface_index("plate"), -1);
}


// A file that cannot be opened gives an empty string here, so the failure shows up in the caller.
std::string data_file(const char* name) {
  std::ifstream in(std::string(GB_TEST_DATA_DIR) + "/geodef/" + name);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A straight curve of two points.
std::string line_curve(const char* name, const double a[3], const double b[3]) {
  char buf[512];
  std::snprintf(buf, sizeof buf, "define_curve name %s family WALL\nunstruct_curve n_points 2 n_edges 1\n%.14g %.14g %.14g\n%.14g %.14g %.14g\n0 1\n",
                name, a[0], a[1], a[2], b[0], b[1], b[2]);
  return buf;
}

// The unit sphere's meridian at angle t (radians round z): n points from the south pole to the north.
std::string meridian_curve(const char* name, double t, int n) {
  std::string s = std::string("define_curve name ") + name + " family WALL\nunstruct_curve n_points " + std::to_string(n) +
                  " n_edges " + std::to_string(n - 1) + "\n";
  char buf[256];
  for (int k = 0; k < n; ++k) {
    // Runs from -pi/2 to pi/2 in n - 1 equal steps, so n must be at least 2. With n = 17 the step
    // is pi/16 and k = 8 lies on the equator.
    const double phi = -M_PI / 2 + M_PI * k / (n - 1);
    std::snprintf(buf, sizeof buf, "%.14g %.14g %.14g\n", std::cos(phi) * std::cos(t), std::cos(phi) * std::sin(t),
                  std::sin(phi));
    s += buf;
  }
  for (int k = 0; k + 1 < n; ++k) s += std::to_string(k) + " " + std::to_string(k + 1) + "\n";
  return s;
}


TEST_F(Regularize, ClosedSurfacesAreSplitWhereCurvesAcrossThemSeparateFaces) {
  // The band of the unit cylinder between heights 0.5 and 1.5, bounded by a square in (u,v) whose
  // sides along u = 0 and u = 1 make the seam a curve of the model; or by its two rims alone.
  std::string band = data_file("trimmed_cylinder.geodef");
  // Drops everything from the first "return" on, so that curves and build_topo can be appended to
  // the text and still be read.
  band = band.substr(0, band.find("return"));
  std::string rims = band;
  const std::string square = rims.substr(rims.find("trim_surface"), rims.find("bspline") - rims.find("trim_surface"));
  // The lower rim runs from u = 0 to 1 and the upper one back from 1 to 0, which keeps the band
  // between them on the left of both. No side is given at u = 0 or u = 1, so the seam is not a
  // boundary here.
  rims.replace(rims.find(square), square.size(),
               "trim_surface n_loops 2\nloop n_curves 1\npolyline n_points 3\n0 0.5\n0.5 0.5\n1 0.5\n"
               "loop n_curves 1\npolyline n_points 3\n1 1.5\n0.5 1.5\n0 1.5\n");
  const double a0[3] = {0, 1, 0.5}, a1[3] = {0, 1, 1.5}, b0[3] = {0, -1, 0.5}, b1[3] = {0, -1, 1.5};
  struct split_case {
    const char* what;
    std::string text;
    const char* surface;
    int pieces;
    double area;  // of the pieces together: the surface's own
  };
  // On a ring, k separate lines from rim to rim leave k pieces, and a seam curve counts as one of
  // them: two lines and the seam give 3. A single line without a seam curve opens the ring but
  // leaves it connected, hence 1. The area is 2 * pi * radius 1 * height 1.
  const split_case cases[] = {
      {"a band with a seam curve cut along two lines", band + line_curve("c1", a0, a1) + line_curve("c2", b0, b1), "cylinder", 3, 2 * M_PI},
      {"a band with a seam curve cut along one line", band + line_curve("c1", a0, a1), "cylinder", 2, 2 * M_PI},
      {"a band between rims cut along two lines", rims + line_curve("c1", a0, a1) + line_curve("c2", b0, b1), "cylinder", 2, 2 * M_PI},
      {"a band between rims cut along one line stays whole", rims + line_curve("c1", a0, a1), "cylinder", 1, 2 * M_PI},
  };
  for (const split_case& c : cases) {
    SCOPED_TRACE(c.what);
    pj_delete_model(0);
    pj_set_current_model(pj_new_model());
    g_out.clear();
    ASSERT_EQ(read_text(c.text + "build_topo 0.01\n"), 0) << g_out;
    int pieces = 0;
    double total = 0.0;
    for (int id = 0; id < pj_n_surfaces(); ++id) {
      surface_record* s = pj_surface(id);
      // rfind with position 0 tests for a prefix, so the original surface and its ".cut.N" pieces
      // are both counted. Empty slots in the surface table are skipped.
      if (!s || std::string(s->name).rfind(c.surface, 0) != 0) continue;
      ++pieces;
      EXPECT_EQ(s->split_piece, c.pieces > 1 ? 1 : 0) << s->name;
      const int id_ = s->id;
      total += surfaces_total_area(1, &id_);
    }
    EXPECT_EQ(pieces, c.pieces) << g_out;
    // Counting pieces would not notice one that covers the wrong region. Their areas must add up
    // to the whole band, within 2 percent.
    EXPECT_NEAR(total, c.area, 0.02 * c.area);
    EXPECT_EQ(g_out.find("memory leaked"), std::string::npos) << g_out;
  }
}

TEST_F(Regularize, ASphereIsSplitAlongMeridiansFromPoleToPole) {
  // The sphere's seam (the meridian at u = 0 and u = 1, used twice) and meridians at u = 0.25 and
  // 0.75, all from the south pole to the north pole, as lone curves embedded in the surface.
  const std::string text = trimmed_unit_sphere_text("WALL") + "prescribed_point 0 0 -1 name S\nprescribed_point 0 0 1 name N\n" +
                           meridian_curve("seam", 0.0, 17) + meridian_curve("m1", M_PI / 2, 17) +
                           meridian_curve("m2", 3 * M_PI / 2, 17);
  struct sphere_case {
    const char* what;
    std::vector<const char*> cuts;
    int pieces;
  };
  // The seam is at u = 0, so m1 at u = 0.25 leaves pieces of a quarter and three quarters of the
  // sphere. Adding m2 at 0.75 gives widths 0.25, 0.5 and 0.25.
  const sphere_case cases[] = {
      {"no meridian: the seam alone bounds nothing", {}, 1},
      {"one meridian: the seam and it bound two halves", {"m1"}, 2},
      {"two meridians: three lunes", {"m1", "m2"}, 3},
  };
  for (const sphere_case& c : cases) {
    SCOPED_TRACE(c.what);
    pj_delete_model(0);
    pj_set_current_model(pj_new_model());
    ASSERT_EQ(read_text(text), 0) << g_out;
    // Ids belong to the current model and are fetched again for each case. Tying the curves' ends
    // to the same two points makes them meet at the poles; end 0 must be the south one, since
    // meridian_curve starts there.
    const int south = pj_pre_point_index("S"), north = pj_pre_point_index("N");
    for (const char* name : {"seam", "m1", "m2"}) {
      const int id = pj_curve_index(name);
      ASSERT_GE(id, 0);
      ASSERT_EQ(pj_set_curve_end(id, 0, south), 0);
      ASSERT_EQ(pj_set_curve_end(id, 1, north), 0);
    }
    surface_record* s = pj_surface(pj_surface_index("WALL_sphere"));
    ASSERT_NE(s, nullptr);
    // Appends to lp a coedge along constant u with five points. Sense 0 follows the curve from
    // south to north, v = 0 to 1; sense 1 runs v = 1, 0.75, 0.5, 0.25, 0, so the points agree with
    // the direction of travel.
    auto coedge_on = [&](loop* lp, const char* curve, int sense, double u) {
      auto c = std::make_unique<coedge>();
      c->p_curve = std::make_unique<pcurve>();
      for (int k = 0; k <= 4; ++k) {
        c->p_curve->pnts.push_back(u);
        c->p_curve->pnts.push_back(sense ? 1.0 - k / 4.0 : k / 4.0);
      }
      coedge_link_curve(*c, pj_curve(pj_curve_index(curve)));
      c->sense = sense;
      c->lp = lp;
      lp->coedges.push_back(std::move(c));
    };
    loop_list loops;
    loops.push_back(std::make_unique<loop>());
    // Up the seam at u = 1 and back down it at u = 0 goes counter-clockwise round the parameter
    // square. The sides v = 0 and v = 1 need no coedges because each shrinks to a pole.
    coedge_on(loops[0].get(), "seam", 0, 1.0);
    coedge_on(loops[0].get(), "seam", 1, 0.0);
    const double at[] = {0.25, 0.75};
    // A meridian goes in once, as a loop of its own that does not close. With no cuts the seam
    // loop stands alone and the sphere must stay in one piece.
    for (size_t k = 0; k < c.cuts.size(); ++k) {
      loops.push_back(std::make_unique<loop>());
      loops.back()->first_word = 0;
      coedge_on(loops.back().get(), c.cuts[k], 0, at[k]);
    }
    surface_set_loops(s, std::move(loops));
    g_out.clear();
    regularize_surface(s, capture, 0.001f, nullptr, 1);
    int pieces = 0;
    double total = 0.0;
    for (int id = 0; id < pj_n_surfaces(); ++id) {
      surface_record* r = pj_surface(id);
      if (!r || std::string(r->name).rfind("WALL_sphere", 0) != 0) continue;
      ++pieces;
      total += surfaces_total_area(1, &id);
    }
    EXPECT_EQ(pieces, c.pieces) << g_out;
    EXPECT_NEAR(total, 4 * M_PI, 0.02 * 4 * M_PI) << g_out;
    EXPECT_EQ(g_out.find("memory leaked"), std::string::npos) << g_out;
  }
}

}  // namespace
}  // namespace gridbrick
