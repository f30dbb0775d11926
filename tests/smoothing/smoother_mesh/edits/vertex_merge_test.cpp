#include "smoothing/smoother_mesh/edits/vertex_merge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "geometry/curve.h"
#include "geometry/model.h"
#include "mesh/std_mesh.h"
#include "smoother_mesh/edits/mesh_validity.h"
#include "smoothing/smoother_mesh/edits/collapse_passes.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"
#include "smoothing/smoother_mesh/vertex_checks.h"
#include "utils/family_table.h"

namespace gridbrick {
namespace {

template <class Mesh>
struct Fixture {
  Mesh m;
  std::vector<base_vertex*> all;
  base_vertex* v(double x, double y, double z, int dim = 3) {
    base_vertex* p = m.new_vertex();
    p->set_number(int(all.size()));
    p->set_position(vec3(x, y, z));
    p->set_dim(dim);
    all.push_back(p);
    return p;
  }
  element* add(int type, std::vector<base_vertex*> nodes, int id = 1) {
    if (type == TETRA_4 && test::signed_volume6(nodes.data()) < 0) std::swap(nodes[2], nodes[3]);
    element* e = m.new_element(type);
    e->connect(nodes.data(), 50 + m.n_elements(type), id);
    return e;
  }
};

template <class Mesh>
class VertexMerge : public ::testing::Test {};
using Stores = ::testing::Types<smoother_mesh, std_mesh>;
TYPED_TEST_SUITE(VertexMerge, Stores);

TYPED_TEST(VertexMerge, WhichPairsMayBeTried) {
  Fixture<TypeParam> g;
  struct Case {
    int d1, d2, midpoint, want;
  };
  // No model is loaded: two curve vertices find no common curve.
  for (Case c : {Case{0, 0, 0, 0}, Case{0, 3, 0, 1}, Case{3, 0, 0, 0}, Case{2, 3, 1, 0}, Case{2, 3, 0, 1},
                 Case{2, 2, 1, 1}, Case{3, 3, 0, 1}, Case{1, 1, 0, 0}}) {
    base_vertex* a = g.v(0, 0, 0, c.d1);
    base_vertex* b = g.v(1, 0, 0, c.d2);
    EXPECT_EQ(can_merge_vertices(a, b, c.midpoint), c.want) << c.d1 << " " << c.d2;
  }
}

TYPED_TEST(VertexMerge, AFixedPointOnlyAsFirstAndSeparateVerticesHandTheirElementsOver) {
  Fixture<TypeParam> g;
  base_vertex* fixed = g.v(0, 0, 0, 0);
  base_vertex* inner = g.v(5, 0, 0, 3);
  // Two tetrahedra far apart; moving `inner` onto `fixed` would turn its tetrahedron inside out.
  g.add(TETRA_4, {fixed, g.v(-1, 0, 0), g.v(-1, 1, 0), g.v(-1, 0, 1)});
  g.add(TETRA_4, {inner, g.v(4, 0, 0), g.v(4, 1, 0), g.v(4, 0, 1)});
  auto before = test::snapshot(g.m);
  EXPECT_EQ(merge_two_vertices(inner, fixed, nullptr, nullptr, 1, &g.m, 0, 0, 0), nullptr);
  EXPECT_EQ(inner->dim(), 3);
  EXPECT_EQ(fixed->dim(), 0);
  EXPECT_EQ(test::snapshot(g.m), before);
  int status = -1, removed = -1;
  EXPECT_EQ(merge_two_vertices(fixed, inner, &removed, &status, 1, &g.m, 0, 0, 0), fixed);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(inner->first(), nullptr);
  int at_fixed = 0;
  element* e;
  for (int i = vertex_incidence_first(fixed, e); e; i = vertex_incidence_next(e, i)) ++at_fixed;
  EXPECT_EQ(at_fixed, 2);
  EXPECT_EQ(fixed->dim(), 0);
}

TYPED_TEST(VertexMerge, SkinnyTrianglesAreCollapsedAtTheirShortEdge) {
  for (double shortest : {1.0, 3.0}) {
    Fixture<TypeParam> g;
    // Edges shortest, 10 and 10.5.
    double x = (10.5 * 10.5 - 100 + shortest * shortest) / (2 * shortest);
    double y = std::sqrt(10.5 * 10.5 - x * x);
    base_vertex* a = g.v(0, 0, 0, 2);
    base_vertex* b = g.v(shortest, 0, 0, 2);
    base_vertex* c = g.v(x, y, 0, 2);
    g.add(TRI_3, {a, b, c});
    ::testing::internal::CaptureStdout();
    int fixed = fix_skinny_triangles(g.m);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(fixed, shortest == 1.0 ? 1 : 0);
    EXPECT_EQ(out, "Num. of skinny triangles fixed = " + std::to_string(fixed) + "\n");
    EXPECT_EQ(g.m.n_elements(TRI_3), shortest == 1.0 ? 0 : 1);
  }
}

TYPED_TEST(VertexMerge, ADegenerateTriangleMergesItsMiddleCornerAndIsGone) {
  Fixture<TypeParam> g;
  base_vertex* a = g.v(0, 0, 0, 2);
  base_vertex* b = g.v(2, 0, 0, 2);
  base_vertex* mid = g.v(1, 0, 0, 2);
  g.add(TRI_3, {a, b, mid});
  ::testing::internal::CaptureStdout();
  EXPECT_GE(fix_degenerate_triangles(g.m), 1);
  (void)::testing::internal::GetCapturedStdout();
  EXPECT_EQ(g.m.n_elements(TRI_3), 0);
}

TYPED_TEST(VertexMerge, AThinTriangleStaysWhereItsCollapseWouldFoldANeighbourOver) {
  // A thin triangle (a, b, c) and, below it, a neighbour at the vertex the collapse moves. With
  // the neighbour's far edge between that vertex and where it goes, the move turns the neighbour
  // over (a fold of the envelope onto itself): the triangle stays and the mesh is untouched.
  struct Case {
    bool skinny;  // a short edge a-b; else a flat triangle whose middle corner c takes its ends
    double far_x;  // where the neighbour's far edge stands
    bool collapsed;
  };
  for (const Case c : {Case{true, 0.8, false}, Case{true, 1.5, true}, Case{false, 0.5, false},
                       Case{false, -0.5, true}}) {
    Fixture<TypeParam> g;
    base_vertex* a = g.v(0, 0, 0, 2);
    base_vertex* b = g.v(c.skinny ? 1.0 : 2.0, 0, 0, 2);
    base_vertex* m = g.v(c.skinny ? 0.5 : 1.0, c.skinny ? 10.0 : 0.001, 0, 2);
    g.add(TRI_3, {a, b, m});
    // The skinny pass keeps a and moves b; the flat one keeps m and moves a first.
    base_vertex* moved = c.skinny ? b : a;
    g.add(TRI_3, {moved, g.v(c.far_x, -2, 0, 2), g.v(c.far_x, -0.5, 0, 2)});
    const auto before = test::snapshot(g.m);
    ::testing::internal::CaptureStdout();
    const int fixed = c.skinny ? fix_skinny_triangles(g.m) : fix_degenerate_triangles(g.m);
    (void)::testing::internal::GetCapturedStdout();
    EXPECT_EQ(fixed > 0, c.collapsed) << c.skinny << " " << c.far_x;
    if (!c.collapsed) {
      EXPECT_EQ(test::snapshot(g.m), before);
    }
  }
}

TYPED_TEST(VertexMerge, CollapseEdgeThatCannotMergePutsTheVolumeBack) {
  // A hexahedron on the edge is deleted first; two shells still hold both ends and the merge is
  // refused (quadrilaterals on both sides with a frozen one), so the hexahedron comes back.
  Fixture<TypeParam> g;
  base_vertex* n[8];
  for (int k = 0; k < 8; ++k) n[k] = g.v(k & 1, (k >> 1) & 1, (k >> 2) & 1, 2);
  g.add(HEXA_8, {n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7]}, 3);
  element* q = g.add(QUAD_4, {n[0], n[1], n[2], n[3]});
  q->add_app_data(new app_data(APP_DATA_IMMUTABLE));
  auto before = test::snapshot(g.m);
  EXPECT_EQ(collapse_edge(g.m, n[1], n[0]), nullptr);
  EXPECT_EQ(test::snapshot(g.m), before);
  delete q->remove_app_data(APP_DATA_IMMUTABLE);
}

// Each triangle edge of the mesh and how many triangles use it.
std::map<std::pair<base_vertex*, base_vertex*>, int> triangle_edge_uses(unstruct_mesh& m) {
  std::map<std::pair<base_vertex*, base_vertex*>, int> uses;
  for (element* t : test::elements_of(m, TRI_3))
    for (int i = 0; i < 3; ++i) {
      base_vertex* a = t->vert(i);
      base_vertex* b = t->vert((i + 1) % 3);
      ++uses[{std::min(a, b), std::max(a, b)}];
    }
  return uses;
}

TYPED_TEST(VertexMerge, ACollapseNeverPinchesAClosedShell) {
  // A closed shell of ten triangles whose waist (a, b, c) is a loop of edges but no triangle:
  // two caps of five triangles each, one above and one below. Collapsing (a, b) would put the
  // four triangles of (a, c) and (b, c) on one edge; collapsing an edge of a cap is harmless.
  struct Case {
    int from, to;
    bool collapsed;
  };
  for (const Case c : {Case{0, 1, false}, Case{1, 0, false}, Case{0, 3, true}, Case{3, 4, true}}) {
    Fixture<TypeParam> g;
    base_vertex* a = g.v(0, 0, 0, 2);
    base_vertex* b = g.v(1, 0, 0, 2);
    base_vertex* w = g.v(0.5, 0.9, 0, 2);
    base_vertex* n1 = g.v(0.45, 0.25, 0.5, 2);
    base_vertex* n2 = g.v(0.6, 0.5, 0.5, 2);
    base_vertex* s1 = g.v(0.45, 0.25, -0.5, 2);
    base_vertex* s2 = g.v(0.6, 0.5, -0.5, 2);
    for (auto t : {std::vector<base_vertex*>{a, b, n1}, {n1, b, n2}, {b, w, n2}, {n2, w, n1}, {w, a, n1},
                   {b, a, s1}, {s2, b, s1}, {w, b, s2}, {s1, w, s2}, {a, w, s1}})
      g.add(TRI_3, t);
    const auto before = test::snapshot(g.m);
    base_vertex* r = collapse_edge(g.m, g.all[c.from], g.all[c.to]);
    EXPECT_EQ(r != nullptr, c.collapsed) << c.from << " " << c.to;
    if (!r) {
      EXPECT_EQ(test::snapshot(g.m), before);
    }
    for (const auto& [edge, n] : triangle_edge_uses(g.m))
      EXPECT_EQ(n, 2) << c.from << " " << c.to << ": edge " << edge.first->number() << " " << edge.second->number();
  }
}

TYPED_TEST(VertexMerge, MovingAVertexAcrossItsOppositeFaceIsRefused) {
  Fixture<TypeParam> g;
  base_vertex* apex = g.v(0.3, 0.3, 1);
  g.add(TETRA_4, {apex, g.v(0, 0, 0), g.v(1, 0, 0), g.v(0, 1, 0)});
  EXPECT_EQ(check_vertex_move(apex, vec3(0.3, 0.3, -0.5), 0.0), 1);
  EXPECT_EQ(check_vertex_move(apex, vec3(0.3, 0.3, 0.8), 0.1), 0);
  EXPECT_EQ(check_vertex_move(apex, vec3(0.3, 0.3, 0.8), 0.99), 1);
}

// Output of a pass, with the mesher's message route captured.
template <class F>
std::string captured(F f) {
  ::testing::internal::CaptureStdout();
  f();
  return ::testing::internal::GetCapturedStdout();
}

TYPED_TEST(VertexMerge, OnlyAFoldedQuadrilateralOnCurvesIsABowTie) {
  struct Case {
    bool folded;
    int curve_nodes;
    int want;
  };
  for (Case c : {Case{false, 2, 0}, Case{true, 1, 0}, Case{true, 2, 1}, Case{true, 3, 1}}) {
    Fixture<TypeParam> g;
    // Tensor order; folded swaps the last two corners, so the quadrilateral crosses itself.
    const double xy[4][2] = {{0, 0}, {1, 0}, {c.folded ? 1.0 : 0.0, 1}, {c.folded ? 0.0 : 1.0, 1}};
    std::vector<base_vertex*> n;
    for (int k = 0; k < 4; ++k) n.push_back(g.v(xy[k][0], xy[k][1], 0, k < c.curve_nodes ? 1 : 2));
    g.add(QUAD_4, n);
    int fixed = -1;
    std::string out = captured([&] { fixed = fix_bowtie_quads(g.m); });
    EXPECT_EQ(fixed, c.want) << c.folded << c.curve_nodes;
    EXPECT_EQ(out, "Num. bowtie elements fixed = " + std::to_string(c.want) + "\n");
    EXPECT_EQ(g.m.n_elements(QUAD_4), 1 - c.want);
  }
}

TYPED_TEST(VertexMerge, ARefusedBowTieCollapseGivesTheVolumeOnItsFaceBack) {
  Fixture<TypeParam> g;
  base_vertex* n[8];
  const double xy[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (int k = 0; k < 8; ++k) n[k] = g.v(xy[k & 3][0], xy[k & 3][1], k >> 2, k < 4 ? 1 : 2);
  g.add(HEXA_8, {n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7]}, 3);
  element* q = g.add(QUAD_4, {n[0], n[1], n[2], n[3]});
  q->add_app_data(new app_data(APP_DATA_IMMUTABLE));
  auto before = test::snapshot(g.m);
  EXPECT_EQ(fix_bowtie_quad(g.m, q), 0);
  EXPECT_EQ(test::snapshot(g.m), before);
  delete q->remove_app_data(APP_DATA_IMMUTABLE);
}

TYPED_TEST(VertexMerge, AQuadrilateralWithTwoThreeNeighbourCornersCollapsesBetweenThem) {
  for (bool second_triangle : {false, true}) {
    Fixture<TypeParam> g;
    base_vertex* a = g.v(0, 0, 0, 2);
    base_vertex* b = g.v(1, 0, 0, 2);
    base_vertex* c = g.v(0, 1, 0, 2);
    base_vertex* d = g.v(1, 1, 0, 2);
    g.add(QUAD_4, {a, b, c, d});
    // A triangle on edge a-b gives a and b a third neighbour; one on c-d would give all four.
    g.add(TRI_3, {b, a, g.v(0.5, -1, 0, 2)});
    if (second_triangle) g.add(TRI_3, {c, d, g.v(0.5, 2, 0, 2)});
    int fixed = -1;
    std::string out = captured([&] { fixed = collapse_collapsed_faces(g.m); });
    EXPECT_EQ(fixed, second_triangle ? 0 : 1);
    EXPECT_EQ(out, "Num collapsed faces = " + std::to_string(fixed) + "\n");
    if (!second_triangle) {
      EXPECT_TRUE(a->first() == nullptr || b->first() == nullptr);
    }
  }
}

TYPED_TEST(VertexMerge, ShellsFoldedOntoEachOtherAreMarkedAndCollapsed) {
  constexpr double kDeg = 3.14159265358979 / 180;
  for (double angle : {10.0, 180.0, 90.0}) {
    Fixture<TypeParam> g;
    base_vertex* e0 = g.v(0, 0, 0, 2);
    base_vertex* e1 = g.v(0, 1, 0, 2);
    // Two quadrilaterals hinged on the y axis, the second turned by angle about it.
    element* q1 = g.add(QUAD_4, {e0, g.v(1, 0, 0, 2), e1, g.v(1, 1, 0, 2)});
    const double cx = std::cos(angle * kDeg), cz = std::sin(angle * kDeg);
    element* q2 = g.add(QUAD_4, {e0, g.v(cx, 0, cz, 2), e1, g.v(cx, 1, cz, 2)});
    (void)q1;
    (void)q2;
    int collapsed = -1;
    std::string out = captured([&] { collapsed = fix_overlapping_elements(g.m); });
    if (angle == 10.0) {
      EXPECT_EQ(out.rfind("checking for overlapping elements\nNum. of overlapping elements found = 2\n", 0), 0u)
          << out;
      EXPECT_GE(collapsed, 0);
    } else {
      EXPECT_EQ(out, "checking for overlapping elements\n") << angle;
      EXPECT_EQ(collapsed, 0);
      EXPECT_EQ(q1->mark(), 0);
      EXPECT_EQ(q2->mark(), 0);
    }
  }
}

TYPED_TEST(VertexMerge, AMarkedElementCollapsesOnlyAnEdgeOfFourMarkedQuadrilaterals) {
  for (int variant = 0; variant < 3; ++variant) {
    Fixture<TypeParam> g;
    base_vertex* e0 = g.v(0, 0, 0, 2);
    base_vertex* e1 = g.v(0, 0, 1, 2);
    std::vector<element*> quads;
    // Four quadrilaterals round the z axis (three in variant 2).
    const double dir[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    for (int k = 0; k < (variant == 2 ? 3 : 4); ++k)
      quads.push_back(
          g.add(QUAD_4, {e0, g.v(dir[k][0], dir[k][1], 0, 2), e1, g.v(dir[k][0], dir[k][1], 1, 2)}));
    for (element* q : quads) q->set_mark(1);
    if (variant == 1) quads.back()->set_mark(0);
    auto before = test::snapshot(g.m);
    int counter = 0;
    const int done = collapse_marked_element_edge(g.m, quads[0], &counter);
    EXPECT_EQ(counter, done);
    if (variant == 0) {
      EXPECT_EQ(test::snapshot(g.m) == before, done == 0);
    } else {
      EXPECT_EQ(done, 0);
      EXPECT_EQ(test::snapshot(g.m), before);
    }
  }
}


// A model of two straight curves meeting at the origin: the x axis and the y axis.
struct TwoCurves {
  TwoCurves() {
    pj_delete_model(0);
    clear_family_table();
    pj_set_current_model(pj_new_model());
    const int edges[] = {0, 1};
    const float x_axis[] = {-5, 0, 0, 5, 0, 0};
    const float y_axis[] = {0, 0.001f, 0, 0, 5, 0};
    ok = define_mesh_curve("x_axis", 0, 2, 1, x_axis, edges, 0) >= 0 &&
         define_mesh_curve("y_axis", 0, 2, 1, y_axis, edges, 0) >= 0;
  }
  ~TwoCurves() {
    pj_delete_model(0);
    clear_family_table();
  }
  bool ok = false;
};

TYPED_TEST(VertexMerge, CurveVerticesOnTwoModelCurvesAreNotMerged) {
  TwoCurves model;
  ASSERT_TRUE(model.ok);
  Fixture<TypeParam> g;
  base_vertex* on_x = g.v(1, 0, 0, 1);
  base_vertex* also_x = g.v(2, 0, 0, 1);
  base_vertex* on_y = g.v(0, 1, 0, 1);
  EXPECT_EQ(can_merge_vertices(on_x, also_x, 0), 1);
  EXPECT_EQ(can_merge_vertices(on_x, on_y, 0), 0);
  // Through the merge: a bar chain x - corner - y; the corner-free pair on two curves stays apart.
  g.add(BAR_2, {on_x, also_x});
  g.add(BAR_2, {on_y, on_x});
  const auto before = test::snapshot(g.m);
  EXPECT_EQ(merge_two_vertices(on_y, on_x, nullptr, nullptr, 1, &g.m, 0, 0, 0), nullptr);
  EXPECT_EQ(test::snapshot(g.m), before);
  EXPECT_NE(merge_two_vertices(also_x, on_x, nullptr, nullptr, 1, &g.m, 0, 0, 0), nullptr);
}

}  // namespace
}  // namespace gridbrick
