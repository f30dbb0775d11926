// The standard store's storage layer (block allocator with one spare block, block records and
// sizes), its vertex class, the mesh table, the vertex-delete and journal hooks, construction and
// destruction of std_mesh and its vertex operations.
#include "mesh/std_mesh.h"


#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "mesh/mesh_journal.h"
#include "mesh/std_elements.h"
#include "mesh/std_mesh_internal.h"
#include "utils/gridbrick_error.h"
#include "utils/messages.h"

namespace gridbrick {

// Provides the memory, identity and vertex handling beneath the standard mesh. Vertices sit in a
// chain of blocks and are also linked into one list in creation order; removal only marks them,
// and compaction rebuilds the blocks. A vertex or element stores its owner as a slot in a global
// mesh table, so that slot has to stay valid until the mesh's contents are destroyed. Changes are
// reported to a global journal unless it is replaying, and one mesh at a time is the journal mesh,
// which the connect and disconnect hooks name. The globals here are used without locking.
int std_mesh_trace = 0;

// ---- memory ----------------------------------------------------------------------------------

namespace {
// At most one spare block is held: std_mesh_reserve fills it and the next std_mesh_alloc either
// takes it or frees it.
void* g_spare = nullptr;
std::size_t g_spare_size = 0;

// Blocks of a huge page or more start on a huge-page boundary, so that a system backing all
// memory with transparent huge pages can give them whole ones. They do not ask for huge pages:
// where free memory is short, each huge-page fault of an advised range waits for the kernel to
// reclaim or compact a 2 MiB run, and that cost 10 to 20 times a small-page fault per byte
// (a 1M-hexahedron domain-file read 0.83 s against 1.07 s cpu, sys 0.23 s against 0.49 s;
// wrapfit of 1.1M elements sys 0.5 s against 2.9 s). The store is filled in order, so small
// pages fault in cheaply. Smaller blocks come from malloc as they are. Both are released with free.
constexpr std::size_t k_huge_page = std::size_t(2) << 20;

// Answers null after printing when memory runs out. A request for 0 bytes asks for 1, because
// malloc(0) may return null and that would look like a failure.
void* heap_block(std::size_t s) {
  void* p = nullptr;
  if (s >= k_huge_page) {
    // Not rounded up, and the alignment slack in front is mapped but never touched, so a block
    // stays no larger in resident memory.
    if (posix_memalign(&p, k_huge_page, s) != 0) p = nullptr;
  } else {
    p = std::malloc(s ? s : 1);
  }
  if (!p) {
    std::fprintf(stderr, "  ****  failed to allocate %ld bytes ****\n", long(s));
    return nullptr;
  }
  if (std_mesh_trace) myprintf("        malloc'ed block of %ld bytes at %lx\n", long(s), (unsigned long)(uintptr_t)p);
  return p;
}
}  // namespace

std::size_t std_mesh_spare_size() { return g_spare ? g_spare_size : 0; }

void* std_mesh_alloc(std::size_t s) {
  if (g_spare) {
    // The spare may be up to 8 bytes larger than the request: a spare of 1000 bytes serves
    // requests of 992 to 1000. Any other size frees it and falls through to a fresh block.
    if (s <= g_spare_size && g_spare_size <= s + 8) {
      void* p = g_spare;
      g_spare = nullptr;
      g_spare_size = 0;
      return p;
    }
    myprintf("returning block to std_mesh_free");
    myprintf(" block_size (%ld) != requested size (%ld)\n", long(g_spare_size), long(s));
    std::free(g_spare);
    g_spare = nullptr;
    g_spare_size = 0;
  }
  return heap_block(s);
}

// Obtains the memory ahead of its use, so that the caller learns of a shortage before it changes
// anything. An unused earlier spare is freed first, so both are not held at once. Answers 1 on
// success and 0 on failure.
int std_mesh_reserve(std::size_t s) {
  if (g_spare) {
    myprintf("returning block to std_mesh_free");
    myprintf(" because it was not used\n");
    std::free(g_spare);
    g_spare = nullptr;
    g_spare_size = 0;
  }
  void* p = heap_block(s);
  if (!p) return 0;
  g_spare = p;
  g_spare_size = s;
  return 1;
}

void std_mesh_dealloc(void* p) { std::free(p); }
void* std_mesh_realloc(void* p, std::size_t s) { return std::realloc(p, s); }

// Picks the smallest size of the form 1, 3, 7, 15, 31 and so on that holds at least a quarter of
// num, so blocks grow with the mesh. For 64 the candidate 15 covers only 60, and the answer is 31.
int std_mesh_block_size(long num) {
  long blocksize = 1;
  while (4 * blocksize < num) blocksize = 2 * blocksize + 1;
  GB_ASSERT(4 * blocksize >= num);
  return int(blocksize);
}

// Hands out the next slot in order, or null when the block is full. The slot is raw memory counted
// as used at once, so the caller must construct an object there before the block is destroyed.
void* mesh_block::take() {
  if (used >= capacity) return nullptr;
  return slot(used++);
}
void* mesh_block::last() const { return used > 0 ? slot(used - 1) : nullptr; }
void* mesh_block::at(int i) const { return (i >= 0 && i < used) ? slot(i) : nullptr; }

mesh_block* mesh_block_list_last(mesh_block* head) {
  if (!head) return nullptr;
  while (head->next) head = head->next;
  return head;
}

// Finds the n-th handed-out slot over the whole chain, passing over unused capacity. With 31 slots
// used in each of two blocks, n = 40 is slot 9 of the second; a negative n or one past the end
// gives null.
void* mesh_block_list_at(const mesh_block* head, long n) {
  if (n < 0) return nullptr;
  for (const mesh_block* b = head; b; b = b->next) {
    if (n < b->used) return b->slot(int(n));
    n -= b->used;
  }
  return nullptr;
}

// Prints the message and throws it as a GridbrickError, so control never returns to the caller.
[[noreturn]] void std_mesh_fatal(const char* message) {
  std::fprintf(stderr, "%s", message);
  throw GridbrickError(message);
}

// ---- mesh table ------------------------------------------------------------------------------

namespace {
// Never destroyed: meshes may outlive the static destructors at exit.
std::vector<std_mesh*>& mesh_table() {
  static auto* table = new std::vector<std_mesh*>;
  return *table;
}
std_mesh* g_journal_mesh = nullptr;
mesh_queue_remover_fn g_queue_remover = nullptr;
}  // namespace

int std_mesh_table_slot(std_mesh* m) { return m ? m->table_slot() : -1; }

// Slot -1 is what owner lookups compute from a flag word without an owner, so an out-of-range slot
// quietly gives null.
std_mesh* std_mesh_table_at(int slot) {
  auto& t = mesh_table();
  if (slot < 0 || std::size_t(slot) >= t.size()) return nullptr;
  return t[std::size_t(slot)];
}

// The slot is assigned on first request and kept until the destructor. Slots freed by destroyed
// meshes are filled before the table grows, so a slot number identifies a mesh only while that
// mesh lives.
int std_mesh::table_slot() {
  if (slot_ >= 0) return slot_;
  auto& t = mesh_table();
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (!t[i]) {
      t[i] = this;
      slot_ = int(i);
      return slot_;
    }
  }
  t.push_back(this);
  slot_ = int(t.size() - 1);
  return slot_;
}

