// Distance of a surface element's centre from the geometry model ("Surface dev").
#pragma once

#include "quality/metric_contract.h"

namespace gridbrick {

// Face types: the distance from the centre of the element's nodes to the nearest point of the
// surfaces of the list set by diag_set_surfaces, or of every model surface when the list is
// empty. Undefined for other types, a polygon, and when no surface could be projected onto.
int surface_dev_metric(const vec3* nodes, int type, double* value, diag_context* context);
// Replaces the surface list with a copy of count numbers (0 empties it); answers count. Set it
// before metrics run on several threads.
int diag_set_surfaces(int count, const int* numbers);

}  // namespace gridbrick
