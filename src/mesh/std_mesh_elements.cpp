// Elements of the standard store: per-type blocks and the live, deleted and free lists, creation
// with reuse, bulk creation and trimming, enumeration with compaction on the way, lookups,
// couplings, merging one store into another and the helpers over elements.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "mesh/mesh_journal.h"
#include "mesh/std_elements.h"
#include "mesh/std_mesh.h"
#include "mesh/std_mesh_internal.h"
#include "utils/gridbrick_error.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

// Unlinks e from the doubly linked list headed by from and puts it at the front of the list
// headed by to (the live and the deleted lists of one type).
void move_to_front(element* e, element*& from, element*& to) {
  // Both neighbours are read first, because e's own links are overwritten further down.
  element* prev = e->get_prev();
  element* next = e->get_next();
  // With no predecessor, e is the head of its list, so the head pointer itself has to move on.
  if (prev)
    prev->set_next(next);
  else
    from = next;
  if (next) next->set_prev(prev);
  e->set_next(to);
  e->set_prev(nullptr);
  if (to) to->set_prev(e);
  to = e;
}

}  // namespace


// The last block is looked up by walking the list once and then cached. Code that appends a block
// has to update last_block_ as well, or new elements would be taken from a block in the middle of
// the list.
mesh_block* std_mesh::last_block_of(int type) {
  if (!last_block_[type]) last_block_[type] = mesh_block_list_last(first_block_[type]);
  return last_block_[type];
}

// Classes 0 to 2 each accept what the class below accepts and add to it, class 3 takes every
// positive type number, and an unknown class refuses everything.
int std_mesh::allows_element_type(int type) {
  switch (element_class_) {
    case 0:
      return type == NODE;
    case 1:
      return type == NODE || type == BAR_2 || type == BAR_3;
    case 2:
      return type == NODE || type == BAR_2 || type == BAR_3 || type == TRI_3 || type == TRI_6 || type == QUAD_4;
    case 3:
      return type > 0;
    default:
      return 0;
  }
}

// Returns 0 on a match, as strncmp does. Only the first 14 characters count, so a longer name with
// this beginning matches too.
int std_mesh::compare_name(const char* name) { return std::strncmp(name, "Nastran:ISHE:T", 14); }

// Looks for a slot in three places, cheapest first: the type's free list, the unused rest of the
// last block, then a newly allocated block. Returns null, after a message, for a type without a
// size or when memory runs out.
element* std_mesh::new_element(int t) {
  if (!valid_store_type(t) || element_size(t) == 0) {
    std::fprintf(stderr, "failed to allocate new %s's\n", element_type_name(t));
    return nullptr;
  }
  element* e = first_free_[t];
  if (e) {
    first_free_[t] = e->get_next();
    if (first_free_[t]) first_free_[t]->set_prev(nullptr);
    // A reused element starts without boundary-condition values: its old index is left behind
    // (indices are never handed out twice), so the values of the slot's previous element stay
    // with that element.
    std_element_fields* sf = std_fields_of(e);
    sf->bc_index = -1;
    // The flag would otherwise carry over from the element that held the slot before.
    sf->flags &= ~std_element_fields::SNAPSHOT_REMOVE;
  } else {
    // The block size grows with the number of live elements, so a growing mesh does not allocate
    // for every few elements. It matters only if the last block has no slot left.
    int chunk = std_mesh_block_size(long(nelements_[t]) + 64);
    mesh_block* last = last_block_of(t);
    void* s = last ? last->take() : nullptr;
    if (!s) {
      void* block = nullptr;
      // A request that fails is halved until one succeeds or reaches zero: 1000 slots, then 500,
      // then 250. The capacity stored below is the size that was obtained, not the one first asked
      // for.
      while (chunk > 0) {
        if (std_mesh_trace) myprintf("attempting to allocate a new block of %d %s's\n", chunk, element_type_name(t));
        block = alloc_element_slots(t, chunk);
        if (block) break;
        chunk /= 2;
      }
      if (!block) {
        std::fprintf(stderr, "failed to allocate new %s's\n", element_type_name(t));
        return nullptr;
      }
      mesh_block* b = new mesh_block;
      b->capacity = chunk;
      b->stride = element_size(t);
      b->data = static_cast<char*>(block);
      if (last)
        last->next = b;
      else
        first_block_[t] = b;
      last_block_[t] = b;
      s = b->take();
    }
    // Only the slot just taken is constructed. A slot from the free list already holds an object
    // and skips this.
    construct_element_slots(t, s, 1);
    e = static_cast<element*>(s);
  }
  // New elements go to the front, so the live list runs from newest to oldest for elements made
  // here.
  e->set_next(first_el_[t]);
  e->set_prev(nullptr);
  if (first_el_[t]) first_el_[t]->set_prev(e);
  first_el_[t] = e;
  // The number is the count of live elements of all types, read before this one is added: with 5
  // alive, the new element gets number 5 and external number 6.
  int number = n_elements(0);
  e->set_number(number);
  e->set_extnum(number + 1);
  std_fields_of(e)->set_owner(this);
  e->set_mark(0);
  ++nelements_[t];
  // Recorded last, when the element is already linked, numbered and counted.
  if (const mesh_journal_ops* j = mesh_journal_recording())
    if (j->record_create) j->record_create(this, e);
  return e;
}

