// Run records of the surface mesher.
#include "quadmesh/sl_context.h"

#include <atomic>
#include <cstdlib>

namespace gridbrick {

// stop_ptr is aimed at this record's own flag, so plain copies share the flag of the original,
// which must outlive them and stay at its address. Only n_fixed is cleared; the fixed-parameter
// arrays are not read beyond it.
SL_context* SL_context_init(SL_context* context) {
  context->min_lines = 1;
  context->hint_factor = 0.1;
  context->plane_from_ends = 1;
  context->loop_ratio = 0;
  context->stop = 0;
  context->stop_ptr = &context->stop;
  context->ngeo = 0;
  context->geo = nullptr;
  context->projections[0] = context->projections[1] = 0;
  context->p = SL_default_params();
  context->n_fixed = 0;
  context->summary = 0;
  SL_context_reset(context);
  return context;
}

// A null parameter is ignored. Known parameters are overwritten in place, so each takes one slot
// at most.
void SL_fix_param(SL_context* context, SL_param param, double value) {
  if (!param) return;
  for (int k = 0; k < context->n_fixed; k++) {
    if (context->fixed_param[k] == param) {
      context->fixed_value[k] = value;
      return;
    }
  }
  context->fixed_param[context->n_fixed] = param;
  context->fixed_value[context->n_fixed] = value;
  context->n_fixed++;
}

void SL_apply_fixed_params(SL_context* context) {
  for (int k = 0; k < context->n_fixed; k++) context->p.*context->fixed_param[k] = context->fixed_value[k];
}

// Clears what one line choice leaves behind: -1 means no size hint, and SL_weigh_line reads an
// all-zero normal as none.
void SL_context_reset(SL_context* context) {
  context->size_left = -1;
  context->size_right = -1;
  context->nlines = 0;
  context->plane_normal[0] = context->plane_normal[1] = context->plane_normal[2] = 0;
}

int SL_stop_flag(const SL_context* context) {
  int* flag = context->stop_ptr ? context->stop_ptr : const_cast<int*>(&context->stop);
  // Relaxed order is enough because the flag guards no other data.
  return std::atomic_ref<int>(*flag).load(std::memory_order_relaxed);
}

void SL_set_stop_flag(SL_context* context) {
  int* flag = context->stop_ptr ? context->stop_ptr : &context->stop;
  std::atomic_ref<int>(*flag).store(1, std::memory_order_relaxed);
}

void SL_task_init(SL_task* task) {
  SL_context_init(&task->context);
  task->index = 0;
  task->ns = 0;
  task->sl = nullptr;
  task->nnc = 0;
  task->nnc2 = 0;
  task->status = 0;
  task->loop = nullptr;
  task->xyz = nullptr;
  // This points into the task itself, so a copied task would still refer to the original's value.
  task->reference_size = &task->reference_value;
  task->reference_value = -1;
  task->next = nullptr;
}

// Frees only the line list; loop and xyz are left alone. Clearing the pointer permits a second
// call.
void SL_task_free(SL_task* task) {
  std::free(task->sl);
  task->sl = nullptr;
}

}  // namespace gridbrick
