/*
 * Tests splitting a tetrahedron into four at a given vertex, both when it succeeds and when it is
 * refused. Each test builds its own tetrahedron and adds the vertices to split at through the same
 * helper, which also lists them for the validity check. Refused splits must leave the mesh equal
 * to an earlier snapshot.
 */
#include "smoothing/smoother_mesh/tet_split.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "edits/mesh_validity.h"
#include "mesh/element_type.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"

namespace gridbrick {
namespace {

struct OneTet {
  smoother_mesh m;
  std::vector<base_vertex*> verts;
  element* t = nullptr;
  base_vertex* v(double x, double y, double z) {
    base_vertex* p = m.new_vertex();
    p->set_position(vec3(x, y, z));
    verts.push_back(p);
    return p;
  }
  OneTet() {
    // A regular tetrahedron about the origin, positively ordered.
    base_vertex* n[4] = {v(1, 1, 1), v(1, -1, -1), v(-1, 1, -1), v(-1, -1, 1)};
    if (test::signed_volume6(n) < 0) std::swap(n[2], n[3]);
    t = m.new_element(TETRA_4);
    t->connect(n, 42, 5);
  }
};

TEST(TetSplit, AnInnerVertexMakesFourPositiveTetrahedraOfTheFamily) {
  OneTet f;
  base_vertex* c = f.v(0.0, 0.0, 0.0);
  const double before = test::signed_volume6(f.t);
  const double q = split_tetra_quality(f.t, c);
  EXPECT_GT(q, 0.05);
  EXPECT_LE(q, 1.0);
  // A value no quality here takes, so the comparison below proves that the call wrote its result.
  double got = -5;
  ASSERT_EQ(split_tetra_at_vertex(f.t, c, nullptr, &f.m, 0, 0.01, &got), 1);
  EXPECT_DOUBLE_EQ(got, q);
  EXPECT_EQ(f.m.n_elements(TETRA_4), 4);
  EXPECT_EQ(f.t->number(), 42);
  double sum = 0;
  for (element* e : test::elements_of(f.m, TETRA_4)) {
    EXPECT_EQ(e->id(), 5);
    sum += test::signed_volume6(e);
  }
  // Six times the volume is 16 for this tetrahedron, and the centroid cuts it into four pieces of
  // 4.
  EXPECT_NEAR(sum, before, 1e-12);
  EXPECT_EQ(test::validity(f.m, f.verts), "");
}

TEST(TetSplit, RefusalsLeaveTheTetrahedronAlone) {
  OneTet f;
  // A vertex on a face makes one flat piece; a high limit refuses even the centroid.
  base_vertex* on_face = f.v(1.0 / 3, 1.0 / 3, -1.0 / 3);
  base_vertex* c = f.v(0.0, 0.0, 0.0);
  // Taken after both extra vertices exist, since adding them changes the mesh too.
  auto before = test::snapshot(f.m);
  double q = -5;
  EXPECT_EQ(split_tetra_at_vertex(f.t, on_face, nullptr, &f.m, 0, 1e-6, &q), 0);
  EXPECT_LT(q, 1e-6);
  EXPECT_EQ(split_tetra_at_vertex(f.t, c, nullptr, &f.m, 0, 0.99, &q), 0);
  EXPECT_EQ(test::snapshot(f.m), before);
  // Without a mesh the answer only says the split is possible.
  EXPECT_EQ(split_tet_at_vertex(f.t, c, nullptr, nullptr, 0, 0.01, nullptr), 1);
  EXPECT_EQ(test::snapshot(f.m), before);
}

TEST(TetSplit, QualityRefusesSurfaceVerticesAndFrozenTetrahedra) {
  OneTet f;
  base_vertex* c = f.v(0.0, 0.0, 0.0);
  c->set_dim(2);
  EXPECT_EQ(split_tetra_quality(f.t, c), -1.0);
  // Back to an inner vertex, so that the next refusal can only come from the immutable mark.
  c->set_dim(3);
  f.t->add_app_data(new app_data(APP_DATA_IMMUTABLE));
  EXPECT_EQ(split_tetra_quality(f.t, c), -1.0);
  delete f.t->remove_app_data(APP_DATA_IMMUTABLE);
}

}  // namespace
}  // namespace gridbrick
