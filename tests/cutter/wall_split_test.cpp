// Wall-node splitting: a plate of split-wall faces inside one material region doubles the node
// inside the plate and leaves its rim whole; a plate with non-material tetrahedra on one side
// splits nothing; a node with more face records than the bound keeps its node and every face.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "cutter/cutter_faces.h"
#include "cutter/cutter_state.h"
#include "cutter/edge_table.h"
#include "cutter/face_lookup.h"
#include "cutter/tet_arrays.h"
#include "cutter/wall_split.h"
#include "cutter_fixture.h"
#include "mesh/element.h"
#include "utils/family_table.h"

namespace gridbrick {
namespace {

std::vector<base_vertex*> all_vertices(smoother_mesh& mesh) {
  std::vector<base_vertex*> out;
  (void)mesh.enumerate_vertices(
      [](base_vertex* v, void* u) { static_cast<std::vector<base_vertex*>*>(u)->push_back(v); }, &out, 1);
  return out;
}

int incident_tets(const base_vertex* v) {
  int n = 0;
  element* e = nullptr;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i))
    if (e->type() == TETRA_4) ++n;
  return n;
}

class WallSplit : public testing::Test {
 protected:
  void SetUp() override {
    clear_family_table();
    the_cutter_state() = cutter_state{};
    the_cutter_state().printer = &test::capture_printer;
    test::captured().clear();
    fluid = family_number("FLUID", nullptr, 1);
    wall = family_number("WALL", nullptr, 1);
    family_record(wall)->set_split_wall(1);
    edge_table_delete();
    edge_table_build(*box.mesh, 1);
    tet_arrays_init(*box.mesh);
  }
  void TearDown() override {
    edge_table_delete();
    tet_arrays_free();
    the_cutter_state() = cutter_state{};
    clear_family_table();
  }
  // The wall faces on z = 2 over x, y in [1, 3]: the two triangles of each grid square on the
  // square's diagonal from its lowest corner, as the tetrahedra's faces lie.
  void make_plate() {
    for (int i = 1; i < 3; ++i)
      for (int j = 1; j < 3; ++j) {
        base_vertex* c0 = box.at(i, j, 2);
        base_vertex* c3 = box.at(i + 1, j + 1, 2);
        base_vertex* a[3] = {c0, box.at(i + 1, j, 2), c3};
        base_vertex* b[3] = {c0, box.at(i, j + 1, 2), c3};
        ASSERT_NE(create_face(*box.mesh, a, wall, 1), nullptr);
        ASSERT_NE(create_face(*box.mesh, b, wall, 1), nullptr);
      }
  }
  int fluid = 0, wall = 0;
  test::cutter_box box{4, 0.0, 4.0};
};

TEST_F(WallSplit, NodeInsideThePlateIsDoubledAndTheRimStaysWhole) {
  make_plate();
  for (element* t : box.tets()) set_tet_material(t, fluid, nullptr, 0);
  const std::size_t n_verts = all_vertices(*box.mesh).size();
  const std::size_t n_faces = box.elements(TRI_3).size();
  base_vertex* centre = box.at(2, 2, 2);
  int centre_faces = 0;
  for (element* f : box.elements(TRI_3))
    for (int m = 0; m < 3; ++m) centre_faces += f->vert(m) == centre;
  ASSERT_GT(centre_faces, 0);
  const int centre_tets = incident_tets(centre);
  split_all_wall_nodes(*box.mesh);
  const std::vector<base_vertex*> verts = all_vertices(*box.mesh);
  ASSERT_EQ(verts.size(), n_verts + 1) << test::captured();
  base_vertex* copy = nullptr;
  for (base_vertex* v : verts)
    if (std::find(box.verts.begin(), box.verts.end(), v) == box.verts.end()) copy = v;
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->position().pt[2], 2.0);
  EXPECT_EQ(copy->position().pt[0], 2.0);
  EXPECT_EQ(incident_tets(centre) + incident_tets(copy), centre_tets);
  // Each side has its own copy of every face at the node; faces away from it stay single.
  EXPECT_EQ(box.elements(TRI_3).size(), n_faces + std::size_t(centre_faces));
  for (base_vertex* v : {centre, copy}) {
    int side = 0;
    element* e = nullptr;
    for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
      if (e->type() != TETRA_4) continue;
      double z = 0.0;
      for (int k = 0; k < 4; ++k) z += e->vert(k)->position().pt[2];
      const int s = z > 8.0 ? 1 : -1;
      if (side == 0) side = s;
      EXPECT_EQ(s, side) << "a node's tetrahedra lie on both sides of the wall";
    }
  }
  for (element* f : box.elements(TRI_3)) {
    EXPECT_EQ(f->id(), wall);
    element* at[2];
    EXPECT_EQ(face_tets(f, 2, at, 0, nullptr, nullptr, 1), 1 + int(f->vert(0) != centre && f->vert(1) != centre &&
                                                                    f->vert(2) != centre && f->vert(0) != copy &&
                                                                    f->vert(1) != copy && f->vert(2) != copy));
  }
  // The rim nodes keep one node each; every tetrahedron has its family back, no marker, winding 0.
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j)
      if (i != 2 || j != 2) {
        EXPECT_GT(incident_tets(box.at(i, j, 2)), 0);
      }
  for (element* t : box.tets()) {
    EXPECT_EQ(t->id(), fluid);
    EXPECT_EQ(get_marker_tet(t), nullptr);
    EXPECT_EQ(tet_winding(t), 0);
  }
}

