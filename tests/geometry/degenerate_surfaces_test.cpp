// Degenerate and duplicate surfaces: a one-loop surface that folds back along its curves, the
// coverage test (no sample on the trimmed region proves nothing), and which of two coincident
// surfaces goes.
#include <gtest/gtest.h>

#include <string>

#include "geometry/curve.h"
#include "geometry/degenerate_surfaces.h"
#include "geometry/surface.h"
#include "geometry/trim_loop.h"

#include "model_test_support.h"

namespace gridbrick {
namespace {

class DegenerateSurfaces : public FreshModelTest {
 protected:
  int read_text(const std::string& text) {
    return read_model_text(scratch_, "set_triangulation_tolerance 0.001\n" + text);
  }
  scratch_directory scratch_{"gb_degenerate"};
};

std::string mesh_curve(const char* name, const char* a, const char* b) {
  return std::string("define_curve name ") + name + "\nunstruct_curve n_points 2 n_edges 1\n" + a + "\n" + b +
         "\n0 1\n";
}

std::string coedge_line(const char* curve, bool reversed, const char* pts) {
  return std::string("coedge 3dcurve ") + (reversed ? "- " : "") + curve + "\npolyline n_points 3\n" + pts;
}

// A plate of width `height` in y over the unit length in x, trimmed by one loop of four coedges
// on the curves a, b, c, d.
std::string plate_abcd(const char* name, const char* height) {
  std::string s = std::string("define_surface name ") + name + "\ntrim_surface n_loops 1\nloop n_curves 4\n";
  s += coedge_line("a", false, "0 0\n0.25 0\n0.5 0\n");
  s += coedge_line("b", false, "0.5 0\n1 0\n1 1\n");
  s += coedge_line("c", false, "1 1\n0.75 1\n0.5 1\n");
  s += coedge_line("d", false, "0.5 1\n0 1\n0 0\n");
  s += std::string("bspline\n2,2,2,2,0\n0,0,1,1\n0,0,1,1\n0,0,0\n1,0,0\n0,") + height + ",0\n1," + height + ",0\n";
  return s;
}

std::string curves() {
  return mesh_curve("a", "0 0 0", "0.5 0 0") + mesh_curve("b", "0.5 0 0", "1 0 0") +
         mesh_curve("c", "1 0.002 0", "0.5 0.002 0") + mesh_curve("d", "0.5 0.002 0", "0 0.002 0");
}

// Points the loop's coedges at the curves named, with the senses given: what merging the top
// curves into the bottom ones leaves behind.
void relink(surface_record* s, const char* const names[4], const bool reversed[4]) {
  for (int i = 0; i < 4; ++i) {
    coedge& c = *s->loops[0]->coedges[static_cast<size_t>(i)];
    coedge_detach_curve(c);
    coedge_link_curve(c, pj_curve(pj_curve_index(names[i])));
    c.sense = reversed[i] ? 1 : 0;
  }
}

TEST_F(DegenerateSurfaces, FoldedLoopWithinToleranceOfItsCurves) {
  const char* const abba[4] = {"a", "b", "b", "a"};
  const char* const abcd[4] = {"a", "b", "c", "d"};
  struct {
    const char* height;
    const char* const* names;
    bool senses[4];
    int degenerate;
  } cases[] = {
      {"0.002", abba, {false, false, true, true}, 1},    // a, b, b', a': folds back
      {"0.002", abba, {false, false, false, false}, 0},  // a, b, b, a: the same senses never fold
      {"0.002", abcd, {false, false, false, false}, 0},  // four curves: no fold
      {"1", abba, {false, false, true, true}, 0},        // folds, but most of the plate is far from a and b
  };
  for (const auto& c : cases) {
    SetUp();
    ASSERT_EQ(read_text(curves() + plate_abcd("p", c.height)), 0) << g_out;
    const int id = pj_surface_index("p");
    ASSERT_GE(id, 0);
    surface_record* s = pj_surface(id);
    ASSERT_EQ(s->n_loops, 1);
    ASSERT_EQ(s->loops[0]->ncoedges(), 4);
    relink(s, c.names, c.senses);
    EXPECT_EQ(surface_remove_if_degenerate(s, 0.01, capture, 0), c.degenerate) << c.height;
    if (c.degenerate) {
      // Disconnected: one curve-less loop along the trimmed region is left.
      ASSERT_NE(pj_surface(id), nullptr);
      ASSERT_EQ(s->n_loops, 1);
      ASSERT_EQ(s->loops[0]->ncoedges(), 1);
      EXPECT_EQ(s->loops[0]->coedges[0]->curve, nullptr);
      EXPECT_GT(s->loops[0]->coedges[0]->p_curve->npnts(), 3);
    }
  }
  // Deleting instead of disconnecting.
  SetUp();
  ASSERT_EQ(read_text(curves() + plate_abcd("p", "0.002")), 0) << g_out;
  const bool folded[4] = {false, false, true, true};
  relink(pj_surface(pj_surface_index("p")), abba, folded);
  EXPECT_EQ(surface_remove_if_degenerate(pj_surface(pj_surface_index("p")), 0.01, capture, 1), 1);
  EXPECT_EQ(pj_surface_index("p"), -1);
}

TEST_F(DegenerateSurfaces, SurfaceWithNoSampleOnItsTrimmedRegionIsNotCovered) {
  // A narrow frame round a large hole: the samples at the tenths of the grid's range all fall into
  // the hole, so the frame must not count as covered by a curve far away.
  ASSERT_EQ(read_text(mesh_curve("far", "0 50 0", "1 50 0") +
                      "define_surface name slit\ntrim_surface n_loops 2\nloop n_curves 1\n"
                      "polyline n_points 5\n0 0\n1 0\n1 1\n0 1\n0 0\nloop n_curves 1\n"
                      "polyline n_points 5\n0.04 0.04\n0.04 0.96\n0.96 0.96\n0.96 0.04\n0.04 0.04\n"
                      "bspline\n2,2,2,2,0\n0,0,1,1\n0,0,1,1\n0,0,0\n1,0,0\n0,1,0\n1,1,0\n"),
            0)
      << g_out;
  const int far = pj_curve_index("far");
  surface_record* s = pj_surface(pj_surface_index("slit"));
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->n_loops, 2);
  EXPECT_EQ(surface_covered_by(s, 1, 1, &far, 1.0), 0);
  EXPECT_EQ(surface_covered_by(s, 1, 1, &far, 100.0), 0);
}

std::string plate(const char* name, const char* z) {
  return std::string("define_surface") + (name ? std::string(" name ") + name : std::string()) +
         "\ntrim_surface n_loops 1\nloop n_curves 4\n" + coedge_line("e0", false, "0 0\n0.5 0\n1 0\n") +
         coedge_line("e1", false, "1 0\n1 0.5\n1 1\n") + coedge_line("e2", false, "1 1\n0.5 1\n0 1\n") +
         coedge_line("e3", false, "0 1\n0 0.5\n0 0\n") + "bspline\n2,2,2,2,0\n0,0,1,1\n0,0,1,1\n0,0," + z +
         "\n1,0," + z + "\n0,1," + z + "\n1,1," + z + "\n";
}

std::string square_curves() {
  return mesh_curve("e0", "0 0 0", "1 0 0") + mesh_curve("e1", "1 0 0", "1 1 0") + mesh_curve("e2", "1 1 0", "0 1 0") +
         mesh_curve("e3", "0 1 0", "0 0 0");
}

TEST_F(DegenerateSurfaces, CoincidentSurfacesWithEqualBoundariesLoseOne) {
  ASSERT_EQ(read_text(square_curves() + plate("first", "0") + plate("second", "0") + plate("apart", "0.5")), 0)
      << g_out;
  const int first = pj_surface_index("first"), second = pj_surface_index("second"), apart = pj_surface_index("apart");
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  ASSERT_GE(apart, 0);
  int flag = 7;
  // Same boundary but half a unit away: both stay.
  EXPECT_EQ(merge_surface_pair(first, apart, 0.01, capture, &flag), 0);
  EXPECT_EQ(flag, 0);
  // Both named and intact: the second goes.
  EXPECT_EQ(merge_surface_pair(first, second, 0.01, capture, &flag), 1);
  EXPECT_NE(pj_surface(first), nullptr);
  EXPECT_EQ(pj_surface(second), nullptr);
}

TEST_F(DegenerateSurfaces, PieceOfASplitSurfaceGoesBeforeAnIntactOne) {
  ASSERT_EQ(read_text(square_curves() + plate("first", "0") + plate("second", "0")), 0) << g_out;
  const int first = pj_surface_index("first"), second = pj_surface_index("second");
  pj_surface(first)->split_piece = 1;
  int count = 0, flag = 0;
  surface_merge_with_neighbours(pj_surface(second), 0.01, capture, &count, &flag);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(pj_surface(first), nullptr);
  EXPECT_NE(pj_surface(second), nullptr);
}

}  // namespace
}  // namespace gridbrick
