// Adding a point on one segment of a mesh curve.
#include "geometry/mesh_curve_insert.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "geometry/curve.h"
#include "geometry/curve_projection.h"
#include "geometry/proj_malloc.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {

namespace {

// Splits one segment of a polyline curve at a position, answering with a point already there or
// appending a new one and rewiring the edge list. The helpers measure distances and count how many
// edges use a point, which tells curve ends from inner points. Every refusal comes before the
// first realloc, so a failed call leaves the curve as it was. Once points and edges have changed,
// the data derived from them is dropped or set again.
double distance(const float* p, const float* q) {
  double s = 0.0;
  for (int k = 0; k < 3; ++k) {
    const double d = double(p[k]) - q[k];
    s += d * d;
  }
  return std::sqrt(s);
}

bool same_point(const float* p, const float* q) { return p[0] == q[0] && p[1] == q[1] && p[2] == q[2]; }

int segments_at(const mesh_curve* c, int k) {
  int n = 0;
  for (int i = 0; i < 2 * c->root.n_edges; ++i) n += c->root.edges[i] == k;
  return n;
}

// The answer for a position at curve end k: which of the curve's two end points (points of one
// segment, in point order) it is nearer.
int curve_end_answer(const mesh_curve* c, const float* position, printer_fn printer) {
  std::vector<int> ends;
  {
    std::vector<int> degree(static_cast<size_t>(c->n_pnts), 0);
    for (int i = 0; i < 2 * c->root.n_edges; ++i) {
      const int p = c->root.edges[i];
      // Edge numbers outside the point range are left out of the count, since they would index
      // past the vector.
      if (p >= 0 && p < c->n_pnts) ++degree[static_cast<size_t>(p)];
    }
    for (int p = 0; p < c->n_pnts; ++p)
      if (degree[static_cast<size_t>(p)] == 1) ends.push_back(p);
  }
  // A closed loop has no point of degree 1 and a Y-shaped curve has three, so neither has a first
  // and second end to choose from.
  if (ends.size() != 2) {
    if (printer) printer("unexepected number of ends\n");
    return MESH_CURVE_INSERT_FAILED;
  }
  const double d0 = distance(position, c->pnts + 3 * ends[0]);
  const double d1 = distance(position, c->pnts + 3 * ends[1]);
  // Equal distances give the second end, as the comparison is strict.
  return d0 < d1 ? MESH_CURVE_INSERT_AT_FIRST_END : MESH_CURVE_INSERT_AT_SECOND_END;
}

}  // namespace

int mesh_curve_insert_point(mesh_curve* c, const float position[3], float tol, int a, int b, printer_fn printer) {
  if (!c || a < 0 || b < 0 || a >= c->n_pnts || b >= c->n_pnts) {
    myprintf("curve does not have that segment\n");
    return MESH_CURVE_INSERT_FAILED;
  }
  const float* pa = c->pnts + 3 * a;
  const float* pb = c->pnts + 3 * b;
  float foot[3];
  const double t = closest_point_on_segment_f(pa, pb, position, foot);
  const double len = distance(pa, pb);
  // Nearness is measured along the segment, so the sideways offset of position does not count.
  // With len 10, tol 0.5 and t 0.03, the foot lies 0.3 from a and no point is added.
  if (t * len < tol || (1.0 - t) * len < tol) {
    const int k = t < 0.5 ? a : b;
    if (segments_at(c, k) != 1) return k;
    return curve_end_answer(c, position, printer);
  }

  const int m = c->root.n_edges;
  int* E = c->root.edges;
  bool has_segment = false;
  for (int i = 0; i < m && !has_segment; ++i)
    has_segment = (E[2 * i] == a && E[2 * i + 1] == b) || (E[2 * i] == b && E[2 * i + 1] == a);
  if (!has_segment) {
    myprintf("curve does not have that segment\n");
    return MESH_CURVE_INSERT_FAILED;
  }

  for (int p = 0; p < c->n_pnts; ++p) {
    if (!same_point(c->pnts + 3 * p, position)) continue;
    myprintf("point already in curve\n");
    // Any other point there would give the curve a segment that jumps across it.
    return p == a || p == b ? p : MESH_CURVE_INSERT_FAILED;
  }

  const int n = c->n_pnts;
  // pa and pb point into the old block and must not be used from here on.
  c->pnts = static_cast<float*>(proj_realloc(c->pnts, sizeof(float) * 3 * static_cast<uint64_t>(n + 1)));
  for (int k = 0; k < 3; ++k) c->pnts[3 * n + k] = position[k];
  if (c->sizearray) {
    c->sizearray = static_cast<float*>(proj_realloc(c->sizearray, sizeof(float) * static_cast<uint64_t>(n + 1)));
    c->sizearray[n] = std::max(c->sizearray[a], c->sizearray[b]);
  }
  if (c->point_map) {
    // A piece's new point has no point of the parent behind it.
    c->point_map = static_cast<int*>(proj_realloc(c->point_map, sizeof(int) * static_cast<uint64_t>(n + 1)));
    c->point_map[n] = -1;
  }
  c->n_pnts = n + 1;

  // Compacts in place: kept never passes i, so no unread edge is overwritten. Splitting (1, 2) of
  // (0, 1), (1, 2), (2, 3) with new point 4 leaves (0, 1), (2, 3), (1, 4), (4, 2).
  int kept = 0;
  for (int i = 0; i < m; ++i) {
    const int e0 = E[2 * i], e1 = E[2 * i + 1];
    if ((e0 == a && e1 == b) || (e0 == b && e1 == a)) continue;
    E[2 * kept] = e0;
    E[2 * kept + 1] = e1;
    ++kept;
  }
  const int n_new = kept + 2;
  // has_segment guarantees that at least one edge was dropped. A segment listed twice loses both
  // copies, so n_new can also be below m + 1.
  GB_ASSERT(n_new <= m + 1);
  E = static_cast<int*>(proj_realloc(E, sizeof(int) * 2 * static_cast<uint64_t>(n_new)));
  E[2 * kept] = a;
  E[2 * kept + 1] = n;
  E[2 * kept + 2] = n;
  E[2 * kept + 3] = b;
  c->root.edges = E;
  c->root.n_edges = n_new;

  mesh_curve_free_search(c);
  mesh_curve_clear_end_points(c);
  mesh_curve_set_box(c);
  pj_invalidate_curve_tree();
  return n;
}

}  // namespace gridbrick
