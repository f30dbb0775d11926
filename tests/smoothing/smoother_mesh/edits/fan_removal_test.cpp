#include "smoothing/smoother_mesh/edits/fan_removal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "smoother_mesh/edits/mesh_validity.h"
#include "mesh/find_edge_neighbors.h"
#include "mesh/std_mesh.h"
#include "smoothing/smoother_mesh/edits/local_improvement.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"
#include "smoothing/smoother_mesh/tet_split.h"
#include "smooth/tet_block.h"

namespace gridbrick {
namespace {

using test::snapshot;
using test::validity;

// Tetrahedra (v1, v2, r[k], r[k + 1]) around v1 = (0, 0, -h), v2 = (0, 0, h), the ring on a
// circle of radius rad in z = 0; open leaves the last one out.
template <class Mesh>
struct Ring {
  Mesh m;
  base_vertex* v1;
  base_vertex* v2;
  std::vector<base_vertex*> r, all;
  tet_quality_ops ops;
  base_vertex* v(double x, double y, double z) {
    base_vertex* p = m.new_vertex();
    p->set_number(int(all.size()));
    p->set_position(vec3(x, y, z));
    all.push_back(p);
    return p;
  }
  element* add(int type, std::vector<base_vertex*> nodes, int id = 1) {
    element* e = m.new_element(type);
    e->connect(nodes.data(), 100 + int(all.size()), id);
    return e;
  }
  element* tetra(base_vertex* a, base_vertex* b, base_vertex* c, base_vertex* d, int number) {
    base_vertex* nd[4] = {a, b, c, d};
    if (test::signed_volume6(nd) < 0) std::swap(nd[2], nd[3]);
    element* e = m.new_element(TETRA_4);
    e->connect(nd, number, 1);
    return e;
  }
  Ring(int n, double h, double rad, bool open = false) {
    v1 = v(0, 0, -h);
    v2 = v(0, 0, h);
    for (int k = 0; k < n; ++k) r.push_back(v(rad * std::cos(2 * M_PI * k / n), rad * std::sin(2 * M_PI * k / n), 0));
    for (int k = 0; k < (open ? n - 1 : n); ++k) tetra(v1, v2, r[k], r[(k + 1) % n], k);
  }
  int remove(float ceiling, int flags = 0, int depth = 1) {
    return remove_edge_func(v1, v2, ceiling, &ops, nullptr, nullptr, flags, depth, &m, 0.0f, 0);
  }
  int n_tets() { return m.n_elements(TETRA_4); }
  double worst() {
    double w = 2;
    for (element* e : test::elements_of(m, TETRA_4))
      w = std::min(w, vertex_tet_quality(e->vert(0), e->vert(1), e->vert(2), e->vert(3)));
    return w;
  }
};

template <class Mesh>
class FanRemoval : public ::testing::Test {};
using Stores = ::testing::Types<smoother_mesh, std_mesh>;
TYPED_TEST_SUITE(FanRemoval, Stores);

TYPED_TEST(FanRemoval, AThreeRingOfNeedlesBecomesTwoGoodTetrahedra) {
  Ring<TypeParam> g(3, 1.4, 1);  // three thin tetrahedra (0.16), two nearly regular ones across
  const double volume = test::tetra_volume(g.m);
  EXPECT_EQ(g.remove(0.1f), 0);  // the worst already reaches the ceiling
  EXPECT_EQ(g.n_tets(), 3);
  EXPECT_EQ(g.remove(1.0f), 1);
  EXPECT_EQ(g.n_tets(), 2);
  EXPECT_GT(g.worst(), 0.99);
  EXPECT_NEAR(test::tetra_volume(g.m), volume, 1e-12 * volume);
  EXPECT_EQ(validity(g.m, g.all), "");
}

TYPED_TEST(FanRemoval, NoBetterFanChangesNothing) {
  for (int n : {3, 4}) {
    Ring<TypeParam> g(n, n == 3 ? 0.6 : 1.0, 1);  // 3: the two across are worse; 4: a good octahedron
    auto before = snapshot(g.m);
    EXPECT_EQ(g.remove(1.0f), 0) << n;
    EXPECT_EQ(snapshot(g.m), before) << n;
  }
}

TYPED_TEST(FanRemoval, FourAndFiveRingsOfNeedlesAreRemoved) {
  for (int n : {4, 5}) {
    Ring<TypeParam> g(n, 1.4, 1);
    const double before = g.worst(), volume = test::tetra_volume(g.m);
    EXPECT_EQ(g.remove(1.0f), 1) << n;
    EXPECT_EQ(g.n_tets(), 2 * (n - 2)) << n;
    EXPECT_GT(g.worst(), before) << n;
    EXPECT_NEAR(test::tetra_volume(g.m), volume, 1e-12 * volume);
    EXPECT_EQ(validity(g.m, g.all), "") << n;
  }
}

TYPED_TEST(FanRemoval, ElementsOnTheEdgeThatForbidTheSwap) {
  // Each is added on the edge (v1, v2) of a ring the fan would otherwise improve.
  for (int type : {BAR_2, PENTA_6, PYRA_5, HEXA_8, TRI_3}) {
    Ring<TypeParam> g(3, 1.4, 1);
    base_vertex* x[6];
    for (auto& p : x) p = g.v(5, 5, 5);
    switch (type) {
      case BAR_2:
        g.add(BAR_2, {g.v1, g.v2});
        break;
      case PENTA_6:
        g.add(PENTA_6, {g.v1, x[0], x[1], g.v2, x[2], x[3]});
        break;
      case PYRA_5:
        g.add(PYRA_5, {g.v1, x[0], x[1], x[2], g.v2});
        break;
      case HEXA_8:
        g.add(HEXA_8, {g.v1, g.v2, x[0], x[1], x[2], x[3], x[4], x[5]});
        break;
      case TRI_3:  // one boundary triangle alone
        g.add(TRI_3, {g.v1, g.v2, g.r[0]});
        break;
    }
    auto before = snapshot(g.m);
    EXPECT_EQ(g.remove(1.0f), 0) << type;
    EXPECT_EQ(snapshot(g.m), before) << type;
  }
  // Two triangles of one family are a boundary the swap may move, but not with the no-boundary bit.
  Ring<TypeParam> g(3, 1.4, 1);
  g.add(TRI_3, {g.v1, g.v2, g.r[0]});
  g.add(TRI_3, {g.v2, g.v1, g.r[1]});
  EXPECT_EQ(g.remove(1.0f, FAN_NO_BOUNDARY), 0);
  EXPECT_EQ(g.n_tets(), 3);
}

TYPED_TEST(FanRemoval, AnOpenEdgeWithoutItsTwoTrianglesIsReportedWhenAsked) {
  Ring<TypeParam> g(4, 0.25, 1, true);
  g.add(TRI_3, {g.v1, g.v2, g.r[0]});
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(g.remove(1.0f, FAN_OPEN_NEEDS_TRIANGLES), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "open edge encountered 0 1 near 0 0 -0.25\n");
  EXPECT_EQ(g.n_tets(), 3);
}

TYPED_TEST(FanRemoval, NullEndsDepthAndTooManyElements) {
  Ring<TypeParam> g(3, 1.4, 1);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(remove_edge_func(nullptr, g.v2, 1.0f, &g.ops, nullptr, nullptr, 0, 1, &g.m, 0.0f, 0), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "null pointers in remove_edge_func\n");
  EXPECT_EQ(g.remove(1.0f, 0, 0), 0);
  EXPECT_EQ(g.n_tets(), 3);
  Ring<TypeParam> big(MAX_TETS + 1, 1.4, 1);
  EXPECT_EQ(big.remove(1.0f), -1);
}

// A swap whose result rates worse once it is made is undone: the quality drops to 0.01 for
// everything rated after the store reported the new elements.
bool g_after_swap = false;
double dropping_quality(base_vertex* a, base_vertex* b, base_vertex* c, base_vertex* d) {
  return g_after_swap ? 0.01 : vertex_tet_quality(a, b, c, d);
}

TEST(FanRemovalUndo, AWorseSwapIsUndoneAndTheMeshIsExactlyAsBefore) {
  for (int n : {3, 5}) {
    Ring<smoother_mesh> g(n, 1.4, 1);
    if (n == 3) {
      g.add(TRI_3, {g.v1, g.v2, g.r[0]});
      g.add(TRI_3, {g.v2, g.v1, g.r[2]});
    }
    g.ops.tet_quality = &dropping_quality;
    edit_hooks hooks;
    int edits = 0;
    hooks.context = &edits;
    hooks.after_edit = [](void* c, unstruct_mesh&, element* const*, int) {
      g_after_swap = ++*static_cast<int*>(c) == 1;
    };
    ASSERT_EQ(add_edit_observer(g.m.observers(), &hooks), 0);
    auto before = snapshot(g.m);
    g_after_swap = false;
    EXPECT_EQ(g.remove(1.0f), 0) << n;
    EXPECT_EQ(edits, 2) << n;  // the swap and its undo
    g_after_swap = false;
    EXPECT_EQ(snapshot(g.m), before) << n;
    EXPECT_EQ(validity(g.m, g.all), "") << n;
    remove_edit_observer(g.m.observers(), &hooks);
  }
}

// One removal of every edge of two blocks built alike, in the same order: with the default rating
// in fast and with the same rating behind another pointer (rated through the ops) in slow. The
// answers must agree; counts the edges swapped and refused.
struct pass_counts {
  int removed = 0, refused = 0;
};
pass_counts remove_every_edge_alike(smoother_mesh& fast, const test::tet_box& a, smoother_mesh& slow,
                                    const test::tet_box& b, float ceiling, int flags, int depth, float min_asp) {
  tet_quality_ops defaults, through_call;
  through_call.tet_quality = &test::rating_by_call;
  pass_counts counts;
  const std::size_t n = a.verts.size();
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) {
      if (i == j || !find_shared_element(a.verts[i], a.verts[j], TETRA_4)) continue;
      const int r = remove_edge_func(a.verts[i], a.verts[j], ceiling, &defaults, nullptr, nullptr, flags, depth, &fast,
                                     min_asp, 0);
      const int s = remove_edge_func(b.verts[i], b.verts[j], ceiling, &through_call, nullptr, nullptr, flags, depth,
                                     &slow, min_asp, 0);
      if (r != s) {
        ADD_FAILURE() << "edge " << i << " " << j << ": " << r << " with the default rating, " << s << " through the ops";
        return counts;
      }
      (r == 1 ? counts.removed : counts.refused) += 1;
    }
  return counts;
}

// With the default rating, edge and face removal take a tetrahedron's shape, already computed
// for the shape gate, as its rating, and edge removal skips the tests of a candidate fan that one
// failed test already rules out. Both must choose exactly what rating every tetrahedron through
// the ops chooses: the same fans, the same answers, the same meshes, over every edge of jittered
// blocks, closed rings, open rings at the block's faces, the nested edge and face removals that
// follow a swap, and the neighbour retries.
TEST(FanRemovalRatings, TheDefaultRatingChoosesAsTheRatingThroughTheOps) {
  struct block_case {
    double jitter;
    int seed;
    float ceiling;
    int flags;
    int depth;
    float min_asp;
  };
  const block_case cases[] = {
      {0.3, 3, 0.5f, 0, 1, 0.0f},
      {0.45, 5, 0.8f, 0, 3, 0.0f},
      {0.45, 11, 1.0f, FAN_TRY_NEIGHBOURS, 2, 0.0f},
      {0.4, 7, 0.6f, FAN_SKIP_FLAT_BORDER, 5, 1e-5f},
      {0.45, 2, 1.0f, FAN_AT_MOST_FOUR, 4, 0.05f},
  };
  for (const block_case& c : cases) {
    SCOPED_TRACE(c.seed);
    smoother_mesh fast, slow;
    const test::tet_box a = test::make_tet_block(fast, 4, c.jitter, c.seed);
    const test::tet_box b = test::make_tet_block(slow, 4, c.jitter, c.seed);
    const pass_counts counts = remove_every_edge_alike(fast, a, slow, b, c.ceiling, c.flags, c.depth, c.min_asp);
    ASSERT_FALSE(::testing::Test::HasFailure());
    EXPECT_GT(counts.removed, 0) << "the case swaps some edges";
    EXPECT_GT(counts.refused, 0) << "the case refuses some edges";
    EXPECT_EQ(test::element_positions(fast), test::element_positions(slow));
    EXPECT_EQ(validity(fast, a.verts), "");
  }
}

// A scope kept open over passes of every edge with different ceilings, gates, flags and depths
// remembers the refusals of one pass into the next, across the swaps between. Each answer and the
// mesh must be what the rating through the ops (which nothing remembers) gives: a remembered
// refusal stands only for a ring nothing changed, at no higher ceiling, under a gate no looser,
// and never where a refused edge retries its neighbours.
TEST(FanRefusalScope, RememberedRefusalsAnswerAsTheSearch) {
  struct pass {
    float ceiling;
    int flags;
    int depth;
    float min_asp;
  };
  struct scope_case {
    const char* what;
    double jitter;
    int seed;
    std::vector<pass> passes;
  };
  const scope_case cases[] = {
      {"the ceiling rises", 0.45, 5, {{0.3f, 0, 1, 0.0f}, {0.9f, 0, 1, 0.0f}}},
      {"refused edges then retry their neighbours", 0.45, 11, {{1.0f, 0, 1, 0.0f}, {1.0f, FAN_TRY_NEIGHBOURS, 2, 0.0f}}},
      {"the gate loosens", 0.4, 7, {{0.9f, 0, 1, 0.3f}, {0.9f, 0, 1, 0.0f}}},
      {"nested removals twice", 0.45, 2, {{0.8f, 0, 3, 0.0f}, {0.8f, 0, 3, 0.0f}}},
  };
  for (const scope_case& c : cases) {
    SCOPED_TRACE(c.what);
    smoother_mesh fast, slow;
    const test::tet_box a = test::make_tet_block(fast, 4, c.jitter, c.seed);
    const test::tet_box b = test::make_tet_block(slow, 4, c.jitter, c.seed);
    const fan_refusal_scope scope(&fast);
    int removed = 0;
    for (const pass& p : c.passes) {
      removed += remove_every_edge_alike(fast, a, slow, b, p.ceiling, p.flags, p.depth, p.min_asp).removed;
      ASSERT_FALSE(::testing::Test::HasFailure());
    }
    EXPECT_GT(removed, 0) << "the passes swap some edges";
    EXPECT_EQ(test::element_positions(fast), test::element_positions(slow));
    EXPECT_EQ(validity(fast, a.verts), "");
  }
}

// The improvement around a vertex asks every face and edge at it again, pass after pass, and
// remembers the edge refusals across its passes while its own swaps change the rings next to
// them. Around every vertex of jittered blocks in turn, each answer and the mesh must be what the
// rating through the ops (which nothing remembers) gives.
TEST(FanRefusalScope, VertexImprovementAnswersAsTheSearchAroundEveryVertex) {
  struct improve_case {
    double jitter;
    int seed;
    float limit;
    int depth;
  };
  const improve_case cases[] = {
      {0.45, 5, 0.5f, 1},
      {0.45, 11, 0.9f, 1},
      {0.4, 7, 0.7f, 3},
  };
  for (const improve_case& c : cases) {
    SCOPED_TRACE(c.seed);
    smoother_mesh fast, slow;
    const test::tet_box a = test::make_tet_block(fast, 4, c.jitter, c.seed);
    const test::tet_box b = test::make_tet_block(slow, 4, c.jitter, c.seed);
    tet_quality_ops defaults, through_call;
    through_call.tet_quality = &test::rating_by_call;
    int improved = 0;
    for (std::size_t i = 0; i < a.verts.size(); ++i) {
      const int r = improve_vertex_tets(a.verts[i], 0, &fast, &defaults, nullptr, nullptr, c.depth, c.limit, 1e-10f, 0);
      const int s =
          improve_vertex_tets(b.verts[i], 0, &slow, &through_call, nullptr, nullptr, c.depth, c.limit, 1e-10f, 0);
      ASSERT_EQ(r, s) << "vertex " << i;
      improved += r == 1;
    }
    EXPECT_GT(improved, 0) << "the case improves some vertices";
    EXPECT_EQ(test::element_positions(fast), test::element_positions(slow));
    EXPECT_EQ(validity(fast, a.verts), "");
  }
}

// A face refused at a ceiling because its two tetrahedra were good enough is asked again: after an
// edit split one of them at a point just off the face (a flat one is left on it), or unchanged
// under a higher ceiling. With a scope open the face must be searched again and removed, as it is
// with none.
TEST(FanRefusalScope, AFaceRefusedIsSearchedAgainAfterAnEditOnItOrUnderAHigherCeiling) {
  struct again_case {
    const char* what;
    bool split;
    float ceiling;
    int tets_after;
  };
  const again_case cases[] = {
      {"an edit split a tetrahedron on the face", true, 0.3f, 6},
      {"a higher ceiling", false, 0.6f, 3},
  };
  for (const again_case& c : cases)
    for (bool scoped : {false, true}) {
      SCOPED_TRACE(c.what);
      SCOPED_TRACE(scoped);
      Ring<smoother_mesh> g(3, 0.6, 1, true);
      for (element* e : test::elements_of(g.m, TETRA_4)) {
        e->disconnect(0);
        g.m.free_element(e);
      }
      g.tetra(g.v1, g.r[0], g.r[1], g.r[2], 7);
      element* upper = g.tetra(g.v2, g.r[0], g.r[1], g.r[2], 8);
      std::optional<fan_refusal_scope> scope;
      if (scoped) scope.emplace(&g.m);
      EXPECT_EQ(remove_face_func(g.r[0], g.r[1], g.r[2], 0.3f, &g.ops, nullptr, nullptr, 0, 1, &g.m, 0.0f, 0), 0);
      if (c.split) {
        ASSERT_EQ(split_tetra_at_vertex(upper, g.v(0, 0, 0.02), nullptr, &g.m, 0, 0.0, nullptr), 1);
      }
      EXPECT_EQ(remove_face_func(g.r[0], g.r[1], g.r[2], c.ceiling, &g.ops, nullptr, nullptr, 0, 1, &g.m, 0.0f, 0), 1);
      EXPECT_EQ(g.n_tets(), c.tets_after);
      EXPECT_EQ(validity(g.m, g.all), "");
    }
}

TYPED_TEST(FanRemoval, FaceRemovalObeysTheCeilingAndItsNegativeForm) {
  // Two tetrahedra (0.35) on an equilateral face; the three around the apex edge rate 0.5.
  for (float ceiling : {0.3f, 0.6f, -0.3f}) {
    Ring<TypeParam> g(3, 0.6, 1, true);
    // Replace the open ring by the two-tetrahedron configuration: apexes v1, v2 on face r.
    for (element* e : test::elements_of(g.m, TETRA_4)) {
      e->disconnect(0);
      g.m.free_element(e);
    }
    g.tetra(g.v1, g.r[0], g.r[1], g.r[2], 7);
    g.tetra(g.v2, g.r[0], g.r[1], g.r[2], 8);
    const double volume = test::tetra_volume(g.m);
    int done = remove_face_func(g.r[0], g.r[1], g.r[2], ceiling, &g.ops, nullptr, nullptr, 0, 1, &g.m, 0.0f, 0);
    EXPECT_EQ(done, ceiling == 0.3f ? 0 : 1) << ceiling;
    EXPECT_EQ(g.n_tets(), done ? 3 : 2);
    EXPECT_NEAR(test::tetra_volume(g.m), volume, 1e-12 * volume);
    EXPECT_EQ(validity(g.m, g.all), "");
    if (done) {
      EXPECT_GT(g.worst(), 0.49);
      for (element* e : test::elements_of(g.m, TETRA_4)) EXPECT_EQ(e->id(), 1);
    }
  }
}

TYPED_TEST(FanRemoval, FaceRemovalRefusesBorderFacesAndExistingCells) {
  Ring<TypeParam> g(3, 0.6, 1, true);
  for (element* e : test::elements_of(g.m, TETRA_4)) {
    e->disconnect(0);
    g.m.free_element(e);
  }
  g.tetra(g.v1, g.r[0], g.r[1], g.r[2], 7);
  EXPECT_EQ(remove_face_func(g.r[0], g.r[1], g.r[2], -0.3f, &g.ops, nullptr, nullptr, 0, 1, &g.m, 0.0f, 0), 0);
  g.tetra(g.v2, g.r[0], g.r[1], g.r[2], 8);
  g.tetra(g.v1, g.v2, g.r[0], g.r[1], 9);  // one of the three new tetrahedra is there already
  auto before = snapshot(g.m);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(remove_face_func(g.r[0], g.r[1], g.r[2], -0.3f, &g.ops, nullptr, nullptr, 0, 1, &g.m, 0.0f, 0), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "cell already exists in remove_face_func\n");
  EXPECT_EQ(snapshot(g.m), before);
}

}  // namespace
}  // namespace gridbrick
