// The element and vertex classes: construction and destruction, app_data lists, the hook
// registries, connecting and disconnecting elements, and the queries over incidence lists.
#include "mesh/element.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "mesh/tetra_across_triangle.h"
#include "utils/gridbrick_error.h"
#include "utils/messages.h"

namespace gridbrick {

// ---- app_data --------------------------------------------------------------------------------

namespace {
// Indexed by kind, 0 to 63. add_app_data sets a flag and only clear_app_data_kind_used resets it,
// so true means that some element or vertex got such a record at some time, not that one still
// exists.
bool g_kind_used[64];
bool g_app_data_warned = false;
}  // namespace

// Kinds outside 0 to 63 have no flag and are reported as used, so a caller that skips work on 0
// does not skip it for them. The cast sends negative kinds the same way: -1 becomes a huge
// unsigned value.
int app_data_kind_used(int kind) {
  if (static_cast<unsigned>(kind) >= 64u) return 1;
  return g_kind_used[kind] ? 1 : 0;
}

// Resets the flag alone and touches no list. The caller must know that no record of this kind is
// left, because app_data_kind_used answers 0 from here on.
void clear_app_data_kind_used(int kind) {
  if (static_cast<unsigned>(kind) < 64u) g_kind_used[kind] = false;
}

// The list is detached before the loop, so a lookup on this object meanwhile finds nothing. Two
// kinds are freed here; records of other kinds are only unlinked, with next set to null, and their
// memory stays with whoever allocated it.
mesh_element::~mesh_element() {
  app_data* r = app_list_;
  app_list_ = nullptr;
  while (r) {
    // Read before the record may be deleted, since the loop goes on from it.
    app_data* next = r->next;
    int k = r->kind;
    r->next = nullptr;
    if (k == APP_DATA_VERTEX_EXTREME || k == APP_DATA_EDIT_MARKER) {
      // record_vertex_extreme and the edits allocate these themselves, so they go with their owner.
      delete r;
      r = next;
      continue;
    }
    // These four kinds pass without a message. For the rest the flag limits the message to one per
    // process run, however many objects are destroyed.
    if (k != 0 && k != 17 && k != 19 && k != 23 && !g_app_data_warned) {
      g_app_data_warned = true;
      myprintf("warning: deleting application data (type = %d)", k);
      myprintf("with base_class destructor\n");
    }
    r = next;
  }
}

// Puts rec at the head of the list. A second record of the same kind is reported but still added,
// and it hides the older one from find_app_data until it is removed.
void mesh_element::add_app_data(app_data* rec) {
  if (find_app_data(rec->kind)) myprintf("two app_data of the same type\n");
  rec->next = app_list_;
  app_list_ = rec;
  if (static_cast<unsigned>(rec->kind) < 64u) g_kind_used[rec->kind] = true;
}

// Returns the record added last among those of this kind, because new ones go to the head.
app_data* mesh_element::find_app_data(int kind) const {
  for (app_data* r = app_list_; r; r = r->next)
    if (r->kind == kind) return r;
  return nullptr;
}

// Unlinks the first record of this kind and hands it to the caller with next set to null; nothing
// is freed. Null means there was none. The kind's used flag stays set.
app_data* mesh_element::remove_app_data(int kind) {
  app_data* prev = nullptr;
  for (app_data* r = app_list_; r; prev = r, r = r->next) {
    if (r->kind != kind) continue;
    if (prev)
      prev->next = r->next;
    else
      app_list_ = r->next;
    r->next = nullptr;
    return r;
  }
  return nullptr;
}

// ---- hook registries -------------------------------------------------------------------------

namespace {

// One record per callback in a list. refs counts its registrations, and the record goes away when
// as many removals have come in.
struct connect_hook_rec {
  int refs;
  connect_hook_rec* next;
  connect_hook_fn cb;
};
struct position_hook_rec {
  int refs;
  position_hook_rec* next;
  position_hook_fn cb;
};
struct delete_hook_rec {
  int refs;
  delete_hook_rec* next;
  element_delete_hook_fn cb;
  void* user;
};

// [disc][type]
connect_hook_rec* g_connect_hooks[2][N_ELEMENT_TYPES];
// Indexed by after: list 0 runs before the coordinates change, list 1 once they have changed.
position_hook_rec* g_position_hooks[2];
delete_hook_rec* g_delete_hooks;

// A callback already in the list only gains a reference and keeps its place, so it runs once per
// event however often it was added. A new one goes to the head and runs before the older ones.
void add_one_connect_hook(int type, connect_hook_fn cb, int disc) {
  for (connect_hook_rec* r = g_connect_hooks[disc][type]; r; r = r->next) {
    if (r->cb == cb) {
      ++r->refs;
      return;
    }
  }
  g_connect_hooks[disc][type] = new connect_hook_rec{1, g_connect_hooks[disc][type], cb};
}

// Drops one reference and frees the record at zero. link is the address of the pointer that leads
// to r, so the head and a later record are unlinked by the same assignment. An unknown callback
// changes nothing.
void remove_one_connect_hook(int type, connect_hook_fn cb, int disc) {
  connect_hook_rec** link = &g_connect_hooks[disc][type];
  for (connect_hook_rec* r = *link; r; link = &r->next, r = r->next) {
    if (r->cb != cb) continue;
    if (--r->refs == 0) {
      *link = r->next;
      delete r;
    }
    return;
  }
}

}  // namespace

// Type 0 stands for every type: the callback is entered in each list from 1 up, and list 0 itself
// stays empty. disc 0 selects the hooks for connecting, 1 those for disconnecting.
void add_update_on_connect(int type, connect_hook_fn cb, int disc) {
  if (static_cast<unsigned>(type) > 24u) {
    myprintf("type out of range in add_update_on_connect\n");
    return;
  }
  GB_ASSERT(disc == 0 || disc == 1);
  if (type == 0) {
    for (int t = 1; t < N_ELEMENT_TYPES; ++t) add_one_connect_hook(t, cb, disc);
  } else {
    add_one_connect_hook(type, cb, disc);
  }
}

// Mirrors add_update_on_connect, one reference per call. After adding a callback for type 0 and
// again for type 5, removing it for type 0 leaves it registered for type 5 alone.
void remove_update_on_change(int type, connect_hook_fn cb, int disc) {
  if (static_cast<unsigned>(type) > 24u) {
    myprintf("type out of range in remove_update_on_change\n");
    return;
  }
  GB_ASSERT(disc == 0 || disc == 1);
  if (type == 0) {
    for (int t = 1; t < N_ELEMENT_TYPES; ++t) remove_one_connect_hook(t, cb, disc);
  } else {
    remove_one_connect_hook(type, cb, disc);
  }
}

// Counts distinct callbacks, not references: one added twice counts as 1. Type 0 gives 0, because
// a registration for all types is stored under the single types.
int count_update_on_connect(int type, int disc) {
  if (static_cast<unsigned>(type) > 24u || (disc != 0 && disc != 1)) return 0;
  int n = 0;
  for (connect_hook_rec* r = g_connect_hooks[disc][type]; r; r = r->next) ++n;
  return n;
}

int has_update_on_connect(int type, connect_hook_fn cb, int disc) {
  if (static_cast<unsigned>(type) > 24u || (disc != 0 && disc != 1)) return 0;
  for (connect_hook_rec* r = g_connect_hooks[disc][type]; r; r = r->next)
    if (r->cb == cb) return 1;
  return 0;
}

// Runs the hooks for e's type, newest first. They share the address of one local copy of arg, so
// the caller's value stays as it was. A hook may remove itself, but must not remove the last
// reference of the one after it, whose record is already held in next.
void update_on_connect(element* e, int disc, int arg) {
  int type = e->type();
  if (static_cast<unsigned>(type) > 24u) {
    myprintf("type out of range in update_on_connect\n");
    return;
  }
  GB_ASSERT(disc == 0 || disc == 1);
  connect_hook_rec* r = g_connect_hooks[disc][type];
  while (r) {
    connect_hook_rec* next = r->next;  // a hook may remove itself
    r->cb(e, &arg);
    r = next;
  }
}

// Has to be called while e still has its type and its vertices, so before ~element runs: that
// destructor zeroes the type that picks the hook list.
void run_disconnect_hooks_on_destroy(element* e) { update_on_connect(e, 1, 0); }

// The two phases have separate lists and separate counts, so a callback wanted both before and
// after a move is added twice and removed twice.
void add_position_hook(position_hook_fn cb, int after) {
  GB_ASSERT(after == 0 || after == 1);
  for (position_hook_rec* r = g_position_hooks[after]; r; r = r->next) {
    if (r->cb == cb) {
      ++r->refs;
      return;
    }
  }
  g_position_hooks[after] = new position_hook_rec{1, g_position_hooks[after], cb};
}

void remove_position_hook(position_hook_fn cb, int after) {
  GB_ASSERT(after == 0 || after == 1);
  position_hook_rec** link = &g_position_hooks[after];
  for (position_hook_rec* r = *link; r; link = &r->next, r = r->next) {
    if (r->cb != cb) continue;
    if (--r->refs == 0) {
      *link = r->next;
      delete r;
    }
    return;
  }
}

// Follows the same rule as update_on_connect: next is read first, so a callback may remove itself
// while it runs.
void run_position_hooks(base_vertex* v, int after) {
  GB_ASSERT(after == 0 || after == 1);
  position_hook_rec* r = g_position_hooks[after];
  while (r) {
    position_hook_rec* next = r->next;
    r->cb(v);
    r = next;
  }
}

// A registration is identified by the callback together with user. The same function with two
// different user pointers makes two records and is called twice for each element.
void add_element_delete_hook(element_delete_hook_fn cb, void* user) {
  for (delete_hook_rec* r = g_delete_hooks; r; r = r->next) {
    if (r->cb == cb && r->user == user) {
      ++r->refs;
      return;
    }
  }
  g_delete_hooks = new delete_hook_rec{1, g_delete_hooks, cb, user};
}

// Both cb and user must match those given when adding; otherwise nothing is removed.
void remove_element_delete_hook(element_delete_hook_fn cb, void* user) {
  delete_hook_rec** link = &g_delete_hooks;
  for (delete_hook_rec* r = *link; r; link = &r->next, r = r->next) {
    if (r->cb != cb || r->user != user) continue;
    if (--r->refs == 0) {
      *link = r->next;
      delete r;
    }
    return;
  }
}

void run_element_delete_hooks(element* e) {
  delete_hook_rec* r = g_delete_hooks;
  while (r) {
    delete_hook_rec* next = r->next;
    r->cb(e, r->user);
    r = next;
  }
}

// ---- element ---------------------------------------------------------------------------------

element::element() { number_ = -1; }

// The fields are reset before the delete hooks run, so a hook sees number -1, id 0 and no
// vertices. The derived part is gone by then as well, which leaves the address as the way to
// recognise the element. The app_data list still exists, since ~mesh_element runs afterwards.
element::~element() {
  status_ = 0;
  mark_ = 0;
  n_verts_ = 0;
  type_ = 0;
  number_ = -1;
  id_ = 0;
  run_element_delete_hooks(this);
}

// Records where the derived class keeps its arrays, as distances from this in units of 8 bytes. An
// array 64 bytes in is stored as 8, and one byte per distance limits the reach to 255 * 8 = 2040
// bytes. The arrays must therefore lie inside the object, aligned to 8.
void element::set_layout(int n, int type, const void* nodes, const void* links, const void* idx) {
  const char* base = reinterpret_cast<const char*>(this);
  auto loc = [base](const void* p) {
    std::ptrdiff_t off = static_cast<const char*>(p) - base;
    GB_ASSERT(off >= 0 && off % 8 == 0 && off / 8 < 256);
    return uint8_t(off / 8);
  };
  n_verts_ = uint8_t(n);
  type_ = uint8_t(type);
  loc_nodes_ = loc(nodes);
  loc_links_ = loc(links);
  // The place of the index array is not stored. The accessor has to arrive at it from the fields
  // set above, so this check comes after them.
  GB_ASSERT(static_cast<const void*>(next_incident_index_list()) == idx);
}

// Same encoding as in set_layout, for elements that keep back links. Distance 0 is refused here.
// The back index array is again not stored, only checked against what its accessor gives.
void element::set_prev_layout(const void* prev, const void* prev_idx) {
  const std::ptrdiff_t off = static_cast<const char*>(prev) - reinterpret_cast<const char*>(this);
  GB_ASSERT(off > 0 && off % 8 == 0 && off / 8 < 256);
  loc_prev_ = uint8_t(off / 8);
  GB_ASSERT(static_cast<const void*>(prev_incident_index_list()) == prev_idx);
}

void element::set_id(int id) { id_ = id; }

int element::has_edge(const base_vertex*, const base_vertex*) const {
  myprintf("has edge not implemented for this type\n");
  GB_ASSERT(!"has_edge implemented");
  return 0;
}

// The mere presence of the record makes the element immutable; its content is not read.
int element::ismutable() const { return find_app_data(APP_DATA_IMMUTABLE) ? 0 : 1; }

void element::display(int, int) { myprintf("display not implemented for %s\n", element_type_name(type_)); }

void element::set_next(element*) {
  myprintf("set_next not implemented for this type\n");
  GB_ASSERT(!"set_next implemented");
}
void element::set_prev(element*) { GB_ASSERT(!"set_prev implemented"); }
element* element::get_next() const {
  myprintf("->next not implemented for this type\n");
  GB_ASSERT(!"get_next implemented");
  return nullptr;
}
element* element::get_prev() const {
  myprintf("prev not implemented for this type\n");
  GB_ASSERT(!"get_prev implemented");
  return nullptr;
}
// Does nothing and stays silent, because connect calls set_extnum for element classes that keep no
// external number too.
void element::set_extnum(int) {}
int element::extnum() const { return -1; }
int element::enumerate_faces(face_callback, void*) { return 0; }
int element::enumerate_oriented_faces(face_callback, void*) { return 0; }
int element::enumerate_edges(edge_callback, void*) { return 0; }
int element::check_orientation(const double*, base_vertex**, int) const { return 0; }
int element::get_bcfield_value(int, double*, int) const { return 0; }
void element::set_bcfield_value(int, double) {}
void element::unset_bcfield_value(int) {}
int element::bcfield_index() const { return -1; }
unstruct_mesh* element::mesh() const { return nullptr; }

ptr_array_ref element_verts_ref(element* e) { return ptr_array_ref(reinterpret_cast<void**>(e->verts())); }
ptr_array_ref element_next_incident_ref(element* e) {
  return ptr_array_ref(reinterpret_cast<void**>(e->next_incident_list()));
}

// Checks all nodes before linking the first, so a null node is caught while no vertex list has
// changed. The element's slots must be unlinked on entry, since linking overwrites them. The hooks
// run last and find the vertices, the number and the id in place.
void element::connect(base_vertex* const* nodes, int number, int id) {
  int n = n_verts_;
  for (int i = 0; i < n; ++i) {
    if (!nodes[i]) {
      myprintf("null node pointer!\n");
      GB_ASSERT(nodes[i] != nullptr);
    }
  }
  id_ = id;
  // Applies only when all four corners have a twin. A tetrahedron already standing on the four
  // twins is reported, and this one is connected all the same.
  if (type_ == TETRA_4 && nodes[0]->ptwin() && nodes[1]->ptwin() && nodes[2]->ptwin() && nodes[3]->ptwin()) {
    if (find_duplicate_tetra(nodes[0]->ptwin(), nodes[1]->ptwin(), nodes[2]->ptwin(), nodes[3]->ptwin(), nullptr))
      myprintf("creating periodically duplicate tet\n");
  }
  // Each slot is entered separately. A vertex that fills two slots of the element gets two entries
  // in its list, the higher slot first.
  for (int i = 0; i < n; ++i) element_link_to_vertex(this, i, nodes[i]);
  number_ = number;
  // External numbers count from 1: the element with number 0 gets 1.
  set_extnum(number + 1);
  update_on_connect(this, 0, 0);
}

namespace {

// what is a format string that must hold exactly one %d, which receives the element's number. The
// throw keeps the promise not to return should the assertion let control through.
[[noreturn]] void corrupt(const char* what, const element* e) {
  myprintf("Mesh seems to be corrupt:\n");
  myprintf(what, e->number());
  GB_ASSERT(!"consistent incidence lists");
  throw GridbrickError("unreachable");
}

// v's list goes on from prev's slot prev_i (from its head when prev is null) to next's slot
// next_i, and next's back link, if it has one, names prev. A null next ends the list, keeping
// next_i as the index it ends with.
void link_after(base_vertex* v, element* prev, int prev_i, element* next, int next_i) {
  // The forward half: the entry before the gap, or the vertex itself when there is none, now names
  // next and its slot.
  if (prev) {
    prev->next_incident_list()[prev_i] = next;
    prev->next_incident_index_list()[prev_i] = uint8_t(next_i);
  } else {
    v->set_first(next);
    v->set_first_index(next_i);
  }
  // The backward half. Callers pass prev_i 0 along with a null prev, so the head's back link reads
  // null and 0, as check_vertex_incidence demands.
  if (next && next->has_prev_incident()) {
    next->prev_incident_list()[next_i] = prev;
    next->prev_incident_index_list()[next_i] = uint8_t(prev_i);
  }
}

// Slot i of e holds no vertex and links nowhere.
void clear_slot(element* e, int i) {
  // The null vertex marks the slot as unlinked and makes a second element_unlink_from_vertex on it
  // do nothing.
  e->verts()[i] = nullptr;
  e->next_incident_list()[i] = nullptr;
  e->next_incident_index_list()[i] = 0;
  if (e->has_prev_incident()) {
    e->prev_incident_list()[i] = nullptr;
    e->prev_incident_index_list()[i] = 0;
  }
}

// Unlinks the pair (e, i) from v's list; e's arrays are left for the caller. An element with back
// links names its predecessor; one without is found by walking the list from its head. A back
// link left empty by an element without back links put before it (lists of one mesh never mix
// the two) does not name the head, and the walk finds the predecessor then.
void unlink_pair(element* e, int i, base_vertex* v) {
  element* prev = nullptr;
  int prev_i = 0;
  // A null back link is believed only if the vertex names (e, i) as its head; then there really is
  // no predecessor. Any other null link leads to the walk, which costs time in proportion to the
  // list's length.
  const bool named = e->has_prev_incident() && (e->prev_incident_list()[i] || (v->first() == e && v->first_index() == i));
  if (named) {
    prev = e->prev_incident_list()[i];
    prev_i = e->prev_incident_index_list()[i];
    // A back link must agree with the forward one it stands for.
    if (prev && !(prev->vert(prev_i) == v && prev->next_incident(prev_i) == e && prev->next_incident_index(prev_i) == i))
      corrupt("couldn't find cell in vertex's list; element (internal) %d\n", e);
  } else {
    element* f;
    // The walk looks for the pair of element and slot, not for the element alone, because an
    // element holding v twice is in the list twice. prev and prev_i trail one entry behind and
    // stay null and 0 if the head matches.
    int k = vertex_incidence_first(v, f);
    while (f) {
      if (f->vert(k) != v) corrupt("Problem in element database; element (internal) %d\n", e);
      if (f == e && k == i) break;
      prev = f;
      prev_i = k;
      k = vertex_incidence_next(f, k);
    }
    if (!f) corrupt("couldn't find cell in vertex's list; element (internal) %d\n", e);
  }
  if (prev && prev->vert(prev_i) != v) corrupt("Problem in element database; element (internal) %d\n", e);
  // Reads e's own forward link, so the slot may be cleared only after this call.
  link_after(v, prev, prev_i, e->next_incident(i), e->next_incident_index(i));
}

}  // namespace

// Runs no hooks; disconnect and replace_vertex do that around it. An empty slot is skipped, so
// calling it again is harmless.
void element_unlink_from_vertex(element* e, int i) {
  base_vertex* v = e->vert(i);
  if (!v) return;
  unlink_pair(e, i, v);
  clear_slot(e, i);
}

// Drops the doomed entries of v in one pass, where separate unlinks could walk the list each time.
// Other slots of a doomed element stay linked. count is the number of doomed entries expected and
// ends the walk early; 0 or less walks to the end. In the list A B C D with B and C doomed and
// count 2, the walk stops at D and links A to D. An element holding v twice is tested twice, the
// second time with one slot already cleared, and must get the same answer.
void unlink_picked_elements(base_vertex* v, element_test_fn doomed, void* user, int count) {
  // The kept entry before the one at hand (null: the list's head), and whether an entry was
  // dropped since it, so that only links that change are written.
  element* last = nullptr;
  int last_i = 0;
  bool dropped = false;
  int tail_index = v->first_index();
  element* f;
  int k = vertex_incidence_first(v, f);
  while (f) {
    if (f->vert(k) != v) corrupt("Problem in element database; element (internal) %d\n", f);
    // Taken before clear_slot wipes the forward link the walk depends on.
    element* next = f->next_incident(k);
    const int next_k = f->next_incident_index(k);
    // Remembers the index stored with the link just followed. If the list ends in dropped entries,
    // this is the end index handed to the last kept one.
    tail_index = next_k;
    if (doomed(f, user)) {
      clear_slot(f, k);
      dropped = true;
      f = next;
      k = next_k;
      // The last doomed slot gone: the rest of the list stays as it is.
      if (--count == 0) break;
      continue;
    }
    // First kept entry after a run of dropped ones: a single write bridges the whole run, however
    // long it was.
    if (dropped) {
      link_after(v, last, last_i, f, k);
      dropped = false;
    }
    last = f;
    last_i = k;
    f = next;
    k = next_k;
  }
  // The last entry seen was kept, so its link is already right.
  if (!dropped) return;
  // Doomed entries at the list's end: the last kept one (or the vertex) ends it, with the index
  // the dropped tail carried, as one unlink after another leaves it.
  if (f)
    link_after(v, last, last_i, f, k);
  else
    link_after(v, last, last_i, nullptr, tail_index);
}

// Enters the pair (e, i) at the head of v's list. The slot's old links are overwritten, so it must
// be free. With (A, 2) as head, linking (B, 0) gives v to (B, 0) to (A, 2), and A's back link at
// slot 2 becomes (B, 0).
void element_link_to_vertex(element* e, int i, base_vertex* v) {
  element* old = v->first();
  const int old_i = v->first_index();
  e->verts()[i] = v;
  e->next_incident_list()[i] = old;
  e->next_incident_index_list()[i] = uint8_t(old_i);
  if (e->has_prev_incident()) {
    e->prev_incident_list()[i] = nullptr;
    e->prev_incident_index_list()[i] = 0;
  }
  // Only an element with back links reads the old head: one without never touches the elements
  // already in the list, as before back links (the head's link then stays empty; see unlink_pair).
  if (old && e->has_prev_incident() && old->has_prev_incident()) {
    // If v already fills another slot of e, old is e itself; old_i then names that other slot, so
    // the links just written for slot i are not touched.
    old->prev_incident_list()[old_i] = e;
    old->prev_incident_index_list()[old_i] = uint8_t(i);
  }
  v->set_first(e);
  v->set_first_index(i);
}

// Only reads and prefetches, and changes no list. Several lists are followed in step, so that the
// memory waits of different lists can overlap instead of adding up.
void warm_incidence_lists(const base_vertex* const* v, int n) {
  // About as many lists as a core keeps misses in flight.
  constexpr int k_chains = 12;
  // Vertices are taken in groups of at most 12: for n = 30 the groups hold 12, 12 and 6. A group
  // lasts until its longest list is done.
  for (int from = 0; from < n; from += k_chains) {
    const int m = std::min(n - from, k_chains);
    element* e[k_chains];
    int at[k_chains];
    for (int k = 0; k < m; ++k) at[k] = vertex_incidence_first(v[from + k], e[k]);
    for (bool more = true; more;) {
      more = false;
      for (int k = 0; k < m; ++k) {
        if (!e[k]) continue;
        __builtin_prefetch(e[k]);
        __builtin_prefetch(e[k]->verts());
        // Also moves e[k] on to the next element, or to null at the end of the list, after which
        // the chain is skipped.
        at[k] = vertex_incidence_next(e[k], at[k]);
        more = true;
      }
    }
  }
}

// The hooks run first, while the vertices and incidence lists are still complete. Afterwards all
// slots are empty, but type, number and id remain.
void element::disconnect(int arg) {
  update_on_connect(this, 1, arg);
  for (int i = 0; i < n_verts_; ++i) element_unlink_from_vertex(this, i);
}

// Moves only the first slot that holds old; a second slot with the same vertex keeps it. The hooks
// see a disconnect followed by a connect of the whole element, although the other slots stay
// linked throughout. nw must not be null, as its list head is read.
void element::replace_vertex(base_vertex* old, base_vertex* nw) {
  int n = n_verts_;
  int i = 0;
  while (i < n && vert(i) != old) ++i;
  // A null old would have matched an empty slot in the search, hence the second test.
  if (i == n || !old) return;
  update_on_connect(this, 1, 0);
  element_unlink_from_vertex(this, i);
  element_link_to_vertex(this, i, nw);
  update_on_connect(this, 0, 0);
}

// ---- vertices --------------------------------------------------------------------------------

base_vertex::base_vertex() { number_ = -1; }

// Clears this vertex only. Elements still linked to it and a twin pointing back are not updated,
// so they have to be detached beforehand.
base_vertex::~base_vertex() {
  first_ = nullptr;
  first_index_ = 0;
  ptwin_ = nullptr;
  number_ = -1;
  dim_ = 0;
}

// Accepts 0 to 3. The cast turns a negative value into a large one, so -1 is reset to 3 just as 4
// is.
void base_vertex::set_dim(int d) {
  if (static_cast<unsigned>(d) > 3u) {
    std::fprintf(stderr, "Error: node dim = %d, reset to 3\n", d);
    d = 3;
  }
  dim_ = uint8_t(d);
}

void base_vertex::set_extnum(int) {
  std::fprintf(stderr, "set_extnum() not implemented\n");
  GB_ASSERT(!"vertex class keeps external numbers");
}

int base_vertex::extnum() const {
  std::fprintf(stderr, "extnum() not implemented\n");
  GB_ASSERT(!"vertex class keeps external numbers");
  return -1;
}

// Writes zeros besides the message, so the caller's variable has a defined value.
void base_vertex::get_double(vec3& out) const {
  myprintf("double get not implemented for base_vertex\n");
  out = vec3(0.0, 0.0, 0.0);
}

void base_vertex::get_single(float out[3]) const {
  myprintf("single get not implemented for base_vertex\n");
  out[0] = out[1] = out[2] = 0.0f;
}

void base_vertex::set_internal(const vec3&) { myprintf("set_internal not implemented for base_vertex\n"); }
void base_vertex::set_internal_single(const float*) { myprintf("set_internal not implemented for base_vertex\n"); }
int base_vertex::precision() const { return 0; }

// The hooks in list 0 still read the old coordinates and those in list 1 the new ones. Calling
// set_internal directly moves the vertex without telling either.
void base_vertex::set_position(const vec3& p) {
  run_position_hooks(this, 0);
  set_internal(p);
  run_position_hooks(this, 1);
}

void base_vertex::set_position_single(const float p[3]) {
  run_position_hooks(this, 0);
  set_internal_single(p);
  run_position_hooks(this, 1);
}

void double_vertex::get_double(vec3& out) const { out = vec3(x_[0], x_[1], x_[2]); }
// Rounds to float, so a position read here and written back with set_position_single may differ
// from the stored doubles. The other direction, float to double, is exact.
void double_vertex::get_single(float out[3]) const {
  out[0] = float(x_[0]);
  out[1] = float(x_[1]);
  out[2] = float(x_[2]);
}
void double_vertex::set_internal(const vec3& p) {
  x_[0] = p.pt[0];
  x_[1] = p.pt[1];
  x_[2] = p.pt[2];
}
void double_vertex::set_internal_single(const float p[3]) {
  x_[0] = p[0];
  x_[1] = p[1];
  x_[2] = p[2];
}

// ---- queries ---------------------------------------------------------------------------------

namespace {

inline bool one_of3(const base_vertex* x, const base_vertex* b, const base_vertex* c, const base_vertex* d) {
  return x == b || x == c || x == d;
}

// Walks a's list, where i is the slot in which e holds a. (i + k) & 3 for k = 1 to 3 visits the
// other slots: 3, 0, 1 for i = 2. Each must hold one of b, c, d, in whatever order, which for four
// distinct corners means the same tetrahedron. A null exclude leaves none out.
element* tetra_on(const base_vertex* a, const base_vertex* b, const base_vertex* c, const base_vertex* d,
                  const element* exclude) {
  element* e;
  for (int i = vertex_incidence_first(a, e); e; i = vertex_incidence_next(e, i)) {
    if (e->type() != TETRA_4 || e == exclude) continue;
    bool all = true;
    for (int k = 1; k < 4 && all; ++k) all = one_of3(e->vert((i + k) & 3), b, c, d);
    if (all) return e;
  }
  return nullptr;
}

}  // namespace

// Only a needs the null check, because its list is walked; the other three are merely compared.
element* find_duplicate_tetra(const base_vertex* a, const base_vertex* b, const base_vertex* c,
                              const base_vertex* d, const element* exclude) {
  if (!a) return nullptr;
  return tetra_on(a, b, c, d, exclude);
}

element* base_vertex::find_tetra(const base_vertex* a, const base_vertex* b, const base_vertex* c) const {
  return tetra_on(this, a, b, c, nullptr);
}

// Collects the vertices that share an element edge with v, each once however many elements have
// that edge. The result is the number kept, with or without a callback.
int vertex_neighbors(base_vertex* v, vertex_callback cb, int lower_only, void* user) {
  base_vertex* kept[MAX_VERTEX_NEIGHBORS];
  int n = 0;
  auto take = [&](base_vertex* w) {
    // Skips empty slots, and v itself, which turns up as its own neighbour where an element
    // repeats a corner.
    if (!w || w == v) return;
    // Keeps strictly lower numbers. Over a whole mesh with distinct numbers, each edge is thus
    // delivered once, from its higher-numbered end.
    if (lower_only && w->number() >= v->number()) return;
    for (int k = 0; k < n; ++k)
      if (kept[k] == w) return;
    // Neighbours beyond the limit are reported and dropped, so the result never exceeds
    // MAX_VERTEX_NEIGHBORS.
    if (n == MAX_VERTEX_NEIGHBORS) {
      message_printer()("too many vertices\n");
      return;
    }
    kept[n++] = w;
  };
  element* e;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
    switch (e->type()) {
      case BAR_2:
        take(e->vert(1 - i));
        break;
      case TETRA_4:
        for (int k = 1; k < 4; ++k) take(e->vert((i + k) & 3));
        break;
      case HEXA_8:
        // Hexahedron corners are coded in bits, one per axis, so flipping a bit follows one edge.
        // Corner 5 has the neighbours 4, 7 and 1.
        take(e->vert(i ^ 1));
        take(e->vert(i ^ 2));
        take(e->vert(i ^ 4));
        break;
      case TRI_3:
        take(e->vert((i + 1) % 3));
        take(e->vert((i + 2) % 3));
        break;
      case PENTA_6: {
        // Corners 0 to 2 and 3 to 5 are the two triangles. Corner 4 has 1 across the prism, and 5
        // and 3 within its own triangle.
        take(e->vert(i < 3 ? i + 3 : i - 3));
        int base = i < 3 ? 0 : 3;
        int j = i - base;
        take(e->vert(base + (j + 1) % 3));
        take(e->vert(base + (j + 2) % 3));
        break;
      }
      case QUAD_4:
        // Quadrilateral corners are bit-coded too: corner 1 has the neighbours 0 and 3, while i ^
        // 3, here 2, is the opposite one.
        take(e->vert(i ^ 1));
        take(e->vert(i ^ 2));
        break;
      // Types not listed above contribute no neighbours.
      default:
        break;
    }
  }
  // The callbacks run after the walk is over, so one that relinks elements cannot upset it.
  if (cb)
    for (int k = 0; k < n; ++k) cb(v, kept[k], user);
  return n;
}

