// Elements around an edge and the ring of tetrahedra around it.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "mesh/find_edge_neighbors.h"
#include "mesh_test_util.h"

namespace gridbrick {
namespace {

using namespace testing_mesh;

struct edge_fan {
  std_mesh m;
  base_vertex* p = nullptr;
  base_vertex* q = nullptr;
  std::vector<base_vertex*> w;

  // n tetrahedra around the z axis edge; span the fraction of the full turn they cover.
  edge_fan(int n, bool closed, double z_offset = 0.0) {
    p = add_vertex(m, 0, 0, -1);
    q = add_vertex(m, 0, 0, 1);
    add_fan(n, closed, 0.0, z_offset);
  }
  void add_fan(int n, bool closed, double start, double z) {
    int nw = closed ? n : n + 1;
    double span = closed ? 2 * M_PI : M_PI * 0.9;
    std::vector<base_vertex*> ring;
    for (int k = 0; k < nw; ++k) {
      double a = start + span * k / n;
      ring.push_back(add_vertex(m, std::cos(a), std::sin(a), z));
    }
    for (int k = 0; k < n; ++k) {
      element* t = add_element(m, TETRA_4, {p, q, ring[std::size_t(k)], ring[std::size_t((k + 1) % nw)]});
      (void)t->fix_orientation(1);
    }
    w.insert(w.end(), ring.begin(), ring.end());
  }
};

int shared_nodes(const element* a, const element* b) {
  int n = 0;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      if (a->vert(i) == b->vert(j)) ++n;
  return n;
}

TEST(EdgeNeighbors, ClosedRingOfSix) {
  edge_fan f(6, true);
  element* tets[10];
  base_vertex* ring[11];
  int n_others = -1, open = -1, error = -1;
  int n = find_edge_neighbors(f.p, f.q, 10, tets, ring, &n_others, nullptr, &open, &error);
  ASSERT_EQ(n, 6);
  EXPECT_EQ(open, 0);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(n_others, 0);
  EXPECT_EQ(std::set<base_vertex*>(ring, ring + 6), std::set<base_vertex*>(f.w.begin(), f.w.end()));
  EXPECT_EQ(ring[6], nullptr);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(shared_nodes(tets[k], tets[(k + 1) % 6]), 3);
}

TEST(EdgeNeighbors, OpenRingOfThree) {
  edge_fan f(3, false);
  element* tets[10];
  base_vertex* ring[11];
  int n_others = 0, open = -1;
  int n = find_edge_neighbors(f.p, f.q, 10, tets, ring, &n_others, nullptr, &open, nullptr);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(open, 1);
  EXPECT_EQ(std::set<base_vertex*>(ring, ring + 4), std::set<base_vertex*>(f.w.begin(), f.w.end()));
  EXPECT_EQ(ring[4], nullptr);
  // The ends are the vertices of the two boundary faces.
  EXPECT_TRUE((ring[0] == f.w[0] && ring[3] == f.w[3]) || (ring[0] == f.w[3] && ring[3] == f.w[0]));
}

TEST(EdgeNeighbors, TwoFansOnOneEdgeFormNoSingleRing) {
  edge_fan f(2, false);
  f.add_fan(2, false, M_PI * 1.1, 0.0);
  element* tets[10];
  base_vertex* ring[11];
  int n_others = 0, open = -1;
  int n = find_edge_neighbors(f.p, f.q, 10, tets, ring, &n_others, nullptr, &open, nullptr);
  ASSERT_EQ(n, 4);
  EXPECT_EQ(open, 2);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(ring[k], nullptr);
  element* listed[10];
  EXPECT_EQ(find_edge_neighbors(f.p, f.q, 10, listed, nullptr, &n_others, nullptr, &open, nullptr), 4);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(tets[k], listed[k]);  // p's list order
}

TEST(EdgeNeighbors, MoreThanTwoHundredTetrahedraIsAnError) {
  edge_fan f(201, true);
  element* tets[MAX_TETS];
  int n_others = 0, open = 0, error = 0;
  ::testing::internal::CaptureStdout();
  int n = find_edge_neighbors(f.p, f.q, 500, tets, nullptr, &n_others, nullptr, &open, &error);
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("too many tets in find_edge_neighbors"), std::string::npos);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(error, 1);
}

TEST(EdgeNeighbors, OtherElementsAndEdgeElements) {
  std_mesh m;
  auto v = lattice(m, 1, 1, 1);
  element* hex = add_element(m, HEXA_8, v);
  element* tri = add_element(m, TRI_3, {v[0], v[3], v[1]});
  element* others[10];
  int n_others = 0, open = 0;
  EXPECT_EQ(find_edge_neighbors(v[0], v[3], 10, nullptr, nullptr, &n_others, others, &open, nullptr), 0);
  ASSERT_EQ(n_others, 2);
  EXPECT_EQ(std::set<element*>(others, others + 2), (std::set<element*>{hex, tri}));
  element* out[10];
  ASSERT_EQ(find_edge_elements(v[0], v[3], out, 10), 1);
  EXPECT_EQ(out[0], tri);
  EXPECT_EQ(find_edge_neighbors(v[0], v[0], 10, nullptr, nullptr, &n_others, others, &open, nullptr), 0);
  EXPECT_EQ(n_others, 0);
  EXPECT_EQ(find_edge_bar(v[0], v[1]), nullptr);
  element* bar = add_element(m, BAR_2, {v[1], v[0]});
  EXPECT_EQ(find_edge_bar(v[0], v[1]), bar);
}

// One walk of p's list serves several edges from p: each edge gets what its own search finds, in
// the same order, and the same error; the messages come in the order of the edges. With a small
// limit the searches of the crowded edges stop.
TEST(EdgeNeighbors, AFanWalkFindsWhatEachEdgeSearchFinds) {
  edge_fan f(6, true);
  element* tri = add_element(f.m, TRI_3, {f.p, f.q, f.w[0]});
  element* bar = add_element(f.m, BAR_2, {f.w[1], f.p});
  ASSERT_TRUE(tri && bar);
  struct fan_case {
    const char* name;
    int max;
  } cases[] = {{"room for all", 10}, {"one tetrahedron per edge", 1}, {"two per edge", 2}};
  base_vertex* ends[3] = {f.q, f.w[1], f.p};
  for (const fan_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string apart;
    edge_fan_elements one[3];
    for (int k = 0; k < 3; ++k) {
      ::testing::internal::CaptureStdout();
      one[k].n_tets = find_edge_neighbors(f.p, ends[k], c.max, one[k].tets, nullptr, &one[k].n_others, one[k].others,
                                          nullptr, &one[k].error);
      apart += ::testing::internal::GetCapturedStdout();
    }
    edge_fan_elements fan[3];
    ::testing::internal::CaptureStdout();
    find_edge_fan(f.p, ends, 3, c.max, fan);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), apart);
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(fan[k].error, one[k].error);
      if (one[k].error) continue;
      EXPECT_EQ(std::vector<element*>(fan[k].tets, fan[k].tets + fan[k].n_tets),
                std::vector<element*>(one[k].tets, one[k].tets + one[k].n_tets));
      EXPECT_EQ(std::vector<element*>(fan[k].others, fan[k].others + fan[k].n_others),
                std::vector<element*>(one[k].others, one[k].others + one[k].n_others));
    }
  }
  // The edges whose ends are one vertex find nothing; the others find their elements.
  edge_fan_elements fan[3];
  find_edge_fan(f.p, ends, 3, 10, fan);
  EXPECT_EQ(fan[0].n_tets, 6);
  EXPECT_EQ(fan[0].n_others, 1);
  EXPECT_EQ(fan[1].n_tets, 2);
  EXPECT_EQ(fan[1].n_others, 1);
  EXPECT_EQ(fan[2].n_tets + fan[2].n_others + fan[2].error, 0);
}