// Takes e out of the live list but keeps its object and its slot. It waits in the deleted list,
// where undelete_element can fetch it back at the same address, until release_deleted gives the
// slot up for reuse.
void std_mesh::free_element(element* e) {
  int t = e->type();
  GB_ASSERT(valid_store_type(t));
  // A walk in progress may have e as its next element. Its cursor is moved on while e's next link
  // still leads along the live list; after the move below that link would lead into the deleted
  // list.
  for (walk_cursor* w = walks_; w; w = w->outer)
    if (w->next == e) w->next = e->get_next();
  if (element_connected(e)) e->disconnect(0);
  if (app_data* r = e->remove_app_data(APP_DATA_IMMUTABLE)) {
    myprintf("warning: deleting application data with free_element");
    delete r;
  }
  move_to_front(e, first_el_[t], first_deleted_[t]);
  --nelements_[t];
  if (const mesh_journal_ops* j = mesh_journal_recording())
    if (j->record_delete) j->record_delete(this, e);
}

// Puts a deleted element back at the front of the live list, not at its former place. Nothing here
// restores the nodes that free_element disconnected.
void std_mesh::undelete_element(element* e) {
  int t = e->type();
  GB_ASSERT(valid_store_type(t));
  move_to_front(e, first_deleted_[t], first_el_[t]);
  ++nelements_[t];
  if (const mesh_journal_ops* j = mesh_journal_recording())
    if (j->record_create) j->record_create(this, e);
}

// Makes the slots of deleted elements available to new_element, for one type or, with type 0, for
// all of them. Afterwards these elements can no longer be undeleted.
void std_mesh::release_deleted(int type) {
  if (std_mesh_journal_mesh() == this)
    if (const mesh_journal_ops* j = mesh_journal()) {
      // Journal records may still name deleted elements. They are dropped first, since an undo
      // could otherwise revive an element whose slot has been given to another.
      if (j->clear_undo) j->clear_undo();
      if (j->clear_redo) j->clear_redo();
    }
  int lo = type == 0 ? 0 : type, hi = type == 0 ? N_ELEMENT_TYPES - 1 : type;
  if (type < 0 || type >= N_ELEMENT_TYPES) return;
  for (int t = lo; t <= hi; ++t) {
    if (!first_deleted_[t]) continue;
    // The whole deleted list is spliced in front of the free list, so its last element is needed
    // to join the two.
    element* last = first_deleted_[t];
    while (last->get_next()) last = last->get_next();
    last->set_next(first_free_[t]);
    if (first_free_[t]) first_free_[t]->set_prev(last);
    first_free_[t] = first_deleted_[t];
    first_deleted_[t] = nullptr;
  }
}

