// The model's curves, prescribed points, coordinate systems, density polyhedra and thin cuts;
// triangle trees, curvature sizes and segmentation; and the whole-model write and re-read.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "geometry/csystem.h"
#include "geometry/curve.h"
#include "geometry/convex_points.h"
#include "geometry/density_poly.h"
#include "geometry/material_point.h"
#include "geometry/model.h"
#include "geometry/pre_point.h"
#include "geometry/proj_malloc.h"
#include "geometry/read_model.h"
#include "geometry/surface.h"
#include "geometry/surface_command.h"
#include "geometry/thin_cut.h"
#include "geometry/tri_tree.h"
#include "utils/family_table.h"

#include "mesh/domain_file.h"
#include "mesh/element_type.h"

#include "model_test_support.h"
#include "models/spheres.h"

namespace gridbrick {
namespace {


class Entities : public FreshModelTest {
 protected:
};

// A triangulated surface entered into the model; the arrays are copied.
unstruct_surface* add_surface(const std::vector<float>& pts, const std::vector<int>& tris, const char* name) {
  auto* s = proj_make<unstruct_surface>();
  s->npnts = static_cast<int>(pts.size() / 3);
  s->pnts = static_cast<float*>(proj_malloc(sizeof(float) * pts.size()));
  std::copy(pts.begin(), pts.end(), s->pnts);
  // Handed to the surface by the call below and not freed here, as is the point array above.
  int* t = static_cast<int*>(proj_malloc(sizeof(int) * tris.size()));
  std::copy(tris.begin(), tris.end(), t);
  unstruct_surface_set_triangles(s, static_cast<int>(tris.size() / 3), t);
  // The box starts inside out, so the first point sets both its minimum and its maximum. An empty
  // point list would leave it that way.
  float mn[3] = {1e30f, 1e30f, 1e30f}, mx[3] = {-1e30f, -1e30f, -1e30f};
  for (size_t i = 0; i < pts.size(); ++i) {
    // The remainder picks the axis: entry 7 is y of point 2, as 7 % 3 = 1.
    mn[i % 3] = std::min(mn[i % 3], pts[i]);
    mx[i % 3] = std::max(mx[i % 3], pts[i]);
  }
  unstruct_surface_set_box(s, mn, mx);
  (void)pj_add_surface(s, name, -1, 1);
  return s;
}

// Unit cube with corners 0 to 3 at z = 0 and 4 to 7 above them. There are two triangles per face,
// wound so that the normals point outwards; angle tests between neighbours depend on that common
// winding.
void cube(std::vector<float>* p, std::vector<int>* t) {
  *p = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1};
  *t = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
        1, 2, 6, 1, 6, 5, 2, 3, 7, 2, 7, 6, 3, 0, 4, 3, 4, 7};
}

TEST_F(Entities, CubeSplitsIntoSixFacesAndSphereStaysWhole) {
  std::vector<float> p;
  std::vector<int> t;
  cube(&p, &t);
  unstruct_surface* s = add_surface(p, t, "cube");
  int n = 0;
  unstruct_surface** pieces = nullptr;
  // The limit is 45 degrees in radians. Faces of the cube meet at 90 degrees and are divided
  // there, while the two triangles of one face are level and stay together.
  segment_surface_by_angle(s, 0.7853982f, 0, 0, 1, &n, &pieces, 0);
  ASSERT_EQ(n, 6);
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(pieces[i]->n_tris(), 2);
    EXPECT_EQ(pieces[i]->npnts, 4);
    // A piece has points of its own but remembers their numbers in the surface it came from, here
    // 0 to 7.
    for (int k = 0; k < 4; ++k) EXPECT_LT(pieces[i]->point_numbers[k], 8);
    // The caller owns the result: first the pieces, then the array that holds them.
    delete_surface_record(pieces[i]);
  }
  delete[] pieces;
  // The tree of the cube is made of its six faces and still answers for the cube.
  sub_surface* root = subsurface(s);
  ASSERT_NE(root->subsurfs[0], nullptr);
  // The faces are used as branches, yet the root must name the cube itself as its owner.
  EXPECT_EQ(root->owner, s);

  bench_models::triangle_soup unit_ball;
  const double centre[3] = {0.0, 0.0, 0.0};
  bench_models::add_icosphere(unit_ball, centre, 1.0, 2, 0);
  unstruct_surface* ball = add_surface(unit_ball.float_points(), unit_ball.tri, "ball");
  // The facets of the ball turn by less than 45 degrees at their edges, so there is no place to
  // divide it.
  segment_surface_by_angle(ball, 0.7853982f, 0, 0, 1, &n, &pieces, 0);
  // A surface that stays whole is reported as no pieces and a null array, not as one piece, so
  // there is nothing to free. The pointer still held the deleted array of the cube, so this also
  // shows that the call resets it.
  EXPECT_EQ(n, 0);
  EXPECT_EQ(pieces, nullptr);
}

