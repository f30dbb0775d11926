// The standard store: block sizes, vertices, element lists and reuse, enumeration, compaction,
// couplings, boundary-condition fields and the check.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "mesh/mesh_journal.h"
#include "mesh/std_mesh_internal.h"
#include "mesh_test_util.h"

namespace gridbrick {
namespace {

using namespace testing_mesh;

TEST(StdMesh, BlockSizesGrowByPowersOfTwo) {
  // Each size is the smallest 2^k - 1 of which four blocks hold n: 12 fits in 4 * 3, while 13
  // needs blocks of 7. For n = 1000, 4 * 127 = 508 is too few and 4 * 255 = 1020 is enough.
  struct { long n; int size; } cases[] = {{0, 1}, {1, 1}, {4, 1}, {5, 3}, {12, 3}, {13, 7}, {64, 31}, {1000, 255}};
  for (auto c : cases) EXPECT_EQ(std_mesh_block_size(c.n), c.size) << c.n;
}

int block_count(const mesh_block* b) {
  int n = 0;
  for (; b; b = b->next) ++n;
  return n;
}

// A growing store sizes its next block for the present vertex count plus 64. The first block
// therefore gets std_mesh_block_size(64) = 31 slots, and the 32nd vertex opens the second.
TEST(StdMesh, NewVertexFillsBlocksOfThePrescribedSizes) {
  std_mesh m;
  base_vertex* v0 = m.new_vertex();
  EXPECT_EQ(v0->number(), 0);
  EXPECT_EQ(v0->extnum(), 1);
  ASSERT_NE(m.vertex_blocks(), nullptr);
  EXPECT_EQ(m.vertex_blocks()->capacity, 31);
  for (int i = 1; i < 32; ++i) m.new_vertex();
  ASSERT_EQ(block_count(m.vertex_blocks()), 2);
  EXPECT_EQ(m.vertex_blocks()->next->capacity, 31);
  while (m.n_vertices() < 1000) m.new_vertex();
  mesh_block* last = mesh_block_list_last(m.vertex_blocks());
  while (last->used < last->capacity) m.new_vertex(), last = mesh_block_list_last(m.vertex_blocks());
  // The last block is full here, so the next vertex has to open a block, sized from this count.
  int before = m.n_vertices();
  m.new_vertex();
  EXPECT_EQ(mesh_block_list_last(m.vertex_blocks())->capacity, std_mesh_block_size(before + 64));
  EXPECT_EQ(m.lookup_vertex(500)->number(), 500);
}

TEST(StdMesh, InitialVerticesMakeHalvingBlocks) {
  std_mesh m;
  m.set_initial_vertices(0);
  EXPECT_EQ(m.vertex_blocks(), nullptr);
  // Blocks for 5 vertices have 3 slots, so the first is full and the second takes the remaining 2.
  m.set_initial_vertices(5);
  ASSERT_EQ(block_count(m.vertex_blocks()), 2);
  EXPECT_EQ(m.vertex_blocks()->capacity, 3);
  EXPECT_EQ(m.vertex_blocks()->used, 3);
  EXPECT_EQ(m.vertex_blocks()->next->used, 2);
  int k = 0;
  // Bulk vertices are linked in number order across the block boundary.
  for (std_vertex* v = m.first_vertex(); v; v = v->next()) EXPECT_EQ(v->number(), k++);
  EXPECT_EQ(k, 5);
  std_mesh big;
  big.set_initial_vertices(1000);
  int sizes[4], n = 0;
  for (mesh_block* b = big.vertex_blocks(); b; b = b->next) sizes[n++] = b->capacity;
  ASSERT_EQ(n, 4);
  for (int s : sizes) EXPECT_EQ(s, 255);
  // Three full blocks hold 3 * 255 = 765 vertices, which leaves 235 for the fourth.
  EXPECT_EQ(mesh_block_list_last(big.vertex_blocks())->used, 235);
}

TEST(StdMesh, SpareBlockServesOnlyRequestsThatFit) {
  // The spare may exceed the request by 8 bytes: 1008 serves a request for 1000. At 1009 the spare
  // is given back with a message and a new block is allocated. Either way no spare remains.
  ASSERT_EQ(std_mesh_reserve(1008), 1);
  void* p = std_mesh_alloc(1000);
  EXPECT_EQ(std_mesh_spare_size(), 0u);
  std_mesh_dealloc(p);
  ASSERT_EQ(std_mesh_reserve(1009), 1);
  ::testing::internal::CaptureStdout();
  p = std_mesh_alloc(1000);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("returning block to std_mesh_free block_size (1009) != requested size (1000)"), std::string::npos);
  EXPECT_EQ(std_mesh_spare_size(), 0u);
  std_mesh_dealloc(p);
}

void count_vertex(base_vertex*, void* user) { ++*static_cast<int*>(user); }

// Removal marks the vertex but keeps its slot and number. The enumeration returns 4, the count
// with the removed vertex, yet calls back for 3, and the lookup by number still finds it.
TEST(StdMesh, RemovedVerticesAreSkippedButCounted) {
  std_mesh m;
  for (int i = 0; i < 4; ++i) m.new_vertex();
  base_vertex* v = m.lookup_vertex(2);
  m.remove_vertex(v);
  int calls = 0;
  EXPECT_EQ(m.enumerate_vertices(count_vertex, &calls), 4);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(m.lookup_vertex(2), v);
  // Vertex 0 has had external number 1 since its creation, so two vertices now share it, and the
  // search must give vertex 3.
  m.lookup_vertex(3)->set_extnum(1);
  EXPECT_EQ(m.find_vertex_by_extnum(1), m.lookup_vertex(3));
}

// A vertex must find its own store however many stores exist at once.
TEST(StdMesh, EveryVertexReportsItsOwnMeshBeyondFiveMeshes) {
  std::vector<std::unique_ptr<std_mesh>> meshes;
  std::vector<base_vertex*> verts;
  for (int i = 0; i < 8; ++i) {
    meshes.emplace_back(new std_mesh);
    verts.push_back(meshes.back()->new_vertex());
  }
  for (int i = 0; i < 8; ++i) EXPECT_EQ(static_cast<std_vertex*>(verts[std::size_t(i)])->mesh(), meshes[std::size_t(i)].get());
  // Destroying a store in the middle must not confuse the owner of a vertex in a store made
  // afterwards.
  meshes.erase(meshes.begin() + 2);
  std_mesh later;
  EXPECT_EQ(static_cast<std_vertex*>(later.new_vertex())->mesh(), &later);
}

// One counter numbers the elements of all types: the hexahedron is the first of its type but gets
// number 1 after the tetrahedron. External numbers start one higher.
TEST(StdMesh, ElementNumbersCountAllTypes) {
  std_mesh m;
  element* t = m.new_element(TETRA_4);
  EXPECT_EQ(t->number(), 0);
  EXPECT_EQ(t->extnum(), 1);
  EXPECT_EQ(m.element_blocks(TETRA_4)->capacity, 31);
  element* h = m.new_element(HEXA_8);
  EXPECT_EQ(h->number(), 1);
  EXPECT_EQ(h->mesh(), &m);
}

void collect(element* e, void* user) { static_cast<std::vector<element*>*>(user)->push_back(e); }

// A freed element waits in a deleted list, so its slot is not handed out again while a caller may
// still hold the pointer. release_deleted makes the slots available, with 0 for all types.
TEST(StdMesh, FreedElementsComeBackOnlyAfterRelease) {
  std_mesh m;
  auto v = lattice(m, 1, 1, 0);
  element* a = add_element(m, TRI_3, {v[0], v[1], v[2]});
  m.free_element(a);
  EXPECT_EQ(m.n_elements(TRI_3), 0);
  EXPECT_EQ(m.n_deleted_elements(TRI_3), 1);
  element* b = m.new_element(TRI_3);
  EXPECT_NE(b, a);
  m.release_deleted(0);
  EXPECT_EQ(m.new_element(TRI_3), a);
}

// A reused element must not inherit the field values of the element that held its slot.
TEST(StdMesh, ReusedElementStartsWithoutFieldValues) {
  std_mesh m;
  auto v = lattice(m, 1, 1, 0);
  // find_bcfield creates the field when the name is new. An element gets its row in the field
  // table with its first value, starting at index 1.
  int f = m.find_bcfield("pressure");
  element* a = add_element(m, QUAD_4, {v[0], v[1], v[2], v[3]});
  a->set_bcfield_value(f, 42.0);
  EXPECT_EQ(a->bcfield_index(), 1);
  m.free_element(a);
  m.release_deleted(0);
  element* b = m.new_element(QUAD_4);
  ASSERT_EQ(b, a);
  EXPECT_EQ(b->bcfield_index(), -1);
  double out = -1.0;
  EXPECT_EQ(b->get_bcfield_value(f, &out, 0), 0);
  // Without a value and without a request for the default, the output is left untouched.
  EXPECT_EQ(out, -1.0);
  b->set_bcfield_value(f, 7.0);
  EXPECT_EQ(b->bcfield_index(), 2);  // indices are never handed out twice
}

// Elements made one by one enter at the head of their list and come out newest first, whereas bulk
// elements keep their number order.
TEST(StdMesh, EnumerationOrderByCreation) {
  std_mesh m;
  auto v = lattice(m, 1, 1, 0);
  std::vector<element*> made;
  for (int i = 0; i < 3; ++i) made.push_back(add_element(m, BAR_2, {v[0], v[1]}));
  std::vector<element*> seen;
  (void)m.enumerate_elements(BAR_2, collect, &seen);
  EXPECT_EQ(seen, (std::vector<element*>{made[2], made[1], made[0]}));
  m.set_initial_elements(TRI_3, 3, 1);
  std::vector<element*> bulk;
  for (int i = 0; i < 3; ++i) {
    element* e = m.lookup_element_of_type(TRI_3, i);
    // Enumeration passes over elements without nodes, so the bulk elements must be connected
    // first.
    e->connect(std::vector<base_vertex*>{v[0], v[1], v[2]}.data(), i, 0);
    bulk.push_back(e);
  }
  seen.clear();
  (void)m.enumerate_elements(TRI_3, collect, &seen);
  EXPECT_EQ(seen, bulk);
  seen.clear();
  // Type 0 visits all types starting with the bars, -1 starts with the triangles, and any lower
  // value is refused with a message and a count of 0.
  EXPECT_EQ(m.enumerate_elements(0, collect, &seen), 6);
  EXPECT_EQ(seen[0]->type(), BAR_2);
  seen.clear();
  (void)m.enumerate_elements(-1, collect, &seen);
  EXPECT_EQ(seen[0]->type(), TRI_3);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(m.enumerate_elements(-2, collect, &seen), 0);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("illegal type -2"), std::string::npos);
}

