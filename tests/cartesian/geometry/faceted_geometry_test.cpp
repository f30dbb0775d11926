// Faceting a small model through the model services, the model box, sizes and family tags.
#include "cartesian/geometry/faceted_geometry.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include "cartesian/cart_mesh.h"
#include "utils/messages.h"

namespace gridbrick {
namespace {

// A model of surfaces given as triangle corner lists (collected by the faceting) or as own
// arrays of a triangulated surface (type 1).
struct test_surface {
  // Decides which callback serves the surface: surface_arrays answers only for type 1, and
  // traverse hands out the corners list, which the type 1 surfaces of these tests leave empty.
  int type;
  std::vector<float> corners;  // 9 per triangle, for type 0
  std::vector<int> tris;       // type 1
  std::vector<float> points;   // type 1
  int family;
  float max_size;
};

// The model behind the callbacks, which are plain functions and so read it from file scope. A
// surface's number is its index here, and SetUp empties it before each test.
std::vector<test_surface> g_model;
int g_polls = 0;
// Zero-based number of the poll that asks for a stop. The count starts at 0 and only grows, so -1
// matches no poll.
int g_stop_at_poll = -1;

int n_surfaces() { return static_cast<int>(g_model.size()); }
int surface_type(int s) { return s >= 0 && s < n_surfaces() ? g_model[s].type : -1; }
// Returns 0 and leaves the outputs unset for a surface of another type or a number out of range.
// The pointers refer to the surface's own vectors, so they hold only while that surface stays
// unchanged in g_model.
int surface_arrays(int s, int* nt, const int** t, int* np, const float** p) {
  if (surface_type(s) != 1) return 0;
  *nt = static_cast<int>(g_model[s].tris.size() / 3);
  *t = g_model[s].tris.data();
  *np = static_cast<int>(g_model[s].points.size() / 3);
  *p = g_model[s].points.data();
  return 1;
}
int traverse(int s, facet_model_source::triangle_fn cb, void* ctx) {
  if (s < 0 || s >= n_surfaces()) return 1;
  const std::vector<float>& c = g_model[s].corners;
  // Adding 9 to k, rather than taking it from the unsigned size, keeps an empty list from wrapping
  // round. 18 floats give calls at k = 0 and 9; an incomplete last triangle would be dropped.
  for (size_t k = 0; k + 9 <= c.size(); k += 9) cb(&c[k], &c[k + 3], &c[k + 6], ctx);
  return 0;
}
int surface_family(int s) { return s >= 0 && s < n_surfaces() ? g_model[s].family : -1; }
float surface_max_size(int s) { return s >= 0 && s < n_surfaces() ? g_model[s].max_size : 0.0f; }
// Gives the same -1 that surface_family gives for a surface that does not exist, which the
// boundary tag test relies on.
int no_boundary_family(const char*) { return -1; }
// Compares the count from before this call: with g_stop_at_poll at 0 the very first poll returns
// 1.
int check(int, int, const char*) { return g_polls++ == g_stop_at_poll ? 1 : 0; }

facet_model_source test_source() {
  facet_model_source s;
  s.n_surfaces = n_surfaces;
  s.surface_type = surface_type;
  s.unstruct_surface_arrays = surface_arrays;
  s.traverse_surface_triangles = traverse;
  s.surface_family = surface_family;
  s.surface_max_size = surface_max_size;
  s.family_number = no_boundary_family;
  s.interrupt_check = check;
  return s;
}

class FacetedGeometryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_messages_enabled(0);
    source_ = test_source();
    set_facet_model_source(&source_);
    g_polls = 0;
    g_stop_at_poll = -1;
    g_model.clear();
  }
  void TearDown() override {
    set_facet_model_source(nullptr);
    set_messages_enabled(1);
  }
  // A member, so that the address registered in SetUp stays valid until TearDown replaces it with
  // null.
  facet_model_source source_;
};

// Two surfaces that share the edge (1,0,0)-(1,1,0).
void two_surfaces_sharing_an_edge() {
  // A unit square in two triangles: its six corners are four distinct points, two of them used
  // twice.
  g_model.push_back({0, {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 1, 0}, {}, {}, 5, 0.5f});
  g_model.push_back({0, {1, 0, 0, 2, 0, 0, 1, 1, 0}, {}, {}, 6, 0.25f});
}

