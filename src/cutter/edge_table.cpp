// The edge table: chunked entry storage with a free list, a linear-probing slot table over entry
// indices, one doubly linked list per count class, and the reset hook.
#include "cutter/edge_table.h"

#include <memory>
#include <vector>

#include "cutter/cutter_state.h"
#include "cutter/tet_arrays.h"
#include "mesh/element.h"
#include "smoothing/smoother_mesh/smoother_mesh.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {

namespace {

// Counts how many triangles use each edge. An entry sits in a chunk, is found through a slot table
// that hashes its ordered node pair, and hangs on the list of its count class, so adding,
// recounting and removing must keep all three in step. The functions share the one state returned
// by tab(), and nothing can be added until edge_table_build has run. A walk copies the entry
// indices first; while one is running, removing entries or deleting the table leaves the storage
// in place, and the end of the outermost walk frees it.
constexpr int chunk_bits = 12;
constexpr int chunk_size = 1 << chunk_bits;

struct table {
  bool exists = false;
  std::vector<std::unique_ptr<edge_entry[]>> chunks;
  int n_made = 0;
  int free_head = -1;
  std::vector<int32_t> slots;  // entry index or -1
  int n_live = 0;
  int head[3] = {-1, -1, -1};
  int n_class[3] = {0, 0, 0};
  bool armed = false;
  int walk_depth = 0;
  std::vector<int32_t> deferred;  // entries removed during a walk, freed when it ends
  bool pending_reset = false;     // the table was deleted during a walk: storage goes when it ends
};

table& tab() {
  static table t;
  return t;
}

// The high bits choose the chunk and the low 12 bits the place in it: index 5000 is chunk 1, place
// 904. Growing the vector moves only the chunk pointers, so entries keep their address until the
// storage is reset.
edge_entry* at(int i) { return &tab().chunks[std::size_t(i >> chunk_bits)][std::size_t(i & (chunk_size - 1))]; }

int index_of(const edge_entry* e) { return e->self; }

// The result depends on the order of the pair and on the current node numbers, so callers pass the
// canonical order, and renumbering the nodes makes the stored positions stale until
// edge_table_rehash.
uint64_t pair_hash(const base_vertex* a, const base_vertex* b) {
  GB_ASSERT(a->number() != b->number());
  uint64_t k = (uint64_t(uint32_t(a->number())) << 32) | uint32_t(b->number());
  k ^= k >> 33;
  k *= 0xff51afd7ed558ccdULL;
  k ^= k >> 33;
  k *= 0xc4ceb9fe1a85ec53ULL;
  k ^= k >> 33;
  return k;
}

// Gives an edge and its periodic image the same key: when both nodes have twins and are not each
// other's twin, each is replaced by the lower-numbered of itself and its twin, then the pair is
// sorted. With twins 3/13 and 7/17, the edge (17, 13) becomes (3, 7).
void canonical(base_vertex*& a, base_vertex*& b) {
  if (a->ptwin() && b->ptwin() && b != a->ptwin()) {
    if (a->ptwin()->number() < a->number()) a = a->ptwin();
    if (b->ptwin()->number() < b->number()) b = b->ptwin();
  }
  GB_ASSERT(a != b);
  GB_ASSERT(a->number() != b->number());
  if (b->number() < a->number()) std::swap(a, b);
}

// Expects the pair to be absent and a slot to be free; otherwise the probe would file a duplicate
// or never stop.
void slots_insert(int idx) {
  table& t = tab();
  const edge_entry* e = at(idx);
  // Works as a modulo because the slot count is a power of two: it starts at 1024 and only
  // doubles.
  const std::size_t mask = t.slots.size() - 1;
  std::size_t s = pair_hash(e->node[0], e->node[1]) & mask;
  while (t.slots[s] >= 0) s = (s + 1) & mask;
  t.slots[s] = idx;
}

// Only the indices are filed again; the entries stay where they are. With an unchanged size this
// recomputes every position, which edge_table_rehash relies on.
void slots_resize(std::size_t n) {
  table& t = tab();
  std::vector<int32_t> old;
  old.swap(t.slots);
  t.slots.assign(n, -1);
  for (int32_t i : old)
    if (i >= 0) slots_insert(i);
}

// Needs the pair in canonical order. The first empty slot ends the search, and where is written
// only on a hit.
int slots_find(const base_vertex* a, const base_vertex* b, std::size_t* where) {
  table& t = tab();
  if (t.slots.empty()) return -1;
  const std::size_t mask = t.slots.size() - 1;
  std::size_t s = pair_hash(a, b) & mask;
  while (t.slots[s] >= 0) {
    const edge_entry* e = at(t.slots[s]);
    if (e->node[0] == a && e->node[1] == b) {
      if (where) *where = s;
      return t.slots[s];
    }
    s = (s + 1) & mask;
  }
  return -1;
}

// Backward-shift deletion keeps every probe chain unbroken without tombstones.
void slots_erase(std::size_t s) {
  table& t = tab();
  const std::size_t mask = t.slots.size() - 1;
  t.slots[s] = -1;
  std::size_t j = s;
  for (;;) {
    j = (j + 1) & mask;
    if (t.slots[j] < 0) return;
    const edge_entry* e = at(t.slots[j]);
    const std::size_t home = pair_hash(e->node[0], e->node[1]) & mask;
    // The entry at j may fill the hole at s when its home is not in (s, j].
    const bool between = (s < j) ? (home > s && home <= j) : (home > s || home <= j);
    // With the hole at 5 and j = 7, an entry whose home is 6 stays, since a probe from 6 never
    // crosses slot 5; one whose home is 4 moves into slot 5 and leaves the new hole at 7.
    if (!between) {
      t.slots[s] = t.slots[j];
      t.slots[j] = -1;
      s = j;
    }
  }
}

// The entry must be on no list, because its old links are overwritten. It goes to the head, so a
// walk meets the latest filed entry first.
void list_link(int idx, int cls) {
  table& t = tab();
  edge_entry* e = at(idx);
  e->cls = uint8_t(cls);
  e->prev = -1;
  e->next = t.head[cls];
  if (t.head[cls] >= 0) at(t.head[cls])->prev = idx;
  t.head[cls] = idx;
  ++t.n_class[cls];
}

void list_unlink(int idx) {
  table& t = tab();
  edge_entry* e = at(idx);
  const int cls = e->cls;
  GB_ASSERT(cls < 3);
  if (e->prev >= 0)
    at(e->prev)->next = e->next;
  else
    t.head[cls] = e->next;
  if (e->next >= 0) at(e->next)->prev = e->prev;
  e->prev = e->next = -1;
  --t.n_class[cls];
}

// Takes the most recently released entry first; there, next links the free list instead of a class
// list. Otherwise it uses the next fresh index and stamps self once, as an entry keeps its index
// through every reuse.
int new_entry() {
  table& t = tab();
  if (t.free_head >= 0) {
    const int i = t.free_head;
    t.free_head = at(i)->next;
    return i;
  }
  if (t.n_made == int(t.chunks.size()) * chunk_size) t.chunks.emplace_back(new edge_entry[chunk_size]);
  at(t.n_made)->self = t.n_made;
  return t.n_made++;
}

// The entry must already be out of the slot table and its class list, since its nodes and its next
// link are overwritten here.
void release_entry(int idx) {
  table& t = tab();
  edge_entry* e = at(idx);
  e->cls = 3;
  e->node[0] = e->node[1] = nullptr;
  e->next = t.free_head;
  t.free_head = idx;
}

void reset_hook(element*, int*) { edge_table_delete(); }

// Leaves exists, armed and walk_depth alone; those belong to the callers.
void reset_storage(table& t) {
  t.chunks.clear();
  t.n_made = 0;
  t.free_head = -1;
  t.slots.clear();
  t.n_live = 0;
  for (int c = 0; c < 3; ++c) {
    t.head[c] = -1;
    t.n_class[c] = 0;
  }
  t.deferred.clear();
  t.pending_reset = false;
}

}  // namespace