// The context shared by the two callbacks below: the store they change and the elements they were
// called for.
struct free_next_ctx {
  std_mesh* m;
  std::vector<element*> seen;
};
// Frees the element after the one being visited, so a successor read before the callback would be
// stale.
void free_next(element* e, void* user) {
  auto* c = static_cast<free_next_ctx*>(user);
  c->seen.push_back(e);
  if (element* n = e->get_next()) c->m->free_element(n);
}
// Frees the visited element itself, so its own link can no longer be relied on after the callback.
void free_self(element* e, void* user) {
  auto* c = static_cast<free_next_ctx*>(user);
  c->seen.push_back(e);
  c->m->free_element(e);
}

TEST(StdMesh, CallbackMayFreeTheNextOrItsOwnElement) {
  std_mesh m;
  auto v = lattice(m, 1, 1, 0);
  std::vector<element*> made;
  for (int i = 0; i < 4; ++i) made.push_back(add_element(m, BAR_2, {v[0], v[1]}));
  free_next_ctx c{&m, {}};
  EXPECT_EQ(m.enumerate_elements(BAR_2, free_next, &c), 2);
  // The list runs made[3], made[2], made[1], made[0]. Visiting made[3] frees made[2] and visiting
  // made[1] frees made[0], so two calls are made and two elements remain.
  EXPECT_EQ(c.seen, (std::vector<element*>{made[3], made[1]}));
  EXPECT_EQ(m.n_elements(BAR_2), 2);
  c.seen.clear();
  EXPECT_EQ(m.enumerate_elements(BAR_2, free_self, &c), 2);
  EXPECT_EQ(m.n_elements(BAR_2), 0);
}