int base_vertex::for_each_neighbor(vertex_callback cb, void* user) { return vertex_neighbors(this, cb, 0, user); }

namespace {
struct neighbor_fill {
  base_vertex** out;
  int n;
};
void fill_neighbor(base_vertex*, base_vertex* w, void* user) {
  auto* f = static_cast<neighbor_fill*>(user);
  f->out[f->n++] = w;
}
}  // namespace

// One pass counts and a second fills an array of that size, which passes to the caller. For a
// vertex without neighbours the result is 0 and *out is left as it was.
int base_vertex::neighbor_vertices(base_vertex*** out) {
  int n = vertex_neighbors(this, nullptr, 0, nullptr);
  if (n == 0) return 0;
  neighbor_fill f{static_cast<base_vertex**>(checked_malloc("neighbor_vertices", sizeof(base_vertex*) * n)), 0};
  (void)vertex_neighbors(this, fill_neighbor, 0, &f);
  *out = f.out;
  return f.n;
}

// Returns the full number of matches, which may exceed max; only the first max are stored. A null
// out just counts, and a negative dim accepts elements of every dimension. An element holding a in
// two slots counts twice.
int find_elements_with_vertex_pair(const base_vertex* a, const base_vertex* b, int max, element** out, int dim) {
  if (!a || !b) return 0;
  int count = 0;
  element* e;
  for (int i = vertex_incidence_first(a, e); e; i = vertex_incidence_next(e, i)) {
    bool has_b = false;
    for (int k = 0; k < e->n_verts() && !has_b; ++k) has_b = e->vert(k) == b;
    if (!has_b) continue;
    if (dim >= 0 && e->topo_dim() != dim) continue;
    if (count < max && out) out[count] = e;
    ++count;
  }
  return count;
}

