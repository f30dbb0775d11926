// The unstruct_mesh base: construction with the model and the family registry, the generic
// operations built on the others, and the bodies that report an operation a store lacks.
#include "mesh/unstruct_mesh.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mesh/model_hook.h"
#include "utils/family_table.h"
#include "utils/gridbrick_error.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

// Supplies the default behaviour of a mesh on top of a few operations a concrete store must
// override. Basic storage operations such as enumerating or creating end here in a message and a
// failed assertion, while optional features answer with neutral values such as zero or null.
// Lookups and incidence checks are built on enumeration, so they work once a store provides it.
// Each mesh is also registered with the family registry from construction to destruction, so that
// its families can be added again.
[[noreturn]] void not_implemented(const char* name) {
  std::fprintf(stderr, "not implemented %s\n", name);
  assertion_failed(name, __FILE__, __LINE__);
}

// The generic lookups keep their target and result here during the enumeration.
int g_lookup_target = 0;
base_vertex* g_lookup_vertex = nullptr;
element* g_lookup_element = nullptr;

// The enumeration is not cut short on a hit, so if two vertices share the number the one
// enumerated last is the result.
void remember_vertex(base_vertex* v, void*) {
  if (v->number() == g_lookup_target) g_lookup_vertex = v;
}
void remember_element(element* e, void*) {
  if (e->number() == g_lookup_target) g_lookup_element = e;
}

// A null text is stored as an empty string, so later readers get a valid pointer. The copy is
// released with std::free in clear_text_params.
char* copy_text(const char* s) {
  std::size_t n = std::strlen(s ? s : "") + 1;
  char* c = static_cast<char*>(checked_malloc("text parameter", n));
  std::memcpy(c, s ? s : "", n);
  return c;
}

}  // namespace

unstruct_mesh::unstruct_mesh() {
  (void)mesh_pj_ensure_model();
  // The registry keeps this address as the callback's argument, so the destructor must take the
  // entry out again; otherwise a later call would reach a destroyed mesh.
  mesh_add_family_referrer(&unstruct_mesh::readd_families, this);
}

unstruct_mesh::~unstruct_mesh() {
  clear_text_params();
  mesh_remove_family_referrer(&unstruct_mesh::readd_families, this);
}

// Leaves the arrays null and the count 0, so parameters can be added afresh and a second call,
// such as the destructor's, has nothing left to free.
void unstruct_mesh::clear_text_params() {
  for (int i = 0; i < n_text_params_; ++i) {
    std::free(text_param_names_[i]);
    std::free(text_param_values_[i]);
  }
  std::free(text_param_names_);
  std::free(text_param_values_);
  text_param_names_ = nullptr;
  text_param_values_ = nullptr;
  n_text_params_ = 0;
}

// Names and values are parallel arrays that share one index. The count rises only after both
// copies are stored, so entries below n_text_params_ are complete.
void unstruct_mesh::add_text_param(const char* name, const char* value) {
  std::size_t n = std::size_t(n_text_params_) + 1;
  text_param_names_ = static_cast<char**>(checked_realloc("text parameters", text_param_names_, n * sizeof(char*)));
  text_param_values_ =
      static_cast<char**>(checked_realloc("text parameters", text_param_values_, n * sizeof(char*)));
  text_param_names_[n_text_params_] = copy_text(name);
  text_param_values_[n_text_params_] = copy_text(value);
  ++n_text_params_;
}

void unstruct_mesh::set_initial_vertices(std::size_t) { not_implemented("unstruct_mesh::set_initial_vertices"); }

void append_vertex(base_vertex* v, void* user) { static_cast<std::vector<base_vertex*>*>(user)->push_back(v); }

int unstruct_mesh::enumerate_vertices(vertex_enum_fn, void*, int) {
  not_implemented("unstruct_mesh::enumerate_vertices");
}
base_vertex* unstruct_mesh::new_vertex() { not_implemented("unstruct_mesh::new_vertex(void)"); }

// Takes the vertex out of its elements but does not release the vertex itself. The loop ends
// because disconnecting an element is expected to remove it from the vertex's list, so that
// first() moves on to the next one.
void unstruct_mesh::free_vertex(base_vertex* v) {
  while (v->first()) v->first()->disconnect(0);
}

// Scans the whole enumeration, so the cost grows with the mesh; a store with an index can override
// it. Target and result are file-wide variables, so one lookup must finish before another starts.
// Null means that no vertex has the number.
base_vertex* unstruct_mesh::lookup_vertex(int n) {
  g_lookup_target = n;
  g_lookup_vertex = nullptr;
  enumerate_vertices(remember_vertex, nullptr, 0);
  base_vertex* v = g_lookup_vertex;
  g_lookup_vertex = nullptr;
  return v;
}

int unstruct_mesh::n_vertices() { not_implemented("unstruct_mesh::n_vertices(void)"); }
void unstruct_mesh::set_initial_elements(int, std::size_t, int) {
  not_implemented("unstruct_mesh::set_initial_elements(int,size_t,int)");
}
int unstruct_mesh::enumerate_elements_by_pid(int, int, element_enum_fn, void*, int, int) {
  not_implemented("unstruct_mesh::enumerate_elements");
}
int unstruct_mesh::enumerate_elements(int, element_enum_fn, void*, int, int, int) {
  not_implemented("unstruct_mesh::enumerate_elements");
}
element* unstruct_mesh::new_element(int) { not_implemented("unstruct_mesh::new_element(int)"); }
void unstruct_mesh::free_element(element*) { not_implemented("unstruct_mesh::free_element(element*)"); }
int unstruct_mesh::n_elements(int) { not_implemented("unstruct_mesh::n_elements(int)"); }

