// The volume smoother: renumbering, the relocation models, the pass and the driver on perturbed
// tetrahedral blocks, in std_mesh and in the smoother mesh.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "geometry/model.h"
#include "geometry/periodic.h"
#include "geometry/projection.h"
#include "geometry/read_model.h"
#include "mesh/std_mesh.h"
#include "quality/coords_quality.h"
#include "quality/determinant_metric.h"
#include "utils/family_table.h"
#include "utils/gridbrick_error.h"
#include "smoothing/smooth/renumber_nodes.h"
#include "smoothing/smooth/volume_edits.h"
#include "smoothing/smooth/smooth_command.h"
#include "smoothing/smooth/vertex_relocation.h"
#include "smoothing/smooth/volume_smoothing.h"
#include "smoothing/smoother_mesh/element_selector.h"
#include "smoothing/smoother_mesh/quality_queues.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"
#include "smoothing/smoother_mesh/tet_quality_ops.h"
#include "smooth/tet_block.h"

namespace gridbrick {
namespace {

// Holds the walls (triangles, quadrilaterals, prisms) so that only the inside moves.
void freeze_walls(element_selector& sel) {
  sel.freeze_type(TRI_3);
  sel.freeze_type(QUAD_4);
  sel.freeze_type(PENTA_6);
}

struct line_nodes {
  std_mesh* m = std_mesh_create();
  std::vector<base_vertex*> v;
  explicit line_nodes(int n) {
    for (int i = 0; i < n; ++i) {
      base_vertex* x = m->new_vertex();
      x->set_position(vec3(0.0, double(i), 0.0));
      v.push_back(x);
    }
  }
  ~line_nodes() { std_mesh_delete(m); }
  line_nodes(const line_nodes&) = delete;
  line_nodes& operator=(const line_nodes&) = delete;
};

TEST(RenumberNodes, TenNodesOnALineTwoWorkers) {
  line_nodes l(10);
  std::vector<base_vertex*> nodes(l.v.rbegin(), l.v.rend());  // sorting has work to do
  int max_nums[2] = {0, 0};
  renumber_nodes(10, nodes.data(), 2, max_nums);
  EXPECT_EQ(max_nums[0], 5);
  EXPECT_EQ(max_nums[1], 9);
  const int expected[10] = {0, 2, 4, 6, 8, 9, 1, 3, 5, 7};
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(nodes[std::size_t(i)], l.v[std::size_t(i)]) << i;  // sorted by y
    EXPECT_EQ(nodes[std::size_t(i)]->extnum(), expected[i]) << i;
  }
}

// Dealt several nodes a turn: each range gives its next nodes (whole twin pairs only) in one turn.
TEST(RenumberNodes, TenNodesOnALineDealtThreeATurn) {
  struct cs {
    bool pair;  // nodes 2 and 3 are twins
    int expected[10];
  };
  for (const cs& c : {cs{false, {0, 1, 2, 6, 7, 8, 3, 4, 5, 9}}, cs{true, {0, 1, 5, 6, 7, 9, 2, 3, 4, 8}}}) {
    SCOPED_TRACE(c.pair);
    line_nodes l(10);
    if (c.pair) {
      l.v[2]->set_ptwin(l.v[3]);
      l.v[3]->set_ptwin(l.v[2]);
    }
    std::vector<base_vertex*> nodes(l.v.rbegin(), l.v.rend());
    int max_nums[2] = {0, 0};
    renumber_nodes(10, nodes.data(), 2, max_nums, 3);
    EXPECT_EQ(max_nums[0], 5);
    for (int i = 0; i < 10; ++i) {
      EXPECT_EQ(nodes[std::size_t(i)], l.v[std::size_t(i)]) << i;
      EXPECT_EQ(nodes[std::size_t(i)]->extnum(), c.expected[i]) << i;
    }
  }
}

TEST(RenumberNodes, TwinPairsStayTogetherWithConsecutiveNumbers) {
  struct cs {
    int a, b, nproc;
  };
  // A pair sorted apart (3, 8), a pair across the first range end (5, 6), one worker.
  for (const cs& c : {cs{3, 8, 2}, cs{5, 6, 2}, cs{3, 8, 1}, cs{0, 9, 3}}) {
    line_nodes l(10);
    l.v[std::size_t(c.a)]->set_ptwin(l.v[std::size_t(c.b)]);
    l.v[std::size_t(c.b)]->set_ptwin(l.v[std::size_t(c.a)]);
    std::vector<base_vertex*> nodes = l.v;
    int max_nums[3] = {0, 0, 0};
    renumber_nodes(10, nodes.data(), c.nproc, max_nums);
    int pa = -1, pb = -1;
    for (int i = 0; i < 10; ++i) {
      if (nodes[std::size_t(i)] == l.v[std::size_t(c.a)]) pa = i;
      if (nodes[std::size_t(i)] == l.v[std::size_t(c.b)]) pb = i;
    }
    EXPECT_EQ(std::abs(pa - pb), 1) << c.a << " " << c.b;
    EXPECT_EQ(std::abs(nodes[std::size_t(pa)]->extnum() - nodes[std::size_t(pb)]->extnum()), 1);
    int range_a = 0, range_b = 0;
    for (int k = 0; k < c.nproc; ++k) {
      if (pa > max_nums[k]) range_a = k + 1;
      if (pb > max_nums[k]) range_b = k + 1;
    }
    EXPECT_EQ(range_a, range_b) << "a pair spans two ranges";
    EXPECT_EQ(max_nums[c.nproc - 1], 9);
    if (c.nproc == 1) {
      for (int i = 0; i < 10; ++i) EXPECT_EQ(nodes[std::size_t(i)]->extnum(), i);
    }
  }
}

// The numbers deal the workers' ranges out in turns: a turn gives each range with nodes left its
// next node, or its next two when they are twins. Twin pairs (neighbours on the line) make the
// turns of one range longer than another's, so a range runs out while others go on. The expected
// numbers come from dealing the renumbered list out one turn after another.
TEST(RenumberNodes, RangesTakeTurnsAndATwinPairTakesOneTurn) {
  struct turn_case {
    int n, nproc;
    std::vector<int> pair_firsts;  // i pairs with i + 1
  };
  const turn_case cases[] = {
      {23, 3, {0, 2, 7, 14}},        // pairs in two ranges
      {40, 4, {10, 12, 14, 16}},     // one range of pairs: it runs out first
      {17, 4, {}},                   // no twins, uneven ranges
      {30, 2, {14, 28}},             // a pair across the first range end, and the last two nodes
      {12, 3, {0, 2, 4, 6, 8, 10}},  // twins only
  };
  for (const turn_case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << " nodes, " << c.nproc << " workers");
    line_nodes l(c.n);
    for (const int a : c.pair_firsts) {
      l.v[std::size_t(a)]->set_ptwin(l.v[std::size_t(a + 1)]);
      l.v[std::size_t(a + 1)]->set_ptwin(l.v[std::size_t(a)]);
    }
    std::vector<base_vertex*> nodes(l.v.rbegin(), l.v.rend());
    std::vector<int> max_nums(std::size_t(c.nproc), 0);
    renumber_nodes(c.n, nodes.data(), c.nproc, max_nums.data());
    std::vector<int> cursor(std::size_t(c.nproc));
    for (int k = 0; k < c.nproc; ++k) cursor[std::size_t(k)] = k == 0 ? 0 : max_nums[std::size_t(k - 1)] + 1;
    std::vector<int> expected(std::size_t(c.n), -1);
    for (int next = 0; next < c.n;) {
      for (int k = 0; k < c.nproc; ++k) {
        int& at = cursor[std::size_t(k)];
        if (at > max_nums[std::size_t(k)]) continue;
        expected[std::size_t(at)] = next++;
        ++at;
        if (at <= max_nums[std::size_t(k)] && nodes[std::size_t(at - 1)]->ptwin() == nodes[std::size_t(at)])
          expected[std::size_t(at++)] = next++;
      }
    }
    for (int i = 0; i < c.n; ++i) EXPECT_EQ(nodes[std::size_t(i)]->extnum(), expected[std::size_t(i)]) << i;
  }
}

