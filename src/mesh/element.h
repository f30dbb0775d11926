// The element and vertex class tree shared by every mesh: mesh_element, element with one base
// class per element type (nodes, incidence links and link indices inline), base_vertex and
// double_vertex; attached app_data records; the incidence lists threaded through the elements,
// their walks and queries; and the process-wide connect, disconnect, move and deletion hooks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "geoprim/coords.h"
#include "mesh/element_type.h"

namespace gridbrick {

class element;
class base_vertex;
class unstruct_mesh;

// ---- attached application data ---------------------------------------------------------------

// A typed record hanging off a vertex or an element. The list never frees its records: whoever
// attached a record owns it (records are deleted through this base).
struct app_data {
  app_data* next;
  int32_t kind;
  explicit app_data(int k) : next(nullptr), kind(k) {}
  virtual ~app_data() = default;
  app_data(const app_data&) = delete;
  app_data& operator=(const app_data&) = delete;
};

// Kinds the library itself interprets.
inline constexpr int APP_DATA_IMMUTABLE = 19;
inline constexpr int APP_DATA_VERTEX_EXTREME = 34;
// The edit marker of the smoothing code (a flag word); it goes with its element.
inline constexpr int APP_DATA_EDIT_MARKER = 33;

// Per-vertex extreme values recorded by record_vertex_extreme.
struct vertex_extreme_data : app_data {
  double min_value = 0.0;
  double max_value = 0.0;
  element* min_element = nullptr;
  element* max_element = nullptr;
  vertex_extreme_data() : app_data(APP_DATA_VERTEX_EXTREME) {}
};

// Whether a kind below 64 was ever attached (1 for every kind of 64 or more, negative included).
[[nodiscard]] int app_data_kind_used(int kind);
void clear_app_data_kind_used(int kind);

// ---- root of vertices and elements -----------------------------------------------------------

class mesh_element {
 public:
  mesh_element() = default;
  virtual ~mesh_element();
  virtual bool is_vertex() const = 0;

  [[nodiscard]] int number() const { return number_; }
  void set_number(int n) { number_ = n; }

  void add_app_data(app_data* rec);
  app_data* find_app_data(int kind) const;
  app_data* remove_app_data(int kind);
  app_data* app_data_list() const { return app_list_; }
  // Replaces the list head without touching the records (moving records between objects).
  void set_app_data_list(app_data* head) { app_list_ = head; }

 protected:
  mesh_element(const mesh_element&) = default;
  mesh_element& operator=(const mesh_element&) = default;

  app_data* app_list_ = nullptr;
  int32_t number_ = 0;
};

// ---- elements --------------------------------------------------------------------------------

// Thin view of a node or link array; owns nothing.
class ptr_array_ref {
 public:
  ptr_array_ref() = default;
  explicit ptr_array_ref(void** start) : p_(start) {}
  void store_pointer(void** start) { p_ = start; }
  void clear_pointer() { p_ = nullptr; }
  void* pointer_array_at(int i) const { return p_[i]; }
  void pointer_array_set(int i, void* v) { p_[i] = v; }
  void** get() const { return p_; }

 private:
  void** p_ = nullptr;
};

using face_callback = int (*)(base_vertex** nodes, int n, void* user);
using edge_callback = int (*)(base_vertex** nodes, int n, void* user);
// (neighbour, nodes of the shared face or edge, their count, user data)
using neighbor_callback = void (*)(element* neighbour, base_vertex** nodes, int n, void* user);

class element : public mesh_element {
 public:
  element();
  ~element() override;

