// Node orders of new volume elements.
#include "mesh/orient.h"

#include <utility>

#include "mesh/element.h"

namespace gridbrick {

double tetra_volume6(const vec3& a, const vec3& b, const vec3& c, const vec3& d) {
  const double u[3] = {b.pt[0] - a.pt[0], b.pt[1] - a.pt[1], b.pt[2] - a.pt[2]};
  const double v[3] = {c.pt[0] - a.pt[0], c.pt[1] - a.pt[1], c.pt[2] - a.pt[2]};
  const double w[3] = {d.pt[0] - a.pt[0], d.pt[1] - a.pt[1], d.pt[2] - a.pt[2]};
  return (u[1] * v[2] - u[2] * v[1]) * w[0] + (u[2] * v[0] - u[0] * v[2]) * w[1] + (u[0] * v[1] - u[1] * v[0]) * w[2];
}

namespace {

template <class P, class V>
void swap_nodes(P* points, V* nodes, int i, int j) {
  if (points) std::swap(points[i], points[j]);
  std::swap(nodes[i], nodes[j]);
}

}  // namespace

void orient_hexa_nodes(vec3 points[8], base_vertex* nodes[8]) {
  if (tetra_volume6(points[0], points[1], points[2], points[4]) >= 0.0) return;
  swap_nodes(points, nodes, 0, 3);
  swap_nodes(points, nodes, 4, 7);
}

void orient_prism_nodes(vec3 points[6], base_vertex* nodes[6]) {
  if (tetra_volume6(points[0], points[1], points[2], points[3]) >= 0.0) return;
  swap_nodes(points, nodes, 0, 1);
  swap_nodes(points, nodes, 3, 4);
}

void orient_tetra_nodes(vec3 points[4], base_vertex* nodes[4]) {
  if (tetra_volume6(points[0], points[1], points[2], points[3]) >= 0.0) return;
  swap_nodes(points, nodes, 0, 1);
}

void orient_pyramid_nodes(base_vertex* nodes[5], quad_quality_fn quad_quality) {
  vec3 p[5];
  for (int i = 0; i < 5; ++i) nodes[i]->get_double(p[i]);
  int best_rotation = 0;
  double best = 0.0;
  for (int r = 0; r < 5; ++r) {
    vec3 q[4];
    for (int i = 0; i < 4; ++i) q[i] = p[(i + r) % 5];
    const double quality = quad_quality(q);
    if (r == 0 || quality > best) {
      best = quality;
      best_rotation = r;
    }
  }
  base_vertex* v[5];
  vec3 w[5];
  for (int i = 0; i < 5; ++i) {
    v[i] = nodes[(i + best_rotation) % 5];
    w[i] = p[(i + best_rotation) % 5];
  }
  // The four base nodes came in tensor order; the element keeps them round the face.
  std::swap(v[2], v[3]);
  std::swap(w[2], w[3]);
  const double volume = tetra_volume6(w[0], w[1], w[2], w[4]) + tetra_volume6(w[0], w[2], w[3], w[4]);
  if (volume < 0.0) {
    std::swap(v[0], v[2]);
  }
  for (int i = 0; i < 5; ++i) nodes[i] = v[i];
}

}  // namespace gridbrick
