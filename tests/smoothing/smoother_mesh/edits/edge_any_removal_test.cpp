// The edge removal by the best fan at a border edge: an open ring of tetrahedra with its two
// border triangles is removed only where the border is flat, judged by the sum of the ring's own
// dihedral angles.
#include "smoothing/smoother_mesh/edits/local_improvement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "smoother_mesh/edits/mesh_validity.h"
#include "mesh/std_mesh.h"

namespace gridbrick {
namespace {

// n tetrahedra (v1, v2, r[k], r[k + 1]) around v1 = (0, 0, -h), v2 = (0, 0, h) over the angle
// span, the ring on a circle of radius rad in z = 0, and the two border triangles at its ends.
struct OpenRing {
  std_mesh m;
  base_vertex* v1;
  base_vertex* v2;
  std::vector<base_vertex*> r;
  int number = 0;
  base_vertex* v(double x, double y, double z) {
    base_vertex* p = m.new_vertex();
    p->set_number(number++);
    p->set_position(vec3(x, y, z));
    return p;
  }
  OpenRing(int n, double span, double h, double rad) {
    v1 = v(0, 0, -h);
    v2 = v(0, 0, h);
    for (int k = 0; k <= n; ++k) r.push_back(v(rad * std::cos(span * k / n), rad * std::sin(span * k / n), 0));
    for (int k = 0; k < n; ++k) {
      base_vertex* nd[4] = {v1, v2, r[static_cast<std::size_t>(k)], r[static_cast<std::size_t>(k) + 1]};
      if (test::signed_volume6(nd) < 0) std::swap(nd[2], nd[3]);
      m.new_element(TETRA_4)->connect(nd, k, 1);
    }
    for (base_vertex* end : {r.front(), r.back()}) {
      base_vertex* t[3] = {v1, v2, end};
      m.new_element(TRI_3)->connect(t, 100 + number++, 2);
    }
  }
};

TEST(EdgeAnyRemoval, BorderEdgeGoesOnlyWhereTheBorderIsFlat) {
  struct ring_case {
    const char* name;
    int n;
    double span;
    bool may_go;  // the flat-border test lets the removal go on
  } cases[] = {
      {"a right-angled border", 3, M_PI / 2, false},
      {"a folded-back border", 4, 1.5 * M_PI, false},
      {"a flat border", 4, M_PI, true},
  };
  for (const ring_case& c : cases) {
    SCOPED_TRACE(c.name);
    // Needles: the edge is long against the ring, so a fan without it is better.
    OpenRing g(c.n, c.span, 1.0, 0.2);
    tet_quality_ops ops;
    const int done = remove_edge_any(g.v1, g.v2, nullptr, 0, &g.m, 0.0f, &ops);
    if (!c.may_go) {
      EXPECT_EQ(done, 0);
      EXPECT_EQ(g.m.n_elements(TETRA_4), c.n);
    } else {
      EXPECT_EQ(done, 1);
      EXPECT_EQ(g.m.n_elements(TETRA_4), 2 * c.n - 2);
    }
    // Skipping the border test lets the right-angled one go as well.
    if (c.span < M_PI) {
      OpenRing k(c.n, c.span, 1.0, 0.2);
      EXPECT_EQ(remove_edge_any(k.v1, k.v2, nullptr, ANY_SKIP_FLAT_BORDER, &k.m, 0.0f, &ops), 1);
    }
  }
}

}  // namespace
}  // namespace gridbrick
