// The registry of quality queues, the per-element records, the ratio rules, the refreshers and
// the mesh hooks that keep everything current.
#include "smoothing/smoother_mesh/quality_queues.h"
#include "smoothing/smoother_mesh/shell_ratio.h"

#include <cstdio>
#include <new>
#include <vector>

#include "mesh/domain_file.h"
#include "mesh/std_mesh.h"
#include "mesh/unstruct_mesh.h"
#include "quality/hexa_quality.h"
#include "quality/prism_quality.h"
#include "quality/pyramid_quality.h"
#include "quality/quad_quality.h"
#include "smoothing/smoother_mesh/hexa_shape_ratio.h"
#include "smoothing/smoother_mesh/tet_quality_ops.h"
#include "smoothing/smoother_mesh/tet10_ratio.h"
#include "utils/block_pool.h"
#include "utils/gridbrick_error.h"
#include "utils/parallel_lock.h"
#include "utils/scoped_guards.h"
#include "utils/threads.h"

namespace gridbrick {

// Stands in whenever a caller of init_element_ratios passes no triangle rule, and again once the
// last queue is gone.
double default_triangle_ratio(const float* a, const float* b, const float* c) {
  return double(triangle_quality(a, b, c));
}

double default_tetra_ratio(base_vertex* a, base_vertex* b, base_vertex* c, base_vertex* d) {
  return double(vertex_tet_quality_abs(a, b, c, d));
}

namespace {

constexpr int k_queued_types[8] = {TETRA_4, HEXA_8, PYRA_5, PENTA_6, TRI_3, QUAD_4, TRI_6, TETRA_10};
// Room for one queue per pair of registered mesh and element type.
constexpr int k_n_slots = MAX_QUEUE_MESHES * N_ELEMENT_TYPES;

bool is_queued_type(int type) {
  for (int t : k_queued_types)
    if (t == type) return true;
  return false;
}

// Queues live in fixed slots so that a record can name its queue by a small number that stays
// valid while the registry compacts its rows.
struct queue_registry {
  // Elements rated above this are not queued; a ratio equal to it still is.
  float ratio_threshold = 1.0f;
  triangle_ratio_fn triangle_quality_func = &default_triangle_ratio;
  quad_ratio_fn quad_quality_func = &combined_element_quality;
  tetra_ratio_fn tetra_quality_func = &default_tetra_ratio;
  custom_ratio_fn custom_ratio_func = nullptr;
  int n_mesh_queues = 0;
  unstruct_mesh* queue_meshes[MAX_QUEUE_MESHES] = {};
  // Slot number of each queue, -1 for none. Zero is a valid slot, which is why the constructor has
  // to fill the table.
  int16_t mesh_queues[MAX_QUEUE_MESHES][N_ELEMENT_TYPES];
  // Governs both the locking of the record pool and the lock around changes to records and heaps.
  int queue_locking = 1;
  bool position_updates_held = false;
  heap_queue slots[k_n_slots];
  bool slot_used[k_n_slots] = {};

