// Hole closing: a three-edge hole gets exactly the tetrahedron face it bounds, a four-edge hole
// two faces through a chord, open chains and over-long selections are refused, and the console
// closes the hole bounded by all open edges after "de 1".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cutter/cutter_faces.h"
#include "cutter/cutter_state.h"
#include "cutter/edge_table.h"
#include "cutter/face_lookup.h"
#include "cutter/hole_closing.h"
#include "cutter/tet_arrays.h"
#include "cutter_fixture.h"
#include "mesh/element.h"
#include "utils/display.h"
#include "utils/family_table.h"

namespace gridbrick {
namespace {

class HoleClosing : public testing::Test {
 protected:
  void SetUp() override {
    clear_family_table();
    the_cutter_state() = cutter_state{};
    the_cutter_state().printer = &test::capture_printer;
    the_cutter_state().mesh = box.mesh.get();
    test::captured().clear();
    skin = family_number("SKIN", nullptr, 1);
    edge_table_delete();
    edge_table_build(*box.mesh, 1);
    tet_arrays_init(*box.mesh);
    reset_edge_display();
    display_clear_picks();
  }
  void TearDown() override {
    reset_edge_display();
    display_clear_picks();
    edge_table_delete();
    tet_arrays_free();
    the_cutter_state() = cutter_state{};
    clear_family_table();
  }
  int command(int (*fn)(int, char**, FILE*, printer_fn), std::vector<std::string> words) {
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    return fn(int(argv.size()), argv.data(), nullptr, &test::capture_printer);
  }
  int skin = 0;
  test::cutter_box box{4, 0.0, 4.0};
};

TEST_F(HoleClosing, ThreeEdgeHoleGetsTheTetrahedronFace) {
  element* t = box.tets()[100];
  base_vertex* n[4] = {t->vert(0), t->vert(1), t->vert(2), t->vert(3)};
  // Three faces of the tetrahedron: the open edges are those of the fourth, (n0, n1, n2).
  for (int i = 1; i < 4; ++i) {
    int f[3];
    tet_face_nodes(i, f);
    base_vertex* fn[3] = {n[f[0]], n[f[1]], n[f[2]]};
    ASSERT_NE(create_face(*box.mesh, fn, skin, 1), nullptr);
  }
  ASSERT_EQ(edge_table_n_open(), 3);
  EXPECT_EQ(command(&display_edges_command, {"de", "1"}), 0);
  EXPECT_EQ(command(&close_hole_command, {"close_hole"}), 0) << test::captured();
  EXPECT_EQ(box.elements(TRI_3).size(), 4u);
  int f0[3];
  tet_face_nodes(0, f0);
  element* made = find_face(n[f0[0]], n[f0[1]], n[f0[2]]);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(face_added_later(made), 1);
  EXPECT_EQ(edge_table_n_open(), 0);
}

TEST_F(HoleClosing, FourEdgeHoleIsSplitByAChord) {
  // The grid square at z = 2 with corners (1,1), (2,1), (2,2), (1,2): its two triangles are tet faces.
  base_vertex* a = box.at(1, 1, 2);
  base_vertex* b = box.at(2, 1, 2);
  base_vertex* d = box.at(2, 2, 2);
  base_vertex* c = box.at(1, 2, 2);
  base_vertex* pairs[4][2] = {{a, b}, {b, d}, {d, c}, {c, a}};
  EXPECT_EQ(close_selected_hole(4, pairs, *box.mesh, &test::capture_printer), 0) << test::captured();
  EXPECT_EQ(box.elements(TRI_3).size(), 2u);
  EXPECT_NE(find_face(a, b, d), nullptr);
  EXPECT_NE(find_face(a, c, d), nullptr);
}

TEST_F(HoleClosing, SelectionsThatAreNoSingleLoopAreRefused) {
  base_vertex* a = box.at(1, 1, 2);
  base_vertex* b = box.at(2, 1, 2);
  base_vertex* d = box.at(2, 2, 2);
  base_vertex* chain[2][2] = {{a, b}, {b, d}};
  EXPECT_EQ(close_selected_hole(2, chain, *box.mesh, &test::capture_printer), 1);
  EXPECT_NE(test::captured().find("edges don't form a loop\n"), std::string::npos) << test::captured();
  // More edges than the loop ordering takes are refused before it is asked.
  std::vector<base_vertex*> many;
  const std::size_t nv = box.verts.size();
  for (std::size_t i = 0; i < 201; ++i) many.insert(many.end(), {box.verts[i % nv], box.verts[(i + 1) % nv]});
  test::captured().clear();
  EXPECT_EQ(close_selected_hole(201, reinterpret_cast<base_vertex* const(*)[2]>(many.data()), *box.mesh,
                                &test::capture_printer),
            1);
  EXPECT_NE(test::captured().find("too many edges\n"), std::string::npos);
  EXPECT_TRUE(box.elements(TRI_3).empty());
  // A working loop longer than the bound fails at once.
  std::vector<base_vertex*> long_loop;
  for (std::size_t i = 0; i < 401; ++i) long_loop.push_back(box.verts[i % nv]);
  EXPECT_EQ(close_hole(401, long_loop.data(), *box.mesh), 1);
  EXPECT_TRUE(box.elements(TRI_3).empty());
}

TEST_F(HoleClosing, ConsoleWithoutShownClassesSelectsNothing) {
  EXPECT_EQ(command(&close_hole_command, {"close_hole"}), 1);
  EXPECT_EQ(command(&display_edges_command, {"de", "NO_SUCH_FAMILY"}), 1);
  EXPECT_NE(test::captured().find("Usage: de [1][2][m][bars][fam1 [ fam2 ...] ]"), std::string::npos);
  EXPECT_EQ(command(&erase_edges_command, {"ee"}), 0);
  EXPECT_EQ(display_edges_command(0, nullptr, nullptr, &test::capture_printer), 1);
  EXPECT_NE(test::captured().find("display_edges according to thier counts"), std::string::npos);
}

}  // namespace
}  // namespace gridbrick

namespace gridbrick {
namespace {

// The hexagon around a grid node in the plane z = 2: no chord lies on a tetrahedron face, so the
// loop grows by the cheapest face (to the centre) and closes with the centre's six triangles.
TEST_F(HoleClosing, HexagonGrowsToItsCentre) {
  base_vertex* centre = box.at(2, 2, 2);
  base_vertex* loop[6] = {box.at(1, 1, 2), box.at(2, 1, 2), box.at(3, 2, 2),
                          box.at(3, 3, 2), box.at(2, 3, 2), box.at(1, 2, 2)};
  EXPECT_EQ(close_hole(6, loop, *box.mesh), 0) << test::captured();
  const std::vector<element*> faces = box.elements(TRI_3);
  EXPECT_EQ(faces.size(), 6u);
  for (element* f : faces) {
    EXPECT_TRUE(f->vert(0) == centre || f->vert(1) == centre || f->vert(2) == centre);
    EXPECT_EQ(face_added_later(f), 1);
  }
}

// A loop whose edges are no mesh edges has no tetrahedron to lay a face on.
TEST_F(HoleClosing, LoopOffTheMeshEdgesFails) {
  base_vertex* loop[3] = {box.at(0, 0, 0), box.at(2, 0, 0), box.at(0, 2, 0)};
  EXPECT_EQ(close_hole(3, loop, *box.mesh), 1);
  EXPECT_NE(test::captured().find("internal error in close_hole\n"), std::string::npos);
  EXPECT_TRUE(box.elements(TRI_3).empty());
}

}  // namespace
}  // namespace gridbrick
