// The Laplace move of one shell node: curve corners, fixed bar ends and the curve, open rings onto
// their chord, creases, the quad rule, the edge-length average and the ring limit.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "smoothing/smooth/laplace_edge_average.h"
#include "smoothing/smooth/laplace_smoothing.h"
#include "smoothing/smooth/shell_laplace.h"
#include "smooth/shell_fixture.h"

namespace gridbrick {
namespace {

// The curve is the polyline (0, 0), (0.5, 0.02), (1, 0), so a node brought onto it at x = 0.5 must
// show y = 0.02, which the straight line between its ends would not give.
const char* const curve_model =
    "// a curve along x that bulges a little at its middle, under a unit square\n"
    "set_triangulation_tolerance 0.001\n"
    "prescribed_point 0 0 0 family WALL name P0\n"
    "prescribed_point 1 0 0 family WALL name P1\n"
    "define_curve family WALL tetra_size 0.2 name edge vertex1 P0 vertex2 P1\n"
    "unstruct_curve n_points 3 n_edges 2\n"
    "0 0 0\n0.5 0.02 0\n1 0 0\n0 1\n1 2\n"
    "define_surface name square family WALL tetra_size 0.5\n"
    "unstruct_mesh n_points 4 n_triangles 2\n"
    "0 0 0\n1 0 0\n1 1 0\n0 1 0\n0 1 2\n0 2 3\n"
    "define_model 1 natural_size 0.1\n"
    "return\n";

// Two faces meeting at 90 degrees along the y axis: z = 0 for x >= 0 and x = 0 for z >= 0.
const char* const crease_model =
    "set_triangulation_tolerance 0.001\n"
    "define_surface name floor family WALL tetra_size 0.5\n"
    "unstruct_mesh n_points 4 n_triangles 2\n"
    "0 0 0\n1 0 0\n1 1 0\n0 1 0\n0 1 2\n0 2 3\n"
    "define_surface name side family SIDE tetra_size 0.5\n"
    "unstruct_mesh n_points 4 n_triangles 2\n"
    "0 0 0\n0 1 0\n0 1 1\n0 0 1\n0 1 2\n0 2 3\n"
    "define_model 1 natural_size 0.1\n"
    "return\n";

// Each test builds a small mesh by hand, and those that need geometry load a model first. Then one
// node is moved and its coordinates are compared with a position worked out by hand.
class ShellNodeMove : public ::testing::Test {
 protected:
  // The log is one static string and the hooks are global pointers, so both are set again before
  // each test.
  void SetUp() override {
    shell_log().clear();
    set_shell_hooks();
  }
  // The current model outlives a test body, so it is dropped here and cannot leak into the next
  // test.
  void TearDown() override { pj_delete_model(0); }
  // The move of v alone, serial, with every element smoothable.
  static void move(std_mesh& m, base_vertex* v, int edge_form = 0) {
    give_record(v, SHELL_NODE_SELECTED, 0);
    // Starts at -1 so that the check below fails if the call never writes a residual.
    double residual = -1.0;
    laplace_smooth_no_mark(v, 0, &m, nullptr, 1e-4f, edge_form, &residual);
    EXPECT_GE(residual, 0.0);
    // Takes the records off all vertices while the mesh still exists; a second move on the same
    // mesh gets a new one from give_record.
    drop_records(m);
  }
  model_dir dir;
};

TEST_F(ShellNodeMove, CurveCornerOfNinetyDegreesStays) {
  ASSERT_EQ(load_model(dir.write("curve.geodef", curve_model)), 0) << shell_log();
  std_mesh m;
  // The bars from v run along +x and +y, so they meet at 90 degrees. The midpoint of their far
  // ends is (0.55, 0.55), hence exact equality below shows that v did not move at all.
  base_vertex* v = add_vertex(m, 0.1, 0.1, 0, 1);
  base_vertex* a = add_vertex(m, 1, 0.1, 0, 1);
  base_vertex* b = add_vertex(m, 0.1, 1, 0, 1);
  add_bar(m, v, a);
  add_bar(m, v, b);
  add_tri(m, v, a, b);
  move(m, v);
  EXPECT_EQ(v->position().pt[0], 0.1);
  EXPECT_EQ(v->position().pt[1], 0.1);
}

TEST_F(ShellNodeMove, BarsWithFixedEndsGoToTheMidpointThenTheCurve) {
  ASSERT_EQ(load_model(dir.write("curve.geodef", curve_model)), 0) << shell_log();
  std_mesh m;
  // Dimension 0 marks the two bar ends as fixed. Their midpoint is (0.5, 0), and the curve there
  // has y = 0.02, so v has to go from x = 0.3 to about (0.5, 0.02).
  base_vertex* far0 = add_vertex(m, 0, 0, 0, 0);
  base_vertex* v = add_vertex(m, 0.3, 0, 0, 1);
  base_vertex* far1 = add_vertex(m, 1, 0, 0, 0);
  base_vertex* top = add_vertex(m, 0.5, 1, 0, 2);
  add_bar(m, far0, v);
  add_bar(m, v, far1);
  add_tri(m, far0, v, top);
  add_tri(m, v, far1, top);
  move(m, v);
  const vec3 p = v->position();
  EXPECT_NEAR(p.pt[0], 0.5, 0.005);
  EXPECT_NEAR(p.pt[1], 0.02, 0.002);
}

TEST_F(ShellNodeMove, OpenRingGoesOntoItsChord) {
  ASSERT_EQ(load_model(square_wall_path()), 0) << shell_log();
  std_mesh m;
  base_vertex* v = add_vertex(m, 0.4, 0.05, 0, 2);
  base_vertex* r[4] = {add_vertex(m, 1, 0, 0, 2), add_vertex(m, 1, 1, 0, 2), add_vertex(m, 0, 1, 0, 2),
                       add_vertex(m, 0, 0, 0, 2)};
  // Three triangles on four ring nodes leave the side from r[3] to r[0] open. The chord between
  // those two runs from (0, 0) to (1, 0), with its midpoint at (0.5, 0).
  for (int k = 0; k < 3; ++k) add_tri(m, v, r[k], r[k + 1]);
  move(m, v);
  const vec3 p = v->position();
  EXPECT_NEAR(p.pt[0], 0.5, 1e-5);
  EXPECT_NEAR(p.pt[1], 0.0, 1e-5);
  EXPECT_NEAR(p.pt[2], 0.0, 1e-6);
}

TEST_F(ShellNodeMove, CreaseRefusesAMoveAcrossAndTakesOneAlong) {
  struct crease_case {
    const char* name;
    // r[0], v and r[2] lie on the crease; r[1] and r[3] lie `off` away from it, one on each face.
    // The ring averages to y = 0.5 in both cases: "across" starts there and could only leave the
    // crease, by 0.3 / 4 = 0.075 in x and z, while "along" has 0.2 to gain in y.
    double v_y, r0_y, off, r2_y;
    bool moves;
  };
  const crease_case cases[] = {
      {"across", 0.5, 0.2, 0.3, 0.8, false},
      {"along", 0.3, 0.1, 0.1, 0.9, true},
  };
  ASSERT_EQ(load_model(dir.write("crease.geodef", crease_model)), 0) << shell_log();
  for (const crease_case& c : cases) {
    SCOPED_TRACE(c.name);
    std_mesh m;
    base_vertex* v = add_vertex(m, 0, c.v_y, 0, 2);
    base_vertex* r[4] = {add_vertex(m, 0, c.r0_y, 0, 2), add_vertex(m, c.off, 0.5, 0, 2),
                         add_vertex(m, 0, c.r2_y, 0, 2), add_vertex(m, 0, 0.5, c.off, 2)};
    for (int k = 0; k < 4; ++k) add_tri(m, v, r[k], r[(k + 1) % 4]);
    move(m, v);
    const vec3 p = v->position();
    // For "along" the plain average is 0.025 off in both x and z, a distance of 0.035, so the 0.03
    // limit also rejects a node left between the two faces.
    if (c.moves) {
      EXPECT_GT(p.pt[1], c.v_y + 0.15);
      EXPECT_LT(std::hypot(p.pt[0], p.pt[2]), 0.03);
    } else {
      EXPECT_EQ(p.pt[0], 0.0);
      EXPECT_EQ(p.pt[1], c.v_y);
      EXPECT_EQ(p.pt[2], 0.0);
    }
  }
}

// A 2 x 2 block of quads with graded columns.
struct quad_block {
  std_mesh m;
  base_vertex* centre = nullptr;
  quad_block() {
    const double xs[3] = {0, 0.3, 1}, ys[3] = {0, 0.5, 1};
    base_vertex* n[3][3];
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) n[i][j] = add_vertex(m, xs[i], ys[j], 0, (i == 1 && j == 1) ? 2 : 1);
    centre = n[1][1];
    // Moved off its grid place (0.3, 0.5) so that the rule has something to correct. The four edge
    // neighbours average to x = (0 + 0.3 + 0.3 + 1) / 4 = 0.4.
    centre->set_position(vec3(0.36, 0.43, 0));
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 2; ++i) add_quad(m, n[i][j], n[i + 1][j], n[i + 1][j + 1], n[i][j + 1]);
  }
};

