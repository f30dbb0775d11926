// The exact soundness test of a volume element.
#include "smoothing/smoother_mesh/sound_element.h"

#include <utility>

#include "mesh/element.h"
#include "mesh/element_facts.h"
#include "mesh/element_type.h"
#include "quality/mesh_audit.h"

namespace gridbrick {

bool element_is_sound_with(const element* e, const base_vertex* moved, const base_vertex* also_moved,
                           const vec3& at) {
  const int kind = e->type();
  if (element_linear_volume_nodes(kind) == 0) return true;
  const int n = e->n_verts();
  vec3 p[8];
  for (int k = 0; k < n; ++k) {
    const base_vertex* v = e->vert(k);
    if (!v) return false;
    if (v == moved || (also_moved && v == also_moved))
      p[k] = at;
    else
      v->get_double(p[k]);
  }
  // The store keeps a hexahedron's corners bit-coded; the test takes them in file order.
  if (kind == HEXA_8) {
    std::swap(p[2], p[3]);
    std::swap(p[6], p[7]);
  }
  bool corners_positive = false;
  const double v6 = element_volume6(p, kind, &corners_positive);
  return corners_positive && v6 > 0;
}

bool element_is_sound(const element* e) { return element_is_sound_with(e, nullptr, nullptr, vec3()); }

}  // namespace gridbrick
