// The smoother mesh store: element classes and their list links, element lists with free-list
// reuse and walk cursors, the vertex array with its freed-slot stack and the extra vertices.
#include "smoothing/smoother_mesh/smoother_mesh.h"

#include <algorithm>
#include <mutex>
#include <new>

#include "mesh/element_draw.h"
#include "utils/gridbrick_error.h"
#include "utils/messages.h"
#include "utils/threads.h"

namespace gridbrick {

namespace {

// Keeps the elements and vertices of a mesh that is being edited, so that making and deleting them
// is mostly list splicing instead of heap calls. Elements live in a bulk block or in slabs;
// new_element takes one from the type's free list or cuts a fresh one, and free_element puts it
// back, so an element object stays in place until the store dies. List operations find an
// element's links by its type number, through links_of and with_class. An element reaches its
// store through a process-wide slot table guarded by a mutex. Callers must disconnect elements
// before freeing them, and free vertices only when no element uses them.
std::vector<smoother_mesh*>& mesh_table() {
  static std::vector<smoother_mesh*> table;
  return table;
}
std::mutex g_table_mutex;

// Registers a store in the first empty entry, or at the end when there is none, and returns the
// index plus one, since 0 means no store. With a table of {A, null, C} the new store gets slot 2.
// Entries are handed out again after release, so a slot number is good only while its store lives.
uint32_t take_table_slot(smoother_mesh* m) {
  std::lock_guard<std::mutex> guard(g_table_mutex);
  auto& t = mesh_table();
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (!t[i]) {
      t[i] = m;
      return uint32_t(i + 1);
    }
  }
  t.push_back(m);
  return uint32_t(t.size());
}

// Empties the entry instead of erasing it, because erasing would shift the slots of the stores
// behind it. Slot 0 and slots past the end are ignored.
void release_table_slot(uint32_t slot) {
  std::lock_guard<std::mutex> guard(g_table_mutex);
  if (slot > 0 && slot <= mesh_table().size()) mesh_table()[slot - 1] = nullptr;
}

using node_element = smoother_element<base_node>;
using smoother_bar = smoother_element<base_bar>;
using bar3 = smoother_element<base_bar3>;
using smoother_tetra = smoother_element<base_tetra>;
using tet10 = smoother_element<base_tetra10>;
using smoother_hexa = smoother_element<base_hexa>;
using hex20 = smoother_element<base_hexa20>;
using smoother_triangle = smoother_element<base_triangle>;
using tri6 = smoother_element<base_triangle6>;
using prism = smoother_element<base_prism>;
using prism15 = smoother_element<base_prism15>;
using smoother_quadra = smoother_element<base_quad>;
using quad8 = smoother_element<base_quad8>;
using pyramid = smoother_element<base_pyramid>;
using pyra13 = smoother_element<base_pyramid13>;

// Calls f with a null pointer of the type's class; false for a type without class.
template <class F>
bool with_class(int type, F&& f) {
  // The null pointer only carries the class as its static type, so f must not read through it. A
  // new element class needs a case here as well as an instantiation at the end of the file;
  // without the case its size is 0 and it cannot be linked.
  switch (type) {
    case NODE: f(static_cast<node_element*>(nullptr)); return true;
    case BAR_2: f(static_cast<smoother_bar*>(nullptr)); return true;
    case BAR_3: f(static_cast<bar3*>(nullptr)); return true;
    case TETRA_4: f(static_cast<smoother_tetra*>(nullptr)); return true;
    case TETRA_10: f(static_cast<tet10*>(nullptr)); return true;
    case HEXA_8: f(static_cast<smoother_hexa*>(nullptr)); return true;
    case HEXA_20: f(static_cast<hex20*>(nullptr)); return true;
    case TRI_3: f(static_cast<smoother_triangle*>(nullptr)); return true;
    case TRI_6: f(static_cast<tri6*>(nullptr)); return true;
    case PENTA_6: f(static_cast<prism*>(nullptr)); return true;
    case PENTA_15: f(static_cast<prism15*>(nullptr)); return true;
    case QUAD_4: f(static_cast<smoother_quadra*>(nullptr)); return true;
    case QUAD_8: f(static_cast<quad8*>(nullptr)); return true;
    case PYRA_5: f(static_cast<pyramid*>(nullptr)); return true;
    case PYRA_13: f(static_cast<pyra13*>(nullptr)); return true;
    default: return false;
  }
}

// Finds the links by casting to the class that belongs to e->type(), so that number must match the
// class the object was built as. A null element gives null quietly; an unknown type gives null
// with a message.
smoother_links* links_of(const element* e, const char* what) {
  if (!e) return nullptr;
  smoother_links* out = nullptr;
  bool ok = with_class(e->type(), [&](auto* tag) {
    using C = std::remove_pointer_t<decltype(tag)>;
    out = &static_cast<C*>(const_cast<element*>(e))->links;
  });
  if (!ok) myprintf("unhandled element type in %s: %d\n", what, e->type());
  return out;
}

// One filled node slot is enough to count as connected. free_element checks this on the way into
// the free list and new_element checks it again on the way out.
bool has_nodes(const element* e) {
  for (int i = 0; i < e->n_verts(); ++i)
    if (e->vert(i)) return true;
  return false;
}

void connected_fault(const char* message) {
  myprintf("%s", message);
  assertion_failed(message, __FILE__, __LINE__);
}

}  // namespace

