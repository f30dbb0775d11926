// Projection of points onto the model's surfaces: a unit cube of 12 triangles and a sphere
// triangulation, nearest points, normals, parameter records, limits, families, exclusions, float
// twins, the n nearest surfaces, merging, the candidate bookkeeping and the parametric refinement.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "geometry/curve.h"
#include "geometry/geometry_hooks.h"
#include "geometry/surface_kind.h"
#include "geometry/model.h"
#include "geometry/proj_malloc.h"
#include "geometry/projection.h"
#include "geometry/surface.h"
#include "geometry/tri_tree.h"
#include "geoprim/primitives.h"
#include "mesh/df_projection.h"
#include "models/spheres.h"
#include "utils/family_table.h"

namespace gridbrick {
namespace {

// Copies the points and triangles into proj_malloc blocks, hands those to make_unstruct_surfaces
// and does not free them itself. Both arrays are flat triples, so the counts are size / 3. There
// is room for one resulting surface and exactly one is expected. Returns the surface id that the
// tests compare answers with.
int add_triangulation(const char* name, const std::vector<float>& pts, const std::vector<int>& tris) {
  float* p = static_cast<float*>(proj_malloc(sizeof(float) * pts.size()));
  std::memcpy(p, pts.data(), sizeof(float) * pts.size());
  int* t = static_cast<int*>(proj_malloc(sizeof(int) * tris.size()));
  std::memcpy(t, tris.data(), sizeof(int) * tris.size());
  unstruct_surface* made[1];
  EXPECT_EQ(make_unstruct_surfaces(static_cast<int>(tris.size() / 3), t, static_cast<int>(pts.size() / 3), p,
                                   nullptr, -1, made, 1),
            1);
  return pj_add_surface(made[0], name, -1, 0);
}

// The box [o, o + a]^3 with outward triangles.
int add_cube(const char* name, float ox, float oy, float oz, float a = 1.0f) {
  // The three low bits of the corner number choose the low or high side in x, y and z. Corner 5 is
  // binary 101, which gives (ox + a, oy, oz + a).
  std::vector<float> pts;
  for (int i = 0; i < 8; ++i) {
    pts.push_back(ox + a * float(i & 1));
    pts.push_back(oy + a * float((i >> 1) & 1));
    pts.push_back(oz + a * float((i >> 2) & 1));
  }
  // Two triangles for each side, wound so that the right-hand normal points out of the box. The
  // first, 0 2 3, has edges (0, a, 0) and (a, a, 0), whose cross product points along -z, out of
  // the bottom. The normal checks depend on this winding.
  const std::vector<int> tris = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                                 2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};
  return add_triangulation(name, pts, tris);
}

// The ball is made of flat facets with their corners near the true sphere, so distances to it
// differ slightly from the analytic ones. Tests therefore use a loose tolerance or
// brute_force_distance for it.
int add_sphere(const char* name, double cx, double cy, double cz, double r, int levels) {
  bench_models::triangle_soup ball;
  const double c[3] = {cx, cy, cz};
  bench_models::add_icosphere(ball, c, r, levels, 0);
  return add_triangulation(name, ball.float_points(), ball.tri);
}

// A square at height z over [x0, x0 + 1] x [0, 1] (two triangles, one leaf).
int add_square(const char* name, float x0, float z) {
  // The corners run counterclockwise seen from above, so both triangles have the normal +z.
  return add_triangulation(name, {x0, 0, z, x0 + 1, 0, z, x0 + 1, 1, z, x0, 1, z}, {0, 1, 2, 0, 2, 3});
}

// Reference answer that uses no search tree: it measures the point against each triangle of one
// surface in turn and keeps the smallest distance. The surface must exist, otherwise the count
// stays 0 and DBL_MAX comes back.
double brute_force_distance(int id, const double* p) {
  int nt = 0, np = 0;
  const int* t = nullptr;
  const float* x = nullptr;
  EXPECT_EQ(pj_surface_triangle_arrays(id, &nt, &t, &np, &x), 1);
  double best = DBL_MAX;
  for (int i = 0; i < nt; ++i) {
    const float* a = x + 3 * t[3 * i];
    const float* b = x + 3 * t[3 * i + 1];
    const float* c = x + 3 * t[3 * i + 2];
    double q[3];
    closest_point_on_triangle(a[0], a[1], a[2], b[0], b[1], b[2], c[0], c[1], c[2], p[0], p[1], p[2], q, nullptr,
                              nullptr, nullptr);
    best = std::min(best, std::sqrt((q[0] - p[0]) * (q[0] - p[0]) + (q[1] - p[1]) * (q[1] - p[1]) +
                                    (q[2] - p[2]) * (q[2] - p[2])));
  }
  return best;
}

double dist(const double* a, const double* b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// Gives each test a fresh model with two surfaces, each in a family of its own. The cube fills [0,
// 1]^3 and the ball of radius 1 around (5, 0.5, 0.5) starts near x = 4, which leaves a gap of
// about 3 between them. The distances quoted in the tests follow from this layout.
class Projection : public testing::Test {
 protected:
  void SetUp() override {
    // Model and family table are both emptied first, so that surfaces or family numbers from an
    // earlier test cannot change the answers.
    pj_delete_model(0);
    clear_family_table();
    (void)pj_model_ensure();
    // The family numbers must exist before the surfaces can be assigned to them below.
    cube_family = family_number("CUBE", nullptr, 1);
    ball_family = family_number("BALL", nullptr, 1);
    cube = add_cube("cube", 0, 0, 0);
    ball = add_sphere("ball", 5, 0.5, 0.5, 1.0, 3);
    pj_set_surface_family(cube, cube_family);
    pj_set_surface_family(ball, ball_family);
  }
  void TearDown() override {
    pj_delete_model(0);
    clear_family_table();
  }
  int cube_family = -1, ball_family = -1, cube = -1, ball = -1;
};

TEST_F(Projection, CubeGivesNearestPointNormalIdAndTriangleRecord) {
  struct Case {
    double p[3];
    double nearest[3];
    double normal[3];
  };
  // The third point lies inside the cube, 0.1 below the top and 0.5 from the sides, so the top
  // wins. The last one is nearest to the corner (1, 1, 1), where three sides meet and no single
  // normal is right; its zero normal only marks the direction as unchecked.
  const Case cases[] = {
      {{0.3, 0.2, 2.0}, {0.3, 0.2, 1.0}, {0, 0, 1}},
      {{-0.5, 0.4, 0.7}, {0.0, 0.4, 0.7}, {-1, 0, 0}},
      {{0.5, 0.5, 0.9}, {0.5, 0.5, 1.0}, {0, 0, 1}},
      {{0.25, 0.75, -3.0}, {0.25, 0.75, 0.0}, {0, 0, -1}},
      {{2.0, 2.0, 2.0}, {1.0, 1.0, 1.0}, {0, 0, 0}},
  };
  int np = 0, nt = 0;
  const int* tris = nullptr;
  const float* pts = nullptr;
  (void)pj_surface_triangle_arrays(cube, &nt, &tris, &np, &pts);
  for (const Case& c : cases) {
    double x[3], n[3], rec[4];
    int id = -7;
    ASSERT_EQ(pj_project_to_surfaces(c.p, 10.0, x, n, &id, rec), 1);
    EXPECT_EQ(id, cube);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(x[k], c.nearest[k], 1e-6);
    if (c.normal[0] != 0 || c.normal[1] != 0 || c.normal[2] != 0) {
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(n[k], c.normal[k], 1e-6);
    }
    // Holds for the corner case too: whichever side supplies the normal, it has to be of unit
    // length.
    EXPECT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1.0, 1e-9);
    // The record names a triangle of the cube's own numbering whose (s, t) rebuild the point.
    int corner[3];
    // Unpacks the three corner numbers from the record. They must be valid indices before the loop
    // below reads coordinates with them.
    projection_record_triangle(rec, corner);
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(corner[k] >= 0 && corner[k] < np);
    for (int k = 0; k < 3; ++k) {
      double a = pts[3 * corner[0] + k], b = pts[3 * corner[1] + k], cc = pts[3 * corner[2] + k];
      // rec[0] and rec[1] are the weights along the two edges leaving the first corner, so a + s
      // (b - a) + t (c - a) must land on the reported point.
      EXPECT_NEAR(a + rec[0] * (b - a) + rec[1] * (cc - a), x[k], 1e-6);
    }
  }
}

// Probes from inside the ball, close to its facets and well outside. Even at radius 2.5 the ball
// is about 1.5 away and the cube at least 2.5, so the ball is the right answer for each direction.
TEST_F(Projection, SphereAnswerIsTheNearestTriangle) {
  const double dirs[][3] = {{1, 0, 0}, {0.3, -0.8, 0.5}, {-0.6, 0.1, -0.79}, {0, 0, 1}, {0.577, 0.577, 0.577}};
  for (const auto& d : dirs) {
    for (double r : {0.4, 0.97, 2.5}) {
      double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      double p[3] = {5 + r * d[0] / len, 0.5 + r * d[1] / len, 0.5 + r * d[2] / len};
      double x[3], n[3];
      int id = -1;
      ASSERT_EQ(pj_project_to_surfaces(p, DBL_MAX, x, n, &id), 1);
      EXPECT_EQ(id, ball);
      EXPECT_NEAR(dist(p, x), brute_force_distance(ball, p), 1e-6);
      // The facet normal points away from the centre (outward triangles).
      double radial[3] = {x[0] - 5, x[1] - 0.5, x[2] - 0.5};
      const double centre[3] = {5, 0.5, 0.5};
      // Dividing by the length of radial turns this into a cosine above 0.95, an angle below about
      // 18 degrees. That allows for a flat facet's normal not being exactly radial, while a
      // flipped triangle would give a negative value.
      EXPECT_GT(n[0] * radial[0] + n[1] * radial[1] + n[2] * radial[2], 0.95 * dist(x, centre));
    }
  }
}

// The outputs are filled with odd values first, so that a miss can be seen to leave them alone.
// The true distance is 1: a limit of 0.99 finds nothing and 1.01 finds the cube.
TEST_F(Projection, LimitIsRespectedAndNothingFoundLeavesOutputs) {
  const double p[3] = {0.5, 0.5, 2.0};  // 1 above the cube's top
  double x[3] = {7, 7, 7}, n[3] = {8, 8, 8}, rec[4] = {9, 9, 9, 9};
  int id = -5;
  EXPECT_EQ(pj_project_to_surfaces(p, 0.99, x, n, &id, rec), 0);
  EXPECT_EQ(id, -5);
  EXPECT_EQ(x[0], 7);
  EXPECT_EQ(n[2], 8);
  EXPECT_EQ(rec[0], 9);
  EXPECT_EQ(pj_project_to_surfaces(p, 1.01, x, n, &id, rec), 1);
  EXPECT_EQ(id, cube);
  EXPECT_NEAR(x[2], 1.0, 1e-9);
  // The float twin zeroes point and normal when nothing is found.
  const float pf[3] = {0.5f, 0.5f, 2.0f};
  float xf[3] = {7, 7, 7}, nf[3] = {8, 8, 8};
  EXPECT_EQ(pj_project_to_surfaces_f(pf, 0.5f, xf, nf, &id), 0);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(xf[k], 0.0f);
    EXPECT_EQ(nf[k], 0.0f);
  }
  EXPECT_EQ(pj_project_to_surfaces_f(pf, FLT_MAX, xf, nf, &id), 1);
  EXPECT_FLOAT_EQ(xf[2], 1.0f);
  EXPECT_FLOAT_EQ(nf[2], 1.0f);
}

