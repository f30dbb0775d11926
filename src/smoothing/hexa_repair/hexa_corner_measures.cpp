// Corner measures of bit-coded hexahedra.
#include "smoothing/hexa_repair/hexa_corner_measures.h"

#include <cmath>

#include "quality/hexa_quality.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {

const int hexa_corner_parity[8] = {1, -1, -1, 1, -1, 1, 1, -1};

double hexa_corner_det(const vec3 p[8], int corner) {
  const vec3 e0 = p[corner ^ 1] - p[corner], e1 = p[corner ^ 2] - p[corner], e2 = p[corner ^ 4] - p[corner];
  if (hexa_corner_parity[corner] > 0) return e0.cross(e1).dot(e2);
  return e1.cross(e0).dot(e2);
}

namespace {

void single_positions(const element* e, vec3f out[8]) {
  for (int i = 0; i < 8; ++i) e->vert(i)->get_single(out[i]);
}

}  // namespace

float hexa_corner_ratio(const element* hexa, int corner) {
  vec3f p[8];
  single_positions(hexa, p);
  return hexa_corner_jacobian_ratio_f(p, corner);
}

float hexa_points_ratio_f(const vec3f p[8]) { return hexa_jacobian_ratio_f(p); }

void hexa_face_nodes(base_vertex* const nodes[8], int dim, int hi, base_vertex* out[4]) {
  GB_ASSERT(dim >= 0 && dim < 3 && hi >= 0 && hi < 2);
  const int a = (dim + 1) % 3, b = (dim + 2) % 3;
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i) out[2 * j + i] = nodes[(hi << dim) | (i << a) | (j << b)];
}

void hexa_element_face_nodes(const element* hexa, int dim, int hi, base_vertex* out[4]) {
  GB_ASSERT(dim >= 0 && dim < 3 && hi >= 0 && hi < 2);
  base_vertex* nodes[8];
  for (int i = 0; i < 8; ++i) nodes[i] = hexa->vert(i);
  hexa_face_nodes(nodes, dim, hi, out);
}

}  // namespace gridbrick
