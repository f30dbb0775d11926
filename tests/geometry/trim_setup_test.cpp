// The set-up of trimmed B-spline surfaces after reading (orientation, the sliver test, chains,
// clamping), the tree of pieces built from the scanned grid, the triangles of the cut pieces and
// the traversal that hands them out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "geometry/param_surface.h"
#include "geometry/proj_malloc.h"
#include "geometry/projection.h"
#include "geometry/read_model.h"
#include "geometry/surface_interior.h"
#include "geometry/trim_setup.h"
#include "model_test_support.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {
namespace {

std::string fixture(const char* name) { return std::string(GB_TEST_DATA_DIR) + "/geodef/" + name; }

// The whole text of a fixture file.
std::string fixture_text(const char* name) {
  std::ifstream in(fixture(name));
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A polyline loop through the points (closed by repeating the first).
std::string polyline_loop(const std::vector<double>& uv) {
  std::string t = "loop n_curves 1\npolyline n_points " + std::to_string(uv.size() / 2 + 1) + "\n";
  for (size_t k = 0; k + 1 < uv.size(); k += 2) t += std::to_string(uv[k]) + " " + std::to_string(uv[k + 1]) + "\n";
  t += std::to_string(uv[0]) + " " + std::to_string(uv[1]) + "\n";
  return t;
}

// An order-2 plate over [0, nu] x [0, nv] with one knot interval per unit, as a spline block.
std::string plate_spline(int nu, int nv) {
  std::string t = "bspline\n" + std::to_string(nu + 1) + "," + std::to_string(nv + 1) + ",2,2,0\n";
  for (int d = 0; d < 2; ++d) {
    const int n = d ? nv : nu;
    t += "0";
    for (int k = 0; k <= n; ++k) t += "," + std::to_string(k);
    t += "," + std::to_string(n) + "\n";
  }
  for (int j = 0; j <= nv; ++j)
    for (int i = 0; i <= nu; ++i) t += std::to_string(i) + "," + std::to_string(j) + ",0\n";
  return t;
}

class TrimSetup : public FreshModelTest {
 protected:
  // Reads the model text; the reader's result, with everything printed in out_.
  int read_text(const std::string& text) {
    pj_delete_model(0);
    clear_family_table();
    set_triangulation_tolerance(0.0f, 1);
    g_out.clear();
    testing::internal::CaptureStdout();
    const int rc = read_model_text(dir_, text);
    out_ = testing::internal::GetCapturedStdout() + g_out;
    return rc;
  }
  int load(const char* name) {
    pj_delete_model(0);
    clear_family_table();
    set_triangulation_tolerance(0.0f, 1);
    g_out.clear();
    testing::internal::CaptureStdout();
    const int rc = read_model(fixture(name).c_str(), 0.0, capture, 0, 0, 0, nullptr);
    out_ = testing::internal::GetCapturedStdout() + g_out;
    return rc;
  }
  std::string surface(const std::string& head, const std::string& loops, const std::string& spline) {
    return "set_triangulation_tolerance 0.001\ndefine_surface name plate family WALL\n" + head + "\n" + loops + spline +
           "return\n";
  }
  scratch_directory dir_{"trim_setup_test"};
  std::string out_;
};

int count_leaves(const sub_surface* n) {
  if (!n) return 0;
  if (!n->subsurfs[0] && !n->subsurfs[1]) return 1;
  return count_leaves(n->subsurfs[0]) + count_leaves(n->subsurfs[1]);
}

int add_area(const float* a, const float* b, const float* c, float, void* user) {
  double e1[3], e2[3];
  for (int k = 0; k < 3; ++k) e1[k] = b[k] - a[k], e2[k] = c[k] - a[k];
  const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
  // Signed by the z of the normal, so that a triangle turned over counts against the sum.
  *static_cast<double*>(user) += 0.5 * std::copysign(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), n[2]);
  return 0;
}

double signed_area(int id) {
  double sum = 0;
  EXPECT_EQ(pj_traverse_surface_triangles_f(id, 0, add_area, &sum), 0);
  return sum;
}

TEST_F(TrimSetup, ThePlateWithAHoleFacetsToItsTrimmedArea) {
  ASSERT_EQ(load("trimmed_plate_hole.geodef"), 0) << out_;
  const int id = 0;
  EXPECT_NEAR(surfaces_total_area(1, &id), 0.75, 1e-6);
  EXPECT_NEAR(signed_area(id), 0.75, 1e-6);  // every triangle faces du x dv
  EXPECT_EQ(out_.find("possible error"), std::string::npos) << out_;
  param_surface* s = as_param_surface(pj_surface(id));
  ASSERT_NE(s, nullptr);
  // A single flat span is scanned on its ends and at 0.3 and 0.7 and needs no more lines.
  const std::vector<double> lines = {0.0, 0.3, 0.7, 1.0};
  EXPECT_EQ(s->grid_u, lines);
  EXPECT_EQ(s->grid_v, lines);
  EXPECT_EQ(s->root.n_loops(), 2);
}

TEST_F(TrimSetup, AClockwiseOuterLoopIsCorrectedOnceByTheRightPass) {
  const std::string cw = polyline_loop({0, 0, 0, 1, 1, 1, 1, 0});
  struct orient_case {
    const char* head;
    const char* message;
  };
  const orient_case cases[] = {{"trim_surface n_loops 1", "correcting(1) loop orientation in surface plate"},
                               {"trim_surface\n1", "correcting(3) loop orientation in surface plate"}};
  for (const orient_case& c : cases) {
    SCOPED_TRACE(c.head);
    ASSERT_EQ(read_text(surface(c.head, cw, plate_spline(1, 1))), 0) << out_;
    EXPECT_NE(out_.find(c.message), std::string::npos) << out_;
    EXPECT_EQ(out_.find(c.message == cases[0].message ? "correcting(3)" : "correcting(1)"), std::string::npos) << out_;
    param_surface* s = as_param_surface(pj_surface(0));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(loop_area(*s->loops[0]), 1);
    EXPECT_NEAR(signed_area(0), 1.0, 1e-6);
  }
}

TEST_F(TrimSetup, AThinStripIsASliverUnlessTheTestIsSwitchedOff) {
  const std::string strip = polyline_loop({0.5, 0, 0.50001, 0, 0.50001, 1, 0.5, 1});
  for (int off = 0; off < 2; ++off) {
    if (off)
      setenv("MORVIK_CHECK_SLIVER", "", 1);
    else
      unsetenv("MORVIK_CHECK_SLIVER");
    ASSERT_EQ(read_text(surface("trim_surface n_loops 1", strip, plate_spline(1, 1))), 0) << out_;
    param_surface* s = as_param_surface(pj_surface(0));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ((s->flags & k_surface_sliver) != 0, off == 0);
  }
  unsetenv("MORVIK_CHECK_SLIVER");
}

TEST_F(TrimSetup, NestingTakesTheLargestCounterClockwiseLoopAsOuter) {
  // Areas 4 (inside the 9), 9 and 6 (outside it): the 4 becomes a hole, then the 6 ends the pass.
  const std::string loops = polyline_loop({0.5, 0.5, 2.5, 0.5, 2.5, 2.5, 0.5, 2.5}) + polyline_loop({0, 0, 3, 0, 3, 3, 0, 3}) +
                            polyline_loop({4, 0, 6, 0, 6, 3, 4, 3});
  ASSERT_EQ(read_text(surface("trim_surface n_loops 3", loops, plate_spline(7, 4))), 0) << out_;
  param_surface* s = as_param_surface(pj_surface(0));
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->n_loops, 3);
  EXPECT_EQ(loop_area(*s->loops[0]), -1);
  EXPECT_EQ(loop_area(*s->loops[1]), 1);
  EXPECT_EQ(loop_area(*s->loops[2]), 1);
  EXPECT_NEAR(trim_loop_signed_area(*s->loops[0]), -4.0, 1e-9);
}