// The elements on a face, read off its first vertex's list, are those of the usual search (from
// its last vertex), each as often (a tetrahedron holding the last vertex twice comes twice); more
// than the room given answers -1. The walk of a fan gathers a face at p in the search's order.
TEST(EdgeNeighbors, FaceElementsFromAnotherVertexListAreThoseOfTheFaceSearch) {
  edge_fan f(6, true);
  element* tri = add_element(f.m, TRI_3, {f.p, f.q, f.w[0]});
  element* doubled = add_element(f.m, TETRA_4, {f.p, f.q, f.w[2], f.w[2]});
  ASSERT_TRUE(tri && doubled);
  struct face_case {
    const char* name;
    base_vertex* face[3];
    int count;  // elements the search finds
  } cases[] = {
      {"two tetrahedra and a triangle", {f.p, f.q, f.w[0]}, 3},
      {"a tetrahedron holding the last vertex twice", {f.p, f.q, f.w[2]}, 4},
      {"an open face", {f.p, f.w[0], f.w[1]}, 1},
      {"no face", {f.p, f.w[0], f.w[3]}, 0},
  };
  for (const face_case& c : cases) {
    SCOPED_TRACE(c.name);
    element* usual[10];
    element* from_first[10];
    const int n = find_incident_elements_triangle(c.face, 10, usual);
    ASSERT_EQ(n, c.count);
    ASSERT_EQ(find_incident_elements_triangle_from_first(c.face, 10, from_first), n);
    EXPECT_EQ(std::multiset<element*>(from_first, from_first + n), std::multiset<element*>(usual, usual + n));
    if (n > 1) {
      EXPECT_EQ(find_incident_elements_triangle_from_first(c.face, n - 1, from_first), -1);
    }
    // The same face with p last, gathered by a fan walk of p's list.
    base_vertex* at_p[3] = {c.face[1], c.face[2], c.face[0]};
    for (int room : {10, 1}) {
      const int m = find_incident_elements_triangle(at_p, room, usual);
      fan_triangle t;
      t.a = at_p[0];
      t.b = at_p[1];
      t.max = room;
      t.out = from_first;
      edge_fan_elements fan[1];
      find_edge_fan(f.p, &f.q, 1, 10, fan, &t);
      EXPECT_EQ(std::vector<element*>(t.out, t.out + t.count), std::vector<element*>(usual, usual + m)) << room;
    }
  }
}

TEST(EdgeNeighbors, VisitNeighborsByFacesAndByEdges) {
  edge_fan f(6, true);
  element* tets[10];
  base_vertex* ring[11];
  int n_others = 0, open = 0;
  (void)find_edge_neighbors(f.p, f.q, 10, tets, ring, &n_others, nullptr, &open, nullptr);
  std::vector<element*> seen;
  auto cb = [](element* nb, base_vertex**, int, void* user) { static_cast<std::vector<element*>*>(user)->push_back(nb); };
  tets[0]->visit_neighbors(cb, &seen, 4, 1);
  EXPECT_EQ(std::set<element*>(seen.begin(), seen.end()), (std::set<element*>{tets[1], tets[5]}));
  seen.clear();
  tets[0]->visit_neighbors(cb, &seen, 4, 0);
  EXPECT_EQ(std::set<element*>(seen.begin(), seen.end()).size(), 5u);  // all others share the axis
}

}  // namespace
}  // namespace gridbrick
