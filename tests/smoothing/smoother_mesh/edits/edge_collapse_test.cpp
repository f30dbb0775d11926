#include "smoothing/smoother_mesh/edits/edge_collapse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geometry/model.h"
#include "mesh/std_mesh.h"
#include "smoother_mesh/edits/mesh_validity.h"
#include "smoother_mesh/tet_block_fixture.h"
#include "smoothing/smoother_mesh/element_selector.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"

namespace gridbrick {
namespace {

using test::snapshot;
using test::validity;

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
  element* tetra(base_vertex* a, base_vertex* b, base_vertex* c, base_vertex* d, int id = 1) {
    base_vertex* nd[4] = {a, b, c, d};
    if (test::signed_volume6(nd) < 0) std::swap(nd[2], nd[3]);
    element* e = m.new_element(TETRA_4);
    e->connect(nd, int(all.size()) * 100 + m.n_elements(TETRA_4), id);
    return e;
  }
  element* add(int type, std::vector<base_vertex*> nodes, int id = 1) {
    element* e = m.new_element(type);
    e->connect(nodes.data(), 1000 + m.n_elements(type), id);
    return e;
  }
  int live_vertices() {
    int n = 0;
    for (base_vertex* p : all) n += p->first() != nullptr;
    return n;
  }
};

// The star of an icosahedron around its centre, the centre split into a and b along a generic
// direction: faces on b's side join b, the others a, and the edges between the two sides make
// the tetrahedra around (a, b).
template <class Mesh>
struct SplitStar : Fixture<Mesh> {
  base_vertex* a;
  base_vertex* b;
  std::vector<element*> at_a, at_b, wedge;
  explicit SplitStar(double offset = 0.1) {
    const double phi = (1 + std::sqrt(5.0)) / 2;
    std::vector<vec3> p;
    for (double s : {-1.0, 1.0})
      for (double t : {-1.0, 1.0}) {
        p.emplace_back(0, s, t * phi);
        p.emplace_back(s, t * phi, 0);
        p.emplace_back(t * phi, 0, s);
      }
    const vec3 d = vec3(1, 0.3, 0.1) * (1 / std::sqrt(1.1));
    a = this->v(-offset * d[0], -offset * d[1], -offset * d[2]);
    b = this->v(offset * d[0], offset * d[1], offset * d[2]);
    std::vector<base_vertex*> s;
    for (const vec3& q : p) s.push_back(this->v(q[0], q[1], q[2], 2));
    auto near = [&](int i, int j) {
      vec3 e = p[i] - p[j];
      return std::fabs(e.dot(e) - 4) < 1e-9;
    };
    const int n = int(p.size());
    std::vector<std::vector<int>> side(n, std::vector<int>(n, -1));  // side of each face seen per edge
    for (int i = 0; i < n; ++i)
      for (int j = i + 1; j < n; ++j)
        for (int k = j + 1; k < n; ++k) {
          if (!near(i, j) || !near(j, k) || !near(i, k)) continue;
          vec3 c = (p[i] + p[j] + p[k]) * (1.0 / 3);
          bool on_b = c.dot(d) > 0;
          (on_b ? at_b : at_a).push_back(this->tetra(on_b ? b : a, s[i], s[j], s[k]));
          for (auto [x, y] : {std::pair{i, j}, std::pair{j, k}, std::pair{i, k}}) {
            if (side[x][y] == -1)
              side[x][y] = on_b;
            else if (side[x][y] != int(on_b))
              wedge.push_back(this->tetra(a, b, s[x], s[y]));
          }
        }
  }
};

template <class Mesh>
class EdgeCollapse : public ::testing::Test {};
using Stores = ::testing::Types<smoother_mesh, std_mesh>;
TYPED_TEST_SUITE(EdgeCollapse, Stores);

TYPED_TEST(EdgeCollapse, TheSplitCentreMergesBackAndTheBallStaysValid) {
  SplitStar<TypeParam> g;
  ASSERT_EQ(validity(g.m, g.all), "");
  ASSERT_EQ(g.at_a.size() + g.at_b.size(), 20u);
  const double volume = test::tetra_volume(g.m);
  const int wedge = int(g.wedge.size());
  collapse_opts o;
  o.doit = 0;
  auto before = snapshot(g.m);
  EXPECT_EQ(check_collapse(g.a, g.b, &g.m, &o, nullptr), g.a);
  EXPECT_EQ(snapshot(g.m), before);
  EXPECT_EQ(check_collapse(g.a, g.a, &g.m, nullptr, nullptr), g.a);
  EXPECT_EQ(snapshot(g.m), before);
  collapse_opts real;
  collapse_pairs pairs;
  base_vertex* k = check_collapse(g.a, g.b, &g.m, &real, &pairs);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(real.n_removed, wedge);
  EXPECT_EQ(g.m.n_elements(TETRA_4), 20);
  EXPECT_EQ(k->first() != nullptr, true);
  ASSERT_EQ(pairs.pairs.size(), 1u);
  EXPECT_EQ(pairs.pairs[0].first, k);
  base_vertex* gone = k == g.a ? g.b : g.a;
  std::erase(g.all, gone);
  EXPECT_EQ(validity(g.m, g.all), "");
  EXPECT_NEAR(test::tetra_volume(g.m), volume, 1e-12 * volume);
}

TYPED_TEST(EdgeCollapse, KeepFirstAndFrozenSides) {
  {
    SplitStar<TypeParam> g;
    collapse_opts o;
    o.flags |= FORCE_KEEP_FIRST;
    vec3 pb;
    g.b->get_double(pb);
    EXPECT_EQ(check_collapse(g.b, g.a, &g.m, &o, nullptr), g.b);
    vec3 now;
    g.b->get_double(now);
    EXPECT_EQ(now[0], pb[0]);
    EXPECT_EQ(g.a->first(), nullptr);
  }
  {
    // A frozen element at the second vertex: refused unless the second vertex is kept.
    SplitStar<TypeParam> g;
    g.at_b[0]->add_app_data(new app_data(APP_DATA_IMMUTABLE));
    auto before = snapshot(g.m);
    collapse_opts o;
    EXPECT_EQ(check_collapse(g.a, g.b, &g.m, &o, nullptr), nullptr);
    EXPECT_EQ(snapshot(g.m), before);
    o.which_pos = 1;
    EXPECT_EQ(check_collapse(g.a, g.b, &g.m, &o, nullptr), g.b);
    delete g.at_b[0]->remove_app_data(APP_DATA_IMMUTABLE);
  }
  {
    // A frozen element at the first vertex: only onto the first vertex's position.
    SplitStar<TypeParam> g;
    g.at_a[0]->add_app_data(new app_data(APP_DATA_IMMUTABLE));
    vec3 pa;
    g.a->get_double(pa);
    collapse_opts o;
    EXPECT_EQ(check_collapse(g.a, g.b, &g.m, &o, nullptr), g.a);
    vec3 now;
    g.a->get_double(now);
    EXPECT_EQ(now[1], pa[1]);
    delete g.at_a[0]->remove_app_data(APP_DATA_IMMUTABLE);
  }
}

TYPED_TEST(EdgeCollapse, AVertexTheSelectorHoldsIsNeitherMovedNorRemoved) {
  {
    // Held second vertex: refused unless it is the one kept.
    SplitStar<TypeParam> g;
    element_selector held;
    const base_vertex* b = g.b;
    held.freeze_vertices(&b, 1);
    collapse_opts o;
    o.selector = &held;
    auto before = snapshot(g.m);
    EXPECT_EQ(check_collapse(g.a, g.b, &g.m, &o, nullptr), nullptr);
    EXPECT_EQ(snapshot(g.m), before);
    vec3 pb;
    g.b->get_double(pb);
    o.which_pos = 1;
    EXPECT_EQ(check_collapse(g.a, g.b, &g.m, &o, nullptr), g.b);
    vec3 now;
    g.b->get_double(now);
    EXPECT_EQ(now.dist(pb), 0.0);
  }
  {
    // Both ends held: nothing to do.
    SplitStar<TypeParam> g;
    element_selector held;
    const base_vertex* both[2] = {g.a, g.b};
    held.freeze_vertices(both, 2);
    collapse_opts o;
    o.selector = &held;
    auto before = snapshot(g.m);
    EXPECT_EQ(check_collapse(g.a, g.b, &g.m, &o, nullptr), nullptr);
    o.which_pos = 1;
    EXPECT_EQ(check_collapse(g.a, g.b, &g.m, &o, nullptr), nullptr);
    EXPECT_EQ(snapshot(g.m), before);
  }
}

// The edge (a, b) inside a closed ball, b's side bent so that one of b's tetrahedra, (b, r0, r1,
// c), would become (a, r0, r1, c); the ring holds a sliver (r3 and r4 a hair apart), so the
// collapse's rating lets elements near zero through to be rid of it. With c = r0 + r1 that
// tetrahedron would be flat: refused. With c a quarter further out it stays positive: merged.
TYPED_TEST(EdgeCollapse, AMergeThatLeavesATetrahedronFlatIsRefusedBesideASliver) {
  struct row {
    double c_out;
    bool merged;
  };
  for (const row& w : {row{0.0, false}, row{0.25, true}}) {
    SCOPED_TRACE(w.c_out);
    Fixture<TypeParam> g;
    base_vertex* a = g.v(0, 0, 0);
    base_vertex* b = g.v(1, 0, 0);
    base_vertex* left = g.v(-1, 0, 0, 2);
    base_vertex* right = g.v(2, 0, 0, 2);
    base_vertex* r[5] = {g.v(0.5, 1, 0, 2), g.v(0.5, 0, 1, 2), g.v(0.5, -1, 0, 2), g.v(0.5, 0, -1, 2),
                         g.v(0.5, 1e-9, -1, 2)};
    base_vertex* c = g.v(1 + w.c_out, 1, 1, 2);
    for (int i = 0; i < 5; ++i) {
      g.tetra(a, left, r[i], r[(i + 1) % 5]);
      g.tetra(a, b, r[i], r[(i + 1) % 5]);
      if (i > 0) g.tetra(b, r[i], r[(i + 1) % 5], right);
    }
    g.tetra(b, r[0], r[1], c);
    g.tetra(b, r[0], c, right);
    g.tetra(b, c, r[1], right);
    ASSERT_EQ(validity(g.m, g.all), "");
    const auto before = snapshot(g.m);
    collapse_opts o;
    o.flags |= FORCE_KEEP_FIRST;
    EXPECT_EQ(check_collapse(a, b, &g.m, &o, nullptr), w.merged ? a : nullptr);
    if (w.merged) {
      EXPECT_EQ(b->first(), nullptr);
    } else {
      EXPECT_EQ(snapshot(g.m), before);
    }
    std::vector<base_vertex*> live;
    for (base_vertex* x : g.all)
      if (x->first()) live.push_back(x);
    EXPECT_EQ(validity(g.m, live), "");
  }
}

TYPED_TEST(EdgeCollapse, RefusalsLeaveTheMeshAsItWas) {
  SplitStar<TypeParam> g;
  auto before = snapshot(g.m);
  // A vertex and its own periodic twin.
  g.a->set_ptwin(g.b);
  g.b->set_ptwin(g.a);
  EXPECT_EQ(check_collapse(g.a, g.b, &g.m, nullptr, nullptr), nullptr);
  g.a->set_ptwin(nullptr);
  g.b->set_ptwin(nullptr);
  // Zipping asked without a position kind, or with one no candidate has.
  collapse_opts zip;
  zip.zip_prisms = 1;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(check_collapse(g.a, g.b, &g.m, &zip, nullptr), nullptr);
  zip.which_pos = 2;
  zip.flags |= FORCE_KEEP_FIRST;
  EXPECT_EQ(check_collapse(g.a, g.b, &g.m, &zip, nullptr), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "which_pos not set in zip prisms\n"
            "ccopts->which_pos is in conflict with FORCE_KEEP_FIRST\n"
            "no compatible postion in zip prisms\n");
  // An interior-only collapse from a surface vertex; a hexahedron on the edge.
  collapse_opts interior;
  interior.interior_only = 1;
  EXPECT_EQ(check_collapse(g.all[2], g.a, &g.m, &interior, nullptr), nullptr);
  EXPECT_EQ(snapshot(g.m), before);
  base_vertex* x[6];
  for (auto& p : x) p = g.v(9, 9, 9);
  element* hexa = g.add(HEXA_8, {g.a, g.b, x[0], x[1], x[2], x[3], x[4], x[5]});
  EXPECT_EQ(check_collapse(g.a, g.b, &g.m, nullptr, nullptr), nullptr);
  hexa->disconnect(0);
  g.m.free_element(hexa);
  EXPECT_EQ(snapshot(g.m), before);
}

TYPED_TEST(EdgeCollapse, AQuadrilateralOnTheEdgeBecomesATriangle) {
  // A 3 x 3 grid of surface vertices in z = 0, four quadrilaterals (bit-coded corners).
  Fixture<TypeParam> g;
  base_vertex* n[3][3];
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) n[i][j] = g.v(i, j, 0, 2);
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i) g.add(QUAD_4, {n[i][j], n[i + 1][j], n[i][j + 1], n[i + 1][j + 1]}, 7);
  collapse_opts o;
  o.force = 1;
  base_vertex* k = check_collapse(n[1][1], n[2][1], &g.m, &o, nullptr);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(o.n_removed, 2);
  EXPECT_EQ(g.m.n_elements(QUAD_4), 2);
  ASSERT_EQ(g.m.n_elements(TRI_3), 2);
  for (element* t : test::elements_of(g.m, TRI_3)) {
    EXPECT_EQ(t->id(), 7);
    vec3 p[3];
    for (int i = 0; i < 3; ++i) t->vert(i)->get_double(p[i]);
    EXPECT_GT((p[1] - p[0]).cross(p[2] - p[0])[2], 0);  // same side up as the quadrilaterals
  }
}

