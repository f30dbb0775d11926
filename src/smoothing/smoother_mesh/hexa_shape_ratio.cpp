// Corner aspect measures of hexahedra (corner c's neighbours along the axes are c ^ 1, c ^ 2, c ^ 4).
#include "smoothing/smoother_mesh/hexa_shape_ratio.h"

#include <cmath>

#include "mesh/element.h"

namespace gridbrick {

// Each term is the squared cosine between one edge and the normal of the other two. With edges
// (1,0,0), (0,1,0) and (1,0,1) the third edge gives 1 / (1 * 2) = 0.5. Squaring drops the sign, so
// a corner and its mirror image rate the same.
float hexa_corner_aspect_sq(const vec3f points[8], int c) {
  float best = 1.0f;
  const float* pc = points[c];
  for (int d = 0; d < 3; ++d) {
    const float* pa = points[c ^ (1 << d)];
    // The three axes rotate with d: at corner 5 and d = 0 the face edges run to corners 4 and 7
    // and the third edge to corner 1.
    const float* pb = points[c ^ (1 << ((d + 1) % 3))];
    const float* pe = points[c ^ (1 << ((d + 2) % 3))];
    float a[3] = {pa[0] - pc[0], pa[1] - pc[1], pa[2] - pc[2]};
    float b[3] = {pb[0] - pc[0], pb[1] - pc[1], pb[2] - pc[2]};
    float e[3] = {pe[0] - pc[0], pe[1] - pc[1], pe[2] - pc[2]};
    float n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    float nn = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
    float ee = e[0] * e[0] + e[1] * e[1] + e[2] * e[2];
    // A zero edge or two parallel ones would make the division below 0 / 0.
    if (nn == 0.0f || ee == 0.0f) return 0.0f;
    float ne = n[0] * e[0] + n[1] * e[1] + n[2] * e[2];
    float term = ne * ne / (nn * ee);
    if (term < best) best = term;
  }
  return best;
}

float hexa_aspect_of_points(const vec3f points[8], int corner) {
  if (corner >= 0) return std::sqrt(hexa_corner_aspect_sq(points, corner));
  // Squares keep the order of the values, so one root at the end is enough.
  float best = 1.0f;
  for (int c = 0; c < 8; ++c) {
    float v = hexa_corner_aspect_sq(points, c);
    if (v < best) best = v;
  }
  return std::sqrt(best);
}

float hexa_aspect(const element* hexa, int corner) {
  vec3f p[8];
  for (int i = 0; i < 8; ++i) {
    base_vertex* v = hexa->vert(i);
    if (!v) return 0.0f;
    v->get_single(p[i]);
  }
  return hexa_aspect_of_points(p, corner);
}

}  // namespace gridbrick
