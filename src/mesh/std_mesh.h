// std_mesh, the standard mesh store: vertices and elements in per-type blocks of objects, per-type
// live, deleted and free lists with reuse, bulk creation for readers, enumeration with optional
// compaction, couplings, boundary-condition fields, compaction and the consistency check. Also
// the store's block allocator, its vertex class std_vertex and its process-wide registries.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mesh/bcfield.h"
#include "mesh/element.h"
#include "mesh/unstruct_mesh.h"

namespace gridbrick {

class std_mesh;

// ---- storage ---------------------------------------------------------------------------------

// One block: an array of constructed vertex or element objects of one class.
struct mesh_block {
  int used = 0;
  int capacity = 0;
  std::size_t stride = 0;
  char* data = nullptr;
  mesh_block* next = nullptr;

  void* slot(int i) const { return data + std::size_t(i) * stride; }
  // The slot `used` (then used + 1), or null when full.
  void* take();
  // Slot used - 1, or null when empty.
  void* last() const;
  // Slot i when i < used, else null.
  void* at(int i) const;
  bool contains(const void* p) const {
    const char* c = static_cast<const char*>(p);
    return c >= data && c < data + std::size_t(used) * stride;
  }
};

mesh_block* mesh_block_list_last(mesh_block* head);
// Slot n counted over the handed-out slots of the whole list; null beyond the end.
void* mesh_block_list_at(const mesh_block* head, long n);

void* std_mesh_alloc(std::size_t bytes);
[[nodiscard]] int std_mesh_reserve(std::size_t bytes);
void std_mesh_dealloc(void* p);
void* std_mesh_realloc(void* p, std::size_t bytes);
// Slot count of a new block: the smallest 2^k - 1 (k >= 1) with 4 (2^k - 1) >= n.
[[nodiscard]] int std_mesh_block_size(long n);
// Allocation trace switch (off; nothing in the program turns it on).
extern int std_mesh_trace;

// ---- the store's vertex ----------------------------------------------------------------------

class std_vertex : public double_vertex {
 public:
  std_vertex() = default;
  ~std_vertex() override;

  void set_dim(int d) override;
  void set_extnum(int n) override { extnum_ = n; }
  [[nodiscard]] int extnum() const override { return extnum_; }
  void set_internal(const vec3& p) override;
  void set_internal_single(const float p[3]) override;

  std_vertex* next() const { return next_; }
  void set_next(std_vertex* v) { next_ = v; }
  // The mesh recorded in the vertex (null once that mesh is destroyed).
  std_mesh* mesh() const;
  void set_mesh(std_mesh* m);
  bool removed() const { return (flags_ & REMOVED) != 0; }
  void set_removed(bool r) { flags_ = r ? (flags_ | REMOVED) : (flags_ & ~REMOVED); }
  [[nodiscard]] int low_flags() const { return int(flags_ & LOW); }
  void set_low_flags(int f) { flags_ = (flags_ & ~LOW) | (uint32_t(f) & LOW); }
  // Mark, dimension, low flags, removed, number and position; twin and incidence head cleared.
  void copy_from(const std_vertex& o);

 private:
  static constexpr uint32_t LOW = 3u;
  static constexpr uint32_t REMOVED = 4u;
  static constexpr int SLOT_SHIFT = 3;  // bits 3..31: mesh table slot + 1

  std_vertex* next_ = nullptr;
  uint32_t flags_ = 0;
  int32_t extnum_ = 0;
};

// Process-wide table of std meshes, so that vertices and elements record their mesh as a slot
// number. It grows as needed: every vertex reports its own mesh however many meshes live.
[[nodiscard]] int std_mesh_table_slot(std_mesh* m);
std_mesh* std_mesh_table_at(int slot);

// Vertex-delete hooks: counted per (callback, user data), newest first.
using vertex_delete_fn = void (*)(std_vertex* v, std_mesh* user);
void add_vertex_delete_hook(vertex_delete_fn cb, std_mesh* user);
void remove_vertex_delete_hook(vertex_delete_fn cb, std_mesh* user);
void run_vertex_delete_hooks(std_vertex* v);

// ---- the store -------------------------------------------------------------------------------

using change_callback_fn = void (*)(void* user);

class std_mesh : public unstruct_mesh {
 public:
  std_mesh();
  ~std_mesh() override;

