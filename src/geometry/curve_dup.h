// Duplicate and coincident curves: whether one curve lies within a tolerance of another, the
// curves that join the same two vertices (or lie on a closed curve), and their merging.
#pragma once

#include <vector>

#include "utils/messages.h"

namespace gridbrick {

struct curve_record;

// Samples of a (mesh curves: edge midpoints; B-spline curves: ten points over the knot range)
// all lie within c of b, where c is raised to 1.1 times the distance between matching end
// points when both curves have two. largest gets the largest distance seen (it is not reset);
// flag is set when b could not be projected onto. 0 for c <= 0, a one-point mesh curve b, and a
// curve kind other than mesh and B-spline.
[[nodiscard]] int curve_within_tolerance(curve_record* a, curve_record* b, double c, double* largest, int* flag,
                                         int skip_end_test, printer_fn printer);
// curve_within_tolerance both ways; largest starts at 0 and covers both.
[[nodiscard]] int curves_coincide(curve_record* a, curve_record* b, double t, double* largest, int* flag,
                                  printer_fn printer);

// The closed curves from a first curve id on with their boxes: what a closed curve is compared
// with in the duplicate search, built once for a pass over the curves.
struct closed_curve_index {
  struct entry {
    int id;
    float min[3], max[3];
  };
  std::vector<entry> curves;
};
closed_curve_index build_closed_curve_index(int first_curve);

// The curves duplicating curve q into list (at most capacity; the count is returned, capacity
// meaning it filled up): mode 0 the curves joining q's two vertices, mode 1 for a closed q the
// closed curves coinciding with it, mode 2 both. index may be null (it is then built here).
[[nodiscard]] int find_duplicate_curves(int q, int capacity, int* list, int first_curve, int mode, double t,
                                        int* flag, printer_fn printer, const closed_curve_index* index);
// Merges every duplicate of the curve into it in turn (merge_coincident_curve_pair); the merges
// are added to *count (the caller sets it to 0 first).
void merge_duplicate_curves(int id, double t, int first_curve, int save_old, int mode, printer_fn printer, int* count,
                            int* flag, const closed_curve_index* index);

}  // namespace gridbrick