  bool is_vertex() const override { return false; }
  virtual void set_id(int id);
  // 1 when a and b are the two corners of an edge of the element, in either order.
  [[nodiscard]] virtual int has_edge(const base_vertex* a, const base_vertex* b) const;
  // 1 unless an immutable-marker record (kind 19) is attached.
  [[nodiscard]] virtual int ismutable() const;
  virtual void display(int colour, int option);
  // The store's per-type list.
  virtual void set_next(element* e);
  virtual void set_prev(element* e);
  virtual element* get_next() const;
  virtual element* get_prev() const;
  virtual void set_extnum(int n);
  [[nodiscard]] virtual int extnum() const;
  [[nodiscard]] virtual int enumerate_faces(face_callback cb, void* user);
  [[nodiscard]] virtual int enumerate_oriented_faces(face_callback cb, void* user);
  [[nodiscard]] virtual int enumerate_edges(edge_callback cb, void* user);
  // coords: three doubles per node in node order. 1 when inverted; then, with swap and a node
  // array, the array is reordered into a non-inverted element.
  [[nodiscard]] virtual int check_orientation(const double* coords, base_vertex** nodes, int swap) const;
  [[nodiscard]] virtual int get_bcfield_value(int field, double* out, int use_default) const;
  virtual void set_bcfield_value(int field, double value);
  virtual void unset_bcfield_value(int field);
  [[nodiscard]] virtual int bcfield_index() const;
  virtual unstruct_mesh* mesh() const;

  [[nodiscard]] int type() const { return type_; }
  [[nodiscard]] int n_verts() const { return n_verts_; }
  [[nodiscard]] int topo_dim() const { return element_type_dim(type_); }
  [[nodiscard]] int id() const { return id_; }
  [[nodiscard]] int status() const { return status_; }
  void set_status(int s) { status_ = uint8_t(s); }
  [[nodiscard]] int mark() const { return mark_; }
  void set_mark(int m) { mark_ = uint16_t(m); }

  base_vertex** verts() { return reinterpret_cast<base_vertex**>(reinterpret_cast<char*>(this) + 8 * loc_nodes_); }
  base_vertex* const* verts() const {
    return reinterpret_cast<base_vertex* const*>(reinterpret_cast<const char*>(this) + 8 * loc_nodes_);
  }
  base_vertex* vert(int i) const { return verts()[i]; }
  element** next_incident_list() {
    return reinterpret_cast<element**>(reinterpret_cast<char*>(this) + 8 * loc_links_);
  }
  element* const* next_incident_list() const {
    return reinterpret_cast<element* const*>(reinterpret_cast<const char*>(this) + 8 * loc_links_);
  }
  // The link indices follow the links.
  uint8_t* next_incident_index_list() { return reinterpret_cast<uint8_t*>(next_incident_list() + n_verts_); }
  const uint8_t* next_incident_index_list() const {
    return reinterpret_cast<const uint8_t*>(next_incident_list() + n_verts_);
  }
  // Elements whose class keeps back links (the editing store's) also know, per node, the element
  // before them in the node's list and their slot there, so that unlinking does not walk the
  // list. Null and 0 at the head. Other elements answer false and keep no such arrays.
  [[nodiscard]] bool has_prev_incident() const { return loc_prev_ != 0; }
  element** prev_incident_list() { return reinterpret_cast<element**>(reinterpret_cast<char*>(this) + 8 * loc_prev_); }
  element* const* prev_incident_list() const {
    return reinterpret_cast<element* const*>(reinterpret_cast<const char*>(this) + 8 * loc_prev_);
  }
  uint8_t* prev_incident_index_list() { return reinterpret_cast<uint8_t*>(prev_incident_list() + n_verts_); }
  const uint8_t* prev_incident_index_list() const {
    return reinterpret_cast<const uint8_t*>(prev_incident_list() + n_verts_);
  }
  element* next_incident(int i) const { return next_incident_list()[i]; }
  ptr_array_ref verts_ref() { return ptr_array_ref(reinterpret_cast<void**>(verts())); }
  ptr_array_ref next_incident_ref() { return ptr_array_ref(reinterpret_cast<void**>(next_incident_list())); }
  [[nodiscard]] int next_incident_index(int i) const { return next_incident_index_list()[i]; }

  // Links an unconnected element to its nodes (all non-null), sets number, id and external number
  // (number + 1), then runs the connect hooks of its type.
  void connect(base_vertex* const* nodes, int number, int id);
  // Runs the disconnect hooks with arg, then unlinks every node; number and id are kept.
  void disconnect(int arg);
  // Replaces the first node equal to old by nw (hooks before and after); nothing when old is absent.
  void replace_vertex(base_vertex* old, base_vertex* nw);
  // Reads the node positions, tests the orientation and, with fix, reconnects reordered nodes.
  [[nodiscard]] int fix_orientation(int fix);
  void centroid(vec3& out) const;
  // Calls cb for each neighbour; mask bit 0/1/2 selects neighbours of dimension 1/2/3.
  void visit_neighbors(neighbor_callback cb, void* user, int dim_mask, int by_faces);

