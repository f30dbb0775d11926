// Edit marker and triangle lookup.
#include "smoothing/smoother_mesh/edit_services.h"

namespace gridbrick {

// Bits accumulate and none is cleared here: marking 0x2 on an element that holds 0x1 leaves 0x3.
void mark_element(element* e, uint32_t bits) {
  auto* m = static_cast<edit_marker*>(e->find_app_data(APP_DATA_EDIT_MARKER));
  if (m)
    m->flags |= bits;
  else
    e->add_app_data(new edit_marker(bits));
}

uint32_t element_marks(const element* e) {
  auto* m = static_cast<const edit_marker*>(e->find_app_data(APP_DATA_EDIT_MARKER));
  return m ? m->flags : 0u;
}

// Walks the elements at a, so a itself needs no comparison; of several triangles on the same three
// vertices, the first in a's incidence order is returned.
element* find_triangle_of(base_vertex* a, base_vertex* b, base_vertex* c) {
  element* e;
  for (int i = vertex_incidence_first(a, e); e; i = vertex_incidence_next(e, i)) {
    if (e->type() != TRI_3) continue;
    bool hb = false, hc = false;
    for (int k = 0; k < 3; ++k) {
      hb |= e->vert(k) == b;
      hc |= e->vert(k) == c;
    }
    if (hb && hc) return e;
  }
  return nullptr;
}

}  // namespace gridbrick
