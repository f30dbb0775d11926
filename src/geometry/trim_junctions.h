// Repair of points of the parameter plane where several pcurves of a surface's loops start: when
// the loop ends meeting there cannot be paired into one cyclic order (two loops cross there), the
// smaller crossing loop goes.
#pragma once

#include "geometry/trim_loop.h"

namespace gridbrick {

// Whether direction c lies strictly inside the counter-clockwise sector from a to b: 1 inside, -1
// outside, 0 on the ray of a or of b.
[[nodiscard]] int in_sector(const double a[2], const double b[2], const double c[2]);
// The area of the (u,v) box of the loop's pcurve points; 0 without points.
float loop_uv_box_area(const loop& lp);
// The repair at point p where count pcurves start: 1 when a loop was deleted (*n_loops one less,
// the last loop moved into its slot), else 0.
[[nodiscard]] int handle_multiple(int count, const double p[2], int* n_loops, loop** loops, const char* name);
// Sorts the first pcurve points of the loops' coedges by u, then v, and repairs each point where
// two or more start; 1 when a loop was deleted (the caller repeats until nothing changes).
[[nodiscard]] int repair_multiple_junctions(int* n_loops, loop** loops, const char* name);

struct param_surface;
// The junction repair of a trimmed surface's loops until nothing changes; surfaces closed in u
// or v, or with a pole on a side, are left alone (their loops meet at seams and poles by design).
void param_surface_repair_junctions(param_surface* s);

}  // namespace gridbrick
