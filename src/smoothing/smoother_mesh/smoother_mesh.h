// smoother_mesh, the store of the smoothing and local-editing code: per type a live list, a
// free list of deleted elements kept for reuse (last freed, first reused), an optional bulk
// block and slabs that new elements are cut from; vertices in one array with spare room, an
// explicit stack of freed slots and a list of extra vertices (also cut from slabs) made once the
// array is full. Memory is given back only when the store dies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "mesh/element.h"
#include "mesh/unstruct_mesh.h"
#include "smoothing/smoother_mesh/edits/local_edit.h"
#include "smoothing/smoother_mesh/face_traversal.h"

namespace gridbrick {

class smoother_mesh;

// Bulk arrays of the store (element blocks, vertex arrays) from 2 MiB on start on a huge-page
// boundary; they do not ask for huge pages (see bulk_arrays.cpp).
void* smoother_block_alloc(std::size_t bytes);
void* smoother_block_try_alloc(std::size_t bytes) noexcept;
void smoother_block_free(void* p) noexcept;
#define GB_SMOOTHER_BULK_ARRAYS                                                                    \
  static void* operator new[](std::size_t bytes) { return smoother_block_alloc(bytes); }          \
  static void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {                \
    return smoother_block_try_alloc(bytes);                                                        \
  }                                                                                                \
  static void operator delete[](void* p) noexcept { smoother_block_free(p); }

// The vertex of the store: a double-precision vertex with an external number (-1 when unset).
class smooth_vertex : public double_vertex {
 public:
  smooth_vertex() = default;
  ~smooth_vertex() override { extnum_ = -1; }
  smooth_vertex(const smooth_vertex&) = delete;
  smooth_vertex& operator=(const smooth_vertex&) = delete;
  void set_extnum(int n) override { extnum_ = n; }
  int extnum() const override { return extnum_; }
  GB_SMOOTHER_BULK_ARRAYS
  // Back to a fresh vertex with the given number (position 0, no incidences, dimension 3).
  void reset(int number);

 private:
  int32_t extnum_ = -1;
};

// A vertex made after the array was full, linked in the store's list of extra vertices.
class added_vertex : public smooth_vertex {
 public:
  added_vertex* next = nullptr;
  added_vertex* prev = nullptr;
};

// The links every element class of the store adds to its base class, and its store's slot in
// the table of live stores (so that an element knows its mesh in four bytes).
struct smoother_links {
  element* next_list = nullptr;
  element* prev_list = nullptr;
  uint32_t mesh_slot = 0;  // slot + 1; 0 for none
};

// Edits unlink elements from their nodes all the time, so the store's classes keep back links in
// every node's incidence list: an unlink is then a splice, not a walk along a list that can hold
// dozens of elements.
template <class Base>
class smoother_element : public Base {
 public:
  smoother_element() {
    for (int i = 0; i < Base::node_count; ++i) {
      back_[i] = nullptr;
      back_idx_[i] = 0;
    }
    this->set_prev_layout(back_, back_idx_);
  }
  ~smoother_element() override;
  smoother_element(const smoother_element&) = delete;
  smoother_element& operator=(const smoother_element&) = delete;
  void display(int colour, int option) override;
  unstruct_mesh* mesh() const override;
  GB_SMOOTHER_BULK_ARRAYS
  smoother_links links;

 private:
  element* back_[Base::node_count];
  uint8_t back_idx_[Base::node_count];
};

// The store's bytes per element of a type (class size), 0 for a type without class.
std::size_t smoother_element_size(int type);
// One element of the type's class, linked nowhere; null (message) for a type without class.
element* new_elm(int type);
// As new_elm, built in place at `at` (smoother_element_size(type) bytes, aligned for the class);
// the caller runs the destructor and owns the memory.
element* construct_elm(int type, void* at);
element* next_list(const element* e);
element* prev_list(const element* e);
void set_next_list(element* e, element* p);
void set_prev_list(element* e, element* p);

class smoother_mesh : public unstruct_mesh {
 public:
  smoother_mesh();
  ~smoother_mesh() override;

