// Face surfaces: the face_surface section read into a record whose coedges link to the model's
// curves, its box from those curves, the writer's layout read back, the read errors, and the
// coedge lists that deletion and destruction of a curve leave behind.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "geometry/curve.h"
#include "geometry/face_surface.h"
#include "geometry/model.h"
#include "geometry/read_model.h"
#include "geometry/surface.h"
#include "geometry/surface_kind.h"
#include "geometry/trim_loop.h"
#include "model_test_support.h"

namespace gridbrick {
namespace {

std::string mesh_curve_text(const char* name, const char* a, const char* b) {
  return std::string("define_curve family EDGE name ") + name +
         "\nunstruct_curve n_points 2 n_edges 1\n" + a + "\n" + b + "\n0 1\n";
}

// A unit square triangulated, its four edges as curves, and a face over the four edges.
std::string face_model(const std::string& face_section) {
  std::string t =
      "// geodef file version 1.1\nset_triangulation_tolerance 0.001\n"
      "define_surface name square family WALL tetra_size 0.5\n"
      "unstruct_mesh n_points 4 n_triangles 2\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n0 1 2\n0 2 3\n";
  t += mesh_curve_text("e0", "0 0 0", "1 0 0");
  t += mesh_curve_text("e1", "1 0 0", "1 1 0");
  t += mesh_curve_text("e2", "1 1 0", "0 1 0");
  t += mesh_curve_text("e3", "0 1 0", "0 0 0");
  t += "define_surface name face family WALL mesh_type structured\n" + face_section;
  t += "define_model 1 natural_size 0.1\nreturn\n";
  return t;
}

const char* k_face =
    "face_surface n_loops 1 n_surfaces 1 n_corners 2\n"
    "loop n_curves 4\n"
    "coedge 3dcurve e0\n"
    "bspline ctol 1e-07\n4,4,0\n0,0,0,0,1,1,1,1\n0,0\n0.3,0\n0.7,0\n1,0.000001\n"
    "coedge 3dcurve e1\npolyline n_points 2\n1,0\n1,1\n"
    "coedge 3dcurve - e2\nnull_pcurve\n"
    "coedge 3dcurve e3\nnull_pcurve\n"
    "square\nc0\nc1\n";

class FaceSurfaces : public FreshModelTest {
 protected:
  std::string write(const char* name, const std::string& text) {
    std::string p = scratch_.path() + "/" + name;
    std::ofstream(p) << text;
    return p;
  }
  int read_text(const std::string& text) {
    return read_model(write("a.geodef", text).c_str(), 0.0, capture, 0, 0, 0, nullptr);
  }
  // The model written at version v, without its written-by line.
  std::string written(int version = 182) {
    const std::string p = scratch_.path() + "/out.geodef";
    EXPECT_EQ(pj_write_geodef(p.c_str(), "test", version), 0);
    std::ifstream in(p);
    std::string line, out;
    while (std::getline(in, line))
      if (line.find("written by") == std::string::npos) out += line + "\n";
    return out;
  }
  scratch_directory scratch_{"face_surface_test"};
};

int face_id() {
  for (int i = 0; i < pj_n_surfaces(); ++i)
    if (pj_surface_type(i) == FACE_SURFACE_TYPE) return i;
  return -1;
}

TEST_F(FaceSurfaces, SectionReadsLoopsNamesAndHintsAndLinksTheCoedges) {
  ASSERT_EQ(read_text(face_model(k_face)), 0) << g_out;
  const int id = face_id();
  ASSERT_GE(id, 0) << g_out;
  auto* f = static_cast<face_surface*>(pj_surface(id));
  EXPECT_STREQ(f->name, "face");
  EXPECT_EQ(f->mesh_type, 5);
  ASSERT_EQ(f->n_loops, 1);
  const loop& l = *f->loops[0];
  EXPECT_EQ(l.surface, f);
  ASSERT_EQ(l.ncoedges(), 4);
  const char* names[4] = {"e0", "e1", "e2", "e3"};
  for (int i = 0; i < 4; ++i) {
    const coedge& c = *l.coedges[static_cast<size_t>(i)];
    ASSERT_NE(c.curve, nullptr) << i;
    EXPECT_STREQ(c.curve->name, names[i]);
    EXPECT_TRUE(c.curve_name.empty());
    EXPECT_EQ(c.curve->coedges, &c);
    EXPECT_EQ(c.lp, &l);
  }
  EXPECT_EQ(l.coedges[2]->sense, 1);
  const pcurve& pc = *l.coedges[0]->p_curve;
  EXPECT_EQ(pc.type, pcurve::k_bspline);
  EXPECT_EQ(pc.ctol, 1e-7);
  EXPECT_EQ(f->surface_names, std::vector<std::string>{"square"});
  EXPECT_EQ(f->corner_names, (std::vector<std::string>{"c0", "c1"}));
  std::vector<int> users;
  EXPECT_EQ(pj_curve_surfaces(pj_curve_index("e1"), &users), 1);
  EXPECT_EQ(users, std::vector<int>{id});
  // The face's box is the box of its curves; it gives no triangles.
  sub_surface* root = subsurface(f);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->box_min[0], 0.0f);
  EXPECT_EQ(root->box_max[0], 1.0f);
  EXPECT_EQ(root->box_max[1], 1.0f);
  EXPECT_EQ(root->box_max[2], 0.0f);
  int count = 0;
  auto counter = [](const float*, const float*, const float*, float, void* d) {
    ++*static_cast<int*>(d);
    return 0;
  };
  EXPECT_EQ(pj_traverse_surface_triangles_f(id, 0, counter, &count), 0);
  EXPECT_EQ(count, 0);
}

TEST_F(FaceSurfaces, WriteReadWriteGivesTheSameFile) {
  ASSERT_EQ(read_text(face_model(k_face)), 0) << g_out;
  const std::string first = written();
  EXPECT_NE(first.find("face_surface n_loops 1 n_surfaces 1 n_corners 2 mesh_type structured\n"
                       "loop n_curves 4\ncoedge 3dcurve   e0\nbspline ctol 1e-07\n"),
            std::string::npos)
      << first;
  EXPECT_NE(first.find("coedge 3dcurve - e2\nnull_pcurve\n"), std::string::npos) << first;
  EXPECT_NE(first.find("null_pcurve\nsquare\nc0\nc1\n"), std::string::npos) << first;
  pj_delete_model(0);
  pj_set_current_model(pj_new_model());
  ASSERT_EQ(read_text(first), 0) << g_out;
  EXPECT_EQ(written(), first);
  // Old files carry no meshing hints on the section line.
  EXPECT_NE(written(100).find("face_surface n_loops 1 n_surfaces 1 n_corners 2\n"), std::string::npos);
}

TEST_F(FaceSurfaces, BadSectionsDropTheSurfaceAndTheReadGoesOn) {
  struct bad_case {
    const char* section;
    const char* message;
    bool lines_left = false;  // data lines after the error fail the read as commands
  };
  const bad_case cases[] = {
      {"face_surface n_loops 0\n", "illegal number of loops in surface: face"},
      {"face_surface n_surfaces 1\n", "illegal number of loops in surface: face"},
      {"face_surface n_loops x\n", "error scanning number of loops"},
      {"face_surface n_loops 1 n_corners y\n", "error scanning number of corners"},
      {"face_surface n_loops 1 n_surfaces -1\n", "illegal number of surfaces in surface: face"},
      // A line among the loops that is not a loop line is an error, not a loop to pass over.
      {"face_surface n_loops 1\npolyline n_points 2\n0 0\n1 1\n", "expected \"loop\"", true},
      {"face_surface n_loops 1 n_surfaces 1\nloop n_curves 1\ncoedge 3dcurve e0\nnull_pcurve\ntwo words\n",
       "error scanning surface name"},
  };
  for (const bad_case& c : cases) {
    pj_delete_model(0);
    pj_set_current_model(pj_new_model());
    g_out.clear();
    (void)read_text(face_model(c.section));
    EXPECT_NE(g_out.find(c.message), std::string::npos) << c.section << " -> " << g_out;
    if (!c.lines_left) {
      EXPECT_NE(g_out.find("1 surfaces, 0 triangles and 0 material points were dropped"), std::string::npos)
          << c.section << " -> " << g_out;
    }
    EXPECT_EQ(face_id(), -1) << c.section;
    // The coedges read before the error left the curves' lists with the failed record.
    for (int i = 0; i < pj_n_curves(); ++i)
      if (pj_curve(i)) {
        EXPECT_EQ(pj_curve(i)->coedges, nullptr) << c.section;
      }
  }
  g_out.clear();
  (void)read_text(face_model("face_surface n_loops 1 colour red\nloop n_curves 1\ncoedge 3dcurve e0\nnull_pcurve\n"));
  EXPECT_NE(g_out.find("skipping face_surface argument colour\n"), std::string::npos) << g_out;
  EXPECT_GE(face_id(), 0);
}

TEST_F(FaceSurfaces, DeletedCurvesLeaveTheirNameOnTheCoedgesAndTheBoxSkipsThem) {
  ASSERT_EQ(read_text(face_model(k_face)), 0) << g_out;
  const int id = face_id();
  const int e1 = pj_curve_index("e1");
  pj_delete_curve(e1, 0);
  const coedge& c = *pj_surface(id)->loops[0]->coedges[1];
  EXPECT_EQ(c.curve, nullptr);
  EXPECT_EQ(c.curve_name, "e1");
  // The other coedges still lie on their curves' lists.
  EXPECT_EQ(pj_curve(pj_curve_index("e0"))->coedges, pj_surface(id)->loops[0]->coedges[0].get());
  pj_rebuild_surface_tree(id);
  EXPECT_EQ(subsurface(pj_surface(id))->box_max[0], 1.0f);
  // A face whose curves are all gone has an empty box.
  for (const char* n : {"e0", "e2", "e3"}) pj_delete_curve(pj_curve_index(n), 0);
  pj_rebuild_surface_tree(id);
  EXPECT_EQ(subsurface(pj_surface(id))->box_min[0], FLT_MAX);
  EXPECT_EQ(subsurface(pj_surface(id))->box_max[2], -FLT_MAX);
}

TEST_F(FaceSurfaces, DeletingTheFaceTakesItsCoedgesOffTheCurves) {
  ASSERT_EQ(read_text(face_model(k_face)), 0) << g_out;
  const int id = face_id();
  const int dup = pj_duplicate_surface(id, 0);
  ASSERT_GE(dup, 0);
  const curve_record* e0 = pj_curve(pj_curve_index("e0"));
  // The copy's coedge comes first on the curve's list.
  ASSERT_NE(e0->coedges, nullptr);
  EXPECT_EQ(e0->coedges->lp->surface, pj_surface(dup));
  ASSERT_NE(e0->coedges->next, nullptr);
  std::vector<int> users;
  EXPECT_EQ(pj_curve_surfaces(e0->id, &users), 2);
  pj_delete_surface(dup, 0, 0);
  EXPECT_EQ(e0->coedges, pj_surface(id)->loops[0]->coedges[0].get());
  EXPECT_EQ(e0->coedges->next, nullptr);
  pj_delete_surface(id, 0, 0);
  EXPECT_EQ(e0->coedges, nullptr);
}

TEST_F(FaceSurfaces, ReversingLoopsAndSplinePcurvesTwiceRestoresThem) {
  ASSERT_EQ(read_text(face_model(k_face)), 0) << g_out;
  loop& l = *pj_surface(face_id())->loops[0];
  pcurve& pc = *l.coedges[0]->p_curve;
  ASSERT_EQ(bspline_pcurve::make_points(pc, 1e-4), 0);
  const std::vector<double> pts = pc.pnts;
  const std::vector<float> params = pc.params;
  ASSERT_GE(params.size(), 2u);
  l.coedges[3]->sense = -1;
  loop_reverse(l, 0);
  EXPECT_EQ(l.coedges[0]->curve->name, std::string("e3"));
  EXPECT_EQ(l.coedges[0]->sense, 0);  // a vertex coedge comes out as 0
  EXPECT_EQ(l.coedges[1]->sense, 0);
  EXPECT_EQ(l.coedges[3]->sense, 1);
  // Reversed parameters are negated, so they still increase and the check stays silent.
  testing::internal::CaptureStdout();
  pcurve_check(*l.coedges[3]->p_curve);
  EXPECT_EQ(l.coedges[3]->p_curve->params.front(), -params.back());
  loop_reverse(l, 0);
  EXPECT_EQ(l.coedges[0]->curve->name, std::string("e0"));
  EXPECT_EQ(l.coedges[3]->sense, 1);
  EXPECT_EQ(pc.pnts, pts);
  EXPECT_EQ(pc.params, params);
  pc.params[1] = pc.params[0];
  pcurve_check(pc);
  pc.spline.reset();
  pcurve_check(pc);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "corrupt bspline pcurve\nmissing bspline in bspline_pcurve::check\ncorrupt bspline pcurve\n");
}

}  // namespace
}  // namespace gridbrick