// The list in the order of one stable sort by the coordinates, the axes taken in the order given.
std::vector<base_vertex*> stable_sorted_by(std::vector<base_vertex*> v, const std::array<int, 3>& axes) {
  std::stable_sort(v.begin(), v.end(), [&axes](base_vertex* a, base_vertex* b) {
    const vec3 p = a->position(), q = b->position();
    for (const int axis : axes)
      if (p.pt[axis] != q.pt[axis]) return p.pt[axis] < q.pt[axis];
    return false;
  });
  return v;
}

// Renumbers a copy of the list on nproc workers (nodes: the result); the count of nodes that do
// not stand where expected has them.
int misplaced_after_renumbering(const std::vector<base_vertex*>& listed, const std::vector<base_vertex*>& expected,
                                int nproc, std::vector<base_vertex*>& nodes, std::vector<int>& max_nums) {
  nodes = listed;
  max_nums.assign(std::size_t(nproc), 0);
  renumber_nodes(int(listed.size()), nodes.data(), nproc, max_nums.data());
  int misplaced = 0;
  for (std::size_t i = 0; i < nodes.size(); ++i) misplaced += nodes[i] != expected[i];
  return misplaced;
}

// Enough nodes that the sort runs on several threads (in two, three and four runs), on a coarse
// grid so that most keys tie, listed in a shuffled order: the nodes come out in the order one
// stable sort gives (x, the longest extent, first, then y, then z; ties in list order).
TEST(RenumberNodes, ManyTiedNodesSortStablyOnEveryWorkerCount) {
  std_mesh* m = std_mesh_create();
  struct mesh_guard {
    std_mesh* m;
    ~mesh_guard() { std_mesh_delete(m); }
  } guard{m};
  constexpr int n = 70000;
  std::vector<base_vertex*> listed;
  park_miller rng(17);
  for (int i = 0; i < n; ++i) {
    base_vertex* x = m->new_vertex();
    x->set_position(vec3(double(rng.next() % 40), double(rng.next() % 7) * 0.5, double(rng.next() % 5) * 0.25));
    listed.push_back(x);
  }
  const std::vector<base_vertex*> expected = stable_sorted_by(listed, {0, 1, 2});
  for (int nproc : {2, 3, 4}) {
    SCOPED_TRACE(nproc);
    std::vector<base_vertex*> nodes;
    std::vector<int> max_nums;
    EXPECT_EQ(misplaced_after_renumbering(listed, expected, nproc, nodes, max_nums), 0);
    EXPECT_EQ(max_nums[std::size_t(nproc - 1)], n - 1);
  }
}

// The keys are computed by chunks on the workers: the direction of the longest extent must come
// from all of them. One node far out along y, wherever it stands in the list, makes y the first
// key, though every other node spreads further along x.
TEST(RenumberNodes, TheLongestExtentCountsEveryNodeOfTheList) {
  // The keys come in chunks of a few thousand nodes: this many make several.
  constexpr int n = 30000;
  struct place_case {
    int far_place, nproc;
  };
  for (const place_case c : {place_case{0, 2}, place_case{n / 2, 3}, place_case{n - 1, 4}, place_case{n - 1, 2}}) {
    const int far_place = c.far_place, nproc = c.nproc;
    SCOPED_TRACE(testing::Message() << "far node at " << far_place << ", nproc " << nproc);
    std_mesh* m = std_mesh_create();
    struct mesh_guard {
      std_mesh* m;
      ~mesh_guard() { std_mesh_delete(m); }
    } guard{m};
    std::vector<base_vertex*> listed;
    park_miller rng(29);
    for (int i = 0; i < n; ++i) {
      base_vertex* x = m->new_vertex();
      const double y = i == far_place ? 1000.0 : double(rng.next() % 7) * 0.5;
      x->set_position(vec3(double(rng.next() % 40), y, double(rng.next() % 5) * 0.25));
      listed.push_back(x);
    }
    std::vector<base_vertex*> nodes;
    std::vector<int> max_nums;
    EXPECT_EQ(misplaced_after_renumbering(listed, stable_sorted_by(listed, {1, 2, 0}), nproc, nodes, max_nums), 0);
    EXPECT_EQ(nodes[std::size_t(n - 1)], listed[std::size_t(far_place)]);
  }
}

// The twin reads are left out when no node of the list has a twin; whether one has is gathered
// from every chunk of the key computation. One pair, its nodes far apart on the line and listed
// in the first, a middle or the last chunk, is still put side by side with consecutive numbers,
// and the numbers stay a permutation.
TEST(RenumberNodes, OneTwinPairInAnyChunkOfALongListIsJoined) {
  constexpr int n = 30000;  // several key chunks
  struct pair_case {
    int a, b, nproc;
  };
  for (const pair_case c : {pair_case{0, n / 2, 2}, pair_case{n / 2, 7, 3}, pair_case{n - 1, 100, 4},
                            pair_case{n - 2, n / 3, 2}}) {
    SCOPED_TRACE(testing::Message() << "pair " << c.a << ", " << c.b << ", nproc " << c.nproc);
    line_nodes l(n);
    l.v[std::size_t(c.a)]->set_ptwin(l.v[std::size_t(c.b)]);
    l.v[std::size_t(c.b)]->set_ptwin(l.v[std::size_t(c.a)]);
    std::vector<base_vertex*> nodes = l.v;
    std::vector<int> max_nums(std::size_t(c.nproc), 0);
    renumber_nodes(n, nodes.data(), c.nproc, max_nums.data());
    int pa = -1, pb = -1;
    std::vector<char> seen(std::size_t(n), 0);
    for (int i = 0; i < n; ++i) {
      if (nodes[std::size_t(i)] == l.v[std::size_t(c.a)]) pa = i;
      if (nodes[std::size_t(i)] == l.v[std::size_t(c.b)]) pb = i;
      const int e = nodes[std::size_t(i)]->extnum();
      ASSERT_TRUE(e >= 0 && e < n) << i;
      EXPECT_FALSE(seen[std::size_t(e)]) << "number " << e << " given twice";
      seen[std::size_t(e)] = 1;
    }
    EXPECT_EQ(std::abs(pa - pb), 1);
    EXPECT_EQ(std::abs(nodes[std::size_t(pa)]->extnum() - nodes[std::size_t(pb)]->extnum()), 1);
  }
}