int std_mesh::n_elements(int t) {
  if (t > 24) std_mesh_fatal("please call n_elements_mask instead\n");
  // Type 0 asks for the total over all types.
  if (t == 0) {
    int sum = 0;
    for (int i = 0; i < N_ELEMENT_TYPES; ++i) sum += nelements_[i];
    return sum;
  }
  if (t < 0) return 0;
  return nelements_[t];
}

element* std_mesh::Lookup_element(int) { std_mesh_fatal("Lookup_element not implemented\n"); }

// In mode 1 the block list is asked for entry n; otherwise n steps are counted along the live
// list, where n of 0 or less gives the first element and n past the end gives null. The second way
// takes time proportional to n.
element* std_mesh::lookup_element_of_type(int t, int n) {
  if (!valid_store_type(t)) return nullptr;
  if (lookup_mode_ == 1) return static_cast<element*>(mesh_block_list_at(first_block_[t], n));
  element* e = first_el_[t];
  for (int k = 0; e && k < n; ++k) e = e->get_next();
  return e;
}

// Sets the element count of one type, and does nothing when flag is 0. An empty type is filled
// with num elements in bulk; a type that already has elements can only be trimmed.
void std_mesh::set_initial_elements(int t, std::size_t num, int flag) {
  if (!flag) return;
  GB_ASSERT(valid_store_type(t));
  if (nelements_[t] > 0) {
    long n = long(num);
    long i = 0;
    for (element* e = first_el_[t]; e; e = e->get_next()) ++i;
    const long i0 = i;
    if (n < i) {
      element* e = first_el_[t];
      // Only unconnected elements are given up. With 10 elements, 4 of them unconnected, a request
      // for 7 frees 3 and stops, while a request for 5 frees all 4 and ends at 6 with the messages
      // below.
      while (n < i && e) {
        // Read before free_element, which relinks e into the deleted list.
        element* next = e->get_next();
        if (!element_connected(e)) {
          free_element(e);
          --i;
        }
        e = next;
      }
    }
    if (n < i) {
      myprintf("std_mesh::set_initial_elements:");
      myprintf("can't set n_elements to fewer than there are\n");
    }
    if (n > i0) {
      myprintf("std_mesh::set_initial_elements:");
      myprintf("can't set the number to more than there are!\n");
    }
    if (n != nelements_[t]) {
      myprintf("std_mesh::set_initial_elements:");
      myprintf("failed to change count\n");
    }
    return;
  }
  // The bound keeps the count within the int that nelements_ is added to below.
  GB_ASSERT(num < std::size_t(1) << 30);
  long n = long(num);
  mesh_block* last = last_block_of(t);
  std::size_t esize = element_size(t);
  int size = std_mesh_block_size(n);
  if (std_mesh_trace && n > 0) myprintf("allocating %ld %s's size = %ld\n", n, element_type_name(t), long(esize));
  long d = n;
  int number = 0;
  element* tail = nullptr;
  if (first_el_[t]) {
    tail = first_el_[t];
    while (tail->get_next()) tail = tail->get_next();
  }
  // Each pass makes one block. The size is first halved while it is at least twice what is still
  // needed: 1000 slots for 300 elements become 500, of which 300 are used and 200 stay raw for
  // new_element.
  while (d > 0) {
    while (size >= 2 * d) size /= 2;
    void* block = nullptr;
    while (size > 0) {
      int take = long(size) < d ? size : int(d);
      if (std_mesh_trace) myprintf("    attempting to allocate a chunk of %d %s's\n", take, element_type_name(t));
      block = esize ? alloc_element_slots(t, size) : nullptr;
      if (block) break;
      // After a failure the request drops to the exact need, then by halves: 500 slots for 300
      // elements become 300, then 150. A block smaller than the need leaves the rest to the next
      // pass.
      size = d < size ? int(d) : size / 2;
      // A type without a size can never be allocated, so the loop ends and the fatal message
      // follows.
      if (!esize) size = 0;
    }
    if (!block) std_mesh_fatal("ran out of memory allocating elements\n");
    int used = long(size) < d ? size : int(d);
    construct_element_slots(t, block, used);
    // Elements are appended at the tail, so list order, slot order and numbers from 0 all agree.
    // This differs from new_element, which adds at the front.
    for (int k = 0; k < used; ++k) {
      element* e = reinterpret_cast<element*>(static_cast<char*>(block) + std::size_t(k) * esize);
      e->set_number(number++);
      std_fields_of(e)->set_owner(this);
      e->set_prev(tail);
      e->set_next(nullptr);
      if (tail)
        tail->set_next(e);
      else
        first_el_[t] = e;
      tail = e;
    }
    mesh_block* b = new mesh_block;
    // Must equal the number of slots constructed, as destroy_element_type destroys that many.
    b->used = used;
    b->capacity = size;
    b->stride = esize;
    b->data = static_cast<char*>(block);
    if (last)
      last->next = b;
    else
      first_block_[t] = b;
    last = b;
    last_block_[t] = b;
    d -= used;
  }
  nelements_[t] += int(n);
  // Checks that the links agree in both directions and that the list holds exactly the number
  // asked for.
  long nn = 0;
  for (element* ee = first_el_[t]; ee; ee = ee->get_next()) {
    if (element* nxt = ee->get_next()) GB_ASSERT(nxt->get_prev() == ee);
    if (element* prv = ee->get_prev()) GB_ASSERT(prv->get_next() == ee);
    ++nn;
  }
  GB_ASSERT(nn == n);
}