// new_element gives an element without nodes. It lives in the list, but both the enumeration and
// the check count connected elements only. A null callback makes the enumeration a plain count.
TEST(StdMesh, UnconnectedLiveElementsAreNotEnumerated) {
  std_mesh m;
  auto v = lattice(m, 1, 1, 0);
  add_element(m, BAR_2, {v[0], v[1]});
  m.new_element(BAR_2);
  EXPECT_EQ(m.enumerate_elements(BAR_2, nullptr, nullptr), 1);
  EXPECT_EQ(m.check(), 1);
}

TEST(StdMesh, InitialElementsTrimAndRefuse) {
  std_mesh m;
  auto v = lattice(m, 1, 1, 0);
  m.set_initial_elements(BAR_2, 10, 1);
  // Elements 8 and 9 stay unconnected, so the trim to 8 takes just unused ones and prints nothing.
  for (int i = 0; i < 8; ++i) m.lookup_element_of_type(BAR_2, i)->connect(std::vector<base_vertex*>{v[0], v[1]}.data(), i, 0);
  ::testing::internal::CaptureStdout();
  m.set_initial_elements(BAR_2, 8, 1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(m.n_elements(BAR_2), 8);
  ::testing::internal::CaptureStdout();
  // A second call can lower the count but not raise it: 12 is refused with two messages and the 8
  // elements stay.
  m.set_initial_elements(BAR_2, 12, 1);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("can't set the number to more than there are!"), std::string::npos);
  EXPECT_NE(out.find("failed to change count"), std::string::npos);
  EXPECT_EQ(m.n_elements(BAR_2), 8);
  // With 0 as the last argument the smaller number does not trim the existing elements.
  m.set_initial_elements(BAR_2, 1, 0);
  EXPECT_EQ(m.n_elements(BAR_2), 8);
}