namespace {

inline bool same_pair(const base_vertex* p, const base_vertex* q, const base_vertex* x, const base_vertex* y) {
  return (p == x && q == y) || (p == y && q == x);
}

// Set equality of two quadruples: repeatedly compare the largest remaining pointers.
bool same_four_vertices(const base_vertex* const* a, const base_vertex* const* b) {
  // Works on copies, since entries are removed as they are matched. Repeated vertices count: p p q
  // r and p q q r are different.
  const base_vertex* x[4] = {a[0], a[1], a[2], a[3]};
  const base_vertex* y[4] = {b[0], b[1], b[2], b[3]};
  for (int left = 4; left > 0; --left) {
    int ix = 0, iy = 0;
    for (int k = 1; k < left; ++k) {
      // Compared as integers, because > on pointers to unrelated objects has no specified result.
      if (reinterpret_cast<std::uintptr_t>(x[k]) > reinterpret_cast<std::uintptr_t>(x[ix])) ix = k;
      if (reinterpret_cast<std::uintptr_t>(y[k]) > reinterpret_cast<std::uintptr_t>(y[iy])) iy = k;
    }
    if (x[ix] != y[iy]) return false;
    // Removes the matched entry by moving the last remaining one into its place.
    x[ix] = x[left - 1];
    y[iy] = y[left - 1];
  }
  return true;
}

// element_has_triangle for a TETRA_4 or TETRA_10, small enough to inline in the list walks, where
// most elements met are tetrahedra.
inline bool tetra_has_triangle(const element* e, int b, const base_vertex* p, const base_vertex* q) {
  const base_vertex* const* n = e->verts();
  // The three corners other than b, which holds the third vertex of the face: for b = 2 these are
  // slots 3, 0 and 1.
  const base_vertex *o0 = n[(b + 1) & 3], *o1 = n[(b + 2) & 3], *o2 = n[(b + 3) & 3];
  return (p == o0 || p == o1 || p == o2) && (q == o0 || q == o1 || q == o2);
}

// b must be the slot of e that holds r, and p and q may come in either order. Most cases rely on b
// alone; only the hexahedron case reads r, to find repeated corners.
bool element_has_triangle(const element* e, int b, const base_vertex* p, const base_vertex* q,
                          const base_vertex* r) {
  switch (e->type()) {
    case TETRA_4:
    case TETRA_10:
      return tetra_has_triangle(e, b, p, q);
    case TRI_3:
    case TRI_6:
      return same_pair(p, q, e->vert((b + 1) % 3), e->vert((b + 2) % 3));
    case PENTA_6:
    case PENTA_15:
    case PENTA_18: {
      // Only the two triangular ends qualify, and b tells which: for b = 4 the corners are 3, 4
      // and 5.
      int base = b < 3 ? 0 : 3;
      const base_vertex* o[3] = {e->vert(base), e->vert(base + 1), e->vert(base + 2)};
      return one_of3(p, o[0], o[1], o[2]) && one_of3(q, o[0], o[1], o[2]);
    }
    case PYRA_5:
    case PYRA_14:
    case PYRA_13: {
      // From the apex, slot 4, a side triangle takes in two base corners next to each other, so p
      // and q must be such a pair.
      if (b == 4) {
        for (int j = 0; j < 4; ++j)
          if (same_pair(p, q, e->vert(j), e->vert((j + 1) & 3))) return true;
        return false;
      }
      const base_vertex* apex = e->vert(4);
      // Puts the apex into p if either of the two is the apex. The other must then be next to b on
      // the base: for b = 0 that is 1 or 3, while the diagonal corner 2 is refused.
      if (q == apex) {
        const base_vertex* t = p;
        p = q;
        q = t;
      }
      return p == apex && (q == e->vert((b + 1) & 3) || q == e->vert((b + 3) & 3));
    }
    case HEXA_8: {
      static const int fx[3] = {1, 2, 4};
      static const int mx[3] = {2, 4, 1};
      for (int a = 0; a < 3; ++a) {
        // A hexahedron has a triangle only where repeated corners collapse one of its sides. The
        // side is b, f, g, m in ring order: for b = 0 and a = 0 that is 0, 1, 3, 2.
        int f = b ^ fx[a];
        int m = b ^ mx[a];
        int g = f ^ (m ^ b);
        const base_vertex *nf = e->vert(f), *nm = e->vert(m), *ng = e->vert(g);
        if (nf == r) {
          // Slots b and f both hold r, so the walk over r's list reaches this side from each.
          // Counting it only from the lower slot avoids a double hit; the same goes for m below.
          if (f < b) continue;
          if (same_pair(p, q, ng, nm)) return true;
        } else if (nm == r) {
          if (m < b) continue;
          if (same_pair(p, q, nf, ng)) return true;
        } else if (ng == nf || ng == nm) {
          // The opposite corner has merged with a neighbour, which leaves r, nf and nm as the
          // triangle.
          if (same_pair(p, q, nf, nm)) return true;
        }
      }
      return false;
    }
    default:
      return false;
  }
}

// Walks the list of r, so r must be set. Stops at max, so a result equal to max may mean there are
// more.
int triangle_search(const base_vertex* p, const base_vertex* q, const base_vertex* r, int max, element** out) {
  if (!r || max <= 0) return 0;
  int n = 0;
  element* e;
  for (int b = vertex_incidence_first(r, e); e; b = vertex_incidence_next(e, b)) {
    // The tetrahedron test is taken directly to keep the walk short; element_has_triangle would
    // give the same answer.
    if (e->type() == TETRA_4 ? !tetra_has_triangle(e, b, p, q) : !element_has_triangle(e, b, p, q, r)) continue;
    out[n++] = e;
    if (n >= max) break;
  }
  return n;
}

// The ways e, which holds face[0] at its local index a, has the quadrilateral face: one entry per
// matching hexahedron side (its side number), or one entry -1 for a shell, prism or pyramid.
int quad_face_sides(const element* e, int a, const base_vertex* const* face, int sides[3]) {
  // Face corners are expected in bit-coded order, with face[3] opposite face[0]. The two between
  // them may be swapped, as on a neighbour seen from the other side.
  const base_vertex *p1 = face[1], *p2 = face[2], *p3 = face[3];
  int m = 0;
  switch (e->type()) {
    case HEXA_8:
    case HEXA_20:
    case HEXA_27:
      for (int ax = 0; ax < 3; ++ax) {
        int bit = 1 << ax;
        // Flips the two bits other than bit, which gives the corner diagonally across the side
        // normal to axis ax. For a = 0 and ax = 0 that is 6, with 2 and 4 as the corners between.
        int diag = a ^ 7 ^ bit;
        int o1 = bit == 1 ? 2 : 1;
        int o2 = bit == 4 ? 2 : 4;
        if (e->vert(diag) != p3 || !same_pair(p1, p2, e->vert(a ^ o1), e->vert(a ^ o2))) continue;
        // Side number is twice the axis plus 1 on the high end: corner 1 with ax = 0 lies on side
        // 1, corner 0 on side 0.
        sides[m++] = 2 * ax + ((a & bit) ? 1 : 0);
      }
      return m;
    case QUAD_4:
    case QUAD_8:
    case QUAD_9:
      if (e->vert(a ^ 3) == p3 && same_pair(p1, p2, e->vert(a ^ 1), e->vert(a ^ 2))) sides[m++] = -1;
      return m;
    case PENTA_6:
    case PENTA_15:
    case PENTA_18: {
      // The corner sets of the three quadrilateral sides. They are compared as sets, so for prisms
      // the order of face does not matter.
      static const int sets[3][4] = {{0, 1, 3, 4}, {1, 2, 4, 5}, {2, 0, 5, 3}};
      for (const auto& s : sets) {
        const base_vertex* q[4] = {e->vert(s[0]), e->vert(s[1]), e->vert(s[2]), e->vert(s[3])};
        if (same_four_vertices(face, q)) {
          sides[m++] = -1;
          break;
        }
      }
      return m;
    }
    case PYRA_5:
    case PYRA_14:
    case PYRA_13: {
      const base_vertex* q[4] = {e->vert(0), e->vert(1), e->vert(2), e->vert(3)};
      if (same_four_vertices(face, q)) sides[m++] = -1;
      return m;
    }
    default:
      return 0;
  }
}

// Walks the list of face[0]. A hexahedron that matches with several sides fills several entries,
// and the walk stops once max entries are filled.
int quad_search(base_vertex* const* face, int max, element** out, int* face_out) {
  const base_vertex* p0 = face[0];
  if (!p0 || max <= 0) return 0;
  int n = 0;
  element* e;
  for (int a = vertex_incidence_first(p0, e); e; a = vertex_incidence_next(e, a)) {
    int sides[3];
    const int m = quad_face_sides(e, a, face, sides);
    for (int j = 0; j < m; ++j) {
      // Entries of face_out that belong to shells, prisms or pyramids are left unwritten, so a
      // caller that tells them apart must preset the array.
      if (face_out && sides[j] >= 0) face_out[n] = sides[j];
      out[n++] = e;
      if (n >= max) return n;
    }
  }
  return n;
}

}  // namespace