  queue_registry() {
    for (auto& row : mesh_queues)
      for (int16_t& s : row) s = -1;
  }
};

queue_registry& reg() {
  static queue_registry r;
  return r;
}

// Any number that names no live queue gives null, including the 0xffff that an unqueued record
// carries.
heap_queue* slot_queue(int slot) {
  queue_registry& g = reg();
  if (slot < 0 || slot >= k_n_slots || !g.slot_used[slot]) return nullptr;
  return &g.slots[slot];
}

// Hands out the lowest free slot, emptied, or -1 when all are in use.
int take_slot() {
  queue_registry& g = reg();
  for (int s = 0; s < k_n_slots; ++s) {
    if (!g.slot_used[s]) {
      g.slot_used[s] = true;
      g.slots[s].n_mems = 0;
      g.slots[s].top = nullptr;
      return s;
    }
  }
  return -1;
}

int row_slot(int row, int type) {
  queue_registry& g = reg();
  if (row < 0 || row >= g.n_mesh_queues || type < 0 || type >= N_ELEMENT_TYPES) return -1;
  return g.mesh_queues[row][type];
}

// The row of an element: that of its own mesh; an element that does not know its mesh belongs
// to the most recently registered one.
int element_row(const element* e) {
  queue_registry& g = reg();
  if (g.n_mesh_queues <= 0) return -1;
  unstruct_mesh* m = e->mesh();
  if (!m) return g.n_mesh_queues - 1;
  return mesh_queue_index(m);
}

int element_slot(const element* e) { return row_slot(element_row(e), e->type()); }

// Makes the record and attaches it to the element, but does not put it into a heap; the caller
// inserts it or gathers it for a bulk build.
squeue_data* new_record(element* e, float ratio, int slot) {
  int locked = reg().queue_locking;
  squeue_data* rec;
  // Hexahedra get the larger record that also caches the aspect. free_record must release the
  // matching size and tells the two apart by hexa_record.
  if (e->type() == HEXA_8) {
    auto* h = new (my_new(sizeof(squeue_hexa_data), locked)) squeue_hexa_data();
    h->aspect = hexa_aspect(e, -1);
    rec = h;
  } else {
    rec = new (my_new(sizeof(squeue_data), locked)) squeue_data();
  }
  rec->qdata.t = ratio;
  rec->qdata.set_thing(e);
  // 0xffff marks a record that is in no queue.
  rec->queue_slot = uint16_t(slot < 0 ? 0xffff : slot);
  e->add_app_data(rec);
  return rec;
}

// Takes the record out of the queue it remembers and returns it to the pool.
void free_record(squeue_data* rec) {
  // The item is part of the record's own memory, so it must leave the heap before that memory is
  // returned.
  if (heap_queue* q = slot_queue(rec->queue_slot)) q->remove(&rec->qdata);
  int locked = reg().queue_locking;
  if (rec->hexa_record) {
    auto* h = static_cast<squeue_hexa_data*>(rec);
    h->~squeue_hexa_data();
    my_delete(h, sizeof(squeue_hexa_data), locked);
  } else {
    rec->~squeue_data();
    my_delete(rec, sizeof(squeue_data), locked);
  }
}

void strip_records(element* e) {
  while (app_data* a = e->remove_app_data(APP_DATA_QUEUE)) free_record(static_cast<squeue_data*>(a));
}

void queue_on_connect(element* e, int*);
void dequeue_hook(element* e, int*) { dequeue_element(e); }
void queue_on_vertex_moved(base_vertex* v);

void register_type_hooks(int type) {
  add_connect_hook(type, &queue_on_connect);
  add_disconnect_hook(type, &dequeue_hook);
}

void unregister_type_hooks(int type) {
  remove_connect_hook(type, &queue_on_connect);
  remove_disconnect_hook(type, &dequeue_hook);
}

float tetra_value(element* e) {
  return float(std::fabs(reg().tetra_quality_func(e->vert(0), e->vert(1), e->vert(2), e->vert(3))));
}

// Reports false at the first missing vertex; the raters then answer 1.0 for the unconnected
// element.
bool read_single(const element* e, int n, vec3f* out) {
  for (int i = 0; i < n; ++i) {
    base_vertex* v = e->vert(i);
    if (!v) return false;
    v->get_single(out[i]);
  }
  return true;
}

bool read_double(const element* e, int n, vec3* out) {
  for (int i = 0; i < n; ++i) {
    base_vertex* v = e->vert(i);
    if (!v) return false;
    v->get_double(out[i]);
  }
  return true;
}

float custom_value(element* e) {
  vec3 p[MAX_ELEMENT_NODES];
  int n = e->n_verts();
  if (!read_double(e, n, p)) return 1.0f;
  // The callback receives quadrilateral and hexahedron corners running around each face, not in
  // the stored order.
  corner_order_to_cyclic(e->type(), p);
  double out = 0.0;
  reg().custom_ratio_func(p, e->type(), &out);
  return float(out);
}

float hexa_value(element* e) {
  vec3f p[8];
  if (!read_single(e, 8, p)) return 1.0f;
  return hexa_jacobian_ratio_f(p);
}

// Serves TRI_6 as well, which is rated by its first three vertices alone.
float tri_value(element* e) {
  vec3f p[3];
  if (!read_single(e, 3, p)) return 1.0f;
  GB_ASSERT(reg().triangle_quality_func != 0);
  return float(reg().triangle_quality_func(p[0], p[1], p[2]));
}

float prism_value(element* e) {
  vec3 p[6];
  if (!read_double(e, 6, p)) return 1.0f;
  return float(prism_quality(p, -1));
}

float pyramid_value(element* e) {
  vec3 p[5];
  if (!read_double(e, 5, p)) return 1.0f;
  return float(pyramid_quality(p, 0));
}

float quad_value(element* e) {
  vec3f p[4];
  // Exchanges the last two corners, the same change corner_order_to_cyclic makes for
  // quadrilaterals.
  static constexpr int order[4] = {0, 1, 3, 2};
  for (int i = 0; i < 4; ++i) {
    base_vertex* v = e->vert(order[i]);
    if (!v) return 1.0f;
    v->get_single(p[i]);
  }
  GB_ASSERT(reg().quad_quality_func != 0);
  return reg().quad_quality_func(p, -1);
}

void build_queue(int row, unstruct_mesh* mesh, int type, int workers);

// Gathers the heap items of one type so that the heap can be built once from the full list.
struct build_ctx {
  int slot;
  std::vector<heap_item*> items;
};

void build_visit(element* e, void* user) {
  auto* ctx = static_cast<build_ctx*>(user);
  // An element that already has a record must not get a second one.
  if (e->find_app_data(APP_DATA_QUEUE)) return;
  float r = compute_ratio(e);
  if (r > reg().ratio_threshold) return;
  squeue_data* rec = new_record(e, r, ctx->slot);
  ctx->items.push_back(&rec->qdata);
}

void strip_visit(element* e, void*) {
  // The queue itself is dropped whole afterwards: unlink the items without re-heaping.
  while (app_data* a = e->remove_app_data(APP_DATA_QUEUE)) {
    auto* rec = static_cast<squeue_data*>(a);
    // With its links cleared and its slot set to 0xffff, the record looks unqueued, so free_record
    // skips the heap removal.
    rec->qdata.left = rec->qdata.right = rec->qdata.parent = nullptr;
    rec->queue_slot = 0xffff;
    free_record(rec);
  }
}

// The shells without a record, in enumeration order, and their ratios.
struct shell_build {
  std::vector<element*> elements;
  std::vector<float> values;
};

void list_unqueued(element* e, void* user) {
  if (!e->find_app_data(APP_DATA_QUEUE)) static_cast<shell_build*>(user)->elements.push_back(e);
}

// Each chunk writes only its own range of values, so the workers need no lock.
void rate_build_chunk(int first, int end, int, void* user) {
  auto* b = static_cast<shell_build*>(user);
  for (int i = first; i < end; ++i) b->values[std::size_t(i)] = shell_ratio_value(b->elements[std::size_t(i)]);
}

// The shells' ratios read positions only, so with several workers they are computed by chunks on
// the workers, and the records are made here in enumeration order, as one walk makes them. A custom
// ratio callback is not known to be safe on several threads: it rates on this one.
void rate_into(unstruct_mesh* mesh, int type, int workers, build_ctx& ctx) {
  if (workers <= 1 || reg().custom_ratio_func || (type != TRI_3 && type != QUAD_4)) {
    mesh->enumerate_elements(type, &build_visit, &ctx);
    return;
  }
  shell_build b;
  // build_queue has already reserved room for every element of the type, so that capacity serves
  // as the size here.
  b.elements.reserve(ctx.items.capacity());
  mesh->enumerate_elements(type, &list_unqueued, &b);
  const int n = int(b.elements.size());
  // The array gets its full size before the workers start, because they write into it by index.
  b.values.assign(b.elements.size(), 0.0f);
  enumerate_chunks(n, 4096, &rate_build_chunk, &b, workers);
  for (int i = 0; i < n; ++i) {
    const float r = b.values[std::size_t(i)];
    if (r > reg().ratio_threshold) continue;
    ctx.items.push_back(&new_record(b.elements[std::size_t(i)], r, ctx.slot)->qdata);
  }
}

void build_queue(int row, unstruct_mesh* mesh, int type, int workers) {
  queue_registry& g = reg();
  if (row < 0 || row >= MAX_QUEUE_MESHES) return;
  int slot = take_slot();
  if (slot < 0) return;
  // The slot is entered even when the mesh has no element of this type, so that elements connected
  // later find their queue.
  g.mesh_queues[row][type] = int16_t(slot);
  if (int n = mesh->n_elements(type); n > 0) {
    build_ctx ctx{slot, {}};
    ctx.items.reserve(std::size_t(n));
    rate_into(mesh, type, workers, ctx);
    // One bulk build over all items replaces an insertion for each element.
    g.slots[slot].build(ctx.items.data(), int(ctx.items.size()));
  }
  (void)check_queue(row, mesh, type);
}

// Strips the records first, then empties and releases the slot. Without a queue it returns before
// touching the hooks, so registrations and removals stay paired.
void remove_queue(int row, unstruct_mesh* mesh, int type) {
  queue_registry& g = reg();
  int slot = row_slot(row, type);
  if (slot < 0) return;
  mesh->enumerate_elements(type, &strip_visit, nullptr);
  g.slots[slot].n_mems = 0;
  g.slots[slot].top = nullptr;
  g.slot_used[slot] = false;
  g.mesh_queues[row][type] = -1;
  // Each mesh's queue of a type holds one reference on the type's hooks.
  unregister_type_hooks(type);
}

struct check_ctx {
  int bad = 0;
};

// A record with a parent must be one of that parent's two children. A root, or a record in no
// queue, has no parent and passes.
void check_visit(element* e, void* user) {
  auto* ctx = static_cast<check_ctx*>(user);
  auto* rec = static_cast<squeue_data*>(e->find_app_data(APP_DATA_QUEUE));
  if (!rec) return;
  heap_item* p = rec->qdata.parent;
  if (p && p->left != &rec->qdata && p->right != &rec->qdata) ctx->bad = 1;
}

void queue_on_connect(element* e, int*) {
  if (e->type() == TRI_3) {
    element* found[4];
    int n = find_incident_elements_triangle(e->verts(), 4, found);
    // The count can exceed the four entries that fit, so it is clamped before found is read.
    if (n > 4) n = 4;
    for (int i = 0; i < n; ++i)
      if (found[i] != e && found[i]->type() == TRI_3) myprintf("creating duplicate triangle!\n");
  }
  // Tested before rating, so elements of unregistered meshes or types cost no quality computation.
  if (element_slot(e) < 0) return;
  queue_element(e, compute_ratio(e));
}

void queue_on_vertex_moved(base_vertex* v) {
  if (reg().position_updates_held) return;
  update_vertex_ratios(v, 0);
}

void prism_visit(element* e, void*) {
  // A prism that is not connected has no vertices to rate.
  if (e->vert(0)) update_element_ratio(e);
}

void remove_std_mesh_queues(std_mesh* mesh) { remove_mesh_queues(mesh); }

}  // namespace

// Moves made while held are not remembered. Releasing the hold only clears the flag, so the ratios
// around those vertices stay as they were until something rates them again.
void hold_queue_position_updates(bool hold) { reg().position_updates_held = hold; }
bool queue_position_updates_held() { return reg().position_updates_held; }

// Re-rates the queued elements around v. Elements of skip_type keep their old ratio, and those
// without a queue are passed over before any rating is done.
void update_vertex_ratios(base_vertex* v, int skip_type) {
  element* e;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
    const int type = e->type();
    if (type == skip_type || !is_queued_type(type) || element_slot(e) < 0) continue;
    update_element_ratio(e);
  }
}