 protected:
  element(const element&) = default;
  element& operator=(const element&) = default;
  void set_layout(int n, int type, const void* nodes, const void* links, const void* idx);
  // Registers the back-link arrays of a class that keeps them: n element pointers at prev, then n
  // slot bytes right after them.
  void set_prev_layout(const void* prev, const void* prev_idx);

  uint8_t n_verts_ = 0;
  uint8_t type_ = 0;
  // Positions of the node, link and back-link arrays, in 8-byte units from the object start (the
  // link indices follow the links; 0 for the back links: none).
  uint8_t loc_nodes_ = 0;
  uint8_t loc_links_ = 0;
  uint8_t loc_prev_ = 0;
  uint8_t status_ = 0;
  uint16_t mark_ = 0;
  int32_t id_ = 0;
};

// The arithmetic mean of the first k node positions: all nodes, or the corners with corner_only.
void element_centroid(const element* e, vec3& out, int corner_only);
// Unit normal of a TRI_3 ((p1 - p0) x (p2 - p0)) or QUAD_4 (the cross product of its diagonals
// p3 - p0 and p2 - p1, corners in the mesh's order); zero when degenerate. Other types are a
// programming error.
void surface_element_normal(const element* e, double out[3]);

ptr_array_ref element_verts_ref(element* e);
ptr_array_ref element_next_incident_ref(element* e);

// Element storage of a type with N nodes: the three per-node arrays inline, topology from the
// type's tables.
template <int N, int T>
class element_storage : public element {
 public:
  static constexpr int node_count = N;
  element_storage() {
    for (int i = 0; i < N; ++i) {
      nodes_[i] = nullptr;
      links_[i] = nullptr;
      idx_[i] = 0;
    }
    set_layout(N, T, nodes_, links_, idx_);
  }
  ~element_storage() override {
    for (int i = 0; i < N; ++i) {
      nodes_[i] = nullptr;
      links_[i] = nullptr;
      idx_[i] = 0;
    }
    n_verts_ = 0;
    type_ = 0;
  }
  [[nodiscard]] int has_edge(const base_vertex* a, const base_vertex* b) const override;
  [[nodiscard]] int enumerate_faces(face_callback cb, void* user) override;
  [[nodiscard]] int enumerate_oriented_faces(face_callback cb, void* user) override;
  [[nodiscard]] int enumerate_edges(edge_callback cb, void* user) override;
  [[nodiscard]] int check_orientation(const double* coords, base_vertex** nodes, int swap) const override;

 protected:
  element_storage(const element_storage&) = default;
  element_storage& operator=(const element_storage&) = default;

  base_vertex* nodes_[N];
  element* links_[N];
  uint8_t idx_[N];
};

// Type-table bodies behind the storage overrides.
[[nodiscard]] int topo_has_edge(const element* e, const base_vertex* a, const base_vertex* b);
[[nodiscard]] int topo_enumerate_faces(element* e, face_callback cb, void* user);
[[nodiscard]] int topo_enumerate_oriented_faces(element* e, face_callback cb, void* user);
[[nodiscard]] int topo_enumerate_edges(element* e, edge_callback cb, void* user);
[[nodiscard]] int topo_check_orientation(int type, const double* coords, base_vertex** nodes, int swap);

template <int N, int T>
int element_storage<N, T>::has_edge(const base_vertex* a, const base_vertex* b) const {
  return topo_has_edge(this, a, b);
}
template <int N, int T>
int element_storage<N, T>::enumerate_faces(face_callback cb, void* user) {
  return topo_enumerate_faces(this, cb, user);
}
template <int N, int T>
int element_storage<N, T>::enumerate_oriented_faces(face_callback cb, void* user) {
  return topo_enumerate_oriented_faces(this, cb, user);
}
template <int N, int T>
int element_storage<N, T>::enumerate_edges(edge_callback cb, void* user) {
  return topo_enumerate_edges(this, cb, user);
}
template <int N, int T>
int element_storage<N, T>::check_orientation(const double* coords, base_vertex** nodes, int swap) const {
  return topo_check_orientation(T, coords, nodes, swap);
}

// Quadrilaterals and triangles run their disconnect hooks when destroyed while still connected.
template <int N, int T>
class surface_element_storage : public element_storage<N, T> {
 public:
  surface_element_storage() = default;
  ~surface_element_storage() override;