int find_incident_elements_triangle(base_vertex* const* face, int max, element** out) {
  return triangle_search(face[0], face[1], face[2], max, out);
}

bool element_has_triangle_at(const element* e, int b, const base_vertex* p, const base_vertex* q, const base_vertex* r) {
  return element_has_triangle(e, b, p, q, r);
}

// Finds the matches of triangle_search by walking face[0]'s list instead of face[2]'s, so the
// order of out can differ. More than max matches give -1 rather than a shortened result, with the
// first max already stored.
int find_incident_elements_triangle_from_first(base_vertex* const* face, int max, element** out) {
  const base_vertex *p = face[0], *q = face[1], *r = face[2];
  if (!r || max <= 0) return 0;
  int n = 0;
  element* e;
  for (int a = vertex_incidence_first(p, e); e; a = vertex_incidence_next(e, a)) {
    // The element is met once for each of its places holding p, and r's walk meets it once for
    // each place holding r: take it at its first p, and test it at every r.
    int first = 0;
    while (e->vert(first) != p) ++first;
    if (first != a) continue;
    for (int b = 0; b < e->n_verts(); ++b) {
      if (e->vert(b) != r || !element_has_triangle(e, b, p, q, r)) continue;
      if (n == max) return -1;
      out[n++] = e;
    }
  }
  return n;
}