std_mesh* std_mesh_journal_mesh() { return g_journal_mesh; }
void set_mesh_queue_remover(mesh_queue_remover_fn fn) { g_queue_remover = fn; }

// ---- vertex-delete and journal hooks ---------------------------------------------------------

namespace {

// One registration of a callback for a mesh; use_count lets the same pair be added repeatedly and
// removed as often.
struct vertex_callback_record {
  int use_count;
  vertex_callback_record* next;
  vertex_delete_fn callback;
  std_mesh* user;
};
vertex_callback_record* g_vertex_hooks = nullptr;

// The journal's mesh is named here rather than the element's own, and the hook does nothing while
// no journal is recording.
void journal_connect(element* e, int*) {
  if (const mesh_journal_ops* j = mesh_journal_recording())
    if (j->record_connect) j->record_connect(g_journal_mesh, e);
}
void journal_disconnect(element* e, int* arg) {
  if (const mesh_journal_ops* j = mesh_journal_recording())
    if (j->record_disconnect) j->record_disconnect(g_journal_mesh, e, *arg);
}
void journal_forget_vertex(std_vertex* v, std_mesh* m) {
  if (const mesh_journal_ops* j = mesh_journal_recording())
    if (j->forget_vertex) j->forget_vertex(m, v);
}
void journal_forget_element(element* e, void* m) {
  if (const mesh_journal_ops* j = mesh_journal_recording())
    if (j->forget_element) j->forget_element(static_cast<std_mesh*>(m), e);
}

}  // namespace

