// Embedding curves and points, and the cut of a triangulated surface along the curves of its loops:
// a curve across a trimmed plate gets a loop with its (u,v) polyline and the plate then regularises
// into two pieces; a triangulated square cut along a mesh curve gives two pieces that both hold it;
// lone points become one-point curves; straight points of a mesh curve go with their sizes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "geometry/curve.h"
#include "geometry/embed.h"
#include "geometry/pre_point.h"
#include "geometry/proj_malloc.h"
#include "geometry/regularize_surface.h"
#include "geometry/surface.h"
#include "geometry/trim_loop.h"
#include "geometry/trim_setup.h"
#include "geometry/unstruct_split.h"

#include "model_test_support.h"

namespace gridbrick {
namespace {

// Puts one tolerance line in front of each model text; its 0.001 is the same tolerance the tests
// hand to the embedding calls.
class Embed : public FreshModelTest {
 protected:
  // Reading adds to the model already there: the first test reads a second curve later and still
  // uses the plate from its first read.
  int read_text(const std::string& text) {
    return read_model_text(scratch_, "set_triangulation_tolerance 0.001\n" + text);
  }
  scratch_directory scratch_{"gb_embed"};
};

// A flat unit square whose (u,v) equal (x,y). Its trim loop has six segments, not four, because
// the bottom and top sides are broken at u = 0.5. That gives the loop a vertex at (0.5, 0) and at
// (0.5, 1), just where the curve of the first test ends.
const char* k_plate =
    "define_surface name plate\ntrim_surface n_loops 1\nloop n_curves 6\n"
    "polyline n_points 2\n0 0\n0.5 0\npolyline n_points 2\n0.5 0\n1 0\npolyline n_points 2\n1 0\n1 1\n"
    "polyline n_points 2\n1 1\n0.5 1\npolyline n_points 2\n0.5 1\n0 1\npolyline n_points 2\n0 1\n0 0\n"
    "bspline\n2,2,2,2,0\n0,0,1,1\n0,0,1,1\n0,0,0\n1,0,0\n0,1,0\n1,1,0\n";

// Writes an open chain in which point k is joined to k + 1. Nine floats give 3 points and 2 edges.
// The list needs whole triples and at least one point, as the counts are unsigned and 0 - 1 would
// wrap.
std::string curve_text(const char* name, const std::vector<float>& pts) {
  std::string s = std::string("define_curve name ") + name + "\nunstruct_curve n_points " +
                  std::to_string(pts.size() / 3) + " n_edges " + std::to_string(pts.size() / 3 - 1) + "\n";
  for (size_t k = 0; k < pts.size(); k += 3)
    s += std::to_string(pts[k]) + " " + std::to_string(pts[k + 1]) + " " + std::to_string(pts[k + 2]) + "\n";
  // Comparing k + 1 with the point count avoids subtracting from an unsigned number; three points
  // give k = 0 and 1.
  for (size_t k = 0; k + 1 < pts.size() / 3; ++k) s += std::to_string(k) + " " + std::to_string(k + 1) + "\n";
  return s;
}

TEST_F(Embed, CurveAcrossATrimmedPlateSplitsItOnRegularising) {
  ASSERT_EQ(read_text(std::string(k_plate) + curve_text("cut", {0.5f, 0, 0, 0.5f, 0.5f, 0, 0.5f, 1, 0})), 0) << g_out;
  const int plate = pj_surface_index("plate"), cut = pj_curve_index("cut");
  surface_record* s = pj_surface(plate);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->n_loops, 1);
  EXPECT_EQ(embed_curve_in_surface(cut, plate, 0.001f, capture), 0) << g_out;
  // The trim loop stays first and the embedded curve is added behind it as loop 1.
  ASSERT_EQ(s->n_loops, 2);
  const loop& lp = *s->loops[1];
  EXPECT_EQ(lp.first_word, 0);
  ASSERT_EQ(lp.ncoedges(), 1);
  EXPECT_EQ(lp.coedges[0]->curve, pj_curve(cut));
  const pcurve& pc = *lp.coedges[0]->p_curve;
  ASSERT_GE(pc.npnts(), 2);
  // The polyline holds u, v pairs, so index 2k is u. The curve runs along x = 0.5, which must give
  // u = 0.5 at each point, however many points the projection puts in.
  for (int k = 0; k < pc.npnts(); ++k) EXPECT_NEAR(pc.pnts[2 * static_cast<size_t>(k)], 0.5, 1e-5);
  // First v is 0 and last v is 1: the polyline reaches both sides of the plate and runs in the
  // direction of the curve.
  EXPECT_NEAR(pc.pnts[1], 0.0, 1e-5);
  EXPECT_NEAR(pc.pnts.back(), 1.0, 1e-5);
  g_out.clear();
  regularize_surface(s, capture, 0.001f, nullptr, 1);
  // One piece keeps the name of the plate, and only the other gets a new one.
  EXPECT_EQ(g_out, "splitting plate into plate and plate.cut.0\n");
  EXPECT_GE(pj_surface_index("plate.cut.0"), 0);
  // A curve off the plate is not embedded.
  ASSERT_EQ(read_text(curve_text("above", {0.2f, 0.2f, 0.5f, 0.8f, 0.2f, 0.5f})), 0) << g_out;
  // The new curve floats at z = 0.5, far more than the tolerance from the plate. The call returns
  // 0 in this case as well as on success, so the loop count is what tells them apart.
  const int n_loops = pj_surface(plate)->n_loops;
  EXPECT_EQ(embed_curve_in_surface(pj_curve_index("above"), plate, 0.001f, capture), 0);
  EXPECT_EQ(pj_surface(plate)->n_loops, n_loops);
}

// A 2 x 2 square of unit cells, two triangles each, in the plane z = 0.
std::string square() {
  // Nine points, numbered row by row: point (i, j) has index 3j + i.
  std::string s = "define_surface name sq\nunstruct_mesh n_points 9 n_triangles 8\n";
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) s += std::to_string(i) + " " + std::to_string(j) + " 0\n";
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i) {
      // Corners of the cell, anticlockwise from its lower left. For i = 1, j = 0 they are 1, 2, 5,
      // 4, giving triangles 1 2 5 and 1 5 4, which share the diagonal 1-5.
      const int a = 3 * j + i, b = a + 1, c = a + 4, d = a + 3;
      s += std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + "\n" + std::to_string(a) + " " +
           std::to_string(c) + " " + std::to_string(d) + "\n";
    }
  return s;
}

