// Line and segment records and the slab test.
#include "geometry/line_segment.h"

#include <cmath>

namespace gridbrick {

// Fills line records from two points or from a point and a direction, with the box that later
// tests prune by, and tests an infinite line against a box by narrowing one parameter interval
// axis by axis.
void line_segment_init(line_segment* seg, const vec3& a, const vec3& b) {
  seg->start = a;
  seg->end = b;
  seg->dir = b - a;
  seg->unbounded = 0;
  for (int k = 0; k < 3; ++k) {
    seg->box_min[k] = a.pt[k] < b.pt[k] ? a.pt[k] : b.pt[k];
    seg->box_max[k] = a.pt[k] > b.pt[k] ? a.pt[k] : b.pt[k];
  }
}

void line_from_point_direction(line_segment* seg, const vec3& point, const vec3& direction) {
  seg->start = point;
  seg->dir = direction;
  seg->end = point + direction;
  seg->unbounded = 1;
  for (int k = 0; k < 3; ++k) {
    seg->box_min[k] = -1e10;
    seg->box_max[k] = 1e10;
  }
}

int line_segment_hits_box(const vec3& start, const vec3& dir, const float* box_min, const float* box_max) {
  // Starting from the whole float range lets boxes behind start count too.
  float t_lo = -3.4028235e38f, t_hi = 3.4028235e38f;
  for (int k = 0; k < 3; ++k) {
    double d = dir.pt[k];
    // Dividing by so small a component could overflow, so the line counts as parallel and start
    // must lie between the two faces.
    if (std::fabs(d) < 1.1754943508222875e-38) {
      if (!(box_min[k] <= start.pt[k] && start.pt[k] <= box_max[k])) return 0;
      continue;
    }
    float t1 = static_cast<float>((box_min[k] - start.pt[k]) / d);
    float t2 = static_cast<float>((box_max[k] - start.pt[k]) / d);
    if (t1 > t2) {
      float t = t1;
      t1 = t2;
      t2 = t;
    }
    if (t1 > t_lo) t_lo = t1;
    if (t2 < t_hi) t_hi = t2;
    if (t_lo > t_hi) return 0;
  }
  return 1;
}

}  // namespace gridbrick