// Visits the live elements of one type, optionally only those with the given id, and returns how
// many connected ones it met. The callback may free the current element or the next one, because
// the walk's position lives in a cursor that free_element corrects.
int std_mesh::enumerate_type(int t, int pid, bool by_pid, element_enum_fn cb, void* user, int compact_every) {
  if (!first_el_[t]) return 0;
  // The cursor leaves the list of walks however the walk ends (a callback may throw).
  struct walk_guard {
    walk_cursor*& head;
    walk_cursor cursor;
    explicit walk_guard(walk_cursor*& h) : head(h) {
      // Walks can nest when a callback starts another one, so the cursors form a stack linked
      // through outer.
      cursor.outer = h;
      // The mesh holds the cursor only while this walk runs: the destructor takes it off again.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
      h = &cursor;
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic pop
#endif
    }
    ~walk_guard() { head = cursor.outer; }
    walk_guard(const walk_guard&) = delete;
    walk_guard& operator=(const walk_guard&) = delete;
  } guard(walks_);
  // A reference into the registered cursor, not a copy: a change made by free_element during the
  // callback has to be seen here.
  element*& next_el = guard.cursor.next;
  int count = 0;
  element* e = first_el_[t];
  while (e) {
    next_el = e->get_next();
    if (by_pid && e->id() != pid) {
      e = next_el;
      continue;
    }
    bool skip = false;
    // Compaction comes before every compact_every-th reported element. With 100 it runs when count
    // is 99, 199 and so on; 0 turns it off.
    if (compact_every > 0 && (count + 1) % compact_every == 0) {
      if (element_connected(e)) {
        // Compaction may move elements, so e is handed over by address and its successor is read
        // again afterwards.
        compact_type(t, &e);
        next_el = e->get_next();
      } else {
        while (next_el && !element_connected(next_el)) next_el = next_el->get_next();
        element* tracked = next_el;
        compact_type(t, &tracked);
        next_el = tracked;
        skip = true;
      }
    }
    // Elements without nodes are neither reported nor counted, so the result can be lower than
    // n_elements. A null callback just counts.
    if (!skip && element_connected(e)) {
      if (cb) cb(e, user);
      ++count;
    }
    e = next_el;
  }
  GB_ASSERT(next_el == 0);
  return count;
}

