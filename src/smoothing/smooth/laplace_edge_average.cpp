// The edge-length Laplace average.
#include "smoothing/smooth/laplace_edge_average.h"

#include <cmath>

#include "mesh/element.h"

namespace gridbrick {

// Averages the ring in two passes over the same distances: the first finds their mean, which must
// be complete before the second can place and weigh each contribution.
void laplace_edge_average(const base_vertex* v, int count, base_vertex* const* ring, const double* weights, vec3& out) {
  out = vec3();
  if (count <= 0) return;
  vec3 p;
  v->get_double(p);
  double mean = 0.0;
  for (int k = 0; k < count; ++k) {
    vec3 r;
    ring[k]->get_double(r);
    double d2 = 0.0;
    for (int c = 0; c < 3; ++c) d2 += (p.pt[c] - r.pt[c]) * (p.pt[c] - r.pt[c]);
    mean += std::sqrt(d2);
  }
  mean /= count;
  double wsum = 0.0;
  for (int k = 0; k < count; ++k) {
    vec3 r;
    ring[k]->get_double(r);
    double d2 = 0.0;
    for (int c = 0; c < 3; ++c) d2 += (p.pt[c] - r.pt[c]) * (p.pt[c] - r.pt[c]);
    const double d = std::sqrt(d2);
    // With v at 0 and ring nodes at 1 and -3, mean is 2 and s is 2 and 2/3, so both nodes
    // contribute -1.
    const double s = d > 0.0 ? mean / d : 0.0;
    const double w = weights ? weights[k] : 1.0;
    for (int c = 0; c < 3; ++c) out.pt[c] += w * (r.pt[c] + (p.pt[c] - r.pt[c]) * s);
    wsum += w;
  }
  if (wsum > 0.0)
    for (int c = 0; c < 3; ++c) out.pt[c] /= wsum;
}

}  // namespace gridbrick
