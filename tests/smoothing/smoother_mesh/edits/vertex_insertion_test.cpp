/*
 * Exercises the insertion of a vertex into a tetrahedral mesh, on blocks of cells and on a lone
 * tetrahedron. Some tests hand over the tetrahedron to split; others give a start element and a
 * point and let the insertion walk to it. Each then compares element counts, connectivity, total
 * volume or a snapshot with what the split should leave. The validity check gets a vertex list
 * beside the mesh, so a test appends its inserted vertices to that list before checking.
 */
#include "smoothing/smoother_mesh/edits/vertex_insertion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <random>
#include <vector>

#include "mesh/element_type.h"
#include "smoother_mesh/edits/mesh_validity.h"
#include "smoother_mesh/tet_block_fixture.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"
#include "smoothing/smoother_mesh/tet_split.h"

namespace gridbrick {
namespace {

// The vertices in v follow the order of b.pts, so an index from the block, such as b.index(1, 1,
// 1), addresses v directly. Vertices inserted later go behind them and leave those indices valid.
struct Block {
  test::tet_block b;
  smoother_mesh m;
  std::vector<base_vertex*> v;
  Block(int n, double jitter, unsigned seed) : b(n, jitter, seed) {
    for (const vec3& p : b.pts) {
      v.push_back(m.new_vertex());
      v.back()->set_position(p);
    }
    for (int t = 0; t < b.n_tets(); ++t) {
      base_vertex* q[4];
      for (int i = 0; i < 4; ++i) q[i] = v[std::size_t(b.tets[std::size_t(4 * t + i)])];
      m.new_element(TETRA_4)->connect(q, t, 1);
    }
  }
  // A TRI_3 on every boundary face, as the meshes of the mesher have.
  void add_shell() {
    // Faces seen an odd number of times so far. An inner face comes up from both of its
    // tetrahedra, entering the map the first time and leaving it the second, so the boundary faces
    // remain.
    std::map<std::array<int, 3>, std::array<int, 3>> once;
    for (int t = 0; t < b.n_tets(); ++t)
      for (int f = 0; f < 4; ++f) {
        std::array<int, 3> face{b.tets[std::size_t(4 * t + (f + 1) % 4)], b.tets[std::size_t(4 * t + (f + 2) % 4)],
                                b.tets[std::size_t(4 * t + (f + 3) % 4)]};
        // Only the key is sorted, so that both tetrahedra produce the same one; the stored face
        // keeps its corner order for the connect below.
        std::array<int, 3> key = face;
        std::sort(key.begin(), key.end());
        if (!once.erase(key)) once[key] = face;
      }
    for (const auto& [key, face] : once) {
      base_vertex* n[3] = {v[std::size_t(face[0])], v[std::size_t(face[1])], v[std::size_t(face[2])]};
      m.new_element(TRI_3)->connect(n, 0, 2);
    }
  }
  double volume() {
    double s = 0;
    // An inverted tetrahedron counts negative here, so it lowers the sum instead of passing
    // unnoticed.
    for (element* e : test::elements_of(m, TETRA_4)) s += test::signed_volume6(e) / 6;
    return s;
  }
};

TEST(VertexInsertion, TheBestKindWinsEdgeOverFaceOverElement) {
  // A tetrahedron of the middle cell: all its edges and faces are inside the block.
  struct {
    // 0 edge midpoint: the edge; 1 face centre: the face; 2 centroid: whichever is best (an edge
    // split with the vertex off the edge can beat the split into four).
    int kind;
    // Splitting an edge turns each tetrahedron round it into two, adding as many as there were,
    // here 3 to 8. Splitting an inner face turns two into six, adding exactly 4. The split into
    // four adds 3.
    int added_at_least, added_at_most;
  } cases[] = {{0, 3, 8}, {1, 4, 4}, {2, 3, 8}};
  for (const auto& c : cases) {
    Block k(3, 0.0, 1);
    element* t = nullptr;
    for (element* e : test::elements_of(k.m, TETRA_4)) {
      bool inner = true;
      for (int i = 0; i < 4; ++i) {
        vec3 p;
        e->vert(i)->get_double(p);
        // With no jitter the nodes sit at 0, 1, 2 and 3 on each axis, so these bounds admit just
        // the nodes at 1 and 2, the corners of the middle cell.
        for (double x : p.pt) inner = inner && x > 0.5 && x < 2.5;
      }
      if (inner) t = e;
    }
    ASSERT_NE(t, nullptr);
    vec3 p[4];
    for (int i = 0; i < 4; ++i) t->vert(i)->get_double(p[i]);
    const vec3 at = c.kind == 0   ? (p[0] + p[1]) * 0.5
                    : c.kind == 1 ? (p[0] + p[1] + p[2]) * (1.0 / 3)
                                  : (p[0] + p[1] + p[2] + p[3]) * 0.25;
    base_vertex* x = k.m.new_vertex();
    x->set_position(at);
    k.v.push_back(x);
    const int before = k.m.n_elements(TETRA_4);
    ASSERT_EQ(insert_vertex_in_tetra(x, t, &k.m, 0, 0, 0.0, 0), 1) << c.kind;
    const int added = k.m.n_elements(TETRA_4) - before;
    EXPECT_GE(added, c.added_at_least) << c.kind;
    EXPECT_LE(added, c.added_at_most) << c.kind;
    EXPECT_EQ(test::validity(k.m, k.v), "");
  }
}

// The kind and place each split rates best, from the public ratings: the six edges in the order
// (0 1) (0 2) (0 3) (1 2) (1 3) (2 3), the faces (i, i + 1, i + 2), the split into four. The
// insertion stops rating an edge that cannot beat an earlier one; it must still split the first
// edge of the highest rating, or the face or element where they win. Random points of jittered
// blocks, one after the other into the same mesh.
TEST(VertexInsertion, ThePieceWithTheBestRatingIsSplit) {
  constexpr int pairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
  struct insertion_case {
    double jitter;
    unsigned seed;
    double limit;
  };
  int kinds[3] = {0, 0, 0};
  for (const insertion_case& c : {insertion_case{0.2, 4, 1e-4}, insertion_case{0.25, 8, 1e-4},
                                  insertion_case{0.25, 12, 0.05}, insertion_case{0.15, 2, 0.2}}) {
    SCOPED_TRACE(c.seed);
    Block k(4, c.jitter, c.seed);
    ASSERT_EQ(test::validity(k.m, k.v), "");
    std::mt19937 rng(c.seed);
    // The range stays well inside the block, which spans 0 to 4, so that a containing tetrahedron
    // can be found for each point.
    std::uniform_real_distribution<double> u(0.6, 3.4);
    for (int n = 0; n < 60; ++n) {
      const double at[3] = {u(rng), u(rng), u(rng)};
      element* t = nullptr;
      for (element* e : test::elements_of(k.m, TETRA_4))
        if (!t && point_in_tetra(e, at)) t = e;
      ASSERT_NE(t, nullptr);
      base_vertex* x = k.m.new_vertex();
      x->set_position(vec3(at[0], at[1], at[2]));
      // The corners are read before the insertion, since t need not survive its own split.
      base_vertex* v[4] = {t->vert(0), t->vert(1), t->vert(2), t->vert(3)};
      double edge_q = -1.0, face_q = -1.0;
      int edge = -1;
      for (int e = 0; e < 6; ++e) {
        const double q = edge_split_quality(v[pairs[e][0]], v[pairs[e][1]], x, 0);
        // The strict comparison keeps the first of equal ratings: 0.3, 0.5, 0.5 gives edge 1, not
        // 2.
        if (q > edge_q) edge_q = q, edge = e;
      }
      for (int f = 0; f < 4; ++f) face_q = std::max(face_q, double(insert_face_quality(v[f], v[(f + 1) % 4], v[(f + 2) % 4], x)));
      const double elem_q = split_tetra_quality(t, x);
      // An edge wins ties against the face and the element, but its rating must exceed the limit;
      // being equal to it is not enough.
      const bool by_edge = edge >= 0 && edge_q >= face_q && edge_q >= elem_q && edge_q > c.limit;
      if (!by_edge && !(face_q > c.limit) && !(elem_q > c.limit)) {
        // No piece beats the limit, so the insertion is not tried. The vertex is not yet in k.v
        // and can be freed without leaving a stale pointer there.
        k.m.free_vertex(x);
        continue;
      }
      ASSERT_EQ(insert_vertex_in_tetra(x, t, &k.m, 0, 0, c.limit, 0), 1) << n;
      k.v.push_back(x);
      if (by_edge) {
        base_vertex* a = v[pairs[edge][0]];
        base_vertex* b = v[pairs[edge][1]];
        // Once the edge is split, no tetrahedron may hold both of its ends, while the new vertex
        // must share one with each end.
        EXPECT_EQ(find_shared_element(a, b, TETRA_4), nullptr) << n << ": edge " << edge << " is split";
        EXPECT_NE(find_shared_element(x, a, TETRA_4), nullptr) << n;
        EXPECT_NE(find_shared_element(x, b, TETRA_4), nullptr) << n;
      } else {
        // Splitting a face or the element leaves the six edges of the old tetrahedron in place,
        // which tells these cases from an edge split.
        for (int e = 0; e < 6; ++e)
          EXPECT_NE(find_shared_element(v[pairs[e][0]], v[pairs[e][1]], TETRA_4), nullptr) << n << ": no edge is split";
      }
      ++kinds[by_edge ? 0 : face_q >= elem_q ? 1 : 2];
    }
    EXPECT_EQ(test::validity(k.m, k.v), "");
  }
  // Without these two counts the test could pass with one of the branches above never taken.
  EXPECT_GT(kinds[0], 0) << "some points split an edge";
  EXPECT_GT(kinds[1] + kinds[2], 0) << "some points split a face or the element";
}

// A regular tetrahedron alone.
struct One {
  smoother_mesh m;
  std::vector<base_vertex*> v;
  element* t;
  One() {
    for (const vec3& p : {vec3(1, 1, 1), vec3(1, -1, -1), vec3(-1, 1, -1), vec3(-1, -1, 1)}) {
      v.push_back(m.new_vertex());
      v.back()->set_position(p);
    }
    base_vertex* n[4] = {v[0], v[1], v[2], v[3]};
    // Exchanging two corners flips the sign of the volume. Only the local n changes; v keeps the
    // order of the points listed above.
    if (test::signed_volume6(n) < 0) std::swap(n[2], n[3]);
    t = m.new_element(TETRA_4);
    t->connect(n, 0, 1);
  }
  base_vertex* point(const vec3& p) {
    base_vertex* x = m.new_vertex();
    x->set_position(p);
    v.push_back(x);
    return x;
  }
};

TEST(VertexInsertion, ANodeWithinMinDistIsReusedAndBadWalksFail) {
  Block k(3, 0.0, 1);
  element* start = test::elements_of(k.m, TETRA_4).back();
  vec3 c;
  element_centroid(start, c, 1);
  base_vertex* got[16];
  // Holds the capacity of got on entry and the number of entries on return, so it is set again
  // before each call.
  int count = 16;
  // It lies 0.001 from the node at (1, 1, 1), inside the distance of 0.01 passed below, so that
  // node is returned last in got and the result is 0 instead of 1.
  const double near[3] = {1.001, 1.0, 1.0};
  EXPECT_EQ(insert_vertex_d(near, c.pt, 3, start, 0, 0.01, &k.m, &count, got, 1e-4, 0), 0);
  ASSERT_GE(count, 5);
  EXPECT_EQ(got[count - 1], k.v[std::size_t(k.b.index(1, 1, 1))]);
  // Off the mesh, and a capacity that leaves no room for the walk.
  const double outside[3] = {-5, 1, 1};
  count = 16;
  EXPECT_EQ(insert_vertex_d(outside, c.pt, 3, start, 0, 0.01, &k.m, &count, got, 1e-4, 0), -1);
  count = 4;
  EXPECT_EQ(insert_vertex_d(near, c.pt, 3, start, 0, 0.01, &k.m, &count, got, 1e-4, 0), -1);
}

TEST(VertexInsertion, RandomInnerPointsKeepEveryTetrahedronPositiveAndTheVolume) {
  Block k(4, 0.1, 9);
  k.add_shell();
  const double volume = k.volume();
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(0.3, 3.7);
  int inserted = 0;
  std::vector<base_vertex*> all = k.v;
  for (int i = 0; i < 60; ++i) {
    const double p[3] = {u(rng), u(rng), u(rng)};
    // Looked up anew for each point, because an earlier insertion may have replaced the element
    // used before.
    element* start = test::elements_of(k.m, TETRA_4).front();
    vec3 c;
    element_centroid(start, c, 1);
    base_vertex* got[1001];
    int count = 1000;
    const int r = insert_vertex_d(p, c.pt, 3, start, 0, 1e-3, &k.m, &count, got, 1e-4, 0);
    // Other results add no vertex, so only a 1 puts the last entry of got on the list to validate.
    if (r == 1) {
      ++inserted;
      all.push_back(got[count - 1]);
    }
  }
  EXPECT_GT(inserted, 40);
  EXPECT_EQ(test::validity(k.m, all), "");
  // Splits only subdivide the space already filled, so the sum may differ by rounding alone.
  EXPECT_NEAR(k.volume(), volume, 1e-9);
}

TEST(VertexInsertion, APeriodicFaceRefusalCreatesAndLinksNothing) {
  One o;
  // The face's three nodes are periodic, but the model has no periodic transform.
  base_vertex* twins[3];
  for (int i = 0; i < 3; ++i) {
    vec3 p;
    o.v[std::size_t(i)]->get_double(p);
    // Each twin is its node moved by 10 along x, and the links are set in both directions.
    twins[i] = o.point(p + vec3(10, 0, 0));
    o.v[std::size_t(i)]->set_ptwin(twins[i]);
    twins[i]->set_ptwin(o.v[std::size_t(i)]);
  }
  // The centre of the face through the first three points: (1 + 1 - 1) / 3, (1 - 1 + 1) / 3 and (1
  // - 1 - 1) / 3.
  base_vertex* p = o.point(vec3(1.0 / 3, 1.0 / 3, -1.0 / 3));
  // Counted after p is made, so the refusal must leave p in the mesh and add no twin for it.
  const int before = o.m.n_vertices();
  const auto shot = test::snapshot(o.m);
  EXPECT_EQ(insert_vertex_in_tetra(p, o.t, &o.m, 0, 0, 0.0, 0), 0);
  EXPECT_EQ(o.m.n_vertices(), before);
  EXPECT_EQ(p->ptwin(), nullptr);
  EXPECT_EQ(test::snapshot(o.m), shot);
}

}  // namespace
}  // namespace gridbrick
