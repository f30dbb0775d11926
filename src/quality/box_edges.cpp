// Element edges against the faces of a box.
#include "quality/box_edges.h"

#include <cmath>
#include <utility>

#include "mesh/element_type.h"

namespace gridbrick {

namespace {

// Tests the edges of a linear element against the six faces of an axis-aligned box. The type code
// selects a table of node pairs, edges_cross_box walks those pairs, and each segment is tried
// against both box corners on three axes until the first hit ends the search.
constexpr int bar_edges[1][2] = {{0, 1}};
constexpr int tri_edges[3][2] = {{0, 1}, {0, 2}, {1, 2}};
constexpr int quad_edges[4][2] = {{0, 1}, {0, 3}, {1, 2}, {2, 3}};
constexpr int tet_edges[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
constexpr int pyra_edges[8][2] = {{0, 1}, {0, 3}, {1, 2}, {2, 3}, {0, 4}, {1, 4}, {2, 4}, {3, 4}};
constexpr int penta_edges[9][2] = {{0, 1}, {0, 2}, {1, 2}, {3, 4}, {3, 5}, {4, 5}, {0, 3}, {1, 4}, {2, 5}};
constexpr int hexa_edges[12][2] = {{0, 1}, {0, 3}, {1, 2}, {2, 3}, {4, 5}, {4, 7},
                                   {5, 6}, {6, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};

}  // namespace

int segment_crosses_box_face(const double a[3], const double b[3], int k, const double f[3], const double g[3]) {
  const double d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  // A segment with almost no extent along axis k is skipped, which keeps the division below away
  // from zero; the negated test also sends a NaN extent this way.
  if (!(std::fabs(d[k]) > 1e-6)) return 0;
  const double t = (f[k] - a[k]) / d[k];
  // t is the fraction of the way from a to b where the plane is met: a[k] = 0, b[k] = 2 and f[k] =
  // 1 give 0.5. Both ends are widened by about 1.2e-7, so an end resting on the plane survives
  // rounding.
  if (t < -1.1920928955078125e-7 || t > 1.0000001192092896) return 0;
  for (int m = 0; m < 3; ++m) {
    if (m == k) continue;
    const double x = t * d[m] + a[m];
    double lo = f[m], hi = g[m];
    if (lo > hi) std::swap(lo, hi);
    if (x < lo || x > hi) return 0;
  }
  return 1;
}

int edges_cross_box(int, const double* nodes, const double box[6], int edge_count, const int (*edges)[2]) {
  for (int e = 0; e < edge_count; ++e) {
    const double* a = nodes + 3 * edges[e][0];
    const double* b = nodes + 3 * edges[e][1];
    for (int j = 0; j < 2; ++j) {
      const double* f = box + 3 * j;
      // Each corner fixes three of the six faces and the other corner bounds them, so j = 0 takes
      // box[0..2] as f and box[3..5] as g.
      const double* g = box + 3 * (1 - j);
      for (int k = 0; k < 3; ++k)
        if (segment_crosses_box_face(a, b, k, f, g)) return 1;
    }
  }
  return 0;
}

int element_edges_cross_box(int type, const double* nodes, const double box[6]) {
  switch (type) {
    case BAR_2: return edges_cross_box(2, nodes, box, 1, bar_edges);
    // all three sides of a triangle, so that one crossing only at side 1-2 is seen
    case TRI_3: return edges_cross_box(3, nodes, box, 3, tri_edges);
    case QUAD_4: return edges_cross_box(4, nodes, box, 4, quad_edges);
    case TETRA_4: return edges_cross_box(4, nodes, box, 6, tet_edges);
    case PYRA_5: return edges_cross_box(5, nodes, box, 8, pyra_edges);
    case PENTA_6: return edges_cross_box(6, nodes, box, 9, penta_edges);
    case HEXA_8: return edges_cross_box(8, nodes, box, 12, hexa_edges);
    default: return 0;
  }
}

}  // namespace gridbrick
