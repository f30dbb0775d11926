#include "smoothing/smoother_mesh/edits/check_remove.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <set>
#include <vector>

#include "geoprim/orient_predicates.h"
#include "geometry/model.h"
#include "geometry/proj_malloc.h"
#include "geometry/projection.h"
#include "geometry/surface.h"
#include "mesh/find_edge_neighbors.h"
#include "smoother_mesh/edits/mesh_validity.h"
#include "smoother_mesh/tet_block_fixture.h"
#include "smoothing/smoother_mesh/edits/boundary_swap.h"
#include "smoothing/smoother_mesh/edits/local_edit.h"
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

// A test that meets a duplicate boundary triangle on the edge deletes it, except on a thread that
// asked its tests to leave the mesh alone (tests running on several threads at once). The rows
// run in order, so the last one also shows that the scope's end restores the deletion.
TEST(CheckRemove, ATestDeletesADuplicateTriangleUnlessAskedToOnlyRead) {
  struct row {
    const char* what;
    bool read_only;
    int triangles_after;
  };
  for (const row& c : {row{"read-only tests keep it", true, 2}, row{"testing deletes it", false, 1}}) {
    SCOPED_TRACE(c.what);
    smoother_mesh m;
    base_vertex* p[3];
    const vec3 at[3] = {vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 1, 0)};
    for (int k = 0; k < 3; ++k) {
      p[k] = m.new_vertex();
      p[k]->set_position(at[k]);
    }
    m.new_element(TRI_3)->connect(p, 0, 1);
    m.new_element(TRI_3)->connect(p, 1, 1);
    auto test = [&] {
      return check_remove(p[0], p[1], REMOVE_SURFACE_ZERO, 1, &m, -1.0f, 0, nullptr, nullptr, nullptr, 0, 0, nullptr,
                          0, 0, 0);
    };
    ::testing::internal::CaptureStdout();
    int answer = -1;
    if (c.read_only) {
      const check_remove_read_only_scope scope;
      answer = test();
    } else {
      answer = test();
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(m.n_elements(TRI_3), c.triangles_after) << out;
  }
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

// An open ring of three tetrahedra around v1 = (0, 0, 0), v2 = (0, 0, h): ring vertices on the
// circle of radius 1 at z = h / 2, at the given angles (degrees).
struct OpenRing {
  smoother_mesh m;
  std::vector<base_vertex*> all;
  base_vertex* ends[2];
  base_vertex* ring[4];
  element* tets[3];
  base_vertex* v(double x, double y, double z) {
    base_vertex* p = m.new_vertex();
    p->set_number(int(all.size()));
    p->set_position(vec3(x, y, z));
    all.push_back(p);
    return p;
  }
  OpenRing(const double (&degrees)[4], double h, int family2 = 1) {
    ends[0] = v(0, 0, 0);
    ends[1] = v(0, 0, h);
    for (int k = 0; k < 4; ++k) ring[k] = v(std::cos(degrees[k] * M_PI / 180), std::sin(degrees[k] * M_PI / 180), h / 2);
    for (int k = 0; k < 3; ++k) {
      base_vertex* nd[4] = {ends[0], ends[1], ring[k], ring[k + 1]};
      if (test::signed_volume6(nd) < 0) std::swap(nd[2], nd[3]);
      tets[k] = m.new_element(TETRA_4);
      tets[k]->connect(nd, 10 + k, k == 2 ? family2 : 1);
    }
  }
  double volume() {
    double sum = 0;
    for (element* t : test::elements_of(m, TETRA_4)) sum += test::signed_volume6(t) / 6;
    return sum;
  }
};

TEST(OpenRingInsertion, AnInnerPointMakesEightPositiveTetrahedraOfTheSameVolume) {
  // Past half a turn the cavity's two sides must be turned toward their own tetrahedra: turned
  // toward the ring's far vertex (as the fan of 300 degrees would have it) the point lies
  // outside and the eight overlap.
  for (const double span : {180.0, 240.0, 300.0}) {
    const double deg[4] = {0, span / 3, 2 * span / 3, span};
    OpenRing g(deg, 1.0);
    const double volume = g.volume();
    EXPECT_EQ(insert_point_in_open_ring(g.ends, 3, g.tets, g.ring, &g.m), 1) << span;
    EXPECT_EQ(g.m.n_elements(TETRA_4), 8);
    EXPECT_EQ(g.m.n_vertices(), 7);
    EXPECT_NEAR(g.volume(), volume, 1e-6 * volume);
    std::vector<base_vertex*> verts = g.all;
    for (element* t : test::elements_of(g.m, TETRA_4))
      for (int i = 0; i < 4; ++i)
        if (std::find(verts.begin(), verts.end(), t->vert(i)) == verts.end()) verts.push_back(t->vert(i));
    EXPECT_EQ(test::validity(g.m, verts), "") << span;
    // The reused elements kept their numbers; the edge now has an open ring of two.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(g.tets[k]->number(), 10 + k);
    element* around[MAX_TETS];
    base_vertex* r[MAX_TETS + 1];
    int n_others = 0, open = 0, err = 0;
    EXPECT_EQ(find_edge_neighbors(g.ends[0], g.ends[1], MAX_TETS, around, r, &n_others, nullptr, &open, &err), 2);
    EXPECT_EQ(open, 1);
  }
}

TEST(OpenRingInsertion, MixedFamiliesAndFlatCavitiesAreRefusedUntouched) {
  const double deg[4] = {0, 60, 120, 180};
  OpenRing mixed(deg, 1.0, 2);
  auto before = test::snapshot(mixed.m);
  EXPECT_EQ(insert_point_in_open_ring(mixed.ends, 3, mixed.tets, mixed.ring, &mixed.m), 0);
  EXPECT_EQ(test::snapshot(mixed.m), before);
  EXPECT_EQ(mixed.m.n_vertices(), 6);
  // A ring vertex on the line of the edge's other end and the next one: a cavity face of no area.
  OpenRing flat(deg, 1.0);
  flat.ring[2]->set_position(vec3(2 * std::cos(M_PI / 3), 2 * std::sin(M_PI / 3), 1.0));
  before = test::snapshot(flat.m);
  EXPECT_EQ(insert_point_in_open_ring(flat.ends, 3, flat.tets, flat.ring, &flat.m), 0);
  EXPECT_EQ(test::snapshot(flat.m), before);
  OpenRing four(deg, 1.0);
  EXPECT_EQ(insert_point_in_open_ring(four.ends, 2, four.tets, four.ring, &four.m), 0);
}

int g_after_edits = 0;
void count_after_edit(void*, unstruct_mesh&, element* const*, int) { ++g_after_edits; }

TEST(OpenRingInsertion, ARemovalThroughAnInsertedPointThatDoesNotPayIsUndone) {
  // Rings the plain removal cannot improve. In the first, removing the edge once the point is
  // in raises nothing; in the second it would count as done while the worst tetrahedron falls
  // from 0.57 to 0.09. Both come back exactly.
  struct Case {
    double h, span;
  };
  for (Case c : {Case{2.0, 180.0}, Case{2.0, 185.0}}) {
    const double deg[4] = {0, c.span / 3, 2 * c.span / 3, c.span};
    for (int mode = 0; mode < 3; ++mode) {  // remove, only test, remove without insertion
      OpenRing g(deg, c.h);
      edit_hooks hooks;
      hooks.after_edit = &count_after_edit;
      ASSERT_EQ(add_edit_observer(g.m.observers(), &hooks), 0);
      g_after_edits = 0;
      auto before = test::snapshot(g.m);
      const int flags = REMOVE_TRY_NEIGHBOURS | (mode == 2 ? REMOVE_NO_INSERT : 0);
      EXPECT_EQ(check_remove(g.ends[0], g.ends[1], flags, 1, &g.m, -1.0f, 0, nullptr, nullptr, nullptr, 0,
                             mode == 1 ? 0 : 1, nullptr, 0, 0, 0),
                0);
      EXPECT_EQ(test::snapshot(g.m), before);
      EXPECT_EQ(g.m.n_vertices(), 6);
      // Inserted, removed (in the second case) and undone; or never touched.
      EXPECT_EQ(g_after_edits, mode == 0 ? (c.span == 180.0 ? 2 : 3) : 0) << c.span << " " << mode;
      remove_edit_observer(g.m.observers(), &hooks);
    }
  }
}

// The model is the square [-2, 2]^2 of the plane z = 0. A boundary edge v1 = (0, -0.5, zv),
// v2 = (0, 0.5, zv) with the triangles to the apexes (-0.5, 0, za) and (0.5, 0, za) on top of two
// tetrahedra down to (0, 0, -1).
class SurfaceDistance : public ::testing::Test {
 protected:
  void SetUp() override {
    pj_delete_model(0);
    (void)pj_model_ensure();
    const float pts[12] = {-2, -2, 0, 2, -2, 0, 2, 2, 0, -2, 2, 0};
    const int tris[6] = {0, 1, 2, 0, 2, 3};
    auto* p = static_cast<float*>(proj_malloc(sizeof pts));
    std::memcpy(p, pts, sizeof pts);
    auto* t = static_cast<int*>(proj_malloc(sizeof tris));
    std::memcpy(t, tris, sizeof tris);
    unstruct_surface* made[1];
    ASSERT_EQ(make_unstruct_surfaces(2, t, 4, p, nullptr, -1, made, 1), 1);
    ASSERT_GE(pj_add_surface(made[0], "plane", -1, 0), 0);
  }
  void TearDown() override { pj_delete_model(0); }

  struct Edge {
    smoother_mesh m;
    base_vertex *v1, *v2, *a0, *a1;
    base_vertex* v(double x, double y, double z) {
      base_vertex* p = m.new_vertex();
      p->set_position(vec3(x, y, z));
      p->set_dim(2);
      return p;
    }
    Edge(double zv, double za) {
      v1 = v(0, -0.5, zv);
      v2 = v(0, 0.5, zv);
      a0 = v(-0.5, 0, za);
      a1 = v(0.5, 0, za);
      base_vertex* b = v(0, 0, -1);
      b->set_dim(3);
      for (base_vertex* a : {a0, a1}) {
        base_vertex* nd[4] = {v1, v2, a, b};
        if (test::signed_volume6(nd) < 0) std::swap(nd[2], nd[3]);
        m.new_element(TETRA_4)->connect(nd, 0, 1);
        base_vertex* tri[3] = {v1, v2, a};
        m.new_element(TRI_3)->connect(tri, 0, 1);
      }
    }
    int remove(int flags, float deviation = -1.0f, int verbose = 0) {
      return check_remove(v1, v2, flags, 1, &m, 0.0f, 0, nullptr, nullptr, nullptr, verbose, 0, nullptr, 0,
                          deviation, 0);
    }
  };
};

TEST_F(SurfaceDistance, AnEdgeIsSwappedOnlyToComeCloserToTheGeometry) {
  // Off the plane by 0.2 with apexes on it: the new edge lies on the geometry.
  EXPECT_EQ(Edge(-0.2, 0.0).remove(REMOVE_SURFACE_GEOMETRY), 1);
  // The edge follows the geometry already (0.02 from it, below 5 % of its length).
  EXPECT_EQ(Edge(-0.02, 0.0).remove(REMOVE_SURFACE_GEOMETRY), 0);
  // The new edge would lie farther off than the old one.
  EXPECT_EQ(Edge(-0.2, -0.3).remove(REMOVE_SURFACE_GEOMETRY), 0);
  // Without a model nothing can be judged.
  pj_delete_model(0);
  EXPECT_EQ(Edge(-0.2, 0.0).remove(REMOVE_SURFACE_GEOMETRY), 0);
}

TEST_F(SurfaceDistance, DeviationModeNamesEachOfItsFourDecisions) {
  struct Case {
    double zv, za;
    const char* message;
    int want;
  };
  const int flags = REMOVE_SURFACE | REMOVE_DEVIATION;
  for (const Case& c : {Case{-0.05, -0.1, "within 20 percent of deviation\n", 0},
                        Case{-0.2, -0.3, "reject (0.3 > 1.2 * 0.2, len = 1)\n", 0},
                        Case{-0.2, 0.0, "push (0 < 0.8 * 0.2, len = 1)\n", 1},
                        Case{-0.2, -0.21, "within 20 percent of change\n", 0}}) {
    Edge e(c.zv, c.za);
    ::testing::internal::CaptureStdout();
    const int got = e.remove(flags, -1.0f, 2);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.substr(0, std::string(c.message).size()), c.message) << out;
    // The quality fallback keeps triangles that beat their replacements.
    if (c.want) {
      EXPECT_EQ(got, 1);
    }
  }
}


