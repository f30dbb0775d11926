// The standard element classes: undoable id changes, display, boundary-condition values through
// the owner's field table, the per-type access to the standard fields and the element blocks.
#include "mesh/std_elements.h"

#include <new>
#include <type_traits>

#include "mesh/element_draw.h"
#include "mesh/mesh_journal.h"
#include "mesh/std_mesh_internal.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {

// Implements the behaviour shared by the standard element classes and the typed handling of raw
// element memory. The virtual methods work on the sf fields: the owner is looked up through the
// flag word, and boundary-condition values live in the owner's table under the element's own
// index. The functions that know only a type code go through one switch, which passes a typed null
// pointer to a generic lambda, so that sizes, constructors, destructors and copies match the
// concrete class. Blocks are allocated raw first and their objects constructed in place
// afterwards.
int std_display_precision = 0;

// Clearing the flag word also drops the owner slot, so from here on mesh() answers null for this
// element. The base class destructor runs after this body and sees number -1.
template <class Base>
std_element<Base>::~std_element() {
  this->number_ = -1;
  sf.next = nullptr;
  sf.prev = nullptr;
  sf.extnum = 0;
  sf.flags = 0;
}

// The change is recorded before the base class stores the new id, so the journal can still read
// the old one from the element.
template <class Base>
void std_element<Base>::set_id(int id) {
  if (const mesh_journal_ops* j = mesh_journal_recording())
    if (j->record_change_id) j->record_change_id(sf.owner(), this, id);
  Base::set_id(id);
}

// Gathers the node positions as floats and hands them to draw_element. Nothing is drawn for an
// element without nodes or with a null first node, for a NODE whose vertex has external number 0,
// or for a precision outside 0 to 2; precisions 1 and 2 take the same path here.
template <class Base>
void std_element<Base>::display(int colour, int option) {
  int n = this->n_verts();
  if (n <= 0 || !this->vert(0)) return;
  if (this->type() == NODE && this->vert(0)->extnum() == 0) return;
  int precision = std_display_precision;
  if (precision < 0 || precision > 2) return;
  float pos[3 * MAX_ELEMENT_NODES];
  for (int i = 0; i < n; ++i) {
    base_vertex* v = this->vert(i);
    if (precision == 0) {
      v->get_single(pos + 3 * i);
    } else {
      vec3 p;
      v->get_double(p);
      p.to_float(pos + 3 * i);
    }
  }
  auto swap_node = [&pos](int a, int b) {
    for (int k = 0; k < 3; ++k) {
      float t = pos[3 * a + k];
      pos[3 * a + k] = pos[3 * b + k];
      pos[3 * b + k] = t;
    }
  };
  // Corners are stored bit-coded (0, 1, 2, 3 at x + 2y); swapping the last two of each face gives
  // the cyclic order 0, 1, 3, 2 for drawing.
  switch (this->type()) {
    case QUAD_4:
    case QUAD_8:
    case QUAD_9:
      swap_node(2, 3);
      break;
    case HEXA_8:
    case HEXA_20:
    case HEXA_27:
      swap_node(2, 3);
      swap_node(6, 7);
      break;
    default:
      break;
  }
  int c = colour == -1 ? this->id() : colour;
  (void)c;  // the empty graphics layer takes no colour
  draw_element(this->type(), pos, option);
}

// Answers 0 when the element has no owner. An element that never had a value set passes index -1
// to the table.
template <class Base>
int std_element<Base>::get_bcfield_value(int field, double* out, int use_default) const {
  std_mesh* m = sf.owner();
  if (!m) return 0;
  return m->bcfields().get_value(sf.bc_index, field, out, use_default);
}

// The element takes an index in the owner's table only at its first value, so elements without
// boundary conditions use no entry. Requires an owner and a field below the table's field count.
template <class Base>
void std_element<Base>::set_bcfield_value(int field, double value) {
  std_mesh* m = sf.owner();
  GB_ASSERT(m != nullptr);
  GB_ASSERT(field < m->bcfields().n_fields());
  if (sf.bc_index == -1) sf.bc_index = m->bcfields().next_index();
  m->bcfields().set_value(sf.bc_index, field, value);
}

// Does nothing when no value was ever set or the owner is gone. The index is kept, so a later set
// reuses the same entry.
template <class Base>
void std_element<Base>::unset_bcfield_value(int field) {
  if (sf.bc_index == -1) return;
  std_mesh* m = sf.owner();
  if (!m) return;
  m->bcfields().remove_value(sf.bc_index, field);
}

template class std_element<base_node>;
template class std_element<base_bar>;
template class std_element<base_bar3>;
template class std_element<base_tetra>;
template class std_element<base_tetra10>;
template class std_element<base_hexa>;
template class std_element<base_hexa20>;
template class std_element<base_triangle>;
template class std_element<base_triangle6>;
template class std_element<base_prism>;
template class std_element<base_prism15>;
template class std_element<base_quad>;
template class std_element<base_quad8>;
template class std_element<base_pyramid>;
template class std_element<base_quad9>;
template class std_element<base_hexa27>;
template class std_element<base_prism18>;
template class std_element<base_pyramid14>;
template class std_element<base_pyramid13>;