// A pair already in the list only has its count raised, so the callback still runs once per
// deleted vertex. New pairs go to the front and so run first.
void add_vertex_delete_hook(vertex_delete_fn cb, std_mesh* user) {
  for (vertex_callback_record* r = g_vertex_hooks; r; r = r->next) {
    if (r->callback == cb && r->user == user) {
      ++r->use_count;
      return;
    }
  }
  g_vertex_hooks = new vertex_callback_record{1, g_vertex_hooks, cb, user};
}

// Lowers the count of the matching pair and unlinks the record when it reaches zero. A pair that
// is not registered is ignored.
void remove_vertex_delete_hook(vertex_delete_fn cb, std_mesh* user) {
  vertex_callback_record** link = &g_vertex_hooks;
  for (vertex_callback_record* r = *link; r; link = &r->next, r = r->next) {
    if (r->callback != cb || r->user != user) continue;
    if (--r->use_count == 0) {
      *link = r->next;
      *r = vertex_callback_record{0, nullptr, nullptr, nullptr};
      delete r;
    }
    return;
  }
}

// The next record is read before the call, so a callback may remove its own registration.
void run_vertex_delete_hooks(std_vertex* v) {
  vertex_callback_record* r = g_vertex_hooks;
  while (r) {
    vertex_callback_record* next = r->next;
    r->callback(v, r->user);
    r = next;
  }
}

// ---- journal ---------------------------------------------------------------------------------

namespace {
const mesh_journal_ops* g_journal = nullptr;
}

void set_mesh_journal(const mesh_journal_ops* ops) { g_journal = ops; }
const mesh_journal_ops* mesh_journal() { return g_journal; }
// Answers null while the journal replays, so that undo and redo do not record their own changes.
// Code that reports a change goes through this function; mesh_journal gives the journal
// regardless.
const mesh_journal_ops* mesh_journal_recording() {
  if (!g_journal) return nullptr;
  if (g_journal->replaying && g_journal->replaying()) return nullptr;
  return g_journal;
}

// ---- std_vertex ------------------------------------------------------------------------------

std_vertex::~std_vertex() {
  // The hooks run before the fields are cleared, as they may still need the vertex's mesh, number
  // and position.
  run_vertex_delete_hooks(this);
  next_ = nullptr;
  flags_ = 0;
  extnum_ = 0;
}

void std_vertex::set_dim(int d) {
  if (const mesh_journal_ops* j = mesh_journal_recording())
    if (j->record_change_vdim) j->record_change_vdim(mesh(), this, d);
  base_vertex::set_dim(d);
}

// Both old and new positions go to the journal, which is why the record is made before x_ is
// overwritten.
void std_vertex::set_internal(const vec3& p) {
  if (const mesh_journal_ops* j = mesh_journal_recording())
    if (j->record_set_vertex) j->record_set_vertex(mesh(), this, x_, p.pt);
  double_vertex::set_internal(p);
}

void std_vertex::set_internal_single(const float p[3]) {
  if (const mesh_journal_ops* j = mesh_journal_recording())
    if (j->record_set_vertex_single) j->record_set_vertex_single(mesh(), this, x_, p);
  double_vertex::set_internal_single(p);
}

