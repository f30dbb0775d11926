// Element measures that come from hooks on the mesh element ("Atrium Shape", "Orthogonal
// Quality", "Aspect Ratio (Corvane)"). The hooks give 0.0 for every element: a measure of the
// surrounding cells can be put behind them without changing the metrics.
#pragma once

#include "quality/metric_contract.h"

namespace gridbrick {

double element_shape_hook(const element* e);
double element_orthogonality_hook(const element* e);
double element_aspect_hook(const element* e);

// The record must name an element of the type given; 1 with undefined_quality otherwise.
int atrium_shape_metric(const vec3* nodes, int type, double* value, diag_context* context);
int corvane_aspect_ratio_metric(const vec3* nodes, int type, double* value, diag_context* context);
int diag_corvane_aspect_ratio(const vec3* nodes, int type, double* value, element* e);

}  // namespace gridbrick
