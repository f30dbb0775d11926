// The ratio histogram of -rhisto.
#include "app/ratio_histogram.h"
#include "cartesian/cart_mesh.h"

#include <cfloat>
#include <cmath>
#include <vector>

#include "mesh/element.h"
#include "mesh/unstruct_mesh.h"
#include "quality/hexa_quality.h"

namespace gridbrick {

namespace {

// Walks the hexahedra of a mesh and prints how their Jacobian ratios spread over n equal ranges.
// print_ratio_histogram sizes the counters, passes the record to count_hexahedron through the
// enumeration's user pointer, then prints the two extremes and one row per range. The extremes
// take in ratios outside the range too, while total counts just those that fell into a bin, so the
// printed percentages are shares of total and not of hexahedra.
struct histogram {
  int n = 0;
  std::vector<int32_t> counts;
  int64_t total = 0;
  int64_t hexahedra = 0;
  double lo = 0.0;
  double hi = 1.0;
  float smallest = FLT_MAX;
  float largest = -FLT_MAX;
};

void count_hexahedron(element* e, void* user) {
  histogram& h = *static_cast<histogram*>(user);
  vec3f corners[8];
  for (int k = 0; k < 8; ++k) e->vert(k)->get_single(corners[k]);
  const float value = hexa_jacobian_ratio_f(corners);
  ++h.hexahedra;
  if (value < h.smallest) h.smallest = value;
  if (value > h.largest) h.largest = value;
  // Rounding to three decimals serves the range test alone, so a ratio a hair outside still
  // counts: with n = 10, 1.0004 rounds to 1.0, gives bin 10 and is clamped to 9, where exactly 1.0
  // lands as well. The test is negated so that a NaN is left out before the cast to int.
  const double rounded = std::floor(double{value} * 1000.0 + 0.5) / 1000.0;
  if (!(rounded >= h.lo && rounded <= h.hi)) return;
  int bin = static_cast<int>((double{value} - h.lo) * h.n / (h.hi - h.lo));
  if (bin > h.n - 1) bin = h.n - 1;
  if (bin < 0) bin = 0;
  ++h.counts[static_cast<std::size_t>(bin)];
  ++h.total;
}

}  // namespace

void print_ratio_histogram(unstruct_mesh* mesh, int n, printer_fn printer) {
  if (n < 1) {
    printer("ratio histogram needs at least 1 range, not %d\n", n);
    return;
  }
  if (!mesh) {
    printer("no unstructured mesh: no ratio histogram\n");
    return;
  }
  histogram h;
  h.n = n;
  h.counts.assign(static_cast<std::size_t>(n), 0);
  mesh->enumerate_elements(HEXA_8, count_hexahedron, &h);
  if (h.hexahedra == 0) {
    printer("no hexahedra in the mesh: no ratio histogram\n");
    return;
  }
  printer("%0.3g %0.3g\n", double{h.smallest}, double{h.largest});
  const double scale = 1.0;
  for (int i = 0; i < n; ++i) {
    const int32_t c = h.counts[static_cast<std::size_t>(i)];
    printer("%d %.3g %.3g", c, (h.lo + i * (h.hi - h.lo) / n) * scale,
            (h.lo + (i + 1) * (h.hi - h.lo) / n) * scale);
    // Every hexahedron inverted: nothing was counted, and no share is taken of nothing.
    printer(" %.3g", h.total > 0 ? 100.0 * c / static_cast<double>(h.total) : 0.0);
    printer("\n");
  }
}

void ratio_histogram(CartMesh* run, int n) { print_ratio_histogram(run ? run->uns_mesh : nullptr, n, message_printer()); }

}  // namespace gridbrick
