// Queries of the faceted geometry through the tree of triangle boxes: parity of crossings, the
// inside test, segment hits and the nearest point.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <unistd.h>

#include <cfloat>
#include <fstream>
#include <string>

#include "cartesian/geometry/adt.h"
#include "cartesian/geometry/faceted_geometry.h"
#include "geometry/model.h"
#include "geometry/surface_command.h"
#include "utils/family_table.h"
#include "utils/messages.h"

namespace gridbrick {
namespace {

// Installs the geometry with its box and tree.
class QueryTest : public ::testing::Test {
 protected:
  void SetUp() override { set_messages_enabled(0); }
  void TearDown() override { set_messages_enabled(1); }
  void install(std::vector<vec3> pts, std::vector<FacetTriangle> tris) {
    g_.install(std::move(pts), std::move(tris), 0);
    if (g_.n_tris() > 0) {
      ASSERT_EQ(g_.compute_bbox(), 0);
    }
    g_.compute_triangle_bboxes();
    g_.build_tree();
  }
  // The closed unit cube [0, 1]^3, each face split along a diagonal.
  void install_cube() {
    std::vector<vec3> pts;
    for (int c = 0; c < 8; ++c) pts.emplace_back(c & 1, (c >> 1) & 1, (c >> 2) & 1);
    const int quads[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}};
    std::vector<FacetTriangle> tris;
    for (const auto& q : quads) {
      tris.push_back(FacetedGeometry::new_triangle(q[0], q[1], q[2], 1));
      tris.push_back(FacetedGeometry::new_triangle(q[0], q[2], q[3], 1));
    }
    install(std::move(pts), std::move(tris));
  }
  FacetedGeometry g_;
};

TEST_F(QueryTest, PointInsideIsStableInsideAndOutsideAClosedBox) {
  install_cube();
  const double inside[][3] = {{0.5, 0.5, 0.5}, {0.3, 0.6, 0.2}, {0.01, 0.99, 0.5}};
  const double outside[][3] = {{2, 0.5, 0.5}, {-1, -1, -1}, {0.5, 0.5, 1.2}};
  for (int round = 0; round < 2; ++round) {
    for (const auto& p : inside) EXPECT_EQ(g_.point_inside(p), 3);
    for (const auto& p : outside) EXPECT_EQ(g_.point_inside(p), 2);
  }
}

TEST_F(QueryTest, CrossingThroughAnEdgeIsUnusable) {
  install_cube();
  // The face z = 0 is split along (0,0,0)-(1,1,0); this segment passes exactly through it.
  const double through_edge[6] = {0.5, 0.5, 0.5, 0.5, 0.5, -1};
  EXPECT_EQ(g_.crossing_parity(through_edge, 0), 0);
  const double clean[6] = {0.25, 0.6, 0.5, 0.25, 0.6, -1};
  EXPECT_EQ(g_.crossing_parity(clean, 0), 3);
  const double twice[6] = {0.25, 0.6, 2, 0.25, 0.6, -1};
  EXPECT_EQ(g_.crossing_parity(twice, 0), 2);
  const double far[6] = {5, 5, 5, 6, 6, 6};
  EXPECT_EQ(g_.crossing_parity(far, 0), 2);
}

TEST_F(QueryTest, NoTrianglesMeansOutside) {
  install({}, {});
  const double p[3] = {0, 0, 0};
  EXPECT_EQ(g_.point_inside(p), 2);
}

TEST_F(QueryTest, SegmentIntersectionsKeepTheNearestAndFarthestHit) {
  std::vector<vec3> pts;
  std::vector<FacetTriangle> tris;
  for (double x : {5.0, 3.0, 4.0, 7.0, 1.0}) {
    const int b = static_cast<int>(pts.size());
    pts.emplace_back(x, -1, -1);
    pts.emplace_back(x, 2, -1);
    pts.emplace_back(x, -1, 2);
    tris.push_back(FacetedGeometry::new_triangle(b, b + 1, b + 2, 0));
  }
  install(std::move(pts), std::move(tris));
  const float segment[6] = {0, 0.1f, 0.2f, 10, 0.1f, 0.2f};
  float hits[2][3], normals[2][3];
  ASSERT_EQ(g_.segment_intersections(segment, hits, normals, 1e-4f, 1), 2);
  EXPECT_FLOAT_EQ(hits[0][0], 1.0f);
  EXPECT_FLOAT_EQ(hits[1][0], 7.0f);
  EXPECT_FLOAT_EQ(std::fabs(normals[0][0]), 1.0f);
  float first[3];
  EXPECT_EQ(g_.first_segment_hit(segment, first), 1);
  const float miss[6] = {0, 5, 5, 10, 5, 5};
  EXPECT_EQ(g_.segment_intersections(miss, hits, normals, 1e-4f, 1), 0);
  // Within the tolerance every hit counts as the first one.
  EXPECT_EQ(g_.segment_intersections(segment, hits, normals, 100.0f, 1), 1);
  EXPECT_FLOAT_EQ(hits[0][0], 1.0f);
}

TEST_F(QueryTest, TouchTestsCountThePlaneAndTheEdges) {
  install_cube();
  const float in_plane[6] = {3, 3, 0, 4, 3, 0};
  EXPECT_EQ(g_.triangle_touches_segment(g_.tris[0].v, in_plane), 1);
  float hit[3];
  EXPECT_EQ(g_.triangle_segment_hit(g_.tris[0].v, in_plane, hit), 0);
  const float miss[6] = {3, 3, -1, 3, 3, 1};
  EXPECT_EQ(g_.triangle_touches_segment(g_.tris[0].v, miss), 0);
  const double through_d[6] = {0.7, 0.2, -1, 0.7, 0.2, 1};
  EXPECT_EQ(g_.triangle_touches_segment_d(g_.tris[0], through_d), 1);
  const int list[2] = {2, 0};
  const float through[6] = {0.7f, 0.2f, -1, 0.7f, 0.2f, 1};
  EXPECT_EQ(g_.any_triangle_touches_segment(list, 2, through), 1);
}

TEST_F(QueryTest, NearestTrianglePointRespectsTheBound) {
  install_cube();
  std::vector<int> all(g_.n_tris());
  for (int i = 0; i < g_.n_tris(); ++i) all[i] = i;
  const double p[3] = {0.25, 0.5, 2};
  double q[3], n[3];
  int index = -1;
  ASSERT_EQ(g_.nearest_triangle_point(g_.n_tris(), all.data(), p, 1e30, q, n, &index), 1);
  EXPECT_NEAR(q[2], 1.0, 1e-12);
  EXPECT_NEAR(q[0], 0.25, 1e-12);
  EXPECT_NEAR(std::fabs(n[2]), 1.0, 1e-12);
  EXPECT_GE(index, 2);
  EXPECT_LE(index, 3);  // the face z = 1
  EXPECT_EQ(g_.nearest_triangle_point(g_.n_tris(), all.data(), p, 0.5, q, n, &index), 0);
}

TEST_F(QueryTest, BoxTouchesGeometryOnlyWhenTheTriangleItselfMeetsIt) {
  std::vector<vec3> pts = {vec3(0, 0, 0), vec3(1, 0, 0), vec3(1, 1, 0)};
  install(std::move(pts), {FacetedGeometry::new_triangle(0, 1, 2, 0)});
  const double beside[6] = {0.05, 0.6, -0.1, 0.3, 0.9, 0.1};  // in the triangle's box, not on it
  EXPECT_EQ(g_.tree_box_touches(beside), 0);
  const double on[6] = {0.6, 0.1, -0.1, 0.9, 0.3, 0.1};
  EXPECT_EQ(g_.tree_box_touches(on), 1);
}

TEST_F(QueryTest, TreeReturnsTriangleIndicesInTreeOrder) {
  install_cube();
  box_item_list list;
  const double everything[6] = {-1, -1, -1, 2, 2, 2};
  g_.query_tree(everything, list);
  ASSERT_EQ(list.size(), g_.n_tris());
  EXPECT_EQ(list[0], 0);  // the root is the first triangle inserted
  bool in_index_order = true;
  for (int i = 0; i < list.size(); ++i) in_index_order = in_index_order && list[i] == i;
  EXPECT_FALSE(in_index_order);
}

TEST(SurfaceProximity, ParallelPlatesSeeEachOtherAtTheirDistance) {
  set_messages_enabled(0);
  pj_delete_model(0);
  clear_family_table();
  set_triangulation_tolerance(0.0f, 1);
  char dir[] = "/tmp/cart_proximity.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/plates.geodef";
  // Two unit squares 0.5 apart in different families; a third square of the lower plate's family
  // far to the side, nearer to nothing.
  std::ofstream(path) << "set_triangulation_tolerance 0.001\n"
                         "define_surface name low family LOW tetra_size 0.5\n"
                         "unstruct_mesh n_points 4 n_triangles 2\n"
                         "0 0 0\n1 0 0\n1 1 0\n0 1 0\n0 1 2\n0 2 3\n"
                         "define_surface name high family HIGH tetra_size 0.5\n"
                         "unstruct_mesh n_points 4 n_triangles 2\n"
                         "0 0 0.5\n1 0 0.5\n1 1 0.5\n0 1 0.5\n0 1 2\n0 2 3\n"
                         "return\n";
  FacetedGeometry g;
  ASSERT_EQ(load_and_facet_model(&g, path.c_str()), 0);
  ASSERT_EQ(g.n_tris(), 4);
  for (const FacetTriangle& t : g.tris) EXPECT_EQ(t.proximity, FLT_MAX);
  EXPECT_EQ(g.compute_proximity(), 0);
  for (const FacetTriangle& t : g.tris) EXPECT_NEAR(t.proximity, 0.5f, 1e-6f) << t.owner;
  std::remove(path.c_str());
  rmdir(dir);
  pj_delete_model(0);
  clear_family_table();
  set_messages_enabled(1);
}

}  // namespace
}  // namespace gridbrick