  static void* operator new(std::size_t bytes);
  static void* operator new(std::size_t, void* where) { return where; }
  static void operator delete(void* p);
  static void operator delete(void*, void*) {}

  // Vertices.
  void set_initial_vertices(std::size_t n) override;
  [[nodiscard]] int enumerate_vertices(vertex_enum_fn cb, void* user, int unused = 0) override;
  base_vertex* new_vertex() override;
  base_vertex* lookup_vertex(int n) override;
  [[nodiscard]] int n_vertices() override { return nverts_; }

  // Elements.
  void set_initial_elements(int type, std::size_t n, int flag) override;
  [[nodiscard]] int enumerate_elements_by_pid(int type, int pid, element_enum_fn cb, void* user, int unused = 0,
                                int compact_every = 0) override;
  [[nodiscard]] int enumerate_elements(int type, element_enum_fn cb, void* user, int unused = 0, int compact_every = 0,
                         int unused2 = 0) override;
  element* new_element(int type) override;
  void free_element(element* e) override;
  [[nodiscard]] int n_elements(int type) override;
  element* Lookup_element(int n) override;
  element* lookup_element_of_type(int type, int n) override;

  // Couplings.
  void enumerate_couplings(coupling_enum_fn cb, void* user) override;
  [[nodiscard]] int add_coupling(int ci, int cj, base_vertex** coarse, int fi, int fj, base_vertex** fine) override;
  [[nodiscard]] int add_unstruct_coupling(int n_coarse, base_vertex** coarse, int n_fine, base_vertex** fine) override;
  [[nodiscard]] int remove_coupling(coupling_info* c) override;
  [[nodiscard]] int n_couplings() override { return n_couplings_; }

  void garbage_collection(int flag) override;
  void clear_element_types(int flag) override;

  // Boundary-condition fields.
  [[nodiscard]] int n_bcfields() override { return bcfields_.n_fields(); }
  const char* get_bcfield(int field) override { return bcfields_.field(field).name; }
  [[nodiscard]] int find_bcfield(const char* name) override { return bcfields_.add_field(name, 0.0); }
  [[nodiscard]] int get_bcfield_values(int field, const int* indices, int n, int* first, int* last, double* values) override {
    return bcfields_.get_values(field, indices, n, first, last, values);
  }
  bcfield_table& bcfields() { return bcfields_; }
  const bcfield_table& bcfields() const { return bcfields_; }

  [[nodiscard]] int compare_name(const char* name) override;
  [[nodiscard]] int allows_element_type(int type) override;
  // Checks counts and incidence; answers the number of connected elements.
  [[nodiscard]] int check() override;

  // Further vertex operations.
  void remove_vertex(base_vertex* v);
  std_vertex* next_vertex(std_vertex* v) const;
  std_vertex* find_vertex_by_extnum(int n);
  void set_vertex_marks(int m);
  void save_vertex_positions();
  [[nodiscard]] int vertex_displacement(const base_vertex* v, double saved[3], double delta[3]) const;
  void compact_vertices();
  void set_change_callback(change_callback_fn cb, void* user) {
    change_cb_ = cb;
    change_user_ = user;
  }
  void notify_change() {
    if (change_cb_) change_cb_(change_user_);
  }
  std_vertex* first_vertex() const { return first_vertex_; }
  std_vertex* last_vertex() const { return last_vertex_; }
  mesh_block* vertex_blocks() const { return first_vblock_; }