TYPED_TEST(EdgeCollapse, APyramidOnABaseEdgeBecomesATetrahedron) {
  Fixture<TypeParam> g;
  base_vertex* b[4] = {g.v(0, 0, 0), g.v(1, 0, 0), g.v(1, 1, 0), g.v(0, 1, 0)};
  base_vertex* apex = g.v(0.5, 0.5, 0.7);
  g.add(PYRA_5, {b[0], b[1], b[2], b[3], apex}, 4);
  base_vertex* k = check_collapse(b[0], b[1], &g.m, nullptr, nullptr);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(g.m.n_elements(PYRA_5), 0);
  ASSERT_EQ(g.m.n_elements(TETRA_4), 1);
  element* t = test::elements_of(g.m, TETRA_4)[0];
  EXPECT_EQ(t->id(), 4);
  EXPECT_GT(test::signed_volume6(t), 0);
  // The apex pair is not collapsed to the base.
  Fixture<TypeParam> h;
  base_vertex* c[4] = {h.v(0, 0, 0), h.v(1, 0, 0), h.v(1, 1, 0), h.v(0, 1, 0)};
  base_vertex* top = h.v(0.5, 0.5, 0.7);
  h.add(PYRA_5, {c[0], c[1], c[2], c[3], top});
  auto before = snapshot(h.m);
  EXPECT_EQ(check_collapse(c[0], top, &h.m, nullptr, nullptr), nullptr);
  EXPECT_EQ(snapshot(h.m), before);
}


