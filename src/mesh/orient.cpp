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

void order_quad_corners(base_vertex* corners[4]) {
  vec3 p[4];
  for (int i = 0; i < 4; ++i) corners[i]->get_double(p[i]);
  const vec3 e1 = p[1] - p[0], e2 = p[2] - p[0], e3 = p[3] - p[0];
  // Corners already in order (the second diagonal pair on either side of the first) stay; the
  // second test only sorts an order the first found crossed.
  if (e1.cross(e3).dot(e3.cross(e2)) >= 0.0) return;
  std::swap(corners[2], corners[3]);
  if (e1.cross(e2).dot(e2.cross(e3)) < 0.0) std::swap(corners[1], corners[3]);
}

void orient_pyramid_nodes(base_vertex* nodes[5], quad_quality_fn quad_quality) {
  base_vertex* best[5] = {};
  double best_quality = -3.4028234663852886e38;
  for (int r = 0; r < 5; ++r) {
    // Candidate r puts node r at the apex and the four others, reordered, under it.
    base_vertex* rotation[5];
    for (int j = 0; j < 5; ++j) rotation[j] = nodes[(r + 1 + j) % 5];
    order_quad_corners(rotation);
    vec3 q[4];
    for (int i = 0; i < 4; ++i) rotation[i]->get_double(q[i]);
    const double quality = quad_quality(q);
    // The first candidate always counts, so a base is chosen even from NaN positions.
    if (r == 0 || quality > best_quality) {
      best_quality = quality;
      for (int j = 0; j < 5; ++j) best[j] = rotation[j];
    }
  }
  // Bit-coded base to cyclic order, then turn the base towards the apex.
  std::swap(best[2], best[3]);
  vec3 p[5];
  for (int i = 0; i < 5; ++i) best[i]->get_double(p[i]);
  if (tetra_volume6(p[0], p[1], p[2], p[4]) < 0.0) std::swap(best[0], best[2]);
  for (int i = 0; i < 5; ++i) nodes[i] = best[i];
}

}  // namespace gridbrick
