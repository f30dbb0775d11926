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

namespace gridbrick {
namespace {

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
    std::map<std::array<int, 3>, std::array<int, 3>> once;
    for (int t = 0; t < b.n_tets(); ++t)
      for (int f = 0; f < 4; ++f) {
        std::array<int, 3> face{b.tets[std::size_t(4 * t + (f + 1) % 4)], b.tets[std::size_t(4 * t + (f + 2) % 4)],
                                b.tets[std::size_t(4 * t + (f + 3) % 4)]};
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
  int count = 16;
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
    element* start = test::elements_of(k.m, TETRA_4).front();
    vec3 c;
    element_centroid(start, c, 1);
    base_vertex* got[1001];
    int count = 1000;
    const int r = insert_vertex_d(p, c.pt, 3, start, 0, 1e-3, &k.m, &count, got, 1e-4, 0);
    if (r == 1) {
      ++inserted;
      all.push_back(got[count - 1]);
    }
  }
  EXPECT_GT(inserted, 40);
  EXPECT_EQ(test::validity(k.m, all), "");
  EXPECT_NEAR(k.volume(), volume, 1e-9);
}

TEST(VertexInsertion, APeriodicFaceRefusalCreatesAndLinksNothing) {
  One o;
  // The face's three nodes are periodic, but the model has no periodic transform.
  base_vertex* twins[3];
  for (int i = 0; i < 3; ++i) {
    vec3 p;
    o.v[std::size_t(i)]->get_double(p);
    twins[i] = o.point(p + vec3(10, 0, 0));
    o.v[std::size_t(i)]->set_ptwin(twins[i]);
    twins[i]->set_ptwin(o.v[std::size_t(i)]);
  }
  base_vertex* p = o.point(vec3(1.0 / 3, 1.0 / 3, -1.0 / 3));
  const int before = o.m.n_vertices();
  const auto shot = test::snapshot(o.m);
  EXPECT_EQ(insert_vertex_in_tetra(p, o.t, &o.m, 0, 0, 0.0, 0), 0);
  EXPECT_EQ(o.m.n_vertices(), before);
  EXPECT_EQ(p->ptwin(), nullptr);
  EXPECT_EQ(test::snapshot(o.m), shot);
}

}  // namespace
}  // namespace gridbrick
