// The console's face commands with queued picks (change_pid, swap_tetra, check_intersection),
// their argument handling (display_faces, depthcue, check_periodic_faces), and the periodic face
// check: symmetric twins and a face without its twin moved to a non-periodic neighbour family.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cutter/cutter_faces.h"
#include "cutter/cutter_run.h"
#include "cutter/cutter_state.h"
#include "cutter/edge_table.h"
#include "cutter/face_commands.h"
#include "cutter/face_lookup.h"
#include "cutter/periodic_faces.h"
#include "cutter/tet_arrays.h"
#include "cutter_fixture.h"
#include "geometry/model.h"
#include "utils/command_interp.h"
#include "utils/display.h"
#include "utils/family_table.h"

namespace gridbrick {
namespace {

// Drives the console's face commands and the periodic twin check against a box of tetrahedra
// spanning 0 to 2 on each axis, with two cells per side. SetUp rebuilds the process-wide state
// (model, family table, cutter state, queued picks, edge table) around that box. A test then
// creates faces on chosen planes, queues picks and runs command words through run(), which
// executes them at once. Results are read from the mesh and from the captured printer text. Tests
// that run commands push a command frame and register the commands first, and pop it themselves,
// since TearDown does not.
class FaceCommands : public testing::Test {
 protected:
  void SetUp() override {
    // Deleting first as well as in TearDown means a test never starts from a model or families
    // left by an earlier one.
    pj_delete_model(0);
    clear_family_table();
    (void)pj_model_ensure();
    (void)add_family(1, "P", nullptr);
    (void)add_family(2, "Q", nullptr);
    cutter_state& st = the_cutter_state();
    st = cutter_state{};
    st.printer = &test::capture_printer;
    st.mesh = box.mesh.get();
    test::captured().clear();
    display_clear_picks();
    edge_table_delete();
    edge_table_build(*box.mesh, 1);
  }
  void TearDown() override {
    display_clear_picks();
    edge_table_delete();
    tet_arrays_free();
    // The state holds a raw pointer to the box's mesh, and the box is destroyed after TearDown, so
    // the pointer is dropped here.
    the_cutter_state() = cutter_state{};
    pj_delete_model(0);
    clear_family_table();
  }
  // Faces on the plane coordinate d = c of the box, with a family.
  void faces_on_plane(int d, double c, int family) {
    // Walks tetrahedra rather than faces, so a triangle on an inner plane would come up twice,
    // once from each side. The callers pass only the outer planes 0 and 2, where each triangle
    // belongs to one tetrahedron: 2 x 2 cells with 2 triangles each give 8 faces.
    for (element* t : box.tets())
      for (int i = 0; i < 4; ++i) {
        int f[3];
        tet_face_nodes(i, f);
        base_vertex* n[3] = {t->vert(f[0]), t->vert(f[1]), t->vert(f[2])};
        bool on = true;
        // Exact comparison, so c must be a coordinate that the grid nodes hold exactly, such as
        // 0.0 or 2.0.
        for (base_vertex* v : n) on = on && v->position().pt[d] == c;
        if (on) (void)create_face(*box.mesh, n, family, 0);
      }
  }
  // A pick whose ray runs along -z through the point above (x, y).
  static void pick_at(int key, double x, double y) {
    // Starts at z = 10, above the box top at z = 2, so the ray parameter of a hit is 10 - z.
    const float ray[6] = {float(x), float(y), 10.0f, 0.0f, 0.0f, -1.0f};
    display_queue_pick(key, ray);
  }
  // Takes the words by value because argv points into their storage, which must stay writable and
  // alive for the whole call.
  int run(std::vector<std::string> words) {
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    // Ten null entries follow the words, but the count passed below covers the words alone.
    for (int i = 0; i < 10; ++i) argv.push_back(nullptr);
    return execute_command_line(int(words.size()), argv.data(), nullptr, &test::capture_printer);
  }
  test::cutter_box box{2, 0.0, 2.0};
};

TEST_F(FaceCommands, ChangePidGivesPickedFacesTheReferenceFamily) {
  faces_on_plane(2, 0.0, 1);
  faces_on_plane(2, 2.0, 2);
  push_command_frame("test%% ");
  register_cutter_commands();
  // Faces of one tetrahedron (the box's outside) show only with "root".
  int key = 0;
  // This pick is used up although it hits nothing shown, which is why the same ray is queued again
  // after the display command.
  pick_at('x', 0.3, 0.2);
  EXPECT_EQ(pick_face(&key), nullptr);
  EXPECT_EQ(run({"df", "r"}), 0);
  element* ref_hit = nullptr;
  // Along -z the ray meets the top (family 2) first and the bottom (family 1) last: the face with
  // the largest ray parameter is the one picked.
  pick_at('x', 0.3, 0.2);
  ref_hit = pick_face(&key);
  ASSERT_NE(ref_hit, nullptr);
  // The downward ray meets the top at parameter 8 and the bottom at 10, so the larger one gives
  // family 1.
  EXPECT_EQ(ref_hit->id(), 1);
  EXPECT_EQ(key, 'x');
  // Reference: the bottom face under (0.3, 0.2); then add the top face over (1.6, 1.7) by a ray
  // from below, and complete.
  pick_at('x', 0.3, 0.2);
  // From z = -10 upwards the order turns round: bottom at 10, top at 12, so this pick takes a top
  // face.
  const float up[6] = {1.6f, 1.7f, -10.0f, 0.0f, 0.0f, 1.0f};
  display_queue_pick('a', up);
  pick_at('c', 0.0, 0.0);
  EXPECT_EQ(run({"cp"}), 0) << test::captured();
  pop_command_frame();
  EXPECT_NE(test::captured().find("c-key for complete"), std::string::npos);
  int moved = 0;
  for (element* f : box.elements(TRI_3)) {
    const vec3 c = (f->vert(0)->position() + f->vert(1)->position() + f->vert(2)->position()) * (1.0 / 3.0);
    // All top faces began in family 2, so one found in family 1 can only have been changed by the
    // command.
    if (c.pt[2] == 2.0 && f->id() == 1) ++moved;
  }
  EXPECT_EQ(moved, 1);
}

// With no pick queued the commands answer differently: cp and ci return 0, while st returns 1, as
// it also does for a surplus word.
TEST_F(FaceCommands, PicksThatHitNothingEndTheCommands) {
  faces_on_plane(2, 0.0, 1);
  push_command_frame("test%% ");
  register_cutter_commands();
  EXPECT_EQ(run({"cp"}), 0);
  EXPECT_EQ(run({"st"}), 1);
  EXPECT_NE(test::captured().find("No face selected"), std::string::npos);
  EXPECT_EQ(run({"ci"}), 0);
  EXPECT_NE(test::captured().find("no face selected!"), std::string::npos);
  EXPECT_EQ(run({"st", "extra"}), 1);
  pop_command_frame();
}

TEST_F(FaceCommands, SwapTetraMovesATetrahedronAcrossTheSurface) {
  for (element* t : box.tets()) t->set_id(1);
  faces_on_plane(2, 0.0, 1);
  push_command_frame("test%% ");
  register_cutter_commands();
  EXPECT_EQ(run({"df", "root"}), 0);
  // Same face twice: its only tetrahedron is chosen; '^' swaps it.
  pick_at('x', 0.3, 0.2);
  pick_at('x', 0.3, 0.2);
  pick_at('^', 0.0, 0.0);
  EXPECT_EQ(run({"st"}), 0) << test::captured();
  pop_command_frame();
  EXPECT_NE(test::captured().find("element has 1 opaque faces"), std::string::npos) << test::captured();
  // The chosen tetrahedron has one opaque face out of four; the swap adds the other 4 - 1 = 3.
  EXPECT_NE(test::captured().find("faces removed, 3 faces added"), std::string::npos) << test::captured();
}

TEST_F(FaceCommands, ArgumentTables) {
  push_command_frame("test%% ");
  register_cutter_commands();
  struct row {
    std::vector<std::string> words;
    int result;
    const char* text;
  } rows[] = {
      {{"dq", "on"}, 0, nullptr},
      {{"dq", "off"}, 0, nullptr},
      {{"dq", "maybe"}, 1, "Usage: dq on|off"},
      {{"dq", "on", "off"}, 1, "Usage: dq on|off"},
      {{"check_periodic_faces", "now"}, 1, "Usage: check_periodic_faces"},
      {{"df", "name", "NOPE1", "NOPE2"}, 1, "name NOPE2 not found"},
      {{"df", "pid"}, 1, "Usage: df [s|solid] [b|boundary] [r|root] [name name1 name2 ...] [added_later] [internal]"},
      {{"df", "b", "added_later", "pid", "2"}, 0, nullptr},
      {{"graphics_loc"}, 0, nullptr},
      {{"set_background"}, 1, nullptr},
      {{"region_zoom"}, 1, nullptr},
      {{"create_window"}, 1, nullptr},
      {{"ed"}, 0, nullptr},
      {{"ed", "x"}, 1, "Usage: ed"},
      {{"model_modified", "x"}, 0, "0\n"},
      {{"display_nodes", "curve_nodes", "surface_nodes"}, 0, nullptr},
      {{"display_nodes", "all"}, 1, "Usage: display_nodes [erase] [surface_nodes]"},
  };
  for (const row& r : rows) {
    // Cleared for each row so that text printed by an earlier row cannot satisfy this one. Rows
    // with a null text check the result alone.
    test::captured().clear();
    EXPECT_EQ(run(r.words), r.result) << r.words[0] << " " << (r.words.size() > 1 ? r.words[1] : "");
    if (r.text) {
      EXPECT_NE(test::captured().find(r.text), std::string::npos) << test::captured();
    }
  }
  pop_command_frame();
}

TEST_F(FaceCommands, TwinsAreMadeSymmetric) {
  base_vertex* v = box.at(0, 0, 0);
  base_vertex* q = box.at(2, 0, 0);
  base_vertex* lone = box.mesh->new_vertex();  // no elements
  v->set_ptwin(q);
  // The twin of q is a vertex without elements, so the check redirects q to v instead of rejecting
  // the pair.
  q->set_ptwin(lone);
  check_periodic_faces(*box.mesh);
  EXPECT_EQ(q->ptwin(), v);
  EXPECT_EQ(lone->ptwin(), nullptr);
  base_vertex* w = box.at(2, 2, 2);
  v->set_ptwin(q);
  // Now q names a vertex that does belong to tetrahedra, a conflict the check reports, and v loses
  // its twin.
  q->set_ptwin(w);
  test::captured().clear();
  check_periodic_faces(*box.mesh);
  EXPECT_NE(test::captured().find("illegal ptwins!"), std::string::npos);
  EXPECT_EQ(v->ptwin(), nullptr);
  box.mesh->free_vertex(lone);
}

TEST_F(FaceCommands, FaceWithoutTwinMovesToTheNeighbourFamily) {
  for (int j = 0; j <= 2; ++j)
    for (int k = 0; k <= 2; ++k) {
      // Twins are set in both directions for all nine node pairs, so the check has no asymmetry to
      // mend and only the missing face matters.
      box.at(0, j, k)->set_ptwin(box.at(2, j, k));
      box.at(2, j, k)->set_ptwin(box.at(0, j, k));
    }
  faces_on_plane(0, 0.0, 1);
  faces_on_plane(0, 2.0, 1);
  // These faces meet the x = 0 side along the edge from (0,0,0) to (0,0,1), which the orphan below
  // contains, making family 2 its non-periodic neighbour.
  faces_on_plane(1, 0.0, 2);
  base_vertex* gone[3] = {box.at(2, 0, 0), box.at(2, 0, 1), box.at(2, 1, 1)};
  ASSERT_EQ(destroy_face(*box.mesh, gone, 0), 1);
  // Same y and z as the destroyed face, but on x = 0: the face that has just lost its twin.
  element* orphan = find_face(box.at(0, 0, 0), box.at(0, 0, 1), box.at(0, 1, 1));
  ASSERT_NE(orphan, nullptr);
  check_periodic_faces(*box.mesh);
  EXPECT_NE(test::captured().find("has no periodic twin"), std::string::npos) << test::captured();
  EXPECT_NE(test::captured().find("moving to family Q"), std::string::npos) << test::captured();
  EXPECT_EQ(orphan->id(), 2);
  // Its neighbours on the plane kept their twins and their family.
  int still_periodic = 0;
  for (element* f : box.elements(TRI_3))
    if (f->id() == 1) ++still_periodic;
  // Two sides of 8 faces make 16; one was destroyed and one moved to family 2, leaving 14.
  EXPECT_EQ(still_periodic, 2 * 8 - 2);
  for (int j = 0; j <= 2; ++j)
    for (int k = 0; k <= 2; ++k) {
      box.at(0, j, k)->set_ptwin(nullptr);
      box.at(2, j, k)->set_ptwin(nullptr);
    }
}

}  // namespace
}  // namespace gridbrick
