// Bar elements on curve edges: a model curve along one edge of a box whose surface faces meet
// there; the curve edge test, the bars with the curve's family, and no recomputation without
// force once the mesh holds more bars than allowed. The surface moved onto a curve edge, also
// where the model has no surface to give the moved faces a family.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "cutter/cutter_faces.h"
#include "cutter/cutter_state.h"
#include "cutter/edge_table.h"
#include "cutter/face_lookup.h"
#include "cutter/surface_preparation.h"
#include "cutter/tet_arrays.h"
#include "cutter_fixture.h"
#include "geometry/model.h"
#include "geometry/read_model.h"
#include "utils/family_table.h"

namespace gridbrick {
namespace {

class Bars : public testing::Test {
 protected:
  void SetUp() override {
    pj_delete_model(0);
    clear_family_table();
    (void)pj_model_ensure();
    char tmpl[] = "/tmp/cutter_barsXXXXXX";
    dir = mkdtemp(tmpl);
    const std::string path = dir + "/edge.geodef";
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f,
                 "// geodef file version 1.1\nset_triangulation_tolerance 0.001\n"
                 "prescribed_point 0 0 0 family EDGE name P0\n"
                 "prescribed_point 2 0 0 family EDGE name P1\n"
                 "define_curve family EDGE tetra_size 0.2 name e vertex1 P0 vertex2 P1\n"
                 "unstruct_curve n_points 2 n_edges 1\n0 0 0\n2 0 0\n0 1\n%s"
                 "define_model 1\nreturn\n",
                 with_surface ? "define_surface name floor family S tetra_size 1\n"
                                "unstruct_mesh n_points 4 n_triangles 2\n0 0 0\n2 0 0\n2 2 0\n0 2 0\n0 1 2\n0 2 3\n"
                              : "");
    ASSERT_EQ(std::fclose(f), 0);
    ASSERT_EQ(read_model(path.c_str(), 0.0, &test::capture_printer, 0, 0, 0, nullptr), 0) << test::captured();
    cutter_state& st = the_cutter_state();
    st = cutter_state{};
    st.printer = &test::capture_printer;
    st.mesh = box.mesh.get();
    edge_table_delete();
    edge_table_build(*box.mesh, 1);
    if (!with_plane_faces) return;
    for (element* t : box.tets()) t->set_id(1);
    // The faces of the planes y = 0 and z = 0, which meet along the curve.
    for (element* t : box.tets())
      for (int i = 0; i < 4; ++i) {
        int fi[3];
        tet_face_nodes(i, fi);
        base_vertex* n[3] = {t->vert(fi[0]), t->vert(fi[1]), t->vert(fi[2])};
        for (int d : {1, 2}) {
          bool on = true;
          for (base_vertex* v : n) on = on && v->position().pt[d] == 0.0;
          if (on) (void)create_face(*box.mesh, n, 0, 0);
        }
      }
    for (int i = 0; i <= 2; ++i) box.at(i, 0, 0)->set_dim(i == 1 ? 1 : 0);
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    edge_table_delete();
    tet_arrays_free();
    the_cutter_state() = cutter_state{};
    pj_delete_model(0);
    clear_family_table();
  }
  std::string dir;
  bool with_plane_faces = true;
  bool with_surface = true;  // the model's floor surface beside the curve
  test::cutter_box box{2, 0.0, 2.0};
};

// The surface of one tetrahedron moved from the two faces at an edge of surface nodes onto the
// two faces at its curve edge; an edge that strays from every curve is left alone.
class SurfaceOnCurveEdge : public Bars {
 protected:
  SurfaceOnCurveEdge() { with_plane_faces = false; }
  element* tet_of(base_vertex* const n[4]) {
    for (element* t : box.tets()) {
      int found = 0;
      for (int k = 0; k < 4; ++k)
        for (int j = 0; j < 4; ++j) found += t->vert(k) == n[j] ? 1 : 0;
      if (found == 4) return t;
    }
    return nullptr;
  }
  // The tetrahedron at the curve edge c1-c2 (dims 0 and 1) and the surface edge s1-s2 (dim 2), the
  // two faces at s1-s2 carrying family `fam`: what moving its surface onto the curve edge answers.
  base_vertex* c1 = box.at(0, 0, 0);
  base_vertex* c2 = box.at(1, 0, 0);
  base_vertex* s1 = box.at(1, 1, 0);
  base_vertex* s2 = box.at(1, 1, 1);
  int move_faces_of_family(int fam) {
    base_vertex* all[4] = {c1, c2, s1, s2};
    element* t = tet_of(all);
    if (!t) return -1;
    base_vertex* f1[3] = {s1, s2, c1};
    base_vertex* f2[3] = {s1, s2, c2};
    if (!create_face(*box.mesh, f1, fam, 1) || !create_face(*box.mesh, f2, fam, 1)) return -1;
    c1->set_dim(0);
    c2->set_dim(1);
    s1->set_dim(2);
    s2->set_dim(2);
    base_vertex* e1[2] = {c1, c2};
    base_vertex* e2[2] = {s1, s2};
    return move_surface_to_edge(*box.mesh, t, e1, e2);
  }
};

TEST_F(SurfaceOnCurveEdge, FacesMoveOntoTheCurveEdge) {
  EXPECT_EQ(move_faces_of_family(family_number("S", nullptr, 0)), 1) << test::captured();
  EXPECT_NE(find_face(c1, c2, s1), nullptr);
  EXPECT_NE(find_face(c1, c2, s2), nullptr);
  EXPECT_EQ(find_face(s1, s2, c1), nullptr);
  EXPECT_EQ(find_face(s1, s2, c2), nullptr);
  EXPECT_EQ(edge_table_find(s1, s2), nullptr);
  EXPECT_EQ(edge_count(c1, c2), 2);
  EXPECT_TRUE(face_added_later(find_face(c1, c2, s1)));
}

// The same move with the curve alone in the model: neither point of the swap finds a surface. The
// faces still move onto the curve edge, with the family of the faces they replace (the wall stays
// closed), and one line names the first point while the second is only counted.
class SurfaceOnCurveEdgeWithoutSurfaces : public SurfaceOnCurveEdge {
 protected:
  SurfaceOnCurveEdgeWithoutSurfaces() { with_surface = false; }
};

TEST_F(SurfaceOnCurveEdgeWithoutSurfaces, FacesKeepTheirFamilyAndTheFailureIsSaidOnce) {
  const int fam = family_number("WALL", nullptr, 1);
  test::captured().clear();
  EXPECT_EQ(move_faces_of_family(fam), 1) << test::captured();
  for (base_vertex* s : {s1, s2}) {
    const element* f = find_face(c1, c2, s);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->id(), fam);
    EXPECT_TRUE(face_added_later(f));
  }
  EXPECT_EQ(find_face(s1, s2, c1), nullptr);
  EXPECT_EQ(find_face(s1, s2, c2), nullptr);
  const std::string& said = test::captured();
  const std::size_t first = said.find("error projecting point 1 1 0");
  EXPECT_NE(first, std::string::npos) << said;
  EXPECT_EQ(said.find("error projecting", first + 1), std::string::npos) << said;
  EXPECT_EQ(the_cutter_state().projection_failures, 2);
}

