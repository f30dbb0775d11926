// Orderings and small orientation tests of topology building.
#include "geometry/topo_orderings.h"

#include <algorithm>
#include <vector>

#include "geometry/curve.h"
#include "geometry/reference_surface.h"
#include "geometry/trim_loop.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {

// Supplies three-way comparisons for points along a direction and for loops by their curves, plus
// the sense of an edge within a triangle.
int compare_along_direction(const direction_item& a, const direction_item& b) {
  double ka = 0, kb = 0;
  for (int k = 0; k < 3; ++k) {
    ka += a.direction[k] * a.point[k];
    kb += b.direction[k] * b.point[k];
  }
  return ka > kb ? 1 : ka < kb ? -1 : 0;
}

int compare_curve_sets(const loop& a, const loop& b) {
  if (a.ncoedges() != b.ncoedges()) return a.ncoedges() - b.ncoedges();
  // Curves are told apart by id (a coedge without a curve counts as -1), a fixed total order.
  auto ids = [](const loop& l) {
    std::vector<int> v;
    for (const auto& c : l.coedges) v.push_back(c && c->curve ? c->curve->id : -1);
    // Sorting removes the order within the loop, so curves 5, 2, 9 and 9, 5, 2 compare equal; a
    // curve used twice still counts twice.
    std::sort(v.begin(), v.end());
    return v;
  };
  const std::vector<int> x = ids(a), y = ids(b);
  // Both lists have the same length here, since unequal counts returned above.
  for (size_t i = 0; i < x.size(); ++i)
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  return 0;
}

int triangle_edge_sense(const int* triangles, int t, int a, int b) {
  const int* c = triangles + 3 * t;
  int p1 = -1, p2 = -1;
  for (int k = 0; k < 3; ++k) {
    if (c[k] == a) p1 = k;
    if (c[k] == b) p2 = k;
  }
  GB_ASSERT((p1 >= 0) && (p2 >= 0));
  // Adding 3 handles the wrap: from corner 2 to corner 0 gives (0 - 2 + 3) % 3 = 1, so the answer
  // is 1.
  return (p2 - p1 + 3) % 3 == 1 ? 1 : -1;
}

const int* surface_triangle_indices(const reference_surface* s) { return s ? s->root.tris : nullptr; }

}  // namespace gridbrick