int edge_class_of(int count) { return count == 1 ? EDGE_OPEN : count == 2 ? EDGE_MANIFOLD : EDGE_MULTIPLE; }

namespace {
void add_triangle_cb(element* e, void*) { edge_table_add_triangle(e); }
}  // namespace

void edge_table_build(smoother_mesh& mesh, int fill) {
  table& t = tab();
  if (t.exists) return;
  if (t.pending_reset) return;  // deleted inside a walk: no new table until the walk ends
  t.exists = true;
  t.slots.assign(1024, -1);
  // Without fill the table stays empty and the hook unarmed, so disconnecting a tetrahedron
  // discards it only after a call to edge_table_arm.
  if (!fill) return;
  tet_arrays_init(mesh);
  (void)mesh.enumerate_elements(TRI_3, &add_triangle_cb, nullptr, 1);
  init_opaque_per_tet(mesh);
  edge_table_arm();
}

int edge_table_exists() { return tab().exists ? 1 : 0; }

edge_entry* edge_table_add(base_vertex* a, base_vertex* b, int id) {
  table& t = tab();
  if (!t.exists) return nullptr;
  canonical(a, b);
  const int found = slots_find(a, b, nullptr);
  if (found >= 0) {
    edge_entry* e = at(found);
    // Going through the setter also refiles the entry: the second use takes it from open to
    // manifold, the third to multiple.
    edge_table_set_count(e, e->count + 1);
    return e;
  }
  const int idx = new_entry();
  edge_entry* e = at(idx);
  e->node[0] = a;
  e->node[1] = b;
  e->count = 1;
  e->id = 0;
  e->bar = 0;
  e->weight = 1.0f;
  GB_ASSERT(e->count == 1);
  // Growing before the insertion keeps at least half the slots empty, which is what ends the probe
  // loops: with 1024 slots the 513th entry doubles them. The new entry is not in the slots yet, so
  // the resize cannot file it twice.
  if (std::size_t(t.n_live + 1) * 2 > t.slots.size()) slots_resize(t.slots.size() * 2);
  slots_insert(idx);
  ++t.n_live;
  list_link(idx, EDGE_OPEN);
  e->id = int16_t(id);
  return e;
}

