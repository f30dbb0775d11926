// The convex-set test of the geometry model.
#include "geometry/point_sets_overlap.h"

#include <utility>
#include <vector>

#include "geometry/convex_points.h"
#include "geoprim/orient_predicates.h"
#include "geoprim/park_miller.h"

namespace gridbrick {

namespace {

constexpr int k_exact_limit = 8;

// The point lies in the closed tetrahedron (a non-degenerate one, either orientation).
bool in_tetra(const double* p, const double* a, const double* b, const double* c, const double* d) {
  const double o = orient3d(a, b, c, d);
  if (o == 0.0) return false;
  const double s[4] = {orient3d(p, b, c, d), orient3d(a, p, c, d), orient3d(a, b, p, d), orient3d(a, b, c, p)};
  for (double v : s)
    if ((o > 0 && v < 0) || (o < 0 && v > 0)) return false;
  return true;
}

// Exact point-in-hull of a set of at most 8 points that spans space: the hull is the union of
// the tetrahedra of its points. -1 when every four points are coplanar (a flat set).
int point_in_hull(const double* p, int n, const double* q) {
  bool spans = false;
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j)
      for (int k = j + 1; k < n; ++k)
        for (int l = k + 1; l < n; ++l) {
          const double *a = q + 3 * i, *b = q + 3 * j, *c = q + 3 * k, *d = q + 3 * l;
          if (orient3d(a, b, c, d) == 0.0) continue;
          spans = true;
          if (in_tetra(p, a, b, c, d)) return 1;
        }
  return spans ? 0 : -1;
}

}  // namespace

int point_sets_overlap(int na, const double* a, int nb, const double* b, double tolerance, int seed) {
  if (na <= 0 || nb <= 0) return 0;
  if (nb < na) {
    std::swap(na, nb);
    std::swap(a, b);
  }
  if (tolerance == 0.0 && na == 1 && nb <= k_exact_limit) {
    const int r = point_in_hull(a, nb, b);
    if (r >= 0) return r;
  }
  const int n = na + nb;
  std::vector<float> coords(3 * static_cast<size_t>(n));
  for (int i = 0; i < 3 * na; ++i) coords[static_cast<size_t>(i)] = static_cast<float>(a[i]);
  for (int i = 0; i < 3 * nb; ++i) coords[static_cast<size_t>(3 * na + i)] = static_cast<float>(b[i]);
  std::vector<int> order(static_cast<size_t>(n));
  park_miller rng(seed);
  rng.permutation(n, order.data());
  std::vector<classified_point> pts(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const int at = order[static_cast<size_t>(i)];
    pts[static_cast<size_t>(i)].p = &coords[3 * static_cast<size_t>(at)];
    pts[static_cast<size_t>(i)].cls = at < na ? 1 : 0;
  }
  return point_sets_separation(n, pts.data()) <= tolerance ? 1 : 0;
}

}  // namespace gridbrick
