// Volume element creation in an unstructured mesh.
#include "cartesian/convert/volume_elements.h"

#include "cartesian/convert/convert_to_uns.h"
#include "mesh/element_type.h"
#include "mesh/unstruct_mesh.h"
#include "mesh/orient.h"
#include "quality/quad_face_quality.h"
#include "smoothing/hexa_repair/repair_elements.h"
#include "utils/gridbrick_error.h"
#include "utils/messages.h"

namespace gridbrick {

// The corners are copied into v and turned there, and the caller's array is written only after the
// element exists. Every null return therefore leaves vertices in the order it was given.
element* create_volume_element(unstruct_mesh& uns, int n, base_vertex** vertices, int family, int orient) {
  if (n == 7) return nullptr;
  if (n < 4 || n > 8) {
    message_printer()("Complex configuration for 3d element\n");
    return nullptr;
  }
  vec3 p[8];
  base_vertex* v[8];
  // The positions serve only the turn: corners given turned are not read.
  for (int i = 0; i < n; ++i) {
    v[i] = vertices[i];
    if (orient) v[i]->get_double(p[i]);
  }
  int type;
  switch (n) {
    case 4:
      if (orient) orient_tetra_nodes(p, v);
      type = TETRA_4;
      break;
    case 5:
      // Unlike the other shapes, the pyramid is turned without p: the call gets only the vertices
      // and the quad quality function.
      if (orient) orient_pyramid_nodes(v, &quad_face_quality);
      type = PYRA_5;
      break;
    case 6:
      if (orient) orient_prism_nodes(p, v);
      type = PENTA_6;
      break;
    case 8:
      if (orient) orient_hexa_nodes(p, v);
      type = HEXA_8;
      break;
    default:
      message_printer()("Complex configuration for 3d element\n");
      return nullptr;
  }
  element* e = uns.new_element(type);
  if (!e) return nullptr;
  // The number is taken after the null check, so a failed allocation uses none up.
  e->connect(v, next_element_number(uns), family);
  e->set_mark(0);
  // Hands the turned order back, so the caller's array matches the corners the element was
  // connected with.
  for (int i = 0; i < n; ++i) vertices[i] = v[i];
  return e;
}

}  // namespace gridbrick