int g_element_deletions = 0;
void count_element_deletion(element*, void*) { ++g_element_deletions; }
int g_vertex_deletions = 0;
void count_vertex_deletion(std_vertex*, std_mesh*) { ++g_vertex_deletions; }

// A block holds objects only in the slots handed out: the rest is never constructed, so the
// store's end runs the deletion hooks once per vertex and element made, and a slot taken later
// from the tail of a block (bulk or grown) is a whole vertex or element of its type.
TEST(StdMesh, OnlyHandedOutSlotsHoldObjects) {
  // bulk and bulk_vertices are made at once, then grown and grown_vertices one at a time. The 40
  // grown hexahedra pass the 31 slots of a first block, so that case also covers opening a second
  // one.
  struct { const char* name; int type, bulk, grown, bulk_vertices, grown_vertices; } cases[] = {
      {"one new hexahedron and vertex", HEXA_8, 0, 1, 0, 1},
      {"new hexahedra and vertices over two blocks", HEXA_8, 0, 40, 0, 40},
      {"bulk tetrahedra and vertices, blocks not full", TETRA_4, 40, 0, 40, 0},
      {"bulk hexahedra and vertices, then new ones from the blocks' tails", HEXA_8, 40, 3, 40, 3},
      {"bulk bars and vertices, then new ones past the blocks' ends", BAR_2, 5, 9, 5, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_element_deletions = g_vertex_deletions = 0;
    add_element_delete_hook(count_element_deletion, nullptr);
    add_vertex_delete_hook(count_vertex_deletion, nullptr);
    {
      std_mesh m;
      if (c.bulk) m.set_initial_elements(c.type, std::size_t(c.bulk), 1);
      if (c.bulk_vertices) m.set_initial_vertices(std::size_t(c.bulk_vertices));
      for (int i = 0; i < c.grown; ++i) {
        element* e = m.new_element(c.type);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->type(), c.type);
        EXPECT_EQ(e->n_verts(), element_type_nodes(c.type));
        EXPECT_EQ(e->number(), c.bulk + i);
        EXPECT_EQ(e->mesh(), &m);
        // A slot taken from a block's tail must start with null nodes, not with whatever the raw
        // memory held.
        for (int j = 0; j < e->n_verts(); ++j) EXPECT_EQ(e->vert(j), nullptr);
      }
      for (int i = 0; i < c.grown_vertices; ++i) {
        base_vertex* v = m.new_vertex();
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->number(), c.bulk_vertices + i);
        EXPECT_FALSE(static_cast<std_vertex*>(v)->removed());
        EXPECT_EQ(v->ptwin(), nullptr);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(v->position()[k], 0.0);
      }
      // Each case leaves raw slots behind.
      long slots = 0, vertex_slots = 0;
      for (mesh_block* b = m.element_blocks(c.type); b; b = b->next) slots += b->capacity;
      for (mesh_block* b = m.vertex_blocks(); b; b = b->next) vertex_slots += b->capacity;
      // Without spare slots the deletion counts below would prove nothing, since constructed and
      // allocated slots would be equal in number.
      EXPECT_GT(slots, c.bulk + c.grown);
      EXPECT_GT(vertex_slots, c.bulk_vertices + c.grown_vertices);
      EXPECT_EQ(g_element_deletions, 0);
      EXPECT_EQ(g_vertex_deletions, 0);
    }
    // The store's destructor has just run the hooks, so they can be removed and their counts
    // compared with the objects made.
    remove_element_delete_hook(count_element_deletion, nullptr);
    remove_vertex_delete_hook(count_vertex_deletion, nullptr);
    EXPECT_EQ(g_element_deletions, c.bulk + c.grown);
    EXPECT_EQ(g_vertex_deletions, c.bulk_vertices + c.grown_vertices);
  }
}