smoother_mesh* smoother_mesh_at(uint32_t slot) {
  std::lock_guard<std::mutex> guard(g_table_mutex);
  return slot > 0 && slot <= mesh_table().size() ? mesh_table()[slot - 1] : nullptr;
}

void smooth_vertex::reset(int number) {
  set_internal(vec3(0, 0, 0));
  set_first(nullptr);
  set_first_index(0);
  set_number(number);
  set_ptwin(nullptr);
  set_dim(3);
}

template <class Base>
smoother_element<Base>::~smoother_element() = default;

template <class Base>
void smoother_element<Base>::display(int colour, int option) {
  (void)colour;
  (void)option;
  // The drawing primitives of this program draw nothing; there is nothing to pass on.
}

template <class Base>
unstruct_mesh* smoother_element<Base>::mesh() const {
  // The element holds only a slot number, so each call goes through the locked table. An element
  // that was never given to a store has slot 0 and gets null.
  return smoother_mesh_at(links.mesh_slot);
}

// The result doubles as the step between neighbours in a block or slab, so callers test for 0
// before they compute addresses with it or build anything.
std::size_t smoother_element_size(int type) {
  std::size_t s = 0;
  with_class(type, [&](auto* tag) { s = sizeof(*tag); });
  return s;
}

element* new_elm(int type) {
  element* e = nullptr;
  if (!with_class(type, [&](auto* tag) { e = new std::remove_pointer_t<decltype(tag)>(); }))
    myprintf("unhandled element type in new_elm: %d\n", type);
  return e;
}

// For an unknown type nothing is built and the memory stays untouched.
element* construct_elm(int type, void* at) {
  element* e = nullptr;
  if (!with_class(type, [&](auto* tag) { e = ::new (at) std::remove_pointer_t<decltype(tag)>(); }))
    myprintf("unhandled element type in new_elm: %d\n", type);
  return e;
}

element* next_list(const element* e) {
  smoother_links* l = links_of(e, "next_list");
  return l ? l->next_list : nullptr;
}
element* prev_list(const element* e) {
  smoother_links* l = links_of(e, "prev_list");
  return l ? l->prev_list : nullptr;
}
void set_next_list(element* e, element* p) {
  if (smoother_links* l = links_of(e, "next_list")) l->next_list = p;
}
void set_prev_list(element* e, element* p) {
  if (smoother_links* l = links_of(e, "prev_list")) l->prev_list = p;
}

smoother_mesh::smoother_mesh() : slot_(take_table_slot(this)) {}