std_mesh* std_vertex::mesh() const { return std_mesh_table_at(int(flags_ >> SLOT_SHIFT) - 1); }

// Stores slot + 1, so that 0 means no mesh, and keeps the low and removed bits. Asking for the
// slot may enter the mesh into the table.
void std_vertex::set_mesh(std_mesh* m) {
  uint32_t slot = m ? uint32_t(m->table_slot() + 1) : 0u;
  flags_ = (flags_ & (LOW | REMOVED)) | (slot << SLOT_SHIFT);
}

// Takes over the mark, dimension, number, position and the low and removed bits, but keeps this
// vertex's own mesh slot, list link and external number. The twin and first_ are reset because the
// old pointers belong to the old vertex; compact_vertices sets the twins again and reconnects the
// elements.
void std_vertex::copy_from(const std_vertex& o) {
  mark_ = o.mark_;
  dim_ = o.dim_;
  flags_ = (flags_ & ~(LOW | REMOVED)) | (o.flags_ & (LOW | REMOVED));
  number_ = o.number_;
  x_[0] = o.x_[0];
  x_[1] = o.x_[1];
  x_[2] = o.x_[2];
  ptwin_ = nullptr;
  first_ = nullptr;
  first_index_ = 0;
}

// ---- construction and destruction ------------------------------------------------------------

void* std_mesh::operator new(std::size_t bytes) {
  void* p = std_mesh_alloc(bytes);
  if (!p) throw std::bad_alloc();
  return p;
}
void std_mesh::operator delete(void* p) { std_mesh_dealloc(p); }

// Reports a lack of memory as null, where a plain new would throw std::bad_alloc. The global
// placement form is needed because the class's own operator new hides it.
std_mesh* std_mesh_create() {
  void* p = std_mesh_alloc(sizeof(std_mesh));
  if (!p) return nullptr;
  return ::new (p) std_mesh();
}

void std_mesh_delete(std_mesh* m) { delete m; }

// True when disconnecting elements of this type would notify nobody: no journal is recording, and
// the only disconnect hook, if there is one, is the journal's own, which would do nothing.
bool std_mesh_disconnect_unwatched(int type) {
  const int hooks = count_update_on_connect(type, 1);
  return !mesh_journal_recording() && (hooks == 0 || (hooks == 1 && has_disconnect_hook(type, journal_disconnect)));
}

// The first mesh built while there is no journal mesh becomes it. The table slot is not taken here
// but when a vertex, an element or a caller first asks for it.
std_mesh::std_mesh() {
  if (!g_journal_mesh) g_journal_mesh = this;
  add_update_on_connect(0, journal_connect, 0);
  add_update_on_connect(0, journal_disconnect, 1);
}

// Tears down in dependency order: pending queue entries, application data, elements, vertices,
// then hooks, couplings and the table slot. Elements go before vertices because they hold pointers
// to them.
std_mesh::~std_mesh() {
  if (g_queue_remover) g_queue_remover(this);
  int my_slot = slot_;
  std::free(saved_);
  saved_ = nullptr;
  n_saved_ = 0;
  for (int t = 0; t < N_ELEMENT_TYPES; ++t) {
    for (element* e = first_el_[t]; e; e = e->get_next())
      if (app_data* r = e->remove_app_data(APP_DATA_IMMUTABLE)) delete r;
    release_deleted(t);
    first_free_[t] = nullptr;
  }
  bool journal = g_journal_mesh == this;
  if (!journal) {
    // While this mesh's contents are destroyed, the journal is told to forget each vertex and
    // element. This is done only for a mesh other than the journal mesh.
    add_vertex_delete_hook(journal_forget_vertex, this);
    add_element_delete_hook(journal_forget_element, this);
  }
  destroy_element_type(NODE);
  clear_element_types(1);
  clear_element_types(0);
  destroy_vertex_blocks(first_vblock_);
  first_vblock_ = last_vblock_ = nullptr;
  first_vertex_ = last_vertex_ = nullptr;
  nverts_ = 0;
  // Cleared so that the next mesh constructed can become the journal mesh; meshes that already
  // exist are not promoted.
  if (journal) g_journal_mesh = nullptr;
  // Each mesh removes the registration its construction added, so that the counts balance.
  remove_update_on_change(0, journal_connect, 0);
  remove_update_on_change(0, journal_disconnect, 1);
  if (!journal) {
    remove_vertex_delete_hook(journal_forget_vertex, this);
    remove_element_delete_hook(journal_forget_element, this);
  }
  // Coupling records still listed belong to the store (their node lists do not).
  while (couplings_) {
    coupling_info* c = couplings_;
    couplings_ = c->next;
    c->~coupling_info();
    std_mesh_dealloc(c);
  }
  n_couplings_ = 0;
  bcfields_.clear();
  // The slot is given up last, since vertices and elements find their mesh through it while they
  // are being destroyed.
  if (my_slot >= 0 && std::size_t(my_slot) < mesh_table().size() && mesh_table()[std::size_t(my_slot)] == this)
    mesh_table()[std::size_t(my_slot)] = nullptr;
  slot_ = -1;
}

