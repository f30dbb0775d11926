// Dihedral sums and triangle normals.
#include "smoothing/smoother_mesh/ring_geometry.h"

#include <cmath>

#include "mesh/element.h"
#include "mesh/find_edge_neighbors.h"

namespace gridbrick {

float ring_dihedral_sum(base_vertex* e1, base_vertex* e2, int count, base_vertex* const* ring) {
  if (count < 1) return 0.0f;
  float p1[3], p2[3];
  e1->get_single(p1);
  e2->get_single(p2);
  float e[3] = {p2[0] - p1[0], p2[1] - p1[1], p2[2] - p1[2]};
  float sum = 0.0f;
  float nq[3], nr[3];
  for (int k = 0; k < count; ++k) {
    float q[3], r[3];
    ring[k]->get_single(q);
    ring[k + 1]->get_single(r);
    float dq[3] = {q[0] - p1[0], q[1] - p1[1], q[2] - p1[2]};
    float dr[3] = {r[0] - p1[0], r[1] - p1[1], r[2] - p1[2]};
    cross(dq, e, nq);
    cross(dr, e, nr);
    float d = nq[0] * nr[0] + nq[1] * nr[1] + nq[2] * nr[2];
    float g = std::sqrt((nq[0] * nq[0] + nq[1] * nq[1] + nq[2] * nq[2]) * (nr[0] * nr[0] + nr[1] * nr[1] + nr[2] * nr[2]));
    float c = g > 0.0f ? d / g : 1.0f;
    if (c > 1.0f) c = 1.0f;
    if (c < -1.0f) c = -1.0f;
    sum += std::acos(c);
  }
  return sum;
}

float edge_dihedral_sum(base_vertex* e1, base_vertex* e2, int* not_loop) {
  constexpr float kPi = 3.14159265358979f;
  if (not_loop) *not_loop = 0;
  element* tets[MAX_TETS];
  element* others[MAX_TETS];
  // Room for the open fan's vertices and for a pyramid vertex per other element at either end.
  base_vertex* buffer[3 * MAX_TETS + 1];
  base_vertex** chain = buffer + MAX_TETS;
  int n_others = 0, open = 0, error = 0;
  const int n = find_edge_neighbors(e1, e2, MAX_TETS, tets, chain, &n_others, others, &open, &error);
  if (error || open == 2) {
    if (not_loop) *not_loop = 1;
    return 3 * kPi;
  }
  if (n == 0 || open == 0) return 2 * kPi;
  int first = 0, last = n;  // chain[first .. last]
  for (int k = 0; k < n_others; ++k) {
    element* e = others[k];
    const int t = e->type();
    if (t == BAR_2 || t == TRI_3) continue;
    if (t != PYRA_5) return 3 * kPi;
    base_vertex* other = e->vert(4) == e1 ? e2 : e->vert(4) == e2 ? e1 : nullptr;
    if (!other) return 3 * kPi;
    int c = 0;
    while (c < 4 && e->vert(c) != other) ++c;
    if (c == 4) return 3 * kPi;
    base_vertex* r = e->vert((c + 1) % 4);
    base_vertex* s = e->vert((c + 3) % 4);
    if (chain[first] == r)
      chain[--first] = s;
    else if (chain[first] == s)
      chain[--first] = r;
    else if (chain[last] == r)
      chain[++last] = s;
    else if (chain[last] == s)
      chain[++last] = r;
    else
      return 3 * kPi;
  }
  return ring_dihedral_sum(e1, e2, last - first, chain + first);
}

double triangle_unit_normal(base_vertex* const v[3], double normal[3]) {
  vec3 p0, p1, p2;
  v[0]->get_double(p0);
  v[1]->get_double(p1);
  v[2]->get_double(p2);
  vec3 n = (p1 - p0).cross(p2 - p0);
  double len = n.length();
  for (int i = 0; i < 3; ++i) normal[i] = len > 0.0 ? n[i] / len : 0.0;
  return len;
}

}  // namespace gridbrick
