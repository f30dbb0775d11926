#include "smoothing/smoother_mesh/smoother_mesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "../../support/mapping_flags.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {
namespace {

struct Store : ::testing::Test {
  smoother_mesh m;
  std::vector<base_vertex*> v;
  void SetUp() override {
    for (int i = 0; i < 8; ++i) {
      v.push_back(m.new_vertex());
      v.back()->set_position(vec3(i & 1, (i >> 1) & 1, (i >> 2) & 1));
    }
  }
  element* tet(int a, int b, int c, int d, int number) {
    element* e = m.new_element(TETRA_4);
    base_vertex* n[4] = {v[a], v[b], v[c], v[d]};
    e->connect(n, number, 0);
    return e;
  }
  void drop(element* e) {
    e->disconnect(0);
    m.free_element(e);
  }
};

struct walk_ctx {
  Store* s;
  std::vector<int> seen;
  element* victim;
};

TEST_F(Store, WalkSurvivesFreeingTheElementUnderTheCursorAlsoFromANestedWalk) {
  element* e[4];
  for (int i = 0; i < 4; ++i) e[i] = tet(0, 1, 2, 3 + i, i);
  // Live list is newest first: 3, 2, 1, 0. Visiting 3 frees 2 (the cursor's element).
  walk_ctx ctx{this, {}, e[2]};
  int n = m.enumerate_elements(
      TETRA_4,
      [](element* x, void* u) {
        auto* c = static_cast<walk_ctx*>(u);
        c->seen.push_back(x->number());
        if (x->number() == 3) {
          // A nested walk frees the element the outer cursor holds.
          c->s->m.enumerate_elements(
              TETRA_4,
              [](element* y, void* u2) {
                auto* c2 = static_cast<walk_ctx*>(u2);
                if (y == c2->victim) c2->s->drop(y);
              },
              c);
          c->s->tet(4, 5, 6, 7, 9);  // made during the walk: not visited
        }
      },
      &ctx);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(ctx.seen, (std::vector<int>{3, 1, 0}));
  EXPECT_EQ(m.n_elements(TETRA_4), 4);
  // Reuse is last freed, first reused: the element made during the walk took e[2]'s object.
  EXPECT_EQ(e[2]->number(), 9);
  EXPECT_EQ(m.new_element(TETRA_4)->vert(0), nullptr);
  // An element without nodes is counted but not visited.
  EXPECT_EQ(m.n_elements(TETRA_4), 5);
  EXPECT_EQ(m.enumerate_elements(TETRA_4, [](element*, void*) {}, nullptr), 4);
  EXPECT_EQ(e[0]->mesh(), &m);
}

TEST_F(Store, OnlyFreedSlotsAreReusedNeverALiveVertexWithoutElements) {
  smoother_mesh s;
  s.set_initial_vertices(4);
  EXPECT_EQ(s.n_vertices(), 4);
  base_vertex* a = s.lookup_vertex(2);
  ASSERT_NE(a, nullptr);
  // The array is full and slot 2 was never connected: a new vertex must not take it.
  base_vertex* extra = s.new_vertex();
  EXPECT_NE(extra, a);
  EXPECT_EQ(extra->number(), 4);
  s.free_vertex(a);
  base_vertex* again = s.new_vertex();
  EXPECT_EQ(again, a);
  EXPECT_EQ(again->number(), 5);
  EXPECT_NE(s.lookup_vertex(2), a);
  // An added vertex comes back from its free list.
  s.free_vertex(extra);
  EXPECT_EQ(s.new_vertex(), extra);
  EXPECT_EQ(s.n_vertices(), 5);
}

TEST_F(Store, VertexWalkSkipsUnconnectedArraySlotsAndRestartsOnAFreedExtraVertex) {
  smoother_mesh s;
  s.set_initial_vertices(4);
  base_vertex* extra1 = s.new_vertex();
  base_vertex* extra2 = s.new_vertex();
  element* e = s.new_element(TETRA_4);
  base_vertex* n[4] = {s.lookup_vertex(0), s.lookup_vertex(1), s.lookup_vertex(2), extra1};
  e->connect(n, 0, 0);
  static std::vector<int> seen;
  seen.clear();
  static smoother_mesh* sm;
  static base_vertex* victim;
  sm = &s;
  victim = extra2;
  s.enumerate_vertices(
      [](base_vertex* x, void*) {
        static std::mutex lock;
        std::lock_guard<std::mutex> guard(lock);
        seen.push_back(x->number());
        if (x == victim) {
          sm->free_vertex(x);
          victim = nullptr;
        }
      },
      nullptr, 4);
  // Array slot 3 has no element; extra2 (newest, unconnected) is visited, freed, the walk restarts.
  std::multiset<int> got(seen.begin(), seen.end());
  EXPECT_EQ(got, (std::multiset<int>{0, 1, 2, 5, 4}));
  e->disconnect(0);
  s.free_element(e);
}

// The elements of v's list in walk order, after checking that every back link names the element
// (and slot) before it, or nothing at the head; behind an element without back links it may be
// empty (such an element never touches the list's others when it is linked).
std::vector<element*> list_checking_back_links(const base_vertex* v) {
  std::vector<element*> out;
  element* before = nullptr;
  int before_slot = 0;
  element* e = nullptr;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
    EXPECT_EQ(e->vert(i), v);
    if (e->has_prev_incident() && !(e->prev_incident_list()[i] == nullptr && before && !before->has_prev_incident())) {
      EXPECT_EQ(e->prev_incident_list()[i], before);
      EXPECT_EQ(e->prev_incident_index_list()[i], before ? before_slot : 0);
    }
    out.push_back(e);
    before = e;
    before_slot = i;
  }
  return out;
}