// ---- vertices --------------------------------------------------------------------------------

namespace {
// As with elements, a vertex block holds objects only in its handed-out slots [0, used): the
// first `constructed` of the n slots here, the rest as new_vertex takes them.
std_vertex* make_vertex_array(int n, int constructed) {
  void* p = std_mesh_alloc(sizeof(std_vertex) * std::size_t(n));
  if (!p) return nullptr;
  std_vertex* v = static_cast<std_vertex*>(p);
  for (int i = 0; i < constructed; ++i) ::new (&v[i]) std_vertex();
  return v;
}
void destroy_vertex_array(mesh_block* b) {
  std_vertex* v = reinterpret_cast<std_vertex*>(b->data);
  for (int i = 0; i < b->used; ++i) v[i].~std_vertex();
  std_mesh_dealloc(b->data);
  b->data = nullptr;
}
}  // namespace

void std_mesh::destroy_vertex_blocks(mesh_block* head) {
  while (head) {
    mesh_block* next = head->next;
    destroy_vertex_array(head);
    delete head;
    head = next;
  }
}

// Builds a detached chain of blocks holding n linked vertices, owned by this mesh and numbered
// from 0; the caller hooks it in. For n = 100 the start size is 31, giving blocks of 31, 31, 31
// and 7. When even a single vertex cannot be allocated, the blocks made so far are destroyed and
// the answer is null.
mesh_block* std_mesh::make_vertex_blocks(int n, std_vertex** first, std_vertex** last) {
  *first = *last = nullptr;
  int size = std_mesh_block_size(n);
  if (std_mesh_trace) myprintf("allocating %d vertices of size %ld\n", n, long(sizeof(std_vertex)));
  mesh_block* head = nullptr;
  mesh_block* tail = nullptr;
  std_vertex* fv = nullptr;
  std_vertex* lv = nullptr;
  int number = 0;
  while (n > 0) {
    while (size >= 2 * n) size /= 2;
    if (std_mesh_trace) myprintf("    allocating a block of size %d\n", size);
    // When an allocation fails the size is halved and tried again, so a fragmented heap gives more
    // and smaller blocks instead of an error.
    std_vertex* arr = nullptr;
    while (size > 0 && !(arr = make_vertex_array(size, n < size ? n : size))) size /= 2;
    if (!arr) {
      std::fprintf(stderr, "ran out of memory allocating vertices\n");
      destroy_vertex_blocks(head);
      return nullptr;
    }
    // The last block may be larger than the rest of the request; its free slots are later handed
    // out by new_vertex.
    int used = n < size ? n : size;
    mesh_block* b = new mesh_block;
    b->used = used;
    b->capacity = size;
    b->stride = sizeof(std_vertex);
    b->data = reinterpret_cast<char*>(arr);
    if (tail)
      tail->next = b;
    else
      head = b;
    tail = b;
    for (int i = 0; i < used; ++i) {
      std_vertex* v = &arr[i];
      v->set_mesh(this);
      v->set_number(number++);
      if (lv)
        lv->set_next(v);
      else
        fv = v;
      lv = v;
    }
    if (size >= n) break;
    n -= size;
  }
  *first = fv;
  *last = lv;
  return head;
}

