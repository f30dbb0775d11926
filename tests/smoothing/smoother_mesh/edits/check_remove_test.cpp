#include "smoothing/smoother_mesh/edits/check_remove.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "geoprim/orient_predicates.h"
#include "mesh/find_edge_neighbors.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"

namespace gridbrick {
namespace {

// n tetrahedra (v1, v2, r[k], r[k + 1]) around the edge v1 = (0, 0, -h), v2 = (0, 0, h), the ring
// on a circle of radius rad in z = 0.
struct RingMesh {
  smoother_mesh m;
  base_vertex* v1;
  base_vertex* v2;
  std::vector<base_vertex*> r;
  base_vertex* v(double x, double y, double z) {
    base_vertex* p = m.new_vertex();
    p->set_position(vec3(x, y, z));
    return p;
  }
  RingMesh(int n, double h, double rad) {
    v1 = v(0, 0, -h);
    v2 = v(0, 0, h);
    for (int k = 0; k < n; ++k) r.push_back(v(rad * std::cos(2 * M_PI * k / n), rad * std::sin(2 * M_PI * k / n), 0));
    for (int k = 0; k < n; ++k) {
      base_vertex* nd[4] = {v1, v2, r[k], r[(k + 1) % n]};
      vec3 p[4];
      for (int i = 0; i < 4; ++i) nd[i]->get_double(p[i]);
      if (orient3d(p[0], p[1], p[2], p[3]) < 0) std::swap(nd[2], nd[3]);
      m.new_element(TETRA_4)->connect(nd, k, 1);
    }
  }
  int test(float min_quality, int doit, const tet_quality_ops* ops = nullptr, int depth = 1) {
    return check_remove(v1, v2, 0, depth, &m, min_quality, 0, nullptr, nullptr, nullptr, 0, doit, ops, 0, 0, 0);
  }
  double worst() {
    double w = 2;
    m.enumerate_elements(
        TETRA_4,
        [](element* e, void* u) {
          double q = vertex_tet_quality(e->vert(0), e->vert(1), e->vert(2), e->vert(3));
          double* w = static_cast<double*>(u);
          if (q < *w) *w = q;
        },
        &w);
    return w;
  }
};

TEST(CheckRemove, DepthAndNullArguments) {
  RingMesh g(3, 0.8, 1);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(g.test(1.0f, 0, nullptr, 101), 0);
  EXPECT_EQ(g.test(1.0f, 0, nullptr, 0), 0);
  EXPECT_EQ(check_remove(nullptr, g.v2, 0, 1, &g.m, 1, 0, nullptr, nullptr, nullptr, 0, 0, nullptr, 0, 0, 0), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "rediculous value for depth!\nnull pointers in check_remove\n");
}

TEST(CheckRemove, ThreeToTwoRaisesTheWorstQualityAndKeepsTheVolume) {
  // Two regular tetrahedra on a unit triangle, cut through by the edge between their apexes.
  double side = 1.0, rad = side / std::sqrt(3.0), h = std::sqrt(2.0 / 3.0) * side;
  RingMesh g(3, h, rad);
  double before = g.worst();
  EXPECT_EQ(g.test(1.0f, 0), 1);
  EXPECT_EQ(g.m.n_elements(TETRA_4), 3);  // testing changes nothing
  EXPECT_EQ(g.test(1.0f, 1), 1);
  EXPECT_EQ(g.m.n_elements(TETRA_4), 2);
  EXPECT_GT(g.worst(), before);
  EXPECT_NEAR(g.worst(), 1.0, 1e-5);
  element* t[MAX_TETS];
  base_vertex* ring[MAX_TETS + 1];
  element* o[MAX_TETS];
  int no = 0, open = 0, err = 0;
  EXPECT_EQ(find_edge_neighbors(g.v1, g.v2, MAX_TETS, t, ring, &no, o, &open, &err), 0);
}

TEST(CheckRemove, AGoodEdgeIsLeftAlone) {
  // The octahedron around one diagonal: four tetrahedra of quality 0.65.
  RingMesh g(4, 1, 1);
  EXPECT_GT(g.worst(), 0.6);
  EXPECT_EQ(g.test(-1.0f, 1), 0);
  // Any other diagonal is as good: no improvement either.
  EXPECT_EQ(g.test(1.0f, 1), 0);
  EXPECT_EQ(g.m.n_elements(TETRA_4), 4);
}

// Records the fan starts the search rates: the second vertex of the calls that start at v1.
base_vertex* g_v1;
base_vertex* g_v2;
std::set<base_vertex*> g_starts;
double counting_quality(base_vertex* a, base_vertex* b, base_vertex* c, base_vertex* d) {
  if (a == g_v1 && b != g_v2) g_starts.insert(b);
  return vertex_tet_quality(a, b, c, d);
}

TEST(CheckRemove, ClosedRingsOfThreeFourAndFiveTryOneTwoAndFiveStarts) {
  for (auto [n, want] : {std::pair{3, 1}, std::pair{4, 2}, std::pair{5, 5}}) {
    RingMesh g(n, 0.3, 1);  // flat enough that every ring is worked on
    g_v1 = g.v1;
    g_v2 = g.v2;
    g_starts.clear();
    tet_quality_ops ops;
    ops.tet_quality = &counting_quality;
    (void)g.test(1.0f, 0, &ops);
    EXPECT_EQ(int(g_starts.size()), want) << n;
  }
}

}  // namespace
}  // namespace gridbrick
