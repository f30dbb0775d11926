// Small services the edits share: the edit marker that flags elements an edit made, and the
// lookup of the triangle on three vertices.
#pragma once

#include <cstdint>

#include "mesh/element.h"

namespace gridbrick {

// The flag word of an element; bit 0: made by an edge collapse that was asked to mark.
struct edit_marker : app_data {
  uint32_t flags;
  explicit edit_marker(uint32_t value) : app_data(APP_DATA_EDIT_MARKER), flags(value) {}
};

inline constexpr uint32_t EDIT_MARK_COLLAPSE = 0x1;

// Sets the bits on the element's marker, made with exactly those bits when it has none.
void mark_element(element* e, uint32_t bits);
// The element's marker bits, 0 without a marker.
uint32_t element_marks(const element* e);

// The TRI_3 whose nodes are a, b and c in any order, or null.
element* find_triangle_of(base_vertex* a, base_vertex* b, base_vertex* c);

}  // namespace gridbrick