// Returns the first TETRA_4 on the face other than skip, which may be null.
element* find_tetra_across_triangle(base_vertex* const* face, const element* skip, int max) {
  const base_vertex *p = face[0], *q = face[1], *r = face[2];
  if (!r || max <= 0) return nullptr;
  int n = 0;
  element* e;
  for (int b = vertex_incidence_first(r, e); e; b = vertex_incidence_next(e, b)) {
    if (e->type() == TETRA_4 ? !tetra_has_triangle(e, b, p, q) : !element_has_triangle(e, b, p, q, r)) continue;
    if (e != skip && e->type() == TETRA_4) return e;
    // max limits the matches looked at, skip and other element types included. With max = 2,
    // meeting skip and then a shell ends the search with null.
    if (++n >= max) break;
  }
  return nullptr;
}

int find_incident_elements_tri_ref(const ptr_array_ref& face, int max, element** out) {
  return find_incident_elements_triangle(reinterpret_cast<base_vertex* const*>(face.get()), max, out);
}

// True if the first n slots are filled and pairwise different. n must not exceed the element's
// number of vertices.
bool element_has_distinct_corners(const element* e, int n) {
  for (int a = 0; a < n; ++a) {
    if (!e->vert(a)) return false;
    for (int b = a + 1; b < n; ++b)
      if (e->vert(a) == e->vert(b)) return false;
  }
  return true;
}

