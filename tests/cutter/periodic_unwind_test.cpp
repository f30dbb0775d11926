// Periodic unwinding of a translational strip: a material region whose tetrahedra next to the
// periodic side x = 0 were reached across the boundary (winding 1) becomes one piece over
// x in [1, 5]: the nodes between windings 0 and 1 are split and become the new twins, the x = 0
// nodes move onto the x = 4 ones and merge, and the recorded faces come back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "cutter/cutter_faces.h"
#include "cutter/cutter_state.h"
#include "cutter/edge_table.h"
#include "cutter/face_lookup.h"
#include "cutter/periodic_unwind.h"
#include "cutter/tet_arrays.h"
#include "cutter_fixture.h"
#include "geometry/model.h"
#include "geometry/periodic.h"
#include "geometry/proj_malloc.h"
#include "geometry/surface.h"
#include "mesh/element.h"
#include "utils/family_table.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {
namespace {

class PeriodicUnwind : public testing::Test {
 protected:
  void SetUp() override {
    pj_delete_model(0);
    clear_family_table();
    (void)pj_model_ensure();
    const double base[3] = {0, 0, 0}, axis[3] = {4, 0, 0}, shift[3] = {0, 0, 0};
    pj_define_periodicity(pj_current_model(), base, axis, 0.0, shift);
    the_cutter_state() = cutter_state{};
    the_cutter_state().printer = &test::capture_printer;
    the_cutter_state().periodic_count = -1;
    test::captured().clear();
    fluid = family_number("FLUID", nullptr, 1);
    skin = family_number("SKIN", nullptr, 1);
    for (int j = 0; j <= 4; ++j)
      for (int k = 0; k <= 4; ++k) {
        box.at(0, j, k)->set_ptwin(box.at(4, j, k));
        box.at(4, j, k)->set_ptwin(box.at(0, j, k));
      }
    edge_table_delete();
    edge_table_build(*box.mesh, 1);
    tet_arrays_init(*box.mesh);
    for (element* t : box.tets()) {
      double cx = 0.0;
      for (int m = 0; m < 4; ++m) cx += t->vert(m)->position().pt[0] / 4.0;
      set_tet_material(t, fluid, nullptr, 0);
      if (cx < 1.0) set_tet_winding(t, 1);
    }
    // The faces on y = 0.
    for (element* t : box.tets())
      for (int a = 0; a < 4; ++a) {
        int f[3];
        tet_face_nodes(a, f);
        base_vertex* n[3] = {t->vert(f[0]), t->vert(f[1]), t->vert(f[2])};
        if (n[0]->position().pt[1] == 0.0 && n[1]->position().pt[1] == 0.0 && n[2]->position().pt[1] == 0.0) {
          ASSERT_NE(create_face(*box.mesh, n, skin, 1), nullptr);
        }
      }
  }
  void TearDown() override {
    for (base_vertex* v : all_vertices()) v->set_ptwin(nullptr);
    edge_table_delete();
    tet_arrays_free();
    the_cutter_state() = cutter_state{};
    pj_delete_model(0);
    clear_family_table();
  }
  std::vector<base_vertex*> all_vertices() {
    std::vector<base_vertex*> out;
    (void)box.mesh->enumerate_vertices(
        [](base_vertex* v, void* u) { static_cast<std::vector<base_vertex*>*>(u)->push_back(v); }, &out, 1);
    return out;
  }
  int fluid = 0, skin = 0;
  test::cutter_box box{4, 0.0, 4.0};
};

TEST_F(PeriodicUnwind, StripBecomesOnePieceWithNewTwins) {
  ASSERT_EQ(box.elements(TRI_3).size(), 32u);
  unwind_periodic_mesh(*box.mesh);
  EXPECT_EQ(the_cutter_state().winding_resolved, 1);
  const std::vector<element*> tets = box.tets();
  ASSERT_EQ(tets.size(), std::size_t(4 * 4 * 4 * 6));
  int on_one = 0;
  for (element* t : tets) {
    EXPECT_EQ(tet_winding(t), 0);
    for (int m = 0; m < 4; ++m) {
      base_vertex* v = t->vert(m);
      const double x = v->position().pt[0];
      EXPECT_GE(x, 1.0 - 1e-6);
      EXPECT_LE(x, 5.0 + 1e-6);
      if (std::fabs(x - 1.0) < 1e-6) {
        // The new periodic side: its twin lies one period further on.
        ASSERT_NE(v->ptwin(), nullptr);
        EXPECT_NEAR(v->ptwin()->position().pt[0], 5.0, 1e-6);
        EXPECT_NEAR(v->ptwin()->position().pt[1], v->position().pt[1], 1e-6);
        EXPECT_EQ(v->ptwin()->ptwin(), v);
        ++on_one;
      }
      // The old periodic side is inside the region now: no twins there.
      if (std::fabs(x - 4.0) < 1e-6) {
        EXPECT_EQ(v->ptwin(), nullptr);
      }
    }
  }
  EXPECT_GT(on_one, 0);
  // 25 nodes more at x = 1 (split), 25 fewer at x = 4 (the x = 0 copies merged): one node per place.
  std::vector<base_vertex*> used;
  for (element* t : tets)
    for (int m = 0; m < 4; ++m) used.push_back(t->vert(m));
  std::sort(used.begin(), used.end());
  used.erase(std::unique(used.begin(), used.end()), used.end());
  EXPECT_EQ(used.size(), std::size_t(5 * 5 * 5));
  // The recorded faces come back with their family.
  const std::vector<element*> faces = box.elements(TRI_3);
  EXPECT_EQ(faces.size(), 32u);
  for (element* f : faces) EXPECT_EQ(f->id(), skin);
  // A second unwinding in the run does nothing.
  const std::size_t n_verts = all_vertices().size();
  unwind_periodic_mesh(*box.mesh);
  EXPECT_EQ(all_vertices().size(), n_verts);
  EXPECT_EQ(box.elements(TRI_3).size(), 32u);
}

TEST_F(PeriodicUnwind, AllWindingZeroMovesAndSplitsNothing) {
  for (element* t : box.tets()) set_tet_winding(t, 0);
  const std::size_t n_verts = all_vertices().size();
  unwind_periodic_mesh(*box.mesh);
  EXPECT_EQ(all_vertices().size(), n_verts);
  for (element* t : box.tets())
    for (int m = 0; m < 4; ++m) EXPECT_LE(t->vert(m)->position().pt[0], 4.0);
  // The twin pairs of equal winding stay twins.
  EXPECT_EQ(box.at(0, 2, 2)->ptwin(), box.at(4, 2, 2));
  EXPECT_EQ(box.elements(TRI_3).size(), 32u);
}

}  // namespace
}  // namespace gridbrick