void install_quality_queue_remover() { set_mesh_queue_remover(&remove_std_mesh_queues); }

int mesh_queue_index(const unstruct_mesh* mesh) {
  queue_registry& g = reg();
  if (!mesh) return -1;
  for (int i = 0; i < g.n_mesh_queues; ++i)
    if (g.queue_meshes[i] == mesh) return i;
  return -1;
}

int n_mesh_queues() { return reg().n_mesh_queues; }
unstruct_mesh* queue_mesh(int row) {
  return row >= 0 && row < reg().n_mesh_queues ? reg().queue_meshes[row] : nullptr;
}
// An unknown row or type gives null, so the -1 from mesh_queue_index can be passed straight in.
heap_queue* mesh_queue(int row, int type) { return slot_queue(row_slot(row, type)); }
heap_queue* element_queue(const element* e) { return slot_queue(element_slot(e)); }
float queue_ratio_threshold() { return reg().ratio_threshold; }
void set_queue_locking(int flag) { reg().queue_locking = flag; }
int queue_locking() { return reg().queue_locking; }

squeue_data* queue_record(const element* e) {
  return static_cast<squeue_data*>(e->find_app_data(APP_DATA_QUEUE));
}

// Rates from the current positions without looking at or changing the queues. A custom rule takes
// precedence for every type. Nodes and bars count as perfect at 1.0, while an unsupported type
// prints a message and gives 0.0.
float compute_ratio(element* e) {
  if (reg().custom_ratio_func) return custom_value(e);
  switch (e->type()) {
    case NODE:
    case BAR_2:
    case BAR_3: return 1.0f;
    case TETRA_4: return tetra_value(e);
    case TETRA_10: return float(tet10_element_ratio(e));
    case HEXA_8: return hexa_value(e);
    case TRI_3:
    case TRI_6: return tri_value(e);
    case PENTA_6: return prism_value(e);
    case QUAD_4: return quad_value(e);
    case PYRA_5: return pyramid_value(e);
    default:
      myprintf("cannot handle %s in compute_ratio\n", df_element_type_name(e->type()));
      return 0.0f;
  }
}