TEST_F(TrimSetup, CurvelessHolesDoNotNestInOneAnother) {
  auto a = std::make_unique<loop>(), b = std::make_unique<loop>();
  for (loop* l : {a.get(), b.get()}) {
    auto c = std::make_unique<coedge>();
    c->p_curve = std::make_unique<pcurve>();
    c->p_curve->pnts = {0, 0, 1, 0, 1, 1, 0, 1, 0, 0};
    l->coedges.push_back(std::move(c));
  }
  b->coedges[0]->p_curve->pnts = {0.2, 0.2, 0.4, 0.2, 0.4, 0.4, 0.2, 0.2};
  EXPECT_EQ(trim_loop_inside(*a, *b), 1);
  EXPECT_EQ(trim_loop_inside(*b, *a), 0);
  // The same pcurve is one boundary, not a loop inside itself.
  b->coedges[0]->p_curve->pnts = a->coedges[0]->p_curve->pnts;
  EXPECT_EQ(trim_loop_inside(*a, *b), 0);
}

TEST_F(TrimSetup, ChainPointsBeyondOneBoxAreClamped) {
  const std::string loops = polyline_loop({0, 0, 2.5, 0, 1, 1, 0, 1});
  ASSERT_EQ(read_text(surface("trim_surface n_loops 1", loops, plate_spline(1, 1))), 0) << out_;
  EXPECT_NE(out_.find("trim curve u point 2.5 out of range (0.000000 1.000000) for surface plate"), std::string::npos)
      << out_;
  param_surface* s = as_param_surface(pj_surface(0));
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->root.n_loops(), 1);
  EXPECT_EQ(s->root.loops()[0].pnts[2], 2.0);
}

