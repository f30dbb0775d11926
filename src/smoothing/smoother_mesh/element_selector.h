// element_selector: how the smoothers and local edits may treat each element (0 freeze, 1 float,
// 2 smooth, 3 "unset" as a default), from a default mode, one mode per type code, one per family
// an optional explicit list of elements, and vertices that stay where they are whatever the modes
// of their elements say.
#pragma once

#include <cstdint>
#include <vector>

#include "mesh/element_type.h"

namespace gridbrick {

class base_vertex;
class element;

class element_selector {
 public:
  element_selector();
  ~element_selector();
  element_selector(const element_selector&) = delete;
  element_selector& operator=(const element_selector& other);

  void reset();
  int mode(const element* e) const;
  int type_mode(int type) const;
  void smooth_type(int type);
  void float_type(int type);
  void freeze_type(int type);
  // Negative indices are ignored.
  void freeze_family(int family);
  void grow_families(int index);
  void set_listed(int count, element* const* elements);
  // The elements in the order they were set; null outside 0..n_listed-1.
  element* listed_element(int i) const;
  int n_listed() const { return n_listed_; }
  bool is_listed(const element* e) const;

  // Vertices that no smoother moves and no edit removes, whatever their elements' modes: the nodes
  // that tie a level step's finer faces to the coarse face they cover must keep the coarse face's
  // shape. Added to those already held.
  void freeze_vertices(const base_vertex* const* vertices, int count);
  bool vertex_frozen(const base_vertex* v) const;
  int n_frozen_vertices() const { return int(frozen_vertices_.size()); }

  int family_max() const { return family_max_; }
  int family_mode(int family) const { return family >= 0 && family <= family_max_ ? family_modes_[family] : -1; }
  int default_mode = 2;
  int families_flag = 0;

 private:
  int32_t family_max_ = -1;
  int8_t* family_modes_ = nullptr;
  int8_t type_modes_[N_ELEMENT_TYPES] = {};
  int32_t n_listed_ = 0;
  int32_t list_capacity_ = 0;
  // In the order set (what listed_element answers) and, beside it, sorted by a key that does not
  // depend on where the elements live (type, number, then set order) for the membership test.
  element** listed_ = nullptr;
  element** sorted_ = nullptr;
  // Sorted by address for the membership test alone: no answer depends on the order.
  std::vector<const base_vertex*> frozen_vertices_;
};

// The mode of an element under a possibly missing selector (2 without one).
inline int selector_mode(const element_selector* s, const element* e) { return s ? s->mode(e) : 2; }
inline int selector_type_mode(const element_selector* s, int type) { return s ? s->type_mode(type) : 2; }
inline int selector_n_listed(const element_selector* s) { return s ? s->n_listed() : 0; }
inline bool selector_vertex_frozen(const element_selector* s, const base_vertex* v) {
  return s && s->n_frozen_vertices() > 0 && s->vertex_frozen(v);
}

}  // namespace gridbrick