// Tells block elements from slab elements by address, over a half-open range. With a class size of
// 200 bytes and 10 elements, offsets 0 to 1999 are inside and 2000 is not.
bool smoother_mesh::in_block(int type, const element* e) const {
  if (!elem_block_[type]) return false;
  const char* b = reinterpret_cast<const char*>(elem_block_[type]);
  const char* p = reinterpret_cast<const char*>(e);
  return p >= b && p < b + smoother_element_size(type) * std::size_t(elem_block_count_[type]);
}

// Empties both lists of a type and then gives back its memory. A block element can be on either
// list, hence the address test for each one. The lists are walked before any memory goes, because
// following them reads the elements.
void smoother_mesh::destroy_type(int type) {
  n_elems_[type] = 0;
  for (element* head : {elem_list_[type], free_elems_[type]}) {
    for (element* e = head; e;) {
      // The link has to be read before it is cleared and before the destructor ends the object.
      element* next = next_list(e);
      set_next_list(e, nullptr);
      set_prev_list(e, nullptr);
      // Slab elements are destroyed in place; their memory goes with the slabs below.
      if (!in_block(type, e)) e->~element();
      e = next;
    }
  }
  elem_list_[type] = free_elems_[type] = nullptr;
  if (element* block = elem_block_[type]) {
    // delete[] has to go through the real class: it runs the destructors of the block elements
    // skipped above, needs the right element size and picks the class's own operator delete[].
    if (!with_class(type, [&](auto* tag) { delete[] static_cast<decltype(tag)>(block); }))
      myprintf("unhandled element type in ~smoother_mesh: %d\n", type);
  }
  elem_block_[type] = nullptr;
  elem_block_count_[type] = 0;
  for (void* slab : elem_slabs_[type].slabs) smoother_block_free(slab);
  elem_slabs_[type] = slab_chain{};
}

// Cuts the next piece from the chain, taking a new slab when the last one is used up. A chain
// serves a single class, so size must be the same on every call. With 16000 made so far a new slab
// holds 1000; with 500 made the sixteenth is 31 and is raised to 64.
void* smoother_mesh::take_slot(slab_chain& chain, std::size_t size, std::size_t made) {
  if (chain.left == 0) {
    // A sixteenth of what the store has made of the kind so far, 64 to 4096: few slabs for a big
    // mesh, and little unused room in the last one (at most 4096 elements, or 6 %).
    const int count = int(std::clamp<std::size_t>(made / 16, 64, 4096));
    void* slab = smoother_block_alloc(size * std::size_t(count));
    chain.slabs.push_back(slab);
    chain.next = static_cast<char*>(slab);
    chain.left = count;
    slab_bytes_ += size * std::size_t(count);
  }
  void* at = chain.next;
  chain.next += size;
  --chain.left;
  return at;
}

// Elements go first, then the vertex array, then the extra vertices and their slabs. The table
// slot is released last, so an element asked for its mesh during the teardown still finds this
// store.
smoother_mesh::~smoother_mesh() {
  // Queues and other per-mesh registries are dropped by their owners' hooks before the elements go.
  for (int t = 0; t < N_ELEMENT_TYPES; ++t) destroy_type(t);
  for (int i = 0; i < vert_capacity_; ++i) {
    verts_[i].set_first(nullptr);
    verts_[i].set_first_index(0);
  }
  delete[] verts_;
  verts_ = nullptr;
  vert_capacity_ = verts_used_ = n_live_verts_ = next_vert_number_ = 0;
  for (added_vertex* head : {extra_verts_, free_extra_verts_}) {
    for (added_vertex* v = head; v;) {
      added_vertex* next = v->next;
      v->set_first(nullptr);
      v->~added_vertex();
      v = next;
    }
  }
  extra_verts_ = free_extra_verts_ = nullptr;
  for (void* slab : vertex_slabs_.slabs) smoother_block_free(slab);
  vertex_slabs_ = slab_chain{};
  release_table_slot(slot_);
}

