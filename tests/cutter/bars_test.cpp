// Bar elements on curve edges: a model curve along one edge of a box whose surface faces meet
// there; the curve edge test, the bars with the curve's family, and no recomputation without
// force once the mesh holds more bars than allowed.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cutter/cutter_faces.h"
#include "cutter/cutter_state.h"
#include "cutter/edge_table.h"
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
                 "// geodef file version 1.1\n"
                 "prescribed_point 0 0 0 family EDGE name P0\n"
                 "prescribed_point 2 0 0 family EDGE name P1\n"
                 "define_curve family EDGE tetra_size 0.2 name e vertex1 P0 vertex2 P1\n"
                 "unstruct_curve n_points 2 n_edges 1\n0 0 0\n2 0 0\n0 1\n"
                 "define_model 1\nreturn\n");
    ASSERT_EQ(std::fclose(f), 0);
    ASSERT_EQ(read_model(path.c_str(), 0.0, &test::capture_printer, 0, 0, 0, nullptr), 0) << test::captured();
    cutter_state& st = the_cutter_state();
    st = cutter_state{};
    st.printer = &test::capture_printer;
    st.mesh = box.mesh.get();
    edge_table_delete();
    edge_table_build(*box.mesh, 1);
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
    edge_table_delete();
    tet_arrays_free();
    the_cutter_state() = cutter_state{};
    pj_delete_model(0);
    clear_family_table();
  }
  std::string dir;
  test::cutter_box box{2, 0.0, 2.0};
};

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