// Appends n vertices in bulk at the end of the block chain and the vertex list. When memory runs
// out the mesh is left unchanged, so the caller can tell only from the vertex count.
void std_mesh::set_initial_vertices(std::size_t n) {
  if (n == 0) return;
  // Below this limit 2 * n in make_vertex_blocks still fits an int.
  GB_ASSERT(n < std::size_t(1) << 30);
  std_vertex *fv, *lv;
  mesh_block* head = make_vertex_blocks(int(n), &fv, &lv);
  if (!head) return;
  mesh_block* tail = last_vblock_ ? last_vblock_ : mesh_block_list_last(first_vblock_);
  if (tail)
    tail->next = head;
  else
    first_vblock_ = head;
  last_vblock_ = mesh_block_list_last(head);
  if (last_vertex_)
    last_vertex_->set_next(fv);
  else
    first_vertex_ = fv;
  last_vertex_ = lv;
  nverts_ += int(n);
}

// Takes the next slot of the last block, or adds a block when that is full or missing. The block
// size follows the mesh: with no vertices it is 31, with 100 it is 63. Null when memory runs out,
// with the mesh unchanged.
base_vertex* std_mesh::new_vertex() {
  int chunk = std_mesh_block_size(long(nverts_) + 64);
  if (!last_vblock_) last_vblock_ = mesh_block_list_last(first_vblock_);
  void* s = last_vblock_ ? last_vblock_->take() : nullptr;
  if (!s) {
    if (last_vblock_ && std_mesh_trace) myprintf("    attempting to allocate a chunk of %d vertices\n", chunk);
    std_vertex* arr = make_vertex_array(chunk, 0);
    if (!arr) return nullptr;
    mesh_block* b = new mesh_block;
    b->capacity = chunk;
    b->stride = sizeof(std_vertex);
    b->data = reinterpret_cast<char*>(arr);
    if (last_vblock_)
      last_vblock_->next = b;
    else
      first_vblock_ = b;
    last_vblock_ = b;
    s = b->take();
  }
  std_vertex* v = ::new (s) std_vertex();
  if (last_vertex_)
    last_vertex_->set_next(v);
  else
    first_vertex_ = v;
  last_vertex_ = v;
  v->set_mesh(this);
  // Number and external number come from the count before it is raised, so the first vertex gets 0
  // and 1.
  v->set_number(nverts_);
  v->set_extnum(nverts_ + 1);
  ++nverts_;
  // Recorded last, when the vertex is linked, owned and numbered.
  if (const mesh_journal_ops* j = mesh_journal_recording())
    if (j->record_new_vertex) j->record_new_vertex(this, v);
  return v;
}

// Calls back for vertices that are not marked removed, but the answer also counts the removed
// ones, as they keep their place in the list. A null callback gives just the count.
int std_mesh::enumerate_vertices(vertex_enum_fn cb, void* user, int) {
  int nc = 0;
  for (std_vertex* v = first_vertex_; v; v = v->next()) {
    if (!v->removed() && cb) cb(v, user);
    ++nc;
  }
  GB_ASSERT(nc == nverts_);
  return nverts_;
}

// Looks up by storage position, not by the stored number, and may return a removed vertex. After
// compact_vertices the two agree.
base_vertex* std_mesh::lookup_vertex(int n) {
  return static_cast<std_vertex*>(mesh_block_list_at(first_vblock_, n));
}

// Only marks the vertex: its storage, number and list place stay, so nverts_ does not change. The
// periodic link is cut on both sides so that the twin does not keep pointing at a removed vertex.
void std_mesh::remove_vertex(base_vertex* v) {
  static_cast<std_vertex*>(v)->set_removed(true);
  if (base_vertex* t = v->ptwin()) {
    t->set_ptwin(nullptr);
    v->set_ptwin(nullptr);
  }
}