// Calls f with a null pointer of the type's std class; false for a code without a class.
template <class F>
static bool with_std_class(int type, F&& f) {
  switch (type) {
    case NODE: f(static_cast<std_node*>(nullptr)); return true;
    case BAR_2: f(static_cast<std_bar*>(nullptr)); return true;
    case BAR_3: f(static_cast<std_bar3*>(nullptr)); return true;
    case TETRA_4: f(static_cast<std_tetra*>(nullptr)); return true;
    case TETRA_10: f(static_cast<std_tetra10*>(nullptr)); return true;
    case HEXA_8: f(static_cast<std_hexa*>(nullptr)); return true;
    case HEXA_20: f(static_cast<std_hexa20*>(nullptr)); return true;
    case TRI_3: f(static_cast<std_triangle*>(nullptr)); return true;
    case TRI_6: f(static_cast<std_triangle6*>(nullptr)); return true;
    case PENTA_6: f(static_cast<std_prism*>(nullptr)); return true;
    case PENTA_15: f(static_cast<std_prism15*>(nullptr)); return true;
    case QUAD_4: f(static_cast<std_quad*>(nullptr)); return true;
    case QUAD_8: f(static_cast<std_quad8*>(nullptr)); return true;
    case PYRA_5: f(static_cast<std_pyramid*>(nullptr)); return true;
    case QUAD_9: f(static_cast<std_quad9*>(nullptr)); return true;
    case HEXA_27: f(static_cast<std_hexa27*>(nullptr)); return true;
    case PENTA_18: f(static_cast<std_prism18*>(nullptr)); return true;
    case PYRA_14: f(static_cast<std_pyramid14*>(nullptr)); return true;
    case PYRA_13: f(static_cast<std_pyramid13*>(nullptr)); return true;
    default: return false;
  }
}

// Each std class inherits from a different base, so sf has to be reached through the concrete
// class; the static_cast relies on type() naming the class the object was really built as.
std_element_fields* std_fields_of(element* e) {
  std_element_fields* out = nullptr;
  with_std_class(e->type(), [&](auto* tag) {
    using C = std::remove_pointer_t<decltype(tag)>;
    out = &static_cast<C*>(e)->sf;
  });
  return out;
}

const std_element_fields* std_fields_of(const element* e) { return std_fields_of(const_cast<element*>(e)); }

// Only sizeof is applied to the null tag, which does not evaluate it. A code without a class gives
// 0, which alloc_element_slots treats as a refusal.
std::size_t std_mesh::element_size(int type) {
  std::size_t size = 0;
  with_std_class(type, [&](auto* tag) { size = sizeof(*tag); });
  return size;
}

// Returns raw memory without objects; null for an unknown type, a count of zero or less, or a
// failed allocation.
void* alloc_element_slots(int type, int n) {
  std::size_t size = std_mesh::element_size(type);
  if (size == 0 || n <= 0) return nullptr;
  std::size_t bytes = size * std::size_t(n);
  // For these volume types the block is reserved as the spare first, and the allocation below then
  // takes that same block, since the sizes are equal. Reserving also frees a spare left over from
  // earlier.
  if (type == TETRA_4 || type == HEXA_8 || type == PENTA_6 || type == PYRA_5)
    if (!std_mesh_reserve(bytes)) return nullptr;
  return std_mesh_alloc(bytes);
}

// Builds the objects in place in memory from alloc_element_slots. Slots that already hold an
// object must not be passed, as its destructor would not run.
void construct_element_slots(int type, void* block, int n) {
  with_std_class(type, [&](auto* tag) {
    using C = std::remove_pointer_t<decltype(tag)>;
    C* objects = static_cast<C*>(block);
    for (int i = 0; i < n; ++i) ::new (&objects[i]) C();
  });
}

// Allocates and constructs all n elements, so the block may be handed to destroy_element_block
// with the same n.
void* alloc_element_block(int type, int n) {
  void* block = alloc_element_slots(type, n);
  if (block) construct_element_slots(type, block, n);
  return block;
}

// Destroys the first n objects of an element array (each runs the element-deletion hooks) and frees it.
void destroy_element_block(int type, void* block, int n) {
  // The count must cover just the constructed slots: the rest of the block is raw memory, and the
  // type must be the one the block was made for.
  if (!block) return;
  with_std_class(type, [&](auto* tag) {
    using C = std::remove_pointer_t<decltype(tag)>;
    C* objects = static_cast<C*>(block);
    for (int i = 0; i < n; ++i) objects[i].~C();
  });
  std_mesh_dealloc(block);
}

// Member-wise copy of one std element onto another of the same type.
void copy_std_element(element* dst, const element* src) {
  GB_ASSERT(dst->type() == src->type());
  with_std_class(src->type(), [&](auto* tag) {
    using C = std::remove_pointer_t<decltype(tag)>;
    *static_cast<C*>(dst) = *static_cast<const C*>(src);
  });
}

}  // namespace gridbrick
