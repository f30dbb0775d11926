// The move check of a vertex against its elements.
#include "smoothing/smoother_mesh/vertex_checks.h"

#include <cmath>

#include "mesh/element.h"
#include "quality/hexa_quality.h"
#include "quality/prism_quality.h"
#include "quality/pyramid_quality.h"
#include "quality/tet_quality.h"

namespace gridbrick {

int check_vertex_move(base_vertex* v, const vec3& x, double limit) {
  vec3 here;
  v->get_double(here);
  element* e;
  for (int i = vertex_incidence_first(v, e); e; i = vertex_incidence_next(e, i)) {
    const int t = e->type();
    double q;
    if (t == TETRA_4) {
      vec3 a, b, c;
      e->vert((i + 1) % 4)->get_double(a);
      e->vert((i + 2) % 4)->get_double(b);
      e->vert((i + 3) % 4)->get_double(c);
      vec3 n = (b - a).cross(c - a);
      double s1 = n.dot(x - a), s2 = n.dot(here - a);
      if (!(s1 * s2 > 0)) return 1;
      q = std::fabs(tet_shape_quality4(&a, &b, &c, &x));
    } else if (t == HEXA_8 || t == PENTA_6 || t == PYRA_5) {
      vec3 p[8];
      for (int k = 0; k < e->n_verts(); ++k) {
        if (k == i)
          p[k] = x;
        else
          e->vert(k)->get_double(p[k]);
      }
      q = t == HEXA_8 ? hexa_jacobian_ratio(p) : t == PENTA_6 ? prism_quality(p, -1) : pyramid_quality(p, 0);
    } else {
      continue;
    }
    if (limit > q) return 1;
  }
  return 0;
}

}  // namespace gridbrick
