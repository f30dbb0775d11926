// Start-grid stations from the model's keypoints: the ends of the boxes of its curves and closed
// surfaces along one axis, thinned by a tolerance and filled in down to the smallest size.
#pragma once

#include <vector>

namespace gridbrick {

// The candidates of one axis: the box minimum and maximum of every curve whose box extent on the
// axis exceeds tol, and of every surface closed in u or v whose box does.
std::vector<double> keypoint_candidates(int axis, double tol);
// Sorted candidates thinned so that kept values lie at least tol apart (the largest value is
// kept when it is tol above the last one kept); with minsize above 0 every interval of length d
// receives int(d / minsize) evenly spaced inner stations.
std::vector<double> reduce_keypoints(std::vector<double> candidates, double tol, double minsize);
// qsort comparator of doubles, ascending.
[[nodiscard]] int compare_doubles(const void* a, const void* b);

}  // namespace gridbrick
