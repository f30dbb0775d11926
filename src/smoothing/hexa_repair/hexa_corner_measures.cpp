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

const int hexa_corner_parity[8] = {1, -1, -1, 1, -1, 1, 1, -1};

double hexa_corner_det(const vec3 p[8], int corner) {
  const vec3 e0 = p[corner ^ 1] - p[corner], e1 = p[corner ^ 2] - p[corner], e2 = p[corner ^ 4] - p[corner];
  if (hexa_corner_parity[corner] > 0) return e0.cross(e1).dot(e2);
  return e1.cross(e0).dot(e2);
}

namespace {

void single_positions(const element* e, vec3f out[8]) {
  for (int i = 0; i < 8; ++i) e->vert(i)->get_single(out[i]);
}

float dot3(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

}  // namespace

float hexa_corner_ratio(const element* hexa, int corner) {
  vec3f p[8];
  single_positions(hexa, p);
  return hexa_corner_jacobian_ratio_f(p, corner);
}

float hexa_corner_aspect_sq(const vec3f p[8], int corner) {
  float best = 1.0f;
  const float* c = p[corner];
  for (int d = 0; d < 3; ++d) {
    const float* a = p[corner ^ (1 << d)];
    const float* b = p[corner ^ (1 << ((d + 1) % 3))];
    const float* w = p[corner ^ (1 << ((d + 2) % 3))];
    const float u[3] = {a[0] - c[0], a[1] - c[1], a[2] - c[2]};
    const float v[3] = {b[0] - c[0], b[1] - c[1], b[2] - c[2]};
    const float e[3] = {w[0] - c[0], w[1] - c[1], w[2] - c[2]};
    const float n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const float nn = dot3(n, n), ee = dot3(e, e);
    if (nn == 0.0f || ee == 0.0f) return 0.0f;
    const float ne = dot3(n, e);
    const float term = ne * ne / (nn * ee);
    if (term < best) best = term;
  }
  return best;
}

float hexa_aspect_of_points(const vec3f p[8], int corner) {
  if (corner >= 0) return std::sqrt(hexa_corner_aspect_sq(p, corner));
  float best = hexa_corner_aspect_sq(p, 0);
  for (int c = 1; c < 8; ++c) {
    const float a = hexa_corner_aspect_sq(p, c);
    if (a < best) best = a;
  }
  return std::sqrt(best);
}

float hexa_aspect(const element* hexa, int corner) {
  for (int i = 0; i < 8; ++i)
    if (!hexa->vert(i)) return 0.0f;
  vec3f p[8];
  single_positions(hexa, p);
  return hexa_aspect_of_points(p, corner);
}

float hexa_points_ratio_f(const vec3f p[8]) { return hexa_jacobian_ratio_f(p); }

void hexa_face_nodes(base_vertex* const nodes[8], int dim, int hi, base_vertex* out[4]) {
  GB_ASSERT(dim >= 0 && dim < 3 && hi >= 0 && hi < 2);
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
        const double x = tl.angle_mode ? 2.0 * std::asin(static_cast<double>(cached_hexa_aspect(e))) / 3.14159265358979323846
                                       : element_ratio(e);
        const int n = static_cast<int>(tl.bins.size());
        // Clamped in double first: a ratio far outside [0, 1] must not overflow the conversion.
        const double scaled = x == x ? std::clamp(x * n, -1.0, static_cast<double>(n)) : 0.0;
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