// Type 0 visits the types in ascending order and -1 in descending order, both without type 0
// itself. The unnamed arguments are ignored.
int std_mesh::enumerate_elements(int t, element_enum_fn cb, void* user, int, int compact_every, int) {
  if (t >= N_ELEMENT_TYPES) std_mesh_fatal("please call enumerate_elements_mask instead\n");
  if (t == 0) {
    int sum = 0;
    for (int i = 1; i < N_ELEMENT_TYPES; ++i) sum += enumerate_type(i, 0, false, cb, user, compact_every);
    return sum;
  }
  if (t == -1) {
    int sum = 0;
    for (int i = N_ELEMENT_TYPES - 1; i >= 1; --i) sum += enumerate_type(i, 0, false, cb, user, compact_every);
    return sum;
  }
  if (t < -1) {
    std::fprintf(stderr, "illegal type %d\n", t);
    return 0;
  }
  return enumerate_type(t, 0, false, cb, user, compact_every);
}

// Works like enumerate_elements with an id filter, but has no descending order: every negative
// type gives 0.
int std_mesh::enumerate_elements_by_pid(int t, int pid, element_enum_fn cb, void* user, int, int compact_every) {
  if (t >= N_ELEMENT_TYPES) std_mesh_fatal("please call enumerate_elements_mask instead\n");
  if (t < 0) return 0;
  if (t == 0) {
    int sum = 0;
    for (int i = 1; i < N_ELEMENT_TYPES; ++i) sum += enumerate_type(i, pid, true, cb, user, compact_every);
    return sum;
  }
  return enumerate_type(t, pid, true, cb, user, compact_every);
}

element* std_mesh::first_element(int type) const { return valid_store_type(type) ? first_el_[type] : nullptr; }

// Passing null starts with the first element of the lowest type in use, and at the end of one
// type's list the next type that has elements follows. Unconnected elements are included. The
// element passed in must be live, since the next link of a deleted one leads along the deleted
// list.
element* std_mesh::next_element(element* e) const {
  int t = 1;
  if (e) {
    if (element* n = e->get_next()) return n;
    t = e->type() + 1;
  }
  for (; t < N_ELEMENT_TYPES; ++t)
    if (nelements_[t] > 0 && first_el_[t]) return first_el_[t];
  return nullptr;
}

// Type 0 marks all types from 1 up; a type out of range changes nothing.
void std_mesh::set_element_marks(int type, int value) {
  int lo = type == 0 ? 1 : type, hi = type == 0 ? N_ELEMENT_TYPES - 1 : type;
  if (!valid_store_type(lo) || !valid_store_type(hi)) return;
  for (int t = lo; t <= hi; ++t)
    for (element* e = first_el_[t]; e; e = e->get_next()) e->set_mark(value);
}

element* std_mesh::first_free_element(int type) const { return valid_store_type(type) ? first_free_[type] : nullptr; }

int std_mesh::n_deleted_elements(int type) const {
  if (!valid_store_type(type)) return 0;
  int n = 0;
  for (element* e = first_deleted_[type]; e; e = e->get_next()) ++n;
  return n;
}

// Gives the largest node count among the types that have live elements, or 0 for a mesh without
// elements.
int std_mesh::largest_element_record() const {
  int largest = 0;
  for (int t = 1; t < N_ELEMENT_TYPES; ++t)
    if (nelements_[t] > 0 && element_type_nodes(t) > largest) largest = element_type_nodes(t);
  return largest;
}