TEST_F(Entities, CubeFeaturesAtThirtyDegreesAreItsTwelveEdges) {
  std::vector<float> p;
  std::vector<int> t;
  cube(&p, &t);
  unstruct_surface* s = add_surface(p, t, "cube");
  mesh_curve* c = extract_curves(s, 30.0f * 3.14159265f / 180.0f, 0, 0, 0, -1.0f);
  ASSERT_NE(c, nullptr);
  // The 12 triangles have 12 * 3 / 2 = 18 edges. Six of them are face diagonals with no angle
  // across them, which leaves the 12 edges of the cube.
  EXPECT_EQ(c->n_edges(), 12);
  EXPECT_EQ(c->n_pnts, 8);
  // The curve was returned without being entered in the model under a name here, so the test
  // deletes it.
  delete c;
}

TEST_F(Entities, TriangleTreeSplitsTenTrianglesButKeepsNine) {
  // The two sides of the limit: nine triangles stay in one node of the tree, ten are divided.
  for (int n : {9, 10}) {
    std::vector<float> p;
    std::vector<int> t;
    // Column i has its lower point at index 2i and its upper one at 2i + 1.
    for (int i = 0; i <= n; ++i) p.insert(p.end(), {float(i), 0, 0, float(i), 1, 0});
    for (int i = 0; i < n; ++i) {
      // Two triangles fill one cell of the strip. Triangle 3 gives c = 1 and is the upper half of
      // that cell: points 3, 4 and 5.
      int c = i / 2;
      if (i % 2 == 0) t.insert(t.end(), {2 * c, 2 * c + 2, 2 * c + 1});
      else t.insert(t.end(), {2 * c + 1, 2 * c + 2, 2 * c + 3});
    }
    unstruct_surface* s = add_surface(p, t, "strip");
    sub_surface* root = subsurface(s);
    EXPECT_EQ(root->subsurfs[0] != nullptr, n == 10) << n;
    EXPECT_FLOAT_EQ(root->minms, 1e10f);
  }
}