// Two copies of the ring of three around a cutting edge, the second shifted by 10 in x, every
// vertex the periodic twin of its copy.
struct PeriodicRings {
  smoother_mesh m;
  base_vertex* e[2][2];
  base_vertex* r[2][3];
  base_vertex* at(double x, double y, double z) {
    base_vertex* p = m.new_vertex();
    p->set_position(vec3(x, y, z));
    return p;
  }
  element* tet(base_vertex* a, base_vertex* b, base_vertex* c, base_vertex* d) {
    base_vertex* nd[4] = {a, b, c, d};
    if (test::signed_volume6(nd) < 0) std::swap(nd[2], nd[3]);
    element* t = m.new_element(TETRA_4);
    t->connect(nd, t->number(), 1);
    return t;
  }
  PeriodicRings() {
    const double rad = 1.0 / std::sqrt(3.0), h = std::sqrt(2.0 / 3.0);
    for (int u = 0; u < 2; ++u) {
      e[u][0] = at(10.0 * u, 0, -h);
      e[u][1] = at(10.0 * u, 0, h);
      for (int k = 0; k < 3; ++k)
        r[u][k] = at(10.0 * u + rad * std::cos(2 * M_PI * k / 3), rad * std::sin(2 * M_PI * k / 3), 0);
      for (int k = 0; k < 3; ++k) tet(e[u][0], e[u][1], r[u][k], r[u][(k + 1) % 3]);
    }
    auto twin = [](base_vertex* a, base_vertex* b) {
      a->set_ptwin(b);
      b->set_ptwin(a);
    };
    for (int i = 0; i < 2; ++i) twin(e[0][i], e[1][i]);
    for (int k = 0; k < 3; ++k) twin(r[0][k], r[1][k]);
  }
  bool has_edge(int u) { return find_shared_element(e[u][0], e[u][1], TETRA_4) != nullptr; }
};