TEST(StdMesh, AcceptedTypesAndName) {
  std_mesh m;
  EXPECT_EQ(m.allows_element_type(HEXA_27), 1);
  EXPECT_EQ(m.allows_element_type(MIXED), 0);
  EXPECT_EQ(m.compare_name("Nastran:ISHE:Tx"), 0);
  // The name has to match in full; its leading part alone is not equal.
  EXPECT_NE(m.compare_name("Nastran:ISHE"), 0);
}

TEST(StdMesh, ElementHasFaceUpToRotationAndReversal) {
  std_mesh m;
  auto v = lattice(m, 1, 1, 0);
  element* q = add_element(m, QUAD_4, {v[0], v[1], v[2], v[3]});
  // Read cyclically, 2, 1, 0, 3 is the order 0, 1, 2, 3 backwards, so it is the same face. In bad,
  // vertices 0 and 2 are neighbours, which no rotation or reversal gives. The node count must
  // match too.
  base_vertex* rev[4] = {v[2], v[1], v[0], v[3]};
  base_vertex* bad[4] = {v[0], v[2], v[1], v[3]};
  EXPECT_EQ(element_has_face(q, rev, 4), 1);
  EXPECT_EQ(element_has_face(q, bad, 4), 0);
  EXPECT_EQ(element_has_face(q, rev, 3), 0);
}

TEST(StdMesh, FreeVertexDisconnectsItsElements) {
  std_mesh m;
  auto v = lattice(m, 1, 1, 0);
  std::vector<element*> e;
  // The triangles are 0-1-2, 0-2-3 and 0-3-0. The last uses v[0] twice, so freeing the vertex must
  // also cope with an element that occurs twice in its incidence list.
  for (int i = 0; i < 3; ++i) e.push_back(add_element(m, TRI_3, {v[0], v[1 + i], v[(2 + i) % 4]}));
  // Each element at the vertex loses all of its nodes, not just this one, so no half-connected
  // element is left.
  m.free_vertex(v[0]);
  EXPECT_EQ(v[0]->first(), nullptr);
  for (element* x : e)
    for (int i = 0; i < 3; ++i) EXPECT_EQ(x->vert(i), nullptr);
}

TEST(StdMesh, CouplingsMayBeRemovedDuringTheirEnumeration) {
  std_mesh m;
  base_vertex* nodes[4] = {m.new_vertex(), m.new_vertex(), m.new_vertex(), m.new_vertex()};
  (void)m.add_coupling(2, 2, nodes, 2, 2, nodes);
  EXPECT_EQ(m.add_unstruct_coupling(1, nodes, 1, nodes), 2);
  int seen = 0;
  struct ctx { std_mesh* m; int* seen; } c{&m, &seen};
  // The callback removes the coupling it was given, so the enumeration must not depend on that
  // object once the callback returns.
  m.enumerate_couplings([](coupling_info* ci, void* u) {
    auto* x = static_cast<ctx*>(u);
    ++*x->seen;
    x->m->remove_coupling(ci);
  }, &c);
  EXPECT_EQ(seen, 2);
  EXPECT_EQ(m.n_couplings(), 0);
}

// ---- compaction ------------------------------------------------------------------------------

int g_hook_runs = 0;
void count_hook(element*, int*) { ++g_hook_runs; }

