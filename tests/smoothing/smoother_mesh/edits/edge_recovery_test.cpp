/*
 * Tests the recovery of missing edges and faces on small meshes, built by hand or from a
 * tetrahedron block. A test adds vertices and elements through Mesh or a struct derived from it,
 * asks for one edge or face, and judges the outcome by the returned value, the counter and the
 * mesh itself. Snapshots show that nothing changed; validity and total volume show that an edit
 * kept the mesh whole. Messages go through keep into g_said, which the tests share and which grows
 * until one clears it.
 */
#include "smoothing/smoother_mesh/edits/edge_recovery.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "mesh/element_type.h"
#include "smoother_mesh/edits/mesh_validity.h"
#include "smoother_mesh/tet_block_fixture.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"
#include "smoothing/smoother_mesh/vertex_queries.h"

namespace gridbrick {
namespace {

std::string g_said;
// vsnprintf stores at most 511 characters and the terminator, so a longer message reaches g_said
// cut short while n still reports its full length.
int keep(const char* format, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, format);
  const int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  g_said += buf;
  return n;
}

struct Mesh {
  smoother_mesh m;
  std::vector<base_vertex*> v;
  base_vertex* at(double x, double y, double z) {
    base_vertex* p = m.new_vertex();
    p->set_position(vec3(x, y, z));
    v.push_back(p);
    return p;
  }
  element* tet(base_vertex* a, base_vertex* b, base_vertex* c, base_vertex* d, int id = 1) {
    base_vertex* n[4] = {a, b, c, d};
    // Exchanging two nodes flips the sign of the volume, so callers may name the corners in
    // whatever order. A flat tetrahedron gives 0 and passes unchanged.
    if (test::signed_volume6(n) < 0) std::swap(n[2], n[3]);
    element* t = m.new_element(TETRA_4);
    t->connect(n, t->number(), id);
    return t;
  }
  double volume() {
    double s = 0;
    for (element* e : test::elements_of(m, TETRA_4)) s += test::signed_volume6(e) / 6;
    return s;
  }
};

struct Block : Mesh {
  test::tet_block b;
  Block(int n, double jitter, unsigned seed) : b(n, jitter, seed) {
    // Vertices are added in the order of b.pts, so v[i] is point i. The corner table b.tets and
    // node() both index v on that assumption.
    for (const vec3& p : b.pts) at(p.pt[0], p.pt[1], p.pt[2]);
    for (int t = 0; t < b.n_tets(); ++t)
      tet(v[std::size_t(b.tets[std::size_t(4 * t)])], v[std::size_t(b.tets[std::size_t(4 * t + 1)])],
          v[std::size_t(b.tets[std::size_t(4 * t + 2)])], v[std::size_t(b.tets[std::size_t(4 * t + 3)])]);
  }
  base_vertex* node(int i, int j, int k) { return v[std::size_t(b.index(i, j, k))]; }
};

// Two tetrahedra on one face; the edge between their apexes is missing.
struct TwoTets : Mesh {
  base_vertex *top, *bottom;
  TwoTets() {
    base_vertex* a = at(0, 0, 0);
    base_vertex* b = at(1, 0, 0);
    base_vertex* c = at(0, 1, 0);
    // The segment between the apexes crosses z = 0 at (0.3, 0.3), inside the triangle since 0.3 +
    // 0.3 < 1, so three tetrahedra around the new edge can fill the same space.
    top = at(0.3, 0.3, 1);
    bottom = at(0.3, 0.3, -1);
    tet(a, b, c, top);
    tet(a, b, c, bottom);
    // The shell, so that no boundary edge can be swapped away.
    for (base_vertex* apex : {top, bottom})
      for (auto [p, q] : {std::pair{a, b}, std::pair{b, c}, std::pair{c, a}}) {
        base_vertex* t[3] = {p, q, apex};
        element* tri = m.new_element(TRI_3);
        tri->connect(t, tri->number(), 1);
      }
  }
};

TEST(EdgeRecovery, AnEdgeAlreadyThereCountsNothing) {
  TwoTets k;
  int counter = 0;
  const auto before = test::snapshot(k.m);
  EXPECT_EQ(recover_edge(k.v[0], k.top, &k.m, keep, -1, 0x300010, 1e-5f, &counter, 0, 0), 1);
  EXPECT_EQ(counter, 0);
  EXPECT_EQ(test::snapshot(k.m), before);
}

TEST(EdgeRecovery, AnEndOutsideTheRegionIsReported) {
  TwoTets k;
  g_said.clear();
  int counter = 0;
  // The tetrahedra carry id 1, so neither end touches region 44; the message names the first end
  // given.
  EXPECT_EQ(recover_edge(k.top, k.bottom, &k.m, keep, 44, 0x300010, 1e-5f, &counter, 0, 0), 0);
  const std::string want = "I am trying to include edge " + std::to_string(k.top->number()) + " " +
                           std::to_string(k.bottom->number()) + " but vertex " + std::to_string(k.top->number()) +
                           " isn't even in the region 44\n";
  EXPECT_EQ(g_said, want);
}

TEST(EdgeRecovery, OneFlipMakesTheEdgeAndCountsOnce) {
  TwoTets k;
  int counter = 0;
  const double volume = k.volume();
  EXPECT_EQ(recover_edge(k.top, k.bottom, &k.m, keep, -1, 0x300010, 1e-5f, &counter, 0, 0), 1);
  EXPECT_EQ(counter, 1);
  EXPECT_TRUE(vertices_share_edge(k.top, k.bottom, -1));
  EXPECT_EQ(test::validity(k.m, k.v), "");
  EXPECT_NEAR(k.volume(), volume, 1e-12);
}

TEST(EdgeRecovery, AVertexOnTheSegmentBlocksUnlessNodesMayGo) {
  for (int flags : {0x200010, 0x300010}) {
    Block k(4, 0.0, 1);
    const double volume = k.volume();
    int counter = 0;
    // Without jitter, node (2, 2, 2) sits halfway between these ends. The two flag words differ
    // only in 0x100000, and success is expected just where RECOVER_REMOVE_NODES is set; a refusal
    // must still leave a valid mesh of equal volume.
    const int r = recover_edge(k.node(2, 2, 1), k.node(2, 2, 3), &k.m, keep, -1, flags, 1e-5f, &counter, 0, 0);
    EXPECT_EQ(r, flags & RECOVER_REMOVE_NODES ? 1 : 0) << std::hex << flags;
    EXPECT_EQ(test::validity(k.m, k.v), "");
    EXPECT_NEAR(k.volume(), volume, 1e-9 * volume);
  }
}

TEST(EdgeRecovery, ThinTrianglesSwitchToTheStretchedMeasure) {
  Block b(3, 0.0, 1);
  base_vertex* e0 = b.node(0, 0, 0);
  base_vertex* e1 = b.node(2, 2, 0);
  // The third corner lies about 0.035 from the line through e0 and e1, an edge about 2.83 long,
  // which makes the triangle thin.
  base_vertex* t[3] = {e0, e1, b.at(1.0, 1.05, 0.0)};
  element* tri = b.m.new_element(TRI_3);
  tri->connect(t, tri->number(), 1);
  const tet_quality_ops* ops = nullptr;
  (void)recover_edge_impl(e0, e1, &b.m, keep, -1, 0x300010, 1e-5f, &ops, nullptr, 0, 0);
  ASSERT_NE(ops, nullptr);
  EXPECT_EQ(ops->tet_quality, &stretched_tet_quality);
}

TEST(EdgeRecovery, RemovedDiagonalsOfAJitteredBlockComeBack) {
  Block k(5, 0.1, 11);
  const double volume = k.volume();
  int counter = 0, asked = 0, made = 0;
  for (int i = 1; i < 4; ++i)
    for (int j = 1; j < 4; ++j) {
      base_vertex* e0 = k.node(i, j, 1);
      base_vertex* e1 = k.node(i + 1, j + 1, 3);
      // An edge already present returns 1 without raising the counter, so asking for it would
      // break the final comparison of counter with made.
      if (vertices_share_edge(e0, e1, -1)) continue;
      ++asked;
      made += recover_edge(e0, e1, &k.m, keep, -1, 0x300010, 1e-5f, &counter, 0, 0);
      ASSERT_EQ(test::validity(k.m, k.v), "") << i << " " << j;
      ASSERT_NEAR(k.volume(), volume, 1e-9 * volume);
    }
  EXPECT_GT(asked, 0);
  EXPECT_GT(made, 0);
  EXPECT_EQ(counter, made);
}

TEST(FaceRecovery, AFaceAlreadyThereIsDoneAtOnce) {
  TwoTets k;
  base_vertex* f[3] = {k.v[0], k.v[1], k.v[2]};
  const auto before = test::snapshot(k.m);
  EXPECT_EQ(recover_face(nullptr, f, 0, &k.m, keep, 1e-5f, nullptr, 0), 1);
  EXPECT_EQ(test::snapshot(k.m), before);
}

TEST(FaceRecovery, AnOpenChainThatSeesTheFaceIsClosed) {
  // Tetrahedra around the edge (a, b) in a fan from r0 to r2; the face (a, b, c) with c beyond the
  // fan's end r2 is closed by the tetrahedron (a, b, c, r2).
  Mesh k;
  base_vertex* a = k.at(0, 0, 0);
  base_vertex* b = k.at(0, 0, 1);
  base_vertex* r0 = k.at(1, 0, 0.5);
  base_vertex* r1 = k.at(0, 1, 0.5);
  base_vertex* r2 = k.at(-1, 0, 0.5);
  k.tet(a, b, r0, r1);
  k.tet(a, b, r1, r2);
  // Seen along the edge, r0, r1 and r2 stand at 0, 90 and 180 degrees and c at 225, so the closing
  // tetrahedron fills the 45 degrees beyond r2.
  base_vertex* c = k.at(-0.6, -0.6, 0.5);
  base_vertex* f[3] = {a, b, c};
  EXPECT_EQ(recover_face(nullptr, f, 0, &k.m, keep, 1e-5f, nullptr, 0), 1);
  EXPECT_TRUE(face_in_volume(f));
  EXPECT_EQ(test::validity(k.m, k.v), "");
}

}  // namespace
}  // namespace gridbrick