TEST_F(ShellNodeMove, FourQuadsTakeTheQuadRule) {
  ASSERT_EQ(load_model(square_wall_path()), 0) << shell_log();
  // Two identical blocks, because each call moves its own centre: a goes through the general move,
  // b calls the quad rule directly as the reference.
  quad_block a, b;
  move(a.m, a.centre);
  laplace_quad_vertex(b.centre, &combined_element_quality);
  const vec3 pa = a.centre->position(), pb = b.centre->position();
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(pa.pt[c], pb.pt[c], 1e-6);
  // The plain ring average would have gone to x = 0.4.
  EXPECT_GT(std::fabs(pa.pt[0] - 0.4), 1e-3);
}

TEST_F(ShellNodeMove, EdgeLengthAverageTakesTheMeanLength) {
  std_mesh m;
  base_vertex* v = add_vertex(m, 0, 0, 0, 2);
  base_vertex* ring[4] = {add_vertex(m, 1, 0, 0, 2), add_vertex(m, 0, 1, 0, 2), add_vertex(m, -1, 0, 0, 2),
                          add_vertex(m, 0, -3, 0, 2)};
  vec3 out;
  laplace_edge_average(v, 4, ring, nullptr, out);
  // Each ring node contributes the point 1.5 (the mean length) from it towards v.
  EXPECT_NEAR(out.pt[0], 0.0, 1e-12);
  // The lengths 1, 1, 1 and 3 have mean 1.5, so the y contributions are 0, -0.5, 0 and -1.5, which
  // average to -0.5.
  EXPECT_NEAR(out.pt[1], -0.5, 1e-12);
  // With one ring node the mean is its own length, 3, so the point lands back on v.
  base_vertex* one[1] = {ring[3]};
  laplace_edge_average(v, 1, one, nullptr, out);
  EXPECT_NEAR(out.pt[1], 0.0, 1e-12);
}

// More ring pairs than the ordering holds: the node stays, and the run goes on.
TEST_F(ShellNodeMove, NodeWithMoreThanTwoHundredRingPairsStays) {
  ASSERT_EQ(load_model(square_wall_path()), 0) << shell_log();
  std_mesh m;
  // Set 0.01 off the rim's centre, so a move towards the average would change x and fail the exact
  // check.
  base_vertex* v = add_vertex(m, 0.51, 0.5, 0, 2);
  const int n = 250;
  std::vector<base_vertex*> rim;
  for (int k = 0; k < n; ++k) {
    const double a = 2 * 3.14159265358979 * k / n;
    rim.push_back(add_vertex(m, 0.5 + 0.3 * std::cos(a), 0.5 + 0.3 * std::sin(a), 0, 2));
  }
  // The modulo closes the ring, so 250 triangles give 250 ring pairs.
  for (int k = 0; k < n; ++k) add_tri(m, v, rim[std::size_t(k)], rim[std::size_t((k + 1) % n)]);
  EXPECT_NO_THROW(move(m, v));
  EXPECT_EQ(v->position().pt[0], 0.51);
}

}  // namespace
}  // namespace gridbrick
