// Cutting curves where they cross or touch: one pass over the curves with a box tree of curve
// boxes, the coarse meeting points of a pair refined on both curves, one new topology vertex per
// pair and the cut of both curves there; and two small queries of a vertex's curve list.
#pragma once

#include "utils/messages.h"

namespace gridbrick {

struct pre_point;

// One pass over the curves with id >= first that take part in topology building; the number of
// queried curves that no longer exist after their query (they were cut into pieces).
int intersect_all_curves(int first, float tol, printer_fn printer, int family);

// Intersects curves a and b and cuts both at the chosen point: 1 when a vertex was made and the
// cuts were started, 0 otherwise.
int intersect_curves(int a, int b, float tol, printer_fn printer, int family);

// Refines a meeting point of curves a and b: 0 no meeting, 1 the curves cross, 2 they touch or run
// parallel. point is replaced by the refined point (both curves parametric), gap (when given)
// receives the distance between the curves there. draw asks for a display that draws nothing.
int refine_curve_intersection(int a, int b, double point[3], float tol, float* gap, int draw, int single);

// The ids of the curves on the vertex's list (dormant ones only with the flag), written while
// there is room; the number counted, also beyond max.
int vertex_curve_ids(int vertex_id, int max, int* ids, int with_dormant);

// The smallest extent of the curves at the vertex (the first 128 listed, dormant ones included);
// FLT_MAX when there is none.
float vertex_min_curve_extent(int vertex_id);

}  // namespace gridbrick
