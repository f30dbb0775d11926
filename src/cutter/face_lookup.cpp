// Face lookup through the incidence list of one node.
#include "cutter/face_lookup.h"

#include "mesh/element.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {

// Finds the triangle on three given nodes by walking the incidence list of c alone, so the cost
// depends on how many elements meet there; a and b match in either order.
element* find_face(const base_vertex* a, const base_vertex* b, const base_vertex* c) {
  element* e = nullptr;
  for (int i = vertex_incidence_first(c, e); e; i = vertex_incidence_next(e, i)) {
    if (e->type() != TRI_3) continue;
    GB_ASSERT(i >= 0 && i < 3 && e->vert(i) == c);
    const base_vertex* p = e->vert((i + 1) % 3);
    const base_vertex* q = e->vert((i + 2) % 3);
    if ((p == a && q == b) || (p == b && q == a)) return e;
  }
  return nullptr;
}

}  // namespace gridbrick