TEST_F(TrimSetup, LeavesWithoutChainsHoldAtMostTenCells) {
  struct tree_case {
    int nu, nv, lines_u, lines_v, leaves;
  };
  // Order-2 plates are scanned on their knots (each a crease) when that gives four lines or more,
  // else on four lines: 10 x 3 cells halve into two 5 x 3 nodes and each into 2 x 3 and 3 x 3
  // leaves; 5 x 2 knot intervals are scanned as 5 x 3 cells.
  const tree_case cases[] = {{3, 3, 4, 4, 1}, {4, 3, 5, 4, 2}, {10, 3, 11, 4, 4}, {5, 2, 6, 4, 2}, {3, 1, 4, 4, 1}};
  for (const tree_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.nu) + " x " + std::to_string(c.nv));
    // No trim loops: every cell is kept whole.
    ASSERT_EQ(read_text(surface("trim_surface n_loops 0", "", plate_spline(c.nu, c.nv))), 0) << out_;
    param_surface* s = as_param_surface(pj_surface(0));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->grid_nu, c.lines_u);
    EXPECT_EQ(s->grid_nv, c.lines_v);
    EXPECT_EQ(count_leaves(param_surface_subsurface(s, nullptr)), c.leaves);
    EXPECT_NEAR(signed_area(0), double(c.nu) * c.nv, 1e-5);
  }
}

TEST_F(TrimSetup, AHoleAcrossGridLinesIsCutIntoOneCellPieces) {
  // A 4 x 4 grid with a diamond hole over the middle lines: the pieces the hole touches are one
  // cell each, the cells clear of it stay in larger leaves, and the area is the plate's less the
  // hole's.
  const std::string loops =
      polyline_loop({0, 0, 4, 0, 4, 4, 0, 4}) + polyline_loop({2, 0.7, 1.1, 2, 2, 3.3, 2.9, 2});
  ASSERT_EQ(read_text(surface("trim_surface n_loops 2", loops, plate_spline(4, 4))), 0) << out_;
  EXPECT_EQ(out_.find("possible error"), std::string::npos) << out_;
  param_surface* s = as_param_surface(pj_surface(0));
  ASSERT_NE(s, nullptr);
  const double hole = 0.5 * (3.3 - 0.7) * (2.9 - 1.1);
  EXPECT_NEAR(signed_area(0), 16.0 - hole, 1e-4);
  std::function<void(const sub_surface*)> walk = [&](const sub_surface* n) {
    if (!n) return;
    const auto* p = static_cast<const param_subsurface*>(n);
    if (!n->subsurfs[0] && !n->subsurfs[1] && p->n_loops() > 0) {
      EXPECT_EQ(p->index_hi[0] - p->index_lo[0], 1);
      EXPECT_EQ(p->index_hi[1] - p->index_lo[1], 1);
      EXPECT_GT(p->n_triangles(), 0);
    }
    walk(n->subsurfs[0]);
    walk(n->subsurfs[1]);
  };
  walk(param_surface_subsurface(s, nullptr));
}

// The first leaf of the tree that holds chains; null when none.
param_subsurface* first_trimmed_leaf(sub_surface* n) {
  if (!n) return nullptr;
  auto* p = static_cast<param_subsurface*>(n);
  if (!n->subsurfs[0] && !n->subsurfs[1]) return p->n_loops() > 0 ? p : nullptr;
  param_subsurface* l = first_trimmed_leaf(n->subsurfs[0]);
  return l ? l : first_trimmed_leaf(n->subsurfs[1]);
}

int check_tree(const sub_surface* n) {
  if (!n) return 0;
  return static_cast<const param_subsurface*>(n)->check() + check_tree(n->subsurfs[0]) + check_tree(n->subsurfs[1]);
}

TEST_F(TrimSetup, TheNodeCheckSaysSizesAboveTheSurfaceMaximumAndRefusesChainsWithoutPoints) {
  enum class fault { none, size_equal_to_maximum, size_above_maximum, points_dropped, both_on_an_empty_piece };
  struct check_case {
    const char* name;
    fault f;
    int complaints;
    bool throws;
  };
  const check_case cases[] = {
      {"a built tree", fault::none, 0, false},
      {"leaf size at the maximum", fault::size_equal_to_maximum, 0, false},
      {"leaf size above the maximum", fault::size_above_maximum, 1, false},
      {"chains without surface points", fault::points_dropped, 0, true},
      {"a piece without triangles is skipped", fault::both_on_an_empty_piece, 0, false},
  };
  const std::string loops =
      polyline_loop({0, 0, 4, 0, 4, 4, 0, 4}) + polyline_loop({2, 0.7, 1.1, 2, 2, 3.3, 2.9, 2});
  for (const check_case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(read_text(surface("trim_surface n_loops 2", loops, plate_spline(4, 4))), 0) << out_;
    param_surface* s = as_param_surface(pj_surface(0));
    ASSERT_NE(s, nullptr);
    sub_surface* root = param_surface_subsurface(s, nullptr);
    param_subsurface* leaf = first_trimmed_leaf(root);
    ASSERT_NE(leaf, nullptr);
    ASSERT_EQ(leaf->loops3D().size(), leaf->loops().size());
    const float maximum = s->max_size();
    switch (c.f) {
      case fault::none: break;
      case fault::size_equal_to_maximum: leaf->minms = maximum; break;
      case fault::size_above_maximum: leaf->minms = 2.0f * maximum; break;
      case fault::points_dropped: leaf->edit().loops3D.clear(); break;
      case fault::both_on_an_empty_piece:
        leaf->minms = 2.0f * maximum;
        leaf->edit().loops3D.clear();
        leaf->edit().no_triangles = 1;
        break;
    }
    g_out.clear();
    testing::internal::CaptureStdout();
    int complaints = -1;
    bool threw = false;
    try {
      complaints = check_tree(root);
    } catch (const GridbrickError&) {
      threw = true;
    }
    const std::string said = testing::internal::GetCapturedStdout() + g_out;
    EXPECT_EQ(threw, c.throws);
    if (!c.throws) {
      EXPECT_EQ(complaints, c.complaints);
    }
    EXPECT_EQ(said.find("illegal minms value in param_subsurface") != std::string::npos, c.complaints > 0) << said;
  }
}

