// Gauss-Legendre rules of orders 1 to 6, the Jacobian of a parent element at one natural point,
// and the length, area or volume of an element as the Gauss sum of |det J| over its parent.
#pragma once

#include "geoprim/coords.h"

namespace gridbrick {

// Results of integrate_element_measure.
enum measure_status : int {
  MEASURE_DONE = 1,          // also for a type without a parent element (value 0)
  MEASURE_SIGN_CHANGE = 2,   // det J changed sign between integration points
  MEASURE_NEAR_ZERO = 3,     // |det J| fell below 2^-51 somewhere
  MEASURE_BAD_ORDER = 4,     // no Gauss rule of that order
};

// Writes the order's abscissae (ascending) and weights, room for 6 each, and answers 1; an
// order outside 1..6 writes nothing and answers 4.
[[nodiscard]] int gauss_legendre_points(double abscissae[6], double weights[6], int order);

// Entry (i, j) of jacobian is dx_j / d(natural i) over the slots the dimension and type use;
// all_columns fills three model columns (tangents in space) instead of as many as rows. Answers
// det J (dimension 2: from the first two columns).
double assemble_jacobian(const double derivs[3][27], int dimension, int type, const vec3* nodes, int all_columns,
                         double jacobian[3][3]);

// Shape function derivatives at every point of a sampling rule, made once per (dimension, type,
// rule) and kept for the run, so that a sweep over many elements evaluates no shape function.
// rule 1..6: the Gauss-Legendre points of that order; 0: the points -1, 0, 1. Points run with xi
// outermost, then eta, then zeta; below dimension 2 and 3 eta and zeta stay at the rule's first
// point. Null for a dimension outside 1..3, a type outside 0..24 or a rule outside 0..6.
struct sample_derivatives {
  int per_axis;                  // points along each used axis
  int count;                     // per_axis ^ dimension
  const double (*derivs)[3][27];  // count entries
};
const sample_derivatives* sample_point_derivatives(int dimension, int type, int rule);

// value = Gauss sum of |det J| (all_columns clear: bars along x, surfaces projected on xy)
// over the parent whose slots nodes fills; answers a measure_status.
[[nodiscard]] int integrate_element_measure(int type, const vec3* nodes, double& value, int order);
[[nodiscard]] int integrate_element_measure_4(int type, const vec3* nodes, double& value);

}  // namespace gridbrick