  // Further element operations.
  element* first_element(int type) const;
  element* next_element(element* e) const;
  void undelete_element(element* e);
  void release_deleted(int type);
  [[nodiscard]] static int n_element_types() { return N_ELEMENT_TYPES; }
  static const char* type_name(int type) { return element_type_name(type); }
  void set_element_marks(int type, int value);
  element* first_free_element(int type) const;
  [[nodiscard]] int n_deleted_elements(int type) const;
  [[nodiscard]] int largest_element_record() const;
  // malloc'ed array of the elements with that id (caller frees), their number in count.
  element** elements_of_family(int id, int* count);
  void append_mesh(std_mesh* other);
  void compact_type(int type, element** tracked);
  mesh_block* element_blocks(int type) const { return valid_store_type(type) ? first_block_[type] : nullptr; }
  static std::size_t element_size(int type);
  [[nodiscard]] int element_class_setting() const { return element_class_; }

  // Slot of this mesh in the process-wide mesh table (taken at first use).
  [[nodiscard]] int table_slot();

  friend void compact_blocks(int type, std_mesh* mesh, element** tracked);

 private:
  static bool valid_store_type(int t) { return t >= 1 && t < N_ELEMENT_TYPES; }
  mesh_block* last_block_of(int type);
  mesh_block* make_vertex_blocks(int n, std_vertex** first, std_vertex** last);
  [[nodiscard]] int enumerate_type(int type, int pid, bool by_pid, element_enum_fn cb, void* user, int compact_every);
  void destroy_element_type(int type);
  void destroy_vertex_blocks(mesh_block* head);

  mesh_block* first_block_[N_ELEMENT_TYPES] = {};
  mesh_block* last_block_[N_ELEMENT_TYPES] = {};
  element* first_el_[N_ELEMENT_TYPES] = {};
  element* first_deleted_[N_ELEMENT_TYPES] = {};
  element* first_free_[N_ELEMENT_TYPES] = {};
  int nelements_[N_ELEMENT_TYPES] = {};
  // The walks in progress, innermost first: each holds the element it visits next, and freeing
  // that element moves every such cursor on, so nested walks survive deletions.
  struct walk_cursor {
    element* next = nullptr;
    walk_cursor* outer = nullptr;
  };
  walk_cursor* walks_ = nullptr;
  coupling_info* couplings_ = nullptr;
  int n_couplings_ = 0;
  mesh_block* first_vblock_ = nullptr;
  mesh_block* last_vblock_ = nullptr;
  std_vertex* first_vertex_ = nullptr;
  std_vertex* last_vertex_ = nullptr;
  int nverts_ = 0;
  int n_saved_ = 0;
  double* saved_ = nullptr;
  change_callback_fn change_cb_ = nullptr;
  void* change_user_ = nullptr;
  int element_class_ = 3;
  int lookup_mode_ = 1;
  int slot_ = -1;
  bcfield_table bcfields_;
};

// Removes a mesh's element quality queues; registered by the module that keeps them and run
// first by every std_mesh destructor.
using mesh_queue_remover_fn = void (*)(std_mesh* mesh);
void set_mesh_queue_remover(mesh_queue_remover_fn fn);

std_mesh* std_mesh_create();
void std_mesh_delete(std_mesh* m);
// The first std_mesh constructed while there was none; the journal records against it.
std_mesh* std_mesh_journal_mesh();
// Whether disconnecting an element of the type does nothing beyond its unlinking: no journal
// records, and no disconnect hook but the journal's.
[[nodiscard]] bool std_mesh_disconnect_unwatched(int type);

// An array of n constructed objects of the type's std class from the store's allocator, or null.
void* alloc_element_block(int type, int n);

// Helpers over elements and vertices.
void element_bounds(const element* e, double min_out[3], double max_out[3]);
[[nodiscard]] int count_edge_elements(const base_vertex* v, const base_vertex* w, int dim, int pid);
[[nodiscard]] int element_has_face(element* e, base_vertex* const* list, int k);
void vertex_midpoint(base_vertex* v, const base_vertex* a, const base_vertex* b);
double vertex_distance2(const base_vertex* a, const base_vertex* b);
// Unlinks the element's app_data records of kinds 0..43 without freeing them.
void strip_app_data(element* e);

}  // namespace gridbrick
