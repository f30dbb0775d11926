// A quality assembled from the registry's metrics: per element type a list of terms, each a
// metric with its desired and acceptable values; an element scores the smallest desirability
// of its type's terms. A stack of term sets lets a run install its terms and restore the earlier
// ones afterwards.
#pragma once

#include "quality/metric_contract.h"

namespace gridbrick {

struct custom_term_params {
  char* metric = nullptr;  // owned copy
  double range_min = -1.0, acc_min = -1.0, des_min = -1.0, ideal = -1.0, des_max = -1.0, acc_max = -1.0,
         range_max = -1.0;
  custom_term_params() = default;
  custom_term_params(double lo, double hi);
  ~custom_term_params();
  custom_term_params(const custom_term_params&) = delete;
  custom_term_params& operator=(const custom_term_params&) = delete;
};

struct custom_quality_term {
  custom_quality_term* next = nullptr;
  custom_term_params params;
  metric_fn function = nullptr;  // the row's function, found once when the term is made
};
void custom_quality_term_delete(custom_quality_term* term);

struct custom_quality_set {
  custom_quality_set* next = nullptr;  // the set saved below this one
  custom_quality_term* terms[25] = {};  // per type code, newest first
};

// Terms, ranges and the stack are process-wide: change them only while no element is evaluated.
// 0, or 1 when the type is not 1..24, no metric has the name or the name is "Custom quality"
// itself. A new term takes the registry's current range ends; toggle removes an existing term;
// -1.0 keeps a stored value.
[[nodiscard]] int custom_quality_add_term(const char* metric, int type, double des_min, double ideal,
                                          double des_max, double acc_min, double acc_max, int toggle);
[[nodiscard]] int custom_quality_set_term(custom_quality_set* set, const char* metric, int type, double des_min,
                                          double ideal, double des_max, double acc_min, double acc_max,
                                          int toggle);
// The index-th term of the type (0 the newest); 1 with nothing written when there is none.
[[nodiscard]] int custom_quality_get_term(int type, int index, const char** metric, double* range_min,
                                          double* acc_min, double* des_min, double* ideal, double* des_max,
                                          double* acc_max, double* range_max);
void custom_quality_push();
void custom_quality_pop();
void custom_quality_clear();
void custom_quality_reset();

// The "Custom quality" metric. Null nodes ask whether a set exists (1) or not (0).
int custom_quality_metric(const vec3* nodes, int type, double* value, diag_context* context);
// The custom quality of a TRI_3 / QUAD_4 from float corners; 0 when not defined. corner is not read.
float custom_triangle_quality(const float* p0, const float* p1, const float* p2);
float custom_quad_quality(const float* points, int corner);

// desirability of a value on the term's ramp; 0 when it is finite and at least 1, else -1.
int custom_term_value(double value, double range_min, double acc_min, double des_min, double ideal, double des_max,
                      double acc_max, double range_max, double* result);

}  // namespace gridbrick