namespace {
// Separate for each thread, so a scope opened on one thread leaves ratings made on others alone.
thread_local std::vector<std::pair<element*, float>>* t_deferred_ratings = nullptr;
}  // namespace

// Remembers the list that was active before and restores it on destruction, so scopes can nest.
deferred_rating_scope::deferred_rating_scope(std::vector<std::pair<element*, float>>* due)
    : outer_(t_deferred_ratings) {
  t_deferred_ratings = due;
}
deferred_rating_scope::~deferred_rating_scope() { t_deferred_ratings = outer_; }

// Returns the stored ratio if there is a record, otherwise computes it. With a threshold of 0.5, a
// new ratio of 0.4 is also queued while 0.6 is only returned. Inside a deferred_rating_scope the
// element and its ratio go to the scope's list, and the queues stay untouched.
double element_ratio(element* e) {
  if (squeue_data* rec = queue_record(e)) return rec->qdata.t;
  float r = compute_ratio(e);
  if (r <= reg().ratio_threshold) {
    if (t_deferred_ratings)
      t_deferred_ratings->emplace_back(e, r);
    else
      queue_element(e, r);
  }
  return r;
}

// Adds an element that has no record yet, or drops one whose ratio is now above the threshold. An
// existing record that stays within it keeps its key; re-keying is left to update_queued_ratio.
void queue_element(element* e, float ratio) {
  int slot = element_slot(e);
  if (slot < 0) return;
  squeue_data* rec = queue_record(e);
  if (!rec) {
    if (ratio > reg().ratio_threshold) return;
    rec = new_record(e, ratio, slot);
    reg().slots[slot].insert(&rec->qdata);
  } else if (ratio > reg().ratio_threshold) {
    dequeue_element(e);
  }
}

