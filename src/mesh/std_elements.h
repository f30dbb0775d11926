// The standard element classes of std_mesh, one per element type with a class: each adds to its
// base class the per-type list links, the external number, a flag word (which also records the
// owning mesh as a slot of the mesh table) and the element's boundary-condition index.
#pragma once

#include <cstdint>

#include "mesh/element.h"
#include "mesh/std_mesh.h"

namespace gridbrick {

struct std_element_fields {
  element* next = nullptr;
  element* prev = nullptr;
  int32_t extnum = 0;
  // Bit 0: marked for removal while a snapshot is restored; bits 1..31: owner mesh slot + 1.
  uint32_t flags = 0;
  int32_t bc_index = -1;

  static constexpr uint32_t SNAPSHOT_REMOVE = 1u;
  std_mesh* owner() const { return std_mesh_table_at(int(flags >> 1) - 1); }
  void set_owner(std_mesh* m) { flags = (flags & 1u) | (m ? uint32_t(m->table_slot() + 1) << 1 : 0u); }
};

template <class Base>
class std_element : public Base {
 public:
  std_element() = default;
  ~std_element() override;
  std_element(const std_element&) = delete;
  // Member-wise: header, the three per-node arrays and the standard fields.
  std_element& operator=(const std_element&) = default;

  void set_id(int id) override;
  void display(int colour, int option) override;
  void set_next(element* e) override { sf.next = e; }
  void set_prev(element* e) override { sf.prev = e; }
  element* get_next() const override { return sf.next; }
  element* get_prev() const override { return sf.prev; }
  void set_extnum(int n) override { sf.extnum = n; }
  [[nodiscard]] int extnum() const override { return sf.extnum; }
  [[nodiscard]] int get_bcfield_value(int field, double* out, int use_default) const override;
  void set_bcfield_value(int field, double value) override;
  void unset_bcfield_value(int field) override;
  [[nodiscard]] int bcfield_index() const override { return sf.bc_index; }
  std_mesh* mesh() const override { return sf.owner(); }

  std_element_fields sf;
};

using std_node = std_element<base_node>;
using std_bar = std_element<base_bar>;
using std_bar3 = std_element<base_bar3>;
using std_tetra = std_element<base_tetra>;
using std_tetra10 = std_element<base_tetra10>;
using std_hexa = std_element<base_hexa>;
using std_hexa20 = std_element<base_hexa20>;
using std_triangle = std_element<base_triangle>;
using std_triangle6 = std_element<base_triangle6>;
using std_prism = std_element<base_prism>;
using std_prism15 = std_element<base_prism15>;
using std_quad = std_element<base_quad>;
using std_quad8 = std_element<base_quad8>;
using std_pyramid = std_element<base_pyramid>;
using std_quad9 = std_element<base_quad9>;
using std_hexa27 = std_element<base_hexa27>;
using std_prism18 = std_element<base_prism18>;
using std_pyramid14 = std_element<base_pyramid14>;
using std_pyramid13 = std_element<base_pyramid13>;

extern template class std_element<base_node>;
extern template class std_element<base_bar>;
extern template class std_element<base_bar3>;
extern template class std_element<base_tetra>;
extern template class std_element<base_tetra10>;
extern template class std_element<base_hexa>;
extern template class std_element<base_hexa20>;
extern template class std_element<base_triangle>;
extern template class std_element<base_triangle6>;
extern template class std_element<base_prism>;
extern template class std_element<base_prism15>;
extern template class std_element<base_quad>;
extern template class std_element<base_quad8>;
extern template class std_element<base_pyramid>;
extern template class std_element<base_quad9>;
extern template class std_element<base_hexa27>;
extern template class std_element<base_prism18>;
extern template class std_element<base_pyramid14>;
extern template class std_element<base_pyramid13>;

// The standard fields of an element of a std class, reached by its type code without a virtual
// call; null for a code without a class.
std_element_fields* std_fields_of(element* e);
const std_element_fields* std_fields_of(const element* e);

// Display precision used by the display operation: 0 single, 1 double, 2 stored doubles.
extern int std_display_precision;

}  // namespace gridbrick