namespace {
// A growing array: n entries are filled out of cap allocated ones.
struct family_gather {
  element** list;
  int n;
  int cap;
};
void gather_family(element* e, void* user) {
  auto* g = static_cast<family_gather*>(user);
  if (g->n == g->cap) {
    // Doubling keeps the number of reallocations small. Starting from the one slot
    // elements_of_family provides, it grows to 2, 4, 8 and so on.
    g->cap = g->cap ? 2 * g->cap : 16;
    g->list = static_cast<element**>(checked_realloc("elements_of_family", g->list, sizeof(element*) * g->cap));
  }
  g->list[g->n++] = e;
}
}  // namespace

// Collects the connected elements with this id, over all types. The array is handed to the caller,
// who has to release it, and it is allocated even when the count is 0.
element** std_mesh::elements_of_family(int id, int* count) {
  family_gather g{static_cast<element**>(checked_malloc("elements_of_family", sizeof(element*))), 0, 1};
  // Compaction is off (the last 0), because moving elements would spoil the pointers already
  // gathered.
  enumerate_elements_by_pid(0, id, gather_family, &g, 0, 0);
  *count = g.n;
  return g.list;
}

// Works through the blocks, not the lists, so live, deleted and free elements all go together. The
// list heads point into these blocks and are therefore cleared as well.
void std_mesh::destroy_element_type(int t) {
  mesh_block* b = first_block_[t];
  while (b) {
    mesh_block* next = b->next;
    destroy_element_block(t, b->data, b->used);
    delete b;
    b = next;
  }
  first_block_[t] = last_block_[t] = nullptr;
  first_el_[t] = first_deleted_[t] = first_free_[t] = nullptr;
  nelements_[t] = 0;
}

// A nonzero flag empties the types in the first table, zero those in the second.
void std_mesh::clear_element_types(int flag) {
  static const int linear[] = {BAR_2, TRI_3, QUAD_4, TETRA_4, PYRA_5, PENTA_6, HEXA_8};
  static const int quadratic[] = {BAR_3, TRI_6, TETRA_10, QUAD_9, QUAD_8, PENTA_18,
                                  PENTA_15, HEXA_27, HEXA_20, PYRA_14, PYRA_13};
  if (flag) {
    for (int t : linear) destroy_element_type(t);
  } else {
    for (int t : quadratic) destroy_element_type(t);
  }
}

// ---- couplings -------------------------------------------------------------------------------

namespace {
// Built by placement new in the store's memory, which is why remove_coupling calls the destructor
// and std_mesh_dealloc instead of delete.
coupling_info* new_coupling() {
  void* p = std_mesh_alloc(sizeof(coupling_info));
  if (!p) out_of_memory();
  return ::new (p) coupling_info();
}
}  // namespace

// Adds a coupling of kind 0 at the front of the list and returns the new number of couplings. The
// two arrays are stored by pointer, so they must stay valid as long as the coupling uses them.
int std_mesh::add_coupling(int ci, int cj, base_vertex** coarse, int fi, int fj, base_vertex** fine) {
  coupling_info* c = new_coupling();
  c->kind = 0;
  c->ncoarse[0] = ci;
  c->ncoarse[1] = cj;
  c->nfine[0] = fi;
  c->nfine[1] = fj;
  c->coarse = coarse;
  c->fine = fine;
  c->next = couplings_;
  if (couplings_) couplings_->prev = c;
  couplings_ = c;
  return ++n_couplings_;
}

int std_mesh::add_unstruct_coupling(int n_coarse, base_vertex** coarse, int n_fine, base_vertex** fine) {
  coupling_info* c = new_coupling();
  c->kind = 1;
  c->nunstruct[0] = n_coarse;
  c->nunstruct[1] = n_fine;
  c->coarse = coarse;
  c->fine = fine;
  c->next = couplings_;
  if (couplings_) couplings_->prev = c;
  couplings_ = c;
  return ++n_couplings_;
}