TEST(CheckRemove, APeriodicEdgeGoesWithItsCopy) {
  PeriodicRings g;
  EXPECT_EQ(check_remove(g.e[0][0], g.e[0][1], 0, 1, &g.m, 1.0f, 0, nullptr, nullptr, nullptr, 0, 0, nullptr, 0, 0, 0),
            1);
  EXPECT_EQ(g.m.n_elements(TETRA_4), 6);
  EXPECT_EQ(check_remove(g.e[0][0], g.e[0][1], 0, 1, &g.m, 1.0f, 0, nullptr, nullptr, nullptr, 0, 1, nullptr, 0, 0, 0),
            1);
  EXPECT_FALSE(g.has_edge(0));
  EXPECT_FALSE(g.has_edge(1));
  EXPECT_EQ(g.m.n_elements(TETRA_4), 4);
}

TEST(CheckRemove, APeriodicEdgeStaysWhenItsCopyCannotGo) {
  PeriodicRings g;
  // A tetrahedron already where the copy's swap would put one of its new ones.
  g.tet(g.r[1][0], g.r[1][1], g.r[1][2], g.e[1][0]);
  const auto before = test::snapshot(g.m);
  EXPECT_EQ(check_remove(g.e[0][0], g.e[0][1], 0, 1, &g.m, 1.0f, 0, nullptr, nullptr, nullptr, 0, 1, nullptr, 0, 0, 0),
            0);
  EXPECT_TRUE(g.has_edge(0));
  EXPECT_TRUE(g.has_edge(1));
  EXPECT_EQ(test::snapshot(g.m), before);
}

