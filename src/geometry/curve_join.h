// Curve joining: two model curves that meet end to end become one (B-spline curves through a
// join function the caller gives; a mesh curve stands in as a temporary fitted B-spline curve),
// with the coedges that use them joined in every surface loop; reversing a curve with everything
// that refers to its direction; and merging neighbouring coedges of a loop that carry no curve.
#pragma once

#include "geometry/bspline.h"

namespace gridbrick {

struct coedge;
struct loop;
struct surface_record;

// Joins two B-splines, the first ending where the second starts; false when it cannot.
using bspline_join_fn = bool (*)(const BSpline& first, const BSpline& second, int flag, BSpline* out);

// The id of the joined curve (a, or a new curve), or: -1 no such curve, no join function, or not
// joinable on all their surfaces while require_joinable is set; -2 the mesh curve did not become
// one temporary curve, or no pair of ends meets; -3 a B-spline curve a whose ends do not meet b's;
// -8 a B-spline is missing; -9 the join function failed; -10 a closed curve, or a coedge join
// failed on a surface.
[[nodiscard]] int pj_join_curves(int a, int b, bspline_join_fn join, int require_joinable);
// 0 success; -1 a and b equal, -2 no such surface, -3 no such curve, -4 the test join failed, -5 no
// loop of the surface uses both curves, -6 the applied join failed.
[[nodiscard]] int join_surface_coedges(int surface, int a, int b, bspline_join_fn join, int apply);
// 0 success (with apply 0: joinable); -1 the surface has no (u,v) parameterisation or only one of
// the coedges has a pcurve, -2 the pcurve ends do not meet, -3 they are not tangent-continuous.
[[nodiscard]] int join_coedges(coedge* c1, coedge* c2, loop* lp, bspline_join_fn join, int apply);

// 0 done, 1 no such curve (or a B-spline curve without spline), 2 a kind that cannot be reversed.
[[nodiscard]] int pj_reverse_curve(int id);

// Merges neighbouring coedges without a curve whose pcurves continue straight on; 1 when any were.
[[nodiscard]] int merge_curveless_coedges(loop* lp);
// The same over every loop of the surface.
void param_surface_merge_curveless_coedges(surface_record* s);

}  // namespace gridbrick