double perfect(const vec3* const*) { return 1.0; }

TYPED_TEST(EdgeCollapse, TheValenceRuleRefusesAMergeFarFromTwentyFourTetrahedra) {
  // A block of tetrahedra, 24 at every inner vertex; the collapse would leave 36 at the survivor.
  // Every new tetrahedron rates perfect, so only the valence rule can refuse.
  test::tet_block b(4);
  Fixture<TypeParam> g;
  for (const vec3& p : b.pts) g.v(p[0], p[1], p[2]);
  for (int t = 0; t < b.n_tets(); ++t)
    g.tetra(g.all[std::size_t(b.tets[std::size_t(4 * t)])], g.all[std::size_t(b.tets[std::size_t(4 * t + 1)])],
            g.all[std::size_t(b.tets[std::size_t(4 * t + 2)])], g.all[std::size_t(b.tets[std::size_t(4 * t + 3)])]);
  base_vertex* p = g.all[std::size_t(b.index(1, 1, 1))];
  base_vertex* q = g.all[std::size_t(b.index(2, 1, 1))];
  tet_quality_ops ops;
  ops.points_quality = &perfect;
  collapse_opts o;
  o.doit = 0;
  o.quality_ops = &ops;
  const auto before = snapshot(g.m);
  EXPECT_EQ(check_collapse(p, q, &g.m, &o, nullptr), nullptr);
  o.min_quality = 0.01f;  // a positive quality floor turns the valence rule off
  EXPECT_NE(check_collapse(p, q, &g.m, &o, nullptr), nullptr);
  EXPECT_EQ(snapshot(g.m), before);
  // The split icosahedron centre: 16 tetrahedra at each half, 20 after: nearer 24 than either.
  SplitStar<TypeParam> s(0.38);
  collapse_opts so;
  so.doit = 0;
  so.quality_ops = &ops;
  EXPECT_NE(check_collapse(s.a, s.b, &s.m, &so, nullptr), nullptr);
}