// Triangles and their signed area (by the z of the normal) of one traversal; stop_after > 0 stops
// it at that triangle.
struct traversal_tally {
  int triangles = 0;
  double area = 0.0;
  double unsigned_area = 0.0;
  int stop_after = 0;
  static int add(const float* a, const float* b, const float* c, float size, void* user) {
    auto& t = *static_cast<traversal_tally*>(user);
    double before = t.area;
    (void)add_area(a, b, c, size, &t.area);
    t.unsigned_area += std::fabs(t.area - before);
    ++t.triangles;
    return t.stop_after > 0 && t.triangles >= t.stop_after ? 1 : 0;
  }
};

traversal_tally traverse_at(param_surface* s, int level, int stop_after = 0) {
  traversal_tally t;
  t.stop_after = stop_after;
  int error = 0;
  const int stopped = param_surface_traverse_triangles(s, level, traversal_tally::add, nullptr, &t, &error);
  EXPECT_EQ(stopped, stop_after > 0 ? 1 : 0);
  EXPECT_EQ(error, 0);
  return t;
}

// The stored triangles of the leaves with chains and two a cell of the others.
int leaf_triangles(const sub_surface* n) {
  if (!n) return 0;
  const auto* p = static_cast<const param_subsurface*>(n);
  if (n->subsurfs[0] || n->subsurfs[1]) return leaf_triangles(n->subsurfs[0]) + leaf_triangles(n->subsurfs[1]);
  if (p->n_loops() > 0) return p->n_triangles();
  return 2 * (p->index_hi[0] - p->index_lo[0]) * (p->index_hi[1] - p->index_lo[1]);
}

TEST_F(TrimSetup, CoarseTraversalsTriangulateLargerPiecesOnDemand) {
  // The diamond hole over the middle lines of a 4 x 4 plate. Level 0 hands out every leaf's
  // triangles; coarser levels triangulate larger pieces from their own chains (the root's cut at
  // the piece's sides), fewer triangles over the same trimmed area, none turned over.
  const std::string loops =
      polyline_loop({0, 0, 4, 0, 4, 4, 0, 4}) + polyline_loop({2, 0.7, 1.1, 2, 2, 3.3, 2.9, 2});
  ASSERT_EQ(read_text(surface("trim_surface n_loops 2", loops, plate_spline(4, 4))), 0) << out_;
  param_surface* s = as_param_surface(pj_surface(0));
  ASSERT_NE(s, nullptr);
  const double area = 16.0 - 0.5 * (3.3 - 0.7) * (2.9 - 1.1);
  const traversal_tally fine = traverse_at(s, 0);
  EXPECT_EQ(fine.triangles, leaf_triangles(param_surface_subsurface(s, nullptr)));
  EXPECT_NEAR(fine.area, area, 1e-4);
  // The root's children (two 2 x 4 halves) are the coarsest pieces: level 30 is level 2.
  int previous = fine.triangles;
  for (int level : {1, 2, 30}) {
    SCOPED_TRACE(level);
    const traversal_tally t = traverse_at(s, level);
    EXPECT_NEAR(t.area, area, 1e-4);
    EXPECT_NEAR(t.unsigned_area, t.area, 1e-9);
    if (level < 30)
      EXPECT_LT(t.triangles, previous);
    else
      EXPECT_EQ(t.triangles, previous);
    previous = t.triangles;
  }
  // The on-demand pieces keep their triangles: level 0 still hands out the leaves' own, and a
  // stop at the coarse level ends the walk.
  const traversal_tally again = traverse_at(s, 0);
  EXPECT_EQ(again.triangles, fine.triangles);
  EXPECT_NEAR(again.area, fine.area, 1e-12);
  EXPECT_EQ(traverse_at(s, 2, 3).triangles, 3);
  EXPECT_EQ(out_.find("possible error"), std::string::npos) << out_;
}

TEST_F(TrimSetup, AnUntrimmedSurfaceIsWalkedInBlocksOfCells) {
  struct block_case {
    int level, triangles;
  };
  // 10 x 3 cells: blocks of 1, 2 and 4 cells a side (the last ones clipped), one block at level 30.
  const block_case cases[] = {{0, 60}, {1, 2 * 5 * 2}, {2, 2 * 3 * 1}, {30, 2}};
  ASSERT_EQ(read_text(surface("trim_surface n_loops 0", "", plate_spline(10, 3))), 0) << out_;
  param_surface* s = as_param_surface(pj_surface(0));
  ASSERT_NE(s, nullptr);
  for (const block_case& c : cases) {
    SCOPED_TRACE(c.level);
    const traversal_tally t = traverse_at(s, c.level);
    EXPECT_EQ(t.triangles, c.triangles);
    EXPECT_NEAR(t.area, 30.0, 1e-5);
  }
}