TEST_F(Embed, TriangulatedSquareCutAlongItsLoopCurve) {
  // The curve runs up x = 1 through points 1, 4 and 7 of the square, so both its edges are sides
  // of cells and no triangle has to be divided.
  ASSERT_EQ(read_text(square() + curve_text("m", {1, 0, 0, 1, 1, 0, 1, 2, 0})), 0) << g_out;
  surface_record* s = pj_surface(pj_surface_index("sq"));
  const int m = pj_curve_index("m");
  // The curve's points and edges are in the triangulation already: only its loop is added.
  EXPECT_EQ(embed_curve_in_surface(m, s->id, 0.001f, capture), 0) << g_out;
  ASSERT_EQ(s->n_loops, 1);
  g_out.clear();
  split_surface_along_curves(s, capture, 0);
  EXPECT_EQ(g_out, "spliting sq into sq.cut.0 and sq.cut.1\n");
  // The old surface has left the model, so s must not be used from here on.
  EXPECT_EQ(pj_surface_index("sq"), -1);
  for (const char* piece : {"sq.cut.0", "sq.cut.1"}) {
    surface_record* p = pj_surface(pj_surface_index(piece));
    ASSERT_NE(p, nullptr) << piece;
    // The line x = 1 has two cells on each side, that is four of the eight triangles.
    EXPECT_EQ(static_cast<unstruct_surface*>(p)->n_tris(), 4) << piece;
    bool holds = false;
    // Both pieces border the cut, so the curve has to turn up in a loop of each, not just in the
    // first piece.
    for (int i = 0; i < p->n_loops; ++i)
      for (const auto& e : p->loops[i]->coedges) holds = holds || e->curve == pj_curve(m);
    EXPECT_TRUE(holds) << piece;
  }
}

TEST_F(Embed, SurfaceTheCurveDoesNotSeparateStaysWhole) {
  // This curve stops at the centre of the square. The triangles left and right of it are still
  // joined through the upper row of cells, so there is nothing to separate.
  ASSERT_EQ(read_text(square() + curve_text("half", {1, 0, 0, 1, 1, 0})), 0) << g_out;
  surface_record* s = pj_surface(pj_surface_index("sq"));
  // Taken before the split, so that the loop below can look at slots added during the attempt: the
  // count may grow, but those slots must be empty.
  const int n = pj_n_surfaces();
  ASSERT_EQ(embed_curve_in_surface(pj_curve_index("half"), s->id, 0.001f, capture), 0);
  g_out.clear();
  split_surface_along_curves(s, capture, 0);
  EXPECT_EQ(g_out, "");
  EXPECT_NE(pj_surface(pj_surface_index("sq")), nullptr);
  for (int i = n; i < pj_n_surfaces(); ++i) EXPECT_EQ(pj_surface(i), nullptr);
  int first = -1;
  const int curve = pj_curve_index("half");
  // The call that takes a list of curves reports the same outcome by returning 0.
  EXPECT_EQ(split_surface_by_curves(s->id, 1, "piece", 3, 1, &curve, &first), 0);
}