TYPED_TEST(EdgeCollapse, ADoubledTriangleIsRefusedUnlessTheBoundaryIsRelaxed) {
  // The closed surface of a tetrahedron: collapsing (a, b) would lay (a, x, y) onto (b, x, y).
  Fixture<TypeParam> g;
  base_vertex* a = g.v(0, 0, 0, 2);
  base_vertex* b = g.v(1, 0, 0, 2);
  base_vertex* x = g.v(0.5, 1, 0, 2);
  base_vertex* y = g.v(0.5, 0.4, 1, 2);
  g.add(TRI_3, {a, b, x});
  g.add(TRI_3, {b, a, y});
  g.add(TRI_3, {a, x, y});
  g.add(TRI_3, {b, y, x});
  const auto before = snapshot(g.m);
  // A quality floor keeps the valence rule (three triangles at each end, one after) out of it.
  collapse_opts o;
  o.force = 1;
  o.min_quality = 0.01f;
  EXPECT_EQ(check_collapse(a, b, &g.m, &o, nullptr), nullptr);
  EXPECT_EQ(snapshot(g.m), before);
  collapse_opts r;
  r.force = 1;
  r.min_quality = 0.01f;
  r.relax_boundary = 1;
  ASSERT_NE(check_collapse(a, b, &g.m, &r, nullptr), nullptr);
  // The two triangles on the edge and the doubled one are gone; one triangle on (x, y) is left.
  std::vector<element*> left = test::elements_of(g.m, TRI_3);
  ASSERT_EQ(left.size(), 1u);
  int on_xy = 0;
  for (int i = 0; i < 3; ++i) on_xy += left[0]->vert(i) == x || left[0]->vert(i) == y;
  EXPECT_EQ(on_xy, 2);
}

}  // namespace
// With the geometry test the model's size rules judge the tetrahedra the collapse would make: a
// model whose largest size is below their edges refuses it, one above admits it, and without the
// flag the model is not asked.
TYPED_TEST(EdgeCollapse, TheGeometryTestAsksTheModelAboutTheNewTetrahedra) {
  const struct {
    float largest;
    int flags;
    bool done;
  } cases[] = {{1.0f, COLLAPSE_GEOMETRY_TEST, false}, {10.0f, COLLAPSE_GEOMETRY_TEST, true}, {1.0f, 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.largest << " " << c.flags);
    pj_delete_model(0);
    pj_set_current_model(pj_new_model());
    pj_set_model_max_size(c.largest);
    SplitStar<TypeParam> g;
    collapse_opts o;
    o.flags = c.flags;
    const auto before = snapshot(g.m);
    base_vertex* k = check_collapse(g.a, g.b, &g.m, &o, nullptr);
    EXPECT_EQ(k != nullptr, c.done);
    if (!c.done) {
      EXPECT_EQ(snapshot(g.m), before);
    }
  }
  pj_delete_model(0);
}

}  // namespace gridbrick
