// Element sizes of trimmed B-spline surfaces from their curvature: a size per node of the scanned
// (u,v) grid, from the surface's deviation value or from the model's natural size, and the
// smallest size of every node of the surface's tree refreshed from it.
#pragma once

#include "geometry/param_surface.h"

namespace gridbrick {

// The tangent at p1 of the quadratic through p0, p1, p2 by chord length, times t (1 - t) with
// t the chord fraction at p1; zero when all three coincide.
void grid_tangent(const float* p0, const float* p1, const float* p2, float out[3]);
// About half the curvature at interior grid node (i, j): the largest offset of a neighbour from
// the tangent plane over its squared distance. 0 when no tangent can be found; -1e10 when no
// neighbour counts.
float grid_point_curvature(int nu, int nv, const float* points, int i, int j);
float grid_point_curvature(const param_surface* s, int i, int j);
// The node's smallest size from the grid sizes (null: the maximum size) over its subtree; the new
// value.
float param_subsurface_reset_minsize(const param_surface* s, param_subsurface* node, const float* sizes);
// The same for any surface whose tree splits the index box of a grid nu points wide.
float grid_subsurface_reset_minsize(const surface_record* s, int nu, param_subsurface* node, const float* sizes);
// The size array from the deviation value dev (none when dev is not positive); the root's new
// smallest size.
float param_surface_define_sizearray(param_surface* s);
// Lowers the grid sizes to the curvature radius scaled by the natural-size refinement, not below
// natural; the root's new smallest size.
float param_surface_natural_sizes(param_surface* s, float natural);
// The same on any nu x nv grid of points: sizes (made at s's maximum size when empty) lowered, not
// below natural. Nothing for a grid without interior points.
void grid_natural_sizes(const surface_record* s, int nu, int nv, const float* points, float natural,
                        std::vector<float>& sizes);

}  // namespace gridbrick