TEST_F(FacetedGeometryTest, SharedPointsAreDuplicatedPerSurface) {
  two_surfaces_sharing_an_edge();
  FacetedGeometry g;
  ASSERT_EQ(g.facet_model(), 0);
  EXPECT_EQ(g.size_source, 1);
  ASSERT_EQ(g.n_tris(), 3);
  ASSERT_EQ(g.n_points(), 7);  // 4 merged corners of the square, 3 of the second surface
  EXPECT_EQ(g.tris[0].owner, 0);
  EXPECT_EQ(g.tris[2].owner, 1);
  // The second surface's corners are its own, after the first surface's points.
  for (int k = 0; k < 3; ++k) EXPECT_GE(g.tris[2].v[k], 4);
  // Within one surface the shared corners are merged.
  EXPECT_EQ(g.tris[0].v[0], g.tris[1].v[0]);
  EXPECT_EQ(g.tris[0].v[2], g.tris[1].v[1]);
  EXPECT_EQ(g.points[g.tris[2].v[0]].pt[0], 1.0);
  EXPECT_EQ(g.tris[0].proximity, FLT_MAX);
  EXPECT_EQ(g.tris[0].tag(), 0);
  // The family is looked up through the owner: surface 1 has family 6 and size 0.25.
  EXPECT_EQ(g.tris[2].family(g), 6);
  EXPECT_DOUBLE_EQ(g.tris[2].size(g), 0.25);
}

TEST_F(FacetedGeometryTest, NaturalSizeAndModelBox) {
  two_surfaces_sharing_an_edge();
  FacetedGeometry g;
  ASSERT_EQ(g.facet_model(), 0);
  ASSERT_EQ(g.compute_bbox(), 0);
  EXPECT_EQ(g.bbox_min[0], 0.0);
  EXPECT_EQ(g.bbox_max[0], 2.0);
  EXPECT_EQ(g.bbox_max[1], 1.0);
  EXPECT_EQ(g.bbox_max[2], 0.0);
  // Every triangle is a right isosceles triangle with legs 1.
  const double mean = (2.0 + std::sqrt(2.0)) / 3.0;
  // The mean edge is (1 + 1 + 1.41421) / 3 = 1.13807, which makes the natural size 1.42259.
  EXPECT_NEAR(g.natural_size(), 1.25 * mean, 1e-12);
  EXPECT_NEAR(g.min_mean_edge(), mean, 1e-12);
}

TEST_F(FacetedGeometryTest, CornersMergeOnlyOnEqualBits) {
  // 0.0 and -0.0 compare equal but are different corners.
  g_model.push_back({0, {0, 0, 0, 1, 0, 0, 0, 1, 0, -0.0f, 0, 0, 1, 0, 0, 0, 0, 1}, {}, {}, 1, 1});
  FacetedGeometry g;
  ASSERT_EQ(g.facet_model(), 0);
  // Of the six corners only the repeated (1,0,0) merges, leaving 5. A comparison by value would
  // also merge -0.0 with 0.0 and leave 4.
  EXPECT_EQ(g.n_points(), 5);
}

TEST_F(FacetedGeometryTest, TriangulatedSurfaceKeepsItsOwnArrays) {
  // Two coincident points stay two points.
  g_model.push_back({1, {}, {0, 1, 2, 3, 1, 2}, {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0}, 2, 1});
  g_model.push_back({0, {0, 0, 5, 1, 0, 5, 0, 1, 5}, {}, {}, 3, 1});
  FacetedGeometry g;
  ASSERT_EQ(g.facet_model(), 0);
  EXPECT_EQ(g.n_points(), 7);
  ASSERT_EQ(g.n_tris(), 3);
  // Point 3 lies on point 0, yet the index is kept: merging by position would have turned it into
  // 0.
  EXPECT_EQ(g.tris[1].v[0], 3);
  // Indices of a later surface are shifted by the points before it, here the four of the first
  // surface.
  EXPECT_EQ(g.tris[2].v[0], 4);
}

TEST_F(FacetedGeometryTest, TriangulatedSurfaceWithABadIndexIsRefused) {
  // Index 7 is out of range, as three points allow only 0 to 2.
  g_model.push_back({1, {}, {0, 1, 7}, {0, 0, 0, 1, 0, 0, 0, 1, 0}, 2, 1});
  FacetedGeometry g;
  EXPECT_EQ(g.facet_model(), 1);
  EXPECT_EQ(g.n_tris(), 0);
}