TEST_F(WallSplit, OneMaterialRegionBesideNonMaterialIsNotSplit) {
  make_plate();
  for (element* t : box.tets()) {
    double z = 0.0;
    for (int k = 0; k < 4; ++k) z += t->vert(k)->position().pt[2];
    set_tet_material(t, z > 8.0 ? fluid : 0, nullptr, 0);
  }
  const std::size_t n_verts = all_vertices(*box.mesh).size();
  const std::size_t n_faces = box.elements(TRI_3).size();
  split_all_wall_nodes(*box.mesh);
  EXPECT_EQ(all_vertices(*box.mesh).size(), n_verts);
  EXPECT_EQ(box.elements(TRI_3).size(), n_faces);
}

// A fan of 60 tetrahedra around one node: 30 wall faces between an upper and a lower half
// (two records each) and 60 other faces (one record each) are more records than a node may hold.
TEST(WallSplitBound, TooManyFacesKeepsTheNodeAndEveryFace) {
  clear_family_table();
  the_cutter_state() = cutter_state{};
  the_cutter_state().printer = &test::capture_printer;
  test::captured().clear();
  const int fluid = family_number("FLUID", nullptr, 1);
  const int wall = family_number("WALL", nullptr, 1);
  const int other = family_number("OTHER", nullptr, 1);
  family_record(wall)->set_split_wall(1);
  smoother_mesh mesh;
  auto vertex = [&](double x, double y, double z) {
    base_vertex* v = mesh.new_vertex();
    v->set_internal(vec3(x, y, z));
    return v;
  };
  const int m = 30;
  base_vertex* c = vertex(0, 0, 0);
  base_vertex* top = vertex(0, 0, 1);
  base_vertex* bottom = vertex(0, 0, -1);
  std::vector<base_vertex*> ring;
  for (int i = 0; i < m; ++i) ring.push_back(vertex(std::cos(2 * M_PI * i / m), std::sin(2 * M_PI * i / m), 0));
  int number = 0;
  std::vector<element*> tets;
  for (int i = 0; i < m; ++i) {
    base_vertex* a = ring[std::size_t(i)];
    base_vertex* b = ring[std::size_t((i + 1) % m)];
    base_vertex* up[4] = {c, a, b, top};
    base_vertex* down[4] = {c, b, a, bottom};
    for (base_vertex** n : {up, down}) {
      element* t = mesh.new_element(TETRA_4);
      t->connect(n, number++, fluid);
      tets.push_back(t);
    }
  }
  edge_table_delete();
  edge_table_build(mesh, 1);
  tet_arrays_init(mesh);
  for (element* t : tets) set_tet_material(t, fluid, nullptr, 0);
  for (int i = 0; i < m; ++i) {
    base_vertex* a = ring[std::size_t(i)];
    base_vertex* b = ring[std::size_t((i + 1) % m)];
    base_vertex* w[3] = {c, a, b};
    base_vertex* u[3] = {c, a, top};
    base_vertex* d[3] = {c, a, bottom};
    ASSERT_NE(create_face(mesh, w, wall, 1), nullptr);
    ASSERT_NE(create_face(mesh, u, other, 1), nullptr);
    ASSERT_NE(create_face(mesh, d, other, 1), nullptr);
  }
  c->set_mark(1);
  split_wall_nodes(c, mesh);
  EXPECT_NE(test::captured().find("too many faces in split_wall_nodes\n"), std::string::npos) << test::captured();
  EXPECT_EQ(incident_tets(c), 2 * m);
  int faces_at_c = 0;
  (void)mesh.enumerate_elements(
      TRI_3,
      [](element* f, void* u) {
        for (int k = 0; k < 3; ++k) *static_cast<int*>(u) += f->vert(k)->number() == 0;
      },
      &faces_at_c, 1);
  EXPECT_EQ(faces_at_c, 3 * m);
  for (element* t : tets) EXPECT_EQ(t->id(), fluid);
  // Teardown of the fan.
  std::vector<element*> all;
  for (int type : {TRI_3, TETRA_4})
    (void)mesh.enumerate_elements(
        type, [](element* e, void* u) { static_cast<std::vector<element*>*>(u)->push_back(e); }, &all, 1);
  for (element* e : all) {
    e->disconnect(0);
    mesh.free_element(e);
  }
  edge_table_delete();
  tet_arrays_free();
  the_cutter_state() = cutter_state{};
  clear_family_table();
}

}  // namespace
}  // namespace gridbrick