// Makes the array exactly n long, without spare room, so a later new_vertex uses a freed slot or
// an extra vertex. The limit keeps counts and indices within int. With n = 0 the store stays
// without an array.
void smoother_mesh::set_initial_vertices(std::size_t n) {
  if (n == 0) return;
  GB_ASSERT(!verts_ && n < std::size_t(1) << 31);
  verts_ = new smooth_vertex[n];
  for (std::size_t i = 0; i < n; ++i) verts_[i].reset(int(i));
  vert_capacity_ = verts_used_ = n_live_verts_ = next_vert_number_ = int(n);
}

// Takes ownership but does not touch the vertices: numbering them is left to the caller. Slots n
// to m-1 are the spare room that new_vertex hands out first. With m = 0 the pointer is not kept.
void smoother_mesh::adopt_vertex_array(int n, int m, smooth_vertex* array) {
  GB_ASSERT(!verts_ && n >= 0 && n <= m);
  verts_used_ = n_live_verts_ = next_vert_number_ = n;
  vert_capacity_ = m;
  verts_ = m > 0 ? array : nullptr;
}

// Links the first n elements of the block in index order, which is also the order of a walk. The
// block may be longer than n: the rest is never linked and goes when the block is deleted. With n
// = 0 the block is not taken over and stays with the caller.
void smoother_mesh::set_element_block(int t, int n, element* block) {
  GB_ASSERT(t >= 0 && t < N_ELEMENT_TYPES);
  GB_ASSERT(!elem_list_[t] && !elem_block_[t]);
  n_elems_[t] = n;
  if (n == 0) {
    elem_list_[t] = nullptr;
    return;
  }
  elem_block_[t] = block;
  elem_block_count_[t] = n;
  std::size_t stride = smoother_element_size(t);
  GB_ASSERT(stride > 0);
  char* base = reinterpret_cast<char*>(block);
  element* prev = nullptr;
  for (int i = 0; i < n; ++i) {
    auto* e = reinterpret_cast<element*>(base + stride * std::size_t(i));
    set_prev_list(e, prev);
    set_next_list(e, nullptr);
    links_of(e, "next_list")->mesh_slot = slot_;
    if (prev)
      set_next_list(prev, e);
    else
      elem_list_[t] = e;
    prev = e;
  }
  // Counted as made, so that the slabs for later elements are sized to suit the loaded mesh.
  n_made_[t] += std::size_t(n);
}

// Takes the last freed element if there is one, else builds one in a slab. It goes to the head of
// the live list, so a walk of the same type already under way does not reach it. The element comes
// without nodes, and the caller still has to connect it.
element* smoother_mesh::new_element(int type) {
  if (type < 0 || type >= N_ELEMENT_TYPES) {
    myprintf("unhandled element type in new_elm: %d\n", type);
    return nullptr;
  }
  element* e = free_elems_[type];
  if (e) {
    if (has_nodes(e)) connected_fault("free tet is still connected\n");
    free_elems_[type] = next_list(e);
    if (free_elems_[type]) set_prev_list(free_elems_[type], nullptr);
    set_next_list(e, nullptr);
  } else {
    const std::size_t size = smoother_element_size(type);
    if (size == 0) {
      myprintf("unhandled element type in new_elm: %d\n", type);
      return nullptr;
    }
    e = construct_elm(type, take_slot(elem_slabs_[type], size, n_made_[type]));
    // Set once per object. Freeing leaves it alone, so a reused element still knows its store.
    links_of(e, "next_list")->mesh_slot = slot_;
    ++n_made_[type];
  }
  element* head = elem_list_[type];
  set_next_list(e, head);
  set_prev_list(e, nullptr);
  if (head) set_prev_list(head, e);
  elem_list_[type] = e;
  ++n_elems_[type];
  return e;
}

// Moves a disconnected element from the live list to the free list. No destructor runs and the
// memory stays, so a pointer kept past this call may later name a different, reused element.
void smoother_mesh::free_element(element* e) {
  if (has_nodes(e)) connected_fault("tet still connected\n");
  // A reused element must not carry the marks of its earlier life.
  delete e->remove_app_data(APP_DATA_EDIT_MARKER);
  int t = e->type();
  // Cursors must move on while next_list(e) still means the live list; further down that link is
  // redirected into the free list.
  for (walk& w : walks_)
    if (w.type == t && w.cursor == e) w.cursor = next_list(e);
  element* prev = prev_list(e);
  element* next = next_list(e);
  if (prev)
    set_next_list(prev, next);
  else
    elem_list_[t] = next;
  if (next) set_prev_list(next, prev);
  element* fh = free_elems_[t];
  set_next_list(e, fh);
  if (fh) set_prev_list(fh, e);
  set_prev_list(e, nullptr);
  free_elems_[t] = e;
  --n_elems_[t];
}