// Unlinking from the head, the middle and the tail of a list, replacing a node and relinking keep
// the order a walk-based unlink gives, in lists that also hold elements without back links (a
// plain tetrahedron of another mesh on the same vertices).
TEST_F(Store, BackLinksFollowEveryUnlinkAndKeepTheListOrder) {
  std::vector<element*> tets;
  for (int k = 0; k < 6; ++k) tets.push_back(tet(0, 1, 2, 3 + (k % 5), k));
  base_tetra plain;
  base_vertex* pn[4] = {v[0], v[2], v[1], v[7]};
  plain.connect(pn, 100, 0);
  EXPECT_FALSE(plain.has_prev_incident());
  ASSERT_TRUE(tets[0]->has_prev_incident());
  for (int k = 6; k < 9; ++k) tets.push_back(tet(0, 1, 2, 3 + (k % 5), k));
  // Newest first: 8 7 6 plain 5 4 3 2 1 0 on vertex 0.
  std::vector<element*> expect = {tets[8], tets[7], tets[6], &plain, tets[5], tets[4],
                                  tets[3], tets[2], tets[1], tets[0]};
  EXPECT_EQ(list_checking_back_links(v[0]), expect);
  auto drop_expected = [&](element* e) {
    expect.erase(std::find(expect.begin(), expect.end(), e));
    if (e == &plain) {
      plain.disconnect(0);
    } else {
      drop(e);
    }
  };
  for (element* e : std::vector<element*>{tets[4], tets[8], tets[0], &plain, tets[6], tets[5]}) {  // middle, head, tail
    drop_expected(e);
    for (int i = 0; i < 8; ++i) list_checking_back_links(v[static_cast<std::size_t>(i)]);
    EXPECT_EQ(list_checking_back_links(v[0]), expect);
  }
  // A replaced node goes to the head of the new node's list and leaves the old one spliced.
  tets[2]->replace_vertex(v[2], v[6]);
  std::vector<element*> on2 = list_checking_back_links(v[2]);
  EXPECT_EQ(std::count(on2.begin(), on2.end(), tets[2]), 0);
  EXPECT_EQ(list_checking_back_links(v[6]).front(), tets[2]);
  EXPECT_EQ(list_checking_back_links(v[0]), expect);
  // A new element on the freed objects links at the head again.
  element* again = tet(0, 3, 5, 6, 50);
  expect.insert(expect.begin(), again);
  EXPECT_EQ(list_checking_back_links(v[0]), expect);
  for (element* e : std::vector<element*>(expect)) drop_expected(e);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(v[static_cast<std::size_t>(i)]->first(), nullptr);
}

TEST_F(Store, TypesWithoutClassAndConnectedFrees) {
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(m.new_element(TRI_3_X), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "unhandled element type in new_elm: 9\n");
  EXPECT_EQ(m.n_elements(TRI_3_X), 0);
  element* e = tet(0, 1, 2, 3, 0);
  ::testing::internal::CaptureStdout();
  EXPECT_THROW(m.free_element(e), GridbrickError);
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("tet still connected\n"), std::string::npos);
  EXPECT_EQ(m.n_elements(TETRA_4), 1);
  EXPECT_EQ(m.allows_element_type(NODE), 0);
  EXPECT_EQ(m.allows_element_type(BAR_2), 1);
}