// Brings record and heap in line with a new ratio. A record is dropped above the threshold,
// re-keyed in place when queued, inserted when it was unqueued, and created when there was none.
void update_queued_ratio(element* e, float ratio) {
  queue_registry& g = reg();
  GB_ASSERT(g.n_mesh_queues > 0);
  int slot = element_slot(e);
  if (slot < 0) return;
  // Records are attached, detached and re-keyed under the lock: the elements of a moved vertex
  // are shared with the vertices other threads move.
  parallel_lock_guard guard(g.queue_locking != 0);
  // Looked up only after the lock is taken, since another thread may attach or free the record
  // just before.
  squeue_data* rec = queue_record(e);
  if (rec) {
    if (ratio > g.ratio_threshold) {
      // Uses strip_records and not dequeue_element, because the lock that one takes is already
      // held here.
      strip_records(e);
      return;
    }
    GB_ASSERT(rec->qdata.thing() == e);
    heap_queue* q = slot_queue(rec->queue_slot);
    // Tells a record really in a heap from one that set_hexa_aspect made without a queue.
    const bool held = q && q->contains(&rec->qdata);
    // An unchanged key leaves the heap as it is.
    if (held && rec->qdata.t == ratio) return;
    rec->qdata.t = ratio;
    if (held) {
      q->fix_position(&rec->qdata);
    } else {
      // A record kept only for its aspect value joins the queue now.
      rec->queue_slot = uint16_t(slot);
      g.slots[slot].insert(&rec->qdata);
    }
    return;
  }
  if (ratio > g.ratio_threshold) return;
  rec = new_record(e, ratio, slot);
  g.slots[slot].insert(&rec->qdata);
}