// With no surface at all the id is set to -1 while the point is kept. This differs from a miss in
// a filled model, where the id is left alone too. A null normal pointer is accepted here.
TEST(ProjectionEmptyModel, NoSurfacesGiveNoIdAndNothingFound) {
  pj_delete_model(0);
  (void)pj_model_ensure();
  const double p[3] = {1, 2, 3};
  double x[3] = {4, 4, 4};
  int id = 5;
  EXPECT_EQ(pj_project_to_surfaces(p, DBL_MAX, x, nullptr, &id), 0);
  EXPECT_EQ(id, -1);
  EXPECT_EQ(x[0], 4);
  const float pf[3] = {1, 2, 3};
  float xf[3] = {4, 4, 4}, nf[3] = {4, 4, 4};
  EXPECT_EQ(pj_project_to_surfaces_f(pf, FLT_MAX, xf, nf, &id), 0);
  EXPECT_EQ(xf[0], 0.0f);
  pj_delete_model(0);
}

// A NaN coordinate makes ordinary distance comparisons false. The expected result is distinct from
// a plain miss: the point and normal are zeroed and the id becomes -1, even though the limit is
// unbounded.
TEST_F(Projection, NanPointGivesZeroPointAndNoId) {
  const double p[3] = {0.5, std::nan(""), 0.5};
  double x[3] = {1, 1, 1}, n[3] = {1, 1, 1};
  int id = 3;
  EXPECT_EQ(pj_project_to_surfaces(p, DBL_MAX, x, n, &id), 0);
  EXPECT_EQ(id, -1);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(x[k], 0.0);
    EXPECT_EQ(n[k], 0.0);
  }
}

