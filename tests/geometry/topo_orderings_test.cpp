// Orderings of topology building: along a direction, loops by their curves, edge senses in a
// triangle.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "geometry/curve.h"
#include "geometry/proj_malloc.h"
#include "geometry/reference_surface.h"
#include "geometry/surface.h"
#include "geometry/topo_orderings.h"
#include "geometry/trim_loop.h"
#include "utils/gridbrick_error.h"

#include "model_test_support.h"

namespace gridbrick {
namespace {

// Checks the comparison and lookup helpers on inputs small enough to work out by hand. The
// comparisons are tested in both argument orders, since a sort needs the sign to flip when its
// arguments are swapped. Curves come from the fresh model of the fixture, while loops and the
// reference surface are built directly by the tests.
class TopoOrderings : public FreshModelTest {};

TEST_F(TopoOrderings, AlongADirection) {
  const double p[] = {1, 0, 0}, q[] = {0, 1, 0}, r[] = {0, 0, 5};
  // The dot products with (1, 2, 0) are 1 for p, 2 for q and 0 for r, whose length of 5 lies
  // wholly along z. The order is therefore c, a, b.
  direction_item a{{1, 2, 0}, p}, b{{1, 2, 0}, q}, c{{1, 2, 0}, r};
  EXPECT_EQ(compare_along_direction(a, b), -1);
  EXPECT_EQ(compare_along_direction(b, a), 1);
  EXPECT_EQ(compare_along_direction(c, c), 0);
  EXPECT_EQ(compare_along_direction(c, a), -1);
}

TEST_F(TopoOrderings, LoopsWithTheSameCurvesCompareEqualInAnyOrder) {
  const float pts[] = {0, 0, 0, 1, 0, 0};
  const int e[] = {0, 1};
  int c0 = define_mesh_curve("c0", 0, 2, 1, pts, e, 0);
  int c1 = define_mesh_curve("c1", 0, 2, 1, pts, e, 0);
  int c2 = define_mesh_curve("c2", 0, 2, 1, pts, e, 0);
  auto make = [&](const std::vector<int>& curves) {
    auto lp = std::make_unique<loop>();
    for (int c : curves) {
      auto ce = std::make_unique<coedge>();
      ce->lp = lp.get();
      coedge_link_curve(*ce, pj_curve(c));
      lp->coedges.push_back(std::move(ce));
    }
    return lp;
  };
  // Loop d has as many coedges as a but uses c1 twice, so comparing lengths or mere membership
  // would not be enough.
  auto a = make({c0, c1, c2}), b = make({c2, c0, c1}), c = make({c0, c1}), d = make({c0, c1, c1});
  EXPECT_EQ(compare_curve_sets(*a, *b), 0);
  EXPECT_GT(compare_curve_sets(*a, *c), 0);
  EXPECT_LT(compare_curve_sets(*c, *a), 0);
  EXPECT_NE(compare_curve_sets(*a, *d), 0);
  EXPECT_EQ(compare_curve_sets(*a, *d), -compare_curve_sets(*d, *a));
}

TEST_F(TopoOrderings, EdgeSensesInATriangleAreOpposite) {
  // Triangle 1 is (7, 5, 9) and runs 7 to 5, 5 to 9, 9 to 7. So 9 to 7 has sense 1 and 9 to 5 has
  // -1.
  const int tri[] = {0, 1, 2, 7, 5, 9};
  struct Case {
    int t, a, b, sense;
  } cases[] = {{0, 0, 1, 1}, {0, 1, 0, -1}, {0, 2, 0, 1}, {1, 9, 7, 1}, {1, 9, 5, -1}, {1, 5, 9, 1}};
  for (const Case& k : cases) EXPECT_EQ(triangle_edge_sense(tri, k.t, k.a, k.b), k.sense) << k.a << " " << k.b;
  // Point 7 belongs to triangle 1 only, so asking for it in triangle 0 throws.
  EXPECT_THROW((void)triangle_edge_sense(tri, 0, 0, 7), GridbrickError);
}

TEST_F(TopoOrderings, TheTriangleCornersOfAReferenceSurface) {
  auto* s = proj_make<reference_surface>();
  EXPECT_EQ(surface_triangle_indices(s), nullptr);
  s->root.tris = static_cast<int*>(proj_malloc(sizeof(int) * 3));
  // Only the first corner is set, as it is the only one read here.
  s->root.tris[0] = 4;
  s->root.n_triangles = 1;
  ASSERT_NE(surface_triangle_indices(s), nullptr);
  EXPECT_EQ(surface_triangle_indices(s)[0], 4);
  EXPECT_EQ(surface_triangle_indices(nullptr), nullptr);
  delete_surface_record(s);
}

}  // namespace
}  // namespace gridbrick
