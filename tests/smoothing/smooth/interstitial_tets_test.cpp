// Interstitial tetrahedra at prism layers: a column of three prism stacks merged over the wall
// triangle, a diagonal flipped through a two-prism stack, and the cases left alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "mesh/element.h"
#include "mesh/find_edge_neighbors.h"
#include "smoothing/smooth/interstitial_tets.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"
#include "smoothing/smoother_mesh/tet_quality_ops.h"

namespace gridbrick {
namespace {

std::string& noted() {
  static std::string s;
  return s;
}
int note(const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  noted() += buf;
  return n;
}

base_vertex* vertex_at(smoother_mesh& m, const vec3& p) {
  base_vertex* v = m.new_vertex();
  v->set_position(p);
  v->set_dim(3);
  return v;
}

element* positive_tet(smoother_mesh& m, base_vertex* a, base_vertex* b, base_vertex* c, base_vertex* d) {
  base_vertex* t[4] = {a, b, c, d};
  if (vec3_tet_volume6(a->position(), b->position(), c->position(), d->position()) < 0.0) std::swap(t[2], t[3]);
  element* e = m.new_element(TETRA_4);
  e->connect(t, e->number(), 1);
  return e;
}

void prism(smoother_mesh& m, base_vertex* a, base_vertex* b, base_vertex* c, base_vertex* a1, base_vertex* b1,
           base_vertex* c1) {
  base_vertex* n[6] = {a, b, c, a1, b1, c1};
  m.new_element(PENTA_6)->connect(n, 0, 1);
}

struct volume_tally {
  double volume = 0.0;
  int inverted = 0;
};

// Tetrahedra count with their sign (none may be inverted); prisms as three tetrahedra each.
volume_tally tally(smoother_mesh& m) {
  volume_tally t;
  (void)m.enumerate_elements(
      TETRA_4,
      [](element* e, void* u) {
        auto* s = static_cast<volume_tally*>(u);
        const double v = vec3_tet_volume6(e->vert(0)->position(), e->vert(1)->position(), e->vert(2)->position(),
                                          e->vert(3)->position()) / 6.0;
        if (v <= 0.0) s->inverted += 1;
        s->volume += v;
      },
      &t);
  (void)m.enumerate_elements(
      PENTA_6,
      [](element* e, void* u) {
        vec3 p[6];
        for (int k = 0; k < 6; ++k) p[k] = e->vert(k)->position();
        const double v = vec3_tet_volume6(p[0], p[1], p[2], p[3]) + vec3_tet_volume6(p[1], p[2], p[3], p[4]) +
                         vec3_tet_volume6(p[2], p[3], p[4], p[5]);
        static_cast<volume_tally*>(u)->volume += std::fabs(v) / 6.0;
      },
      &t);
  return t;
}

// A wall triangle a, b, c with v raised over it; three prism stacks of the given height grow from
// the tetrahedron's upper faces (layers 0.3 thick) and three tetrahedra close the column's top.
struct column_fixture {
  smoother_mesh m;
  element* interstitial = nullptr;
  explicit column_fixture(int layers) {
    const vec3 base[4] = {vec3(0, 0, 0), vec3(1, 0, 0), vec3(0.5, 0.8660254037844386, 0), vec3(0.5, 0.2886751, 0.1)};
    std::vector<std::array<base_vertex*, 4>> level;
    for (int k = 0; k <= layers; ++k) {
      std::array<base_vertex*, 4> l{};
      for (int i = 0; i < 4; ++i) l[std::size_t(i)] = vertex_at(m, base[i] + vec3(0, 0, 0.3 * k));
      level.push_back(l);
    }
    interstitial = positive_tet(m, level[0][0], level[0][1], level[0][2], level[0][3]);
    for (int k = 0; k < layers; ++k) {
      const auto& lo = level[std::size_t(k)];
      const auto& hi = level[std::size_t(k + 1)];
      prism(m, lo[3], lo[0], lo[1], hi[3], hi[0], hi[1]);
      prism(m, lo[3], lo[1], lo[2], hi[3], hi[1], hi[2]);
      prism(m, lo[3], lo[2], lo[0], hi[3], hi[2], hi[0]);
    }
    const auto& top = level.back();
    base_vertex* x = vertex_at(m, vec3(0.5, 0.2886751, 0.3 * layers + 1.0));
    for (int i = 0; i < 3; ++i) (void)positive_tet(m, top[3], top[std::size_t(i)], top[std::size_t((i + 1) % 3)], x);
  }
};

TEST(InterstitialTets, AColumnOfThreeStacksMergesOverTheWallTriangle) {
  struct cs {
    int layers;
    bool merged;
  };
  // A stack taller than the walk follows is left exactly as it is.
  for (const cs& c : {cs{1, true}, cs{3, true}, cs{max_prism_layers, true}, cs{max_prism_layers + 1, false}}) {
    column_fixture f(c.layers);
    const volume_tally before = tally(f.m);
    noted().clear();
    element* list[1] = {f.interstitial};
    fix_interstitial_tets(&f.m, 1, list, 0, &note, 0.01f);
    const volume_tally after = tally(f.m);
    EXPECT_EQ(after.inverted, 0) << c.layers;
    EXPECT_NEAR(after.volume, before.volume, 1e-9) << c.layers;
    if (c.merged) {
      EXPECT_EQ(noted(), "1 interstitial tets up to the tetra mesh\n") << c.layers;
      EXPECT_EQ(f.m.n_elements(PENTA_6), c.layers) << "one prism per layer on the wall triangle";
      EXPECT_EQ(f.m.n_elements(TETRA_4), 1) << "the top tetrahedra that held the joined vertex go";
    } else {
      EXPECT_EQ(noted(), "1 interstitial tets remain\n") << c.layers;
      EXPECT_EQ(f.m.n_elements(PENTA_6), 3 * c.layers);
      EXPECT_EQ(f.m.n_elements(TETRA_4), 4);
    }
  }
}

// A flat tetrahedron between the two triangulations of a wall quad: r0 (0,0,0) and r1 (1,1,0) on
// the wall, vj (1,0,0.1) and vk (0,1,0.1) raised; two prism stacks stand on its upper faces, and
// two tetrahedra close the top around the stack's diagonal.
struct flip_fixture {
  smoother_mesh m;
  element* interstitial = nullptr;
  std::array<base_vertex*, 4> top{};
  // folded_top: at the top vj and vk lie 0.1 below r0 and r1 instead of above them, so that no
  // tetrahedron fits between the top quad's two triangulations.
  explicit flip_fixture(int layers, bool folded_top = false) {
    const vec3 base[4] = {vec3(1, 0, 0.1), vec3(0, 0, 0), vec3(0, 1, 0.1), vec3(1, 1, 0)};  // vj r0 vk r1
    std::vector<std::array<base_vertex*, 4>> level;
    for (int k = 0; k <= layers; ++k) {
      std::array<base_vertex*, 4> l{};
      for (int i = 0; i < 4; ++i) {
        vec3 p = base[i] + vec3(0, 0, 0.3 * k);
        if (folded_top && k == layers && (i == 0 || i == 2)) p.pt[2] -= 0.2;
        l[std::size_t(i)] = vertex_at(m, p);
      }
      level.push_back(l);
    }
    interstitial = positive_tet(m, level[0][0], level[0][1], level[0][2], level[0][3]);
    for (int k = 0; k < layers; ++k) {
      const auto& lo = level[std::size_t(k)];
      const auto& hi = level[std::size_t(k + 1)];
      prism(m, lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
      prism(m, lo[0], lo[2], lo[3], hi[0], hi[2], hi[3]);
    }
    top = level.back();
    base_vertex* x = vertex_at(m, vec3(0.5, 0.5, 0.3 * layers + 1.0));
    (void)positive_tet(m, top[0], top[2], top[1], x);
    (void)positive_tet(m, top[0], top[2], top[3], x);
  }
};

TEST(InterstitialTets, ADiagonalFlipsThroughATwoPrismStackAndTheTetrahedronGoesOnTop) {
  flip_fixture f(3);
  const volume_tally before = tally(f.m);
  noted().clear();
  element* list[1] = {f.interstitial};
  fix_interstitial_tets(&f.m, 1, list, 0, &note, 0.01f);
  EXPECT_EQ(noted(), "1 interstitial tets up to the tetra mesh\n");
  EXPECT_EQ(f.m.n_elements(PENTA_6), 6);
  EXPECT_EQ(f.m.n_elements(TETRA_4), 3);
  const volume_tally after = tally(f.m);
  EXPECT_EQ(after.inverted, 0);
  EXPECT_NEAR(after.volume, before.volume, 1e-9);
  for (int k = 0; k < 4; ++k) {
    bool at_top = false;
    for (base_vertex* t : f.top) at_top = at_top || f.interstitial->vert(k) == t;
    EXPECT_TRUE(at_top) << "the tetrahedron now spans the stack's top quad";
  }
}

TEST(InterstitialTets, AFoldedStackTopIsRetriangulatedAroundItsDiagonal) {
  flip_fixture f(2, true);
  const volume_tally before = tally(f.m);
  noted().clear();
  element* list[1] = {f.interstitial};
  fix_interstitial_tets(&f.m, 1, list, 0, &note, 0.01f);
  EXPECT_EQ(noted(), "1 interstitial tets up to the tetra mesh\n");
  EXPECT_EQ(f.m.n_elements(PENTA_6), 4);
  EXPECT_EQ(f.m.n_elements(TETRA_4), 2) << "the two top tetrahedra become the fan over the new diagonal";
  const volume_tally after = tally(f.m);
  EXPECT_EQ(after.inverted, 0);
  EXPECT_NEAR(after.volume, before.volume, 1e-9);
  element* tets[4];
  base_vertex* ring[4];
  element* others[8];
  int n_others = 0, open = 0, err = 0;
  EXPECT_EQ(find_edge_neighbors(f.top[0], f.top[2], 4, tets, ring, &n_others, others, &open, &err), 0);
  EXPECT_EQ(n_others, 0) << "the old top diagonal is gone";
}

TEST(InterstitialTets, TetrahedraOffThePrismBasesAndMeshesWithoutPrismsAreLeftAlone) {
  // Without prisms nothing happens and nothing is said.
  smoother_mesh plain;
  element* t = positive_tet(plain, vertex_at(plain, vec3(0, 0, 0)), vertex_at(plain, vec3(1, 0, 0)),
                            vertex_at(plain, vec3(0, 1, 0)), vertex_at(plain, vec3(0, 0, 0.01)));
  noted().clear();
  fix_interstitial_tets(&plain, 1, &t, 0, &note, 0.01f);
  EXPECT_EQ(noted(), "");
  EXPECT_EQ(plain.n_elements(TETRA_4), 1);
  // A top tetrahedron of the column fixture has its apex off every prism: not counted.
  column_fixture f(2);
  std::vector<element*> tops;
  (void)f.m.enumerate_elements(
      TETRA_4,
      [](element* e, void* u) { static_cast<std::vector<element*>*>(u)->push_back(e); }, &tops);
  tops.erase(std::remove(tops.begin(), tops.end(), f.interstitial), tops.end());
  ASSERT_EQ(tops.size(), 3u);
  noted().clear();
  fix_interstitial_tets(&f.m, 1, tops.data(), 0, &note, 0.01f);
  EXPECT_EQ(noted(), "");
  EXPECT_EQ(f.m.n_elements(TETRA_4), 4);
  EXPECT_EQ(f.m.n_elements(PENTA_6), 6);
}

}  // namespace
}  // namespace gridbrick
