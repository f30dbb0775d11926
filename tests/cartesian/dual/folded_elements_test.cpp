// Elements split together into positive pieces: a shell quad a split cuts becomes the two
// triangles of the cut, each on one piece's face; what no split mends is left as it was. The
// folded hexahedra of a mesh are split alike at any thread count.
#include "cartesian/dual/folded_elements.h"

#include <cstdint>
#include <vector>

#include "cartesian/fitting/boundary_projection.h"
#include "cartesian/dual/element_apex_split.h"
#include "mesh/element.h"
#include "mesh/element_type.h"
#include "mesh/std_mesh.h"
#include "element_census.h"
#include "mesher_fixture.h"
#include "utils/family_table.h"

namespace gridbrick {
namespace {

using test_models::count_elements;

using SplitTogether = test_models::MesherMeshTest;

// A pyramid whose base corner 2 is lifted over its apex folds: its pieces cut the base on a
// diagonal. With a shell on the base, the shell is cut on that diagonal too, its two triangles on
// two pieces, also when the shell lists its corners round the base rather than bit-coded (read
// as bit-coded, its "diagonals" were sides of the base: the triangles lay on no piece, an orphan
// shell over an open face); a pyramid turned over (apex below its flat base) has no positive
// split and stays.
TEST_F(SplitTogether, ShellQuadsCutBySplitsBecomeTheirTwoTriangles) {
  const struct {
    const char* name;
    double lift, apex_z;
    bool shell;
    bool split;
    bool shell_round = false;
  } cases[] = {
      {"lifted corner, shell base", 2.0, 1.0, true, true},
      {"lifted corner, shell base listed round it", 2.0, 1.0, true, true, true},
      {"lifted corner, free base", 2.0, 1.0, false, true},
      {"turned over", 0.0, -1.0, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const vec3 at[5] = {{0, 0, 0}, {1, 0, 0}, {1, 1, c.lift}, {0, 1, 0}, {0.5, 0.5, c.apex_z}};
    base_vertex* v[5];
    for (int i = 0; i < 5; ++i) {
      v[i] = mesh_->uns_mesh->new_vertex();
      v[i]->set_position(at[i]);
    }
    ASSERT_FALSE(volume_corners_positive(PYRA_5, at));
    element* pyramid = mesh_->uns_mesh->new_element(PYRA_5);
    pyramid->connect(v, 0, 1);
    const int family = family_number("BASE", nullptr, 1);
    if (c.shell) {
      base_vertex* bits[4] = {v[0], v[1], v[3], v[2]};  // bit-coded
      base_vertex* round[4] = {v[0], v[1], v[2], v[3]};
      mesh_->uns_mesh->new_element(QUAD_4)->connect(c.shell_round ? round : bits, 1, family);
    }
    EXPECT_EQ(split_elements_together(*mesh_->uns_mesh, {pyramid}), c.split);
    const test_models::element_census n = count_elements(*mesh_->uns_mesh);
    if (!c.split) {
      EXPECT_EQ(n.pyramids, 1);
      EXPECT_EQ(n.quads, 1);
      EXPECT_EQ(n.tris, 0);
      continue;
    }
    EXPECT_EQ(n.pyramids, 0);
    EXPECT_GE(n.tets, 2);
    EXPECT_EQ(n.non_positive, 0);
    EXPECT_EQ(n.quads, 0);
    ASSERT_EQ(n.tris, c.shell ? 2 : 0);
    if (!c.shell) continue;
    // The two triangles share a diagonal of the base (0-2 or 1-3), and each lies on one piece.
    int shared = 0;
    int parity = -1;
    for (int i = 0; i < 4; ++i) {
      bool in[2] = {};
      for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 3; ++j) in[k] = in[k] || n.shells[static_cast<size_t>(k)]->vert(j) == v[i];
      if (in[0] && in[1]) {
        ++shared;
        if (parity < 0) parity = i % 2;
        EXPECT_EQ(i % 2, parity) << i;
      }
    }
    EXPECT_EQ(shared, 2);
    for (element* s : n.shells) {
      EXPECT_EQ(s->id(), family);
      base_vertex* t[3] = {s->vert(0), s->vert(1), s->vert(2)};
      element* on[3];
      EXPECT_EQ(elements_holding(t, 3, on, 3), 1);
    }
  }
}

// A slab of thin caps on a plane, as the nodes beside a surface make them: n x n hexahedra one
// layer high, their top corners a little above the plane, jittered sideways and in height (some a
// little under the plane), so that many caps fold side by side. Corners bit-coded.
struct cap_slab {
  std_mesh* m = std_mesh_create();
  explicit cap_slab(int n) {
    std::uint32_t seed = 12345;
    auto jitter = [&seed](double amount) {
      seed = seed * 1664525u + 1013904223u;
      return amount * (static_cast<double>(seed >> 8) / static_cast<double>(1u << 24) - 0.5);
    };
    std::vector<base_vertex*> v;
    for (int k = 0; k < 2; ++k)
      for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
          base_vertex* p = m->new_vertex();
          if (k == 0)
            p->set_position(vec3(i, j, 0.0));
          else
            p->set_position(vec3(i + jitter(0.6), j + jitter(0.6), 0.12 + jitter(0.3)));
          v.push_back(p);
        }
    auto at = [&](int i, int j, int k) { return v[static_cast<std::size_t>((k * (n + 1) + j) * (n + 1) + i)]; };
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        base_vertex* c[8];
        for (int b = 0; b < 8; ++b) c[b] = at(i + (b & 1), j + ((b >> 1) & 1), b >> 2);
        element* e = m->new_element(HEXA_8);
        e->connect(c, e->number(), 1);
      }
  }
  ~cap_slab() { std_mesh_delete(m); }
  cap_slab(const cap_slab&) = delete;
  cap_slab& operator=(const cap_slab&) = delete;
  // Every element in the mesh's walk: its type, then its corners' coordinates.
  std::vector<double> written() const {
    std::vector<double> out;
    (void)m->enumerate_elements(
        0,
        [](element* e, void* u) {
          auto* o = static_cast<std::vector<double>*>(u);
          o->push_back(e->type());
          for (int i = 0; i < e->n_verts(); ++i)
            for (int a = 0; a < 3; ++a) o->push_back(e->vert(i)->position()[a]);
        },
        &out);
    return out;
  }
};

// Each folded cap's split is searched on the workers, a chunk of caps at a time, before any is
// made; where an earlier split changed what a search read, the split must be searched again, or
// the pieces would differ from those of one thread (or rest on elements already split). Many
// chunks of caps folded side by side, some split alone, some with their neighbours: the same
// pieces, in the same order, at every thread count.
TEST(FoldedHexas, SplitsSearchedOnTheWorkersMakeThePiecesOfOneThread) {
  constexpr int n = 24;
  std::vector<double> one;
  folded_split_counts counts_one;
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    cap_slab slab(n);
    const folded_split_counts counts = split_folded_hexas(*slab.m, threads);
    if (threads == 1) {
      one = slab.written();
      counts_one = counts;
      // Enough folded caps for many chunks of searches, most of them mended.
      ASSERT_GT(counts.split, 100);
      ASSERT_LT(counts.left, counts.split);
      continue;
    }
    EXPECT_EQ(counts.split, counts_one.split);
    EXPECT_EQ(counts.left, counts_one.left);
    EXPECT_TRUE(slab.written() == one);
  }
}

}  // namespace
}  // namespace gridbrick
