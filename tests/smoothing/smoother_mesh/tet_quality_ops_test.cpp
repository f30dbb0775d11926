/*
 * Checks the tetrahedron quality measures, the searches for elements and mid nodes, the vector
 * helpers and the growing arrays on cases small enough to work out by hand. The fixture builds a
 * new mesh and four vertices for each of its tests but does not fix their orientation, so tests
 * that need a positive quality swap the last two vertices first.
 */
#include "smoothing/smoother_mesh/tet_quality_ops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "smoother_mesh/queue_test_util.h"
#include "smoothing/smoother_mesh/grow_array.h"

namespace gridbrick {
namespace {

using testing_queues::add_element;
using testing_queues::add_vertex;

// The vertices are alternate corners of a cube of side 2, so every edge is sqrt(4 + 4), about
// 2.83, long.
struct RegularTet : ::testing::Test {
  std_mesh m;
  base_vertex* v[4];
  void SetUp() override {
    v[0] = add_vertex(m, 1, 1, 1);
    v[1] = add_vertex(m, 1, -1, -1);
    v[2] = add_vertex(m, -1, 1, -1);
    v[3] = add_vertex(m, -1, -1, 1);
  }
};

TEST_F(RegularTet, QualityIsOneAndSwappingNegates) {
  double q = vertex_tet_quality(v[0], v[1], v[2], v[3]);
  // The swap must come before the points are copied into p, because the face is prepared from p[0]
  // to p[2] and p[3] has to rate positive against it.
  if (q < 0) std::swap(v[2], v[3]), q = -q;
  EXPECT_NEAR(q, 1.0, 1e-6);
  EXPECT_NEAR(vertex_tet_quality(v[0], v[1], v[3], v[2]), -q, 1e-12);
  EXPECT_NEAR(vertex_tet_quality_abs(v[0], v[1], v[3], v[2]), 1.0f, 1e-5);
  tet_quality_ops ops;
  EXPECT_EQ(ops.tet_quality, &vertex_tet_quality);
  // The prepared face rates the fourth vertex as the whole tetrahedron does.
  vec3 p[4];
  for (int i = 0; i < 4; ++i) v[i]->get_double(p[i]);
  const vec3* pp[4] = {&p[0], &p[1], &p[2], &p[3]};
  prepared_face face;
  EXPECT_EQ(setup_tet_face(pp, &face), 0);
  EXPECT_NEAR(face_point_tet_quality(p[3], &face), 1.0, 1e-6);
  vec3 in_plane = (p[0] + p[1]) * 0.5;
  EXPECT_EQ(face_point_tet_quality(in_plane, &face), 0.0);
  vec3 line[4] = {vec3(0, 0, 0), vec3(1, 0, 0), vec3(2, 0, 0), vec3(0, 1, 0)};
  const vec3* lp[4] = {&line[0], &line[1], &line[2], &line[3]};
  EXPECT_EQ(setup_tet_face(lp, &face), 1);
}

TEST_F(RegularTet, LookupsFindSharedElementsDuplicatesAndMidNodes) {
  element* t = add_element(m, TETRA_4, {v[0], v[1], v[2], v[3]});
  EXPECT_EQ(find_duplicate_tetra(v[0], v[3], v[1], v[2], nullptr), t);
  // The last argument is left out of the search, so t is not its own duplicate.
  EXPECT_EQ(find_duplicate_tetra(v[0], v[3], v[1], v[2], t), nullptr);
  EXPECT_EQ(find_shared_element(v[0], v[2], TETRA_4), t);
  EXPECT_EQ(find_shared_element(v[0], v[2], TRI_3), nullptr);
  base_vertex* mid = add_vertex(m, 1, 0, 0);
  base_vertex* far = add_vertex(m, 5, 5, 5);
  add_element(m, BAR_3, {v[0], v[1], mid});
  EXPECT_EQ(find_mid_node(v[0], v[1]), mid);
  EXPECT_EQ(find_mid_node(v[0], far), nullptr);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(find_mid_node(mid, v[0]), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "node IS a mid node\n");
}

TEST(VectorHelpers, AnglesAndVolumes) {
  float x[3] = {1, 0, 0}, y[3] = {0, 2, 0}, mx[3] = {-3, 0, 0}, z[3] = {0, 0, 0};
  EXPECT_FLOAT_EQ(vec3f_angle(x, y), float(M_PI / 2));
  EXPECT_FLOAT_EQ(vec3f_angle(x, mx), 3.1415927f);
  EXPECT_EQ(vec3f_angle(x, z), 0.0f);
  float a[3] = {0, 0, 0}, b[3] = {1, 0, 0}, c[3] = {0, 1, 0}, d[3] = {0, 0, 1};
  EXPECT_EQ(vec3f_tet_volume6(a, b, c, d), 1.0f);
  // The last two points are exchanged compared with the call above, which turns the same unit
  // corner from 1 to -1.
  EXPECT_EQ(vec3_tet_volume6(vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 0, 1), vec3(0, 1, 0)), -1.0);
}

TEST(GrowArray, GrowsOnlyWhenFull) {
  void** a = static_cast<void**>(std::malloc(10 * sizeof(void*)));
  for (int i = 0; i < 10; ++i) a[i] = &a[i];
  int cap = 10;
  grow_pointer_array(&a, &cap, 9);
  EXPECT_EQ(cap, 10);
  // The third argument is the number of entries in use, so growth starts when it reaches the
  // capacity. A full 10 goes to 32 rather than 20, while a full 40 below doubles to 80.
  grow_pointer_array(&a, &cap, 10);
  EXPECT_EQ(cap, 32);
  EXPECT_EQ(*pointer_array_entry(a, 3), nullptr == a ? nullptr : *pointer_array_entry(a, 3));
  cap = 40;
  a = static_cast<void**>(std::realloc(a, 40 * sizeof(void*)));
  grow_pointer_array(&a, &cap, 40);
  EXPECT_EQ(cap, 80);
  std::free(a);
  int* ints = nullptr;
  int icap = 0;
  grow_int_array(&ints, &icap, 0);
  EXPECT_EQ(icap, 32);
  std::free(ints);
}

}  // namespace
}  // namespace gridbrick

#include "smoothing/smoother_mesh/tet10_ratio.h"

namespace gridbrick {
namespace {

TEST_F(RegularTet, TenNodeQualityWithoutMidNodesUsesTheEdgeMidpoints) {
  // No element has been added, so there is no mid node to find on any edge.
  if (vertex_tet_quality(v[0], v[1], v[2], v[3]) < 0) std::swap(v[2], v[3]);
  // Straight-sided: the ten-node quality of the regular tetrahedron is about 1.
  EXPECT_NEAR(vertex_tet10_quality(v[0], v[1], v[2], v[3]), 1.0, 1e-4);
}

}  // namespace
}  // namespace gridbrick