 protected:
  surface_element_storage(const surface_element_storage&) = default;
  surface_element_storage& operator=(const surface_element_storage&) = default;
};
void run_disconnect_hooks_on_destroy(element* e);
template <int N, int T>
surface_element_storage<N, T>::~surface_element_storage() {
  if (this->nodes_[0]) run_disconnect_hooks_on_destroy(this);
}

#define GB_BASE_ELEMENT(name, storage, n, t)          \
  class name : public storage<n, t> {                 \
   public:                                            \
    name() = default;                                 \
                                                      \
   protected:                                         \
    name(const name&) = default;                      \
    name& operator=(const name&) = default;           \
  };

GB_BASE_ELEMENT(base_node, element_storage, 1, NODE)
GB_BASE_ELEMENT(base_bar, element_storage, 2, BAR_2)
GB_BASE_ELEMENT(base_bar3, element_storage, 3, BAR_3)
GB_BASE_ELEMENT(base_triangle, surface_element_storage, 3, TRI_3)
GB_BASE_ELEMENT(base_triangle6, element_storage, 6, TRI_6)
GB_BASE_ELEMENT(base_quad, surface_element_storage, 4, QUAD_4)
GB_BASE_ELEMENT(base_quad8, element_storage, 8, QUAD_8)
GB_BASE_ELEMENT(base_quad9, element_storage, 9, QUAD_9)
GB_BASE_ELEMENT(base_tetra, element_storage, 4, TETRA_4)
GB_BASE_ELEMENT(base_tetra10, element_storage, 10, TETRA_10)
GB_BASE_ELEMENT(base_pyramid, element_storage, 5, PYRA_5)
GB_BASE_ELEMENT(base_pyramid13, element_storage, 13, PYRA_13)
GB_BASE_ELEMENT(base_pyramid14, element_storage, 14, PYRA_14)
GB_BASE_ELEMENT(base_prism, element_storage, 6, PENTA_6)
GB_BASE_ELEMENT(base_prism15, element_storage, 15, PENTA_15)
GB_BASE_ELEMENT(base_prism18, element_storage, 18, PENTA_18)
GB_BASE_ELEMENT(base_hexa, element_storage, 8, HEXA_8)
GB_BASE_ELEMENT(base_hexa20, element_storage, 20, HEXA_20)
GB_BASE_ELEMENT(base_hexa27, element_storage, 27, HEXA_27)

#undef GB_BASE_ELEMENT

// ---- vertices --------------------------------------------------------------------------------

using vertex_callback = void (*)(base_vertex* v, base_vertex* w, void* user);

class base_vertex : public mesh_element {
 public:
  base_vertex();
  ~base_vertex() override;

  bool is_vertex() const override { return true; }
  virtual void set_dim(int d);
  // Plain vertices keep no external number: asking for one is a programming error.
  virtual void set_extnum(int n);
  [[nodiscard]] virtual int extnum() const;
  virtual void get_double(vec3& out) const;
  // The position in double precision, for the many callers that want it as a value.
  [[nodiscard]] vec3 position() const {
    vec3 p;
    get_double(p);
    return p;
  }
  virtual void get_single(float out[3]) const;
  virtual void set_internal(const vec3& p);
  virtual void set_internal_single(const float p[3]);
  [[nodiscard]] virtual int precision() const;

  element* first() const { return first_; }
  void set_first(element* e) { first_ = e; }
  [[nodiscard]] int first_index() const { return first_index_; }
  void set_first_index(int i) { first_index_ = uint16_t(i); }
  [[nodiscard]] int dim() const { return dim_; }
  [[nodiscard]] int mark() const { return mark_; }
  void set_mark(int m) { mark_ = uint8_t(m); }
  base_vertex* ptwin() const { return ptwin_; }
  void set_ptwin(base_vertex* t) { ptwin_ = t; }