void edge_table_add_triangle(element* tri) {
  for (int k = 0; k < 3; ++k) (void)edge_table_add(tri->vert(k), tri->vert((k + 1) % 3), tri->id());
  mark_face_tets(tri, 1, 1);
}

edge_entry* edge_table_find(base_vertex* a, base_vertex* b) {
  // Equal nodes are turned away here because canonical asserts that they differ.
  if (!tab().exists || a == b) return nullptr;
  canonical(a, b);
  const int i = slots_find(a, b, nullptr);
  return i >= 0 ? at(i) : nullptr;
}

// Relinks even when the class stays the same, which moves the entry to the head of its list. A
// count of 0 would be filed as multiple, so an edge that is no longer used goes through
// edge_table_remove instead.
void edge_table_set_count(edge_entry* e, int count) {
  const int idx = index_of(e);
  list_unlink(idx);
  GB_ASSERT(count >= 0 && count <= 0xffff);
  e->count = uint16_t(count);
  list_link(idx, edge_class_of(count));
}

void edge_table_remove(edge_entry* e) {
  table& t = tab();
  const int idx = index_of(e);
  std::size_t where = 0;
  if (slots_find(e->node[0], e->node[1], &where) != idx) {
    myprintf("element not found in hashtable\n");
    return;
  }
  slots_erase(where);
  list_unlink(idx);
  --t.n_live;
  if (t.walk_depth > 0) {
    // A walk may still hold this entry: it is freed once the walk is over.
    e->cls = 3;
    t.deferred.push_back(idx);
  } else {
    release_entry(idx);
  }
}

int edge_table_n_open() { return tab().exists ? tab().n_class[EDGE_OPEN] : 0; }
int edge_table_n_multiple() { return tab().exists ? tab().n_class[EDGE_MULTIPLE] : 0; }
int edge_table_n_entries() { return tab().exists ? tab().n_live : 0; }