void dequeue_element(element* e) {
  // The lock is skipped when locking is switched off or no mesh is registered.
  parallel_lock_guard guard(reg().queue_locking != 0 && reg().n_mesh_queues > 0);
  strip_records(e);
}

namespace {
// The value each refresher below stores: a read of the element's positions only.
float tetra_ratio_value(element* e) { return reg().custom_ratio_func ? custom_value(e) : tetra_value(e); }
float tet10_ratio_value(element* e) {
  return reg().custom_ratio_func ? custom_value(e) : float(tet10_element_ratio(e));
}
float hexa_ratio_value(element* e) { return reg().custom_ratio_func ? custom_value(e) : hexa_value(e); }
float prism_ratio_value(element* e) { return reg().custom_ratio_func ? custom_value(e) : prism_value(e); }
float pyramid_ratio_value(element* e) { return reg().custom_ratio_func ? custom_value(e) : pyramid_value(e); }

// Hands back the ratio itself, even when it is above the threshold and no record keeps it.
double store_ratio(element* e, float r) {
  update_queued_ratio(e, r);
  return r;
}
}  // namespace

double update_tetra_ratio(element* e) { return store_ratio(e, tetra_ratio_value(e)); }
double update_tet10_ratio(element* e) { return store_ratio(e, tet10_ratio_value(e)); }
double update_hexa_ratio(element* e) { return store_ratio(e, hexa_ratio_value(e)); }
double update_prism_ratio(element* e) { return store_ratio(e, prism_ratio_value(e)); }
double update_pyramid_ratio(element* e) { return store_ratio(e, pyramid_ratio_value(e)); }
double update_quad_ratio(element* e) { return store_ratio(e, quad_value(e)); }
double update_tri3_ratio(element* e) { return store_ratio(e, tri_value(e)); }
double update_tri6_ratio(element* e) { return store_ratio(e, tri_value(e)); }

// Computes the value a refresh would store without storing it; 0 means an unsupported type, with
// out left unset.
int refreshed_ratio(element* e, float* out) {
  switch (e->type()) {
    case TETRA_4: *out = tetra_ratio_value(e); return 1;
    case TETRA_10: *out = tet10_ratio_value(e); return 1;
    case HEXA_8: *out = hexa_ratio_value(e); return 1;
    case TRI_3:
    case TRI_6: *out = tri_value(e); return 1;
    case PENTA_6: *out = prism_ratio_value(e); return 1;
    case QUAD_4: *out = quad_value(e); return 1;
    case PYRA_5: *out = pyramid_ratio_value(e); return 1;
    default: return 0;
  }
}

// Treats anything but QUAD_4 as a triangle, so callers must pass shells only.
float shell_ratio_value(element* e) { return e->type() == QUAD_4 ? quad_value(e) : tri_value(e); }

// The rating runs before the lock is taken; only storing it in update_queued_ratio is serialized.
double update_element_ratio(element* e) {
  float r = 0.0f;
  if (!refreshed_ratio(e, &r)) {
    myprintf("unknown element type\n");
    return 1.0;
  }
  return store_ratio(e, r);
}