// The ring of n ten-node tetrahedra around (0,0,-h)-(0,0,h), one mid node per edge.
struct Tet10Ring {
  smoother_mesh m;
  base_vertex* v1;
  base_vertex* v2;
  std::vector<base_vertex*> r;
  std::map<std::pair<base_vertex*, base_vertex*>, base_vertex*> mids;
  base_vertex* at(const vec3& p) {
    base_vertex* x = m.new_vertex();
    x->set_position(p);
    return x;
  }
  base_vertex* mid(base_vertex* a, base_vertex* b) {
    auto key = std::minmax(a, b);
    auto it = mids.find(key);
    if (it != mids.end()) return it->second;
    return mids[key] = at((a->position() + b->position()) * 0.5);
  }
  Tet10Ring(int n, double h, double sx) {
    v1 = at(vec3(0, 0, -h));
    v2 = at(vec3(0, 0, h));
    for (int k = 0; k < n; ++k) r.push_back(at(vec3(sx * std::cos(2 * M_PI * k / n), std::sin(2 * M_PI * k / n), 0)));
    for (int k = 0; k < n; ++k) {
      base_vertex* c[4] = {v1, v2, r[std::size_t(k)], r[std::size_t((k + 1) % n)]};
      if (test::signed_volume6(c) < 0) std::swap(c[2], c[3]);
      base_vertex* all[10] = {c[0],
                              c[1],
                              c[2],
                              c[3],
                              mid(c[0], c[1]),
                              mid(c[1], c[2]),
                              mid(c[0], c[2]),
                              mid(c[0], c[3]),
                              mid(c[1], c[3]),
                              mid(c[2], c[3])};
      m.new_element(TETRA_10)->connect(all, k, 1);
    }
  }
  // Every ten-node tetrahedron positive, each mid node at the middle of its corners, and one mid
  // node per edge.
  std::string check() {
    static constexpr int pairs[6][3] = {{0, 1, 4}, {1, 2, 5}, {0, 2, 6}, {0, 3, 7}, {1, 3, 8}, {2, 3, 9}};
    std::map<std::pair<base_vertex*, base_vertex*>, base_vertex*> seen;
    for (element* e : test::elements_of(m, TETRA_10)) {
      base_vertex* c[4] = {e->vert(0), e->vert(1), e->vert(2), e->vert(3)};
      if (test::signed_volume6(c) <= 0) return "not positive";
      for (const auto& p : pairs) {
        const vec3 want = (c[p[0]]->position() + c[p[1]]->position()) * 0.5;
        if ((e->vert(p[2])->position() - want).length() > 1e-12) return "mid node off its edge";
        auto key = std::minmax(c[p[0]], c[p[1]]);
        auto [it, fresh] = seen.emplace(key, e->vert(p[2]));
        if (!fresh && it->second != e->vert(p[2])) return "two mid nodes on one edge";
      }
    }
    return "";
  }
};