TEST(Compaction, FullBlocksAreLeftAlone) {
  std_mesh m;
  auto v = lattice(m, 1, 1, 0);
  // For 3 elements the block size is 1, so the blocks have no free slot and nothing can be gained
  // by moving elements.
  m.set_initial_elements(BAR_2, 3, 1);
  for (int i = 0; i < 3; ++i) m.lookup_element_of_type(BAR_2, i)->connect(std::vector<base_vertex*>{v[0], v[1]}.data(), i, 0);
  char* data = m.element_blocks(BAR_2)->data;
  g_hook_runs = 0;
  // The hook goes in after the test's own connects, so any run counted would come from the
  // compaction.
  add_connect_hook(BAR_2, count_hook);
  m.garbage_collection(1);
  remove_connect_hook(BAR_2, count_hook);
  EXPECT_EQ(m.element_blocks(BAR_2)->data, data);
  EXPECT_EQ(g_hook_runs, 0);
}

TEST(Compaction, KeepsOrderAndAttachedData) {
  // Declared before the mesh, these are destroyed after it.
  app_data r1(3), r2(8);  // outlive the mesh
  std_mesh m;
  auto v = lattice(m, 1, 1, 0);
  // New elements enter at the head: the live list runs e[2], e[1], e[0].
  element* e[3];
  static const int other[3][2] = {{1, 2}, {1, 3}, {2, 3}};
  for (int i = 0; i < 3; ++i) e[i] = add_element(m, TRI_3, {v[0], v[std::size_t(other[i][0])], v[std::size_t(other[i][1])]}, 10 + i);
  int f = m.find_bcfield("t");
  e[0]->set_bcfield_value(f, 2.5);
  e[0]->add_app_data(&r1);
  e[0]->add_app_data(&r2);
  // Freeing the middle one leaves e[2] and e[0], with ids 12 and 10, which must keep that order.
  m.free_element(e[1]);
  ::testing::internal::CaptureStdout();
  m.garbage_collection(1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");  // no app_data warning from the old copy
  mesh_block* b = m.element_blocks(TRI_3);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->next, nullptr);
  // The new block has exactly one slot for each survivor.
  EXPECT_EQ(b->capacity, 2);
  // Compaction moves elements, so they are fetched from the store again and the pointers in e are
  // not used any more.
  element* first = m.first_element(TRI_3);
  ASSERT_NE(first, nullptr);
  element* third = first->get_next();
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(first->id(), 12);
  EXPECT_EQ(third->id(), 10);
  EXPECT_EQ(third->get_prev(), first);
  EXPECT_EQ(third->get_next(), nullptr);
  EXPECT_EQ(third->find_app_data(3), &r1);
  EXPECT_EQ(third->find_app_data(8), &r2);
  double val = 0;
  EXPECT_EQ(third->get_bcfield_value(f, &val, 0), 1);
  EXPECT_EQ(val, 2.5);
  EXPECT_EQ(m.check(), 2);
  // The mesh would otherwise delete attached data along with its element, and these two are local
  // objects.
  third->remove_app_data(3);
  third->remove_app_data(8);
}

// Compaction gives back a block without live elements, so the next element must open a new block
// and take its first slot.
TEST(Compaction, EmptyBlockIsReleasedAndNewElementsStartANewOne) {
  std_mesh m;
  auto v = lattice(m, 1, 1, 0);
  element* a = add_element(m, BAR_2, {v[0], v[1]});
  m.free_element(a);
  m.garbage_collection(1);
  EXPECT_EQ(m.element_blocks(BAR_2), nullptr);
  element* b = add_element(m, BAR_2, {v[0], v[1]});
  ASSERT_NE(m.element_blocks(BAR_2), nullptr);
  EXPECT_EQ(m.element_blocks(BAR_2)->slot(0), b);
}