// Registers the mesh and builds a queue for each queued type. Returns 1 only when the registry is
// full; 0 also covers the case where existing queues were kept.
int init_element_ratios(unstruct_mesh* mesh, printer_fn printer, triangle_ratio_fn tri, quad_ratio_fn quad,
                        tetra_ratio_fn tet, float threshold, custom_ratio_fn custom, int only_if_none, int workers) {
  queue_registry& g = reg();
  if (only_if_none && g.n_mesh_queues > 0) return 0;
  // Defaults are filled in before the comparison below, so passing null while the default
  // tetrahedron rule is active does not count as a change.
  if (!tri) tri = &default_triangle_ratio;
  if (!quad) quad = &combined_element_quality;
  if (!tet) tet = &default_tetra_ratio;
  // Stored ratios are worthless under another tetrahedron rule, and a custom rule cannot be
  // compared by pointer alone, so both force a rebuild.
  if (custom || tet != g.tetra_quality_func) remove_mesh_queues(mesh);
  // A higher threshold needs elements that have no record yet: going from 0.3 to 0.5 must add
  // those rated between. A lower one keeps the present queues and their threshold.
  if (threshold > g.ratio_threshold) remove_mesh_queues(mesh);
  if (mesh_queue_index(mesh) >= 0) return 0;
  if (g.n_mesh_queues >= MAX_QUEUE_MESHES) {
    myprintf("cannot keep element quality queues for more than %d meshes at once\n", MAX_QUEUE_MESHES);
    return 1;
  }
  // Threshold and rules are held once for the whole registry, not for each mesh.
  g.ratio_threshold = threshold;
  g.triangle_quality_func = tri;
  g.quad_quality_func = quad;
  g.tetra_quality_func = tet;
  g.custom_ratio_func = custom;
  if (printer) printer("initializing element ratios\n");
  // A registered std_mesh leaves the registry when it is destroyed, whoever made it.
  install_quality_queue_remover();
  int row = g.n_mesh_queues++;
  g.queue_meshes[row] = mesh;
  for (int16_t& s : g.mesh_queues[row]) s = -1;
  // One registration for each mesh, matched by the removal in remove_mesh_queues.
  add_position_hook(&queue_on_vertex_moved, 1);
  // Records left on elements from earlier use would make the build skip those elements, so they
  // are stripped first.
  bool stale = app_data_kind_used(APP_DATA_QUEUE) != 0;
  for (int type : k_queued_types) {
    if (stale) mesh->enumerate_elements(type, &strip_visit, nullptr);
    // The hooks go in before the build, because build_queue ends with check_queue, which looks for
    // them.
    register_type_hooks(type);
    build_queue(row, mesh, type, workers);
  }
  if (stale) clear_app_data_kind_used(APP_DATA_QUEUE);
  return 0;
}

// Takes the mesh out of the registry: its queues first, while its row is still valid, then the
// position hook, then the row. A mesh that is not registered is left alone.
void remove_mesh_queues(unstruct_mesh* mesh) {
  queue_registry& g = reg();
  int row = mesh_queue_index(mesh);
  if (row < 0) return;
  for (int type = 0; type < N_ELEMENT_TYPES; ++type) remove_queue(row, mesh, type);
  remove_position_hook(&queue_on_vertex_moved, 1);
  // Closes the gap left by the row. With rows 0, 1, 2 and row 1 removed, row 2 moves to 1. Its
  // queues stay in their slots, so the slot numbers held by records remain right.
  int kept = 0;
  for (int i = 0; i < g.n_mesh_queues; ++i) {
    if (i == row) continue;
    if (kept != i) {
      g.queue_meshes[kept] = g.queue_meshes[i];
      for (int t = 0; t < N_ELEMENT_TYPES; ++t) g.mesh_queues[kept][t] = g.mesh_queues[i][t];
    }
    ++kept;
  }
  for (int i = kept; i < MAX_QUEUE_MESHES; ++i) {
    g.queue_meshes[i] = nullptr;
    for (int16_t& s : g.mesh_queues[i]) s = -1;
  }
  g.n_mesh_queues = kept;
  // The rating rules belong to the queues that use them: once none is left, a later edit outside any
  // run must not be rated by the rules (perhaps custom terms since taken away) of a finished one.
  if (kept == 0) {
    g.triangle_quality_func = &default_triangle_ratio;
    g.quad_quality_func = &combined_element_quality;
    g.tetra_quality_func = &default_tetra_ratio;
    g.custom_ratio_func = nullptr;
  }
}