TEST(RenumberNodes, TooFewNodesForTheWorkersIsABrokenInvariant) {
  line_nodes l(3);
  int max_nums[4];
  EXPECT_THROW(renumber_nodes(3, l.v.data(), 4, max_nums), invariant_error);
}

TEST(VolumeSmoothing, RelocationWorkerCounts) {
  struct cs {
    int n, nproc, workers;
  };
  for (const cs& c : {cs{150, 8, 1}, cs{1600, 8, 8}, cs{199, 4, 1}, cs{200, 4, 2}, cs{100000, 64, 16}, cs{5000, 0, 1}})
    EXPECT_EQ(relocation_workers(c.n, c.nproc), c.workers) << c.n << " @ " << c.nproc;
}

// Signed quality of every tetrahedron: worst, and how many at or below 0.
struct tet_stats {
  double worst = 2.0;
  int bad = 0;
};
tet_stats tetra_stats(unstruct_mesh& m) {
  tet_stats s;
  (void)m.enumerate_elements(
      TETRA_4,
      [](element* e, void* u) {
        auto* st = static_cast<tet_stats*>(u);
        const double q = vertex_tet_quality(e->vert(0), e->vert(1), e->vert(2), e->vert(3));
        st->worst = std::min(st->worst, q);
        if (q <= 0.0) st->bad += 1;
      },
      &s);
  return s;
}

TEST(VertexRelocation, TetrahedronModelsRateLikeTheirElements) {
  std_mesh* m = std_mesh_create();
  test::tet_box b = test::make_tet_block(*m, 3, 0.3, 7);
  base_vertex* v = b.at(1, 2, 1);
  vertex_model node;
  ASSERT_EQ(build_vertex_model(node, v, nullptr, nullptr, 0, nullptr), 0);
  ASSERT_GT(node.n_tets, 0);
  vec3 p;
  v->get_double(p);
  for (auto& me : node.el) {
    element* e = me.el;
    const double q = vertex_tet_quality(e->vert(0), e->vert(1), e->vert(2), e->vert(3));
    EXPECT_NEAR(model_element_ratio(me, p, nullptr), q, 1e-6 * std::fabs(q));
  }
  // A vertex on the box face takes its triangles' opposite edges as boundary edges.
  vertex_model face;
  ASSERT_EQ(build_vertex_model(face, b.at(1, 1, 0), nullptr, nullptr, 0, nullptr), 0);
  EXPECT_GT(face.n_boundary_edges, 0);
  std_mesh_delete(m);
}

TEST(VertexRelocation, FrozenNodeElementsAndSelectorModesRefuse) {
  std_mesh* m = std_mesh_create();
  test::tet_box b = test::make_tet_block(*m, 2, 0.2, 3);
  base_vertex* v = b.at(1, 1, 1);
  vertex_model node;
  element_selector frozen;
  frozen.freeze_type(TETRA_4);
  EXPECT_EQ(build_vertex_model(node, v, &frozen, nullptr, 0, nullptr), 1);
  element_selector floating;
  floating.float_type(TETRA_4);
  EXPECT_EQ(build_vertex_model(node, v, &floating, nullptr, 0, nullptr), 1) << "no element in mode 2";
  base_vertex* nodes[1] = {v};
  m->new_element(NODE)->connect(nodes, 100000, 1);
  EXPECT_EQ(build_vertex_model(node, v, nullptr, nullptr, 0, nullptr), 1) << "a NODE element";
  std_mesh_delete(m);
}

// A hexagon of six triangles around a centre, extruded into layers of prisms (z = 0, 1, ...).
std::vector<base_vertex*> prism_stack(unstruct_mesh& m, int layers) {
  std::vector<base_vertex*> v;  // per layer: centre, then the six ring vertices
  for (int l = 0; l <= layers; ++l) {
    base_vertex* c = m.new_vertex();
    c->set_position(vec3(0.0, 0.0, double(l)));
    v.push_back(c);
    for (int k = 0; k < 6; ++k) {
      base_vertex* r = m.new_vertex();
      r->set_position(vec3(std::cos(k * M_PI / 3.0), std::sin(k * M_PI / 3.0), double(l)));
      v.push_back(r);
    }
  }
  int number = 0;
  for (int l = 0; l < layers; ++l)
    for (int k = 0; k < 6; ++k) {
      base_vertex* lo = v[std::size_t(7 * l)];
      base_vertex* p[6] = {lo, v[std::size_t(7 * l + 1 + k)], v[std::size_t(7 * l + 1 + (k + 1) % 6)],
                           v[std::size_t(7 * (l + 1))], v[std::size_t(7 * (l + 1) + 1 + k)],
                           v[std::size_t(7 * (l + 1) + 1 + (k + 1) % 6)]};
      m.new_element(PENTA_6)->connect(p, number++, 4);
    }
  return v;
}

TEST(VertexRelocation, APrismLayerVertexFollowsItsLayerUnderLaplace) {
  std_mesh* m = std_mesh_create();
  std::vector<base_vertex*> v = prism_stack(*m, 2);
  base_vertex* centre = v[7];
  centre->set_position(vec3(0.3, -0.2, 1.25));
  element_selector sel;
  sel.smooth_type(PENTA_6);
  EXPECT_EQ(relocate_vertex(centre, SMOOTH_LAPLACE, 0.0f, &sel, m, &silent_printer, 0, nullptr), 1);
  vec3 p;
  centre->get_double(p);
  // Two-sided: the midpoint of its partners plus the mean offset of its in-layer neighbours.
  EXPECT_NEAR(p.pt[0], 0.0, 1e-12);
  EXPECT_NEAR(p.pt[1], 0.0, 1e-12);
  EXPECT_NEAR(p.pt[2], 1.0, 1e-12);
  // One-sided (the top layer): the partner below plus the neighbours' offsets over theirs.
  base_vertex* top = v[14];
  top->set_position(vec3(0.1, 0.1, 2.5));
  EXPECT_EQ(relocate_vertex(top, SMOOTH_LAPLACE, 0.0f, &sel, m, &silent_printer, 0, nullptr), 1);
  top->get_double(p);
  EXPECT_NEAR(p.pt[0], 0.0, 1e-12);
  EXPECT_NEAR(p.pt[2], 2.0, 1e-12);
  std_mesh_delete(m);
}

struct run_result {
  tet_stats before, after;
  std::vector<double> positions;
  bool surface_kept = true;
};

template <class Mesh>
run_result smooth_block(Mesh& m, int n, int nproc, int iterations, float fraction) {
  run_result r;
  test::tet_box b = test::make_tet_block(m, n, 0.45, 11);
  std::vector<vec3> surface;
  for (base_vertex* v : b.verts) {
    vec3 p;
    v->get_double(p);
    surface.push_back(p);
  }
  r.before = tetra_stats(m);
  element_selector sel;
  freeze_walls(sel);
  smooth_volume(&m, 0.3f, iterations, SMOOTH_COLLAPSE, &sel, fraction, &silent_printer, 0.0f, 0, nproc, 0.5f, nullptr);
  r.after = tetra_stats(m);
  for (std::size_t i = 0; i < b.verts.size(); ++i) {
    vec3 p;
    b.verts[i]->get_double(p);
    r.positions.push_back(p.pt[0]);
    r.positions.push_back(p.pt[1]);
    r.positions.push_back(p.pt[2]);
    if (b.verts[i]->dim() < 3 && (p.pt[0] != surface[i].pt[0] || p.pt[1] != surface[i].pt[1] || p.pt[2] != surface[i].pt[2]))
      r.surface_kept = false;
  }
  remove_mesh_queues(&m);
  return r;
}

