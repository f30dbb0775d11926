/*
 * Tests do_edge_swap, which removes an edge by replacing the tetrahedra around it with a fan, and
 * swap_triangle_pair, which flips the edge between two triangles. Ring builds the tetrahedra,
 * around() collects them again through find_edge_neighbors, and swap() hands that result on
 * together with the ring index the fan starts from. The ring must be collected before each swap,
 * since the swap works on the arrays it is given. Refusals are judged by the return value and, for
 * tetrahedra, by the printed message and the elements left in place.
 */
#include "smoothing/smoother_mesh/edits/edge_swap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "geoprim/orient_predicates.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"

namespace gridbrick {
namespace {

// The tetrahedra (v1, v2, r[k], r[k+1]) around the edge v1 = (0, 0, -1), v2 = (0, 0, 1); a closed
// ring of n on the unit circle, an open one of n on half of it.
struct Ring {
  smoother_mesh m;
  base_vertex* ends[2];
  std::vector<base_vertex*> r;
  base_vertex* v(double x, double y, double z) {
    base_vertex* p = m.new_vertex();
    p->set_position(vec3(x, y, z));
    return p;
  }
  element* tet(base_vertex* a, base_vertex* b, base_vertex* c, base_vertex* d, int number) {
    base_vertex* n[4] = {a, b, c, d};
    vec3 p[4];
    for (int i = 0; i < 4; ++i) n[i]->get_double(p[i]);
    if (orient3d(p[0], p[1], p[2], p[3]) < 0) std::swap(n[2], n[3]);
    element* e = m.new_element(TETRA_4);
    e->connect(n, number, 7);
    return e;
  }
  Ring(int n, bool open) {
    ends[0] = v(0, 0, -1);
    ends[1] = v(0, 0, 1);
    int np = open ? n + 1 : n;
    double span = open ? M_PI : 2 * M_PI;
    for (int k = 0; k < np; ++k) r.push_back(v(std::cos(span * k / (open ? n : n)), std::sin(span * k / n), 0));
    // In a closed ring the modulus joins the last vertex to the first. An open one has n + 1
    // vertices, so k + 1 stays below np and nothing wraps.
    for (int k = 0; k < n; ++k) tet(ends[0], ends[1], r[k], r[(k + 1) % np], k);
  }
  struct found {
    int n_tets = 0, open = 0, n_others = 0;
    element* tets[MAX_TETS];
    // An open chain of n tetrahedra has n + 1 ring vertices, hence the extra slot.
    base_vertex* ring[MAX_TETS + 1];
    element* others[MAX_TETS];
  };
  found around() {
    found f;
    int err = 0;
    f.n_tets = find_edge_neighbors(ends[0], ends[1], MAX_TETS, f.tets, f.ring, &f.n_others, f.others, &f.open, &err);
    return f;
  }
  double volume() {
    struct acc {
      double v = 0;
      int flat = 0;
    } a;
    m.enumerate_elements(
        TETRA_4,
        [](element* e, void* u) {
          vec3 p[4];
          for (int i = 0; i < 4; ++i) e->vert(i)->get_double(p[i]);
          double o = orient3d(p[0], p[1], p[2], p[3]);
          static_cast<acc*>(u)->v += o / 6;
          if (o <= 0) ++static_cast<acc*>(u)->flat;
        },
        &a);
    // Each volume measurement also demands that no tetrahedron is flat or inverted, so a wrong fan
    // cannot pass on its total alone.
    EXPECT_EQ(a.flat, 0);
    return a.v;
  }
  int swap(int start) {
    found f = around();
    return do_edge_swap(f.n_tets, f.open, start, ends, f.ring, f.tets, 0, nullptr, &m, 0, 0);
  }
};

TEST(EdgeSwap, RingsBecomeFansAndKeepTheVolume) {
  // A closed ring of n gives 2(n - 2) tetrahedra and an open one 2(n - 1): 102 closed gives 200
  // and is accepted, while 102 open would give 202 and is refused. The open half ring ends on a
  // diameter through the edge, so its fan covers the same space; with n = 1 the lone tetrahedron
  // is all but flat and simply goes.
  struct {
    int n;
    bool open;
    int start;
    int result;
    int tets_after;
  } cases[] = {
      {3, false, 0, 1, 2}, {4, false, 1, 1, 4}, {1, true, 0, 1, 0}, {102, false, 0, 1, 200}, {102, true, 0, 0, 102},
      {5, true, 5, 1, 8},
  };
  for (const auto& c : cases) {
    Ring g(c.n, c.open);
    double before = g.volume();
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(g.swap(c.start), c.result) << c.n << (c.open ? " open" : " closed");
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(g.m.n_elements(TETRA_4), c.tets_after) << c.n;
    if (c.result) {
      EXPECT_EQ(g.around().n_tets, 0);
      if (c.tets_after > 0) {
        EXPECT_NEAR(g.volume(), before, 1e-12 * std::fabs(before) + 1e-14);
      }
    } else {
      EXPECT_EQ(out, "too many tets in do_edge_swap\n");
      EXPECT_EQ(g.around().n_tets, c.n);
    }
  }
}

TEST(EdgeSwap, BadIndicesAreRefusedUntouched) {
  Ring closed(4, false);
  Ring::found f = closed.around();
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(do_edge_swap(f.n_tets, f.open, 4, closed.ends, f.ring, f.tets, 0, nullptr, &closed.m, 0, 0), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "index parameter out of range\n");
  Ring open(4, true);
  f = open.around();
  ::testing::internal::CaptureStdout();
  // Four open tetrahedra have ring indices 0 to 4, so 2 is in range but in the middle of the
  // chain, and the message differs from the one above. The open case of five starts at 5, the last
  // vertex, and is accepted.
  EXPECT_EQ(do_edge_swap(f.n_tets, f.open, 2, open.ends, f.ring, f.tets, 0, nullptr, &open.m, 0, 0), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "internal error in do_edge_swap\n");
  EXPECT_EQ(open.around().n_tets, 4);
}

TEST(EdgeSwap, AnExistingFanTetrahedronRefusesWithTheBlockAndChangesNothing) {
  Ring g(4, false);
  Ring::found f = g.around();
  // The fan from ring[0] would make (ring[0], ring[1], ring[2], v1).
  element* dup = g.tet(f.ring[0], f.ring[1], f.ring[2], g.ends[0], 50);
  std::vector<std::vector<base_vertex*>> nodes;
  std::vector<int> numbers;
  for (int k = 0; k < f.n_tets; ++k) {
    nodes.push_back({f.tets[k]->vert(0), f.tets[k]->vert(1), f.tets[k]->vert(2), f.tets[k]->vert(3)});
    numbers.push_back(f.tets[k]->number());
  }
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(do_edge_swap(f.n_tets, f.open, 0, g.ends, f.ring, f.tets, 0, nullptr, &g.m, 0, 0), 0);
  std::string out = ::testing::internal::GetCapturedStdout();
  // rfind with position 0 tests for a prefix. The vertex list after it is left open, and the index
  // is looked for separately.
  EXPECT_EQ(out.rfind("cell already exists in do_edge_swap!\nends: 0 1 verts:", 0), 0u) << out;
  EXPECT_NE(out.find(" index: 0\n"), std::string::npos);
  for (int k = 0; k < f.n_tets; ++k) {
    for (int i = 0; i < 4; ++i) EXPECT_EQ(f.tets[k]->vert(i), nodes[k][i]);
    EXPECT_EQ(f.tets[k]->number(), numbers[k]);
    EXPECT_EQ(f.tets[k]->id(), 7);
  }
  EXPECT_EQ(g.m.n_elements(TETRA_4), 5);
  EXPECT_EQ(dup->number(), 50);
}

TEST(EdgeSwap, TrianglePairFlipsUnlessItFolds) {
  smoother_mesh m;
  auto v = [&](double x, double y, double z) {
    base_vertex* p = m.new_vertex();
    p->set_position(vec3(x, y, z));
    return p;
  };
  base_vertex* a = v(0, 0, 0);
  base_vertex* b = v(2, 0, 0);
  base_vertex* p = v(1, 1, 0);
  base_vertex* q = v(1, -1, 0.1);
  element* t0 = m.new_element(TRI_3);
  element* t1 = m.new_element(TRI_3);
  base_vertex* n0[3] = {p, a, b};
  base_vertex* n1[3] = {q, b, a};
  t0->connect(n0, 0, 3);
  t1->connect(n1, 1, 4);
  element* tris[2] = {t0, t1};
  base_vertex* ends[2] = {a, b};
  // With no tetrahedra, the ring and tetrahedron arrays may be null. Afterwards the second
  // triangle carries id 3, that of the first, instead of its own 4.
  EXPECT_EQ(do_edge_swap(0, 0, 0, ends, nullptr, nullptr, 2, tris, &m, 0, 0), 1);
  EXPECT_TRUE(t0->has_edge(p, q));
  EXPECT_EQ(t1->id(), 3);
  // A folded pair (both apexes on one side): refused without push, accepted with it since the
  // flip unfolds it.
  base_vertex* r = v(1, 0.5, 0);
  element* u0 = m.new_element(TRI_3);
  element* u1 = m.new_element(TRI_3);
  base_vertex* k0[3] = {p, a, b};
  base_vertex* k1[3] = {r, b, a};
  // The flipped pair is disconnected so that only the folded one is left in the mesh.
  t0->disconnect(0);
  t1->disconnect(0);
  u0->connect(k0, 2, 3);
  u1->connect(k1, 3, 3);
  element* pair[2] = {u0, u1};
  // The refusal must leave the node order (p, a, b) as it was, which the next two checks sample.
  EXPECT_EQ(swap_triangle_pair(pair, 0), 0);
  EXPECT_EQ(u0->vert(0), p);
  EXPECT_EQ(u0->vert(2), b);
  EXPECT_EQ(swap_triangle_pair(pair, 1), 1);
  EXPECT_TRUE(u0->has_edge(p, r));
}

}  // namespace
}  // namespace gridbrick