// Lists for each side the elements that have it, hexa itself among them. Side 2 * axis + high
// follows the numbering of quad_face_sides. At most four are kept per side and further ones are
// dropped silently; entries of out past counts are not written.
int hexa_side_elements(const element* hexa, element* out[6][4], int counts[6]) {
  static const int side_corners[6][4] = {{0, 2, 4, 6}, {1, 3, 5, 7}, {0, 4, 1, 5},
                                         {2, 6, 3, 7}, {0, 1, 2, 3}, {4, 5, 6, 7}};
  for (int f = 0; f < 6; ++f) counts[f] = 0;
  // Corner 0 lies on the three low sides, corner 7 on the three high ones: two incidence walks
  // find what six face searches would.
  for (int high = 0; high < 2; ++high) {
    const int corner = high ? 7 : 0;
    const base_vertex* v = hexa->vert(corner);
    // The three sides around an empty corner keep count 0.
    if (!v) continue;
    base_vertex* faces[3][4];
    for (int ax = 0; ax < 3; ++ax) {
      // For corner 7 and ax 0 the side is 1 3 5 7 and i becomes 3, so the face reads 7 5 3 1: the
      // walked corner first, its opposite last.
      const int* c = side_corners[2 * ax + high];
      int i = 0;
      while (c[i] != corner) ++i;
      // Turning the bit-coded square by i keeps 0 and 3 opposite, with the walked corner first.
      for (int j = 0; j < 4; ++j) faces[ax][j] = hexa->vert(c[i ^ j]);
    }
    element* e;
    for (int a = vertex_incidence_first(v, e); e; a = vertex_incidence_next(e, a)) {
      const int type = e->type();
      // hexa itself takes this path even if it is a higher-order type; other higher-order
      // hexahedra go through quad_face_sides below.
      if (e == hexa || type == HEXA_8) {
        // The three diagonals of e from v, read once for the three sides (as quad_face_sides
        // tests them, axis by axis).
        const base_vertex* diag[3] = {e->vert(a ^ 6), e->vert(a ^ 5), e->vert(a ^ 3)};
        for (int ax = 0; ax < 3; ++ax) {
          const int f = 2 * ax + high;
          const base_vertex* const* q = faces[ax];
          // A neighbour may be turned against hexa, so each of its own axes bx is tried for the
          // side.
          for (int bx = 0; bx < 3 && counts[f] < 4; ++bx) {
            if (diag[bx] != q[3]) continue;
            const int bit = 1 << bx;
            const int o1 = bit == 1 ? 2 : 1;
            const int o2 = bit == 4 ? 2 : 4;
            if (same_pair(q[1], q[2], e->vert(a ^ o1), e->vert(a ^ o2))) out[f][counts[f]++] = e;
          }
        }
        continue;
      }
      for (int ax = 0; ax < 3; ++ax) {
        const int f = 2 * ax + high;
        int sides[3];
        const int m = quad_face_sides(e, a, faces[ax], sides);
        for (int j = 0; j < m && counts[f] < 4; ++j) out[f][counts[f]++] = e;
      }
    }
  }
  return 0;
}