TEST(VolumeSmoothing, RaisesTheWorstTetrahedronOfAPerturbedBlock) {
  std_mesh* m = std_mesh_create();
  const run_result r = smooth_block(*m, 4, 1, 5, 0.05f);
  EXPECT_GT(r.after.worst, r.before.worst);
  EXPECT_EQ(r.after.bad, 0);
  EXPECT_TRUE(r.surface_kept);
  std_mesh_delete(m);
  smoother_mesh sm;
  const run_result s = smooth_block(sm, 4, 1, 5, 0.05f);
  EXPECT_GT(s.after.worst, s.before.worst);
  EXPECT_EQ(s.after.bad, 0);
  EXPECT_TRUE(s.surface_kept);
}

TEST(VolumeSmoothing, FourWorkersRepeatPositionsToTheBit) {
  // all_elements on a 9^3 block selects every interior vertex (512), enough for four workers.
  std_mesh* a = std_mesh_create();
  std_mesh* b = std_mesh_create();
  const run_result ra = smooth_block(*a, 9, 4, 2, 1.0f);
  const run_result rb = smooth_block(*b, 9, 4, 2, 1.0f);
  ASSERT_EQ(ra.positions.size(), rb.positions.size());
  EXPECT_EQ(0, std::memcmp(ra.positions.data(), rb.positions.data(), ra.positions.size() * sizeof(double)));
  EXPECT_GT(ra.after.worst, ra.before.worst);
  EXPECT_EQ(ra.after.bad, 0);
  std_mesh_delete(a);
  std_mesh_delete(b);
}

// The whole mesh after a run, in enumeration order: per volume and surface type the count and
// every element's corner coordinates, then every vertex's coordinates. Equal digests mean the
// same elements on the same places, bit for bit.
std::vector<double> mesh_digest(unstruct_mesh& m) {
  std::vector<double> d;
  for (int type : {TETRA_4, PENTA_6, PYRA_5, TRI_3}) {
    d.push_back(double(type));
    d.push_back(double(m.n_elements(type)));
    (void)m.enumerate_elements(
        type,
        [](element* e, void* u) {
          auto* out = static_cast<std::vector<double>*>(u);
          for (int k = 0; k < e->n_verts(); ++k) {
            vec3 p;
            e->vert(k)->get_double(p);
            out->insert(out->end(), {p.pt[0], p.pt[1], p.pt[2]});
          }
        },
        &d);
  }
  (void)m.enumerate_vertices(
      [](base_vertex* v, void* u) {
        vec3 p;
        v->get_double(p);
        static_cast<std::vector<double>*>(u)->insert(static_cast<std::vector<double>*>(u)->end(),
                                                     {p.pt[0], p.pt[1], p.pt[2]});
      },
      &d);
  return d;
}

// The pass gives the same mesh at any worker count: the relocation order, the deferred queue
// updates and refinements, and the swap, collapse and face-removal stages must not follow it.
// 512 selected vertices give the relocation four workers, the worst fifth's several ranges.
TEST(VolumeSmoothing, OneTwoAndFourWorkersGiveTheSameMesh) {
  struct row {
    const char* what;
    int flags;
    int iterations;
    float fraction;
  };
  const row rows[] = {
      {"relocation and face removal", SMOOTH_NO_SWAP, 1, 1.0f},
      {"every stage with refinement, the worst fifth", SMOOTH_COLLAPSE | SMOOTH_REFINE, 2, 0.2f},
      // Every edge of every tetrahedron a collapse candidate: the filter's chunks on the workers.
      {"swaps and collapses over the whole block", SMOOTH_COLLAPSE, 2, 1.0f},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<double> first;
    for (int nproc : {1, 2, 4}) {
      SCOPED_TRACE(nproc);
      smoother_mesh m;
      (void)test::make_tet_block(m, 9, 0.45, 11);
      const tet_stats before = tetra_stats(m);
      element_selector sel;
      freeze_walls(sel);
      smooth_volume(&m, 0.3f, r.iterations, r.flags, &sel, r.fraction, &silent_printer, 0.0f, 0, nproc, 0.5f,
                    nullptr);
      const tet_stats after = tetra_stats(m);
      EXPECT_GT(after.worst, before.worst);
      EXPECT_EQ(after.bad, 0);
      const std::vector<double> d = mesh_digest(m);
      remove_mesh_queues(&m);
      if (nproc == 1) {
        first = d;
        continue;
      }
      EXPECT_EQ(first.size(), d.size());
      if (first.size() == d.size()) {
        EXPECT_EQ(0, std::memcmp(first.data(), d.data(), d.size() * sizeof(double)));
      }
    }
  }
}

TEST(VolumeSmoothing, AfterFourWorkersEveryQueuedRatioIsFresh) {
  // The workers move vertices with the queues held, and the collapse filter rates without
  // queueing; afterwards every tetrahedron the queues keep must carry the ratio of its final
  // corners, and every one at or below the threshold must be kept. 512 selected vertices give four
  // workers and the re-rating several chunks.
  for (const int flags : {SMOOTH_NO_SWAP, SMOOTH_NO_SWAP | SMOOTH_COLLAPSE}) {
  SCOPED_TRACE(flags);
  std_mesh* m = std_mesh_create();
  (void)test::make_tet_block(*m, 9, 0.45, 11);
  element_selector sel;
  freeze_walls(sel);
  smooth_volume(m, 0.3f, 1, flags, &sel, 1.0f, &silent_printer, 0.0f, 0, 4, 0.5f, nullptr);
  struct census {
    int queued = 0, stale = 0, missing = 0;
    float threshold = queue_ratio_threshold();
  } c;
  (void)m->enumerate_elements(
      TETRA_4,
      [](element* e, void* u) {
        auto* k = static_cast<census*>(u);
        const float r = compute_ratio(e);
        if (const squeue_data* rec = queue_record(e)) {
          ++k->queued;
          k->stale += rec->qdata.t != r;
        } else {
          k->missing += r <= k->threshold;
        }
      },
      &c);
  EXPECT_GT(c.queued, 0);
  EXPECT_EQ(c.stale, 0);
  EXPECT_EQ(c.missing, 0);
  remove_mesh_queues(m);
  std_mesh_delete(m);
  }
}

// A ratio callback registered as not thread-safe is only ever called from one thread, whatever
// nproc asks for; the same holds for quality callbacks marked single_thread.
std::mutex g_callers_mutex;
std::set<std::thread::id> g_callers;
void recording_ratio(const vec3* points, int type, double* ratio) {
  {
    std::lock_guard<std::mutex> lock(g_callers_mutex);
    g_callers.insert(std::this_thread::get_id());
  }
  double v = 0.0;
  *ratio = type == TETRA_4 && coords_determinant(points, type, &v) == 0 ? v : 1.0;
}
double recording_tet_quality(base_vertex* a, base_vertex* b, base_vertex* c, base_vertex* d) {
  {
    std::lock_guard<std::mutex> lock(g_callers_mutex);
    g_callers.insert(std::this_thread::get_id());
  }
  return vertex_tet_quality(a, b, c, d);
}

