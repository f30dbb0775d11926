// The topology build driver and the build_topo keyword: the tolerance and short-curve warnings,
// the options and their messages, quiet builds, family-by-family builds, the close-curve pairs,
// and that a build whose phases this version lacks fails instead of passing silently.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "geometry/build_topo.h"
#include "geometry/close_curve_pairs.h"
#include "geometry/curve.h"
#include "geometry/curve_ops.h"
#include "geometry/pre_point.h"
#include "geometry/projection.h"
#include "geometry/surface.h"
#include "geoprim/park_miller.h"

#include "model_test_support.h"

namespace gridbrick {
namespace {

// Checks the build's outcome from two sides: the text that the capture printer leaves in g_out,
// and the records that remain in the current model. A typical test loads geometry through
// read_text, clears g_out, runs the command and then searches the text and counts the records. The
// clearing matters because output from loading or from an earlier step would otherwise satisfy or
// spoil a search. Tests that load several models in turn replace the current model themselves
// between cases.
class BuildTopo : public FreshModelTest {
 protected:
  // Each model gets the same triangulation tolerance line in front, so the case texts hold only
  // geometry. The reader's status is passed back, and callers assert that it is 0.
  int read_text(const std::string& text) {
    return read_model_text(scratch_, "set_triangulation_tolerance 0.001\n" + text);
  }
  // Builds an argv for the command from string literals. The const_cast only fits the signature,
  // so the command must not write into the words. No null pointer ends the array; the length is
  // carried by argc alone.
  int command(std::vector<const char*> words) {
    std::vector<char*> argv;
    for (const char* w : words) argv.push_back(const_cast<char*>(w));
    return build_topo_command(static_cast<int>(argv.size()), argv.data(), nullptr, capture);
  }
  scratch_directory scratch_{"gb_build_topo"};
};

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(BuildTopo, MergeToleranceWarningsNeverBoth) {
  struct {
    float t;
    bool ten, one;
  } cases[] = {{0.2f, true, false}, {0.02f, false, true}, {0.002f, false, false}};
  for (const auto& c : cases) {
    g_out.clear();
    print_merge_tolerance_warning(capture, c.t, 1.0f);
    // With a radius of 1, the tolerance is itself the ratio: 0.2 is above 0.1 and gets the 10
    // percent text only, 0.02 lies between 0.01 and 0.1 and gets the 1 percent text only, and
    // 0.002 gets neither.
    EXPECT_EQ(g_out.find("exceeds 10 percent of model radius") != std::string::npos, c.ten) << c.t << g_out;
    EXPECT_EQ(g_out.find("exceeds 1 percent of model radius") != std::string::npos, c.one) << c.t << g_out;
  }
  g_out.clear();
  print_merge_tolerance_warning(capture, 0.2f, 1.0f);
  EXPECT_EQ(g_out,
            "WARNING:  Merge tolerance exceeds 10 percent of model radius\n"
            "    User supplied merge tol = 0.200000, model radius = 1.000000\n"
            "    If this build topology operation produces poor results,\n"
            "    it is recommended that the user undo this operation\n"
            "    and rerun with a smaller merge tolerance.\n");
  g_out.clear();
  print_merge_tolerance_warning(capture, 0.02f, 1.0f);
  EXPECT_EQ(g_out,
            "WARNING:  Merge tolerance exceeds 1 percent of model radius\n"
            "    User supplied merge tol = 0.020000, model radius = 1.000000\n"
            "    build_topo function may produce poor results\n");
}

TEST_F(BuildTopo, ShortCurveWarningSuggestsATenthOfTheShortestOverThree) {
  // 200 visited, 30 short (lengths 0.030 down to 0.001 in reverse order): the 21st shortest is 0.021.
  std::vector<double> lengths;
  // The descending order shows that the input need not be sorted. Taking element 20 of the array
  // as it stands would give 0.010 and a suggestion near 0.0033 instead of 0.007.
  for (int i = 30; i >= 1; --i) lengths.push_back(0.001 * i);
  // 30 short curves exceed a tenth of 200, which is 20. Skipping the 20 shortest leads to 0.021,
  // and a third of that is the suggested 0.007.
  print_short_curve_warning(capture, 0.05f, 200, lengths.data(), 30);
  EXPECT_EQ(g_out,
            "WARNING:  More than 30 of 200 curves are less than 2*merge_tol in length\n"
            "    If this build topology operation produces poor results, the user is\n"
            "    recommended to use UNDO and reset the merge tolerance from 0.05 to 0.007\n");
  // 100 or fewer visited curves, or a tenth or fewer short: no warning.
  g_out.clear();
  print_short_curve_warning(capture, 0.05f, 50, lengths.data(), 30);
  // 30 is exactly a tenth of 300, so this pins the limit as strict: the share of short curves must
  // be above a tenth.
  print_short_curve_warning(capture, 0.05f, 300, lengths.data(), 30);
  EXPECT_EQ(g_out, "");
}

TEST_F(BuildTopo, CommandWordsAndTheirMessages) {
  struct {
    std::vector<const char*> words;
    const char* message;
  } cases[] = {
      {{"build_topo"}, "Usage: build_topo tol [save_old] [fam1 fam2 ... ]  [ -filter_points ] [ -filter_curves ] "
                       " [ -save_old ] [ -angle angle ]  [ -delete_degenerate ] "},
      {{"build_topo", "x"}, "error scanning tol"},
      {{"build_topo", "0.001", "-new_family"}, "family name missing"},
      {{"build_topo", "0.001", "-angle"}, "Usage: build_topo tol"},
      {{"build_topo", "0.001", "-angle", "steep"}, "Usage: build_topo tol"},
      {{"build_topo", "0.001", "NOSUCHFAMILY"}, "Usage: build_topo tol"},
  };
  for (const auto& c : cases) {
    g_out.clear();
    EXPECT_EQ(command(c.words), 1) << c.message;
    // The message has to be the very start of the output, not merely occur in it. The shorter
    // entries are therefore prefixes of the full usage text.
    EXPECT_EQ(g_out.find(c.message), 0u) << g_out;
  }
  g_out.clear();
  // With no words at all the command describes itself and still returns 1, without needing an
  // argv.
  EXPECT_EQ(build_topo_command(0, nullptr, nullptr, capture), 1);
  EXPECT_EQ(g_out, "build the topology of the brep");
}

TEST_F(BuildTopo, EmptyModelBuildsAndQuietPrintsNothing) {
  EXPECT_EQ(command({"build_topo", "0.001"}), 0) << g_out;
  EXPECT_NE(g_out.find("0 vertices merged, merge tol = 0.001000\n"), std::string::npos) << g_out;
  EXPECT_NE(g_out.find("0 points created intersecting curves\n"), std::string::npos) << g_out;
  EXPECT_NE(g_out.find("0 curves merged\n"), std::string::npos) << g_out;
  EXPECT_NE(g_out.find("0 surfaces merged\n"), std::string::npos) << g_out;
  g_out.clear();
  EXPECT_EQ(command({"build_topo", "0.001", "-quiet"}), 0);
  EXPECT_EQ(g_out, "");
}

TEST_F(BuildTopo, TheMergedCurvesAreCountedOverEveryCurve) {
  // n pairs of coincident curves, apart from each other: every pair is one merge.
  const struct {
    int pairs;
    const char* line;
  } cases[] = {{1, "1 curves merged\n"}, {3, "3 curves merged\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pairs);
    // A fresh model for each case keeps the curves of the previous one out of both the merge count
    // and the count of remaining curves.
    pj_delete_model(0);
    pj_set_current_model(pj_new_model());
    std::string text;
    // Pair k lies on the line y = 3k, far beyond the 0.001 tolerance from its neighbours, so only
    // the two copies within a pair can merge.
    for (int k = 0; k < c.pairs; ++k)
      for (int copy = 0; copy < 2; ++copy)
        text += "define_curve name c" + std::to_string(k) + "_" + std::to_string(copy) +
                "\nunstruct_curve n_points 3 n_edges 2\n0 " + std::to_string(3 * k) + " 0\n0.5 " +
                std::to_string(3 * k) + " 0\n1 " + std::to_string(3 * k) + " 0\n0 1\n1 2\n";
    ASSERT_EQ(read_text(text), 0) << g_out;
    g_out.clear();
    EXPECT_EQ(command({"build_topo", "0.001"}), 0) << g_out;
    EXPECT_NE(g_out.find(c.line), std::string::npos) << g_out;
    int curves = 0;
    // A curve index can be empty, so the records are counted rather than taking pj_n_curves as the
    // answer. Of 2n curves defined, n must remain.
    for (int i = 0; i < pj_n_curves(); ++i) curves += pj_curve(i) ? 1 : 0;
    EXPECT_EQ(curves, c.pairs);
  }
}

TEST_F(BuildTopo, CurvesAndPointsGiveTheModelItsRadius) {
  const struct {
    const char* what;
    const char* text;
    float max_x;
  } cases[] = {
      {"curves only", "define_curve name a\nunstruct_curve n_points 2 n_edges 1\n0 0 0\n2 0 0\n0 1\n", 2.0f},
      {"points only", "prescribed_point 0 0 0 name p\nprescribed_point 3 1 0 name q\n", 3.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    pj_delete_model(0);
    pj_set_current_model(pj_new_model());
    ASSERT_EQ(read_text(c.text), 0) << g_out;
    float lo[3], hi[3];
    ASSERT_EQ(pj_model_bbox(lo, hi), 0);
    EXPECT_EQ(lo[0], 0.0f);
    EXPECT_EQ(hi[0], c.max_x);
    g_out.clear();
    EXPECT_EQ(command({"build_topo", "0.001"}), 0) << g_out;
    // The tolerance 0.001 is tiny beside extents of 2 and 3. A radius left at zero would put it
    // above any percentage, so a warning here would show that curves or points were left out of
    // the model's size.
    EXPECT_EQ(g_out.find("WARNING"), std::string::npos) << g_out;
  }
  pj_delete_model(0);
  pj_set_current_model(pj_new_model());
  float lo[3], hi[3];
  // An empty model has no box, which is reported by the return value 1.
  EXPECT_EQ(pj_model_bbox(lo, hi), 1);
}

// The rational cylinder of radius 1 and height 2, closed round u, as a bspline data section.
std::string cylinder_spline() {
  // The counts must agree with the knots: 9 points of order 3 need the 12 knots round u, and 2
  // points of order 2 need the 4 along v.
  std::string t = "bspline\n9,2,3,2,1\n0,0,0,0.25,0.25,0.5,0.5,0.75,0.75,1,1,1\n0,0,2,2\n";
  const double w = 0.70710678118655;
  // Each entry is x and y already multiplied by the weight, then the weight. The corner (w, w, w)
  // thus stands for the point (1, 1), and the first point is repeated at the end to close the
  // ring.
  const double ring[9][3] = {{1, 0, 1}, {w, w, w}, {0, 1, 1}, {-w, w, w}, {-1, 0, 1},
                             {-w, -w, w}, {0, -1, 1}, {w, -w, w}, {1, 0, 1}};
  for (int z = 0; z < 2; ++z)
    for (const auto& p : ring) {
      char line[160];
      // The height is multiplied by the weight as well. A corner of the upper ring is written with
      // about 1.414 and weight 0.707, which divides back to height 2.
      std::snprintf(line, sizeof line, "%.14g,%.14g,%.14g,%.14g\n", p[0], p[1], 2.0 * z * p[2], p[2]);
      t += line;
    }
  return t;
}

// The topology build projects points of a cylinder's rim curves onto it: they lie on the surface,
// at its edge, and each finds its foot. A projection that cannot succeed is said once a surface.
TEST_F(BuildTopo, ProjectionsOntoACylinderSayNothingAndFailuresAreSaidOncePerSurface) {
  ASSERT_EQ(read_text("define_surface name cyl family WALL\n" + cylinder_spline() + "define_surface name other family WALL\n" +
                      cylinder_spline()),
            0)
      << g_out;
  struct quiet_case {
    const char* what;
    std::vector<int> failing;  // surfaces that get a projection that cannot succeed
    size_t said;
  };
  const quiet_case cases[] = {
      {"three failures on one surface are said once", {0, 0, 0}, 1},
      {"failures on two surfaces are said once each", {0, 1, 0, 1}, 2},
      {"a topology build projecting the rims says nothing", {}, 0},
  };
  for (const quiet_case& c : cases) {
    SCOPED_TRACE(c.what);
    // The flag silences further messages for a surface once set. Without this reset, surface 0
    // would stay silent in the second case and the count would be 1 instead of 2.
    for (int i = 0; i < 2; ++i)
      if (surface_record* r = pj_surface(i)) r->projection_failure_reported = 0;
    g_out.clear();
    // Messages may arrive through the printer or straight on stdout, so both are joined before
    // counting. Only EXPECT checks stand between here and the retrieval, because an ASSERT would
    // leave the test with the capture still running.
    testing::internal::CaptureStdout();
    if (c.failing.empty()) {
      EXPECT_EQ(command({"build_topo", "0.001"}), 0);
    }
    for (int id : c.failing) {
      // A coordinate that is not a number has no nearest point, which makes the projection fail on
      // any surface.
      const double nowhere[3] = {std::nan(""), 0, 0};
      double foot[3], normal[3], params[4];
      EXPECT_EQ(pj_project_to_ident(nowhere, 2, id, foot, normal, params, 0, 0, 0), 0);
    }
    const std::string out = g_out + testing::internal::GetCapturedStdout();
    EXPECT_EQ(occurrences(out, "error projecting"), c.said) << out;
  }
}

TEST_F(BuildTopo, CrossingCurvesMeetAtANewVertex) {
  // The segments cross at (1, 0, 0), inside both, where neither has a point of its own.
  ASSERT_EQ(read_text("define_curve name a\nunstruct_curve n_points 2 n_edges 1\n0 0 0\n2 0 0\n0 1\n"
                      "define_curve name b\nunstruct_curve n_points 2 n_edges 1\n1 -1 0\n1 1 0\n0 1\n"),
            0)
      << g_out;
  g_out.clear();
  EXPECT_EQ(command({"build_topo", "0.001"}), 0) << g_out;
  EXPECT_NE(g_out.find("0 vertices merged, merge tol = 0.001000\n"), std::string::npos) << g_out;
  EXPECT_NE(g_out.find("1 points created intersecting curves\n"), std::string::npos) << g_out;
  EXPECT_NE(g_out.find("0 curves merged\n"), std::string::npos) << g_out;
  // Four end vertices and the crossing; each curve cut in two there.
  int vertices = 0, curves = 0;
  for (int i = 0; i < pj_n_pre_points(); ++i) vertices += pj_pre_point(i) ? 1 : 0;
  for (int i = 0; i < pj_n_curves(); ++i) curves += pj_curve(i) ? 1 : 0;
  EXPECT_EQ(vertices, 5);
  EXPECT_EQ(curves, 4);
  for (int i = 0; i < pj_n_curves(); ++i)
    if (const curve_record* c = pj_curve(i)) {
      EXPECT_NE(c->ends[0], nullptr) << c->name;
      EXPECT_NE(c->ends[1], nullptr) << c->name;
    }
}

TEST_F(BuildTopo, PartByPartBuildsEachFamily) {
  // The families must exist beforehand, since an unknown family word makes the command stop with
  // its usage text.
  ASSERT_GE(family_number("A", nullptr, 1), 0);
  ASSERT_GE(family_number("B", nullptr, 1), 0);
  EXPECT_EQ(command({"build_topo", "0.001", "A", "B", "-part_by_part"}), 0) << g_out;
  EXPECT_EQ(occurrences(g_out, "\nBuilding topology for A...\n"), 1u) << g_out;
  EXPECT_EQ(occurrences(g_out, "\nBuilding topology for B...\n"), 1u) << g_out;
  // Each family's build prints its own summary, hence two such lines.
  EXPECT_EQ(occurrences(g_out, "surfaces merged\n"), 2u) << g_out;
  // The family lines are printed even when quiet.
  g_out.clear();
  EXPECT_EQ(command({"build_topo", "0.001", "A", "B", "-part_by_part", "-quiet"}), 0) << g_out;
  EXPECT_EQ(g_out, "\nBuilding topology for A...\n\nBuilding topology for B...\n");
}

TEST_F(BuildTopo, ClosePairsFromTheBoxTreeAgreeWithAllPairs) {
  // The fixed seed gives the same 120 segments on each run, each 0.3 long in x and starting
  // between 0 and 9.99 in x and y.
  park_miller rng(11);
  std::vector<int> ids;
  for (int i = 0; i < 120; ++i) {
    const float x = static_cast<float>(rng.next() % 1000) / 100.0f, y = static_cast<float>(rng.next() % 1000) / 100.0f;
    const float pts[6] = {x, y, 0, x + 0.3f, y, 0};
    const int edge[2] = {0, 1};
    ids.push_back(define_mesh_curve(("c" + std::to_string(i)).c_str(), 0, 2, 1, pts, edge, 0));
    ASSERT_GE(ids.back(), 0);
  }
  // Listed in an order other than their ids.
  std::vector<int> listed(ids.rbegin(), ids.rend());
  const float t = 0.2f;
  std::vector<std::pair<int, int>> brute;
  for (size_t i = 0; i < listed.size(); ++i)
    for (size_t j = i + 1; j < listed.size(); ++j) {
      float a0[3], a1[3], b0[3], b1[3];
      ASSERT_TRUE(pj_curve_bbox(listed[i], a0, a1));
      ASSERT_TRUE(pj_curve_bbox(listed[j], b0, b1));
      float d2 = 0;
      for (int k = 0; k < 3; ++k) {
        // The gap along one axis is zero where the boxes overlap, otherwise the space between the
        // facing sides. Gaps of 0.1 in x and 0.15 in y give 0.0325, under 0.04, so that pair is
        // close.
        float gap = std::max({0.0f, a0[k] - b1[k], b0[k] - a1[k]});
        d2 += gap * gap;
      }
      if (d2 <= t * t) brute.emplace_back(listed[i], listed[j]);
    }
  std::vector<std::pair<int, int>> found;
  for (const curve_pair& p : close_curve_pairs(listed, t)) found.emplace_back(p.first, p.second);
  // Guards against a comparison of two empty lists, which would pass without testing anything.
  EXPECT_FALSE(brute.empty());
  // Comparing the vectors directly also fixes the order: pairs follow the listing, and within a
  // pair the curve listed earlier comes first.
  EXPECT_EQ(found, brute);
}

}  // namespace
}  // namespace gridbrick