  // Moves the vertex with the before- and after-move hooks.
  void set_position(const vec3& p);
  void set_position_single(const float p[3]);

  // The first TETRA_4 of the list whose other three nodes are each one of a, b, c.
  element* find_tetra(const base_vertex* a, const base_vertex* b, const base_vertex* c) const;
  // The vertices joined to this one by an element edge, each once; returns their number.
  [[nodiscard]] int for_each_neighbor(vertex_callback cb, void* user);
  // As for_each_neighbor into a malloc'ed array (caller frees); 0 and out untouched when none.
  [[nodiscard]] int neighbor_vertices(base_vertex*** out);
  // Of exactly four surface elements around a surface, curve or point vertex, the one whose family
  // differs from the other three, when the four lie nearly in one plane (each normal within about
  // 60 degrees of the first, either side); out_family receives the three's family. Null otherwise.
  element* odd_surface_element(int* out_family) const;

 protected:
  base_vertex(const base_vertex&) = default;
  base_vertex& operator=(const base_vertex&) = default;

  uint16_t first_index_ = 0;
  uint8_t dim_ = 3;
  uint8_t mark_ = 0;
  element* first_ = nullptr;
  base_vertex* ptwin_ = nullptr;
};

class double_vertex : public base_vertex {
 public:
  double_vertex() = default;
  ~double_vertex() override = default;

  void get_double(vec3& out) const override;
  void get_single(float out[3]) const override;
  void set_internal(const vec3& p) override;
  void set_internal_single(const float p[3]) override;
  [[nodiscard]] int precision() const override { return 2; }

  // The stored coordinates, read in place.
  const double* xyz() const { return x_; }

 protected:
  double_vertex(const double_vertex&) = default;
  double_vertex& operator=(const double_vertex&) = default;

