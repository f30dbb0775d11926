// The corner-determinant optimiser of one vertex.
#include "smoothing/smooth/corner_det_optimiser.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "mesh/element_type.h"
#include "smoothing/hexa_repair/hexa_corner_measures.h"
#include "smoothing/optimiser/max_line.h"
#include "smoothing/smooth/hexa_smoothing.h"

namespace gridbrick {

namespace {

// What one call works on: for each hexahedron around the vertex, the vertex's corner number in it
// and a copy of its eight corner positions. Trial positions are tried on the copies, so the mesh
// is not moved by a search. origin and step must be set before line_det is used.
struct vertex_hexas {
  int n = 0;
  element* hexa[max_smoothing_hexas];
  int corner[max_smoothing_hexas];
  vec3 points[max_smoothing_hexas][8];
  vec3 origin, step;
};

// Puts p in the vertex's slot, measures, then puts the old point back, so one trial cannot leak
// into the next. For that reason s cannot be const.
double det_at(vertex_hexas& s, int h, const vec3& p) {
  vec3* q = s.points[h];
  const vec3 kept = q[s.corner[h]];
  q[s.corner[h]] = p;
  const double d = hexa_corner_det(q, s.corner[h]);
  q[s.corner[h]] = kept;
  return d;
}

double line_det(int index, double t, void* user) {
  vertex_hexas& s = *static_cast<vertex_hexas*>(user);
  return det_at(s, index, s.origin + s.step * t);
}

double smallest_det(vertex_hexas& s, const vec3& p) {
  double best = DBL_MAX;
  for (int h = 0; h < s.n; ++h) best = std::min(best, det_at(s, h, p));
  return best;
}

}  // namespace

// On 0 the outputs may be partly written: P and *start are set before most of the refusals, *end
// only after the line search. Use them only when the result is 1.
int optimize_vertex_corner_dets(base_vertex* v, vec3& P, double* start, double* end) {
  vertex_hexas s;
  element* e;
  for (int c = vertex_incidence_first(v, e); e; c = vertex_incidence_next(e, c)) {
    if (e->type() != HEXA_8) continue;
    if (s.n == max_smoothing_hexas) return 0;
    s.hexa[s.n] = e;
    s.corner[s.n] = c;
    for (int k = 0; k < 8; ++k) e->vert(k)->get_double(s.points[s.n][k]);
    ++s.n;
  }
  if (s.n == 0) return 0;
  v->get_double(P);
  // The determinants are kept here for the call, not attached to the hexahedra.
  double dets[max_smoothing_hexas];
  double smallest = DBL_MAX;
  for (int h = 0; h < s.n; ++h) {
    dets[h] = det_at(s, h, P);
    smallest = std::min(smallest, dets[h]);
  }
  *start = smallest;
  vec3f gradients[max_smoothing_hexas];
  int count = 0;
  double hmin = DBL_MAX;
  for (int h = 0; h < s.n; ++h) {
    // Only corners within 5 percent of the worst one steer the direction. A smallest of 2 admits
    // values up to 2.1, a smallest of -2 up to -1.9; fabs keeps the band above the minimum for
    // negative values.
    if (dets[h] > smallest + 0.05 * std::fabs(smallest)) continue;
    const int c = s.corner[h];
    const vec3 a = s.points[h][c ^ 1], b = s.points[h][c ^ 2], w = s.points[h][c ^ 4];
    // The height of P over the plane through its three edge neighbours in this hexahedron. It sets
    // the length of the difference step below, so a zero height ends the call: del would be 0 and
    // the division meaningless.
    vec3 normal = (b - a).cross(w - a);
    const double area = normal.length();
    const double height = area > 0.0 ? std::fabs((P - a).dot(normal)) / area : 0.0;
    if (height == 0.0) return 0;
    hmin = std::min(hmin, height);
    // A forward difference along each axis, with a step of one hundredth of the height so that it
    // scales with the hexahedron.
    const double del = 0.01 * height;
    vec3f g;
    for (int k = 0; k < 3; ++k) {
      vec3 q = P;
      q.pt[k] += del;
      g[k] = float((det_at(s, h, q) - dets[h]) / del);
    }
    // Written as a negated range so that a NaN is skipped as well as a zero or overflowing
    // gradient. The other corners can still give a direction.
    const float l2 = g[0] * g[0] + g[1] * g[1] + g[2] * g[2];
    if (!(l2 > 0.0f && l2 < FLT_MAX)) continue;
    for (int k = 0; k < 3; ++k) gradients[count][k] = g[k];
    ++count;
  }
  if (count == 0) return 0;
  float d[3];
  if (!combine_vertex_gradients(v, count, gradients, float(hmin), d)) return 0;
  s.origin = P;
  s.step = vec3(d[0], d[1], d[2]);
  double y0 = 0.0, best = 0.0;
  const double t = max_line(0.0, 1.0, &y0, &best, 0.001, 0, s.n, line_det, &s);
  // An optimum at either end of the interval is refused; only a step strictly inside it is used.
  if (t <= 0.0 || t >= 1.0) return 0;
  vec3 next = P + s.step * t;
  if (v->dim() == 1 || v->dim() == 2) {
    // The projection works in single precision. Its result replaces next only if it moved the
    // point; otherwise the double-precision position is kept instead of its rounded copy.
    const float f0[3] = {float(next.pt[0]), float(next.pt[1]), float(next.pt[2])};
    float f[3] = {f0[0], f0[1], f0[2]};
    project_to_vertex_entity(v, f);
    if (f[0] != f0[0] || f[1] != f0[1] || f[2] != f0[2]) next = vec3(f[0], f[1], f[2]);
  }
  *end = smallest_det(s, next);
  if (*end < *start) return 0;
  P = next;
  return 1;
}

void optimize_vertex_cb(base_vertex* v, void*) {
  if ((v->dim() != 2 && v->dim() != 3) || v->mark() == 0) return;
  vec3 p;
  double start = 0.0, end = 0.0;
  if (optimize_vertex_corner_dets(v, p, &start, &end) == 1) v->set_position(p);
}

}  // namespace gridbrick