// c must belong to this mesh's list, since the head and the count are adjusted here. Returns how
// many couplings remain, and c is invalid afterwards.
int std_mesh::remove_coupling(coupling_info* c) {
  if (c->prev)
    c->prev->next = c->next;
  else
    couplings_ = c->next;
  if (c->next) c->next->prev = c->prev;
  c->~coupling_info();
  std_mesh_dealloc(c);
  return --n_couplings_;
}

void std_mesh::enumerate_couplings(coupling_enum_fn cb, void* user) {
  coupling_info* c = couplings_;
  while (c) {
    // Read before the callback, so that it may remove c. It must not remove the coupling that
    // follows.
    coupling_info* next = c->next;
    cb(c, user);
    c = next;
  }
}

// ---- merging ---------------------------------------------------------------------------------

namespace {
// Table from an old family id to the new one, with -1 for an id not yet mapped. It exists only
// while append_mesh runs and is shared by the whole process, so two appends must not overlap.
int* g_pid_map = nullptr;
int g_pid_map_size = 0;
int g_pid_n = 0;
void map_family(int p, const char* name, void* user) {
  auto* mesh = static_cast<std_mesh*>(user);
  if (p < 0 || p >= g_pid_map_size) return;
  int q = mesh->family_id(name);
  if (q < 0) {
    if (mesh->family_name(p)) {
      q = g_pid_n + 1;
    } else {
      q = p;
      myprintf("creating family %s with pid %d\n", name, p);
    }
    mesh->set_family_name(q, name);
  }
  g_pid_map[p] = q;
}
}  // namespace

// Moves the vertices and elements of other into this mesh by joining blocks and lists, without
// copying them, and leaves other without any. Does nothing if either mesh has no vertex block.
void std_mesh::append_mesh(std_mesh* other) {
  if (!first_vblock_ || !other->first_vblock_) return;
  int nfam = n_families();
  g_pid_n = nfam;
  g_pid_map_size = nfam + 1;
  g_pid_map = static_cast<int*>(checked_malloc("pid_map", sizeof(int) * std::size_t(g_pid_map_size)));
  for (int i = 0; i < g_pid_map_size; ++i) g_pid_map[i] = -1;
  (void)enumerate_families(map_family, this);

  mesh_block* tail = last_vblock_ ? last_vblock_ : mesh_block_list_last(first_vblock_);
  tail->next = other->first_vblock_;
  last_vblock_ = other->last_vblock_ ? other->last_vblock_ : mesh_block_list_last(other->first_vblock_);
  if (last_vertex_)
    last_vertex_->set_next(other->first_vertex_);
  else
    first_vertex_ = other->first_vertex_;
  if (other->last_vertex_) last_vertex_ = other->last_vertex_;
  // The moved vertices are numbered on from this mesh's own: with 100 here, vertex 0 of other
  // becomes 100. nverts_ may therefore be raised only after the loop.
  for (std_vertex* v = other->first_vertex_; v; v = v->next()) {
    v->set_mesh(this);
    v->set_number(v->number() + nverts_);
  }
  nverts_ += other->nverts_;
  // The blocks now belong to this mesh, so other must let go of them or both would own the same
  // memory.
  other->first_vblock_ = other->last_vblock_ = nullptr;
  other->first_vertex_ = other->last_vertex_ = nullptr;
  other->nverts_ = 0;

  for (int t = 1; t < N_ELEMENT_TYPES; ++t) {
    if (!other->first_block_[t]) continue;
    mesh_block* mine = last_block_of(t);
    if (mine)
      mine->next = other->first_block_[t];
    else
      first_block_[t] = other->first_block_[t];
    // New elements are taken from the last block, so the cached pointer has to move to the end of
    // the joined list.
    last_block_[t] = mesh_block_list_last(other->first_block_[t]);
    element* ltail = first_el_[t];
    while (ltail && ltail->get_next()) ltail = ltail->get_next();
    if (ltail) {
      ltail->set_next(other->first_el_[t]);
      if (other->first_el_[t]) other->first_el_[t]->set_prev(ltail);
    } else {
      first_el_[t] = other->first_el_[t];
    }
    for (element* e = other->first_el_[t]; e; e = e->get_next()) {
      // The offset is the old count, as nelements_ is raised only after this loop: with 40 here,
      // number 7 becomes 47.
      e->set_number(e->number() + nelements_[t]);
      std_fields_of(e)->set_owner(this);
      int op = e->id();
      // Each moved element needs an id with an entry in the table; its id is replaced by that
      // entry.
      GB_ASSERT((op >= 0) && (op < g_pid_map_size) && (g_pid_map[op] >= 0));
      e->set_id(g_pid_map[op]);
    }
    nelements_[t] += other->nelements_[t];
    other->first_block_[t] = other->last_block_[t] = nullptr;
    other->first_el_[t] = other->first_deleted_[t] = other->first_free_[t] = nullptr;
    other->nelements_[t] = 0;
    int nne = 0;
    for (element* e = first_el_[t]; e; e = e->get_next()) ++nne;
    GB_ASSERT(nne == nelements_[t]);
  }
  std::free(g_pid_map);
  g_pid_map = nullptr;
  g_pid_map_size = 0;
}

