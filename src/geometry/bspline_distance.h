// Distance from a point to the nearest of a list of model surfaces.
#pragma once

namespace gridbrick {

// Projects the point onto the search trees of the n listed surfaces (unknown numbers are passed
// over) without a distance limit. The foot point and the two surface parameters are stored when
// the places are given. The distance to the foot, or -1 with "error in pj_bspline_distance\n"
// when nothing could be projected onto.
double pj_bspline_distance(int n, const int* surface_ids, const float point[3], float* out_point, double* out_params);

}  // namespace gridbrick