// Passing null starts at the head of the list; removed vertices are skipped, and null marks the
// end.
std_vertex* std_mesh::next_vertex(std_vertex* v) const {
  std_vertex* w = v ? v->next() : first_vertex_;
  while (w && w->removed()) w = w->next();
  return w;
}

// Walks the whole list, so its cost grows with the mesh; when several vertices share the external
// number the latest in the list wins.
std_vertex* std_mesh::find_vertex_by_extnum(int n) {
  std_vertex* found = nullptr;
  for (std_vertex* v = first_vertex_; v; v = v->next())
    if (!v->removed() && v->extnum() == n) found = v;
  return found;
}

void std_mesh::set_vertex_marks(int m) {
  for (std_vertex* v = first_vertex_; v; v = v->next()) v->set_mark(m);
}

// Replaces an earlier save. Positions are filed by vertex number, so vertex 5 occupies entries 15
// to 17. Rows of removed vertices or unused numbers stay zero from calloc.
void std_mesh::save_vertex_positions() {
  std::free(saved_);
  saved_ = nullptr;
  n_saved_ = nverts_;
  if (n_saved_ == 0) return;
  saved_ = static_cast<double*>(std::calloc(std::size_t(3) * std::size_t(n_saved_), sizeof(double)));
  if (!saved_) out_of_memory();
  for (std_vertex* v = first_vertex_; v; v = v->next()) {
    if (v->removed()) continue;
    int k = v->number();
    if (k < 0 || k >= n_saved_) continue;
    std::memcpy(saved_ + 3 * std::size_t(k), v->xyz(), 3 * sizeof(double));
  }
}

// Answers 1 with the saved position and the movement since then. Without a save, or for a number
// outside it such as that of a vertex added later, both outputs are zeroed and the answer is 0.
int std_mesh::vertex_displacement(const base_vertex* v, double saved[3], double delta[3]) const {
  int k = v->number();
  if (!saved_ || k < 0 || k >= n_saved_) {
    for (int i = 0; i < 3; ++i) saved[i] = delta[i] = 0.0;
    return 0;
  }
  vec3 p;
  v->get_double(p);
  for (int i = 0; i < 3; ++i) {
    saved[i] = saved_[3 * std::size_t(k) + i];
    delta[i] = p.pt[i] - saved[i];
  }
  return 1;
}