TEST_F(Projection, FamiliesSelectTheSearchedSurfaces) {
  const double p[3] = {1.5, 0.5, 0.5};  // 0.5 from the cube, 2.5 from the ball
  double x[3], n[3];
  int id = -1;
  const int ball_only[1] = {ball_family};
  ASSERT_EQ(pj_project_to_families(1, ball_only, p, DBL_MAX, x, n, &id), 1);
  EXPECT_EQ(id, ball);
  EXPECT_NEAR(x[0], 4.0, 0.01);
  // The ball is listed first but lies 2.5 away against 0.5 for the cube, so distance decides and
  // not the order of the list.
  const int both[2] = {ball_family, cube_family};
  ASSERT_EQ(pj_project_to_families(2, both, p, DBL_MAX, x, n, &id), 1);
  EXPECT_EQ(id, cube);
  // A count of zero with a null list is expected to search without a family restriction, not to
  // find nothing.
  ASSERT_EQ(pj_project_to_families(0, nullptr, p, DBL_MAX, x, n, &id), 1);
  EXPECT_EQ(id, cube);
  // Two families where the nearest surface belongs to neither listed one: the family trees decide.
  int other = family_number("OTHER", nullptr, 1);
  const int ball_and_other[2] = {ball_family, other};
  ASSERT_EQ(pj_project_to_families(2, ball_and_other, p, DBL_MAX, x, n, &id), 1);
  EXPECT_EQ(id, ball);
  // A family without surfaces has no tree: the point comes back with a zero normal.
  const int none[1] = {other};
  n[0] = 5;
  ASSERT_EQ(pj_project_to_families(1, none, p, DBL_MAX, x, n, &id), 0);
  EXPECT_EQ(id, -1);
  EXPECT_EQ(x[0], 1.5);
  EXPECT_EQ(n[0], 0.0);
  const float pf[3] = {1.5f, 0.5f, 0.5f};
  float xf[3] = {9, 9, 9}, nf[3] = {9, 9, 9};
  EXPECT_EQ(pj_project_to_families_f(1, none, pf, FLT_MAX, xf, nf, &id), 0);
  EXPECT_EQ(xf[0], 1.5f);
  EXPECT_EQ(nf[0], 0.0f);
  // Beyond the limit the listed trees find nothing: the float twin gives the point back as well.
  xf[0] = 9;
  EXPECT_EQ(pj_project_to_families_f(1, ball_only, pf, 1.0f, xf, nf, &id), 0);
  EXPECT_EQ(xf[0], 1.5f);
  EXPECT_EQ(nf[1], 0.0f);
}

// Seen from p the surfaces lie at 0.5 (cube), 2.5 (ball) and about 4.5 (cube2). Excluding them one
// after the other must therefore bring up the next in that order.
TEST_F(Projection, ExclusionsSkipSurfacesAndFamilies) {
  int cube2 = add_cube("cube2", 0, 5, 0);
  pj_set_surface_family(cube2, cube_family);
  const double p[3] = {1.5, 0.5, 0.5};
  double x[3], n[3];
  int id = -1;
  const int ex_cube[1] = {cube};
  ASSERT_EQ(pj_project_to_surfaces_excl(p, DBL_MAX, 1, ex_cube, x, n, &id), 1);
  EXPECT_EQ(id, ball);
  const int ex_both[2] = {cube, ball};
  ASSERT_EQ(pj_project_to_surfaces_excl(p, DBL_MAX, 2, ex_both, x, n, &id), 1);
  EXPECT_EQ(id, cube2);
  const int ex_all[3] = {cube, ball, cube2};
  // The marker shows that the id stays untouched once each surface is excluded.
  id = -9;
  EXPECT_EQ(pj_project_to_surfaces_excl(p, DBL_MAX, 3, ex_all, x, n, &id), 0);
  EXPECT_EQ(id, -9);
  // The family of the excluded surface is walked for its other surfaces.
  const int fam[1] = {cube_family};
  ASSERT_EQ(pj_project_to_families_excl(1, fam, 1, ex_cube, p, DBL_MAX, x, n, &id), 1);
  EXPECT_EQ(id, cube2);
  EXPECT_NEAR(x[1], 5.0, 1e-9);
  // With the whole family excluded the family form sets the id to -1 and returns the query point,
  // unlike the surface form above, which leaves its outputs alone.
  const int both_cubes[2] = {cube, cube2};
  x[0] = 3;
  EXPECT_EQ(pj_project_to_families_excl(1, fam, 2, both_cubes, p, DBL_MAX, x, n, &id), 0);
  EXPECT_EQ(id, -1);
  EXPECT_EQ(x[0], 1.5);
  // Here the list names the families to leave out, the reverse of pj_project_to_families. Without
  // the cubes only the ball is left.
  const int ex_fam[1] = {cube_family};
  ASSERT_EQ(pj_project_to_other_families(p, DBL_MAX, 1, ex_fam, x, n, &id), 1);
  EXPECT_EQ(id, ball);
  const int ex_fams[2] = {cube_family, ball_family};
  const float pf[3] = {1.5f, 0.5f, 0.5f};
  // When the listed families cover the whole model, this float form zeroes the point and normal
  // and does not give the query point back.
  float xf[3] = {4, 4, 4}, nf[3] = {4, 4, 4};
  EXPECT_EQ(pj_project_to_other_families_f(pf, FLT_MAX, 2, ex_fams, xf, nf, &id), 0);
  EXPECT_EQ(xf[0], 0.0f);
  EXPECT_EQ(nf[0], 0.0f);
  // The exclusion twin leaves the caller's values when nothing is left to search.
  xf[0] = nf[0] = 4;
  EXPECT_EQ(pj_project_to_surfaces_excl_f(pf, FLT_MAX, 3, ex_all, xf, nf, &id), 0);
  EXPECT_EQ(xf[0], 4.0f);
  EXPECT_EQ(nf[0], 4.0f);
}

