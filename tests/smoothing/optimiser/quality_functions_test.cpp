// The triangle and tetrahedron quality functions of the patch smoother, their gradients, and the
// max-min building blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "smoothing/optimiser/maxmin_support.h"
#include "smoothing/optimiser/smoothing_error.h"
#include "smoothing/optimiser/tetra_quality.h"
#include "smoothing/optimiser/triangle_quality.h"
#include "utils/messages.h"

namespace gridbrick {
namespace {

int quiet(const char*, ...) { return 0; }

struct quiet_output {
  printer_fn saved = message_print_fn;
  quiet_output() { message_print_fn = &quiet; }
  ~quiet_output() { message_print_fn = saved; }
  quiet_output(const quiet_output&) = delete;
  quiet_output& operator=(const quiet_output&) = delete;
};

// An empty result means that nothing was thrown. Other exception types pass through and fail the
// test, so a match proves both the type and the text.
std::string error_of(auto&& call) {
  try {
    call();
  } catch (const optimiser_error& e) {
    return e.what();
  }
  return "";
}

TEST(QualityFunctions, EveryGradientMatchesCentralDifferences) {
  // A general triangle and tetrahedron, free vertex first.
  const double t0[2] = {0.1, 0.2}, t1[2] = {1.3, -0.1}, t2[2] = {0.4, 1.1};
  struct tri_row {
    const char* name;
    tri_value_fn value;
    tri_gradient_fn gradient;
  };
  const tri_row tris[] = {
      {"cosines", tri_corner_cosines, tri_corner_cosines_grad},
      {"neg cosines", tri_corner_neg_cosines, tri_corner_neg_cosines_grad},
      {"angles", tri_corner_angles, tri_corner_angles_grad},
      {"neg angles", tri_corner_neg_angles, tri_corner_neg_angles_grad},
      {"sines", tri_corner_sines, tri_corner_sines_grad},
      {"free cosine", tri_free_cosine, tri_free_cosine_grad},
      {"free angle", tri_free_angle, tri_free_angle_grad},
      {"free sine", tri_free_sine, tri_free_sine_grad},
      {"deviation", tri_equilateral_deviation, tri_equilateral_deviation_grad},
      {"scaled jacobians", tri_corner_scaled_jacobians, tri_corner_scaled_jacobians_grad},
      {"free scaled jacobian", tri_free_scaled_jacobian, tri_free_scaled_jacobian_grad},
      {"shape", tri_shape, tri_shape_grad},
      {"neg inverse shape", tri_neg_inverse_shape, tri_neg_inverse_shape_grad},
      {"neg free edges", tri_neg_free_edge_lengths, tri_neg_free_edge_lengths_grad},
      {"condition", tri_corner_condition, tri_corner_condition_grad},
  };
  // The central difference (f(x + h) - f(x - h)) / 2h has a truncation error of order h squared,
  // about 1e-12 here, so rounding dominates and the 1e-6 tolerance leaves room for it.
  const double h = 1e-6;
  for (const tri_row& r : tris) {
    // A triangle function writes up to three values and reports the count; n from the gradient and
    // m from the value must agree, or rows of g would be compared with the wrong values.
    double g[3][2], v[3];
    int n = 0, m = 0;
    ASSERT_EQ(r.gradient(t0, t1, t2, g, &n), 0) << r.name;
    ASSERT_EQ(r.value(t0, t1, t2, v, &m), 0);
    ASSERT_EQ(n, m) << r.name;
    for (int k = 0; k < 2; ++k) {
      // The free vertex alone moves, as the gradients are taken with respect to it; t1 and t2 stay
      // fixed.
      double up[2] = {t0[0], t0[1]}, down[2] = {t0[0], t0[1]};
      up[k] += h;
      down[k] -= h;
      double vu[3], vd[3];
      (void)r.value(up, t1, t2, vu, &m);
      (void)r.value(down, t1, t2, vd, &m);
      for (int i = 0; i < n; ++i) EXPECT_NEAR(g[i][k], (vu[i] - vd[i]) / (2 * h), 1e-6) << r.name << " value " << i;
    }
  }
  const double q0[3] = {0.1, 0.05, -0.1}, q1[3] = {1.2, 0.1, 0.0}, q2[3] = {0.2, 0.9, 0.1}, q3[3] = {0.3, 0.2, 1.1};
  struct tet_row {
    const char* name;
    tet_value_fn value;
    tet_gradient_fn gradient;
  };
  const tet_row tets[] = {
      {"scaled jacobians", tet_corner_scaled_jacobians, tet_corner_scaled_jacobians_grad},
      {"edge length volume", tet_edge_length_volume, tet_edge_length_volume_grad},
      {"condition", tet_condition, tet_condition_grad},
      {"neg free edges", tet_neg_free_edge_lengths, tet_neg_free_edge_lengths_grad},
  };
  for (const tet_row& r : tets) {
    double g[6][3], v[6];
    int n = 0, m = 0;
    ASSERT_EQ(r.gradient(q0, q1, q2, q3, g, &n), 0) << r.name;
    ASSERT_EQ(r.value(q0, q1, q2, q3, v, &m), 0);
    ASSERT_EQ(n, m) << r.name;
    for (int k = 0; k < 3; ++k) {
      double up[3] = {q0[0], q0[1], q0[2]}, down[3] = {q0[0], q0[1], q0[2]};
      up[k] += h;
      down[k] -= h;
      double vu[6], vd[6];
      (void)r.value(up, q1, q2, q3, vu, &m);
      (void)r.value(down, q1, q2, q3, vd, &m);
      // tet_condition's value carries 13 threes of one third, its gradient 9.
      const double tolerance = r.value == tet_condition ? 1e-6 * std::fabs(g[0][k]) + 1e-6 : 1e-6;
      for (int i = 0; i < n; ++i) EXPECT_NEAR(g[i][k], (vu[i] - vd[i]) / (2 * h), tolerance) << r.name << " value " << i;
    }
  }
}

TEST(QualityFunctions, IdealElementsAndDegenerateOnes) {
  quiet_output q;
  const double e0[2] = {0, 0}, e1[2] = {1, 0}, e2[2] = {0.5, 0.8660254037844386};
  double v[6], g[6][3], g2[3][2];
  int n = 0;
  (void)tri_shape(e0, e1, e2, v, &n);
  EXPECT_NEAR(v[0], 1.0, 1e-12);
  (void)tri_equilateral_deviation(e0, e1, e2, v, &n);
  EXPECT_NEAR(v[0], 0.0, 1e-12);
  (void)tri_corner_scaled_jacobians(e0, e1, e2, v, &n);
  // With unit edges the scaled Jacobian is the sine of the corner angle, sin 60 = 0.866, and the
  // condition value below is minus its reciprocal, -1.1547.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(v[i], 0.8660254037844386, 1e-12);
  (void)tri_corner_condition(e0, e1, e2, v, &n);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(v[i], -1.1547005383792517, 1e-12);
  // Right angle at the free vertex.
  const double r1[2] = {1, 0}, r2[2] = {0, 1};
  (void)tri_free_cosine(e0, r1, r2, v, &n);
  EXPECT_NEAR(v[0], 0.0, 1e-15);
  (void)tri_corner_condition(e0, r1, r2, v, &n);
  // Equal legs at a right angle give the best value, -1; the sign is turned so that larger is
  // better.
  EXPECT_NEAR(v[0], -1.0, 1e-15);
  // Collinear, coincident and clockwise triangles.
  const double c1[2] = {1, 0}, c2[2] = {2, 0};
  EXPECT_EQ(error_of([&] { (void)tri_corner_angles_grad(e0, c1, c2, g2, &n); }), "Linearly aligned vertices");
  EXPECT_EQ(error_of([&] { (void)tri_corner_cosines(e0, e0, c2, v, &n); }), "Colocated vertices");
  (void)tri_neg_free_edge_lengths(e0, e0, c2, v, &n);
  // Coincident vertices are accepted here, unlike in the cosines above: the edge to c2 has length
  // 2, and its square negated is -4.
  EXPECT_EQ(v[0], -4.0);
  EXPECT_EQ(error_of([&] { (void)tri_corner_condition(e0, c1, c2, v, &n); }), "Division by zero");
  EXPECT_EQ(error_of([&] { (void)tri_corner_condition_grad(e0, e2, e1, g2, &n); }), "Division by zero");
  (void)tri_corner_scaled_jacobians(e0, e2, e1, v, &n);
  // Swapping e1 and e2 makes the triangle clockwise, which this function reports by sign and not
  // by an error.
  EXPECT_LT(v[0], 0.0);

  // The regular tetrahedron of unit edge.
  const double p0[3] = {0, 0, 0}, p1[3] = {1, 0, 0}, p2[3] = {0.5, std::sqrt(3.0) / 2, 0},
               p3[3] = {0.5, std::sqrt(3.0) / 6, std::sqrt(2.0 / 3.0)};
  (void)tet_corner_scaled_jacobians(p0, p1, p2, p3, v, &n);
  // With unit edges the value is the determinant itself, 6 times the volume sqrt(2)/12, or 0.7071.
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(v[i], 0.7071067811865475, 1e-12);
  (void)tet_edge_length_volume(p0, p1, p2, p3, v, &n);
  EXPECT_NEAR(v[0], -1.0006617444120551, 1e-9);
  (void)tet_condition(p0, p1, p2, p3, v, &n);
  EXPECT_NEAR(v[0], -0.9999999999999, 1e-12);
  ASSERT_EQ(tet_condition_grad(p0, p1, p2, p3, g, &n), 0);
  // The regular shape is the optimum, so the gradient vanishes there.
  for (int k = 0; k < 3; ++k) EXPECT_LT(std::fabs(g[0][k]), 1e-12);
  (void)tet_dihedral_angles(p0, p1, p2, p3, v, &n);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(v[i], std::acos(1.0 / 3.0), 1e-12);
  // Flat, inverted and coincident.
  const double flat[3] = {(p1[0] + p2[0] + p3[0]) / 3, (p1[1] + p2[1] + p3[1]) / 3, (p1[2] + p2[2] + p3[2]) / 3};
  (void)tet_corner_scaled_jacobians(flat, p1, p2, p3, v, &n);
  // The free vertex sits at the centroid of the opposite face: the volume is zero but no edge is,
  // so the values go to 0 without an error.
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(v[i], 0.0, 1e-15);
  const double plane[3] = {0.3, 0.2, 0.0};
  const double* p3flat = plane;
  EXPECT_EQ(error_of([&] { (void)tet_edge_length_volume(p0, p1, p2, p3flat, v, &n); }), "Zero volume tetrahedron");
  EXPECT_EQ(error_of([&] { (void)tet_condition(p0, p1, p2, p3flat, v, &n); }), "Zero volume tetrahedron");
  // The gradient reports a flat tetrahedron by returning 62, where the value function throws; a
  // caller has to handle both ways.
  EXPECT_EQ(tet_condition_grad(p0, p1, p2, p3flat, g, &n), 62);
  (void)tet_signed_volume(p0, p2, p1, p3, v, &n);
  // p1 and p2 trade places, which turns the tetrahedron inside out and changes the sign of its
  // volume.
  EXPECT_LT(v[0], 0.0);
  (void)tet_edge_length_volume(p0, p2, p1, p3, v, &n);
  EXPECT_GT(v[0], 0.0);
  EXPECT_EQ(error_of([&] { (void)tet_corner_scaled_jacobians(p0, p0, p2, p3, v, &n); }), "Colocated vertices");
  (void)tet_neg_free_edge_lengths(p0, p0, p2, p3, v, &n);
  // The edge to the coincident vertex adds 0 and the two unit edges add 1 each, giving -2.
  EXPECT_NEAR(v[0], -2.0, 1e-12);
}

TEST(MaxMinSupport, ActiveSetsFromTheExamples) {
  struct row {
    std::vector<double> values;
    double threshold;
    std::vector<int> active;
    // Counts the further values that tie with the reference, not the reference itself: three equal
    // values give 2.
    int equal;
    double smallest;
  };
  const row rows[] = {
      {{1.0, 1.05, 0.2, 0.21, 0.5}, 0.02, {2, 3}, 0, 0.2},
      {{0.5, 0.5, 0.5}, 0.1, {0, 1, 2}, 2, 0.5},
      {{0.3, 0.29, 0.32}, 0.02, {0, 1}, 0, 0.29},  // a value a little below joins, the reference stays
      {{0.3, 0.32}, 0.02, {0}, 0, 0.3},           // exactly at the threshold joins nothing
  };
  active_set s;
  for (const row& r : rows) {
    // In the first row 0.2 is the reference; 0.21 lies within 0.02 of it and joins, 0.5 does not,
    // so indices 2 and 3 are active.
    ASSERT_EQ(find_active_set(int(r.values.size()), r.values.data(), r.threshold, &s), 0);
    ASSERT_EQ(s.num_active, int(r.active.size())) << r.values[0];
    for (int i = 0; i < s.num_active; ++i) EXPECT_EQ(s.indices[i], r.active[std::size_t(i)]);
    EXPECT_EQ(s.num_equal, r.equal);
    EXPECT_DOUBLE_EQ(s.smallest, r.smallest);
  }
}

TEST(MaxMinSupport, GrammianReductionSkipsParallelGradientsAndSolversReportSingularSystems) {
  quiet_output q;
  static maxmin_state s;
  maxmin_state_reset(3, &s);
  s.dimension = 2;
  // The second gradient is twice the first and adds no new direction, so the reduced basis keeps 0
  // and 2.
  const double gr[3][3] = {{1, 0, 0}, {2, 0, 0}, {0.5, 1, 0}};
  ASSERT_EQ(fill_grammian(3, gr, s.grammian, 2), 0);
  const double values[3] = {0.1, 0.1, 0.1};
  // The three values are equal, so all three gradients are active. reduce_grammian reads both the
  // Grammian and this active set, so both must be filled first.
  ASSERT_EQ(find_active_set(3, values, 0.05, &s.active), 0);
  ASSERT_EQ(reduce_grammian(&s), 0);
  EXPECT_EQ(s.reduced_size, 2);
  EXPECT_EQ(s.reduced_basis[0], 0);
  EXPECT_EQ(s.reduced_basis[1], 2);
  static double d[maxmin_max_active][maxmin_max_active];
  // The differences are g1 - g0 = (1, 0) and g2 - g0 = (-0.5, 1), which give the products 1, -0.5
  // and 0.25 + 1 = 1.25.
  difference_grammian(3, s.grammian, d);
  EXPECT_DOUBLE_EQ(d[0][0], 1.0);         // |g1 - g0|^2
  EXPECT_DOUBLE_EQ(d[0][1], -0.5);        // (g1 - g0) . (g2 - g0)
  EXPECT_DOUBLE_EQ(d[1][1], 1.25);        // |g2 - g0|^2
  maxmin_state_reset(3, &s);
  // Two gradients are declared active although no Grammian was filled after the reset, and
  // reduce_grammian refuses to go on.
  s.active.num_active = 2;
  EXPECT_EQ(error_of([&] { (void)reduce_grammian(&s); }), "Grammian not computed properly");

  double x[2] = {7, 7};
  // The system is 2y = 4 and x + y = 5, so y = 2 and x = 3; dividing by the first coefficient
  // would fail.
  ASSERT_TRUE(solve2(0.0, 2.0, 1.0, 1.0, 4.0, 5.0, x));  // a = 0: the second equation pivots
  EXPECT_DOUBLE_EQ(x[0], 3.0);
  EXPECT_DOUBLE_EQ(x[1], 2.0);
  // The second row is twice the first, so the determinant 1 * 4 - 2 * 2 is 0.
  EXPECT_FALSE(solve2(1.0, 2.0, 2.0, 4.0, 1.0, 1.0, x));
  const double spd[3][3] = {{4, 2, 0}, {2, 5, 1}, {0, 1, 3}}, rhs[3] = {6, 8, 4};
  double y[3];
  ASSERT_EQ(cholesky_solve3(spd, rhs, y), 0);
  // Putting the solution back into the system checks it without a written-down answer.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(spd[i][0] * y[0] + spd[i][1] * y[1] + spd[i][2] * y[2], rhs[i], 1e-12);
  const double indefinite[3][3] = {{1, 2, 0}, {2, 1, 0}, {0, 0, 1}};
  // After the first pivot the second is 1 - 2 * 2 = -3, which has no real square root, so the
  // solver returns 62.
  EXPECT_EQ(cholesky_solve3(indefinite, rhs, y), 62);

  static free_vertex_patch patch;
  patch.dimension = 3;
  patch.n_vertices = 3;
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) patch.neighbours[i][k] = 1.0;
  // With the neighbours all at one point there is no length to scale the step by.
  EXPECT_EQ(error_of([&] { (void)set_min_step(&patch, &s); }), "Maximum distance between incident vertices = 0\n");
  patch.neighbours[2][0] = 5.0;
  ASSERT_EQ(set_min_step(&patch, &s), 0);
  // The largest distance between neighbours is now 4, and the smallest step is one hundredth of
  // it.
  EXPECT_DOUBLE_EQ(s.min_step, 0.04);
}

}  // namespace
}  // namespace gridbrick