// Moves the vertices into fresh blocks in the order of their numbers, so that position equals
// number again. It needs the numbers 0 to n-1 used once each. Removed vertices are carried over
// with their mark, and external numbers become number + 1. The old vertices must live until
// elements, twins and couplings are redirected, since their numbers serve as the map from old to
// new.
void std_mesh::compact_vertices() {
  if (nverts_ == 0) return;
  bool journal = g_journal_mesh == this;
  if (!journal) {
    add_vertex_delete_hook(journal_forget_vertex, this);
    add_element_delete_hook(journal_forget_element, this);
  } else if (const mesh_journal_ops* j = mesh_journal()) {
    // The journal may hold entries naming the vertices about to be replaced.
    if (j->clear_undo) j->clear_undo();
    if (j->clear_redo) j->clear_redo();
  }
  const int n = nverts_;
  // Keeps each old vertex under its number, so that a pointer can later be checked to be this
  // mesh's own before its number is trusted.
  std::vector<std_vertex*> old_at(std::size_t(n), nullptr);
  int nf = 0;
  for (std_vertex* v = first_vertex_; v; v = v->next()) {
    GB_ASSERT((v->number() >= 0) && (v->number() < n));
    old_at[std::size_t(v->number())] = v;
    ++nf;
  }
  GB_ASSERT(nf == n);
  std_vertex *nfirst, *nlast;
  mesh_block* nhead = make_vertex_blocks(n, &nfirst, &nlast);
  // Without memory for the new blocks the old ones stay in use; only the hooks added above have to
  // be taken off.
  if (!nhead) {
    if (!journal) {
      remove_vertex_delete_hook(journal_forget_vertex, this);
      remove_element_delete_hook(journal_forget_element, this);
    }
    return;
  }
  std::vector<std_vertex*> new_at(std::size_t(n), nullptr);
  int count = 0;
  for (std_vertex* v = nfirst; v; v = v->next()) {
    // The number -1 marks a place not yet filled, so that the later assertion catches a number
    // that no old vertex had.
    v->set_number(-1);
    new_at[std::size_t(count++)] = v;
  }
  GB_ASSERT(count == n);
  for (std_vertex* v = first_vertex_; v; v = v->next()) {
    std_vertex* nv = new_at[std::size_t(v->number())];
    GB_ASSERT(nv);
    nv->copy_from(*v);
  }
  // Periodic twins are carried over by number, so that periodic pairs survive compaction.
  for (std_vertex* v = first_vertex_; v; v = v->next()) {
    base_vertex* t = v->ptwin();
    if (!t) continue;
    int k = t->number();
    if (k >= 0 && k < n && old_at[std::size_t(k)] == t)
      new_at[std::size_t(v->number())]->set_ptwin(new_at[std::size_t(k)]);
  }
  for (std_vertex* v = nfirst; v; v = v->next()) {
    GB_ASSERT(v->number() != -1);
    v->set_extnum(v->number() + 1);
  }
  base_vertex* nodes[MAX_ELEMENT_NODES];
  for (int t = 1; t < N_ELEMENT_TYPES; ++t) {
    for (element* e = first_el_[t]; e; e = e->get_next()) {
      if (!element_connected(e)) continue;
      int nv = e->n_verts();
      // All new nodes are gathered before the element is disconnected, because the lookup reads
      // its old vertices.
      for (int i = 0; i < nv; ++i) {
        base_vertex* oldv = e->vert(i);
        GB_ASSERT(oldv);
        int k = oldv->number();
        GB_ASSERT(k >= 0 && k < n && old_at[std::size_t(k)] == oldv);
        nodes[i] = new_at[std::size_t(k)];
      }
      // Number and id are read before the disconnect and passed back to connect, so the element
      // keeps both.
      int num = e->number(), pid = e->id();
      e->disconnect(0);
      e->connect(nodes, num, pid);
    }
  }
  // Redirects a coupling's node list; an entry pointing at a vertex that is not this mesh's
  // becomes null rather than a wrong vertex.
  auto remap = [&](base_vertex** list, int entries) {
    if (!list) return;
    for (int i = 0; i < entries; ++i) {
      if (!list[i]) continue;
      int k = list[i]->number();
      list[i] = (k >= 0 && k < n && old_at[std::size_t(k)] == list[i]) ? new_at[std::size_t(k)] : nullptr;
    }
  };
  for (coupling_info* c = couplings_; c; c = c->next) {
    remap(c->coarse, c->n_coarse_entries());
    remap(c->fine, c->n_fine_entries());
  }
  // Nothing refers to the old vertices any more. Destroying them runs the delete hooks, through
  // which the journal forgets them when this is not the journal mesh, so those hooks come off only
  // afterwards.
  destroy_vertex_blocks(first_vblock_);
  first_vblock_ = nhead;
  last_vblock_ = mesh_block_list_last(nhead);
  first_vertex_ = nfirst;
  last_vertex_ = nlast;
  check_incidence();
  if (!journal) {
    remove_vertex_delete_hook(journal_forget_vertex, this);
    remove_element_delete_hook(journal_forget_element, this);
  }
}

// ---- helpers ---------------------------------------------------------------------------------

void vertex_midpoint(base_vertex* v, const base_vertex* a, const base_vertex* b) {
  vec3 pa, pb;
  a->get_double(pa);
  b->get_double(pb);
  v->set_position((pa + pb) * 0.5);
}

// The distance is squared: points (0, 0, 0) and (3, 4, 0) give 25, so compare it with squared
// tolerances.
double vertex_distance2(const base_vertex* a, const base_vertex* b) {
  vec3 pa, pb;
  a->get_double(pa);
  b->get_double(pb);
  return pa.dist2(pb);
}

}  // namespace gridbrick