// Same contract as hexa_side_elements for the four faces, with tetra itself listed. Faces are
// numbered 0 1 2, 0 1 3, 0 2 3, 1 2 3, so face f is not the one opposite corner f.
int tetra_side_elements(const element* tetra, element* out[4][4], int counts[4]) {
  for (int f = 0; f < 4; ++f) counts[f] = 0;
  const base_vertex* v[4] = {tetra->vert(0), tetra->vert(1), tetra->vert(2), tetra->vert(3)};
  // Faces (0 1 2), (0 1 3), (0 2 3) hold corner 0 and are found on its walk; (1 2 3) on corner 1's.
  static const int others[4][2] = {{1, 2}, {1, 3}, {2, 3}, {2, 3}};
  for (int walk = 0; walk < 2; ++walk) {
    const base_vertex* r = v[walk];
    if (!r) continue;
    // The first walk fills faces 0 to 2, the second only face 3, so no face is collected twice.
    const int first = walk == 0 ? 0 : 3, last = walk == 0 ? 3 : 4;
    element* e;
    for (int b = vertex_incidence_first(r, e); e; b = vertex_incidence_next(e, b)) {
      if (e->type() == TETRA_4) {
        // A tetrahedron around the corner has a face when it holds the face's other two corners:
        // which of them it holds is read once for the three faces.
        const base_vertex* o[3] = {e->vert((b + 1) & 3), e->vert((b + 2) & 3), e->vert((b + 3) & 3)};
        // Bit k is set when e also holds corner k of tetra. The walked corner needs no bit, since
        // being in its list already proves it.
        int held = 0;
        for (int k = 1; k < 4; ++k)
          if (one_of3(v[k], o[0], o[1], o[2])) held |= 1 << k;
        for (int f = first; f < last; ++f) {
          // Face 0 needs corners 1 and 2, bits 2 + 4 = 6. A neighbour holding just those has held
          // = 6 and passes; face 1 needs 2 + 8 = 10, and 6 & 10 = 2 fails.
          const int need = (1 << others[f][0]) | (1 << others[f][1]);
          if (counts[f] < 4 && (held & need) == need) out[f][counts[f]++] = e;
        }
        continue;
      }
      for (int f = first; f < last; ++f)
        if (counts[f] < 4 && element_has_triangle(e, b, v[others[f][0]], v[others[f][1]], r)) out[f][counts[f]++] = e;
    }
  }
  return 0;
}

