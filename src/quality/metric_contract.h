// The one shape of every named quality metric and the evaluation record a caller may hand it.
#pragma once

#include <cstdint>

#include "geoprim/coords.h"

namespace gridbrick {

class element;

// Value of a metric that does not apply or cannot be evaluated: minus the largest float.
inline constexpr double undefined_quality = -3.4028234663852886e38;

// Built by the caller for the length of one call.
struct diag_context {
  int sample_order;   // sampling of "Determinant" and "Distortion"; 0 their default
  int aux;            // set to 1 by the warp metrics on a hexahedron warped beyond 90 degrees
  gridbrick::element* element;  // the mesh element measured, or null
  uint8_t node_map[27];  // metric node position -> the element's own node index
};

// Node points in the type's node order (quadrilateral and hexahedron corners cyclic), the type
// code, the value out and the optional record. 0 with a value written; 1 when the metric does
// not cover the type or cannot evaluate it (value: undefined_quality unless documented).
using metric_fn = int (*)(const vec3* nodes, int type, double* value, diag_context* context);

diag_context* node_map_init(diag_context* context);
void node_map_set_data(diag_context* context, gridbrick::element* e);

}  // namespace gridbrick