  double x_[3];
};

// ---- incidence walks -------------------------------------------------------------------------

// for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) ...
[[nodiscard]] inline int vertex_incidence_first(const base_vertex* v, element*& e) {
  e = v->first();
  return v->first_index();
}
[[nodiscard]] inline int vertex_incidence_next(element*& e, int i) {
  int ni = e->next_incident_index(i);
  e = e->next_incident(i);
  // The walk reads the element's header and then its arrays, which mostly lie on the next cache
  // line: asking for that line now overlaps the two misses. The walk's end (null) has no next line.
  if (e) __builtin_prefetch(reinterpret_cast<const char*>(e) + 64);
  return ni;
}

void element_unlink_from_vertex(element* e, int i);
// Unlinks from v every slot of the elements on v's list that doomed picks, as
// element_unlink_from_vertex on each of those slots would (their node, links and indices
// emptied); the list keeps the others in their order, so which order the doomed elements go in
// does not matter. With count, the number of such slots, the walk ends after the last of them
// (negative: the whole list is walked). Writes only v and the list slots for v: calls for
// distinct vertices may run on different threads at once.
using element_test_fn = bool (*)(const element* e, void* user);
void unlink_picked_elements(base_vertex* v, element_test_fn doomed, void* user, int count = -1);
// Sets e's node i to v and links that slot at the head of v's list (the slot must be unlinked).
void element_link_to_vertex(element* e, int i, base_vertex* v);
// Reads the incidence lists of the n vertices side by side, one element of each list a round,
// so that their cache misses overlap; searches that then walk the lists one at a time find them
// in the cache. Reads only: no list, element or vertex changes.
void warm_incidence_lists(const base_vertex* const* v, int n);
// Elements of a's list holding b (and of dimension dim when dim >= 0); stores the first max,
// returns how many qualify.
[[nodiscard]] int find_elements_with_vertex_pair(const base_vertex* a, const base_vertex* b, int max, element** out, int dim);
// Elements with the given face (3 or 6: triangle; 4, 8 or 9: quadrilateral in listing order);
// face_out receives hexahedron face numbers when given.
[[nodiscard]] int find_incident_elements(int count, base_vertex* const* face, int max, element** out, int* face_out);
// The elements on each side of a hexahedron (side 2 * axis + 1 for the high one, the hexahedron
// itself among them), at most four a side, as find_incident_elements finds them from any corner.
int hexa_side_elements(const element* hexa, element* out[6][4], int counts[6]);
// True when the first n corners of e are all set and all different (no collapsed element).
[[nodiscard]] bool element_has_distinct_corners(const element* e, int n);
// The elements on each face of a tetrahedron, faces (0 1 2), (0 1 3), (0 2 3), (1 2 3), the
// tetrahedron itself among them, at most four a face, as find_incident_elements finds them.
int tetra_side_elements(const element* tetra, element* out[4][4], int counts[4]);
[[nodiscard]] int find_incident_elements_list(int count, const ptr_array_ref& face, int max, element** out, int* face_out);
[[nodiscard]] int find_incident_elements_triangle(base_vertex* const* face, int max, element** out);
// The test of find_incident_elements_triangle for e met at its place b in r's list: whether e has
// the triangle (p, q, r).
[[nodiscard]] bool element_has_triangle_at(const element* e, int b, const base_vertex* p, const base_vertex* q,
                                           const base_vertex* r);
// The elements find_incident_elements_triangle(face, max, out) lists, each as often, read off
// face[0]'s incidence list in its order (every element on the face holds face[0]): cheaper when
// that list is short, but the order differs. -1 when there are more than max.
[[nodiscard]] int find_incident_elements_triangle_from_first(base_vertex* const* face, int max, element** out);
[[nodiscard]] int find_incident_elements_tri_ref(const ptr_array_ref& face, int max, element** out);
void check_vertex_incidence(const base_vertex* v);
void record_vertex_extreme(element* e, const uint8_t* map, int k, double value);

// The TETRA_4 of a's list other than exclude whose other three nodes are each one of b, c, d.
element* find_duplicate_tetra(const base_vertex* a, const base_vertex* b, const base_vertex* c,
                              const base_vertex* d, const element* exclude);
// Vertices joined to v by an edge of a BAR_2, TETRA_4, HEXA_8, TRI_3, PENTA_6 or QUAD_4 incident
// to v, each once, at most 200; lower_only keeps those numbered below v. Returns the count.
[[nodiscard]] int vertex_neighbors(base_vertex* v, vertex_callback cb, int lower_only, void* user);
inline constexpr int MAX_VERTEX_NEIGHBORS = 200;

// ---- hooks -----------------------------------------------------------------------------------

using connect_hook_fn = void (*)(element* e, int* arg);
using position_hook_fn = void (*)(base_vertex* v);
using element_delete_hook_fn = void (*)(element* e, void* user);

void add_update_on_connect(int type, connect_hook_fn cb, int disc);
void remove_update_on_change(int type, connect_hook_fn cb, int disc);
[[nodiscard]] int has_update_on_connect(int type, connect_hook_fn cb, int disc);
// How many hooks run when an element of the type connects (disc 0) or disconnects (disc 1).
[[nodiscard]] int count_update_on_connect(int type, int disc);
void update_on_connect(element* e, int disc, int arg);
inline void add_connect_hook(int type, connect_hook_fn cb) { add_update_on_connect(type, cb, 0); }
inline void add_disconnect_hook(int type, connect_hook_fn cb) { add_update_on_connect(type, cb, 1); }
inline void remove_connect_hook(int type, connect_hook_fn cb) { remove_update_on_change(type, cb, 0); }
inline void remove_disconnect_hook(int type, connect_hook_fn cb) { remove_update_on_change(type, cb, 1); }
[[nodiscard]] inline int has_connect_hook(int type, connect_hook_fn cb) { return has_update_on_connect(type, cb, 0); }
[[nodiscard]] inline int has_disconnect_hook(int type, connect_hook_fn cb) { return has_update_on_connect(type, cb, 1); }

void add_position_hook(position_hook_fn cb, int after);
void remove_position_hook(position_hook_fn cb, int after);
void run_position_hooks(base_vertex* v, int after);

void add_element_delete_hook(element_delete_hook_fn cb, void* user);
void remove_element_delete_hook(element_delete_hook_fn cb, void* user);
void run_element_delete_hooks(element* e);

}  // namespace gridbrick