// Triangulates piece as the middle cell of the plate's 3 x 3 grid with the given chains; the
// result, with everything printed in *said.
int triangulate_middle_cell(param_surface* s, param_subsurface& piece, std::vector<uv_chain> chains, int* error,
                            std::string* said) {
  piece.owner = s;
  piece.index_lo[0] = piece.index_lo[1] = 1;
  piece.index_hi[0] = piece.index_hi[1] = 2;
  piece.edit().loops = std::move(chains);
  g_out.clear();
  testing::internal::CaptureStdout();
  const int rc = triangulate_trimmed_piece(s, &piece, 0, error);
  *said = testing::internal::GetCapturedStdout() + g_out;
  return rc;
}

TEST_F(TrimSetup, APieceWhoseChainsDoNotPackGetsNoTriangles) {
  // Corners name a chain point in 16 bits: a chain of 65536 points across the plate's one cell
  // cannot be named, so the piece keeps its chain and surface points but no triangle, and says so.
  ASSERT_EQ(read_text(surface("trim_surface n_loops 0", "", plate_spline(1, 1))), 0) << out_;
  param_surface* s = as_param_surface(pj_surface(0));
  ASSERT_NE(s, nullptr);
  param_subsurface piece;
  const int n = k_max_chain_points + 1;
  uv_chain c;
  for (int k = 0; k < n; ++k) c.pnts.insert(c.pnts.end(), {s->grid_u[1] + (s->grid_u[2] - s->grid_u[1]) * k / (n - 1), 0.5});
  int error = 0;
  std::string said;
  EXPECT_EQ(triangulate_middle_cell(s, piece, {c}, &error, &said), 1);
  EXPECT_EQ(piece.n_triangles(), 0);
  EXPECT_NE(piece.no_triangles(), 0);
  ASSERT_EQ(piece.loops3D().size(), 1u);
  EXPECT_EQ(piece.loops3D()[0].npnts(), n);
  EXPECT_EQ(error, 1);
  EXPECT_NE(said.find("possible error(3) in trim curves for surface plate"), std::string::npos) << said;
}

TEST_F(TrimSetup, APieceOfTinyChainsOnlyIsTakenWholeOrDropped) {
  // The middle cell [0.3, 0.7] x [0.3, 0.7] of the plate's 3 x 3 grid; chains within a thousandth
  // of it (0.0004) are tiny.
  enum class outcome { whole, dropped, walked };
  struct tiny_case {
    const char* name;
    std::vector<std::vector<double>> chains;
    outcome expected;
  };
  const std::vector<double> corner_cut = {0.6998, 0.3, 0.7, 0.3002};  // the corner off, the box kept
  const std::vector<double> corner_kept = {0.7, 0.3002, 0.6998, 0.3};
  const std::vector<double> hole = {0.5, 0.5, 0.5, 0.5001, 0.5001, 0.5001, 0.5001, 0.5, 0.5, 0.5};
  const std::vector<double> island = {0.5, 0.5, 0.5001, 0.5, 0.5001, 0.5001, 0.5, 0.5001, 0.5, 0.5};
  const tiny_case cases[] = {
      {"a tiny corner cut off", {corner_cut}, outcome::whole},
      {"only a tiny corner kept", {corner_kept}, outcome::dropped},
      {"a tiny hole", {hole}, outcome::whole},
      {"a tiny island", {island}, outcome::dropped},
      {"a tiny chain beside a large one", {{0.5, 0.3, 0.5, 0.7}, corner_kept}, outcome::walked},
  };
  ASSERT_EQ(read_text(surface("trim_surface n_loops 0", "", plate_spline(1, 1))), 0) << out_;
  param_surface* s = as_param_surface(pj_surface(0));
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->grid_u, (std::vector<double>{0.0, 0.3, 0.7, 1.0}));
  ASSERT_EQ(s->grid_v, s->grid_u);
  for (const tiny_case& c : cases) {
    SCOPED_TRACE(c.name);
    param_subsurface piece;
    std::vector<uv_chain> chains;
    for (const std::vector<double>& pts : c.chains) {
      chains.emplace_back();
      chains.back().pnts = pts;
    }
    int error = 0;
    std::string said;
    EXPECT_EQ(triangulate_middle_cell(s, piece, std::move(chains), &error, &said), 0);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(said.find("possible error"), std::string::npos) << said;
    switch (c.expected) {
      case outcome::whole:  // untrimmed: the grid walk hands out the cell
        EXPECT_FALSE(piece.trimmed());
        EXPECT_EQ(piece.n_loops(), 0);
        EXPECT_EQ(piece.n_triangles(), 0);
        EXPECT_EQ(piece.no_triangles(), 0);
        break;
      case outcome::dropped:  // no triangle: the tree removes the piece
        EXPECT_EQ(piece.n_loops(), static_cast<int>(c.chains.size()));
        EXPECT_EQ(piece.n_triangles(), 0);
        EXPECT_NE(piece.no_triangles(), 0);
        break;
      case outcome::walked:
        EXPECT_EQ(piece.n_loops(), static_cast<int>(c.chains.size()));
        EXPECT_GT(piece.n_triangles(), 0);
        EXPECT_EQ(piece.no_triangles(), 0);
        break;
    }
    EXPECT_EQ(piece.loops3D().size(), static_cast<size_t>(piece.n_loops()));
  }
}