TEST(CheckRemove, ARingOfTenNodeTetrahedraIsSwappedWithItsMidNodes) {
  struct Case {
    int n;
    double h, sx;
    int after;
  };
  // Three become two (no new edge: the old mid node goes); four around a long edge over a narrow
  // rhombus become four around the short diagonal, which takes the old mid node.
  for (const Case& k : {Case{3, std::sqrt(2.0), 1.0, 2}, Case{4, 1.0, 0.4, 4}}) {
    Tet10Ring g(k.n, k.h, k.sx);
    const int vertices = g.m.n_vertices();
    EXPECT_EQ(check_remove(g.v1, g.v2, 0, 1, &g.m, 1.0f, 0, nullptr, nullptr, nullptr, 0, 1, nullptr, 0, 0, 0), 1)
        << k.n;
    EXPECT_EQ(g.m.n_elements(TETRA_10), k.after) << k.n;
    EXPECT_EQ(g.m.n_elements(TETRA_4), 0);
    EXPECT_EQ(g.check(), "") << k.n;
    EXPECT_EQ(g.m.n_vertices(), k.n == 3 ? vertices - 1 : vertices) << k.n;
    EXPECT_EQ(find_mid_node(g.v1, g.v2), nullptr);
  }
}

}  // namespace
}  // namespace gridbrick

