// Scanning of a trimmed B-spline surface into its (u,v) grid: the first grid lines of a direction
// (knots, creases, midpoints) and the evaluation of a refined grid that reuses the points of the
// grid before it. scan_surface itself is declared with the rest of the set-up (trim_setup.h).
#pragma once

#include <vector>

#include "geometry/bspline.h"

namespace gridbrick {

// At most this many grid lines a direction.
constexpr int k_scan_max_lines = 1200;
// At most this many rounds of refinement; a surface that needs more has a jump the lines cannot
// resolve.
constexpr int k_scan_max_rounds = 64;
// A cell holding more trim-loop points than this is halved both ways.
constexpr int k_scan_max_cell_points = 100;

// The first grid lines of direction d over [a, b] and their crease flags (1 where the surface may
// kink across the line: the range ends and knots of multiplicity order - 1 or more).
void scan_initial_lines(const BSplineDir& d, double a, double b, std::vector<double>& values, std::vector<int>& creases);

// Which sides of the grid collapse to one point: [u start, u end, v start, v end].
struct scan_degenerate_sides {
  bool side[4] = {false, false, false, false};
};

// Fills new_points (3 floats a node, node (i, j) at i + j * new_nu) for the new lines, copying the
// nodes of old lines from old_points (old_nu == 0: no old grid). 0; 1 after "params not a subset"
// or "params identical"; 2 when an evaluation gives a zero weight or a value that is not finite.
[[nodiscard]] int scan_surface_eval_grid(const BSpline& spline, int old_nu, int old_nv, const double* old_u,
                                         const double* old_v, const float* old_points, int new_nu, int new_nv,
                                         const double* new_u, const double* new_v, float* new_points,
                                         const scan_degenerate_sides& sides);

// The deviation of b from the straight line through a and c, scaled to the bulge of a parabola
// through the three at parameters t0, t1, t2 (distance / (4 c (1 - c)), c = (t1 - t0) / (t2 - t0));
// 0 when t2 == t0.
float three_point_deviation(const float* a, const float* b, const float* c, double t0, double t1, double t2);
// Half the distance between the diagonals of the quad a b e f (a to e and b to f) along the
// normal of the diagonals' cross product.
float quad_warp(const float* a, const float* b, const float* e, const float* f);

}  // namespace gridbrick