TEST_F(TrimSetup, AChainOnASplitLineLeavesBothChildren) {
  param_surface s;
  s.grid_u = {0, 1, 2};
  s.grid_v = {0, 1};
  s.grid_nu = 3, s.grid_nv = 2;
  param_subsurface node;
  node.index_hi[0] = 2, node.index_hi[1] = 1;
  uv_chain on_line;
  on_line.pnts = {1, 0, 1, 0.5, 1, 1};
  uv_chain across;
  across.pnts = {0.5, 0, 1.5, 1};
  node.edit().loops.push_back(on_line);
  node.edit().loops.push_back(across);
  for (int c = 0; c < 2; ++c) {
    auto* ch = proj_make<param_subsurface>();
    ch->owner = &s;
    ch->index_hi[0] = 2, ch->index_hi[1] = 1;
    node.subsurfs[c] = ch;
  }
  static_cast<param_subsurface*>(node.subsurfs[0])->index_hi[0] = 1;
  static_cast<param_subsurface*>(node.subsurfs[1])->index_lo[0] = 1;
  split_subsurface_loops(&s, &node, 0, 1);
  auto* lo = static_cast<param_subsurface*>(node.subsurfs[0]);
  auto* hi = static_cast<param_subsurface*>(node.subsurfs[1]);
  ASSERT_NE(lo, nullptr);
  ASSERT_NE(hi, nullptr);
  // Only the crossing chain is left, one piece a side, meeting at the crossing on the line.
  ASSERT_EQ(lo->n_loops(), 1);
  ASSERT_EQ(hi->n_loops(), 1);
  const std::vector<double> lo_pts = {0.5, 0, 1, 0.5}, hi_pts = {1, 0.5, 1.5, 1};
  EXPECT_EQ(lo->loops()[0].pnts, lo_pts);
  EXPECT_EQ(hi->loops()[0].pnts, hi_pts);
}

TEST_F(TrimSetup, TheTrimmedCylinderBandFacetsRoundItsAxis) {
  ASSERT_EQ(load("trimmed_cylinder.geodef"), 0) << out_;
  EXPECT_EQ(out_.find("possible error"), std::string::npos) << out_;
  const int id = 0;
  // The band of height 1 on the unit cylinder. The knots alone give 16 lines round; the scan adds
  // lines until the chords follow the circle within the tolerance.
  const double chord = 16 * 2 * std::sin(M_PI / 16);
  const double area = surfaces_total_area(1, &id);
  EXPECT_NEAR(area, 2 * M_PI, 0.005);
  EXPECT_GT(area, chord + 0.02);
  const param_surface* s = as_param_surface(pj_surface(id));
  ASSERT_NE(s, nullptr);
  EXPECT_GT(s->grid_nu, 17);
  // The rows below and above the band are not scanned.
  EXPECT_EQ(s->grid_v.front(), 0.5);
  EXPECT_EQ(s->grid_v.back(), 1.5);
}

TEST_F(TrimSetup, ACopyAndAMovedSurfaceFacetLikeTheOriginal) {
  ASSERT_EQ(load("trimmed_plate_hole.geodef"), 0) << out_;
  const int copy = pj_duplicate_surface(0, 0);
  ASSERT_GE(copy, 1);
  EXPECT_NEAR(signed_area(copy), 0.75, 1e-6);
  // Moved up by 2 and stretched by 2 in x: the triangles follow the spline.
  const double m[9] = {2, 0, 0, 0, 1, 0, 0, 0, 1}, t[3] = {0, 0, 2};
  pj_transform_surface(0, m, t, 0);
  float lo[3] = {1e9f, 1e9f, 1e9f};
  struct low {
    static int f(const float* a, const float* b, const float* c, float, void* user) {
      float* l = static_cast<float*>(user);
      for (const float* p : {a, b, c})
        for (int k = 0; k < 3; ++k) l[k] = std::min(l[k], p[k]);
      return 0;
    }
  };
  EXPECT_EQ(pj_traverse_surface_triangles_f(0, 0, low::f, lo), 0);
  EXPECT_EQ(lo[2], 2.0f);
  EXPECT_NEAR(signed_area(0), 1.5, 1e-6);
}

