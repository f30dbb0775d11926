// Fitting of linear B-spline curves through point lists: the curve that mesh curves and
// parameter-space polylines become when they need a parameterisation of their own.
#pragma once

#include <memory>
#include <vector>

#include "geometry/bspline.h"

namespace gridbrick {

struct curve_record;

// The linear B-spline through the points (3 doubles each) parameterised by arc length. Points
// closer than 3e-7 of the polyline's length to the last kept point are dropped; null for no
// points or when the kept length does not exceed max(min_length, 0). params, when given,
// receives the knots (0, 0, s2, ..., sm, sm for m kept points).
std::unique_ptr<BSpline> bspline_from_points(int n, const double* points, double min_length,
                                             std::vector<double>* params);
std::unique_ptr<BSpline> bspline_from_points_f(int n, const float* points, double min_length,
                                               std::vector<double>* params);
// A B-spline curve record (not in the model) of the spline, its n points at the given parameters
// taken as its polyline; null with no_record (the spline still gets its error set).
curve_record* bspline_curve_record(BSpline& spline, int n, const double* params, int no_record);
// bspline_from_points_f, then bspline_curve_record; null when no spline could be fitted.
curve_record* bspline_curve_from_points(int n, const float* points, double min_length);
// The fitted curve entered into the model under the name with the family; its id, or -1.
[[nodiscard]] int pj_add_curve_from_points(int n, const float* points, double min_length, const char* name,
                                           int family);

}  // namespace gridbrick