// Works like lookup_vertex but passes type 0 to the enumeration, where lookup_element_of_type
// passes the caller's type.
element* unstruct_mesh::Lookup_element(int n) {
  g_lookup_target = n;
  g_lookup_element = nullptr;
  enumerate_elements(0, remember_element, nullptr, 0, 0, 0);
  element* e = g_lookup_element;
  g_lookup_element = nullptr;
  return e;
}

element* unstruct_mesh::lookup_element_of_type(int type, int n) {
  g_lookup_target = n;
  g_lookup_element = nullptr;
  enumerate_elements(type, remember_element, nullptr, 0, 0, 0);
  element* e = g_lookup_element;
  g_lookup_element = nullptr;
  return e;
}

// A store without couplings can still be enumerated and yields nothing, while adding, removing or
// counting them is reported as not implemented.
void unstruct_mesh::enumerate_couplings(coupling_enum_fn, void*) {}
int unstruct_mesh::add_coupling(int, int, base_vertex**, int, int, base_vertex**) {
  not_implemented("unstruct_mesh::add_coupling");
}
int unstruct_mesh::add_unstruct_coupling(int, base_vertex**, int, base_vertex**) {
  not_implemented("unstruct_mesh::add_coupling");
}
int unstruct_mesh::remove_coupling(coupling_info*) { not_implemented("unstruct_mesh::remove_coupling(coupling_info*)"); }
int unstruct_mesh::n_couplings() { not_implemented("unstruct_mesh::n_couplings(void)"); }
void unstruct_mesh::garbage_collection(int) { not_implemented("unstruct_mesh::garbage_collection(int)"); }
void unstruct_mesh::clear_element_types(int) {}
int unstruct_mesh::n_bcfields() { return 0; }
const char* unstruct_mesh::get_bcfield(int) { return nullptr; }
int unstruct_mesh::find_bcfield(const char*) { return -1; }
// Describes an empty range, first 0 and last -1, so a loop from first to last runs zero times. The
// values array is left untouched.
int unstruct_mesh::get_bcfield_values(int, const int*, int, int* first, int* last, double*) {
  if (first) *first = 0;
  if (last) *last = -1;
  return 0;
}
int unstruct_mesh::compare_name(const char*) { return 1; }
// Refuses types 0 and 1, and negative ones, unless a store overrides this.
int unstruct_mesh::allows_element_type(int type) { return type > 1 ? 1 : 0; }
int unstruct_mesh::check() { return 0; }

void unstruct_mesh::enumerate_elements_mask(unsigned mask, element_enum_fn cb, void* user, int a, int b) {
  // Bit t selects type t and bit 0 is ignored: mask 0x15 has bits 0, 2 and 4 set and visits types
  // 2 and 4.
  for (int t = 1; t <= 24; ++t)
    if (mask & (1u << t)) enumerate_elements(t, cb, user, a, b, 0);
}

int unstruct_mesh::enumerate_families(family_enum_fn cb, void* user) {
  int highest = family_max_number();
  for (int i = 0; i <= highest; ++i) {
    const char* name = family_name_or_null(i);
    if (name) cb(i, name, user);
    // Read again after each callback because the callback may add families. If the highest is 3
    // and the callback for 3 adds number 5, the loop goes on to 4 and 5.
    highest = family_max_number();
  }
  return highest;
}

const char* unstruct_mesh::family_name(int id) { return family_name_or_null(id); }
int unstruct_mesh::family_id(const char* name) { return family_number(name, nullptr, 0); }
// This is the highest family number, not a count: with only families 0 and 7 named it answers 7.
// Loops over families must therefore include this number and allow for gaps.
int unstruct_mesh::n_families() { return family_max_number(); }
void unstruct_mesh::set_family_name(int id, const char* name) { (void)add_family(id, name, nullptr); }

namespace {
// Number 0 is passed over, so only the other named families are added again.
void readd_one(int id, const char* name, void*) {
  if (id != 0) (void)add_family(id, name, myprintf);
}
void check_one_vertex(base_vertex* v, void*) { check_vertex_incidence(v); }
}  // namespace

// Static, so that its address can serve as the registry's callback, with the mesh handed in as the
// argument.
void unstruct_mesh::readd_families(unstruct_mesh* mesh) { (void)mesh->enumerate_families(readd_one, nullptr); }

void unstruct_mesh::check_incidence() {
  enumerate_vertices(check_one_vertex, nullptr, 0);
  check();
}

base_vertex** unstruct_mesh::coupling_storage(std::size_t n) {
  // Every list is a heap block of its own, so pointers handed out earlier stay valid when the
  // vector grows. The slots start as null, and a request for 0 still gets one slot.
  coupling_storage_.push_back(std::make_unique<base_vertex*[]>(n ? n : 1));
  return coupling_storage_.back().get();
}

}  // namespace gridbrick