TEST_F(SurfaceOnCurveEdge, EdgeAwayFromEveryCurveIsLeftAlone) {
  base_vertex* c1 = box.at(0, 0, 0);
  base_vertex* off = box.at(1, 1, 0);
  base_vertex* r = box.at(1, 0, 0);
  base_vertex* s = box.at(1, 1, 1);
  base_vertex* all[4] = {c1, off, r, s};
  element* t = tet_of(all);
  ASSERT_NE(t, nullptr);
  base_vertex* f1[3] = {r, s, c1};
  base_vertex* f2[3] = {r, s, off};
  ASSERT_NE(create_face(*box.mesh, f1, 0, 1), nullptr);
  ASSERT_NE(create_face(*box.mesh, f2, 0, 1), nullptr);
  for (base_vertex* v : all) v->set_dim(1);
  base_vertex* e1[2] = {c1, off};
  base_vertex* e2[2] = {r, s};
  EXPECT_EQ(move_surface_to_edge(*box.mesh, t, e1, e2), 0);
  EXPECT_NE(find_face(r, s, c1), nullptr);
  EXPECT_NE(find_face(r, s, off), nullptr);
  EXPECT_EQ(find_face(c1, off, r), nullptr);
}

TEST_F(Bars, CurveEdgesGetBarsOfTheCurvesFamily) {
  EXPECT_EQ(curve_edge_test(box.at(0, 0, 0), box.at(1, 0, 0), 1), 1);
  // An edge off the curve: a surface node fails at once.
  EXPECT_EQ(curve_edge_test(box.at(0, 0, 0), box.at(0, 1, 0), 0), 0);
  test::captured().clear();
  compute_bars(*box.mesh, 1, 0);
  EXPECT_NE(test::captured().find("computing bar elements"), std::string::npos);
  const auto bars = box.elements(BAR_2);
  ASSERT_EQ(bars.size(), 2u);
  for (element* b : bars) {
    EXPECT_EQ(b->id(), family_number("EDGE", nullptr, 0));
    for (int k = 0; k < 2; ++k) EXPECT_EQ(b->vert(k)->position().pt[1] + b->vert(k)->position().pt[2], 0.0);
  }
  // More bars than allowed and no force: nothing recomputed, nothing printed.
  test::captured().clear();
  compute_bars(*box.mesh, 0, 0);
  EXPECT_EQ(test::captured().find("computing bar elements"), std::string::npos);
  EXPECT_EQ(box.elements(BAR_2).size(), 2u);
  // Forced again: the existing bars are found, none is doubled.
  compute_bars(*box.mesh, 1, 0);
  EXPECT_EQ(box.elements(BAR_2).size(), 2u);
}

}  // namespace
}  // namespace gridbrick