TEST(VolumeSmoothing, CallbacksThatAreNotThreadSafeKeepToOneThread) {
  struct row {
    const char* what;
    bool custom_ratio;
  } rows[] = {{"ratio callback registered not thread-safe", true}, {"quality callbacks marked single_thread", false}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    std_mesh* m = std_mesh_create();
    (void)test::make_tet_block(*m, 9, 0.45, 11);
    element_selector sel;
    freeze_walls(sel);
    tet_quality_ops ops;
    if (r.custom_ratio) {
      set_smooth_ratio_callback(&recording_ratio, false);
    } else {
      ops.tet_quality = &recording_tet_quality;
      ops.single_thread = true;
    }
    g_callers.clear();
    smooth_volume(m, 0.3f, 1, SMOOTH_COLLAPSE, &sel, 1.0f, &silent_printer, 0.0f, 0, 4, 0.5f, &ops);
    EXPECT_EQ(volume_pass_threads(4, &ops), 1);
    set_smooth_ratio_callback(nullptr);
    EXPECT_EQ(g_callers.size(), 1u);
    remove_mesh_queues(m);
    std_mesh_delete(m);
  }
}

std::string& captured() {
  static std::string out;
  return out;
}
int capture_printer(const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  captured() += buf;
  return n;
}

TEST(VolumeSmoothing, AWorstAtOrAboveRmaxEndsThePass) {
  std_mesh* m = std_mesh_create();
  (void)test::make_tet_block(*m, 2, 0.0, 1);
  captured().clear();
  element_selector sel;
  smooth_volume(m, 0.1f, 5, SMOOTH_COLLAPSE, &sel, 0.01f, &capture_printer, 0.0f, 0, 1, 0.5f, nullptr);
  const std::string& out = captured();
  EXPECT_NE(out.find(" worst TETRA_4 >= 0.1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("iteration 1 complete\n"), std::string::npos);
  EXPECT_EQ(out.find("iteration 2 complete\n"), std::string::npos) << "the driver stops after the first pass";
  EXPECT_NE(out.find("\nworst TETRA_4 >= 0.1\n"), std::string::npos);
  remove_mesh_queues(m);
  std_mesh_delete(m);
}

}  // namespace
}  // namespace gridbrick