// count is the number of nodes on the face and picks the shape. Higher-order faces are searched by
// their corners alone, the first three or four entries. face_out is not written for triangles.
int find_incident_elements(int count, base_vertex* const* face, int max, element** out, int* face_out) {
  switch (count) {
    case 3:
    case 6:
      return find_incident_elements_triangle(face, max, out);
    case 4:
    case 8:
    case 9:
      return quad_search(face, max, out, face_out);
    default:
      myprintf("unhandled case in find_incident_elements\n");
      return 0;
  }
}

int find_incident_elements_list(int count, const ptr_array_ref& face, int max, element** out, int* face_out) {
  return find_incident_elements(count, reinterpret_cast<base_vertex* const*>(face.get()), max, out, face_out);
}

// Checks the list of one vertex and changes nothing. Every entry must hold v in the slot it names,
// and back links must agree with the way the walk came.
void check_vertex_incidence(const base_vertex* v) {
  element* e;
  const element* before = nullptr;
  int before_slot = 0;
  // before and before_slot are set ahead of the step, because that step overwrites both e and i.
  for (int i = vertex_incidence_first(v, e); e; before = e, before_slot = i, i = vertex_incidence_next(e, i)) {
    GB_ASSERT(e->vert(i) == v);
    // A back link names the element and slot the walk came from (or is empty behind an element
    // without back links).
    GB_ASSERT(!e->has_prev_incident() ||
              (e->prev_incident_list()[i] == before && e->prev_incident_index_list()[i] == (before ? before_slot : 0)) ||
              (e->prev_incident_list()[i] == nullptr && before && !before->has_prev_incident()));
    int n = e->n_verts();
    // Counts pairs of equal corners: one vertex used twice gives 1, used three times gives 3. The
    // assertions below thus allow only a HEXA_8 with a single doubled corner, which is reported
    // while the walk goes on.
    int pairs = 0;
    for (int a = 0; a < n; ++a)
      for (int b = a + 1; b < n; ++b)
        if (e->vert(a) && e->vert(a) == e->vert(b)) ++pairs;
    if (pairs == 0) continue;
    GB_ASSERT(e->type() == HEXA_8);
    GB_ASSERT(pairs == 1);
    myprintf("degenerated 7-node HEXA not supported (element %d)\n", e->number());
  }
}

// Keeps the smallest and largest value seen at a vertex, each with the element it came from. k is
// checked before it indexes map, and the mapped slot again afterwards. A null element, a k out of
// range or an empty slot is ignored.
void record_vertex_extreme(element* e, const uint8_t* map, int k, double value) {
  if (!e || k < 0 || k >= e->n_verts()) return;
  if (map) {
    k = map[k];
    GB_ASSERT(k < e->n_verts());
  }
  base_vertex* w = e->vert(k);
  if (!w) return;
  auto* rec = static_cast<vertex_extreme_data*>(w->find_app_data(APP_DATA_VERTEX_EXTREME));
  if (!rec) {
    rec = new vertex_extreme_data();
    // The first value is both minimum and maximum. After 3, 5 and 2 the record holds 2 and 5.
    rec->min_value = rec->max_value = value;
    rec->min_element = rec->max_element = e;
    // The record now belongs to the vertex, whose destructor deletes this kind.
    w->add_app_data(rec);
    return;
  }
  // A null element marks the minimum as unset, so the next value replaces it whatever its size. On
  // equal values the earlier element stays. The maximum follows the same rule.
  if (!rec->min_element || value < rec->min_value) {
    rec->min_value = value;
    rec->min_element = e;
  }
  if (!rec->max_element || value > rec->max_value) {
    rec->max_value = value;
    rec->max_element = e;
  }
}

}  // namespace gridbrick
