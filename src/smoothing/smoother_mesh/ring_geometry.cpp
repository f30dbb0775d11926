// Dihedral sums and triangle normals.
#include "smoothing/smoother_mesh/ring_geometry.h"

#include <cmath>

#include "geoprim/coords.h"
#include "mesh/element.h"
#include "mesh/find_edge_neighbors.h"

namespace gridbrick {

// Reads ring[0] through ring[count], so the caller must supply count + 1 vertices, and a closed
// ring must repeat its first vertex at the end. Each angle is unsigned, from 0 to pi, so a fan
// that folds back on itself adds to the sum instead of cancelling.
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
    // A triangle with no area has no plane; taking the cosine as 1 makes its pair add 0 instead of
    // dividing by zero.
    float c = g > 0.0f ? d / g : 1.0f;
    // Rounding can push the quotient just past 1 in size, where acos would return NaN and spoil
    // the whole sum.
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
  // The chain starts one third into the buffer so that it can grow at both ends: at most MAX_TETS
  // steps down to index 0, or up to index 3 * MAX_TETS.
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
    // The edge must join the apex, vert(4), to a base corner. That corner's two base neighbours
    // then become the pyramid's pair in the fan; for corner 0 they are vert(1) and vert(3).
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
  // With n = 2 and one pyramid added in front, first is -1 and last is 2, which gives 3 pairs over
  // 4 vertices.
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

float shell_unit_normal(const element* e, float normal[3]) {
  base_vertex* v[3] = {e->vert(0), e->vert(1), e->vert(2)};
  double n[3];
  const double len = triangle_unit_normal(v, n);
  for (int i = 0; i < 3; ++i) normal[i] = float(n[i]);
  return float(len);
}

double triangle_element_unit_normal(const element* triangle, double normal[3]) {
  base_vertex* v[3] = {triangle->vert(0), triangle->vert(1), triangle->vert(2)};
  return triangle_unit_normal(v, normal);
}

namespace {


// Whether a vertex of x lies in one of the wings of y (touching it away from the edge) or
// inside the wedge between them.
bool inside_wedge(const float e0[3], const float a[3], base_vertex* const x[2], base_vertex* const y[2]) {
  float y0[3], y1[3];
  y[0]->get_single(y0);
  y[1]->get_single(y1);
  const float d0[3] = {y0[0] - e0[0], y0[1] - e0[1], y0[2] - e0[2]};
  const float d1[3] = {y1[0] - e0[0], y1[1] - e0[1], y1[2] - e0[2]};
  float m1[3], m2[3], t1[3], t2[3];
  cross(d0, a, m1);
  cross(d1, a, m2);
  // t1 and t2 are the parts of d0 and d1 perpendicular to the edge, scaled by its squared length,
  // so they point from the edge into each wing. They must be taken before m1 and m2 are flipped,
  // or they could point away.
  cross(a, m1, t1);
  cross(a, m2, t2);
  // Turns each plane normal towards the other wing. With a = (0,0,1), d0 = (1,0,0) and d1 =
  // (0,1,0), m1 goes from (0,-1,0) to (0,1,0) and m2 stays (1,0,0).
  if (dot(d1, m1) < 0.0f)
    for (float& c : m1) c = -c;
  if (dot(t1, m2) < 0.0f)
    for (float& c : m2) c = -c;
  const float mm1 = dot(m1, m1), mm2 = dot(m2, m2);
  for (int k = 0; k < 2; ++k) {
    float p[3];
    x[k]->get_single(p);
    const float w[3] = {p[0] - e0[0], p[1] - e0[1], p[2] - e0[2]};
    const float ww = dot(w, w);
    const float wm1 = dot(w, m1), wm2 = dot(w, m2);
    // Compares the squared sine of the angle between w and the wing's plane with 1e-8, about 1e-4
    // radians, so the test does not depend on mesh size. The t1 condition rejects points on the
    // far side of the edge.
    if (wm1 * wm1 < 1e-8f * mm1 * ww && dot(w, t1) > 0.0f) return true;
    if (wm2 * wm2 < 1e-8f * mm2 * ww && dot(w, t2) > 0.0f) return true;
    // In the example above, w = (1,1,0) gives 1 and 1 and is inside, while (-1,1,0) gives 1 and -1
    // and is not.
    if (wm1 >= 0.0f && wm2 >= 0.0f) return true;
  }
  return false;
}

}  // namespace

int wings_overlap(base_vertex* const edge[2], base_vertex* const pair_x[2], base_vertex* const pair_y[2]) {
  float e0[3], e1[3];
  edge[0]->get_single(e0);
  edge[1]->get_single(e1);
  const float a[3] = {e1[0] - e0[0], e1[1] - e0[1], e1[2] - e0[2]};
  // Both directions are needed: when one wedge lies wholly within the other, only the inner pair's
  // vertices are found inside.
  return inside_wedge(e0, a, pair_x, pair_y) || inside_wedge(e0, a, pair_y, pair_x) ? 1 : 0;
}

bool same_side_of_triangle(base_vertex* const triangle[3], base_vertex* a, base_vertex* b) {
  float t0[3], t1[3], t2[3], pa[3], pb[3];
  triangle[0]->get_single(t0);
  triangle[1]->get_single(t1);
  triangle[2]->get_single(t2);
  a->get_single(pa);
  b->get_single(pb);
  const float u[3] = {t1[0] - t0[0], t1[1] - t0[1], t1[2] - t0[2]};
  const float v[3] = {t2[0] - t0[0], t2[1] - t0[1], t2[2] - t0[2]};
  float n[3];
  cross(u, v, n);
  const float da[3] = {pa[0] - t0[0], pa[1] - t0[1], pa[2] - t0[2]};
  const float db[3] = {pb[0] - t0[0], pb[1] - t0[1], pb[2] - t0[2]};
  // A point in the plane gives a zero product and counts as the same side, as does every point
  // when the triangle is degenerate and n is zero.
  return dot(n, da) * dot(n, db) >= 0.0f;
}

}  // namespace gridbrick
