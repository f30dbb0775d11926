// The line search of every vertex smoother (the largest value along t of a minimum of several
// functions of t) and the choice of the search direction that raises a set of gradients at once.
#pragma once

#include "geoprim/coords.h"

namespace gridbrick {

// The index-th function at t.
using line_function = double (*)(int index, double t, void* user);

// Best t of the minimum over n_funcs functions, starting from the bracket [mint, maxt] (the
// answer may lie beyond maxt, never below the smallest t sampled). value_at_zero receives the
// objective at t = 0, best_value the objective at the answer; conv_eps > 0 is the tolerance on
// the objective.
double max_line(double mint, double maxt, double* value_at_zero, double* best_value, double conv_eps, int ignored,
                int n_funcs, line_function fn, void* user);
// The objective at t (t rounded to single precision): smallest value and its function's index.
double line_min_value(int n_funcs, line_function fn, void* user, double t, int* active);
// t where the line through (t0, y0) (t1, y1) meets the line through (t2, y2) (t3, y3), in single
// precision; the midpoint of t1 and t2 when they are parallel.
double line_crossing(double t0, double y0, double t1, double y1, double t2, double y2, double t3, double y3);

// The unit direction whose smallest dot product with the vectors is largest; true when that
// smallest dot product is positive. Zero direction and false without vectors.
bool best_common_direction(int count, const vec3f* vectors, float direction[3]);
// The direction at equal angles to a and b (for unit vectors); non-zero when it cannot be formed.
int bisector_direction(const float a[3], const float b[3], float out[3]);
// The unit direction with equal dot products with a, b and c; non-zero when there is none.
int equal_dot_direction(const float a[3], const float b[3], const float c[3], float out[3]);

}  // namespace gridbrick
