// The grid definition commands of the model file: define_grid (the stations of one direction),
// set_grid_type, set_origin and set_axes (whose lines are read and skipped).
#pragma once

#include <cstdio>

#include "utils/messages.h"

namespace gridbrick {

int define_grid_command(int argc, char** argv, FILE* input, printer_fn printer);
int set_grid_type_command(int argc, char** argv, FILE* input, printer_fn printer);
int set_origin_command(int argc, char** argv, FILE* input, printer_fn printer);
int set_axes_command(int argc, char** argv, FILE* input, printer_fn printer);

// The stations of direction 0 (i), 1 (j) or 2 (k) and their count; null and 0 when undefined.
const float* pj_grid_stations(int direction, int* count);
// 0 cartesian, 1 cylindrical, 3 slant.
[[nodiscard]] int pj_grid_type();
[[nodiscard]] int pj_grid_coarse_intersection();
void pj_grid_origin(float origin[3]);

}  // namespace gridbrick
