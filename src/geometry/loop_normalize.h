// Clean-up of trim loops in the (u,v) plane: points that repeat, spikes that run out and turn
// back, small loops where a polyline crosses itself, pcurves that straddle a seam, and the joints
// of consecutive pcurves of a loop.
#pragma once

#include <vector>

#include "geometry/param_subsurface.h"
#include "geometry/trim_loop.h"

namespace gridbrick {

struct surface_record;

// Simplifies a (u,v) polyline in place (refs, when given, follow the points): repeated points and
// turn-backs at tol (relative, scale the box extents) go, small loops of up to five segments are
// cut off at their crossing, and with ring set the ends are joined and a loop across the ring's
// start cut off. Points on the wrap box (both bounds or neither) stay. The new count (at least 2).
int simplify_uv_points(std::vector<double>& pts, std::vector<coedge_param_ref>* refs, const double* scale, int ring,
                       double tol, const double* wrap_lo, const double* wrap_hi);
// simplify_uv_points on a chain as a ring at tolerance a; when that leaves two points or fewer of
// more, and a > b > 0, at b instead.
void uv_chain_simplify(uv_chain& chain, const double* scale, double a, double b);
// A pcurve of more than two points lying in the bands of both ends of a closed direction is moved
// onto the side its neighbours meet; then its points are simplified.
void pcurve_fit_to_seam(pcurve& pc, const double* extents, int single, surface_record* s, const pcurve* next,
                        const pcurve* previous, int closed_u, int closed_v);
// The loop's pcurves fitted to the seams and simplified, and the joints of consecutive pcurves
// made to meet (across a seam of a closed direction, at the mean of the other coordinate). A
// pcurve end on the seam image of the point its neighbour meets it at is taken out; of two
// pcurves meeting across a corner of the period box (closed both ways), a lap along a seam at the
// joint is cut off. A later loop of one straight pcurve on no curve loses its coedge (the caller
// deletes the empty loop).
void loop_normalize(surface_record* s, loop& lp, int is_first, const double* extents, const double* box_lo,
                    const double* box_hi, int closed_u, int closed_v);

}  // namespace gridbrick
