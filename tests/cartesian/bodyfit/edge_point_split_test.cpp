// Flat elements with a corner on an edge of theirs: the edge is split at that corner in what else
// holds it, the flat element and its wall sliver go, and the region is whole and closed.
#include "cartesian/modes/bodyfit/edge_point_split.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>

#include "mesh/element_type.h"
#include "mesh/orient.h"
#include "mesh/std_mesh.h"
#include "quality/mesh_audit.h"
#include "quality/mesh_view.h"

namespace gridbrick {
namespace {

// A unit hexahedron (family 1) with a pyramid on its face x = 1 whose apex lies on that face's
// edge along y at z = 0 (at y = t): the pyramid has no volume. Every outer face has a shell
// (family 2), the pyramid's sliver triangle on the edge too.
class FlatPyramidOnAnEdge : public ::testing::Test {
 protected:
  void SetUp() override { mesh_ = std_mesh_create(); }
  void TearDown() override { std_mesh_delete(mesh_); }

  base_vertex* node(const vec3& p, int dim) {
    base_vertex* v = mesh_->new_vertex();
    v->set_position(p);
    v->set_dim(dim);
    return v;
  }

  void build(double t) {
    base_vertex* c[8];
    for (int b = 0; b < 8; ++b) c[b] = node(vec3(b & 1, (b >> 1) & 1, (b >> 2) & 1), 2);
    mesh_->new_element(HEXA_8)->connect(c, 0, 1);
    // The hexahedron's faces but x = 1, as bit-coded quads.
    const int quads[5][4] = {{0, 2, 4, 6}, {0, 1, 4, 5}, {2, 3, 6, 7}, {0, 1, 2, 3}, {4, 5, 6, 7}};
    for (const auto& q : quads) {
      base_vertex* v[4] = {c[q[0]], c[q[1]], c[q[2]], c[q[3]]};
      mesh_->new_element(QUAD_4)->connect(v, 0, 2);
    }
    apex_ = node(vec3(1, t, 0), 2);
    // The face x = 1 in its cycle: (1,0,0), (1,1,0), (1,1,1), (1,0,1).
    base_vertex* base[4] = {c[1], c[3], c[7], c[5]};
    base_vertex* pyramid[5] = {base[0], base[1], base[2], base[3], apex_};
    mesh_->new_element(PYRA_5)->connect(pyramid, 0, 1);
    for (int i = 0; i < 4; ++i) {
      base_vertex* tri[3] = {base[i], base[(i + 1) % 4], apex_};
      mesh_->new_element(TRI_3)->connect(tri, 0, 2);
    }
  }

  mesh_audit audit() {
    mesh_view view;
    std::string why;
    EXPECT_EQ(mesh_view_from_mesh(*mesh_, view, &why), 0) << why;
    audit_options options;
    options.keep = 3;
    return audit_mesh(view, options);
  }

  std_mesh* mesh_ = nullptr;
  base_vertex* apex_ = nullptr;
};

TEST_F(FlatPyramidOnAnEdge, SplitsTheEdgeInTheHexahedronAndLeavesTheRegionWholeAndClosed) {
  // Mid-edge, and close to one end of it (a grading step's vertex fitted near a coarse corner).
  for (const double t : {0.5, 0.02}) {
    SCOPED_TRACE(t);
    std_mesh_delete(mesh_);
    mesh_ = std_mesh_create();
    build(t);
    const mesh_audit before = audit();
    ASSERT_GT(before.non_positive.n + before.collapsed.n, 0);
    EXPECT_EQ(split_edges_at_flat_element_corners(*mesh_), 1);
    const mesh_audit after = audit();
    EXPECT_EQ(after.non_positive.n, 0);
    EXPECT_EQ(after.collapsed.n, 0);
    EXPECT_EQ(after.negative_face_pyramids.n, 0);
    EXPECT_EQ(after.open_faces.n, 0);
    EXPECT_EQ(after.orphan_shells.n, 0);
    EXPECT_EQ(after.unused_nodes.n, 0);
    EXPECT_NEAR(after.volume, 1.0, 1e-12);
    // Four pyramids on the faces off the edge, three tetrahedra on each of the two through it.
    EXPECT_EQ(after.n_volume, 10);
    EXPECT_EQ(mesh_->n_elements(PYRA_5), 4);
    EXPECT_EQ(mesh_->n_elements(TETRA_4), 6);
  }
}

TEST_F(FlatPyramidOnAnEdge, LeavesAPyramidWithItsApexOffTheEdge) {
  build(0.5);
  apex_->set_position(vec3(1.4, 0.5, 0.5));
  EXPECT_EQ(split_edges_at_flat_element_corners(*mesh_), 0);
  EXPECT_EQ(mesh_->n_elements(HEXA_8), 1);
  EXPECT_EQ(mesh_->n_elements(PYRA_5), 1);
}

// A tetrahedron of three wall vertices on one straight edge (a, p, b) and a fourth off it, on a
// sound tetrahedron across its face a-b-d; every outer face has a shell.
TEST(FlatTetrahedronOnAnEdge, SplitsTheEdgeInItsNeighbourAndLeavesTheRegionWholeAndClosed) {
  std_mesh* mesh = std_mesh_create();
  auto node = [&](const vec3& at) {
    base_vertex* v = mesh->new_vertex();
    v->set_position(at);
    v->set_dim(2);
    return v;
  };
  base_vertex* a = node(vec3(0, 0, 0));
  base_vertex* b = node(vec3(1, 0, 0));
  base_vertex* p = node(vec3(0.3, 0, 0));
  base_vertex* d = node(vec3(0.5, 1, 0));
  base_vertex* e = node(vec3(0.5, 0.3, 1));
  base_vertex* sound[4] = {a, b, d, e};
  base_vertex* flat[4] = {a, b, p, d};
  for (base_vertex** t : {sound, flat}) {
    if (tetra_volume6(t[0]->position(), t[1]->position(), t[2]->position(), t[3]->position()) < 0) std::swap(t[0], t[1]);
    mesh->new_element(TETRA_4)->connect(t, 0, 1);
  }
  const base_vertex* const shells[][3] = {{a, b, e}, {b, d, e}, {d, a, e}, {a, b, p}, {b, d, p}, {d, a, p}};
  for (const auto& s : shells) {
    base_vertex* v[3] = {const_cast<base_vertex*>(s[0]), const_cast<base_vertex*>(s[1]), const_cast<base_vertex*>(s[2])};
    mesh->new_element(TRI_3)->connect(v, 0, 2);
  }
  const double volume = std::fabs(tetra_volume6(a->position(), b->position(), d->position(), e->position())) / 6;
  EXPECT_EQ(split_edges_at_flat_element_corners(*mesh), 1);
  mesh_view view;
  std::string why;
  ASSERT_EQ(mesh_view_from_mesh(*mesh, view, &why), 0) << why;
  const mesh_audit after = audit_mesh(view, audit_options{});
  EXPECT_EQ(after.non_positive.n, 0);
  EXPECT_EQ(after.collapsed.n, 0);
  EXPECT_EQ(after.open_faces.n, 0);
  EXPECT_EQ(after.orphan_shells.n, 0);
  EXPECT_NEAR(after.volume, volume, 1e-12);
  // Its two faces through the edge give two tetrahedra each, the other two one each.
  EXPECT_EQ(after.n_volume, 6);
  std_mesh_delete(mesh);
}

}  // namespace
}  // namespace gridbrick