  void set_initial_vertices(std::size_t n) override;
  int enumerate_vertices(vertex_enum_fn cb, void* user, int threads = 0) override;
  base_vertex* new_vertex() override;
  void free_vertex(base_vertex* v) override;
  base_vertex* lookup_vertex(int n) override;
  int n_vertices() override { return n_live_verts_; }
  void set_initial_elements(int, std::size_t, int) override {}
  int enumerate_elements_by_pid(int type, int pid, element_enum_fn cb, void* user, int unused = 0,
                                int compact_every = 0) override;
  int enumerate_elements(int type, element_enum_fn cb, void* user, int threads = 0, int unused = 0,
                         int unused2 = 0) override;
  element* new_element(int type) override;
  void free_element(element* e) override;
  int n_elements(int type) override;
  void enumerate_couplings(coupling_enum_fn, void*) override {}
  void clear_element_types(int) override {}
  int n_bcfields() override { return 0; }
  const char* get_bcfield(int) override { return nullptr; }
  int find_bcfield(const char*) override { return -1; }
  int get_bcfield_values(int field, const int* indices, int n, int* first, int* last, double* values) override;
  int compare_name(const char*) override { return 1; }
  int allows_element_type(int type) override { return type > 1; }
  int check() override { return 0; }

  // Bulk filling: the type must have no elements yet; the store owns the block (new[] of the
  // type's class) afterwards.
  void set_element_block(int type, int n, element* block);
  // Takes over an array of m vertices (new[]) whose first n are live and numbered 0..n-1.
  void adopt_vertex_array(int n, int m, smooth_vertex* array);

  smooth_vertex* vertex_array() const { return verts_; }
  int vertices_used() const { return verts_used_; }
  int vertex_capacity() const { return vert_capacity_; }
  int n_free_vertex_slots() const { return int(free_slots_.size()); }
  // Heap bytes of the store (element objects, vertex array, extra vertices), for benches.
  std::size_t bytes_used() const;
  uint32_t table_slot() const { return slot_; }
  // The observers of this store's local edits (undo journal, queues, tests).
  edit_observers& observers() { return observers_; }
  // classify_vertex_dim on every vertex, spread over the threads.
  void classify_vertex_dims(int threads);
  // Every face of the mesh once, with the volume elements on it and its surface element (see
  // face_traversal.h); the callback runs concurrently with more than one thread.
  void traverse_faces(face_visit_fn cb, int threads, void* user, int include_quad_faces);

 private:
  struct walk {
    int type;
    element* cursor;
  };
  // New elements and extra vertices are cut from slabs: an edit that makes elements then costs no
  // heap call per element, and the store's elements lie side by side in memory.
  struct slab_chain {
    std::vector<void*> slabs;
    char* next = nullptr;
    int left = 0;
  };
  bool in_block(int type, const element* e) const;
  void destroy_type(int type);
  void* take_slot(slab_chain& chain, std::size_t size, std::size_t made);

  int n_elems_[N_ELEMENT_TYPES] = {};
  element* elem_list_[N_ELEMENT_TYPES] = {};
  element* free_elems_[N_ELEMENT_TYPES] = {};
  element* elem_block_[N_ELEMENT_TYPES] = {};
  int elem_block_count_[N_ELEMENT_TYPES] = {};
  std::size_t n_made_[N_ELEMENT_TYPES] = {};
  slab_chain elem_slabs_[N_ELEMENT_TYPES];
  slab_chain vertex_slabs_;
  std::size_t slab_bytes_ = 0;
  // Cursors of the walks in progress (nested walks each have their own); freeing the element a
  // cursor holds moves that cursor on.
  std::vector<walk> walks_;

  smooth_vertex* verts_ = nullptr;
  int vert_capacity_ = 0;
  int verts_used_ = 0;
  // Only slots handed to free_vertex are reused: a live vertex that has no element yet keeps its slot.
  std::vector<int> free_slots_;
  added_vertex* extra_verts_ = nullptr;
  added_vertex* free_extra_verts_ = nullptr;
  int n_extra_made_ = 0;
  int n_live_verts_ = 0;
  int next_vert_number_ = 0;
  uint32_t slot_ = 0;
  edit_observers observers_;
};

// The store of a table slot (null when that store is gone).
smoother_mesh* smoother_mesh_at(uint32_t slot);

}  // namespace gridbrick
