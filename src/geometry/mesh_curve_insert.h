// Adding a point on one segment of a mesh (polyline) curve, as curve splitting and the stitching
// of curves along each other need it.
#pragma once

#include "utils/messages.h"

namespace gridbrick {

struct mesh_curve;

// Results of mesh_curve_insert_point besides a point number (>= 0).
enum : int {
  MESH_CURVE_INSERT_FAILED = -1,
  MESH_CURVE_INSERT_AT_FIRST_END = -2,
  MESH_CURVE_INSERT_AT_SECOND_END = -3
};

// Puts position on the segment (a, b) of the curve and answers the point number that stands there:
// - within tol of a segment end k (the nearer one): k when k is not a curve end (used by a number
//   of segments other than one); at a curve end -2 or -3 for the nearer of the curve's two end
//   points (-1 after "unexepected number of ends" through the printer when it has not two);
// - otherwise a new last point, whose size (when the curve keeps per-point sizes) is the larger of
//   those of a and b, with (a, b) replaced by (a, new) and (new, b) at the end of the segment list.
// A position that is already a point of the curve is not added again: "point already in curve",
// and a or b when it is one of them, -1 (nothing changed) when it is any other point. A segment
// the curve does not have: "curve does not have that segment" and -1.
[[nodiscard]] int mesh_curve_insert_point(mesh_curve* curve, const float position[3], float tol, int a, int b,
                                          printer_fn printer);

}  // namespace gridbrick
