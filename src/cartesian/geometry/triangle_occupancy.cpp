// The occupancy bitmap of the triangle boxes.
#include "cartesian/geometry/triangle_occupancy.h"

#include <algorithm>
#include <cmath>

#include "cartesian/geometry/faceted_geometry.h"

namespace gridbrick {

namespace {

// Cells along the longest side: about two per triangle across a closed surface of n triangles,
// capped so the bitmap stays within 2 MB.
int longest_side_cells(int n_tris) {
  const double want = std::ceil(0.5 * std::sqrt(static_cast<double>(n_tris)));
  return static_cast<int>(std::clamp(want, 1.0, 256.0));
}

}  // namespace

triangle_occupancy::triangle_occupancy(const FacetedGeometry& g) {
  const int n = g.n_tris();
  if (n == 0) return;
  for (int a = 0; a < 3; ++a) {
    lo_[a] = g.tris[0].bbox_min[a];
    hi_[a] = g.tris[0].bbox_max[a];
  }
  for (const FacetTriangle& t : g.tris)
    for (int a = 0; a < 3; ++a) {
      lo_[a] = std::min(lo_[a], t.bbox_min[a]);
      hi_[a] = std::max(hi_[a], t.bbox_max[a]);
    }
  for (int a = 0; a < 3; ++a)
    if (!std::isfinite(lo_[a]) || !std::isfinite(hi_[a])) return;  // stays empty_: every box asks the tree
  double extent = 0, scale = 0;
  for (int a = 0; a < 3; ++a) {
    extent = std::max(extent, hi_[a] - lo_[a]);
    scale = std::max({scale, std::fabs(lo_[a]), std::fabs(hi_[a])});
  }
  // The tree compares boxes mapped onto its unit cube; that mapping can make boxes a few ulps
  // apart touch. The margin covers that many times over.
  const double margin = 1e-9 * extent + 1e-12 * scale + 1e-300;
  for (int a = 0; a < 3; ++a) {
    lo_[a] -= margin;
    hi_[a] += margin;
  }
  extent += 2 * margin;
  const int cells = longest_side_cells(n);
  inv_h_ = cells / extent;
  for (int a = 0; a < 3; ++a) n_[a] = std::clamp(static_cast<int>(std::ceil((hi_[a] - lo_[a]) * inv_h_)), 1, cells);
  const std::size_t total = static_cast<std::size_t>(n_[0]) * n_[1] * n_[2];
  bits_.assign((total + 63) / 64, 0);
  for (const FacetTriangle& t : g.tris) {
    int from[3], to[3];
    for (int a = 0; a < 3; ++a) {
      from[a] = cell_of(a, t.bbox_min[a] - margin);
      to[a] = cell_of(a, t.bbox_max[a] + margin);
    }
    for (int i = from[0]; i <= to[0]; ++i)
      for (int j = from[1]; j <= to[1]; ++j)
        for (int k = from[2]; k <= to[2]; ++k) {
          const std::size_t at = (static_cast<std::size_t>(i) * n_[1] + j) * n_[2] + k;
          bits_[at / 64] |= uint64_t(1) << (at % 64);
        }
  }
  empty_ = false;
}

int triangle_occupancy::cell_of(int axis, double x) const {
  // Monotone in x (each step rounds monotonically), which is what makes the test conservative.
  const double c = std::floor((x - lo_[axis]) * inv_h_);
  if (!(c > 0)) return 0;
  if (c >= n_[axis] - 1) return n_[axis] - 1;
  return static_cast<int>(c);
}

bool triangle_occupancy::marked(int i, int j, int k) const {
  const std::size_t at = (static_cast<std::size_t>(i) * n_[1] + j) * n_[2] + k;
  return (bits_[at / 64] >> (at % 64)) & 1u;
}

bool triangle_occupancy::clear(const double lo[3], const double hi[3]) const {
  if (empty_) return false;
  for (int a = 0; a < 3; ++a) {
    if (!(lo[a] <= hi[a])) return false;  // NaN or an inverted box: the tree decides
    if (hi[a] < lo_[a] || lo[a] > hi_[a]) return true;
  }
  int from[3], to[3];
  for (int a = 0; a < 3; ++a) {
    from[a] = cell_of(a, lo[a]);
    to[a] = cell_of(a, hi[a]);
  }
  for (int i = from[0]; i <= to[0]; ++i)
    for (int j = from[1]; j <= to[1]; ++j)
      for (int k = from[2]; k <= to[2]; ++k)
        if (marked(i, j, k)) return false;
  return true;
}

}  // namespace gridbrick