TEST_F(TrimSetup, KnotRangesAreMovedToStartAtZeroWithTheirLoops) {
  const std::string loops = polyline_loop({5, 0, 6, 0, 6, 1, 5, 1});
  const std::string spline = "bspline\n2,2,2,2,0\n5,5,6,6\n0,0,1,1\n0,0,0\n1,0,0\n0,1,0\n1,1,0\n";
  ASSERT_EQ(read_text(surface("trim_surface n_loops 1", loops, spline)), 0) << out_;
  param_surface* s = as_param_surface(pj_surface(0));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->spline->dirs[1].knots.front(), 0.0);
  EXPECT_EQ(s->spline->dirs[1].knots.back(), 1.0);
  EXPECT_EQ(s->grid_u.front(), 0.0);
  EXPECT_EQ(s->loops[0]->coedges[0]->p_curve->pnts[0], 0.0);
  EXPECT_EQ(out_.find("out of range"), std::string::npos) << out_;
  EXPECT_NEAR(signed_area(0), 1.0, 1e-6);
}

TEST_F(TrimSetup, ATinyKnotRangeIsStretchedToTheSurfaceSize) {
  const std::string loops = polyline_loop({0, 0, 1e-6, 0, 1e-6, 1, 0, 1});
  const std::string spline = "bspline\n2,2,2,2,0\n0,0,1e-6,1e-6\n0,0,1,1\n0,0,0\n10,0,0\n0,10,0\n10,10,0\n";
  ASSERT_EQ(read_text(surface("trim_surface n_loops 1", loops, spline)), 0) << out_;
  param_surface* s = as_param_surface(pj_surface(0));
  ASSERT_NE(s, nullptr);
  EXPECT_NEAR(s->spline->dirs[1].knots.back(), 10.0, 1e-9);
  EXPECT_NEAR(s->loops[0]->coedges[0]->p_curve->pnts[2], 10.0, 1e-9);
  EXPECT_NEAR(signed_area(0), 100.0, 1e-3);
}

TEST_F(TrimSetup, TwoCirclesRoundACylinderArePairedAndAHoleBetweenThemTurned) {
  // Both rims run forward in u; the upper one is turned. A counter-clockwise loop between them is
  // a hole and is turned with "correcting(2)".
  std::string text = fixture_text("trimmed_cylinder.geodef");
  const std::string old_loops = text.substr(text.find("trim_surface"), text.find("bspline") - text.find("trim_surface"));
  const std::string loops = "trim_surface n_loops 3\n"
                            "loop n_curves 1\npolyline n_points 3\n0 0.5\n0.5 0.5\n1 0.5\n"
                            "loop n_curves 1\npolyline n_points 3\n0 1.5\n0.5 1.5\n1 1.5\n" +
                            polyline_loop({0.4, 0.9, 0.6, 0.9, 0.6, 1.1, 0.4, 1.1});
  text.replace(text.find(old_loops), old_loops.size(), loops);
  ASSERT_EQ(read_text(text), 0) << out_;
  EXPECT_NE(out_.find("correcting(2) loop orientation in surface cylinder"), std::string::npos) << out_;
  param_surface* s = as_param_surface(pj_surface(0));
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->n_loops, 3);
  double m = 0;
  EXPECT_EQ(loop_seam_crossings(s, *s->loops[0], 0, &m), 1);
  EXPECT_DOUBLE_EQ(m, 0.5);
  EXPECT_EQ(loop_seam_crossings(s, *s->loops[1], 0, &m), -1);
  EXPECT_DOUBLE_EQ(m, 1.5);
  EXPECT_EQ(loop_area(*s->loops[0]), 0);  // winds round the cylinder
  EXPECT_EQ(loop_area(*s->loops[2]), -1);
  EXPECT_EQ(out_.find("possible error"), std::string::npos) << out_;
  const int id = 0;
  // The hole covers 0.2 of the way round and 0.2 of the height.
  EXPECT_NEAR(surfaces_total_area(1, &id), 2 * M_PI * (1.0 - 0.2 * 0.2), 0.005);
}

TEST_F(TrimSetup, ASingleLoopAcrossTheCylinderSeamKeepsItsSense) {
  // One diamond round the seam point (0, 1) of half widths 0.15 in u and 0.25 in v, given cut at
  // the seam: it jumps across the range at its lowest and highest corners. Its plain polygon
  // area holds the jumps' rectangle and has the wrong sign; the loop is kept as given when
  // counter-clockwise and turned when clockwise.
  std::string text = fixture_text("trimmed_cylinder.geodef");
  const std::string old_loops = text.substr(text.find("trim_surface"), text.find("bspline") - text.find("trim_surface"));
  const std::vector<double> ccw = {0.85, 1, 1, 0.75, 0, 0.75, 0.15, 1, 0, 1.25, 1, 1.25};
  std::vector<double> cw;
  for (size_t k = ccw.size(); k >= 2; k -= 2) cw.insert(cw.end(), {ccw[k - 2], ccw[k - 1]});
  struct seam_case {
    const char* what;
    std::vector<double> loop;
    bool corrected;
  };
  const seam_case cases[] = {{"counter-clockwise: kept", ccw, false}, {"clockwise: turned", cw, true}};
  for (const seam_case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string t = text;
    t.replace(t.find(old_loops), old_loops.size(), "trim_surface n_loops 1\n" + polyline_loop(c.loop));
    ASSERT_EQ(read_text(t), 0) << out_;
    EXPECT_EQ(out_.find("correcting(1) loop orientation in surface cylinder") != std::string::npos, c.corrected) << out_;
    EXPECT_EQ(out_.find("correcting(3)"), std::string::npos) << out_;
    param_surface* s = as_param_surface(pj_surface(0));
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->n_loops, 1);
    EXPECT_EQ(loop_area(*s->loops[0]), 1);
    const std::vector<double>& p = s->loops[0]->coedges[0]->p_curve->pnts;
    ASSERT_GE(p.size(), 4u);
    // Kept or turned, the loop leaves its first point downwards (towards the lowest corner).
    EXPECT_LT(p[3], p[1]) << p[0] << " " << p[1] << " -> " << p[2] << " " << p[3];
    // The trimmed part is the diamond, 0.075 of the band (its slanted sides faceted), not the band
    // less it (0.925 of it).
    const int id = 0;
    EXPECT_NEAR(surfaces_total_area(1, &id), 2 * M_PI * 0.075, 0.03);
  }
}