// Returns 1 when a hook is missing or a heap link is broken, and 0 when all is well or there is no
// queue to check.
int check_queue(int row, unstruct_mesh* mesh, int type) {
  int slot = row_slot(row, type);
  if (slot < 0) return 0;
  reg().slots[slot].check(1);
  if (!has_disconnect_hook(type, &dequeue_hook) || !has_connect_hook(type, &queue_on_connect)) return 1;
  check_ctx ctx;
  mesh->enumerate_elements(type, &check_visit, &ctx);
  return ctx.bad;
}

void check_mesh_queues(unstruct_mesh* mesh) {
  int row = mesh_queue_index(mesh);
  if (row < 0) return;
  for (int type = 1; type < N_ELEMENT_TYPES; ++type) {
    // remove_queue and build_queue can run on the same row, because the mesh stays registered
    // throughout.
    if (check_queue(row, mesh, type) != 1) continue;
    std::fprintf(stderr, "queue %d corrupt rebuilding\n", type);
    remove_queue(row, mesh, type);
    // The rebuilt queue takes its reference on the hooks again, so that later frees of its
    // elements still leave it.
    register_type_hooks(type);
    build_queue(row, mesh, type, 1);
  }
}

void set_prism_warp_weight(unstruct_mesh* mesh, float weight) {
  // An unchanged weight, or a registry without meshes, needs no work and leaves the weight alone.
  if (reg().n_mesh_queues < 1 || weight == prism_warp_weight()) return;
  (void)gridbrick::set_prism_warp_weight(weight);
  // Changing the weight makes every stored prism ratio outdated, so all connected prisms are rated
  // again; other types do not depend on it.
  if (mesh_queue(mesh_queue_index(mesh), PENTA_6)) mesh->enumerate_elements(PENTA_6, &prism_visit, nullptr);
}

// A hexahedron rated too well for the queue has no record, so one is made just to carry the
// aspect. It joins the heap if a later update_queued_ratio finds its ratio within the threshold.
void set_hexa_aspect(element* hexa, float aspect) {
  GB_ASSERT(reg().n_mesh_queues > 0);
  auto* rec = static_cast<squeue_hexa_data*>(queue_record(hexa));
  if (!rec) {
    rec = static_cast<squeue_hexa_data*>(new_record(hexa, compute_ratio(hexa), -1));
  } else {
    GB_ASSERT(rec->qdata.thing() == hexa);
  }
  GB_ASSERT(rec->hexa_record);
  rec->aspect = aspect;
}

// The hexahedron must already have a record, from queueing or from set_hexa_aspect; nothing is
// computed here.
float cached_hexa_aspect(const element* hexa) {
  GB_ASSERT(reg().n_mesh_queues > 0);
  auto* rec = static_cast<const squeue_hexa_data*>(queue_record(hexa));
  GB_ASSERT(rec != 0);
  GB_ASSERT(rec->hexa_record);
  return rec->aspect;
}

double queue_triangle_quality(const float* a, const float* b, const float* c) {
  GB_ASSERT(reg().triangle_quality_func != 0);
  return reg().triangle_quality_func(a, b, c);
}

// Turns row-by-row corners into corners running around the face: (0,0), (1,0), (0,1), (1,1)
// becomes (0,0), (1,0), (1,1), (0,1). A hexahedron gets this on both layers. Further nodes and all
// other types are left in place.
void corner_order_to_cyclic(int type, vec3* points) {
  switch (type) {
    case QUAD_4:
    case QUAD_8:
    case QUAD_9: std::swap(points[2], points[3]); break;
    case HEXA_8:
    case HEXA_20:
    case HEXA_27:
      std::swap(points[2], points[3]);
      std::swap(points[6], points[7]);
      break;
    default: break;
  }
}

}  // namespace gridbrick
