// The run records of the surface mesher: SL_context (control data and the meshing parameters of
// one run; worker threads get copies) and SL_task (one open loop meshed by a worker thread).
#pragma once

#include "quadmesh/sl_params.h"

namespace gridbrick {

struct SL_context {
  int min_lines;         // fewest splitting lines wanted before a retry
  double hint_factor;
  int plane_from_ends;
  double loop_ratio;     // 0: none; -1: compute; above 1: given
  int stop;              // the stop flag of this run (read through stop_ptr)
  int* stop_ptr;         // copies keep pointing at the run's own flag
  double size_left;
  double size_right;
  int nlines;
  double plane_normal[3];
  int ngeo;              // geometry entities that nodes are projected onto (none: all surfaces)
  const int* geo;
  long projections[2];   // all projections, counted projections
  SL_params p;
  // Parameters a command line fixes: applied after the input of every loop (which starts from
  // the defaults), before the user values and the checks.
  int n_fixed;
  SL_param fixed_param[SL_NPARAMS];
  double fixed_value[SL_NPARAMS];
  int summary;           // print the elements made and the worst element of every loop
};

// Fixes parameter `param` to value for every loop of the run (a later call for one parameter wins).
void SL_fix_param(SL_context* context, SL_param param, double value);
// Copies the fixed parameters into context->p.
void SL_apply_fixed_params(SL_context* context);

// Fills a fresh context (parameters from their defaults) and answers it.
SL_context* SL_context_init(SL_context* context);
void SL_context_reset(SL_context* context);
// Reads and writes the shared stop flag of a context from any thread.
int SL_stop_flag(const SL_context* context);
void SL_set_stop_flag(SL_context* context);

struct SL_task {
  int index;
  int ns;
  int* sl;
  int nnc;
  int nnc2;
  int status;
  int* loop;
  double** xyz;
  double* reference_size;
  double reference_value;
  SL_context context;
  SL_task* next;
};

void SL_task_init(SL_task* task);
void SL_task_free(SL_task* task);

}  // namespace gridbrick