namespace gridbrick {
namespace {

// A node that an element of its own incidence list does not hold is a broken invariant (the
// program's assertion, gbcut exit 2), not an exit from inside the cutter.
TEST_F(PeriodicUnwind, SplittingABrokenIncidenceListIsAnInvariantError) {
  base_vertex* v = box.at(1, 2, 2);
  element* e = v->first();
  const int slot = v->first_index();
  ASSERT_NE(e, nullptr);
  e->verts()[slot] = box.at(3, 3, 3);
  base_vertex* fresh = box.mesh->new_vertex();
  EXPECT_THROW(split_node(v, fresh), invariant_error);
  e->verts()[slot] = v;
}

}  // namespace
}  // namespace gridbrick

namespace gridbrick {
namespace {

// Faces on the plane between windings 0 and 1 end up on both new periodic sides; all their nodes
// have twins, and with no model surface to project on they keep their recorded family.
TEST_F(PeriodicUnwind, PeriodicFaceWithoutSurfaceKeepsItsFamily) {
  const int cut = family_number("CUT", nullptr, 1);
  for (element* t : box.tets())
    for (int a = 0; a < 4; ++a) {
      int f[3];
      tet_face_nodes(a, f);
      base_vertex* n[3] = {t->vert(f[0]), t->vert(f[1]), t->vert(f[2])};
      if (n[0]->position().pt[0] == 1.0 && n[1]->position().pt[0] == 1.0 && n[2]->position().pt[0] == 1.0) {
        ASSERT_NE(create_face(*box.mesh, n, cut, 1), nullptr);
      }
    }
  ASSERT_EQ(box.elements(TRI_3).size(), 64u);
  unwind_periodic_mesh(*box.mesh);
  int at_one = 0, at_five = 0;
  for (element* f : box.elements(TRI_3)) {
    if (f->id() != cut) continue;
    for (int m = 0; m < 3; ++m) EXPECT_NE(f->vert(m)->ptwin(), nullptr);
    const double x = f->vert(0)->position().pt[0];
    at_one += std::fabs(x - 1.0) < 1e-6;
    at_five += std::fabs(x - 5.0) < 1e-6;
  }
  EXPECT_EQ(at_one, 32);
  EXPECT_EQ(at_five, 32);
}

}  // namespace
}  // namespace gridbrick