// Goes through the calls that name their target directly. They differ in what a failure leaves
// behind, and callers may rely on that: zeros, the old values or the query point, as each check
// shows.
TEST_F(Projection, OneSurfaceAndOneEntity) {
  const double p[3] = {4.5, 0.5, 0.5};  // inside the ball, 3.5 from the cube
  double x[3], n[3], rec[4];
  ASSERT_EQ(pj_project_point_to_surface(cube, p, DBL_MAX, x, n, rec), 1);
  EXPECT_NEAR(x[0], 1.0, 1e-9);
  EXPECT_EQ(pj_project_point_to_surface(cube, p, 3.0, x, n, rec), 0);
  // The message is part of the checked behaviour, so stdout is captured and compared to the
  // letter.
  testing::internal::CaptureStdout();
  EXPECT_EQ(pj_project_point_to_surface(42, p, DBL_MAX, x, n, rec), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "pj_project_point_to_surface: no such surface\n");
  float xf[3] = {3, 3, 3}, nf[3] = {3, 3, 3};
  const float pf[3] = {4.5f, 0.5f, 0.5f};
  EXPECT_EQ(pj_project_point_to_surface_f(cube, pf, 1.0f, xf, nf), 0);
  EXPECT_EQ(xf[1], 0.0f);
  EXPECT_EQ(nf[1], 0.0f);

  // Kind 2 makes the ident a surface id. A kind such as 4 below is answered with 0 even though the
  // ident itself exists.
  ASSERT_EQ(pj_project_to_ident(p, 2, cube, x, n, rec, 0, 0, 0), 1);
  EXPECT_NEAR(x[0], 1.0, 1e-9);
  testing::internal::CaptureStdout();
  // Set to a nonzero value so that the zeroing by the double form is visible. The float form
  // further down keeps the caller's 3.0 for the same unknown ident.
  x[0] = 5;
  EXPECT_EQ(pj_project_to_ident(p, 2, 42, x, n, rec, 0, 0, 0), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "pj_project_to_ident: no such surface\n");
  EXPECT_EQ(x[0], 0.0);
  EXPECT_EQ(pj_project_to_ident(p, 4, cube, x, n, rec, 0, 0, 0), 0);
  EXPECT_EQ(pj_surface_id_is_parametric(cube), 0);
  // Kind 1 is a curve: there is none here, and the curve projection says so.
  testing::internal::CaptureStdout();
  EXPECT_EQ(pj_project_to_ident(p, 1, 0, x, n, rec, 0, 0, 0), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "curve ident out of range in pj_project_to_curve\n");
  xf[0] = 3;
  testing::internal::CaptureStdout();
  EXPECT_EQ(pj_project_to_ident_f(pf, 2, 42, xf, nf, rec, 0, 0, 0), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(xf[0], 3.0f);
  // The point-only form answers as the float form does.
  ASSERT_EQ(pj_project_to_ident_xyz(pf, 2, cube, xf), 1);
  EXPECT_NEAR(xf[0], 1.0f, 1e-6f);
  xf[0] = 3;
  testing::internal::CaptureStdout();
  EXPECT_EQ(pj_project_to_ident_xyz(pf, 2, 42, xf), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(xf[0], 3.0f);

  // The surface list: a negative limit means none; no listed surface exists leaves the point.
  const int list[2] = {ball, 77};
  int id = -1;
  // Id 77 does not exist and is passed over, so the one valid entry still gives an answer.
  ASSERT_EQ(pj_project_to_surface_list(2, list, p, nullptr, x, n, &id, 0, rec, 0, 0, -1.0), 1);
  EXPECT_EQ(id, ball);
  const int missing[1] = {77};
  EXPECT_EQ(pj_project_to_surface_list(1, missing, p, nullptr, x, n, &id, 0, rec, 0, 0, -1.0), 0);
  EXPECT_EQ(x[0], 4.5);
}

// The point lies midway between squares at z = -1 and z = 1, exactly 1 from each. Swapping the
// list swaps the winner, so the result of a tie depends on list order alone.
TEST_F(Projection, EqualDistancesGoToTheFirstListed) {
  int below = add_square("below", 10, -1);
  int above = add_square("above", 10, 1);
  // The searches below take the surfaces' own trees directly, which lets the test control the
  // order in which they are visited.
  sub_surface* a = subsurface(pj_surface(below));
  sub_surface* b = subsurface(pj_surface(above));
  const double p[3] = {10.5, 0.5, 0.0};
  double x[3];
  int id = -1;
  sub_surface* ab[2] = {a, b};
  sub_surface* ba[2] = {b, a};
  ASSERT_EQ(pj_project_to_tree_list(2, ab, p, DBL_MAX, x, nullptr, &id, nullptr, 0, 0), 1);
  EXPECT_EQ(id, below);
  ASSERT_EQ(pj_project_to_tree_list(2, ba, p, DBL_MAX, x, nullptr, &id, nullptr, 0, 0), 1);
  EXPECT_EQ(id, above);
  // An exact limit is not enough: leaves must be strictly nearer.
  EXPECT_EQ(pj_project_to_tree_list(2, ab, p, 1.0, x, nullptr, &id, nullptr, 0, 0), 0);
}

// Neither surface is parametric, so a refining mode has nothing to improve and must hand back
// exactly the answer found with PROJECTION_NO_REFINE.
TEST_F(Projection, RefiningModesKeepTheTriangulatedAnswer) {
  const double p[3] = {0.3, 0.2, 2.0};
  double x0[3], n0[3], r0[4];
  int id0 = -1;
  ASSERT_EQ(pj_project_to_surfaces(p, DBL_MAX, x0, n0, &id0, r0, PROJECTION_NO_REFINE), 1);
  // Values above 100000 are cut to that number, so 200000 reads back as 100000.
  pj_set_projection_mode(200000);
  EXPECT_EQ(pj_projection_mode(), 100000);
  pj_set_projection_mode(7);
  for (int mode : {0, 3, -1}) {
    double x[3], n[3], r[4];
    int id = -1, ids[4] = {-1, -1, -1, -1}, count = -1;
    ASSERT_EQ(pj_project_to_surfaces(p, DBL_MAX, x, n, &id, r, mode, 0, 4, ids, &count, 10.0), 1);
    EXPECT_EQ(id, id0);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(x[k], x0[k]);
    // Compares bit patterns instead of values, because == would treat equal NaN patterns as
    // different and 0.0 as equal to -0.0.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(std::memcmp(&r[k], &r0[k], sizeof(double)), 0);
    // The near-surface request is answered by the refinement, nearest first.
    ASSERT_GE(count, 1);
    EXPECT_EQ(ids[0], cube);
  }
}

TEST_F(Projection, BoundedSearchGivesTheSameBitsAsTheCandidatePath) {
  // Without refinement the search starts from a first guess; the candidate path (mode > 0, nothing
  // parametric to refine) does not. Both must pick the same triangle for every point.
  uint64_t state = 99;
  // A small linear congruential generator with a fixed start, so a failing index i can be
  // reproduced. The unsigned product wraps modulo 2^64 by definition. The top 53 bits divided by
  // 2^53 give a double in [0, 1) without rounding.
  auto next = [&]() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return double(state >> 11) / double(1ull << 53);
  };
  for (int i = 0; i < 400; ++i) {
    // The box runs from -1 to 7 in x and from -1.5 to 2.5 in y and z, so it takes in both
    // surfaces, their insides and the gap between them.
    const double p[3] = {-1 + 8 * next(), -1.5 + 4 * next(), -1.5 + 4 * next()};
    double x0[3], n0[3], r0[4], x1[3], n1[3], r1[4];
    int id0 = -1, id1 = -1;
    ASSERT_EQ(pj_project_to_surfaces(p, DBL_MAX, x0, n0, &id0, r0, PROJECTION_NO_REFINE), 1);
    ASSERT_EQ(pj_project_to_surfaces(p, DBL_MAX, x1, n1, &id1, r1, 2), 1);
    ASSERT_EQ(id0, id1) << i;
    ASSERT_EQ(std::memcmp(x0, x1, sizeof x0), 0) << i;
    ASSERT_EQ(std::memcmp(n0, n1, sizeof n0), 0) << i;
    ASSERT_EQ(std::memcmp(r0, r1, sizeof r0), 0) << i;
    // Two searches that agree could still be wrong together, so the distance is also held against
    // the brute-force one for the chosen surface.
    EXPECT_NEAR(dist(p, x0), brute_force_distance(id0, p), 1e-6) << i;
  }
}

TEST_F(Projection, NearestSurfacesComeInOrderOfDistance) {
  int cube2 = add_cube("cube2", 0, 0, 3);
  sub_surface* tree = pj_model_surface_tree(0);
  const double p[3] = {0.5, 0.5, 1.5};  // 0.5 from cube, 1.5 from cube2, about 3.5 from the ball
  double d[4], pts[12], nrm[12];
  int ids[4];
  // Success is reported as 0 here, not 1. Four slots are requested but only three surfaces exist,
  // so the last slot keeps id -1 and the limit 100 as its distance.
  EXPECT_EQ(pj_nearest_surfaces(1, &tree, p, 100.0, d, 4, pts, nrm, ids), 0);
  EXPECT_EQ(ids[0], cube);
  EXPECT_EQ(ids[1], cube2);
  EXPECT_EQ(ids[2], ball);
  EXPECT_EQ(ids[3], -1);
  EXPECT_NEAR(d[0], 0.5, 1e-9);
  EXPECT_NEAR(d[1], 1.5, 1e-9);
  EXPECT_NEAR(d[2], brute_force_distance(ball, p), 1e-6);
  EXPECT_EQ(d[3], 100.0);
  // Points and normals are packed in threes, so index 5 is the z of the second entry: the bottom
  // of cube2 at z = 3, whose outward normal points down.
  EXPECT_NEAR(pts[5], 3.0, 1e-9);
  EXPECT_NEAR(nrm[5], -1.0, 1e-9);
  EXPECT_EQ(pj_nearest_surfaces(1, &tree, p, 100.0, d, 1, pts, nrm, ids), 0);
  EXPECT_EQ(ids[0], cube);
  // The limit of 1.0 lies between the cube at 0.5 and cube2 at 1.5, so the second slot stays
  // empty.
  EXPECT_EQ(pj_nearest_surfaces(1, &tree, p, 1.0, d, 2, pts, nrm, ids), 0);
  EXPECT_EQ(ids[0], cube);
  EXPECT_EQ(ids[1], -1);
}

// The point is both input and output, and the return value is 0 when a surface was found and 1
// when not. That is the reverse of the pj_project_to calls. On a miss the point stays where it
// was.
TEST_F(Projection, PointFamilyMovesThePointOntoItsSurface) {
  double p[3] = {1.5, 0.5, 0.5};
  int family = -9, id = -9;
  EXPECT_EQ(pj_project_point_family(p, 0, nullptr, DBL_MAX, &family, &id, 0), 0);
  EXPECT_EQ(id, cube);
  EXPECT_EQ(family, cube_family);
  EXPECT_NEAR(p[0], 1.0, 1e-9);
  double q[3] = {1.5, 0.5, 0.5};
  // The list holds surface ids, not family numbers; the family is an output.
  const int list[1] = {ball};
  EXPECT_EQ(pj_project_point_family(q, 1, list, DBL_MAX, &family, &id, 0), 0);
  EXPECT_EQ(id, ball);
  EXPECT_EQ(family, ball_family);
  double r[3] = {1.5, 0.5, 0.5};
  EXPECT_EQ(pj_project_point_family(r, 0, nullptr, 0.1, &family, &id, 0), 1);
  EXPECT_EQ(id, -1);
  EXPECT_EQ(r[0], 1.5);
}

// Points 0 and 2 coincide, and 1 and 3 differ by 1e-7, well under the tolerance of 1e-5. Each
// group takes its lowest number, so 2 becomes 0 and 3 becomes 1. The entry -1 is reported and
// kept, and the entry after it is still renumbered.
TEST(ProjectionMerge, CoincidentPointsShareOneNumber) {
  const float pts[] = {0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 1e-7f, 5, 5, 5};
  int numbers[] = {0, 1, 2, 3, 4, -1, 2};
  testing::internal::CaptureStdout();
  EXPECT_EQ(pj_merge_common_nodes(pts, 5, numbers, 7, 1e-5f), 3);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "vertex number out of range in pj_merge_common_nodes\n");
  const int expected[] = {0, 1, 0, 1, 4, -1, 0};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(numbers[i], expected[i]) << i;
}