int smoother_mesh::n_elements(int type) {
  GB_ASSERT(type >= 0 && type < N_ELEMENT_TYPES);
  return n_elems_[type];
}

int smoother_mesh::enumerate_elements_by_pid(int, int, element_enum_fn, void*, int, int) {
  myprintf("enumerate_elements(int type, int pid ... not implemented\n");
  assertion_failed("enumerate_elements_by_pid is not available on a smoother_mesh", __FILE__, __LINE__);
}

// Walks on the calling thread, whatever `threads` says, and returns the number of elements passed
// to cb. Type 0 adds up all types from 1 on. Elements without a first node are skipped and not
// counted.
int smoother_mesh::enumerate_elements(int type, element_enum_fn cb, void* user, int threads, int, int) {
  if (type == 0) {
    int sum = 0;
    for (int t = 1; t < N_ELEMENT_TYPES; ++t) sum += enumerate_elements(t, cb, user, threads, 0, 0);
    return sum;
  }
  GB_ASSERT(type >= 0 && type < N_ELEMENT_TYPES);
  // Each walk keeps its own cursor, so that a callback may free any element of the type, also
  // from a nested walk of the same type.
  std::size_t me = walks_.size();
  // The entry is addressed by index, not by reference, because a nested walk appends to walks_ and
  // may move its storage.
  walks_.push_back(walk{type, nullptr});
  int count = 0;
  try {
    for (element* e = elem_list_[type]; e; e = walks_[me].cursor) {
      // The successor is stored before cb runs, so cb may free e. If cb frees the successor
      // instead, free_element moves this cursor one further.
      walks_[me].cursor = next_list(e);
      if (!e->vert(0)) continue;
      ++count;
      cb(e, user);
    }
  } catch (...) {
    // An exception must drop this entry too, so that walks_ holds only walks still in progress.
    walks_.resize(me);
    throw;
  }
  walks_.resize(me);
  return count;
}

// Uses the spare room of the array first, then freed slots, then extra vertices. Numbers only go
// up: with 110 slots of which 100 are used, new vertices take slots and numbers 100 to 109; if
// slot 5 was freed, it is reused next and gets number 110, not 5.
base_vertex* smoother_mesh::new_vertex() {
  smooth_vertex* v = nullptr;
  if (verts_used_ < vert_capacity_) {
    v = &verts_[verts_used_++];
  } else if (!free_slots_.empty()) {
    v = &verts_[free_slots_.back()];
    free_slots_.pop_back();
  } else {
    added_vertex* a = free_extra_verts_;
    if (a) {
      free_extra_verts_ = a->next;
      if (free_extra_verts_) free_extra_verts_->prev = nullptr;
    } else {
      a = ::new (take_slot(vertex_slabs_, sizeof(added_vertex), std::size_t(n_extra_made_))) added_vertex();
      ++n_extra_made_;
    }
    a->prev = nullptr;
    a->next = extra_verts_;
    if (extra_verts_) extra_verts_->prev = a;
    extra_verts_ = a;
    v = a;
  }
  v->reset(next_vert_number_++);
  ++n_live_verts_;
  return v;
}