namespace gridbrick {
namespace {

// The plane x = x0 over y, z in [-1, 5] as a triangulated surface of the family; copy marks it as a
// periodic copy.
int add_plane(const char* name, float x0, int family, bool copy) {
  const float pts[12] = {x0, -1, -1, x0, 5, -1, x0, 5, 5, x0, -1, 5};
  const int tris[6] = {0, 1, 2, 0, 2, 3};
  float* p = static_cast<float*>(proj_malloc(sizeof pts));
  std::memcpy(p, pts, sizeof pts);
  int* t = static_cast<int*>(proj_malloc(sizeof tris));
  std::memcpy(t, tris, sizeof tris);
  unstruct_surface* made[1];
  if (make_unstruct_surfaces(2, t, 4, p, nullptr, -1, made, 1) != 1) return -1;
  const int id = pj_add_surface(made[0], name, -1, 0);
  if (id < 0) return -1;
  pj_set_surface_family(id, family);
  if (surface_record* s = pj_surface(id)) s->is_copy = s->periodic_copy = copy ? 1 : 0;
  return id;
}

TEST_F(PeriodicUnwind, PeriodicFaceProjectsPastCopySurfaces) {
  // The faces at x = 1 end on the new periodic sides x = 1 and x = 5. The nearest surfaces of the
  // x = 1 faces are copies; the original beyond them gives the family.
  const int cut = family_number("CUT", nullptr, 1), orig = family_number("ORIG", nullptr, 1),
            decoy = family_number("DECOY", nullptr, 1);
  ASSERT_GE(add_plane("near_copy", 1.0f, decoy, true), 0);
  ASSERT_GE(add_plane("far_copy", 1.2f, decoy, true), 0);
  ASSERT_GE(add_plane("original", 5.5f, orig, false), 0);
  for (element* t : box.tets())
    for (int a = 0; a < 4; ++a) {
      int f[3];
      tet_face_nodes(a, f);
      base_vertex* n[3] = {t->vert(f[0]), t->vert(f[1]), t->vert(f[2])};
      if (n[0]->position().pt[0] == 1.0 && n[1]->position().pt[0] == 1.0 && n[2]->position().pt[0] == 1.0) {
        ASSERT_NE(create_face(*box.mesh, n, cut, 1), nullptr);
      }
    }
  unwind_periodic_mesh(*box.mesh);
  int at_one = 0, at_five = 0;
  for (element* f : box.elements(TRI_3)) {
    if (f->id() == skin) continue;
    EXPECT_EQ(f->id(), orig);
    const double x = f->vert(0)->position().pt[0];
    at_one += std::fabs(x - 1.0) < 1e-6;
    at_five += std::fabs(x - 5.0) < 1e-6;
  }
  EXPECT_EQ(at_one, 32);
  EXPECT_EQ(at_five, 32);
}

}  // namespace
}  // namespace gridbrick