// ---- helpers over elements -------------------------------------------------------------------

void element_bounds(const element* e, double mn[3], double mx[3]) {
  // An unconnected element leaves mn and mx as they were, so the caller has to give them starting
  // values if that can happen.
  if (!element_connected(e)) return;
  for (int i = 0; i < e->n_verts(); ++i) {
    vec3 p;
    e->vert(i)->get_double(p);
    for (int k = 0; k < 3; ++k) {
      // The first node sets both bounds, whatever they held before.
      if (i == 0 || p.pt[k] < mn[k]) mn[k] = p.pt[k];
      if (i == 0 || p.pt[k] > mx[k]) mx[k] = p.pt[k];
    }
  }
}

// Counts the elements around v, of dimension dim, that also contain w. A negative pid accepts
// every id. Whether v and w are neighbours is not checked, so two opposite corners of a
// quadrilateral count too.
int count_edge_elements(const base_vertex* v, const base_vertex* w, int dim, int pid) {
  int count = 0;
  element* e;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
    if (e->topo_dim() != dim) continue;
    if (pid >= 0 && e->id() != pid) continue;
    for (int k = 0; k < e->n_verts(); ++k)
      if (e->vert(k) == w) {
        ++count;
        // An element counts once, even if w fills several of its node slots.
        break;
      }
  }
  return count;
}

namespace {
// The vertices looked for, their number, and whether a face has matched so far.
struct face_match {
  base_vertex* const* list;
  int k;
  int found;
};
// Finds list[0] in the face and compares from there in both directions, so neither the starting
// vertex nor the orientation matters. For list a b c, the face c a b matches forwards and b a c
// backwards, both from i = 1.
int match_face(base_vertex** face, int n, void* user) {
  auto* m = static_cast<face_match*>(user);
  if (m->found || n != m->k) return 0;
  int k = n;
  int i = 0;
  while (i < k && face[i] != m->list[0]) ++i;
  if (i == k) return 0;
  bool fwd = true, back = true;
  for (int j = 0; j < k; ++j) {
    if (m->list[j] != face[(i + j) % k]) fwd = false;
    // Adding k keeps the index from going negative: i = 0, j = 2 and k = 3 give 1.
    if (m->list[j] != face[(i + k - j) % k]) back = false;
  }
  if (fwd || back) m->found = 1;
  return 0;
}
}  // namespace

// Returns 1 if the k vertices form a face of e in either orientation. The counts must agree, so
// three corners do not match a face that is listed with six nodes.
int element_has_face(element* e, base_vertex* const* list, int k) {
  face_match m{list, k, 0};
  e->enumerate_faces(match_face, &m);
  return m.found;
}

}  // namespace gridbrick