TEST_F(TrimSetup, APcurveEndingAtTheSeamImageOfItsNeighboursEndMeetsIt) {
  // A patch u 0.7..1, v 0.5..1.5 of the unit cylinder against its seam u = 1, in two pcurves. One
  // of them has an end on the seam's other image (u = 0), one step of the whole period away from
  // the point where its neighbour meets it. Taken as given, that step runs round the cylinder.
  std::string text = fixture_text("trimmed_cylinder.geodef");
  const std::string old_loops = text.substr(text.find("trim_surface"), text.find("bspline") - text.find("trim_surface"));
  auto pcurve = [](const std::vector<double>& uv) {
    std::string t = "polyline n_points " + std::to_string(uv.size() / 2) + "\n";
    for (size_t k = 0; k + 1 < uv.size(); k += 2) t += std::to_string(uv[k]) + " " + std::to_string(uv[k + 1]) + "\n";
    return t;
  };
  const struct {
    const char* what;
    std::vector<double> first, second;
  } cases[] = {
      {"the second starts at the image", {0.7, 0.5, 1, 0.5, 1, 1.5}, {0, 1.5, 1, 1.5, 0.7, 1.5, 0.7, 0.5}},
      {"the first ends at the image", {0.7, 0.5, 1, 0.5, 1, 1.5, 0, 1.5}, {1, 1.5, 0.7, 1.5, 0.7, 0.5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string t = text;
    t.replace(t.find(old_loops), old_loops.size(),
              "trim_surface n_loops 1\nloop n_curves 2\n" + pcurve(c.first) + pcurve(c.second));
    ASSERT_EQ(read_text(t), 0) << out_;
    param_surface* s = as_param_surface(pj_surface(0));
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->n_loops, 1);
    ASSERT_EQ(s->loops[0]->ncoedges(), 2);
    const std::vector<double>& a = s->loops[0]->coedges[0]->p_curve->pnts;
    const std::vector<double>& b = s->loops[0]->coedges[1]->p_curve->pnts;
    EXPECT_NEAR(a[a.size() - 2], b[0], 1e-9);
    EXPECT_NEAR(a[a.size() - 1], b[1], 1e-9);
    const int id = 0;
    EXPECT_NEAR(surfaces_total_area(1, &id), 2 * M_PI * 0.3, 0.03);
  }
}

TEST_F(TrimSetup, PointsProjectOntoTheTrimmedRegionOnly) {
  ASSERT_EQ(load("trimmed_plate_hole.geodef"), 0) << out_;
  struct proj_case {
    double p[3];
    double expect[3];
  };
  // Over the plate: straight down; over the hole: onto its nearest side.
  const proj_case cases[] = {{{0.1, 0.5, 1}, {0.1, 0.5, 0}}, {{0.3, 0.5, 0.5}, {0.25, 0.5, 0}}, {{0.5, 0.7, -1}, {0.5, 0.75, 0}}};
  for (const proj_case& c : cases) {
    double out[3] = {9, 9, 9}, n[3];
    ASSERT_EQ(pj_project_point_to_surface(0, c.p, 1e9, out, n), 1);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[k], c.expect[k], 1e-5) << k;
    // The surface's own query searches the same pieces and gives the (u,v) of the foot (the
    // plate's u and v are its x and y).
    double x[3] = {9, 9, 9}, normal[3] = {0, 0, 0}, uv[2] = {9, 9};
    ASSERT_EQ(param_surface_project_point(as_param_surface(pj_surface(0)), c.p, x, normal, uv, 0, nullptr), 1);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(x[k], c.expect[k], 1e-5) << k;
    EXPECT_NEAR(uv[0], c.expect[0], 1e-5);
    EXPECT_NEAR(uv[1], c.expect[1], 1e-5);
    EXPECT_NEAR(std::fabs(normal[2]), 1.0, 1e-6);
  }
}

}  // namespace
}  // namespace gridbrick