TEST(StoreBlocks, BlockAndSingleElementsAreEachDeletedOnce) {
  auto* s = new smoother_mesh;
  s->set_initial_vertices(5);
  auto* block = new smoother_element<base_tetra>[2];
  s->set_element_block(TETRA_4, 2, block);
  base_vertex* n[4] = {s->lookup_vertex(0), s->lookup_vertex(1), s->lookup_vertex(2), s->lookup_vertex(3)};
  block[0].connect(n, 0, 0);
  n[3] = s->lookup_vertex(4);
  block[1].connect(n, 1, 0);
  element* single = s->new_element(TETRA_4);
  EXPECT_EQ(s->n_elements(TETRA_4), 3);
  block[1].disconnect(0);
  s->free_element(&block[1]);
  EXPECT_EQ(s->new_element(TETRA_4), &block[1]);
  EXPECT_EQ(single->mesh(), s);
  delete s;  // the sanitizer run reports a double or missing delete
}

// Elements and extra vertices are cut from slabs: over several slabs of several types every one
// is distinct, knows its store, frees and reuses last-freed-first, and the store's death destroys
// each once and gives every slab back (the sanitizer run reports a double destruction or a leak).
TEST(StoreSlabs, ManySlabsOfElementsAndExtraVerticesAreEachMadeAndDestroyedOnce) {
  auto* s = new smoother_mesh;
  s->set_initial_vertices(4);
  std::vector<base_vertex*> extra;
  for (int i = 0; i < 300; ++i) extra.push_back(s->new_vertex());
  std::set<const void*> seen(extra.begin(), extra.end());
  EXPECT_EQ(seen.size(), extra.size());
  std::vector<element*> made;
  for (int type : {TETRA_4, TRI_3, HEXA_8}) {
    for (int i = 0; i < 700; ++i) {
      element* e = s->new_element(type);
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->type(), type);
      EXPECT_EQ(e->mesh(), s);
      EXPECT_TRUE(seen.insert(e).second);
      made.push_back(e);
    }
  }
  base_vertex* n[8];
  for (int k = 0; k < 8; ++k) n[k] = extra[std::size_t(k)];
  made[5]->connect(n, 5, 0);
  made[800]->connect(n, 800, 0);
  // Freed elements come back last freed first, before any new slot.
  s->free_element(made[3]);
  s->free_element(made[9]);
  EXPECT_EQ(s->new_element(TETRA_4), made[9]);
  EXPECT_EQ(s->new_element(TETRA_4), made[3]);
  EXPECT_EQ(s->n_elements(TETRA_4), 700);
  s->free_vertex(extra[200]);
  EXPECT_EQ(s->new_vertex(), extra[200]);
  // Every slab counts in the store's bytes.
  EXPECT_GE(s->bytes_used(), 700 * (smoother_element_size(TETRA_4) + smoother_element_size(TRI_3) +
                                    smoother_element_size(HEXA_8)) +
                                 300 * sizeof(smooth_vertex));
  delete s;
}

TEST(StoreBulkArrays, LargeArraysStartOnHugePagesButDoNotAskForThem) {
  constexpr std::size_t huge = std::size_t(2) << 20;
  struct array_case {
    std::size_t bytes;
    bool huge_aligned;
  };
  const array_case cases[] = {{0, false}, {4096, false}, {huge - 8, false}, {huge, true}, {5 * huge + 3, true}};
  for (const array_case& c : cases) {
    SCOPED_TRACE(c.bytes);
    void* p = smoother_block_alloc(c.bytes);
    ASSERT_NE(p, nullptr);
    if (c.bytes > 0) static_cast<volatile unsigned char*>(p)[c.bytes - 1] = 1;
    if (c.huge_aligned) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % huge, 0u);
      // An advised range's faults may wait for the kernel to compact memory.
      std::string flags;
      EXPECT_TRUE(test_memory::found_and_not_advised(p, &flags)) << flags;
    }
    smoother_block_free(p);
  }
}

}  // namespace
}  // namespace gridbrick
