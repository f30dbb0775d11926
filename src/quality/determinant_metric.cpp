// "Determinant" by element type and the quadratic tetrahedron quality.
#include "quality/determinant_metric.h"

#include "mesh/element_type.h"
#include "quality/det_distortion.h"
#include "quality/determinant_checks.h"
#include "quality/prism_quality.h"
#include "quality/tet_quality.h"

namespace gridbrick {

// Routes an element to the determinant measure of its family and scores ten-node tetrahedra.
// Tetrahedra and prisms answer 0, the other supported families pass on the status of their own
// routine, and an unsupported type gets undefined_quality and 1. The ten-node score combines a
// corner shape quality with the curved determinant and keeps the lower.
int determinant_metric(const vec3* nodes, int type, double* value, diag_context* context) {
  switch (type) {
    case TETRA_4:
    case TETRA_10:
      *value = tetra_det_quality(type, nodes);
      return 0;
    case HEXA_8:
    case HEXA_20:
    case HEXA_27:
    case QUAD_4:
    case QUAD_8:
    case QUAD_9:
      return element_det_ratio(nodes, type, 1.0, value, context);
    case PENTA_6:
    case PENTA_15:
    case PENTA_18:
      *value = prism_triangle_quality(nodes, -1);
      return 0;
    case PYRA_5:
    case PYRA_14:
    case PYRA_13:
      return gauss_point_det_metric(type, nodes, value);
    default:
      *value = undefined_quality;
      return 1;
  }
}

double tet_corner_det(int type, const vec3* nodes) {
  vec3 copy[10];
  const int count = type == TETRA_4 ? 4 : 10;
  for (int k = 0; k < count; ++k) copy[k] = nodes[k];
  return tetra_det_quality(type, copy);
}

double tet10_quality(const vec3* nodes) {
  const double a = tet_shape_quality4(&nodes[0], &nodes[1], &nodes[2], &nodes[3]);
  const double b = tet_corner_det(TETRA_10, nodes);
  // The branches meet at 0.1 when b is 0, and neither divisor can reach 0. b = 0.1 gives 0.1 +
  // 0.55 * 0.9 = 0.595, b = -1 gives 0.05.
  const double c = b > 0.0 ? 0.1 + (1.1 * b / (b + 0.1)) * 0.9 : 0.1 / (1.0 - b);
  return a > c ? c : a;
}

int tet10_metric(const vec3* nodes, double* value) {
  vec3 copy[10];
  for (int k = 0; k < 10; ++k) copy[k] = nodes[k];
  *value = tet10_quality(copy);
  return 0;
}

}  // namespace gridbrick