TEST_F(Embed, LonePointBecomesAOnePointCurveOnce) {
  // P lies on the plate; FAR has the same x and y but is 5 above it, so it projects well and fails
  // on distance alone.
  ASSERT_EQ(read_text(std::string(k_plate) + "prescribed_point 0.3 0.4 0 name P\n" +
                      "prescribed_point 0.3 0.4 5 name FAR\n"),
            0)
      << g_out;
  surface_record* s = pj_surface(pj_surface_index("plate"));
  pre_point* p = pj_pre_point(pj_pre_point_index("P"));
  ASSERT_NE(p, nullptr);
  const int loops = s->n_loops;
  EXPECT_EQ(embed_point_as_degenerate_curve(pj_pre_point(pj_pre_point_index("FAR")), s, 0.001f, capture), 0);
  EXPECT_EQ(s->n_loops, loops);
  EXPECT_EQ(embed_point_as_degenerate_curve(p, s, 0.001f, capture), 0);
  // The return value is 0 for both FAR and P, so only the extra loop shows that P was embedded.
  ASSERT_EQ(s->n_loops, loops + 1);
  const curve_record* c = s->loops[loops]->coedges[0]->curve;
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(std::string(c->name).rfind("degen_curve", 0), 0u) << c->name;
  // Both ends are the same prescribed point, which is how a curve of one point is tied to it.
  EXPECT_EQ(c->ends[0], p);
  EXPECT_EQ(c->ends[1], p);
  EXPECT_EQ(c->dormant, 1);
  EXPECT_NEAR(s->loops[loops]->coedges[0]->p_curve->pnts[0], 0.3, 1e-5);
  // Already there: nothing more.
  EXPECT_EQ(embed_point_as_degenerate_curve(p, s, 0.001f, capture), 0);
  // A second call finds the point in the loops and must not add a duplicate.
  EXPECT_EQ(s->n_loops, loops + 1);
}

TEST_F(Embed, StraightPointsGoWithTheirSizes) {
  // Three points along x and then a right-angled turn at (2, 0, 0) up to (2, 1, 0).
  ASSERT_EQ(read_text(curve_text("line", {0, 0, 0, 1, 0, 0, 2, 0, 0, 2, 1, 0})), 0) << g_out;
  auto* c = static_cast<mesh_curve*>(pj_curve(pj_curve_index("line")));
  ASSERT_NE(c, nullptr);
  c->sizearray = static_cast<float*>(proj_malloc(sizeof(float) * 4));
  // Sizes 10, 11, 12 and 13, one per point, so it can be seen which entry went.
  for (int i = 0; i < 4; ++i) c->sizearray[i] = 10.0f + static_cast<float>(i);
  simplify_curve_for_embedding(c, 0.001f, nullptr, 0);
  // (1, 0, 0) lies straight between its neighbours; the corner (2, 0, 0) stays.
  ASSERT_EQ(c->n_pnts, 3);
  EXPECT_EQ(c->n_edges(), 2);
  // Entry 3 is x of point 1, which is now the corner, formerly point 2.
  EXPECT_EQ(c->pnts[3], 2.0f);
  EXPECT_EQ(c->sizearray[0], 10.0f);
  // Size 11 left with its point. Had the sizes not been moved along with the points, the corner
  // would have 11 here.
  EXPECT_EQ(c->sizearray[1], 12.0f);
  EXPECT_EQ(c->sizearray[2], 13.0f);
  // On a triangulation that has the straight point as a vertex it stays.
  SetUp();
  // The row passes through vertices 3, 4 and 5 of the square. Its middle point is as straight as
  // the one dropped above, but removing it would leave an edge that skips vertex 4 of the
  // triangulation.
  ASSERT_EQ(read_text(square() + curve_text("row", {0, 1, 0, 1, 1, 0, 2, 1, 0})), 0) << g_out;
  auto* row = static_cast<mesh_curve*>(pj_curve(pj_curve_index("row")));
  simplify_curve_for_embedding(row, 0.001f, pj_surface(pj_surface_index("sq")), 0);
  EXPECT_EQ(row->n_pnts, 3);
}

}  // namespace
}  // namespace gridbrick
