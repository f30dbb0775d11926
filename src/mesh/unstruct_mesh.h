// unstruct_mesh: the abstract mesh every algorithm works on (creating, enumerating, looking up and
// freeing vertices and elements, couplings, boundary-condition fields, checks), its text
// parameters and its tie to the family registry; AppData, the base of per-cell mesher data; and
// coupling_info, a hanging-node coupling.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "mesh/element.h"

namespace gridbrick {

// Polymorphic base of the data the Cartesian mesher attaches to its cells.
class AppData {
 public:
  AppData() = default;
  virtual ~AppData() = default;
  [[nodiscard]] virtual int kind() const = 0;

 protected:
  AppData(const AppData&) = default;
  AppData& operator=(const AppData&) = default;
};

// One hanging-node coupling between the coarse and the fine side of a face.
struct coupling_info {
  int kind = 0;              // 0 structured, 1 unstructured
  int nunstruct[2] = {0, 0};  // unstructured: 4-node items on the coarse and on the fine side
  int ncoarse[2] = {0, 0};    // structured: coarse node counts (ci, cj)
  int nfine[2] = {0, 0};      // structured: fine node counts (fi, fj)
  base_vertex** coarse = nullptr;  // not owned
  base_vertex** fine = nullptr;    // not owned
  coupling_info* next = nullptr;
  coupling_info* prev = nullptr;

  [[nodiscard]] int n_coarse_entries() const { return kind == 0 ? ncoarse[0] * ncoarse[1] : 4 * nunstruct[0]; }
  [[nodiscard]] int n_fine_entries() const { return kind == 0 ? nfine[0] * nfine[1] : 4 * nunstruct[1]; }
};

using vertex_enum_fn = void (*)(base_vertex* v, void* user);
// The enumeration callback that appends each vertex to the std::vector<base_vertex*> user points
// at: the vertices listed in enumeration order.
void append_vertex(base_vertex* v, void* user);
using element_enum_fn = void (*)(element* e, void* user);
using coupling_enum_fn = void (*)(coupling_info* c, void* user);
using family_enum_fn = void (*)(int id, const char* name, void* user);

class unstruct_mesh {
 public:
  unstruct_mesh();
  virtual ~unstruct_mesh();
  unstruct_mesh(const unstruct_mesh&) = delete;
  unstruct_mesh& operator=(const unstruct_mesh&) = delete;

  virtual void set_initial_vertices(std::size_t n);
  [[nodiscard]] virtual int enumerate_vertices(vertex_enum_fn cb, void* user, int unused = 0);
  virtual base_vertex* new_vertex();
  virtual void free_vertex(base_vertex* v);
  virtual base_vertex* lookup_vertex(int n);
  [[nodiscard]] virtual int n_vertices();
  virtual void set_initial_elements(int type, std::size_t n, int flag);
  [[nodiscard]] virtual int enumerate_elements_by_pid(int type, int pid, element_enum_fn cb, void* user, int unused = 0,
                                        int compact_every = 0);
  [[nodiscard]] virtual int enumerate_elements(int type, element_enum_fn cb, void* user, int unused = 0, int compact_every = 0,
                                 int unused2 = 0);
  virtual element* new_element(int type);
  virtual void free_element(element* e);
  [[nodiscard]] virtual int n_elements(int type);
  virtual element* Lookup_element(int n);
  virtual element* lookup_element_of_type(int type, int n);
  virtual void enumerate_couplings(coupling_enum_fn cb, void* user);
  [[nodiscard]] virtual int add_coupling(int ci, int cj, base_vertex** coarse, int fi, int fj, base_vertex** fine);
  [[nodiscard]] virtual int add_unstruct_coupling(int n_coarse, base_vertex** coarse, int n_fine, base_vertex** fine);
  [[nodiscard]] virtual int remove_coupling(coupling_info* c);
  [[nodiscard]] virtual int n_couplings();
  virtual void garbage_collection(int flag);
  virtual void clear_element_types(int flag);
  [[nodiscard]] virtual int n_bcfields();
  virtual const char* get_bcfield(int field);
  [[nodiscard]] virtual int find_bcfield(const char* name);
  // indices: the elements' boundary-condition indices (bcfield_index).
  [[nodiscard]] virtual int get_bcfield_values(int field, const int* indices, int n, int* first, int* last, double* values);
  [[nodiscard]] virtual int compare_name(const char* name);
  [[nodiscard]] virtual int allows_element_type(int type);
  [[nodiscard]] virtual int check();

  // Calls enumerate_elements for each type whose bit is set in mask (types 1..24, ascending).
  void enumerate_elements_mask(unsigned mask, element_enum_fn cb, void* user, int a, int b);
  // Calls cb for each family number 0 .. highest that has a name; answers the highest number.
  [[nodiscard]] int enumerate_families(family_enum_fn cb, void* user);
  const char* family_name(int id);
  [[nodiscard]] int family_id(const char* name);
  [[nodiscard]] int n_families();
  void set_family_name(int id, const char* name);
  // Checks every vertex's incidence list, then the store.
  void check_incidence();
  // Adds the mesh's named families to the registry again (a new model was made).
  static void readd_families(unstruct_mesh* mesh);

  // Text parameters (string domains of a domain file).
  [[nodiscard]] int n_text_params() const { return n_text_params_; }
  const char* text_param_name(int i) const { return text_param_names_[i]; }
  const char* text_param_value(int i) const { return text_param_values_[i]; }
  // Appends a parameter (both texts copied).
  void add_text_param(const char* name, const char* value);
  void clear_text_params();

  // Couplings only point at their vertex lists; a caller that has no storage of its own that
  // outlives the coupling (a reader, for example) takes a list of n slots here, owned by the mesh
  // and freed with it.
  base_vertex** coupling_storage(std::size_t n);

 protected:
  std::vector<std::unique_ptr<base_vertex*[]>> coupling_storage_;
  int n_text_params_ = 0;
  char** text_param_names_ = nullptr;
  char** text_param_values_ = nullptr;
};

}  // namespace gridbrick
