// Degenerate boundary tetrahedra: a live tetrahedron with two faces on the orphan side is counted
// and removed by its quality threshold, left alone when it rests on a curve edge, and a boundary
// face without its face element stops the command before anything is edited.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cutter/cutter_faces.h"
#include "cutter/cutter_state.h"
#include "cutter/degen_boundary.h"
#include "cutter/edge_table.h"
#include "cutter/face_lookup.h"
#include "cutter/tet_arrays.h"
#include "cutter_fixture.h"
#include "mesh/element.h"
#include "quality/tet_quality.h"
#include "utils/family_table.h"

namespace gridbrick {
namespace {

class DegenBoundary : public testing::Test {
 protected:
  void SetUp() override {
    clear_family_table();
    the_cutter_state() = cutter_state{};
    the_cutter_state().printer = &test::capture_printer;
    the_cutter_state().mesh = box.mesh.get();
    test::captured().clear();
    fluid = family_number("FLUID", nullptr, 1);
    skin = family_number("SKIN", nullptr, 1);
    edge_table_delete();
    edge_table_build(*box.mesh, 1);
    tet_arrays_init(*box.mesh);
    // The middle tetrahedron is live, its neighbours across faces 0 and 1 orphan, all else live;
    // every face between live and orphan carries a face element.
    for (element* t : box.tets()) {
      bool inner = true;
      for (int k = 0; k < 4; ++k)
        for (double c : t->vert(k)->position().pt) inner = inner && c > 0.5 && c < 3.5;
      if (inner && !sliver) sliver = t;
      set_tet_material(t, fluid, nullptr, 0);
    }
    ASSERT_NE(sliver, nullptr);
    for (int i = 0; i < 2; ++i) {
      element* across[2];
      ASSERT_GE(tet_face_neighbors(sliver, i, 2, across, nullptr, nullptr), 1);
      set_tet_material(across[0], 0, nullptr, 0);
    }
    for (element* t : box.tets()) {
      if (t->id() < 1) continue;
      for (int i = 0; i < 4; ++i) {
        element* across[2];
        if (tet_face_neighbors(t, i, 2, across, nullptr, nullptr) < 1 || across[0]->id() >= 1) continue;
        int f[3];
        tet_face_nodes(i, f);
        base_vertex* n[3] = {t->vert(f[0]), t->vert(f[1]), t->vert(f[2])};
        ASSERT_NE(create_face(*box.mesh, n, skin, 1), nullptr);
      }
    }
    float p[4][3];
    const float* pp[4];
    for (int k = 0; k < 4; ++k) {
      sliver->vert(k)->get_single(p[k]);
      pp[k] = p[k];
    }
    quality = tet_shape_quality_abs(pp);
  }
  void TearDown() override {
    edge_table_delete();
    tet_arrays_free();
    the_cutter_state() = cutter_state{};
    clear_family_table();
  }
  int run(std::vector<std::string> words) {
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    const bool remove = words[0] == "rdb";
    return remove ? remove_degen_boundary_command(int(argv.size()), argv.data(), nullptr, &test::capture_printer)
                  : display_degen_boundary_command(int(argv.size()), argv.data(), nullptr, &test::capture_printer);
  }
  static std::string text(float v) { return std::to_string(v); }
  int fluid = 0, skin = 0;
  element* sliver = nullptr;
  float quality = 0.0f;
  test::cutter_box box{4, 0.0, 4.0};
};

TEST_F(DegenBoundary, CountedByThresholdAndRemovedIntoTheOrphanSide) {
  EXPECT_EQ(run({"ddb", text(quality - 0.01f)}), 0);
  EXPECT_NE(test::captured().find("0 degenerate boundary elements found\n"), std::string::npos) << test::captured();
  test::captured().clear();
  EXPECT_EQ(run({"ddb", text(quality + 0.01f)}), 0);
  EXPECT_EQ(test::captured().find("0 degenerate"), std::string::npos) << test::captured();
  EXPECT_NE(test::captured().find("degenerate boundary elements found\n"), std::string::npos);
  test::captured().clear();
  EXPECT_EQ(run({"ddb", "erase"}), 0);
  EXPECT_TRUE(test::captured().empty());
  EXPECT_EQ(run({"rdb", text(quality + 0.01f)}), 0);
  EXPECT_EQ(sliver->id(), -1);
  // The material's surface now runs over the sliver's other faces, marked as added by a repair.
  for (int i = 2; i < 4; ++i) {
    int f[3];
    tet_face_nodes(i, f);
    element* face = find_face(sliver->vert(f[0]), sliver->vert(f[1]), sliver->vert(f[2]));
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->id(), skin);
    EXPECT_EQ(face_added_later(face), 1);
  }
}

TEST_F(DegenBoundary, RestingOnACurveEdgeIsNeverCounted) {
  // Faces 0 and 1 share the edge of local nodes 2 and 3.
  sliver->vert(2)->set_dim(1);
  sliver->vert(3)->set_dim(1);
  EXPECT_EQ(run({"rdb", "1.0"}), 0);
  EXPECT_EQ(sliver->id(), fluid);
}

TEST_F(DegenBoundary, MissingFaceAnswersOneWithTheMeshUnchanged) {
  // A boundary face of some other live tetrahedron loses its element: nothing is removed, not
  // even the sliver found before it.
  element* last = nullptr;
  for (element* f : box.elements(TRI_3)) last = f;
  ASSERT_NE(last, nullptr);
  base_vertex* n[3] = {last->vert(0), last->vert(1), last->vert(2)};
  ASSERT_EQ(destroy_face(*box.mesh, n, 1), 1);
  EXPECT_EQ(run({"rdb", "1.0"}), 1);
  EXPECT_NE(test::captured().find("missing face\n"), std::string::npos);
  EXPECT_EQ(sliver->id(), fluid);
  for (element* t : box.tets()) EXPECT_GE(t->id(), 0);
}

TEST_F(DegenBoundary, UsageAndHelp) {
  EXPECT_EQ(display_degen_boundary_command(0, nullptr, nullptr, &test::capture_printer), 1);
  EXPECT_NE(test::captured().find("remove degenerate boundary elements from the domain"), std::string::npos);
  test::captured().clear();
  EXPECT_EQ(run({"ddb", "x"}), 1);
  EXPECT_NE(test::captured().find("Usage: ddb threshold(unitized) | erase"), std::string::npos);
  test::captured().clear();
  EXPECT_EQ(run({"rdb", "erase"}), 1);
  EXPECT_NE(test::captured().find("Usage: rdb threshold (unitized)"), std::string::npos);
}

}  // namespace
}  // namespace gridbrick