TEST_F(Entities, CylinderCurvatureSizeIsTwoThirdsOfItsRadius) {
  // A cylinder of radius 1 and height 1, with 64 points around and 8 rows of cells, open at both
  // ends.
  const int around = 64, rows = 8;
  std::vector<float> p;
  std::vector<int> t;
  for (int r = 0; r <= rows; ++r)
    for (int a = 0; a < around; ++a) {
      double ang = 2 * 3.141592653589793 * a / around;
      p.insert(p.end(), {float(std::cos(ang)), float(std::sin(ang)), float(r) / rows});
    }
  for (int r = 0; r < rows; ++r)
    for (int a = 0; a < around; ++a) {
      // The remainder closes the ring: for a = 63 the next column is 0 again.
      int i0 = r * around + a, i1 = r * around + (a + 1) % around;
      t.insert(t.end(), {i0, i1, i1 + around, i0, i1 + around, i0 + around});
    }
  unstruct_surface* s = add_surface(p, t, "cyl");
  pj_current_model()->natural_size = 0.1f;
  unstruct_surface_set_natural_size(s, 0.01f);
  ASSERT_NE(s->root.triangle_sizes, nullptr);
  // Triangles of the inner rows see the full plane section; their size is 0.67 R.
  for (int r = 2; r < rows - 2; ++r)
    for (int k = 0; k < 2 * around; ++k) {
      // Triangles are stored row by row, 128 to a row, so row 2 starts at 256. Rows 2 to 5 are
      // checked; the two at each end are left out because the surface stops near them.
      float v = s->root.triangle_sizes[r * 2 * around + k];
      // The radius is 1, so 0.67 is expected. The band leaves room below that value for the
      // facets, but hardly any above.
      EXPECT_GT(v, 0.6f);
      EXPECT_LT(v, 0.68f);
    }
}