TEST(ProjectionCandidates, KeepTheBestUpperAndTheBestFacetOfEachSurface) {
  projection_candidates list;
  const double pt[3] = {0, 0, 0}, nm[3] = {0, 0, 1}, rec[4] = {0.1, 0.2, 0, 0};
  // Counts the records of one surface, since list.count covers all surfaces together.
  auto live = [&](int id) {
    int n = 0;
    for (int i = 0; i < list.count; ++i) n += list.records[i].id == id;
    return n;
  };
  projection_candidates_add(pt, nm, rec, 9.0, 1.0, 0.5, 3, &list);  // facet 9, upper 1
  // Neither record beats the other, as 2 is below 9 for the facet but 2 is above 1 for the upper
  // bound, so both are kept.
  projection_candidates_add(pt, nm, rec, 2.0, 2.0, 1.0, 3, &list);  // smaller facet, larger upper
  EXPECT_EQ(live(3), 2);
  projection_candidates_add(pt, nm, rec, 9.5, 2.5, 0.5, 3, &list);  // worse in both than the first
  EXPECT_EQ(live(3), 2);
  // Facet 1.0 and upper bound 0.5 beat the stored pairs (9, 1) and (2, 2) in both values, so this
  // one record replaces them.
  projection_candidates_add(pt, nm, rec, 1.0, 0.5, 0.1, 3, &list);  // better in both than both
  EXPECT_EQ(live(3), 1);
  // A surface whose smallest possible distance exceeds the new largest one is dropped.
  projection_candidates_add(pt, nm, rec, 4.0, 4.0, 3.0, 5, &list);
  EXPECT_EQ(live(5), 1);
  // The new upper bound of 0.3 is below the lower bound of 3.0 held for surface 5, which therefore
  // can no longer be nearest. Surface 3 has a lower bound of 0.1 and stays in the running.
  projection_candidates_add(pt, nm, rec, 0.25, 0.3, 0.2, 6, &list);
  EXPECT_EQ(live(5), 0);
  EXPECT_EQ(live(6), 1);
  const int before = list.count;
  // A negative id names no surface, so the call must leave the list unchanged even though its
  // distances are the smallest so far.
  projection_candidates_add(pt, nm, rec, 0.2, 0.3, 0.2, -1, &list);
  EXPECT_EQ(list.count, before);
  // Growing beyond the two inline records keeps the earlier ones.
  for (int id = 10; id < 16; ++id) projection_candidates_add(pt, nm, rec, 0.1, 0.1, 0.0, id, &list);
  EXPECT_GT(list.capacity, 2);
  // Surface 3 survives the new upper bounds of 0.1 because its own lower bound is equal to them,
  // not greater.
  EXPECT_EQ(live(3), 1);
  EXPECT_EQ(live(15), 1);
}