TEST(Compaction, EveryCallbackCompactsAndEachElementIsVisitedOnce) {
  std_mesh m;
  auto v = lattice(m, 3, 3, 0);
  for (int i = 0; i < 9; ++i) add_element(m, BAR_2, {v[std::size_t(i)], v[std::size_t(i + 1)]}, i);
  int k = 0;
  // The pointers are collected before anything is freed, so the frees cannot disturb the
  // enumeration. Positions 0, 3 and 6 go, which leaves 6 of the 9 bars and gaps for the compaction
  // to close.
  auto doomed = [&]() {
    std::vector<element*> all;
    m.enumerate_elements(BAR_2, collect, &all);
    return all;
  }();
  for (element* e : doomed)
    if (k++ % 3 == 0) m.free_element(e);
  std::vector<element*> seen;
  // The final 1 asks for a compaction at every callback, so elements move while the list is being
  // walked.
  EXPECT_EQ(m.enumerate_elements(BAR_2, collect, &seen, 0, 1), 6);
  // A repeated visit would repeat an id and make the set smaller than 6.
  std::set<int> ids;
  for (element* e : seen) ids.insert(e->id());
  EXPECT_EQ(ids.size(), 6u);
}

// The argument of garbage_collection selects a group of types: 1 passes over BAR_3 and keeps its
// freed slot, while 0 compacts it from two used slots to one.
TEST(Compaction, GroupsLeaveTheOtherGroupAlone) {
  std_mesh m;
  auto v = lattice(m, 2, 1, 0);
  element* a = add_element(m, BAR_3, {v[0], v[1], v[2]});
  add_element(m, BAR_3, {v[0], v[1], v[2]});
  m.free_element(a);
  m.garbage_collection(1);
  EXPECT_EQ(m.element_blocks(BAR_3)->used, 2);
  m.garbage_collection(0);
  EXPECT_EQ(m.element_blocks(BAR_3)->used, 1);
}

TEST(CompactVertices, KeepsPeriodicTwinsAndElements) {
  std_mesh m;
  auto v = lattice(m, 1, 1, 1);
  for (int i = 0; i < 4; ++i) {
    // Twins point at each other, so when the vertices move both directions have to be redirected
    // to the new addresses.
    v[std::size_t(i)]->set_ptwin(v[std::size_t(i + 4)]);
    v[std::size_t(i + 4)]->set_ptwin(v[std::size_t(i)]);
  }
  add_element(m, HEXA_8, v, 3);
  m.compact_vertices();
  std::vector<base_vertex*> nv;
  // The numbers survive the compaction but the addresses need not, so the vertices are looked up
  // again and v is not used after this.
  for (int i = 0; i < 8; ++i) nv.push_back(m.lookup_vertex(i));
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(nv[std::size_t(i)]->ptwin(), nv[std::size_t(i + 4)]);
    EXPECT_EQ(nv[std::size_t(i + 4)]->ptwin(), nv[std::size_t(i)]);
  }
  element* h = m.first_element(HEXA_8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(h->vert(i), nv[std::size_t(i)]);
  EXPECT_EQ(h->id(), 3);
  vec3 p;
  nv[7]->get_double(p);
  EXPECT_EQ(p[0], 1.0);
  EXPECT_EQ(nv[7]->extnum(), 8);
}

TEST(StdMesh, CheckCountsConnectedElementsOfFreshAndFilledMeshes) {
  std_mesh m;
  EXPECT_EQ(m.check(), 0);
  auto v = lattice(m, 1, 1, 1);
  add_element(m, HEXA_8, v);
  add_element(m, QUAD_4, {v[0], v[1], v[2], v[3]});
  // This tetrahedron has no nodes, so the check still counts two.
  m.new_element(TETRA_4);
  EXPECT_EQ(m.check(), 2);
}

// ---- fields ----------------------------------------------------------------------------------

