// A line or a finite segment in space with its box, for line and box queries on the model.
#pragma once

#include "geoprim/coords.h"

namespace gridbrick {

struct line_segment {
  vec3 start;
  vec3 end;
  vec3 dir;        // end - start
  int unbounded;   // 0 finite segment, 1 infinite line
  double box_min[3];
  double box_max[3];
};

void line_segment_init(line_segment* seg, const vec3& a, const vec3& b);
// An infinite line through point along direction; its box spans -1e10 .. 1e10.
void line_from_point_direction(line_segment* seg, const vec3& point, const vec3& direction);
inline void line_segment_init_line(line_segment* seg, const vec3& point, const vec3& direction) {
  line_from_point_direction(seg, point, direction);
}
// Slab test of the infinite line through start along dir against a float box; 1 when they meet.
[[nodiscard]] int line_segment_hits_box(const vec3& start, const vec3& dir, const float* box_min, const float* box_max);
[[nodiscard]] inline int line_segment_hits_box(const line_segment* seg, const float* box_min, const float* box_max) {
  return line_segment_hits_box(seg->start, seg->dir, box_min, box_max);
}

}  // namespace gridbrick