// The check returns 0 for a sound tree. The test then spoils one triangle in place, in two ways,
// to see that each fault is reported with its own message.
TEST_F(Projection, TriangleTreesPassTheirConsistencyCheck) {
  auto* s = static_cast<unstruct_surface*>(pj_surface(ball));
  const mesh_subsurface* root = static_cast<const mesh_subsurface*>(subsurface(s));
  EXPECT_EQ(unstruct_sub(root), 0);
  auto* c = static_cast<unstruct_surface*>(pj_surface(cube));
  EXPECT_EQ(unstruct_sub(static_cast<const mesh_subsurface*>(subsurface(c))), 0);
  int saved = s->root.tris[4];
  // Slot 4 is the middle corner of the second triangle, and npnts is the first number past the
  // valid range 0 to npnts - 1.
  s->root.tris[4] = s->npnts;
  testing::internal::CaptureStdout();
  EXPECT_EQ(unstruct_sub(root), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "triangle index out of range\n");
  // Copying the third corner over the second gives a triangle with a repeated node whose numbers
  // are all in range, so only the second check can fire.
  s->root.tris[4] = s->root.tris[5];
  testing::internal::CaptureStdout();
  EXPECT_EQ(unstruct_sub(root), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "repeated node in triangle\n");
  // The array belongs to the live surface, so the original corner goes back before the model is
  // used again or deleted.
  s->root.tris[4] = saved;
}