TEST_F(FacetedGeometryTest, OnlyTheFirstOfThreeSurfacesIsPolled) {
  two_surfaces_sharing_an_edge();
  g_model.push_back({0, {0, 0, 1, 1, 0, 1, 0, 1, 1}, {}, {}, 7, 1});
  FacetedGeometry g;
  ASSERT_EQ(g.facet_model(), 0);
  EXPECT_EQ(g_polls, 1);
}

TEST_F(FacetedGeometryTest, InterruptKeepsThePreviousArrays) {
  two_surfaces_sharing_an_edge();
  FacetedGeometry g;
  ASSERT_EQ(g.facet_model(), 0);
  g_model.push_back({0, {0, 0, 1, 1, 0, 1, 0, 1, 1}, {}, {}, 7, 1});
  // The first faceting has already polled, so without this reset the count would be past 0 and the
  // stop would never come.
  g_polls = 0;
  g_stop_at_poll = 0;
  EXPECT_EQ(g.facet_model(), 1);
  // A finished second faceting would have given 4 triangles; 3 means the arrays of the first are
  // still there.
  EXPECT_EQ(g.n_tris(), 3);
}

TEST_F(FacetedGeometryTest, ModelWithoutTrianglesStopsAtTheBox) {
  g_model.push_back({0, {}, {}, {}, 1, 1});
  FacetedGeometry g;
  // Faceting an empty model succeeds; only compute_bbox reports the lack of triangles, so a caller
  // has to check both results.
  ASSERT_EQ(g.facet_model(), 0);
  EXPECT_EQ(g.n_tris(), 0);
  EXPECT_EQ(g.compute_bbox(), 1);
}

TEST_F(FacetedGeometryTest, HexcoreBoxIsMadeCloserToACube) {
  std::vector<vec3> pts = {vec3(0, 0, 0), vec3(10, 2, 1), vec3(10, 0, 0)};
  std::vector<FacetTriangle> tris = {FacetedGeometry::new_triangle(0, 1, 2, 0)};
  FacetedGeometry g;
  g.install(std::move(pts), std::move(tris), 0);
  ASSERT_EQ(g.compute_bbox(1), 0);
  // The tight box is 10 by 2 by 1. The expected sides are 0.7 of the longest plus 0.3 of their
  // own: 7 + 3, 7 + 0.6 and 7 + 0.3. The centre stays, so each side grows equally both ways.
  const double expected[3] = {10, 7.6, 7.3};
  const double centre[3] = {5, 1, 0.5};
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(g.bbox_max[i] - g.bbox_min[i], expected[i], 1e-12);
    EXPECT_NEAR((g.bbox_max[i] + g.bbox_min[i]) / 2, centre[i], 1e-12);
  }
}

TEST_F(FacetedGeometryTest, NormalIsTheReversedRightHandNormal) {
  std::vector<vec3> pts = {vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 1, 0)};
  std::vector<FacetTriangle> tris = {FacetedGeometry::new_triangle(0, 1, 2, 0)};
  FacetedGeometry g;
  g.install(std::move(pts), std::move(tris), 0);
  double n[3];
  g.tris[0].normal(g, n);
  // The right-hand normal of (1,0,0) and (0,1,0) is +z, so the stored corner order gives -z.
  EXPECT_EQ(n[2], -1.0);
  float nf[3];
  g.tris[0].normal_f(g, nf);
  EXPECT_EQ(nf[2], -1.0f);
  // bbox_diagonal reads the triangle's stored box, so the box is computed first: 1 by 1 by 0 here.
  g.tris[0].compute_bbox(g);
  EXPECT_NEAR(g.tris[0].bbox_diagonal(), std::sqrt(2.0), 1e-15);
  EXPECT_DOUBLE_EQ(g.tris[0].size(g), std::sqrt(2.0));  // from a domain file: the diagonal
}

TEST_F(FacetedGeometryTest, FamilyBeforeAnyBuildReadsTheOwnerAsASurface) {
  two_surfaces_sharing_an_edge();
  FacetedGeometry g;
  EXPECT_EQ(g.size_source, -1);
  std::vector<vec3> pts = {vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 1, 0)};
  g.points = pts;
  // The arrays are assigned directly, without install, so size_source is still -1 when the family
  // is read. Owner 1 then means surface 1, of family 6.
  g.tris = {FacetedGeometry::new_triangle(0, 1, 2, 1)};
  EXPECT_EQ(g.tris[0].family(g), 6);
}

