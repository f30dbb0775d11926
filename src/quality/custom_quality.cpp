// Custom quality terms, their stack and their evaluation.
#include "quality/custom_quality.h"

#include <cmath>
#include <cstring>

#include "quality/metric_registry.h"
#include "quality/quad_quality.h"
#include "utils/messages.h"

namespace gridbrick {

namespace {

// Scores an element by the lowest desirability among the terms registered for its type. g_current
// heads a linked stack of term sets, each owning its terms, and stays null until the first add.
// Registration looks a metric up by name and stores its function, which evaluation then calls for
// each term. A push puts a deep copy on top, so later edits leave the saved set untouched until a
// pop brings it back.
custom_quality_set* g_current = nullptr;

// The copy comes from new[] and belongs to the term, whose parameter destructor releases it with
// delete[].
char* copy_name(const char* s) {
  const size_t n = std::strlen(s) + 1;
  char* out = new char[n];
  std::memcpy(out, s, n);
  return out;
}

void delete_terms(custom_quality_set* set) {
  // head is a reference to the slot in the set, so each list ends up null and the emptied set can
  // be filled again.
  for (auto*& head : set->terms) {
    while (head) {
      custom_quality_term* next = head->next;
      custom_quality_term_delete(head);
      head = next;
    }
  }
}

// The parameters cannot be copied as a whole because they own their name, so the fields go over
// one by one with a fresh name. next stays null for the caller to link.
custom_quality_term* copy_term(const custom_quality_term* t) {
  auto* c = new custom_quality_term;
  c->params.metric = t->params.metric ? copy_name(t->params.metric) : nullptr;
  c->params.range_min = t->params.range_min;
  c->params.acc_min = t->params.acc_min;
  c->params.des_min = t->params.des_min;
  c->params.ideal = t->params.ideal;
  c->params.des_max = t->params.des_max;
  c->params.acc_max = t->params.acc_max;
  c->params.range_max = t->params.range_max;
  c->function = t->function;
  return c;
}

// As -1.0 means keep, an update cannot store that number; a newly made term does take it as given.
void keep_unless_unset(double& stored, double given) {
  if (given != -1.0) stored = given;
}

}  // namespace

custom_term_params::custom_term_params(double lo, double hi)
    : range_min(lo),
      acc_min(undefined_quality),
      des_min(undefined_quality),
      ideal(undefined_quality),
      des_max(undefined_quality),
      acc_max(undefined_quality),
      range_max(hi) {}

custom_term_params::~custom_term_params() { delete[] metric; }

void custom_quality_term_delete(custom_quality_term* term) { delete term; }

int custom_quality_set_term(custom_quality_set* set, const char* metric, int type, double des_min, double ideal,
                            double des_max, double acc_min, double acc_max, int toggle) {
  if (!set || !metric || type < 1 || type > 24) return 1;
  // before trails one step behind found, so that a removal can relink the list; it stays null when
  // the match is the first term.
  custom_quality_term* before = nullptr;
  custom_quality_term* found = set->terms[type];
  while (found && std::strcmp(found->params.metric, metric) != 0) {
    before = found;
    found = found->next;
  }
  // The name is looked up before the toggle is considered, so removing a term also needs the
  // registry to know its metric.
  const diag_metric* row = diag_metric_row(metric);
  // A term of the custom quality itself would evaluate itself without end.
  if (!row || row->function == custom_quality_metric) return 1;
  // toggle is not consulted for an absent metric: two toggling calls in a row add the term and
  // then remove it.
  if (!found) {
    auto* t = new custom_quality_term;
    t->params.metric = copy_name(metric);
    t->params.range_min = diag_metric_row_min(*row);
    t->params.range_max = diag_metric_row_max(*row);
    t->params.des_min = des_min;
    t->params.ideal = ideal;
    t->params.des_max = des_max;
    t->params.acc_min = acc_min;
    t->params.acc_max = acc_max;
    t->function = row->function;
    t->next = set->terms[type];
    set->terms[type] = t;
    return 0;
  }
  if (toggle) {
    (before ? before->next : set->terms[type]) = found->next;
    custom_quality_term_delete(found);
    return 0;
  }
  keep_unless_unset(found->params.des_min, des_min);
  keep_unless_unset(found->params.ideal, ideal);
  keep_unless_unset(found->params.des_max, des_max);
  keep_unless_unset(found->params.acc_min, acc_min);
  keep_unless_unset(found->params.acc_max, acc_max);
  return 0;
}

int custom_quality_add_term(const char* metric, int type, double des_min, double ideal, double des_max,
                            double acc_min, double acc_max, int toggle) {
  // The set is created even if the term is then refused, after which the null-nodes query of the
  // metric answers 1.
  if (!g_current) g_current = new custom_quality_set;
  return custom_quality_set_term(g_current, metric, type, des_min, ideal, des_max, acc_min, acc_max, toggle);
}

// The metric name handed out is the term's own string, valid only until that term is deleted by a
// toggle, pop or clear.
int custom_quality_get_term(int type, int index, const char** metric, double* range_min, double* acc_min,
                            double* des_min, double* ideal, double* des_max, double* acc_max, double* range_max) {
  if (!g_current || type < 1 || type > 24 || index < 0) return 1;
  const custom_quality_term* t = g_current->terms[type];
  for (int i = 0; t && i < index; ++i) t = t->next;
  if (!t) return 1;
  *metric = t->params.metric;
  *range_min = t->params.range_min;
  *acc_min = t->params.acc_min;
  *des_min = t->params.des_min;
  *ideal = t->params.ideal;
  *des_max = t->params.des_max;
  *acc_max = t->params.acc_max;
  *range_max = t->params.range_max;
  return 0;
}

void custom_quality_push() {
  // With no set there is nothing to save. A later add then makes the bottom set, and the matching
  // pop returns to having none.
  if (!g_current) return;
  auto* copy = new custom_quality_set;
  for (int type = 0; type < 25; ++type) {
    // Appending through a tail pointer keeps the order of each list, so an index means the same
    // term in the copy as in the saved set.
    custom_quality_term** tail = &copy->terms[type];
    for (const custom_quality_term* t = g_current->terms[type]; t; t = t->next) {
      *tail = copy_term(t);
      tail = &(*tail)->next;
    }
  }
  copy->next = g_current;
  g_current = copy;
}

void custom_quality_pop() {
  if (!g_current) return;
  custom_quality_set* below = g_current->next;
  delete_terms(g_current);
  delete g_current;
  g_current = below;
}

void custom_quality_clear() {
  // The emptied set stays on the stack and the sets below it keep their terms.
  if (g_current) delete_terms(g_current);
}
void custom_quality_reset() { custom_quality_clear(); }

int custom_term_value(double value, double range_min, double acc_min, double des_min, double ideal, double des_max,
                      double acc_max, double range_max, double* result) {
  const desirability_ramp ramp{{float(range_min), float(acc_min), float(des_min), float(ideal), float(des_max),
                                float(acc_max), float(range_max)}};
  *result = double(desirability(float(value), ramp));
  return std::isfinite(*result) && *result >= 1.0 ? 0 : -1;
}

int custom_quality_metric(const vec3* nodes, int type, double* value, diag_context*) {
  // This query is answered before the value is touched, so callers asking it need not provide one.
  if (!nodes) return g_current ? 1 : 0;
  if (!g_current) {
    *value = undefined_quality;
    return 1;
  }
  *value = 3.4028234663852886e38;
  if (type < 1 || type > 24) {
    *value = undefined_quality;
    return 1;
  }
  int counted = 0;
  for (const custom_quality_term* t = g_current->terms[type]; t; t = t->next) {
    double m = 0.0;
    // A term whose metric is undefined for this element is left out and does not fail the whole
    // score.
    if (!t->function || t->function(nodes, type, &m, nullptr) != 0) continue;
    if (!std::isfinite(m)) {
      myprintf("!finite local result %lf for %s...continuing\n", m, t->params.metric);
      continue;
    }
    const custom_term_params& p = t->params;
    double d = 0.0;
    (void)custom_term_value(m, p.range_min, p.acc_min, p.des_min, p.ideal, p.des_max, p.acc_max, p.range_max, &d);
    // The value started at a huge positive number, so the first ordinary desirability replaces it;
    // 6, 3.5 and 8 leave 3.5.
    if (d < *value) *value = d;
    ++counted;
  }
  if (counted) return 0;
  *value = undefined_quality;
  return 1;
}

float custom_triangle_quality(const float* p0, const float* p1, const float* p2) {
  const vec3 p[3] = {{p0[0], p0[1], p0[2]}, {p1[0], p1[1], p1[2]}, {p2[0], p2[1], p2[2]}};
  double v = 0.0;
  // Code 8 selects the triangle's list of terms. The array holds just three corners, so metrics
  // registered for that type must read no further.
  return custom_quality_metric(p, 8, &v, nullptr) == 0 ? float(v) : 0.0f;
}

float custom_quad_quality(const float* q, int) {
  // The corners lie one after another as x, y, z, twelve floats in all.
  const vec3 p[4] = {{q[0], q[1], q[2]}, {q[3], q[4], q[5]}, {q[6], q[7], q[8]}, {q[9], q[10], q[11]}};
  double v = 0.0;
  return custom_quality_metric(p, 14, &v, nullptr) == 0 ? float(v) : 0.0f;
}

}  // namespace gridbrick