TEST(BcField, GrowsBy1024BeyondTheForcingIndex) {
  bcfield_table t;
  int f = t.add_field("f", 0.5);
  double out = 0;
  // The last argument tells whether an unset value falls back to the field's default. With 0 the
  // call reports that there is none.
  EXPECT_EQ(t.get_value(3, f, &out, 0), 0);
  int idx[2] = {1, 2};
  double vals[2];
  // Starting at 9 shows that the call writes both bounds. When no value is set the range is empty,
  // 0 to -1, and the values are NaN.
  int first = 9, last = 9;
  (void)t.get_values(f, idx, 2, &first, &last, vals);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(last, -1);
  EXPECT_TRUE(std::isnan(vals[0]));
  t.set_value(5, f, 1.0);
  EXPECT_EQ(t.field(f).lo, 5);
  EXPECT_EQ(t.field(f).hi, 5);
  // The first value allocates just its own index, 5 to 5. The next one above grows the range 1024
  // beyond itself: 6 + 1024 = 1030.
  t.set_value(6, f, 2.0);
  EXPECT_EQ(t.field(f).hi, 1030);
  EXPECT_EQ(t.get_value(7, f, &out, 0), 0);
  EXPECT_EQ(t.get_value(7, f, &out, 1), 1);
  EXPECT_EQ(out, 0.5);
  bcfield_table u;
  int g = u.add_field("g", 0);
  u.set_value(2000, g, 20.0);
  // Growth downwards would reach 10 - 1024, so the lower end stops at 0. The value at 2000 must
  // move along with its index.
  u.set_value(10, g, 1.0);
  EXPECT_EQ(u.field(g).lo, 0);
  EXPECT_EQ(u.field(g).hi, 2000);
  ASSERT_EQ(u.get_value(2000, g, &out, 0), 1);
  EXPECT_EQ(out, 20.0);
  ASSERT_EQ(u.get_value(10, g, &out, 0), 1);
  EXPECT_EQ(out, 1.0);
  // Index 11 lies inside the allocated range but was not set, so being in range does not count as
  // having a value.
  EXPECT_EQ(u.get_value(11, g, &out, 0), 0);
  EXPECT_EQ(u.max_index(), 2000);
}

TEST(BcField, UnsetNaNAndFieldLookup) {
  bcfield_table t;
  int f = t.add_field("f", 1.0);
  // Removing a value from an empty field must not allocate storage for it.
  t.remove_value(4, f);
  EXPECT_EQ(t.field(f).values, nullptr);
  // A NaN that was set counts as a value, so the table has to tell it apart from an unset entry
  // until it is removed.
  t.set_value(4, f, std::nan(""));
  double out = 0;
  EXPECT_EQ(t.get_value(4, f, &out, 0), 1);
  EXPECT_TRUE(std::isnan(out));
  t.remove_value(4, f);
  EXPECT_EQ(t.get_value(4, f, &out, 0), 0);
  // Adding a known name gives the same index and replaces the default value.
  EXPECT_EQ(t.add_field("f", 3.0), f);
  EXPECT_EQ(t.field(f).default_value, 3.0);
  EXPECT_EQ(t.add_field("g", 0.0), 1);
  // Field 5 does not exist; the table throws and does not create it.
  EXPECT_THROW(t.set_value(1, 5, 1.0), GridbrickError);
}

TEST(BcField, StoreCreatesFieldsAndReadsValuesInBulk) {
  std_mesh m;
  auto v = lattice(m, 1, 1, 0);
  EXPECT_EQ(m.find_bcfield("a"), 0);
  EXPECT_EQ(m.find_bcfield("b"), 1);
  EXPECT_EQ(m.find_bcfield("a"), 0);
  element* e1 = add_element(m, BAR_2, {v[0], v[1]});
  element* e2 = add_element(m, BAR_2, {v[1], v[2]});
  element* e3 = add_element(m, BAR_2, {v[2], v[3]});
  double out = 5;
  EXPECT_EQ(e1->get_bcfield_value(0, &out, 1), 1);
  EXPECT_EQ(out, 0.0);
  // Neither reading the default nor unsetting gives the element a row. Its index stays -1 until a
  // value is set, so e2 gets the first one.
  e1->unset_bcfield_value(0);
  EXPECT_EQ(e1->bcfield_index(), -1);
  e2->set_bcfield_value(1, 4.0);
  e3->set_bcfield_value(0, 9.0);
  e3->set_bcfield_value(1, 6.0);
  EXPECT_EQ(e2->bcfield_index(), 1);
  EXPECT_EQ(e3->bcfield_index(), 2);
  // The list starts with -1 for e1, which the bulk read has to accept as an element without
  // values.
  int idx[3] = {e1->bcfield_index(), e2->bcfield_index(), e3->bcfield_index()};
  double vals[3];
  int first = -5, last = -5;
  EXPECT_EQ(m.get_bcfield_values(1, idx, 3, &first, &last, vals), 3);
  // The range covers e2 and e3, the two elements with a value in field 1.
  EXPECT_EQ(first, 1);
  EXPECT_EQ(last, 2);
  EXPECT_EQ(vals[1], 4.0);
  EXPECT_EQ(vals[2], 6.0);
}

}  // namespace
}  // namespace gridbrick