int edge_entry_segments(const edge_entry* e, base_vertex* pairs[2][2]) {
  base_vertex* a = e->node[0];
  base_vertex* b = e->node[1];
  if (!a->ptwin() || !b->ptwin() || a->ptwin() == b) {
    pairs[0][0] = a;
    pairs[0][1] = b;
    return 1;
  }
  float pa[3], pb[3], pt[3];
  a->get_single(pa);
  b->get_single(pb);
  b->ptwin()->get_single(pt);
  auto d2 = [](const float* x, const float* y) {
    return (x[0] - y[0]) * (x[0] - y[0]) + (x[1] - y[1]) * (x[1] - y[1]) + (x[2] - y[2]) * (x[2] - y[2]);
  };
  // The canonical form picks each end separately, so the two stored nodes may lie on opposite
  // sides of the period. The copy of b nearer to a is taken as its partner, and the other copy
  // goes with the twin of a; on a tie b itself is the partner.
  base_vertex* near = d2(pa, pb) <= d2(pa, pt) ? b : b->ptwin();
  base_vertex* far = near == b ? b->ptwin() : b;
  pairs[0][0] = a;
  pairs[0][1] = near;
  pairs[1][0] = a->ptwin();
  pairs[1][1] = far;
  return 2;
}

void edge_table_enumerate(edge_visit_fn cb, void* user, int open, int manifold, int multiple) {
  table& t = tab();
  if (!t.exists) return;
  std::vector<int32_t> list;
  const int want[3] = {open, manifold, multiple};
  for (int c = 0; c < 3; ++c) {
    if (!want[c]) continue;
    for (int i = t.head[c]; i >= 0; i = at(i)->next) list.push_back(i);
  }
  ++t.walk_depth;
  // A guard object lowers the depth on every way out of the loop, including the early return.
  // Nested walks share the deferred list, so only the outermost one frees anything.
  struct depth_guard {
    ~depth_guard() {
      table& t = tab();
      if (--t.walk_depth > 0) return;
      if (t.pending_reset) {
        reset_storage(t);
        return;
      }
      // Released any earlier, an index could be reused for a new edge, and a walk that had listed
      // it would visit the wrong entry.
      for (int32_t i : t.deferred) release_entry(i);
      t.deferred.clear();
    }
  } guard;
  for (int32_t i : list) {
    if (!t.exists) return;
    edge_entry* e = at(i);
    if (e->cls == 3) continue;
    cb(e, user);
  }
}

void edge_table_rehash() {
  table& t = tab();
  if (!t.exists) return;
  for (int c = 0; c < 3; ++c)
    for (int i = t.head[c]; i >= 0; i = at(i)->next) canonical(at(i)->node[0], at(i)->node[1]);
  // The slots come after the reordering because the hash reads both the order and the numbers of
  // the nodes.
  slots_resize(t.slots.size());
}

void edge_table_delete() {
  edge_table_disarm();
  table& t = tab();
  t.exists = false;
  // Entries a walk in progress still holds stay allocated until the walk ends; the walk sees the
  // table gone and stops.
  if (t.walk_depth > 0) {
    t.pending_reset = true;
    return;
  }
  reset_storage(t);
}

void edge_table_arm() {
  table& t = tab();
  if (t.armed) return;
  add_disconnect_hook(TETRA_4, &reset_hook);
  t.armed = true;
}

void edge_table_disarm() {
  table& t = tab();
  if (!t.armed) return;
  remove_disconnect_hook(TETRA_4, &reset_hook);
  t.armed = false;
}

int edge_table_armed() { return tab().armed ? 1 : 0; }

void change_edge_count(base_vertex* a, base_vertex* b, int change) {
  if (change > 0) {
    myprintf("can't increase edge count\n");
    return;
  }
  edge_entry* e = edge_table_find(a, b);
  if (!e) {
    myprintf("edge %d %d doesn't exist\n", a->number(), b->number());
    return;
  }
  // The change is zero or negative here: count 2 with -1 gives 1 and refiles the edge as open,
  // count 1 with -1 gives 0 and removes it.
  const int n = int(e->count) + change;
  if (n > 0)
    edge_table_set_count(e, n);
  else if (n == 0)
    edge_table_remove(e);
  else
    myprintf("edge count negative\n");
}

int edge_family(base_vertex* a, base_vertex* b) {
  const edge_entry* e = edge_table_find(a, b);
  return e ? e->id : -1;
}

int edge_count(base_vertex* a, base_vertex* b) {
  const edge_entry* e = edge_table_find(a, b);
  return e ? e->count : 0;
}

}  // namespace gridbrick