namespace gridbrick {
namespace {

// A positively oriented tetrahedron of family 1 on the four vertices.
element* add_positive_tet(unstruct_mesh& m, base_vertex* a, base_vertex* b, base_vertex* c, base_vertex* d,
                          int number) {
  base_vertex* t[4] = {a, b, c, d};
  if (vec3_tet_volume6(a->position(), b->position(), c->position(), d->position()) < 0.0) std::swap(t[2], t[3]);
  element* e = m.new_element(TETRA_4);
  e->connect(t, number, 1);
  return e;
}

TEST(VolumeEdits, TheOnlyInteriorEdgeOfAFlatTetrahedronIsRemoved) {
  // Three tetrahedra around the edge a-b; the triangle c, d, e around it passes the axis close to
  // c-d, so (a, b, c, d) is nearly flat and a-b is the only one of its edges inside the mesh.
  smoother_mesh m;
  const vec3 p[5] = {vec3(0, 0, -1), vec3(0, 0, 1), vec3(-1, -0.02, 0), vec3(1, -0.02, 0), vec3(0, 1.5, 0)};
  base_vertex* v[5];
  for (int k = 0; k < 5; ++k) {
    v[k] = m.new_vertex();
    v[k]->set_position(p[k]);
    v[k]->set_dim(3);
  }
  element* flat = add_positive_tet(m, v[0], v[1], v[2], v[3], 0);
  (void)add_positive_tet(m, v[0], v[1], v[3], v[4], 1);
  (void)add_positive_tet(m, v[0], v[1], v[4], v[2], 2);
  const float before = compute_ratio(flat);
  ASSERT_LT(before, 0.05f);
  // A worst chosen ratio below the tetrahedron's leaves it alone.
  remove_single_interior_edge(before * 0.5f, flat, &m, 0, nullptr, before);
  EXPECT_EQ(m.n_elements(TETRA_4), 3);
  remove_single_interior_edge(1.0f, flat, &m, 0, nullptr, before);
  EXPECT_EQ(m.n_elements(TETRA_4), 2) << "the ring of three becomes the two tetrahedra on c, d, e";
  EXPECT_EQ(tetra_stats(m).bad, 0);
  EXPECT_GT(tetra_stats(m).worst, 0.3);
}

// One prism (unit equilateral triangles at z = 0 and 1) under a tetrahedron that leans away over
// its top face (apex at (0.5, 2.5, apex_z)), and a second tetrahedron on their common face
// (corner (0.5, 0, 3)) that holds the point over the face's circumcentre.
struct prism_under_tets {
  smoother_mesh m;
  element* tet = nullptr;
  explicit prism_under_tets(double apex_z) {
    base_vertex* v[8];
    const vec3 p[8] = {vec3(0, 0, 0), vec3(1, 0, 0), vec3(0.5, 0.8660254037844386, 0),
                       vec3(0, 0, 1), vec3(1, 0, 1), vec3(0.5, 0.8660254037844386, 1),
                       vec3(0.5, 2.5, apex_z), vec3(0.5, 0.0, 3.0)};
    for (int k = 0; k < 8; ++k) {
      v[k] = m.new_vertex();
      v[k]->set_position(p[k]);
      v[k]->set_dim(3);
    }
    m.new_element(PENTA_6)->connect(v, 0, 1);
    tet = add_positive_tet(m, v[3], v[4], v[5], v[6], 1);
    (void)add_positive_tet(m, v[3], v[4], v[6], v[7], 2);
  }
};

TEST(VolumeEdits, ATallTetrahedronOnAPrismFaceGetsAVertexAboveIt) {
  // The face's circumradius is 1 / sqrt(3); tall means 2.12132034345 radii (1.2247449) or more.
  struct cs {
    double apex_z;
    bool inserted;
  };
  for (const cs& c : {cs{2.2, false}, cs{2.23, true}, cs{2.4, true}}) {
    prism_under_tets f(c.apex_z);
    const int verts = f.m.n_vertices();
    insert_above_prism_faces(f.tet, &f.m, 0, nullptr, 0.01f);
    EXPECT_EQ(f.m.n_vertices() > verts, c.inserted) << c.apex_z;
    EXPECT_EQ(f.m.n_elements(TETRA_4) > 2, c.inserted) << c.apex_z;
    EXPECT_EQ(f.m.n_elements(PENTA_6), 1);
    EXPECT_EQ(tetra_stats(f.m).bad, 0) << c.apex_z;
  }
}

TEST(VolumeEdits, APoorTetrahedronOnTheLayerTopGetsAVertexAboveIt) {
  // Two prisms on the unit square (diagonal b-d) whose tops a, b, c, d carry a sliver raised along
  // a-c, and two tetrahedra from its upper faces to an apex.
  smoother_mesh m;
  const vec3 p[9] = {vec3(0, 0, 0),    vec3(1, 0, 0), vec3(1, 1, 0),    vec3(0, 1, 0),  vec3(0, 0, 1.05),
                     vec3(1, 0, 1.0),  vec3(1, 1, 1.05), vec3(0, 1, 1.0), vec3(0.6, 0.4, 2.5)};
  base_vertex* v[9];
  for (int k = 0; k < 9; ++k) {
    v[k] = m.new_vertex();
    v[k]->set_position(p[k]);
    v[k]->set_dim(3);
  }
  base_vertex* p1[6] = {v[1], v[3], v[0], v[5], v[7], v[4]};
  base_vertex* p2[6] = {v[1], v[3], v[2], v[5], v[7], v[6]};
  m.new_element(PENTA_6)->connect(p1, 0, 1);
  m.new_element(PENTA_6)->connect(p2, 1, 1);
  element* sliver = add_positive_tet(m, v[4], v[5], v[6], v[7], 2);
  (void)add_positive_tet(m, v[4], v[6], v[5], v[8], 3);
  (void)add_positive_tet(m, v[4], v[6], v[7], v[8], 4);
  const int verts = m.n_vertices();
  insert_above_layer(1.0f, sliver, &m, SMOOTH_REFINE, nullptr, nullptr);
  EXPECT_EQ(m.n_vertices(), verts + 1);
  EXPECT_GT(m.n_elements(TETRA_4), 3);
  EXPECT_EQ(m.n_elements(PENTA_6), 2);
  EXPECT_EQ(tetra_stats(m).bad, 0);
  // A worst chosen ratio below the sliver's leaves it alone.
  smoother_mesh n;
  base_vertex* w[9];
  for (int k = 0; k < 9; ++k) {
    w[k] = n.new_vertex();
    w[k]->set_position(p[k]);
    w[k]->set_dim(3);
  }
  base_vertex* q1[6] = {w[1], w[3], w[0], w[5], w[7], w[4]};
  base_vertex* q2[6] = {w[1], w[3], w[2], w[5], w[7], w[6]};
  n.new_element(PENTA_6)->connect(q1, 0, 1);
  n.new_element(PENTA_6)->connect(q2, 1, 1);
  element* s2 = add_positive_tet(n, w[4], w[5], w[6], w[7], 2);
  insert_above_layer(compute_ratio(s2) * 0.5f, s2, &n, SMOOTH_REFINE, nullptr, nullptr);
  EXPECT_EQ(n.n_vertices(), 9) << "no vertex added";
  EXPECT_EQ(n.n_elements(TETRA_4), 1);
}

TEST(VolumeEdits, InsertionAboveALayerNeedsEveryCornerOnAPrismTop) {
  // The tall tetrahedron's apex is no prism top: nothing happens.
  prism_under_tets f(2.4);
  const int verts = f.m.n_vertices();
  insert_above_layer(1.0f, f.tet, &f.m, SMOOTH_REFINE, nullptr, nullptr);
  EXPECT_EQ(f.m.n_vertices(), verts);
  EXPECT_EQ(f.m.n_elements(TETRA_4), 2);
}

// The worst tetrahedron at either vertex.
double worst_at(base_vertex* a, base_vertex* b) {
  double w = 2.0;
  for (base_vertex* v : {a, b}) {
    element* e = nullptr;
    for (int li = vertex_incidence_first(v, e); e; li = vertex_incidence_next(e, li))
      if (e->type() == TETRA_4)
        w = std::min(w, vertex_tet_quality(e->vert(0), e->vert(1), e->vert(2), e->vert(3)));
  }
  return w;
}

TEST(VertexRelocation, APeriodicTwinMovesWithItsVertex) {
  // A 2x2x2 block periodic along x by 2: the middles of its two x faces are twins, pulled off
  // their places alike.
  for (bool periodic : {true, false}) {
    pj_delete_model(0);
    clear_family_table();
    pj_set_current_model(pj_new_model());
    const double base[3] = {0, 0, 0}, shift[3] = {0, 0, 0}, period[3] = {2, 0, 0};
    if (periodic) pj_define_periodicity(pj_current_model(), base, period, 0.0, shift);
    smoother_mesh m;
    const test::tet_box b = test::make_tet_block(m, 2, 0.0, 1, 1.0, false);
    base_vertex* v = b.at(0, 1, 1);
    base_vertex* twin = b.at(2, 1, 1);
    v->set_ptwin(twin);
    twin->set_ptwin(v);
    v->set_dim(3);
    twin->set_dim(3);
    v->set_position(vec3(0, 1.3, 0.8));
    twin->set_position(vec3(2, 1.3, 0.8));
    const double before = worst_at(v, twin);
    const int moved = relocate_vertex(v, 0, 0.0f, nullptr, &m, &silent_printer, 0, nullptr);
    if (!periodic) {
      EXPECT_EQ(moved, 0) << "without a period the pair keeps its place";
      EXPECT_EQ(v->position().pt[1], 1.3);
      continue;
    }
    EXPECT_EQ(moved, 1);
    const vec3 pv = v->position(), pt = twin->position();
    EXPECT_NEAR(pt.pt[0] - pv.pt[0], 2.0, 1e-12);
    EXPECT_NEAR(pt.pt[1], pv.pt[1], 1e-12);
    EXPECT_NEAR(pt.pt[2], pv.pt[2], 1e-12);
    EXPECT_GT(worst_at(v, twin), before) << "both sides' tetrahedra are judged together";
    EXPECT_EQ(tetra_stats(m).bad, 0);
  }
  pj_delete_model(0);
  clear_family_table();
}

// A block of ten-node tetrahedra with straight edges: the corners' block and the mid-edge node of
// each corner pair (lower vertex number first); every vertex in the volume.
struct tet10_block {
  test::tet_box b;
  std::map<std::pair<int, int>, base_vertex*> mid_of;
  base_vertex* corner(int number) const {
    for (base_vertex* v : b.verts)
      if (v->number() == number) return v;
    return nullptr;
  }
};

tet10_block make_tet10_block(smoother_mesh& m, int n, double h) {
  tet10_block t10;
  t10.b = test::make_tet_block(m, n, 0.0, 1, h, false);
  std::vector<element*> tets;
  (void)m.enumerate_elements(
      TETRA_4, [](element* e, void* u) { static_cast<std::vector<element*>*>(u)->push_back(e); }, &tets);
  static constexpr int ends[6][2] = {{0, 1}, {1, 2}, {0, 2}, {0, 3}, {1, 3}, {2, 3}};
  int number = 0;
  for (element* t : tets) {
    base_vertex* nodes[10];
    for (int k = 0; k < 4; ++k) nodes[k] = t->vert(k);
    for (int k = 0; k < 6; ++k) {
      base_vertex* a = nodes[ends[k][0]];
      base_vertex* c = nodes[ends[k][1]];
      const std::pair<int, int> key(std::min(a->number(), c->number()), std::max(a->number(), c->number()));
      base_vertex*& mid = t10.mid_of[key];
      if (!mid) {
        mid = m.new_vertex();
        mid->set_position((a->position() + c->position()) * 0.5);
      }
      nodes[4 + k] = mid;
    }
    t->disconnect(0);
    m.free_element(t);
    m.new_element(TETRA_10)->connect(nodes, number++, 1);
  }
  struct dims {
    static void set3(base_vertex* v, void*) { v->set_dim(3); }
  };
  (void)m.enumerate_vertices(&dims::set3, nullptr);
  return t10;
}

TEST(VertexRelocation, ATenNodeCornerTakesItsMidEdgeNodesHalfItsWay) {
  // A 2x2x2 block of ten-node tetrahedra with straight edges; the centre and the mid nodes of
  // its edges pulled off alike, so that the edges stay straight.
  smoother_mesh m;
  tet10_block t10 = make_tet10_block(m, 2, 1.0);
  const test::tet_box& b = t10.b;
  auto& mid_of = t10.mid_of;
  base_vertex* centre = b.at(1, 1, 1);
  const vec3 pull(0.3, -0.2, 0.25);
  centre->set_position(centre->position() + pull);
  for (auto& [key, mid] : mid_of)
    if (key.first == centre->number() || key.second == centre->number()) mid->set_position(mid->position() + pull * 0.5);
  auto worst10 = [&]() {
    double w = 2.0;
    (void)m.enumerate_elements(
        TETRA_10,
        [](element* e, void* u) {
          vec3 p[10];
          for (int k = 0; k < 10; ++k) p[k] = e->vert(k)->position();
          *static_cast<double*>(u) = std::min(*static_cast<double*>(u), tet10_quality(p));
        },
        &w);
    return w;
  };
  const double before = worst10();
  EXPECT_EQ(relocate_vertex(centre, 0, 0.0f, nullptr, &m, &silent_printer, 0, nullptr), 1);
  EXPECT_GT(worst10(), before);
  EXPECT_LT(centre->position().dist(vec3(1, 1, 1)), pull.length()) << "back towards its place";
  for (auto& [key, mid] : mid_of) {
    base_vertex* a = t10.corner(key.first);
    base_vertex* c = t10.corner(key.second);
    ASSERT_TRUE(a && c);
    EXPECT_LT(mid->position().dist((a->position() + c->position()) * 0.5), 1e-12) << "edges stay straight";
  }
  // A volume pass over the ten-node block keeps every element valid.
  centre->set_position(centre->position() + pull);
  smooth_volume(&m, 0.9f, 2, 0, nullptr, 1.0f, &silent_printer, 0.0f, 0, 1, 0.5f, nullptr);
  EXPECT_GT(worst10(), 0.0);
  remove_mesh_queues(&m);
}

TEST(VertexRelocation, TenNodeNodesOnASurfaceMoveAlongIt) {
  // A 2x2x2 block of ten-node tetrahedra of 0.5 standing on the unit square wall (z = 0): its
  // bottom corners and the mid-edge nodes between them lie on the surface. One node is pulled
  // along the wall (a corner takes its mid-edge nodes half its way); whether it may move:
  //   the bottom centre corner: yes, its surface mid-edge nodes following it on the wall;
  //   a surface mid-edge node: only beside a mid-edge node on a curve; a curve one never.
  enum class pulled { corner, mid, mid_beside_curve, mid_on_curve };
  struct cs {
    pulled what;
    int moves;
  };
  for (const cs& c : {cs{pulled::corner, 1}, cs{pulled::mid, 0}, cs{pulled::mid_beside_curve, 1},
                      cs{pulled::mid_on_curve, 0}}) {
    SCOPED_TRACE(int(c.what));
    pj_delete_model(0);
    clear_family_table();
    ASSERT_EQ(read_model((std::string(GB_TEST_DATA_DIR) + "/geodef/square_wall.geodef").c_str(), 0.0, &silent_printer,
                         0, 0, 0, nullptr),
              0);
    smoother_mesh m;
    tet10_block t10 = make_tet10_block(m, 2, 0.5);
    struct on_wall {
      static void mark(base_vertex* v, void*) {
        if (v->position().pt[2] == 0.0) v->set_dim(2);
      }
    };
    (void)m.enumerate_vertices(&on_wall::mark, nullptr);
    base_vertex* corner = t10.b.at(1, 1, 0);
    base_vertex* next = t10.b.at(2, 1, 0);
    base_vertex* mid = t10.mid_of.at({std::min(corner->number(), next->number()),
                                      std::max(corner->number(), next->number())});
    // A mid-edge node's ten-node ratio drops only once it bends its edge far.
    const vec3 pull = c.what == pulled::corner ? vec3(0.07, 0.05, 0.0) : vec3(0.16, 0.13, 0.0);
    base_vertex* v = c.what == pulled::corner ? corner : mid;
    const vec3 home = v->position();
    v->set_position(home + pull);
    if (c.what == pulled::corner)
      for (auto& [key, w] : t10.mid_of)
        if (key.first == corner->number() || key.second == corner->number()) w->set_position(w->position() + pull * 0.5);
    if (c.what == pulled::mid_on_curve) mid->set_dim(1);
    if (c.what == pulled::mid_beside_curve) {
      // Another wall mid-edge node of a tetrahedron of `mid` lies on a curve.
      base_vertex* other = nullptr;
      element* e = nullptr;
      for (int li = vertex_incidence_first(mid, e); e && !other; li = vertex_incidence_next(e, li))
        for (int k = 4; k < 10 && !other; ++k)
          if (e->vert(k) != mid && e->vert(k)->dim() == 2) other = e->vert(k);
      ASSERT_NE(other, nullptr);
      other->set_dim(1);
    }
    const vec3 pulled_to = v->position();
    EXPECT_EQ(relocate_vertex(v, 0, 0.0f, nullptr, &m, &silent_printer, 0, nullptr), c.moves);
    const vec3 now = v->position();
    if (!c.moves) {
      EXPECT_EQ(now.dist(pulled_to), 0.0);
      continue;
    }
    EXPECT_LT(now.dist(home), pull.length()) << "back towards its place";
    EXPECT_NEAR(now.pt[2], 0.0, 1e-12) << "on the wall";
    if (c.what != pulled::corner) continue;
    for (auto& [key, w] : t10.mid_of) {
      if (key.first != corner->number() && key.second != corner->number()) continue;
      base_vertex* a = t10.corner(key.first);
      base_vertex* e = t10.corner(key.second);
      EXPECT_LT(w->position().dist((a->position() + e->position()) * 0.5), 1e-12) << "edges stay straight";
      if (w->dim() == 2) {
        EXPECT_NEAR(w->position().pt[2], 0.0, 1e-12) << "a wall mid-edge node stays on the wall";
      }
    }
  }
  pj_delete_model(0);
  clear_family_table();
}

TEST(VertexRelocation, TenNodeNodesOnACurvedWallStayOnIt) {
  // The ten-node block bent onto the inside of the unit cylinder about z (the wall, trimmed to
  // 0.5 <= z <= 1.5): the block's parameters (u, v, w) in [0, 1] go to the angle -(u - 0.5) / 2,
  // the height 0.75 + v / 2 and the radius 1 - 0.4 w, mid-edge nodes at the images of their
  // edges' parameter midpoints; so the wall's corners and mid-edge nodes lie on the cylinder and
  // the wall edges are arcs. The bottom centre corner is pulled along the wall, its mid-edge nodes
  // with it (pulled and every near-by case); the relocation moves it back along the wall and
  // each of its mid-edge nodes on the wall goes half its way and back onto the cylinder.
  struct pull_case {
    double du, dv;
  };
  for (const pull_case& c : {pull_case{0.14, 0.1}, pull_case{-0.12, 0.08}, pull_case{0.0, -0.16}}) {
    SCOPED_TRACE(c.du);
    pj_delete_model(0);
    clear_family_table();
    ASSERT_EQ(read_model((std::string(GB_TEST_DATA_DIR) + "/geodef/trimmed_cylinder.geodef").c_str(), 0.0,
                         &silent_printer, 0, 0, 0, nullptr),
              0);
    // Projections refine their faceted hits on the cylinder itself: "on the wall" then means on
    // the cylinder, not within the facets' tolerance (which a straight half-way move would meet).
    pj_set_projection_mode(20);
    smoother_mesh m;
    tet10_block t10 = make_tet10_block(m, 2, 0.5);
    auto bend = [](const vec3& q) {
      const double angle = -(q.pt[0] - 0.5) * 0.5, r = 1.0 - 0.4 * q.pt[2];
      return vec3(r * std::cos(angle), r * std::sin(angle), 0.75 + 0.5 * q.pt[1]);
    };
    std::map<base_vertex*, vec3> param;
    struct collect {
      static void add(base_vertex* v, void* u) { (*static_cast<std::map<base_vertex*, vec3>*>(u))[v] = v->position(); }
    };
    (void)m.enumerate_vertices(&collect::add, &param);
    for (auto& [v, q] : param) {
      v->set_position(bend(q));
      if (q.pt[2] == 0.0) v->set_dim(2);
    }
    base_vertex* corner = t10.b.at(1, 1, 0);
    const vec3 home = corner->position();
    const vec3 pulled = param[corner] + vec3(c.du, c.dv, 0.0);
    corner->set_position(bend(pulled));
    std::vector<base_vertex*> wall_mids;
    for (auto& [key, w] : t10.mid_of) {
      if (key.first != corner->number() && key.second != corner->number()) continue;
      base_vertex* other = t10.corner(key.first == corner->number() ? key.second : key.first);
      w->set_position(bend((pulled + param[other]) * 0.5));
      if (w->dim() == 2) wall_mids.push_back(w);
    }
    ASSERT_EQ(wall_mids.size(), 6u) << "the wall edges at the corner";
    auto off_wall = [](const vec3& p) { return std::fabs(std::hypot(p.pt[0], p.pt[1]) - 1.0); };
    ASSERT_LT(off_wall(corner->position()), 1e-12);
    const vec3 from = corner->position();
    EXPECT_EQ(relocate_vertex(corner, 0, 0.0f, nullptr, &m, &silent_printer, 0, nullptr), 1);
    const vec3 now = corner->position();
    EXPECT_LT(now.dist(home), from.dist(home)) << "back towards its place";
    EXPECT_LT(off_wall(now), 1e-6) << "the corner stays on the wall";
    for (base_vertex* w : wall_mids) EXPECT_LT(off_wall(w->position()), 1e-6) << "mid-edge node " << w->number();
  }
  pj_delete_model(0);
  clear_family_table();
}

TEST(VolumeEdits, AFaceWhoseApexIsInsideItsCircumsphereIsRemoved) {
  smoother_mesh m;
  base_vertex* v[5];
  const vec3 p[5] = {vec3(0, 0, 0), vec3(1, 0, 0), vec3(0.5, 0.866, 0), vec3(0.5, 0.29, 0.05), vec3(0.5, 0.29, -1.0)};
  for (int k = 0; k < 5; ++k) {
    v[k] = m.new_vertex();
    v[k]->set_position(p[k]);
  }
  base_vertex* up[4] = {v[0], v[1], v[2], v[3]};
  base_vertex* down[4] = {v[0], v[2], v[1], v[4]};
  for (base_vertex** t : {up, down}) {
    vec3 q[4];
    for (int k = 0; k < 4; ++k) t[k]->get_double(q[k]);
    if (vec3_tet_volume6(q[0], q[1], q[2], q[3]) < 0.0) std::swap(t[2], t[3]);
  }
  element* flat = m.new_element(TETRA_4);
  flat->connect(up, 0, 1);
  m.new_element(TETRA_4)->connect(down, 1, 1);
  EXPECT_EQ(remove_flat_face(flat, &m, 0, nullptr), 1);
  EXPECT_EQ(m.n_elements(TETRA_4), 3) << "two tetrahedra on the face become three around the apex edge";
  EXPECT_EQ(tetra_stats(m).bad, 0);
}

TEST(VolumeEdits, AReadOfAFlatFaceIsTrustedOnlyWhileNoCornerOfItWasTouched) {
  // The fixture above, whose flat face is removed. A read made before the edits may say that the
  // removal would be refused; the edit trusts it only while no corner of the face was touched.
  enum class read { none, real, refusal, refusal_corner_touched, refusal_other_touched };
  struct cs {
    read kind;
    int removed;
  };
  for (const cs& c : {cs{read::none, 1}, cs{read::real, 1}, cs{read::refusal, 0}, cs{read::refusal_corner_touched, 1},
                      cs{read::refusal_other_touched, 0}}) {
    SCOPED_TRACE(int(c.kind));
    smoother_mesh m;
    base_vertex* v[5];
    const vec3 p[5] = {vec3(0, 0, 0), vec3(1, 0, 0), vec3(0.5, 0.866, 0), vec3(0.5, 0.29, 0.05),
                       vec3(0.5, 0.29, -1.0)};
    for (int k = 0; k < 5; ++k) {
      v[k] = m.new_vertex();
      v[k]->set_position(p[k]);
    }
    base_vertex* up[4] = {v[0], v[1], v[2], v[3]};
    base_vertex* down[4] = {v[0], v[2], v[1], v[4]};
    for (base_vertex** t : {up, down})
      if (vec3_tet_volume6(t[0]->position(), t[1]->position(), t[2]->position(), t[3]->position()) < 0.0)
        std::swap(t[2], t[3]);
    element* flat = m.new_element(TETRA_4);
    flat->connect(up, 0, 1);
    m.new_element(TETRA_4)->connect(down, 1, 1);
    flat_face_hint hint;
    const uint8_t mask = read_flat_faces(flat, nullptr, &hint);
    ASSERT_NE(mask, 0);
    EXPECT_EQ(hint.flat, mask);
    EXPECT_EQ(hint.refused & mask, 0) << "the real read finds the removal gains";
    std::vector<uint8_t> marks(5, 0);
    if (c.kind >= read::refusal) hint.refused = mask;
    if (c.kind == read::refusal_corner_touched) marks[std::size_t(v[1]->number())] = 1;
    if (c.kind == read::refusal_other_touched) marks[std::size_t(v[4]->number())] = 1;
    const touched_vertices touched{marks.data(), int(marks.size())};
    EXPECT_EQ(remove_flat_face(flat, &m, 0, nullptr, c.kind == read::none ? nullptr : &hint, &touched), c.removed);
    EXPECT_EQ(m.n_elements(TETRA_4), c.removed ? 3 : 2);
    EXPECT_EQ(tetra_stats(m).bad, 0);
  }
}

}  // namespace
}  // namespace gridbrick
