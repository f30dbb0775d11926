// The quadratic-error minimiser of the dual vertices: what a plane, an edge and a corner keep of
// the start point, flipped normals, the start rule of -feature_split and a call without points;
// the eigen decomposition's solver against the singular value decomposition's.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "cartesian/dual/qef_minimiser.h"
#include "geoprim/park_miller.h"
#include "geoprim/symmetric_eigen3.h"
#include "mesher_fixture.h"

extern "C" void dgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n, double* a, const int* lda,
                        double* s, double* u, const int* ldu, double* vt, const int* ldvt, double* work,
                        const int* lwork, int* info);

namespace gridbrick {
namespace {

struct plane_points {
  double normal[3];
  double offset;  // the plane normal . x = offset
  int count;
};

struct qef_case {
  const char* name;
  std::vector<plane_points> planes;
  int feature_split;
  double start[3];  // used with feature_split
  double expect[3];
  int flip_alternate;  // give every second normal the other sign
};

// Points spread over each plane: a small lattice around the plane's foot point of (0.4, 0.6, 0.5).
std::vector<edge_crossing> make_points(const qef_case& c) {
  std::vector<edge_crossing> pts;
  for (const plane_points& p : c.planes) {
    for (int k = 0; k < p.count; ++k) {
      double x[3] = {0.4 + 0.1 * (k % 3), 0.6 - 0.07 * (k % 2), 0.5 + 0.05 * k};
      const double d = p.normal[0] * x[0] + p.normal[1] * x[1] + p.normal[2] * x[2] - p.offset;
      edge_crossing e;
      for (int a = 0; a < 3; ++a) {
        e.point[a] = static_cast<float>(x[a] - d * p.normal[a]);
        e.normal[a] = static_cast<float>(p.normal[a]);
      }
      pts.push_back(e);
    }
  }
  if (c.flip_alternate)
    for (std::size_t j = 1; j < pts.size(); j += 2)
      for (float& n : pts[j].normal) n = -n;
  return pts;
}

class QefMinimiser : public test_models::MesherTest {};

TEST_F(QefMinimiser, KeepsTheStartAlongTheDirectionsThePlanesDoNotFix) {
  const std::vector<qef_case> cases = {
      // One plane z = 0.3: the start moves along the normal only.
      {"plane", {{{0, 0, 1}, 0.3, 4}}, 1, {0.1, 0.2, 0.9}, {0.1, 0.2, 0.3}, 0},
      // Two orthogonal planes x = 0.5 and y = 0.25: the point lands on their edge line.
      {"edge", {{{1, 0, 0}, 0.5, 3}, {{0, 1, 0}, 0.25, 2}}, 1, {0.9, 0.9, 0.7}, {0.5, 0.25, 0.7}, 0},
      // Three planes meeting at (1.5, 1.5, 1.5), outside any unit cell: the corner itself.
      {"corner", {{{1, 0, 0}, 1.5, 2}, {{0, 1, 0}, 1.5, 2}, {{0, 0, 1}, 1.5, 2}}, 0, {0, 0, 0}, {1.5, 1.5, 1.5}, 0},
      // The same corner with normals of alternating signs.
      {"corner flipped", {{{1, 0, 0}, 1.5, 2}, {{0, 1, 0}, 1.5, 2}, {{0, 0, 1}, 1.5, 2}}, 0, {0, 0, 0}, {1.5, 1.5, 1.5}, 1},
      // The edge with alternating signs.
      {"edge flipped", {{{1, 0, 0}, 0.5, 3}, {{0, 1, 0}, 0.25, 2}}, 1, {0.9, 0.9, 0.7}, {0.5, 0.25, 0.7}, 1},
  };
  for (const qef_case& c : cases) {
    SCOPED_TRACE(c.name);
    mesh_->feature_split = c.feature_split;
    const std::vector<edge_crossing> pts = make_points(c);
    std::vector<const edge_crossing*> list;
    for (const edge_crossing& e : pts) list.push_back(&e);
    double start[3] = {c.start[0], c.start[1], c.start[2]}, out[3];
    ASSERT_EQ(compute_minQEF(*mesh_, list.data(), static_cast<int>(list.size()), out, start), 0);
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(out[a], c.expect[a], 1e-5) << "axis " << a;
  }
}

TEST_F(QefMinimiser, StartsAtTheMassPointUnlessFeatureSplitKeepsTheCallersStart) {
  // One plane x = 0.5: the result keeps the start's y and z.
  qef_case c{"plane", {{{1, 0, 0}, 0.5, 3}}, 0, {0, 0, 0}, {0, 0, 0}, 0};
  const std::vector<edge_crossing> pts = make_points(c);
  const edge_crossing* list[3] = {&pts[0], &pts[1], &pts[2]};
  double mass[3] = {0, 0, 0};
  for (const edge_crossing& e : pts)
    for (int a = 0; a < 3; ++a) mass[a] += e.point[a] / 3.0;
  for (int split : {0, 1}) {
    SCOPED_TRACE(split);
    mesh_->feature_split = split;
    double centre[3] = {0.25, 0.75, 0.125}, out[3];
    ASSERT_EQ(compute_minQEF(*mesh_, list, 3, out, centre), 0);
    EXPECT_NEAR(out[0], 0.5, 1e-6);
    EXPECT_NEAR(out[1], split ? 0.75 : mass[1], 1e-6);
    EXPECT_NEAR(out[2], split ? 0.125 : mass[2], 1e-6);
  }
}

TEST_F(QefMinimiser, NoPointsIsAnInternalErrorThatAnswersOne) {
  double start[3] = {1, 2, 3}, out[3] = {0, 0, 0};
  EXPECT_EQ(compute_minQEF(*mesh_, nullptr, 0, out, start), 1);
  EXPECT_NE(log().find("internal error: compute_minQEF called without any xpts\n"), std::string::npos);
}

TEST_F(QefMinimiser, ZeroSystemLeavesTheStartPoint) {
  // All singular values 0: no direction is kept, the step is 0.
  const double AtA[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0}, Atb[3] = {1, 1, 1};
  double x[3] = {0.5, -2, 7};
  ASSERT_EQ(solve_qef_svd(AtA, Atb, x), 0);
  EXPECT_EQ(x[0], 0.5);
  EXPECT_EQ(x[1], -2);
  EXPECT_EQ(x[2], 7);
  // The same through the eigen decomposition.
  ASSERT_EQ(solve_qef_symmetric(AtA, Atb, x), 0);
  EXPECT_EQ(x[0], 0.5);
  EXPECT_EQ(x[1], -2);
  EXPECT_EQ(x[2], 7);
}

// Crossing sets for the two solvers: points on planes through (0.4, 0.6, 0.5) in a frame turned
// off the axes (so the rotations have work), with normals tilted by up to noise.
struct crossing_set {
  const char* name;
  std::vector<std::vector<double>> normals;  // one entry per plane family: nx, ny, nz, count
  double noise;
  int shape;  // 0 points spread over each plane, 1 every point the same, 2 on a line along (1, 1, 0)
  bool not_a_number;  // one normal is no number
};

std::vector<edge_crossing> make_crossings(const crossing_set& c, int seed) {
  park_miller random(seed);
  const auto jitter = [&] { return c.noise * (random.next() / 16383.5 - 1.0); };
  // An orthonormal frame off the axes, so no normal lies along one.
  const double r3 = std::sqrt(1.0 / 3.0), r2 = std::sqrt(0.5), r6 = std::sqrt(1.0 / 6.0);
  const double frame[3][3] = {{r3, r3, r3}, {r2, -r2, 0.0}, {r6, r6, -2.0 * r6}};
  std::vector<edge_crossing> pts;
  for (const std::vector<double>& family : c.normals) {
    for (int k = 0; k < static_cast<int>(family[3]); ++k) {
      double x[3] = {0.4, 0.6, 0.5};
      if (c.shape == 0) {
        x[0] += 0.1 * (k % 3);
        x[1] -= 0.07 * (k % 2);
        x[2] += 0.05 * k;
      } else if (c.shape == 2) {
        x[0] += 0.1 * k;
        x[1] += 0.1 * k;
      }
      double n[3], fx[3];
      for (int a = 0; a < 3; ++a) {
        n[a] = family[a] + jitter();
        fx[a] = 0.0;
      }
      const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      double fn[3] = {0.0, 0.0, 0.0};
      for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) {
          fn[a] += frame[a][b] * n[b] / len;
          fx[a] += frame[a][b] * x[b];
        }
      edge_crossing e;
      for (int a = 0; a < 3; ++a) {
        e.point[a] = static_cast<float>(fx[a]);
        e.normal[a] = static_cast<float>(fn[a]);
      }
      pts.push_back(e);
    }
  }
  if (c.not_a_number) pts[1].normal[1] = std::numeric_limits<float>::quiet_NaN();
  return pts;
}

// The normal matrix of the crossings as the minimiser forms it (normals turned to agree with the
// one before).
void normal_matrix(const std::vector<edge_crossing>& pts, double AtA[9]) {
  for (int i = 0; i < 9; ++i) AtA[i] = 0.0;
  double prev[3] = {0.0, 0.0, 0.0};
  for (std::size_t j = 0; j < pts.size(); ++j) {
    double n[3];
    for (int a = 0; a < 3; ++a) n[a] = pts[j].normal[a];
    if (j > 0 && n[0] * prev[0] + n[1] * prev[1] + n[2] * prev[2] < 0.0)
      for (double& x : n) x = -x;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) AtA[r * 3 + c] += n[r] * n[c];
    for (int a = 0; a < 3; ++a) prev[a] = n[a];
  }
}