// A closed curve: the fourth edge leads from point 3 back to 0, so there are as many edges as
// points.
int square_curve(const char* name) {
  float p[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  int e[] = {0, 1, 1, 2, 2, 3, 3, 0};
  return define_mesh_curve(name, 0, 4, 4, p, e, 0);
}

TEST_F(Entities, MeshCurveEndsOfSquarePolylineAndT) {
  int sq = square_curve("sq");
  float line[] = {0, 0, 0, 1, 0, 0, 2, 0.1f, 0, 3, 0, 0};
  int le[] = {0, 1, 1, 2, 2, 3};
  int pl = define_mesh_curve("line", 0, 4, 3, line, le, 0);
  float tp[] = {0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 1, 0};
  int te[] = {0, 1, 0, 2, 0, 3};
  int tt = define_mesh_curve("tee", 0, 4, 3, tp, te, 0);
  const double* pts = nullptr;
  // On a closed ring two edges meet at each point, so no point is an end.
  EXPECT_EQ(mesh_curve_end_points(pj_mesh_curve(sq, 0), &pts, nullptr), 0);
  // The end points come back as packed doubles, so pts[3] is x of the second one: the line starts
  // at x = 0 and ends at x = 3.
  ASSERT_EQ(mesh_curve_end_points(pj_mesh_curve(pl, 0), &pts, nullptr), 2);
  EXPECT_EQ(pts[0], 0.0);
  EXPECT_EQ(pts[3], 3.0);
  // Three tips and the junction, where three edges meet: a branch point counts as an end too.
  EXPECT_EQ(mesh_curve_end_points(pj_mesh_curve(tt, 0), &pts, nullptr), 4);
}

TEST_F(Entities, MeshCurveSplitsAtSixtyDegreesButNotAtThirty) {
  for (double deg : {60.0, 30.0}) {
    double a = deg * 3.141592653589793 / 180;
    std::vector<float> p;
    for (int i = 0; i <= 3; ++i) p.insert(p.end(), {float(i), 0, 0});
    // Three unit steps along x are followed by three more in the turned direction, so the only
    // bend is at point 3.
    for (int i = 1; i <= 3; ++i) p.insert(p.end(), {float(3 + i * std::cos(a)), float(i * std::sin(a)), 0});
    std::vector<int> e;
    for (int i = 0; i < 6; ++i) e.insert(e.end(), {i, i + 1});
    int id = define_mesh_curve("bend", 0, 7, 6, p.data(), e.data(), 0);
    mesh_curve* c = pj_mesh_curve(id, 0);
    ASSERT_NE(c, nullptr);
    bool split = c->root.sub[0] != nullptr;
    EXPECT_EQ(split, deg == 60.0);
    if (split) {
      // The pieces have their own owners, but these carry the id of the whole curve, so a hit on a
      // piece can be traced to the curve in the model.
      EXPECT_EQ(c->root.sub[0]->owner->id, id);
      EXPECT_EQ(c->root.sub[1]->owner->id, id);
      // For 60 degrees the last leg runs from (3, 0) to (4.5, 2.6). The point (5, 5) lies beyond
      // its far end, so the nearest edge is the last one, 5-6.
      double q[3] = {5, 5, 0}, out[3], tan[3], u;
      int ia, ib;
      ASSERT_EQ(mesh_subcurve_project(&c->root, q, out, tan, &u, &ia, &ib), 1);
      EXPECT_EQ(ia, 5);  // the piece reports the curve's own point numbers
      EXPECT_EQ(ib, 6);
    }
  }
}

TEST_F(Entities, JoiningThreeAndFourPointCurvesGivesSix) {
  float pa[] = {0, 0, 0, 1, 0, 0, 2, 0, 0};
  int ea[] = {0, 1, 1, 2};
  float pb[] = {2, 0, 0, 3, 0, 0, 4, 0, 0, 5, 0, 0};
  int eb[] = {0, 1, 1, 2, 2, 3};
  int a = define_mesh_curve("a", 0, 3, 2, pa, ea, 0);
  int b = define_mesh_curve("b", 0, 4, 3, pb, eb, 0);
  double l0[3] = {0, 0, 0}, lv[3] = {2, 0, 0}, l1[3] = {5, 0, 0};
  // One prescribed point for each outer end and one shared by the two curves at x = 2. The join is
  // made at that shared point.
  int p0 = pj_new_pre_point(l0, 0, "s", -1), v = pj_new_pre_point(lv, 0, "v", -1), p1 = pj_new_pre_point(l1, 0, "e", -1);
  ASSERT_EQ(pj_set_curve_end(a, 0, p0), 0);
  ASSERT_EQ(pj_set_curve_end(a, 1, v), 0);
  ASSERT_EQ(pj_set_curve_end(b, 0, v), 0);
  ASSERT_EQ(pj_set_curve_end(b, 1, p1), 0);
  mesh_curve* j = mesh_curve_join(pj_mesh_curve(a, 0), pj_mesh_curve(b, 0), v);
  ASSERT_NE(j, nullptr);
  // The shared point is kept once: 3 + 4 - 1 = 6 points, while the edges simply add up to 2 + 3 =
  // 5.
  EXPECT_EQ(j->n_pnts, 6);
  EXPECT_EQ(j->n_edges(), 5);
  for (int i = 0; i < 5; ++i) {
    // Edge i starts at point i and that point is at x = i, so the numbers of the second curve were
    // shifted and the result is one chain in order.
    EXPECT_EQ(j->edges()[2 * i], i);
    EXPECT_FLOAT_EQ(j->pnts[3 * i], float(i));
  }
  EXPECT_EQ(pj_curve_end_vertex(j->id, 0), p0);
  EXPECT_EQ(pj_curve_end_vertex(j->id, 1), p1);
  // The join uses up what it no longer needs: the shared point and the second curve both leave the
  // model, so neither number may be used afterwards.
  EXPECT_FALSE(pj_pre_point_exists(v));
  EXPECT_FALSE(pj_curve_exists(b));
}

TEST_F(Entities, OrganizedReordersPointsWithTheirSizesAndLeavesFailuresAlone) {
  // The points are stored at x = 0, 2, 1, 3, and the edges visit them as 0, 2, 1, 3. Walking the
  // edges therefore gives rising x.
  float p[] = {0, 0, 0, 2, 0, 0, 1, 0, 0, 3, 0, 0};
  int e[] = {0, 2, 2, 1, 1, 3};
  int id = define_mesh_curve("c", 0, 4, 3, p, e, 0);
  mesh_curve* c = pj_mesh_curve(id, 0);
  c->sizearray = static_cast<float*>(proj_malloc(4 * sizeof(float)));
  for (int i = 0; i < 4; ++i) c->sizearray[i] = 10.0f + float(i);
  ASSERT_EQ(organized(c, 0), 1);
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(c->pnts[3 * i], float(i));
  // Sizes were 10, 11, 12, 13 by stored point. Point 2 now comes second and brings its 12; 11
  // moves to third place.
  EXPECT_FLOAT_EQ(c->sizearray[1], 12.0f);
  EXPECT_FLOAT_EQ(c->sizearray[2], 11.0f);

  // Two separate triangles: every point has two edge ends, but there is no single chain.
  float q[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 0, 0, 6, 0, 0, 5, 1, 0};
  int qe[] = {0, 1, 1, 2, 2, 0, 3, 4, 4, 5, 5, 3};
  int two = define_mesh_curve("two", 0, 6, 6, q, qe, 0);
  mesh_curve* t = pj_mesh_curve(two, 0);
  // Counting edge ends would not notice the gap between the triangles; the walk has to reach all
  // the points. On failure the curve must keep its points and edges as they were.
  EXPECT_EQ(organized(t, 1), 0);
  EXPECT_EQ(t->n_pnts, 6);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(t->edges()[i], qe[i]);
  // With 0 as second argument a closed ring is refused. The same square is accepted below with 1.
  EXPECT_EQ(organized(pj_mesh_curve(square_curve("sq"), 0), 0), 0);
  mesh_curve* sq = pj_mesh_curve(pj_curve_index("sq"), 0);
  ASSERT_EQ(organized(sq, 1), 1);
  // Four corners and a repeat of the start, so the ring can be stored as an open chain of points.
  EXPECT_EQ(sq->n_pnts, 5);
}

TEST_F(Entities, CoordinateSystemConversions) {
  vec3 axes[3] = {vec3(1, 0, 0), vec3(0, 1, 0), vec3(0, 0, 1)};
  ASSERT_EQ(pj_new_csystem("cyl", 1, axes, vec3(1, 1, 1), capture), 0);
  ASSERT_EQ(pj_new_csystem("sph", 2, axes, vec3(0, 0, 0), capture), 0);
  int c = pj_csystem_index("cyl"), s = pj_csystem_index("sph");
  vec3 out, back;
  // Radius 2, angle 90 degrees, height 5 about the origin (1, 1, 1): x = 1 + 0, y = 1 + 2, z = 1 +
  // 5. Angles are in degrees.
  pj_transform_from(c, vec3(2, 90, 5), &out);
  EXPECT_NEAR(out[0], 1, 1e-12);
  EXPECT_NEAR(out[1], 3, 1e-12);
  EXPECT_NEAR(out[2], 6, 1e-12);
  pj_transform_to(c, out, &back);
  EXPECT_NEAR(back[0], 2, 1e-12);
  EXPECT_NEAR(back[1], 90, 1e-12);
  EXPECT_NEAR(back[2], 5, 1e-12);
  // The third number is measured from the z axis here: 90 puts the point in the xy plane, at (1,
  // 0, 0).
  pj_transform_from(s, vec3(1, 0, 90), &out);
  EXPECT_NEAR(out[0], 1, 1e-12);
  EXPECT_NEAR(out[2], 0, 1e-12);
  pj_transform_to(s, vec3(0, 0, 1), &back);
  EXPECT_NEAR(back[0], 1, 1e-12);
  EXPECT_NEAR(back[2], 90, 1e-12);  // the elevation
  // Index -1 stands for no system, and the coordinates pass through unchanged.
  pj_transform_from(-1, vec3(7, 8, 9), &out);
  EXPECT_EQ(out[0], 7);

  char w0[] = "define_coordinate_system", w1[] = "name", w2[] = "c1", w3[] = "xaxis", w4[] = "1", w5[] = "0",
       w6[] = "0", w7[] = "yaxis", w8[] = "1", w9[] = "1", w10[] = "0";
  // The y axis is given as (1, 1, 0), which is not at right angles to x. The command takes out its
  // part along x, leaving (0, 1, 0), and completes z as (0, 0, 1).
  char* argv[] = {w0, w1, w2, w3, w4, w5, w6, w7, w8, w9, w10};
  ASSERT_EQ(define_coordinate_system_command(11, argv, nullptr, capture), 0) << g_out;
  const csystem* cs = pj_csystem(pj_csystem_index("c1"));
  EXPECT_NEAR(cs->axes[1][0], 0, 1e-12);
  EXPECT_NEAR(cs->axes[1][1], 1, 1e-12);
  EXPECT_NEAR(cs->axes[2][2], 1, 1e-12);
  char t0[] = "toroidal", t1[] = "type";
  char* bad[] = {w0, w1, w2, t1, t0};
  EXPECT_EQ(define_coordinate_system_command(5, bad, nullptr, capture), 1);
  EXPECT_NE(g_out.find("illegal cooridnate system type toroidal"), std::string::npos);
  // With one axis the system could still turn about it, so at least two are needed to settle the
  // third.
  char* one[] = {w0, w1, w2, w3, w4, w5, w6};
  EXPECT_EQ(define_coordinate_system_command(7, one, nullptr, capture), 1);
  EXPECT_NE(g_out.find("too many axes are unspecified"), std::string::npos);
}

TEST_F(Entities, DensityPolyhedraRefuseAZeroStretchDirection) {
  char k[] = "define_density_poly", a[] = "npnts", b[] = "1", c[] = "size", d[] = "1", e[] = "stretch", f[] = "2",
       z[] = "0";
  // Asks for a stretch of 2 along (0, 0, 0); the three last words all point to the same "0".
  char* argv[] = {k, a, b, c, d, e, f, z, z, z};
  // The stream supplies the one point the command announces. Length 6 leaves out the terminating
  // zero, and the buffer is opened for reading, so the literal is not written to.
  FILE* in = fmemopen(const_cast<char*>("0 0 0\n"), 6, "r");
  EXPECT_EQ(define_density_poly_command(10, argv, in, capture), 1);
  std::fclose(in);
  EXPECT_EQ(pj_n_density_polys(), 0);
  EXPECT_NE(g_out.find("stretch direction must not be zero"), std::string::npos);

  double M[9], v[3] = {0, 0, 1};
  // The metric is a 3 x 3 matrix with its diagonal at 0, 4 and 8. A stretch of 2 along z gives 1 /
  // 2 in that direction and leaves the other two at 1.
  density_stretch_metric(2.0, v, M);
  EXPECT_DOUBLE_EQ(M[0], 1.0);
  EXPECT_DOUBLE_EQ(M[4], 1.0);
  EXPECT_DOUBLE_EQ(M[8], 0.5);
}

TEST_F(Entities, DensityQueryMatchesSmallerSizesNearTheHull) {
  pj_set_model_max_size(1.0f);
  // The array is passed to the new polyhedron and not freed here.
  auto* pts = static_cast<float*>(proj_malloc(12 * sizeof(float)));
  float corners[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::copy(corners, corners + 12, pts);
  float dir[3] = {1, 0, 0};
  ASSERT_EQ(pj_new_density_poly(4, pts, 0.5f, "d", -1, 0, 0, 1, dir), 0);
  float cell[] = {0.2f, 0.2f, 0.2f, 0.3f, 0.3f, 0.3f};
  // A small cell of size 1 inside the tetrahedron, described by its box and two corner points.
  density_query q{{0.2f, 0.2f, 0.2f}, {0.3f, 0.3f, 0.3f}, 1.0f, 2, cell};
  int idx = -1;
  // The polyhedron asks for 0.5, which is smaller than the cell's 1.0, so it applies. At 0.5 the
  // cell is already as fine as asked, and the second query finds nothing.
  EXPECT_EQ(pj_density_poly_at(q, &idx), 1);
  EXPECT_EQ(idx, 0);
  q.size = 0.5f;
  EXPECT_EQ(pj_density_poly_at(q, &idx), 0);
  float far[] = {3, 0, 0, 3.1f, 0.1f, 0};
  // The corner (1, 0, 0) is the part of the hull nearest to (3, 0, 0), which gives 3 - 1 = 2.
  EXPECT_NEAR(convex_hull_distance(4, corners, 2, far), 2.0, 1e-9);
}

TEST_F(Entities, ThinCutsAreOrderedPairsStoredOnce) {
  int a = family_number("A", nullptr, 1), b = family_number("B", nullptr, 1);
  // Given as b, a on purpose. Adding it twice must store one pair, and a pair of one family with
  // itself must be ignored.
  int p[2] = {b, a};
  pj_add_thin_cut(p);
  pj_add_thin_cut(p);
  int same[2] = {a, a};
  pj_add_thin_cut(same);
  ASSERT_EQ(pj_n_thin_cuts(), 1);
  int out[2];
  pj_thin_cut(0, out);
  // The smaller family number is stored first, whichever way round the pair was given.
  EXPECT_EQ(out[0], std::min(a, b));
  EXPECT_EQ(pj_is_thin_cut(a, b), 1);
  EXPECT_EQ(pj_thin_cut_between(3, 0, 1, 0), 0);
}

TEST_F(Entities, PrescribedPointNamesContinueAndIdentsFillSlots) {
  char k[] = "prescribed_point", x[] = "1", y[] = "2", z[] = "3", n[] = "name", P[] = "P", i[] = "ident", five[] = "5";
  char* argv[] = {k, x, y, z, n, P, i, five};
  ASSERT_EQ(prescribed_point_command(8, argv, nullptr, capture), 0) << g_out;
  // Ident 5 is used as the slot, so the count becomes 6: it includes the slots 0 to 4 below it.
  EXPECT_EQ(pj_n_pre_points(), 6);
  EXPECT_STREQ(pj_pre_point_name(5), "P");
  char* again[] = {k, x, y, z, n, P};
  ASSERT_EQ(prescribed_point_command(6, again, nullptr, capture), 0);
  // The name P is taken, so the new point, which lands in slot 6 behind the last one, gets its
  // slot number as a suffix.
  EXPECT_STREQ(pj_pre_point_name(6), "P.6");
  double loc[3];
  int idx;
  pj_nearest_pre_point(0, nullptr, loc, loc, &idx, 1);
  EXPECT_EQ(idx, 5);  // the lower index wins the tie
}

TEST_F(Entities, NodeSectionPointsTakeTheirOwnNamesAndNoSharedIdent) {
  char tmpl[] = "/tmp/entities_nodes.XXXXXX";
  // mkdtemp writes the final name over the X characters, so the template has to be a writable
  // array.
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string df = std::string(tmpl) + "/n.uns";
  df_handle h = df_open(df.c_str(), DF_MODE_WRITE, UNSTRUCTURED_FILE);
  ASSERT_GE(h, 0) << df_last_error();
  const double xyz[] = {0, 0, 0, 1, 0, 0, 2, 0, 0};
  ASSERT_EQ(df_write_nodes(h, 3, xyz), 0) << df_last_error();
  // A NODE record is a pid and one node: three points of pid 1 on nodes 0, 1 and 2.
  const int nodes[] = {1, 0, 1, 1, 1, 2};
  ASSERT_GE(df_write_element_block(h, 3, nodes, NODE), 0) << df_last_error();
  ASSERT_EQ(df_close(h), 0);
  char k[] = "prescribed_point", n[] = "name", P[] = "P", i[] = "ident", seven[] = "7";
  // The command takes char*, not const char*, so the path is copied to a writable buffer, with the
  // closing zero added by hand.
  std::vector<char> path(df.begin(), df.end());
  path.push_back(0);
  char* argv[] = {k, path.data(), n, P, i, seven};
  // Three points cannot share ident 7, so it is not used: the points go to slots 0 to 2, and a
  // count of 8 or more would show that it was.
  ASSERT_EQ(prescribed_point_command(6, argv, nullptr, capture), 0) << g_out;
  std::remove(df.c_str());
  rmdir(tmpl);
  ASSERT_EQ(pj_n_pre_points(), 3);
  EXPECT_STREQ(pj_pre_point_name(0), "P.0");
  EXPECT_STREQ(pj_pre_point_name(1), "P.1");
  EXPECT_STREQ(pj_pre_point_name(2), "P.2");
  double loc[3];
  (void)pj_pre_point_location(2, loc, 1);
  EXPECT_EQ(loc[0], 2.0);
}

// Leaves out lines that begin with "// written by", so that the writer's own heading plays no part
// when two files are compared. A file that cannot be opened gives an empty string.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  std::string line, out;
  while (std::getline(in, line))
    if (line.rfind("// written by", 0) != 0) out += line + "\n";
  return out;
}

TEST_F(Entities, EveryEntitySurvivesReadWriteReadWrite) {
  pj_delete_model(0);
  std::string fixture = std::string(GB_TEST_DATA_DIR) + "/geodef/entities_roundtrip.geodef";
  ASSERT_EQ(read_model(fixture.c_str(), 0.0, capture, 0, 0, 0, nullptr), 0) << g_out;
  EXPECT_EQ(pj_n_curves(), 1);
  EXPECT_EQ(pj_n_pre_points(), 3);
  EXPECT_EQ(pj_n_density_polys(), 1);
  EXPECT_EQ(pj_n_csystems(), 1);
  EXPECT_EQ(pj_n_thin_cuts(), 1);
  // The ends are compared by looking the points up by name, so the curve must be tied to the
  // points themselves and not just end at the same place.
  EXPECT_EQ(pj_curve_end_vertex(0, 0), pj_pre_point_index("P0"));
  EXPECT_EQ(pj_curve_end_vertex(0, 1), pj_pre_point_index("P1"));
  char tmpl[] = "/tmp/entities_test.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string a = std::string(tmpl) + "/a.geodef", b = std::string(tmpl) + "/b.geodef";
  ASSERT_EQ(pj_write_geodef(a.c_str(), "test", 182), 0);
  // Model and family table are both emptied, so that what the second write puts out can come only
  // from the first file.
  pj_delete_model(0);
  clear_family_table();
  ASSERT_EQ(read_model(a.c_str(), 0.0, capture, 0, 0, 0, nullptr), 0) << g_out;
  ASSERT_EQ(pj_write_geodef(b.c_str(), "test", 182), 0);
  std::string ta = slurp(a), tb = slurp(b);
  // Equal texts show that nothing changes between the two writes. An entity lost before the first
  // write would be missing from both, which is why the counts above and the searches below are
  // needed as well.
  EXPECT_EQ(ta, tb);
  EXPECT_NE(ta.find("define_thin_cut"), std::string::npos);
  EXPECT_NE(ta.find("prescribed_point"), std::string::npos);
  // The size is held as a float, and 0.05 then prints as 0.050000001. Enough digits are written
  // for the same float to be read back.
  EXPECT_NE(ta.find("define_density_poly npnts 4 size 0.050000001 width 2 size_ratio 1.2 stretch 2 0 0 1 name box"),
            std::string::npos);
  EXPECT_NE(ta.find("unstruct_curve n_points 3 n_edges 2"), std::string::npos);
  EXPECT_NE(ta.find("define_coordinate_system name cyl type cylindrical"), std::string::npos);
  // Likewise one third held as a float, written with more digits than the float has so that it is
  // restored exactly.
  EXPECT_NE(ta.find("material_point 0.5 0.5 0.33333334326744"), std::string::npos);
  std::remove(a.c_str());
  std::remove(b.c_str());
  // rmdir removes only an empty directory, so both files have to be deleted first.
  rmdir(tmpl);
}

}  // namespace
}  // namespace gridbrick
