// The quadratic-error minimiser of the dual vertices: what a plane, an edge and a corner keep of
// the start point, flipped normals, the start rule of -feature_split and a call without points.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cartesian/convert/qef_minimiser.h"
#include "mesher_fixture.h"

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
}

}  // namespace
}  // namespace gridbrick
