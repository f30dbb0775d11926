// Corner measures of bit-coded hexahedra.
#include "smoothing/hexa_repair/hexa_corner_measures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "mesh/element_type.h"
#include "quality/hexa_quality.h"
#include "smoothing/smoother_mesh/quality_queues.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {

// Measures hexahedra corner by corner, in an order where bit k of a corner number is its side
// along axis k. That coding does the work throughout: flipping one bit reaches an edge neighbour,
// fixing one bit selects a face, and the parity of the set bits gives the handedness of a corner.
// The histogram rests on ratios set up for the whole mesh, so it prepares them first, tallies in
// one walk and prints only afterwards.
const int hexa_corner_parity[8] = {1, -1, -1, 1, -1, 1, 1, -1};

// At corner 1 of a unit cube e0 is (-1, 0, 0), which makes the three edges left-handed; the
// swapped product e1 x e0 = (0, 0, 1) dotted with e2 gives +1 again.
double hexa_corner_det(const vec3 p[8], int corner) {
  const vec3 e0 = p[corner ^ 1] - p[corner], e1 = p[corner ^ 2] - p[corner], e2 = p[corner ^ 4] - p[corner];
  if (hexa_corner_parity[corner] > 0) return e0.cross(e1).dot(e2);
  return e1.cross(e0).dot(e2);
}

namespace {

void single_positions(const element* e, vec3f out[8]) {
  for (int i = 0; i < 8; ++i) e->vert(i)->get_single(out[i]);
}

}  // namespace

float hexa_corner_ratio(const element* hexa, int corner) {
  vec3f p[8];
  single_positions(hexa, p);
  return hexa_corner_jacobian_ratio_f(p, corner);
}

float hexa_points_ratio_f(const vec3f p[8]) { return hexa_jacobian_ratio_f(p); }

void hexa_face_nodes(base_vertex* const nodes[8], int dim, int hi, base_vertex* out[4]) {
  GB_ASSERT(dim >= 0 && dim < 3 && hi >= 0 && hi < 2);
  // The two free axes follow dim cyclically. For dim = 1 and hi = 1, a = 2 and b = 0, so the
  // corners come out as 2, 6, 3, 7.
  const int a = (dim + 1) % 3, b = (dim + 2) % 3;
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i) out[2 * j + i] = nodes[(hi << dim) | (i << a) | (j << b)];
}

void hexa_element_face_nodes(const element* hexa, int dim, int hi, base_vertex* out[4]) {
  GB_ASSERT(dim >= 0 && dim < 3 && hi >= 0 && hi < 2);
  base_vertex* nodes[8];
  for (int i = 0; i < 8; ++i) nodes[i] = hexa->vert(i);
  hexa_face_nodes(nodes, dim, hi, out);
}

}  // namespace gridbrick

namespace gridbrick {

int print_hexa_histogram(unstruct_mesh& mesh, int nbins, int angle_mode, printer_fn printer) {
  if (!printer) printer = message_printer();
  if (nbins <= 0) return 1;
  if (init_element_ratios(&mesh, printer, nullptr, nullptr, nullptr, 1.0f, nullptr, 0) != 0) return 1;
  struct tally {
    std::vector<int> bins;
    int angle_mode;
  } t{std::vector<int>(static_cast<std::size_t>(nbins), 0), angle_mode};
  (void)mesh.enumerate_elements(
      HEXA_8,
      [](element* e, void* u) {
        tally& tl = *static_cast<tally*>(u);
        // The angle is scaled to [0, 1] to share the binning with the ratio: an aspect of 0.5 is
        // 30 degrees, so x = 1/3, and with 10 bins it falls into bin 3, printed as 27 to 36.
        const double x = tl.angle_mode ? 2.0 * std::asin(static_cast<double>(cached_hexa_aspect(e))) / 3.14159265358979323846
                                       : element_ratio(e);
        const int n = static_cast<int>(tl.bins.size());
        // Clamped in double first: a ratio far outside [0, 1] must not overflow the conversion.
        const double scaled = x == x ? std::clamp(x * n, -1.0, static_cast<double>(n)) : 0.0;
        // A value of exactly 1 scales to n and is pulled back into the last bin; NaN was turned
        // into 0 above and counts in the first.
        const int bin = std::clamp(static_cast<int>(scaled), 0, n - 1);
        ++tl.bins[static_cast<std::size_t>(bin)];
      },
      &t);
  long total = 0;
  for (int c : t.bins) total += c;
  const double scale = angle_mode ? 90.0 : 1.0;
  for (int c = 0; c < nbins; ++c) {
    const int count = t.bins[static_cast<std::size_t>(c)];
    const double pct = total > 0 ? 100.0 * count / static_cast<double>(total) : 0.0;
    char line[200];
    std::snprintf(line, sizeof line, "%d\telements between %.2f and %.2f\t(%.3g%%)\n", count, scale * c / nbins,
                  scale * (c + 1) / nbins, pct);
    // The finished line goes out as text, never as a format of its own.
    printer("%s", line);
  }
  return 0;
}

}  // namespace gridbrick
