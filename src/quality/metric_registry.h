// The table of the named element quality metrics with their value ranges, the lookups by name,
// user overrides of the range ends, and the display colour of a metric value.
#pragma once

#include "quality/metric_contract.h"

namespace gridbrick {

struct diag_metric {
  const char* name;
  metric_fn function;
  int kind;
  int raw;
  double default_min;
  double default_max;
  int flag;  // 1 only for "Volume change"
  double user_min;
  double user_max;
  int use_user_min;
  int use_user_max;
  int invert_colour;  // the colour scale runs from the upper end down
};

inline constexpr int diag_metric_count = 49;
// The 49 rows in their fixed order, then a row whose name is null. The user ends are
// process-wide: set them from one thread while no metric is coloured elsewhere.
extern diag_metric diag_metrics[diag_metric_count + 1];

// Exact, case-sensitive lookups; the first row with the name. Unknown names: null, 0.0, 0.
const diag_metric* diag_metric_row(const char* name);
metric_fn diag_metric_function(const char* name);
double diag_metric_min(const char* name);
double diag_metric_max(const char* name);
int diag_metric_flag(const char* name);
// The effective ends of a row.
double diag_metric_row_min(const diag_metric& row);
double diag_metric_row_max(const diag_metric& row);

void diag_set_metric_min(const char* name, double value);
void diag_set_metric_max(const char* name, double value);
// "" clears every user end; an unknown name changes nothing.
void diag_set_metric_range(const char* name, int is_min, double value);

int diag_is_expansion_factor(metric_fn function);

// r, g, b of a value of the metric whose function is given (null: the range 0 to 1). Undefined or
// NaN values grey, negative ones light red, a function without a row or a range without span
// (-1, -1, -1), a NaN span white.
vec3 diag_metric_colour(metric_fn function, double value);
vec3 diag_value_colour(double value);

// Every range change bumps this number; each thread's colour cache drops its row when it sees a
// new one.
unsigned long diag_range_generation();

// "Mesh Distribution": nothing to measure per element; result 1 with undefined_quality.
int mesh_distribution_metric(const vec3* nodes, int type, double* value, diag_context* context);

}  // namespace gridbrick