TEST_F(Projection, DomainFileHookProjectsOntoSurfaces) {
  register_geometry_hooks();
  const df_projection_hooks& h = df_projection();
  // These stop the test on a missing hook, because the call through the pointer below would
  // otherwise crash.
  ASSERT_NE(h.project_to_surfaces, nullptr);
  ASSERT_NE(h.project_to_curves, nullptr);
  EXPECT_NE(h.nearest_pre_point, nullptr);
  const double p[3] = {0.3, 0.2, 2.0};
  double x[3], n[3], uv[2];
  int id = -1;
  ASSERT_EQ(h.project_to_surfaces(p, 5.0, x, n, &id, uv), 1);
  EXPECT_EQ(id, cube);
  EXPECT_NEAR(x[2], 1.0, 1e-9);
  EXPECT_EQ(h.project_to_surfaces(p, 0.5, x, n, &id, uv), 0);
}

// The curve runs from (0, 0, 0) to (1, 0, 0), so the foot point is (0.5, 0, 0) and the distance is
// sqrt(9 + 16) = 5. The hook returns that distance itself, not its square, and a limit of 4 finds
// nothing.
TEST_F(Projection, DomainFileHookProjectsOntoCurvesAndGivesTheDistance) {
  register_geometry_hooks();
  const df_projection_hooks& h = df_projection();
  const double p[3] = {0.5, 3.0, 4.0};
  double x[3], t[3], d = -1;
  int id = -1;
  EXPECT_EQ(h.project_to_curves(p, 1e30, x, t, &id, &d), 0);
  const float pts[] = {0, 0, 0, 1, 0, 0};
  const int edges[] = {0, 1};
  const int curve = define_mesh_curve("edge", 0, 2, 1, pts, edges, 0);
  ASSERT_GE(curve, 0);
  ASSERT_EQ(h.project_to_curves(p, 1e30, x, t, &id, &d), 1);
  EXPECT_EQ(id, curve);
  EXPECT_NEAR(x[0], 0.5, 1e-9);
  EXPECT_NEAR(d, 5.0, 1e-9);
  EXPECT_EQ(h.project_to_curves(p, 4.0, x, t, &id, &d), 0);
}

// ---- parametric refinement on an analytic cylinder and sphere -------------------------------

// Cylinder of radius 1 about z: u the angle in [0, 2 pi], v the height in [0, 1].
int cylinder_eval(const surface_record*, double u, double v, double S[3], double Su[3], double Sv[3], double Suu[3],
                  double Suv[3], double Svv[3], int) {
  S[0] = std::cos(u);
  S[1] = std::sin(u);
  S[2] = v;
  // Each derivative is written only when its pointer is given, so a caller that needs just the
  // point may pass nulls.
  if (Su) Su[0] = -std::sin(u), Su[1] = std::cos(u), Su[2] = 0;
  if (Sv) Sv[0] = 0, Sv[1] = 0, Sv[2] = 1;
  if (Suu) Suu[0] = -std::cos(u), Suu[1] = -std::sin(u), Suu[2] = 0;
  if (Suv) Suv[0] = Suv[1] = Suv[2] = 0;
  if (Svv) Svv[0] = Svv[1] = Svv[2] = 0;
  return 0;
}

// Unit sphere: u the longitude in [0, 2 pi], v the colatitude in [0, pi] (poles at both ends of v).
int sphere_eval(const surface_record*, double u, double v, double S[3], double Su[3], double Sv[3], double Suu[3],
                double Suv[3], double Svv[3], int) {
  const double cu = std::cos(u), su = std::sin(u), cv = std::cos(v), sv = std::sin(v);
  S[0] = sv * cu, S[1] = sv * su, S[2] = cv;
  // Su carries the factor sin v and vanishes at both poles, where changing u does not move the
  // point. This is what makes the poles a hard case for the refinement.
  if (Su) Su[0] = -sv * su, Su[1] = sv * cu, Su[2] = 0;
  if (Sv) Sv[0] = cv * cu, Sv[1] = cv * su, Sv[2] = -sv;
  if (Suu) Suu[0] = -sv * cu, Suu[1] = -sv * su, Suu[2] = 0;
  if (Suv) Suv[0] = -cv * su, Suv[1] = cv * cu, Suv[2] = 0;
  if (Svv) Svv[0] = -sv * cu, Svv[1] = -sv * su, Svv[2] = -cv;
  return 0;
}

constexpr double k_pi = 3.14159265358979323846;
surface_sample_grid g_grid;
// Upper end of v, set by use() and read when the callbacks run, since those lambdas capture
// nothing. It has to match the evaluator that is in use.
double g_vmax = 1.0;

// Replaces the operations of PARAM_SURFACE_TYPE with an analytic shape whose foot points are known
// exactly. The registration is shared by the whole program, so the table is saved before each test
// and put back afterwards.
class ParametricRefinement : public testing::Test {
 protected:
  void SetUp() override {
    pj_delete_model(0);
    (void)pj_model_ensure();
    // Marks the shared grid as unfilled, so samples from an earlier test are not taken for this
    // one's.
    g_grid.made = 0;
    saved_ = *surface_kind(PARAM_SURFACE_TYPE);
  }
  void TearDown() override {
    // The trimmed kind's own table comes back for the tests that follow.
    register_surface_kind(PARAM_SURFACE_TYPE, &saved_);
    pj_delete_model(0);
  }
  surface_kind_ops saved_;
  void use(bool sphere) {
    parametric_surface_ops ops;
    ops.evaluate = sphere ? sphere_eval : cylinder_eval;
    g_vmax = sphere ? k_pi : 1.0;
    ops.knot_range = [](const surface_record*, double r[4]) {
      r[0] = 0;
      r[1] = 2 * k_pi;
      r[2] = 0;
      r[3] = g_vmax;
    };
    // Only u is closed: the angle may step over the seam between 2 pi and 0, while v ends at its
    // limits.
    ops.closed = [](const surface_record*, int c[2]) {
      c[0] = 1;
      c[1] = 0;
    };
    ops.bounding_box = [](const surface_record*, float mn[3], float mx[3]) {
      // A g_vmax above 2 can only be the sphere, with pi, which reaches down to z = -1. The
      // cylinder, with 1, starts at z = 0.
      mn[0] = mn[1] = -1, mn[2] = g_vmax > 2 ? -1 : 0;
      mx[0] = mx[1] = 1, mx[2] = 1;
    };
    ops.sample_grid = [](const surface_record*) { return &g_grid; };
    register_parametric_surface_ops(PARAM_SURFACE_TYPE, &ops);
  }
};