TEST_F(FacetedGeometryTest, BoundaryTagWithoutABoundaryFamilyMarksOnlyMissingSurfaces) {
  two_surfaces_sharing_an_edge();
  FacetedGeometry g;
  ASSERT_EQ(g.facet_model(), 0);
  g.tris[1].owner = 42;  // no such surface: family -1
  // Tagged beforehand to show that the call also clears: family 5 differs from the -1 of the
  // boundary family, so the tag must go back to 0.
  g.tris[0].set_tag(1);
  g.tag_boundary_family();
  EXPECT_EQ(g.tris[0].tag(), 0);
  EXPECT_EQ(g.tris[1].tag(), 1);
  EXPECT_EQ(g.tris[2].tag(), 0);
}

// The tree reads the boxes inside the triangle array, so new arrays must not keep the old tree:
// it would answer with boxes (and indices) of triangles that are gone.
TEST(FacetTriangleBox, InstallingNewTrianglesDropsTheTreeOfTheOldOnes) {
  FacetedGeometry g;
  g.install({vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 1, 0), vec3(0, 0, 1)},
            {FacetedGeometry::new_triangle(0, 1, 2, 0), FacetedGeometry::new_triangle(0, 1, 3, 0)}, 0);
  ASSERT_EQ(g.compute_bbox(), 0);
  g.compute_triangle_bboxes();
  // The tree is built from the triangle boxes, so they are computed before it.
  g.build_tree();
  const double box[6] = {-1, -1, -1, 2, 2, 2};
  box_item_list found;
  g.query_tree(box, found);
  ASSERT_EQ(found.size(), 2);
  // The new triangle starts at 5, outside the query box that ends at 2, so anything found
  // afterwards could only come from the old tree.
  g.install({vec3(5, 5, 5), vec3(6, 5, 5), vec3(5, 6, 5)}, {FacetedGeometry::new_triangle(0, 1, 2, 0)}, 0);
  EXPECT_FALSE(g.has_tree());
  box_item_list after;
  g.query_tree(box, after);
  EXPECT_TRUE(after.empty());
}

TEST(FacetTriangleBox, ACornerThatIsNotFiniteIsFlaggedAndTheFlagClearsWhenItIs) {
  FacetedGeometry g;
  g.install({vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 1, 0)}, {FacetedGeometry::new_triangle(0, 1, 2, 0)}, 0);
  // Set first to show that raising and clearing the non-finite bit leaves the tag alone.
  g.tris[0].set_tag(5);
  const double bad[] = {std::nan(""), HUGE_VAL, -HUGE_VAL};
  for (double v : bad) {
    // Writing a point does not update the boxes of its triangles; compute_bbox has to be called
    // again after each change.
    g.points[1].pt[2] = v;
    g.tris[0].compute_bbox(g);
    EXPECT_NE(g.tris[0].flags & FacetTriangle::non_finite_bit, 0) << v;
    EXPECT_EQ(g.tris[0].tag(), 5);
  }
  g.points[1].pt[2] = 0.25;
  g.tris[0].compute_bbox(g);
  EXPECT_EQ(g.tris[0].flags & FacetTriangle::non_finite_bit, 0);
  EXPECT_EQ(g.tris[0].tag(), 5);
  // The box is made afresh from the corners, so nothing of the earlier infinite values remains in
  // it.
  EXPECT_EQ(g.tris[0].bbox_max[2], 0.25);
}

TEST(FacetedGeometryLoad, MissingPathIsReported) {
  FacetedGeometry g;
  set_messages_enabled(0);
  EXPECT_EQ(load_geometry_model(&g, nullptr), 1);
  EXPECT_EQ(load_geometry_model(&g, "in_memory"), 0);
  set_messages_enabled(1);
}

TEST(CubeEdgeTable, EdgesJoinCornersThatDifferInOneBit) {
  int edges[12][2];
  cube_edge_table(edges);
  EXPECT_EQ(edges[0][0], 0);
  EXPECT_EQ(edges[0][1], 1);
  // The order within an edge matters too: this one runs from corner 3 to corner 2.
  EXPECT_EQ(edges[3][0], 3);
  EXPECT_EQ(edges[3][1], 2);
  for (const auto& e : edges) {
    // Corners that differ in one bit are neighbours along one axis: 3 ^ 2 = 1 passes, while a face
    // diagonal such as 0 ^ 3 = 3 would fail.
    const int diff = e[0] ^ e[1];
    EXPECT_TRUE(diff == 1 || diff == 2 || diff == 4);
  }
}

}  // namespace
}  // namespace gridbrick