namespace gridbrick {
namespace {

// A jittered block of split hexahedra in a smoother mesh, and its edges by vertex.
struct JitteredBlock {
  test::tet_block b;
  smoother_mesh m;
  std::vector<base_vertex*> v;
  std::vector<std::pair<int, int>> edges;
  JitteredBlock(int n, double jitter, unsigned seed) : b(n, jitter, seed) {
    for (const vec3& p : b.pts) {
      v.push_back(m.new_vertex());
      v.back()->set_position(p);
    }
    for (int t = 0; t < b.n_tets(); ++t) {
      base_vertex* q[4];
      int* ids = &b.tets[std::size_t(4 * t)];
      for (int i = 0; i < 4; ++i) q[i] = v[std::size_t(ids[i])];
      m.new_element(TETRA_4)->connect(q, t, 1);
      for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j) edges.emplace_back(std::min(ids[i], ids[j]), std::max(ids[i], ids[j]));
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  }
};

// With the default rating the removal rates its rings and fans inline from the points; it must
// swap exactly what rating every tetrahedron through the ops swaps: the same answers, the same
// meshes, over a sweep of every edge of jittered blocks (nested removals included).
TEST(CheckRemove, TheDefaultRatingSwapsAsTheRatingThroughTheOps) {
  struct sweep_case {
    double jitter;
    unsigned seed;
    int depth;
    float min_quality;
  };
  const sweep_case cases[] = {{0.15, 4, 1, -1.0f}, {0.3, 8, 3, -1.0f}, {0.35, 2, 2, 0.2f}};
  for (const sweep_case& c : cases) {
    SCOPED_TRACE(c.seed);
    JitteredBlock fast(4, c.jitter, c.seed), slow(4, c.jitter, c.seed);
    tet_quality_ops through_call;
    through_call.tet_quality = &test::rating_by_call;
    int swapped = 0;
    for (const auto& [a, b] : fast.edges) {
      const std::size_t x = std::size_t(a), y = std::size_t(b);
      const int r = check_remove(fast.v[x], fast.v[y], 0, c.depth, &fast.m, c.min_quality, 0, nullptr, nullptr,
                                 nullptr, 0, 1, nullptr, 0, 0, 0);
      ASSERT_EQ(r, check_remove(slow.v[x], slow.v[y], 0, c.depth, &slow.m, c.min_quality, 0, nullptr, nullptr,
                                nullptr, 0, 1, &through_call, 0, 0, 0))
          << a << " " << b;
      swapped += r;
    }
    EXPECT_GT(swapped, 0);
    EXPECT_EQ(test::element_positions(fast.m), test::element_positions(slow.m));
    EXPECT_EQ(test::validity(fast.m, fast.v), "");
  }
}

// A fan that can no longer be chosen is left at its first tetrahedron that says so, a test ends at
// the first fan that is taken, and ring ratings are remembered while no vertex moves. A protected
// vertex that lies on no ring changes no choice but takes every call through the search of every
// fan in full, without that memory: both must answer and swap exactly alike, tests under a
// read-only scope and removals with or without a fixed-points scope, over sweeps of every edge of
// jittered blocks (nested removals included).
TEST(CheckRemove, ShortenedFanSearchAndRememberedRatingsSwapAsTheFullSearch) {
  struct sweep_case {
    double jitter;
    unsigned seed;
    int depth;
    float min_quality;
    bool fixed_points;
  };
  const sweep_case cases[] = {
      {0.3, 8, 2, -1.0f, false}, {0.3, 8, 2, -1.0f, true}, {0.4, 5, 3, -1.0f, true}, {0.35, 2, 1, 0.2f, true}};
  smoother_mesh elsewhere;
  base_vertex* const outside[1] = {elsewhere.new_vertex()};
  for (const sweep_case& c : cases) {
    SCOPED_TRACE(c.seed);
    JitteredBlock fast(4, c.jitter, c.seed), full(4, c.jitter, c.seed);
    auto ask = [&](JitteredBlock& g, const std::pair<int, int>& e, int n_protected, int doit) {
      return check_remove(g.v[std::size_t(e.first)], g.v[std::size_t(e.second)], 0, c.depth, &g.m, c.min_quality,
                          n_protected, outside, nullptr, nullptr, 0, doit, nullptr, 0, 0, 0);
    };
    int removable = 0;
    {
      const check_remove_read_only_scope read_only;
      for (const auto& e : fast.edges) {
        const int r = ask(fast, e, 0, 0);
        ASSERT_EQ(r, ask(full, e, 1, 0)) << e.first << " " << e.second;
        removable += r;
      }
    }
    int swapped = 0;
    {
      std::optional<check_remove_fixed_points_scope> fixed_points;
      if (c.fixed_points) fixed_points.emplace();
      for (const auto& e : fast.edges) {
        const int r = ask(fast, e, 0, 1);
        ASSERT_EQ(r, ask(full, e, 1, 1)) << e.first << " " << e.second;
        swapped += r;
      }
    }
    EXPECT_GT(removable, 0);
    EXPECT_GT(swapped, 0);
    EXPECT_EQ(test::element_positions(fast.m), test::element_positions(full.m));
    EXPECT_EQ(test::validity(fast.m, fast.v), "");
  }
}

}  // namespace
}  // namespace gridbrick
