// Trim loops read from model-file lines: coedges on curves and vertices, polyline and B-spline
// pcurves with their conversions, compression, the writer's layout read back, and copies.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "geometry/curve.h"
#include "geometry/data_supply.h"
#include "geometry/pre_point.h"
#include "geometry/read_model.h"
#include "geometry/surface.h"
#include "geometry/trim_loop.h"
#include "model_test_support.h"
#include "utils/command_interp.h"

namespace gridbrick {
namespace {

// A stream over a text for the readers; closed with the holder.
struct text_stream {
  // fmemopen reads this buffer in place, so the string has to stay unchanged until the stream is
  // closed. It is declared before f because the constructor opens the stream on it.
  std::string text;
  FILE* f = nullptr;
  explicit text_stream(std::string t) : text(std::move(t)) {
    f = fmemopen(text.data(), text.size(), "r");
  }
  ~text_stream() {
    if (f) std::fclose(f);
  }
};

// Reads one loop whose "loop" line starts the text.
std::unique_ptr<loop> read_loop_text(const std::string& text, int create = 1) {
  // The reader expects its first line already read and split, and takes the remaining lines from
  // the supply itself. Messages go through capture into g_out. Empty text gives null just as a
  // read error does.
  text_stream s(text);
  FileDataSupply supply(s.f);
  char line[1024];
  char* words[32];
  if (!supply.read_line(line, sizeof line)) return nullptr;
  const int n = break_line(line, words, 32);
  return read_trim_loop(n, words, &supply, create, nullptr, capture);
}

// The loop is not const because writing can resolve curve names into curve pointers.
std::string write_loop_text(loop& lp, int version = 200) {
  char* buf = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&buf, &size);
  EXPECT_EQ(write_trim_loop(lp, f, version), 0);
  // The stream must be closed before buf and size are used: open_memstream updates them only on a
  // flush or close. The buffer then belongs to the caller and is freed below.
  std::fclose(f);
  std::string out(buf, size);
  std::free(buf);
  return out;
}

class TrimLoops : public FreshModelTest {};

// The first polyline keeps v = 1 over its first three points, so the middle one, (1,1), is dropped
// and three points remain. The second also shows that several points may share a line, separated
// by commas.
TEST_F(TrimLoops, PolylinesOfNonParametricSurfacesLoseInnerPointsOfEqualRuns) {
  std::unique_ptr<loop> lp = read_loop_text(
      "loop n_curves 2\npolyline n_points 4\n0 1\n1 1\n2 1\n2 3\n"
      "polyline n_points 3\n0 0, 1 0, 2 0\n");
  ASSERT_NE(lp, nullptr) << g_out;
  ASSERT_EQ(lp->ncoedges(), 2);
  const pcurve& a = *lp->coedges[0]->p_curve;
  EXPECT_EQ(a.pnts, (std::vector<double>{0, 1, 2, 1, 2, 3}));
  // A coordinate of exactly zero never counts as equal: the run along v = 0 stays whole.
  EXPECT_EQ(lp->coedges[1]->p_curve->npnts(), 3);
  EXPECT_EQ(lp->coedges[0]->lp, lp.get());
}

// A "-" before the curve name gives sense 1, and its absence gives 0. None of these curves exists
// in the fresh model, so the names are kept as text. An unknown word is reported without ending
// the read.
TEST_F(TrimLoops, CoedgeLinesNameCurvesVerticesAndSkipUnknownWords) {
  std::unique_ptr<loop> lp = read_loop_text(
      "loop n_curves 3 colour red\n"
      "coedge 3dcurve - c1 zz\npolyline n_points 2\n0 0\n1 0\n"
      "coedge 3dcurve c2\nnull_pcurve\n"
      "coedge vertex P\npolyline n_points 2\n0 0\n0 1\n");
  ASSERT_NE(lp, nullptr) << g_out;
  EXPECT_NE(g_out.find("skipping loop argument colour"), std::string::npos) << g_out;
  EXPECT_NE(g_out.find("skipping coedge parameter zz\n"), std::string::npos) << g_out;
  ASSERT_EQ(lp->ncoedges(), 3);
  EXPECT_EQ(lp->coedges[0]->sense, 1);
  EXPECT_EQ(lp->coedges[0]->curve_name, "c1");
  EXPECT_EQ(lp->coedges[1]->sense, 0);
  EXPECT_EQ(lp->coedges[1]->p_curve, nullptr);
  // A vertex given a parameter curve is an ordinary coedge without 3D curve.
  EXPECT_EQ(lp->coedges[2]->sense, 0);
  EXPECT_TRUE(lp->coedges[2]->curve_name.empty());
}

// Coedges are numbered from zero in the messages, so a loop promising two and holding one fails at
// coedge 1. The spelling "agrument" is part of the expected text and has to match the reader's
// message.
TEST_F(TrimLoops, ReadErrorsAreReportedAndGiveNoLoop) {
  struct error_case {
    const char* text;
    const char* message;
  };
  const error_case cases[] = {
      {"loop\n", "mandatory agrument n_curves missing"},
      {"loop n_curves -2\n", "illegal number of coedges"},
      {"loop n_curves 1\ncircle\n", "unknown 2d curve type circle"},
      {"loop n_curves 2\nnull_pcurve\n", "error reading coedge 1 of loop"},
      {"loop n_curves 1\npolyline\n", "mandatory agrument n_points missing"},
      {"loop n_curves 1\npolyline n_points 3\n0 0 1 1\n", "error reading coedge 0 of loop"},
      {"loop n_curves 1\nbspline\n2,5,0\n", "error defining parameter space bspline curve"},
  };
  for (const error_case& c : cases) {
    // Cleared for each case, so that a message from an earlier case cannot satisfy this one.
    g_out.clear();
    EXPECT_EQ(read_loop_text(c.text), nullptr) << c.text;
    EXPECT_NE(g_out.find(c.message), std::string::npos) << c.text << " -> " << g_out;
  }
}

// A skipped pcurve takes its coedge with it, so n_curves 2 yields one coedge. With create 0 a null
// result is the normal outcome and does not signal an error.
TEST_F(TrimLoops, OnePointPcurvesAreSkippedAndWithoutCreateNothingIsKept) {
  std::unique_ptr<loop> lp =
      read_loop_text("loop n_curves 2\npolyline n_points 1\n0 0\npolyline n_points 2\n0 0\n1 1\n");
  ASSERT_NE(lp, nullptr);
  EXPECT_NE(g_out.find("1 point pcurve skipped\n"), std::string::npos);
  EXPECT_EQ(lp->ncoedges(), 1);
  EXPECT_EQ(read_loop_text("loop n_curves 1\nnull_pcurve\n", 0), nullptr);
}

// A spline's first number is its count of control points and the second its order; together they
// give the number of knots, such as 3 + 2 = 5 for the second curve.
TEST_F(TrimLoops, SplinePcurvesFlatInOneCoordinateOrOfOrderTwoBecomePolylines) {
  std::unique_ptr<loop> lp = read_loop_text(
      "loop n_curves 3\n"
      "bspline ctol 1e-7\n3,3,0\n0,0,0,1,1,1\n0.25,0\n0.25,0.5\n0.25,1\n"
      "bspline ctol 1e-7\n3,2,0\n0,0,0.5,1,1\n0,0\n1,0.5\n0,1\n"
      "bspline ctol 1e-7 use_end 0.75\n3,3,0\n0,0,0,1,1,1\n0,0\n1,0.5\n0,1\n");
  ASSERT_NE(lp, nullptr) << g_out;
  ASSERT_EQ(lp->ncoedges(), 3);
  // All control points have u = 0.25, so the curve is a straight line and its two end points
  // suffice. The conversion also puts ctol back to -1, its unset value.
  const pcurve& flat = *lp->coedges[0]->p_curve;
  EXPECT_EQ(flat.type, pcurve::k_polyline);
  EXPECT_EQ(flat.pnts, (std::vector<double>{0.25, 0, 0.25, 1}));
  EXPECT_EQ(flat.ctol, -1.0);
  // A curve of order two is its own control polygon, so the control points become the polyline
  // unchanged.
  const pcurve& linear = *lp->coedges[1]->p_curve;
  EXPECT_EQ(linear.type, pcurve::k_polyline);
  EXPECT_EQ(linear.pnts, (std::vector<double>{0, 0, 1, 0.5, 0, 1}));
  // Order three with both coordinates varying stays a spline and keeps its options. The end value
  // is marked as given by its flag.
  const pcurve& curved = *lp->coedges[2]->p_curve;
  ASSERT_EQ(curved.type, pcurve::k_bspline);
  EXPECT_EQ(curved.ctol, 1e-7);
  EXPECT_EQ(curved.flags, pcurve::k_use_end);
  EXPECT_EQ(curved.end, 0.75);
}

// In the first curve the scan stops at the bad tolerance, so the use_start after it sets no flag
// and ctol stays at -1. The numeric lines follow separately, which is why the spline can still be
// read.
TEST_F(TrimLoops, BadPcurveOptionsEndTheListAndTheSplineIsStillRead) {
  std::unique_ptr<loop> lp = read_loop_text(
      "loop n_curves 2\n"
      "bspline ctol x use_start 0.5\n3,3,0\n0,0,0,1,1,1\n0,0\n1,0.5\n0,1\n"
      "bspline frob 2\n3,3,0\n0,0,0,1,1,1\n0,0\n1,0.5\n0,1\n");
  ASSERT_NE(lp, nullptr) << g_out;
  EXPECT_NE(g_out.find("error scanning bspline pcurve tolerance"), std::string::npos) << g_out;
  EXPECT_NE(g_out.find("unknown option frob"), std::string::npos) << g_out;
  ASSERT_EQ(lp->ncoedges(), 2);
  EXPECT_EQ(lp->coedges[0]->p_curve->flags, 0u);
  EXPECT_EQ(lp->coedges[0]->p_curve->ctol, -1.0);
}

// Writing, reading and writing again must give the same text, which compares every number at the
// written precision. Seven knots go out as a line of five and a line of two, although they came in
// on one line.
TEST_F(TrimLoops, WrittenLoopsReadBackToFourteenDigits) {
  const std::string text =
      "loop n_curves 3\n"
      "coedge vertex Q\nnull_pcurve\n"
      "polyline n_points 3\n0.12345678901234,1\n2,0.5\n3,3\n"
      "bspline ctol 1.2345678901234e-07 use_end 0.123456789\n4,3,0\n0,0,0,0.5,1,1,1\n"
      "0,0\n1,0.5\n0,1\n0.3333333333333,2\n";
  std::unique_ptr<loop> lp = read_loop_text(text);
  ASSERT_NE(lp, nullptr) << g_out;
  const std::string out = write_loop_text(*lp);
  EXPECT_NE(out.find("coedge vertex Q\nnull_pcurve\n"), std::string::npos) << out;
  EXPECT_NE(out.find("polyline n_points 3\n0.12345678901234,1\n"), std::string::npos) << out;
  // Tolerance and end keep their digits; only the flag that is set is written.
  EXPECT_NE(out.find("bspline ctol 1.2345678901234e-07 use_end 0.123456789\n4,3,0\n0,0,0,0.5,1\n1,1\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("use_start"), std::string::npos);
  std::unique_ptr<loop> back = read_loop_text(out);
  ASSERT_NE(back, nullptr) << g_out;
  EXPECT_EQ(write_loop_text(*back), out);
  EXPECT_EQ(back->coedges[2]->p_curve->ctol, 1.2345678901234e-07);
  // Old formats have no spline pcurves: the points of the last approximation stand for it.
  EXPECT_EQ(write_loop_text(*back, 40).find("bspline"), std::string::npos);
}

// The point has to exist before the loop is read, since the coedge gets a curve with this point at
// both ends. Sense -1 sets it apart from the two travel directions 0 and 1.
TEST_F(TrimLoops, VertexCoedgesWithoutPcurveLieOnADegenerateCurveAtThePoint) {
  const double at[3] = {1, 2, 3};
  const int p = pj_new_pre_point(at, 0, "P", -1);
  ASSERT_GE(p, 0);
  std::unique_ptr<loop> lp = read_loop_text("loop n_curves 1\ncoedge vertex P\nnull_pcurve\n");
  ASSERT_NE(lp, nullptr) << g_out;
  const coedge& c = *lp->coedges[0];
  ASSERT_NE(c.curve, nullptr);
  EXPECT_EQ(c.sense, -1);
  // Only the first 11 characters are compared, so the name may carry a suffix.
  EXPECT_EQ(std::strncmp(c.curve->name, "degen_curve", 11), 0) << c.curve->name;
  EXPECT_EQ(c.curve->ends[0], pj_pre_point(p));
  EXPECT_EQ(c.curve->ends[1], pj_pre_point(p));
  // The writer names the vertex through the curve's end.
  EXPECT_NE(write_loop_text(*lp).find("coedge vertex P\n"), std::string::npos);
}

// A loop of zero coedges is accepted, and the second entry of the good text proves it. In the bad
// text the second loop starts with a point count instead, which fails the whole call, as does a
// negative loop count.
TEST_F(TrimLoops, FaceLoopsMustStartWithALoopLine) {
  text_stream good("loop n_curves 1\npolyline n_points 2\n0 0\n1 1\nloop n_curves 0\n");
  FileDataSupply s1(good.f);
  loop_list loops;
  EXPECT_EQ(read_face_loops(2, &s1, 1, nullptr, capture, &loops), 0) << g_out;
  EXPECT_EQ(loops.size(), 2u);
  text_stream bad("loop n_curves 0\n4\n0 0 1 0 1 1 0 1\n");
  FileDataSupply s2(bad.f);
  loop_list none;
  g_out.clear();
  EXPECT_EQ(read_face_loops(2, &s2, 1, nullptr, capture, &none), -1);
  EXPECT_NE(g_out.find("expected \"loop\""), std::string::npos) << g_out;
  EXPECT_EQ(read_face_loops(-1, &s2, 1, nullptr, capture, &none), -1);
}

TEST_F(TrimLoops, PointLoopsAndCopiesKeepPointsAndDropOptions) {
  text_stream s("0 0 1 0 1 1\n");
  FileDataSupply supply(s.f);
  // Bare coordinate pairs become one polyline coedge. The three points stay three: the first is
  // not repeated to close the loop.
  std::unique_ptr<loop> pl = read_point_loop(3, &supply, 1);
  ASSERT_NE(pl, nullptr);
  ASSERT_EQ(pl->ncoedges(), 1);
  EXPECT_EQ(pl->coedges[0]->p_curve->npnts(), 3);

  loop_list src;
  src.push_back(read_loop_text(
      "loop n_curves 2\ncoedge 3dcurve - c1\nbspline ctol 1e-7\n3,3,0\n0,0,0,1,1,1\n0,0\n1,0.5\n0,1\n"
      "polyline n_points 2\n0 0\n1 1\n"));
  // A null entry must keep its place in the copy, so that loop indices still match.
  src.emplace_back();
  ASSERT_NE(src[0], nullptr) << g_out;
  // Approximate the spline first, so that the comparison of copied points below works on a real
  // list.
  ASSERT_EQ(bspline_pcurve::make_points(*src[0]->coedges[0]->p_curve, 1e-3), 0);
  EXPECT_GT(src[0]->coedges[0]->p_curve->npnts(), 2);
  loop_list copy = surface_copy_loops(src, nullptr);
  ASSERT_EQ(copy.size(), 2u);
  EXPECT_EQ(copy[1], nullptr);
  ASSERT_NE(copy[0], nullptr);
  const coedge& c = *copy[0]->coedges[0];
  EXPECT_EQ(c.lp, copy[0].get());
  EXPECT_EQ(c.sense, 1);
  EXPECT_EQ(c.curve_name, "c1");
  ASSERT_NE(c.p_curve->spline, nullptr);
  // The copy needs a spline of its own, because both loop lists own their contents. The points are
  // copied too, but ctol returns from 1e-7 to -1.
  EXPECT_NE(c.p_curve->spline.get(), src[0]->coedges[0]->p_curve->spline.get());
  EXPECT_EQ(c.p_curve->pnts, src[0]->coedges[0]->p_curve->pnts);
  EXPECT_EQ(c.p_curve->ctol, -1.0);
  EXPECT_EQ(c.p_curve->tolerance, -1.0);
}

TEST_F(TrimLoops, CurveNamesResolveToModelCurvesWhenWritten) {
  const std::string curve =
      "define_curve name L\nunstruct_curve n_points 2 n_edges 1\n0 0 0\n1 0 0\n0 1\n";
  // The cast is sound because a stream opened with "r" does not write to the buffer.
  FILE* f = fmemopen(const_cast<char*>(curve.data()), curve.size(), "r");
  ASSERT_EQ(read_model_stream(f, 0.001f, 0, 0, capture), 0) << g_out;
  std::fclose(f);
  const int id = pj_curve_index("L");
  ASSERT_GE(id, 0);
  std::unique_ptr<loop> lp = read_loop_text(
      "loop n_curves 2\ncoedge 3dcurve - L\nnull_pcurve\ncoedge 3dcurve gone\nnull_pcurve\n");
  ASSERT_NE(lp, nullptr) << g_out;
  // Write first: the curve pointers are checked after the writer has had the chance to resolve the
  // names. The unresolved name does not reach the output, so reading this text back could not
  // recover it.
  const std::string out = write_loop_text(*lp);
  EXPECT_EQ(lp->coedges[0]->curve, pj_curve(id));
  // A name no curve has leaves the coedge without curve, written as a bare coedge line.
  EXPECT_EQ(lp->coedges[1]->curve, nullptr);
  EXPECT_EQ(out, "loop n_curves 2\ncoedge 3dcurve - L\nnull_pcurve\ncoedge\nnull_pcurve\n");
}

TEST_F(TrimLoops, PruningDropsUnusableCoedgesRepeatedSingleLoopsAndEmptyLoops) {
  const std::string curves =
      "define_curve name A\nunstruct_curve n_points 2 n_edges 1\n0 0 0\n1 0 0\n0 1\n"
      "define_curve name B\nunstruct_curve n_points 2 n_edges 1\n1 0 0\n1 1 0\n0 1\n";
  FILE* f = fmemopen(const_cast<char*>(curves.data()), curves.size(), "r");
  ASSERT_EQ(read_model_stream(f, 0.001f, 0, 0, capture), 0) << g_out;
  std::fclose(f);
  // Reads loops until the text ends. Each read_trim_loop call consumes its own coedge lines, so
  // the next line read here is again a "loop" line.
  auto make = [](const std::string& text) {
    loop_list l;
    text_stream s(text);
    FileDataSupply supply(s.f);
    char line[1024];
    char* words[32];
    while (supply.read_line(line, sizeof line)) {
      const int n = break_line(line, words, 32);
      l.push_back(read_trim_loop(n, words, &supply, 1, nullptr, capture));
    }
    return l;
  };
  // B-spline data keep coedges with a pcurve or an existing curve.
  loop_list a = make(
      "loop n_curves 3\ncoedge 3dcurve A\nnull_pcurve\ncoedge 3dcurve gone\nnull_pcurve\n"
      "coedge 3dcurve gone\npolyline n_points 2\n0 0\n1 1\n"
      "loop n_curves 1\ncoedge 3dcurve B\nnull_pcurve\n"
      "loop n_curves 1\ncoedge 3dcurve B\nnull_pcurve\n"
      "loop n_curves 1\ncoedge 3dcurve gone\nnull_pcurve\n");
  ASSERT_EQ(a.size(), 4u);
  // Loop 0 loses its middle coedge, which has neither pcurve nor existing curve. Loop 2 repeats
  // the single curve of loop 1, and loop 3 is left empty, so loops 0 and 1 remain.
  EXPECT_EQ(prune_trim_loops(a, 1), 2);
  ASSERT_EQ(a[0]->ncoedges(), 2);
  EXPECT_EQ(a[0]->coedges[0]->curve, pj_curve(pj_curve_index("A")));
  // The last coedge moved into the dropped one's place.
  EXPECT_NE(a[0]->coedges[1]->p_curve, nullptr);
  // The name may sit on the coedge or, once linked, on the curve, so take whichever holds it.
  EXPECT_EQ(a[1]->coedges[0]->curve_name.empty() ? a[1]->coedges[0]->curve->name : a[1]->coedges[0]->curve_name,
            std::string("B"));
  // Triangulated data keep any coedge that names a curve.
  loop_list b = make("loop n_curves 2\ncoedge 3dcurve gone\nnull_pcurve\ncoedge\nnull_pcurve\n");
  // With flag 0 the name "gone" is enough to keep a coedge although no such curve exists; only the
  // nameless one is dropped.
  EXPECT_EQ(prune_trim_loops(b, 0), 1);
  EXPECT_EQ(b[0]->ncoedges(), 1);
  // Out along A and B and back is no loop: its curves become embedded curves.
  loop_list c = make(
      "loop n_curves 4\ncoedge 3dcurve B\nnull_pcurve\ncoedge 3dcurve - B\nnull_pcurve\n"
      "coedge 3dcurve - A\nnull_pcurve\ncoedge 3dcurve A\nnull_pcurve\n"
      "loop n_curves 2\ncoedge 3dcurve A\nnull_pcurve\ncoedge 3dcurve B\nnull_pcurve\n");
  std::vector<int> embedded;
  // The first loop runs each curve once each way, B, -B, -A, A, and is removed. Each curve is
  // listed once, in the order first met. The loop A, B does not retrace itself and stays.
  remove_there_and_back_loops(c, &embedded);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(embedded, (std::vector<int>{pj_curve_index("B"), pj_curve_index("A")}));
}

// Four prescribed corners P0..P3 of a unit square, its edges e0..e3 (e_k from P_k to P_k+1) and a
// spare curve x from P1 away to P4; a triangulated square carries the loops.
class LoopRepair : public FreshModelTest {
 protected:
  // The points come first because each curve is tied to two of them by index. Junctions are later
  // compared through these shared end points, so every curve end has to be set.
  void SetUp() override {
    FreshModelTest::SetUp();
    const double c[5][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}};
    for (int k = 0; k < 5; ++k) p_[k] = pj_new_pre_point(c[k], 0, ("P" + std::to_string(k)).c_str(), -1);
    auto edge = [&](const char* name, int a, int b) {
      const float pts[6] = {float(c[a][0]), float(c[a][1]), 0, float(c[b][0]), float(c[b][1]), 0};
      const int seg[2] = {0, 1};
      const int id = define_mesh_curve(name, 0, 2, 1, pts, seg, 0);
      EXPECT_EQ(pj_set_curve_end(id, 0, p_[a]), 0);
      EXPECT_EQ(pj_set_curve_end(id, 1, p_[b]), 0);
      return id;
    };
    for (int k = 0; k < 4; ++k) e_[k] = edge(("e" + std::to_string(k)).c_str(), k, (k + 1) % 4);
    x_ = edge("x", 1, 4);
    const std::string sq =
        "define_surface name sq family W\nunstruct_mesh n_points 4 n_triangles 2\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n0 1 2\n0 2 3\n";
    set_triangulation_tolerance(0.001f, 1);
    FILE* f = fmemopen(const_cast<char*>(sq.data()), sq.size(), "r");
    ASSERT_EQ(read_model_stream(f, 0.001f, 0, 0, capture), 0) << g_out;
    std::fclose(f);
    s_ = pj_surface(pj_surface_index("sq"));
  }
  // Loops of (curve, sense) pairs.
  void set(const std::vector<std::vector<std::pair<int, int>>>& layout) {
    // Builds the loops and hands them to the surface, replacing its earlier ones. Loops and
    // coedges live on the heap, so the lp pointers and the curve links stay valid while the
    // vectors grow and the owners move.
    loop_list loops;
    for (const auto& ls : layout) {
      loops.push_back(std::make_unique<loop>());
      for (auto [curve, sense] : ls) {
        auto c = std::make_unique<coedge>();
        c->sense = sense;
        c->lp = loops.back().get();
        coedge_link_curve(*c, pj_curve(curve));
        loops.back()->coedges.push_back(std::move(c));
      }
    }
    surface_set_loops(s_, std::move(loops));
  }
  // Returns loop 0 in the form that set() takes, so layouts compare directly. Every coedge must
  // have a curve.
  std::vector<std::pair<int, int>> first_loop() const {
    std::vector<std::pair<int, int>> out;
    for (const auto& c : s_->loops[0]->coedges) out.emplace_back(c->curve->id, c->sense);
    return out;
  }
  int p_[5], e_[4], x_;
  surface_record* s_ = nullptr;
};

// Sense 1 runs e1 from P2 to P1, so it fits neither e0, which ends at P1, nor e2, which starts at
// P2. One flip mends both junctions.
TEST_F(LoopRepair, AWrongWayCoedgeIsFlippedInOnePass) {
  set({{{e_[0], 0}, {e_[1], 1}, {e_[2], 0}, {e_[3], 0}}});
  int broken = 0;
  EXPECT_EQ(surface_repair_loops_pass(s_, capture, 0, &broken), 1);
  // The pass reports the break it met even though it mended it; only a second pass shows 0.
  EXPECT_EQ(broken, 1);
  EXPECT_EQ(first_loop()[1], std::make_pair(e_[1], 0));
  EXPECT_EQ(surface_repair_loops_pass(s_, capture, 0, &broken), 0);
  EXPECT_EQ(broken, 0);
}

// x leads from P1 to P4, where nothing continues, while e0 ends at P1 just where e1 starts.
TEST_F(LoopRepair, ACoedgeItsNeighboursJoinWithoutIsRemoved) {
  set({{{e_[0], 0}, {x_, 0}, {e_[1], 0}, {e_[2], 0}, {e_[3], 0}}});
  g_out.clear();
  pj_repair_model_loops(capture, 1);
  EXPECT_EQ(g_out, "curve x of surface sq seems unnecessary, removing\n");
  EXPECT_EQ(first_loop(), (std::vector<std::pair<int, int>>{{e_[0], 0}, {e_[1], 0}, {e_[2], 0}, {e_[3], 0}}));
  // The removed coedge must also leave the curve's own list, or the curve would still refer to it.
  EXPECT_EQ(pj_curve(x_)->coedges, nullptr);
}

// The gap between e0, ending at P1, and e2, starting at P2, is exactly e1. The other loop holds it
// with sense 1, so it is turned to sense 0 on the way. That loop is then empty and disappears.
TEST_F(LoopRepair, AMissingCoedgeIsTakenFromAOneCoedgeLoopBehind) {
  set({{{e_[0], 0}, {e_[2], 0}, {e_[3], 0}}, {{e_[1], 1}}});
  g_out.clear();
  pj_repair_model_loops(capture, 1);
  EXPECT_EQ(g_out, "missing coedge curve e1 in surface sq found in another loop\n");
  ASSERT_EQ(s_->n_loops, 1);
  EXPECT_EQ(first_loop(), (std::vector<std::pair<int, int>>{{e_[0], 0}, {e_[1], 0}, {e_[2], 0}, {e_[3], 0}}));
  // The moved coedge has to point at its new loop, since the old one is gone.
  EXPECT_EQ(s_->loops[0]->coedges[1]->lp, s_->loops[0]);
  // A junction nothing mends is reported with the report flag.
  set({{{e_[0], 0}, {e_[2], 0}, {e_[3], 0}}});
  g_out.clear();
  pj_repair_model_loops(capture, 1);
  EXPECT_NE(g_out.find("problems with coedge curve e0 of surface sq\n"), std::string::npos) << g_out;
  EXPECT_NE(g_out.find("problems with surface sq could not be fixed\n"), std::string::npos) << g_out;
}


// Every loop of the surface meets itself at each junction and its coedges point back at it.
void expect_closed_loops(const surface_record* s) {
  // A coedge is travelled from ends[sense] to ends[1 - sense], so with sense 0 it leaves ends[0]
  // and arrives at ends[1]. The modulo joins the last coedge to the first; a single coedge is
  // compared with itself and must be a closed curve.
  for (int li = 0; li < s->n_loops; ++li) {
    const loop* l = s->loops[li];
    ASSERT_NE(l, nullptr);
    const int n = l->ncoedges();
    for (int k = 0; k < n; ++k) {
      const coedge& a = *l->coedges[static_cast<size_t>(k)];
      const coedge& b = *l->coedges[static_cast<size_t>((k + 1) % n)];
      EXPECT_EQ(a.lp, l);
      EXPECT_EQ(a.curve->ends[1 - a.sense], b.curve->ends[b.sense]) << "loop " << li << " at coedge " << k;
    }
  }
}

TEST_F(LoopRepair, ALoopRoundTwoClosedChainsBecomesTwoLoopsWhenTheModelIsFinished) {
  // The square, then out along x and back: two chains touching at P1, after a third loop.
  set({{{e_[0], 0}, {e_[1], 0}, {e_[2], 0}, {e_[3], 0}, {x_, 0}, {x_, 1}}, {{x_, 1}, {x_, 0}}});
  g_out.clear();
  // Finishing the model has to trigger the split. The breaks are e3 to x, P0 against P1, and x
  // back to e0, P1 against P0; cutting at both leaves two chains that close on themselves.
  ASSERT_EQ(pj_finish_model(0.0f, capture, 0), 0);
  EXPECT_EQ(g_out, "splitting loop 0 of surface sq into 2 loops\n");
  ASSERT_EQ(s_->n_loops, 3);
  EXPECT_EQ(first_loop(), (std::vector<std::pair<int, int>>{{e_[0], 0}, {e_[1], 0}, {e_[2], 0}, {e_[3], 0}}));
  ASSERT_EQ(s_->loops[1]->ncoedges(), 2);
  EXPECT_EQ(s_->loops[1]->coedges[0]->curve->id, x_);
  EXPECT_EQ(s_->loops[1]->coedges[1]->sense, 1);
  // A loop made by the split must know its surface as the original does.
  EXPECT_EQ(s_->loops[1]->surface, s_->loops[0]->surface);
  ASSERT_EQ(s_->loops[2]->ncoedges(), 2);  // the later loop moved up behind the new one
  EXPECT_EQ(s_->loops[2]->coedges[0]->sense, 1);
  expect_closed_loops(s_);
}

TEST_F(LoopRepair, ChainsStartingPartWayRoundTheLoopAreSplitOutWhole) {
  // Starts inside the square: e2 e3 | x -x | e0 e1 -> the square's chain wraps past the loop's end.
  set({{{e_[2], 0}, {e_[3], 0}, {x_, 0}, {x_, 1}, {e_[0], 0}, {e_[1], 0}}});
  g_out.clear();
  surface_split_loops(s_, capture, 1);
  ASSERT_EQ(s_->n_loops, 2);
  // The order of the two loops is left open. Six coedges in total and closed loops show that
  // nothing was lost and that e0 e1 joined e2 e3 at P2.
  EXPECT_EQ(s_->loops[0]->ncoedges() + s_->loops[1]->ncoedges(), 6);
  expect_closed_loops(s_);
}

TEST_F(LoopRepair, BreaksThatDoNotChainUpLeaveTheLoop) {
  // e0 then e2: the ends P1/P2 and P3/P0 cannot close two chains.
  set({{{e_[0], 0}, {e_[2], 0}}});
  g_out.clear();
  // The last argument turns the message on. The same loop serves both calls because a failed split
  // leaves it as it was.
  surface_split_loops(s_, capture, 0);
  EXPECT_EQ(g_out, "");
  surface_split_loops(s_, capture, 1);
  EXPECT_EQ(g_out, "curve ends don't match and can't be fixed, for surface sq\n");
  ASSERT_EQ(s_->n_loops, 1);
  EXPECT_EQ(first_loop(), (std::vector<std::pair<int, int>>{{e_[0], 0}, {e_[2], 0}}));
}

// e0 e1 e2 breaks only between P3 and P0, so there is no second place to cut. Alternating e0 and
// e2 breaks at all six junctions, one above the limit of five. Both stay silent although reporting
// is on.
TEST_F(LoopRepair, OneBreakOrMoreThanFiveLeaveTheLoopWithoutAMessage) {
  struct case_t {
    const char* what;
    std::vector<std::pair<int, int>> coedges;
  };
  const case_t cases[] = {
      {"one break", {{e_[0], 0}, {e_[1], 0}, {e_[2], 0}}},
      {"six breaks", {{e_[0], 0}, {e_[2], 0}, {e_[0], 0}, {e_[2], 0}, {e_[0], 0}, {e_[2], 0}}},
  };
  for (const case_t& c : cases) {
    set({c.coedges});
    g_out.clear();
    surface_split_loops(s_, capture, 1);
    EXPECT_EQ(g_out, "") << c.what;
    EXPECT_EQ(s_->n_loops, 1) << c.what;
    EXPECT_EQ(first_loop(), c.coedges) << c.what;
  }
}

}  // namespace
}  // namespace gridbrick
