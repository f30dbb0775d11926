// Reference curves: the polyline of a curve of the outside CAD system, named by its id.
#pragma once

#include <cstdio>
#include <vector>

#include "geometry/curve.h"

namespace gridbrick {

struct reference_curve : mesh_curve {
  void* cell = nullptr;     // the CAD system's object
  void* handle2 = nullptr;  // a second CAD handle, only copied
  int kind = 0;             // the CAD kind; 0, 1002, 1006 and 1008 have no parameters
  std::vector<double> point_params;  // the CAD parameter of each point, fetched on first use

  explicit reference_curve(int n);
};

[[nodiscard]] bool reference_curve_is_parametric(const reference_curve* c);
// The curve of CAD object id entered under name (at slot ident, -1: the next); its id, or -1
// after a message (and always without define).
[[nodiscard]] int read_iproj_curve(unsigned id, const char* name, int define, int ident);
void write_iproj_curve(const curve_record* c, FILE* f);
// The parameters of the polyline points (null without parameters).
const double* reference_curve_point_params(reference_curve* c);
// 0 with the parameter range; 1 for a curve without parameters.
[[nodiscard]] int reference_curve_param_range(const reference_curve* c, double* start, double* end);

}  // namespace gridbrick
