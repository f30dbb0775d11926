// Topology building end to end on the model files that end in build_topo 0.001: two curves crossing
// with a point near one (X5), a triangulated square cut along a mesh curve (X6), the trimmed cube
// (X7) and a trimmed plate cut across by a curve (X8); and undo of a whole build.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "geometry/build_topo.h"
#include "geometry/param_surface.h"
#include "geometry/degenerate_surfaces.h"
#include "geometry/curve.h"
#include "geometry/curve_ops.h"
#include "geometry/pre_point.h"
#include "geometry/surface.h"
#include "geometry/surface_loops.h"
#include "geometry/trim_loop.h"
#include "geometry/vertex_merge.h"

#include "model_test_support.h"
#include "undo_test_support.h"

namespace gridbrick {
namespace {

class TopologyFixtures : public FreshModelTest {
 protected:
  int read(const char* name) {
    const std::string p = std::string(GB_TEST_DATA_DIR) + "/geodef/" + name;
    return read_model(p.c_str(), 0.0, capture, 0, 0, 0, nullptr);
  }
  scratch_directory scratch_{"gb_topo_fixtures"};
};

int live_points() {
  int n = 0;
  for (int i = 0; i < pj_n_pre_points(); ++i) n += pj_pre_point(i) ? 1 : 0;
  return n;
}
std::set<std::string> curve_names() {
  std::set<std::string> out;
  for (int i = 0; i < pj_n_curves(); ++i)
    if (const curve_record* c = pj_curve(i)) out.insert(c->name);
  return out;
}
std::set<std::string> surface_names() {
  std::set<std::string> out;
  for (int i = 0; i < pj_n_surfaces(); ++i)
    if (const surface_record* s = pj_surface(i)) out.insert(s->name);
  return out;
}

TEST_F(TopologyFixtures, X5CrossingCurvesAndANearPoint) {
  ASSERT_EQ(read("x5_build.geodef"), 0) << g_out;
  EXPECT_NE(g_out.find("0 vertices merged, merge tol = 0.001000\n"), std::string::npos) << g_out;
  EXPECT_NE(g_out.find("1 points created intersecting curves\n"), std::string::npos) << g_out;
  EXPECT_NE(g_out.find("0 curves merged\n"), std::string::npos) << g_out;
  EXPECT_NE(g_out.find("0 surfaces merged\n"), std::string::npos) << g_out;
  EXPECT_EQ(live_points(), 6);
  std::string names;
  for (const auto& n : curve_names()) names += n + " ";
  EXPECT_EQ(names, "c1.2 c1.6 c1.7 c2.2 c2.3 ") << g_out;
}

TEST_F(TopologyFixtures, X6SquareCutAlongItsCurve) {
  ASSERT_EQ(read("x6_build.geodef"), 0) << g_out;
  EXPECT_NE(g_out.find("spliting sq into"), std::string::npos) << g_out;
  ASSERT_EQ(surface_names().size(), 2u) << g_out;
  // m's points are vertices of both pieces, its segments their edges, and m is in a loop of each.
  for (int i = 0; i < pj_n_surfaces(); ++i) {
    auto* s = static_cast<unstruct_surface*>(pj_surface(i));
    if (!s) continue;
    ASSERT_EQ(s->type, UNSTRUCT_SURFACE_TYPE);
    std::set<std::string> on_loops;
    for (int l = 0; l < s->n_loops; ++l)
      for (const auto& e : s->loops[l]->coedges)
        if (e->curve) on_loops.insert(e->curve->name);
    bool has_m = false;
    for (const auto& n : on_loops) has_m = has_m || n.rfind("m", 0) == 0;
    EXPECT_TRUE(has_m) << s->name;
    for (int c = 0; c < pj_n_curves(); ++c) {
      const curve_record* k = pj_curve(c);
      if (!k || std::string(k->name).rfind("m", 0) != 0 || k->curve_type != MESH_CURVE) continue;
      const auto* m = static_cast<const mesh_curve*>(k);
      for (int e = 0; e < m->n_edges(); ++e) {
        int found[2] = {-1, -1};
        for (int q = 0; q < 2; ++q)
          for (int v = 0; v < s->npnts && found[q] < 0; ++v) {
            const float* a = m->pnts + 3 * m->edges()[2 * e + q];
            const float* b = s->pnts + 3 * v;
            if (a[0] == b[0] && a[1] == b[1] && a[2] == b[2]) found[q] = v;
          }
        ASSERT_GE(found[0], 0) << s->name;
        ASSERT_GE(found[1], 0) << s->name;
        bool edge = false;
        for (int t = 0; t < s->n_tris() && !edge; ++t) {
          const int* tri = s->root.tris + 3 * t;
          for (int j = 0; j < 3; ++j)
            edge = edge || (tri[j] == found[0] && tri[(j + 1) % 3] == found[1]) ||
                   (tri[j] == found[1] && tri[(j + 1) % 3] == found[0]);
        }
        EXPECT_TRUE(edge) << s->name << " segment " << e;
      }
    }
  }
}

TEST_F(TopologyFixtures, X7CubeEdgesAreSharedCurves) {
  ASSERT_EQ(read("x7_build.geodef"), 0) << g_out;
  EXPECT_EQ(live_points(), 12) << g_out;
  EXPECT_EQ(curve_names().size(), 16u) << g_out;
  // Every edge is one curve in the loops of two different faces.
  for (int i = 0; i < pj_n_curves(); ++i) {
    const curve_record* c = pj_curve(i);
    if (!c) continue;
    std::set<int> faces;
    int uses = 0;
    for (const coedge* e = c->coedges; e; e = e->next, ++uses)
      if (e->lp && e->lp->surface) faces.insert(e->lp->surface->id);
    EXPECT_EQ(uses, 2) << c->name;
    EXPECT_EQ(faces.size(), 2u) << c->name;
  }
}

TEST_F(TopologyFixtures, X4CylinderStaysOneSurface) {
  ASSERT_EQ(read("x4_cylinder_rims.geodef"), 0) << g_out;
  ASSERT_EQ(surface_names().size(), 1u);
  char* argv[] = {const_cast<char*>("build_topo"), const_cast<char*>("0.001")};
  EXPECT_EQ(build_topo_command(2, argv, nullptr, capture), 0) << g_out;
  EXPECT_EQ(surface_names().size(), 1u) << g_out;
  EXPECT_EQ(g_out.find("splitting"), std::string::npos) << g_out;
}

// The loops of a surface as text: per loop its coedges' curve names (sense 1 marked "-", "?"
// for a coedge without curve).
std::string loop_text(const surface_record* s) {
  std::string out;
  for (int i = 0; i < s->n_loops; ++i) {
    if (i) out += " | ";
    for (const auto& c : s->loops[i]->coedges) {
      if (&c != &s->loops[i]->coedges.front()) out += " ";
      out += c->curve ? std::string(c->sense == 1 ? "-" : "") + c->curve->name : "?";
    }
  }
  return out;
}

TEST_F(TopologyFixtures, SeamCoedgesOfACylinderGoAndItsLoopSplitsAtTheRims) {
  ASSERT_EQ(read("cylinder_seam_loop.geodef"), 0) << g_out;
  const surface_record* s = pj_surface(pj_surface_index("cylinder"));
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(loop_text(s), "bottom ? -top ?") << g_out;
  char* argv[] = {const_cast<char*>("build_topo"), const_cast<char*>("0.001")};
  EXPECT_EQ(build_topo_command(2, argv, nullptr, capture), 0) << g_out;
  s = pj_surface(pj_surface_index("cylinder"));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(loop_text(s), "bottom | -top") << g_out;
  EXPECT_EQ(curve_names(), (std::set<std::string>{"bottom", "top"})) << g_out;
  EXPECT_EQ(live_points(), 2) << g_out;
  EXPECT_NE(g_out.find("0 vertices merged"), std::string::npos) << g_out;
}

TEST_F(TopologyFixtures, SeamCoedgesGoOnlyAlongTheSeamBetweenMatchingVertices) {
  struct Case {
    const char* what;
    void (*change)(int bottom, int top, surface_record* s);
    int removed;
    const char* loops;
  } cases[] = {
      {"rims with a vertex each", [](int, int, surface_record*) {}, 1, "bottom | -top"},
      {"a curve-less coedge off the seam",
       [](int, int, surface_record* s) {
         std::vector<double>& q = s->loops[0]->coedges[1]->p_curve->pnts;
         q[0] = q[2] = 0.5;
       },
       0, "bottom ? -top ?"},
      {"the top rim ends at another vertex than it starts",
       [](int, int top, surface_record*) {
         const double at[3] = {1, 0, 1};
         ASSERT_EQ(pj_unset_curve_end(top, 0), 0);
         ASSERT_EQ(pj_set_curve_end(top, 0, pj_new_pre_point(at, 0, "other", -1)), 0);
       },
       0, "bottom ? -top ?"},
      // Nothing shows that the curve-less stretches begin and end at one place.
      {"rims without vertices",
       [](int bottom, int top, surface_record*) {
         for (int c : {bottom, top})
           for (int end : {0, 1}) ASSERT_EQ(pj_unset_curve_end(c, end), 0);
       },
       0, "bottom ? -top ?"},
  };
  for (const Case& k : cases) {
    SetUp();
    ASSERT_EQ(read("cylinder_seam_loop.geodef"), 0) << g_out;
    const int bottom = pj_curve_index("bottom"), top = pj_curve_index("top");
    for (int c : {bottom, top}) attach_named_end_vertices(pj_curve(c), capture, -1, 0);
    ASSERT_NE(pj_curve(top)->ends[0], nullptr);
    surface_record* s = pj_surface(pj_surface_index("cylinder"));
    k.change(bottom, top, s);
    EXPECT_EQ(remove_seam_coedges(s), k.removed) << k.what;
    EXPECT_EQ(loop_text(s), k.loops) << k.what;
  }
  // A surface whose coedges all have curves keeps them.
  SetUp();
  ASSERT_EQ(read("x4_cylinder_rims.geodef"), 0) << g_out;
  surface_record* s = pj_surface(pj_surface_index("cylinder"));
  EXPECT_EQ(remove_seam_coedges(s), 0);
  EXPECT_EQ(loop_text(s), "bottom | top");
}

TEST_F(TopologyFixtures, X8PlateCutInTwo) {
  ASSERT_EQ(read("x8.geodef"), 0) << g_out;
  EXPECT_NE(g_out.find("splitting plate into plate and plate.cut.0\n"), std::string::npos) << g_out;
  EXPECT_EQ(surface_names(), (std::set<std::string>{"plate", "plate.cut.0"})) << g_out;
}

// After a build the filters keep feature curves and corners awake: on the box the folds and the
// corners; on the cut plate the cut between the two coplanar halves goes to
// sleep, and so do the vertices at its ends, where only the straight rim pieces stay awake.
TEST_F(TopologyFixtures, FiltersKeepFeatureCurvesAndCornersAwake) {
  const float c = std::cos(30.0f * 3.14159265f / 180.0f);
  ASSERT_EQ(read("x7_build.geodef"), 0) << g_out;
  ASSERT_EQ(filter_curves(c, 0, nullptr, 0), 0);
  ASSERT_EQ(filter_points(c, 0, nullptr), 0);
  // The lid fills a hole of the top face in its plane: the four curves round it and its corners
  // (where only sleeping curves meet) sleep; the twelve folds and the eight box corners stay.
  int awake_curves = 0, awake_points = 0;
  for (int i = 0; i < pj_n_curves(); ++i)
    if (const curve_record* r = pj_curve(i)) awake_curves += r->dormant ? 0 : 1;
  for (int i = 0; i < pj_n_pre_points(); ++i)
    if (const pre_point* p = pj_pre_point(i); p && !p->dormant) {
      ++awake_points;
      for (int k = 0; k < 3; ++k)
        EXPECT_TRUE(std::fabs(p->location[k]) < 1e-6 || std::fabs(p->location[k] - 1.0) < 1e-6) << p->name;
    }
  EXPECT_EQ(awake_curves, 12);
  EXPECT_EQ(awake_points, 8);

  pj_delete_model(0);
  ASSERT_EQ(read("x8.geodef"), 0) << g_out;
  ASSERT_EQ(filter_curves(c, 0, nullptr, 0), 0);
  int cuts = 0, awake = 0;
  for (int i = 0; i < pj_n_curves(); ++i)
    if (const curve_record* r = pj_curve(i)) {
      float at[3], direction[3];
      pj_curve_point(i, at, direction);
      const bool cut = std::fabs(at[0] - 0.5f) < 1e-4f && std::fabs(at[1] - 0.5f) < 1e-4f;
      cuts += cut ? 1 : 0;
      EXPECT_EQ(r->dormant, cut ? 1 : 0) << r->name;
      awake += r->dormant ? 0 : 1;
    }
  EXPECT_EQ(cuts, 1);
  EXPECT_GE(awake, 4);
  ASSERT_EQ(filter_points(c, 0, nullptr), 0);
  int ends_of_cut = 0;
  for (int i = 0; i < pj_n_pre_points(); ++i)
    if (const pre_point* p = pj_pre_point(i)) {
      const bool on_cut = std::fabs(p->location[0] - 0.5) < 1e-4;
      ends_of_cut += on_cut ? 1 : 0;
      EXPECT_EQ(p->dormant, on_cut ? 1 : 0) << p->name;
    }
  EXPECT_EQ(ends_of_cut, 2);
}

// The small queries of topology building over surfaces: the in-topology mark, the stored
// parameter box, equal loops and a vertex on a curve of a surface.
TEST_F(TopologyFixtures, SurfaceQueriesOfTheBuiltBox) {
  ASSERT_EQ(read("x7_build.geodef"), 0) << g_out;
  const int top = pj_surface_index("top"), lid = pj_surface_index("lid"), bottom = pj_surface_index("bottom");
  ASSERT_GE(top, 0);
  ASSERT_GE(lid, 0);
  ASSERT_GE(bottom, 0);
  EXPECT_EQ(pj_set_surface_in_topology(top, 1), pj_surface(top));
  EXPECT_EQ(pj_surface_in_topology(top), 1);
  EXPECT_EQ(pj_set_surface_in_topology(top, 0), pj_surface(top));
  EXPECT_EQ(pj_surface_in_topology(top), 0);
  EXPECT_EQ(pj_set_surface_in_topology(100000, 1), nullptr);
  EXPECT_EQ(pj_surface_in_topology(100000), 0);
  // Loops: a surface has its own loops; the top (rim and hole) and the lid (hole only) differ.
  EXPECT_EQ(surfaces_same_loops(top, top), 1);
  EXPECT_EQ(surfaces_same_loops(top, lid), 0);
  EXPECT_EQ(surfaces_same_loops(top, 100000), 0);
  // A box corner lies on curves of the bottom or the top, never on both; a lid corner only on
  // the top and the lid.
  int on_bottom = 0, on_top = 0, on_both = 0;
  for (int i = 0; i < pj_n_pre_points(); ++i)
    if (const pre_point* p = pj_pre_point(i)) {
      const int b = pre_point_on_surface_curve(p, pj_surface(bottom)), t = pre_point_on_surface_curve(p, pj_surface(top));
      on_bottom += b;
      on_top += t;
      on_both += b && t;
      if (pre_point_on_surface_curve(p, pj_surface(lid))) {
        EXPECT_NEAR(p->location[2], 1.0, 1e-6) << p->name;
      }
    }
  EXPECT_EQ(on_bottom, 4);
  EXPECT_EQ(on_top, 8);
  EXPECT_EQ(on_both, 0);
  // The parameter box: one direction or both.
  param_surface* ps = as_param_surface(pj_surface(bottom));
  ASSERT_NE(ps, nullptr);
  const double lo[2] = {0.1, 0.2}, hi[2] = {0.8, 0.9};
  surface_set_param_range(ps, lo, hi, 1);
  EXPECT_EQ(ps->param_start[1], 0.2);
  EXPECT_EQ(ps->param_end[1], 0.9);
  EXPECT_NE(ps->param_start[0], 0.1);
  surface_set_param_range(ps, lo, hi, 2);
  EXPECT_EQ(ps->param_start[0], 0.1);
  EXPECT_EQ(ps->param_end[0], 0.8);
}

class TopologyUndo : public TopologyFixtures {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TopologyFixtures::SetUp();
  }
};

// Build then undo gives back the model as written before the build.
TEST_F(TopologyUndo, BuildThenUndoRestoresTheModel) {
  for (const char* name : {"crossing_curves_point.geodef", "x7.geodef"}) {
    TOPO_UNDO_CASE({
      ASSERT_EQ(read(name), 0) << g_out;
      const std::string before = written_model(scratch_);
      const int32_t start = undo_last_record();
      char* argv[] = {const_cast<char*>("build_topo"), const_cast<char*>("0.001")};
      ASSERT_EQ(build_topo_command(2, argv, nullptr, capture), 0) << g_out;
      ASSERT_NE(written_model(scratch_), before);
      undo_test::replay_back_to(start);
      EXPECT_EQ(written_model(scratch_), before) << name;
      bool model_mark = false;
      for (const undo_mark* q = undo_manager()->marks; q; q = q->next)
        model_mark = model_mark || (std::string(q->name) == "model" && q->a == 0 && q->b == 2);
      EXPECT_TRUE(model_mark);
    });
  }
}

}  // namespace
}  // namespace gridbrick
