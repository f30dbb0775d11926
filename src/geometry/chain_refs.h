// Coedge references of chain points: a point of a trim chain remembers the coedge it lies on and
// its parameter on the coedge's B-spline pcurve, so that cut, refined or re-sampled chains keep
// the exact curve behind them.
#pragma once

#include "geometry/param_subsurface.h"

namespace gridbrick {

struct coedge;

// The nearest point of a (u,v) polyline of n points to x: *segment and the fraction *q on it
// (q 1 on segment n - 2 when the last point is strictly nearest); false for fewer than two points.
bool nearest_point_on_uv_polyline(const double x[2], int n, const double* points, double* q, int* segment);

// The reference of a point placed between two referenced points: the nearer of the two coedges'
// pcurves, (null, -1) when neither gives one.
void crossing_param_ref(const coedge_param_ref& a, const coedge_param_ref& b, const double point[2],
                        coedge_param_ref* out);
// References of up to two target points (index < 0: none) from the nearest of the four coedges of
// a quad of references.
void best_param_ref_of_quad(coedge_param_ref* refs, const double* points, const int quad[4], const int targets[2]);
// The reference of chain point index on coedge c from a start parameter: end mode < 0 the first
// knot, > 0 the last, 0 *param; with fraction the parameter in [0, 1] is mapped onto the knot
// range. Nothing when the chain keeps no references.
void set_chain_param_ref(coedge* c, uv_chain* chain, int index, double* param, int end_mode, int fraction);
// The reference of chain point index from the nearest of count coedges.
void param_ref_from_uv(const double point[2], coedge* const* coedges, int count, uv_chain* chain, int index);

}  // namespace gridbrick