// An array vertex goes onto the stack by its index; any other one must be an extra vertex, which
// moves from the live list to the free list. The old number stays in the object until reset on
// reuse.
void smoother_mesh::free_vertex(base_vertex* bv) {
  GB_ASSERT(bv->first() == 0);
  auto* v = static_cast<smooth_vertex*>(bv);
  if (verts_ && v >= verts_ && v < verts_ + vert_capacity_) {
    int idx = int(v - verts_);
    if (idx >= verts_used_) {
      myprintf("internal error in free_vertex\n");
      return;
    }
    free_slots_.push_back(idx);
    --n_live_verts_;
    return;
  }
  auto* a = static_cast<added_vertex*>(v);
  if (a->prev) {
    a->prev->next = a->next;
  } else {
    GB_ASSERT(a == extra_verts_);
    extra_verts_ = a->next;
  }
  if (a->next) a->next->prev = a->prev;
  a->prev = nullptr;
  a->next = free_extra_verts_;
  if (free_extra_verts_) free_extra_verts_->prev = a;
  free_extra_verts_ = a;
  --n_live_verts_;
}

// A vertex in the first use of its array slot has its index as number, and the first test finds it
// at once. A number given to a reused slot or to an extra vertex takes a scan over the whole
// store, in which the last match wins.
base_vertex* smoother_mesh::lookup_vertex(int n) {
  if (n >= 0 && n < verts_used_ && verts_[n].number() == n) return &verts_[n];
  base_vertex* found = nullptr;
  for (int i = 0; i < verts_used_; ++i)
    if (verts_[i].first() && verts_[i].number() == n) found = &verts_[i];
  for (added_vertex* a = extra_verts_; a; a = a->next)
    if (a->number() == n) found = a;
  return found;
}

namespace {

struct vertex_walk {
  vertex_enum_fn cb;
  void* user;
};

void visit_connected(void* record, void* user) {
  auto* v = static_cast<smooth_vertex*>(record);
  // Array slots without an element, freed ones among them, are passed over.
  if (!v->first()) return;
  auto* w = static_cast<vertex_walk*>(user);
  w->cb(v, w->user);
}

}  // namespace

// Array vertices are visited on up to 16 threads, so cb must cope with concurrent calls when more
// than one is asked for; 0 becomes 1. The extra vertices follow on the calling thread, with or
// without elements. The result is 0, not a count.
int smoother_mesh::enumerate_vertices(vertex_enum_fn cb, void* user, int threads) {
  vertex_walk w{cb, user};
  if (verts_used_ > 0)
    enumerate_list_shared(verts_used_, sizeof(smooth_vertex), verts_, &visit_connected, &w,
                          std::clamp(threads, 1, 16), 0);
  for (added_vertex* a = extra_verts_; a;) {
    added_vertex* next = a->next;
    cb(a, user);
    // If cb freed this vertex, its next link now belongs to the free list, so the walk starts
    // again at the head and extra vertices already visited can come up a second time.
    a = (a->next == next) ? next : extra_verts_;
  }
  return 0;
}

int smoother_mesh::get_bcfield_values(int, const int*, int, int* first, int* last, double*) {
  // First 0 and last -1 describe an empty range, so a loop from first to last does nothing.
  if (first) *first = 0;
  if (last) *last = -1;
  return 0;
}

// Slabs count in full, including the room not cut yet. The memory held by the store's own vectors
// is not included.
std::size_t smoother_mesh::bytes_used() const {
  std::size_t b = sizeof(*this) + std::size_t(vert_capacity_) * sizeof(smooth_vertex) + slab_bytes_;
  for (int t = 0; t < N_ELEMENT_TYPES; ++t)
    if (elem_block_[t]) b += std::size_t(elem_block_count_[t]) * smoother_element_size(t);
  return b;
}

// The destructor, display and mesh are defined only in this file, so each class is instantiated
// here for other files to link against.
template class smoother_element<base_node>;
template class smoother_element<base_bar>;
template class smoother_element<base_bar3>;
template class smoother_element<base_tetra>;
template class smoother_element<base_tetra10>;
template class smoother_element<base_hexa>;
template class smoother_element<base_hexa20>;
template class smoother_element<base_triangle>;
template class smoother_element<base_triangle6>;
template class smoother_element<base_prism>;
template class smoother_element<base_prism15>;
template class smoother_element<base_quad>;
template class smoother_element<base_quad8>;
template class smoother_element<base_pyramid>;
template class smoother_element<base_pyramid13>;

}  // namespace gridbrick
