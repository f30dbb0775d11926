// Where curves come close: a branch-and-bound descent of two curves' trees together, then the
// polyline segments of the leaf pairs that survive. Either the single closest approach or several
// meeting points.
#pragma once

#include "geometry/curve.h"

namespace gridbrick {

// The candidate pairs a search holds at most.
constexpr int kCurvePairCapacity = 2000;

struct sub_curve_pair {
  const sub_curve* a = nullptr;
  const sub_curve* b = nullptr;
};

// Squared distance between two boxes (0 when they overlap) and the squared largest distance
// between points of them.
[[nodiscard]] float box_distance2(const float amin[3], const float amax[3], const float bmin[3], const float bmax[3]);
[[nodiscard]] float box_max_distance2(const float amin[3], const float amax[3], const float bmin[3], const float bmax[3]);

// The smallest squared distance below the bound between a segment under a and a segment under b,
// with the two points; the bound itself when nothing closer is found (points untouched).
float sub_curve_closest_approach(const sub_curve* a, const sub_curve* b, float bound, float pa[3], float pb[3]);

// The search over prepared pairs (at most kCurvePairCapacity held in `pairs`, which it rewrites).
// With a count above 1 up to that many meeting points (3 floats each) come out and the count is set
// to the number found; otherwise one point, the middle of the closest approach, with the two curve
// ids when asked, and the count (when given) set to 1. 1 when something lies within the tolerance.
[[nodiscard]] int curve_pairs_closest(int n_pairs, sub_curve_pair* pairs, float* points, float tolerance, int* ids,
                                      int* count);

// Whether some curve of the first list comes within the tolerance of some curve of the second,
// with the point(s) as curve_pairs_closest gives them. Bad ids print a message and give 0.
[[nodiscard]] int pj_curve_intersect(int na, const int* ids_a, int nb, const int* ids_b, float* points,
                                     float tolerance, int* ids, int* count);

}  // namespace gridbrick