TEST_F(ParametricRefinement, NewtonFindsTheFootPointFromANearbyStart) {
  use(false);
  surface_record rec(PARAM_SURFACE_TYPE);
  EXPECT_EQ(pj_surface_is_parametric(&rec), 1);
  // The point lies at radius 2, angle 1 and height 0.4, so the exact foot point has uv = (1, 0.4).
  const double p[3] = {2 * std::cos(1.0), 2 * std::sin(1.0), 0.4};
  struct Case {
    int local, closest;
  };
  for (Case c : {Case{1, 1}, Case{1, 0}, Case{0, 0}}) {
    double x[3], n[3] = {0, 0, 0}, uv[2] = {0.8, 0.5};
    // Starts x at the surface point belonging to uv, so that the two inputs agree before the first
    // iteration.
    cylinder_eval(&rec, uv[0], uv[1], x, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    pj_project_to_surface_uv(50, &rec, p, x, n, uv, c.local, c.closest, 0);
    SCOPED_TRACE(testing::Message() << "local " << c.local << " closest " << c.closest);
    EXPECT_NEAR(uv[0], 1.0, 1e-8);
    EXPECT_NEAR(uv[1], 0.4, 1e-8);
    EXPECT_NEAR(x[0], std::cos(1.0), 1e-8);
    // The absolute value is taken because either direction of the surface normal is acceptable
    // here.
    EXPECT_NEAR(std::fabs(n[0]), std::cos(1.0), 1e-6);
  }
  // Reaching the iteration cap without `local` ends with the fallback iteration from the entry values.
  {
    double x1[3] = {1, 0, 0}, n1[3] = {1, 0, 0}, uv1[2] = {0.8, 0.5};
    double x2[3] = {1, 0, 0}, n2[3] = {1, 0, 0}, uv2[2] = {0.8, 0.5};
    pj_project_to_surface_uv(2, &rec, p, x1, n1, uv1, 0, 0, 0);
    project_to_surface_gauss_newton(2, &rec, p, x2, n2, uv2, 0);
    // Makes sure the fallback really moved; otherwise the equalities below would also hold if
    // neither call had done anything.
    EXPECT_NE(uv2[0], 0.8);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(x1[k], x2[k]);
    EXPECT_EQ(uv1[0], uv2[0]);
    EXPECT_EQ(uv1[1], uv2[1]);
  }
  // No iterations: nothing changes, even a start outside the range.
  double x[3] = {9, 9, 9}, n[3] = {1, 0, 0}, uv[2] = {-3, 7};
  pj_project_to_surface_uv(0, &rec, p, x, n, uv, 1, 1, 0);
  EXPECT_EQ(x[0], 9);
  EXPECT_EQ(uv[0], -3);
  // A start outside the range is clamped before the first evaluation.
  pj_project_to_surface_uv(50, &rec, p, x, n, uv, 1, 1, 0);
  EXPECT_NEAR(uv[0], 1.0, 1e-8);
  EXPECT_NEAR(uv[1], 0.4, 1e-8);
  // Without a table the kind cannot be refined and keeps the caller's answer.
  register_parametric_surface_ops(PARAM_SURFACE_TYPE, nullptr);
  EXPECT_EQ(pj_surface_is_parametric(&rec), 0);
  double y[3] = {9, 9, 9};
  pj_project_to_surface_uv(50, &rec, p, y, n, uv, 1, 1, 0);
  EXPECT_EQ(y[0], 9);
}

TEST_F(ParametricRefinement, SampledProjectionFindsPointsAcrossTheSeamAndAtThePoles) {
  use(false);
  surface_record rec(PARAM_SURFACE_TYPE);
  // The point sits 0.05 before the seam and the start at 0.1 just after it. The short way is 0.15
  // across the seam, and the result must be reported as 2 pi - 0.05, inside the range, not as
  // -0.05.
  const double a = 2 * k_pi - 0.05;
  const double p[3] = {3 * std::cos(a), 3 * std::sin(a), 0.7};
  double x[3], n[3], uv[2] = {0.1, 0.5};
  const double d = pj_project_to_surface_sampled(30, &rec, p, x, n, uv, 0, 0, 0, 0);
  EXPECT_NEAR(d, 2.0, 1e-8);
  EXPECT_NEAR(uv[0], a, 1e-8);
  EXPECT_NEAR(x[2], 0.7, 1e-8);
  EXPECT_EQ(g_grid.made, 1);

  use(true);
  surface_record ball(PARAM_SURFACE_TYPE);
  // Above and below the poles the nearest point is (0, 0, 1) or (0, 0, -1), which is z / 2, at
  // distance 1. Any u describes a pole, so u is only required not to be NaN.
  for (double z : {2.0, -2.0}) {
    const double q[3] = {0, 0, z};
    double y[3], m[3], w[2] = {1.0, 1.0};
    const double e = pj_project_to_surface_sampled(30, &ball, q, y, m, w, 0, 0, 0, 0);
    EXPECT_NEAR(e, 1.0, 1e-8);
    EXPECT_NEAR(y[2], z / 2, 1e-8);
    EXPECT_FALSE(std::isnan(w[0]) || std::isnan(w[1]));
  }
  // This point is inside the sphere at radius sqrt(0.36 + 0.09 + 0.04) = 0.7, so the distance is
  // 0.3. The start (0, 0) lies on a pole, where Su is zero.
  const double q[3] = {0.6, -0.3, 0.2};
  double y[3], m[3], w[2] = {0.0, 0.0};
  const double e = pj_project_to_surface_sampled(30, &ball, q, y, m, w, 1, 0, 0, 0);
  EXPECT_NEAR(e, 1.0 - std::sqrt(0.49), 1e-8);
  // A unit normal parallel to q gives a product of 0.7 in size. The sign is left open, since Su x
  // Sv points inward with this parametrization.
  EXPECT_NEAR(std::fabs(m[0] * q[0] + m[1] * q[1] + m[2] * q[2]), std::sqrt(0.49), 1e-6);
}

}  // namespace
}  // namespace gridbrick