TEST_F(QefMinimiser, EigenSolverFindsTheSingularValueDecompositionsNormalsAndMinimiser) {
  const std::vector<crossing_set> cases = {
      {"one plane", {{0, 0, 1, 6}}, 0.0, 0, false},
      {"noisy plane", {{0, 0, 1, 12}}, 0.03, 0, false},
      {"coincident points", {{0.3, -0.2, 1, 5}}, 0.0, 1, false},
      {"collinear points, planes through their line", {{1, -1, 0, 2}, {1, -1, 1.5, 2}, {-1, 1, 3, 2}}, 0.0, 2, false},
      {"crease", {{1, 0, 0, 3}, {0, 1, 0.2, 4}}, 0.0, 0, false},
      {"noisy crease", {{1, 0, 0, 5}, {0, 1, 0, 5}}, 0.02, 0, false},
      {"two-fold tie", {{1, 0, 0, 3}, {0, 1, 0, 3}}, 0.0, 0, false},
      {"three-fold tie", {{1, 0, 0, 2}, {0, 1, 0, 2}, {0, 0, 1, 2}}, 0.0, 0, false},
      {"noisy corner", {{1, 0, 0, 4}, {0, 1, 0, 3}, {0, 0, 1, 5}}, 0.05, 0, false},
      {"flipped normals", {{0, 0, 1, 3}, {0, 0, -1, 3}}, 0.0, 0, false},
      {"normal that is no number", {{1, 0, 0, 2}, {0, 1, 0, 2}}, 0.0, 0, true},
  };
  for (const crossing_set& c : cases) {
    for (int seed : {1, 77, 4242}) {
      SCOPED_TRACE(std::string(c.name) + " seed " + std::to_string(seed));
      const std::vector<edge_crossing> pts = make_crossings(c, seed);
      std::vector<const edge_crossing*> list;
      for (const edge_crossing& e : pts) list.push_back(&e);
      const int n = static_cast<int>(list.size());
      // Both minimisers from the same start off the planes.
      double start[3] = {0.9, -0.3, 0.7}, by_svd[3], by_eigen[3];
      const int svd_result = compute_minQEF(1, list.data(), n, by_svd, start, qef_solver::svd);
      const int eigen_result = compute_minQEF(1, list.data(), n, by_eigen, start, qef_solver::symmetric_eigen);
      if (c.not_a_number) {
        // A system that is no number fails both ways and leaves the start where it is.
        EXPECT_EQ(svd_result, 1);
        EXPECT_EQ(eigen_result, 1);
        for (int a = 0; a < 3; ++a) {
          EXPECT_EQ(by_svd[a], start[a]);
          EXPECT_EQ(by_eigen[a], start[a]);
        }
        continue;
      }
      ASSERT_EQ(svd_result, 0);
      ASSERT_EQ(eigen_result, 0);
      for (int a = 0; a < 3; ++a) EXPECT_NEAR(by_eigen[a], by_svd[a], 1e-12) << "axis " << a;

      // The normals: each singular vector of a value apart from the others is an eigenvector
      // (up to sign); tied values agree on the projector onto their space.
      double AtA[9], a[9];
      normal_matrix(pts, AtA);
      for (int r = 0; r < 3; ++r)
        for (int col = 0; col < 3; ++col) a[col * 3 + r] = AtA[r * 3 + col];
      double s[3], u[9], vt[9], work[50];
      const int m = 3, lwork = 50;
      int info = 0;
      dgesvd_("A", "A", &m, &m, a, &m, s, u, &m, vt, &m, work, &lwork, &info);
      ASSERT_EQ(info, 0);
      double lambda[3], v[9];
      ASSERT_EQ(symmetric_eigen3(AtA, lambda, v), 0);
      const double tol = 1e-9 * s[0];
      for (int k = 0; k < 3; ++k) {
        // The eigenvalues equal to s[k] (ties give several) and the projector onto their space.
        double p_eigen[9] = {}, p_svd[9] = {};
        for (int l = 0; l < 3; ++l) {
          if (std::fabs(lambda[l] - s[k]) > tol) continue;
          for (int i = 0; i < 9; ++i) p_eigen[i] += v[l * 3 + i / 3] * v[l * 3 + i % 3];
        }
        for (int l = 0; l < 3; ++l) {
          if (std::fabs(s[l] - s[k]) > tol) continue;
          for (int i = 0; i < 9; ++i) p_svd[i] += vt[(i / 3) * 3 + l] * vt[(i % 3) * 3 + l];
        }
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(p_eigen[i], p_svd[i], 1e-7) << "value " << s[k] << " entry " << i;
      }
    }
  }
}

}  // namespace
}  // namespace gridbrick
