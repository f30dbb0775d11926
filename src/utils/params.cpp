// The run parameters record and its progress lines.
#include "utils/params.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "utils/messages.h"

namespace gridbrick {

// Keeps one run record reachable through a global pointer, owns its three cut arrays and prints a
// running percentage. The constructor leaves the arrays null, so free_cuts and reset_cuts can
// delete them without a check. The destructor clears the global only when it points at the record
// being destroyed.
Params* params = nullptr;

Params::Params() {
  for (char* name : {geometry_file, uns_file, out_file, grid_file, cart_file, bg_mesh_file}) name[0] = '\0';
  input_type = input_none;
  cleanup = 0;
  for (int a = 0; a < 3; ++a) {
    n_cuts[a] = 0;
    cuts[a] = nullptr;
    cut_capacity[a] = 0;
  }
  show_progress = 0;
  progress_percent = 0;
  messages_muted = 0;
}

Params::~Params() {
  free_cuts();
  if (params == this) params = nullptr;
}

void Params::free_cuts() {
  for (int a = 0; a < 3; ++a) {
    delete[] cuts[a];
    cuts[a] = nullptr;
    n_cuts[a] = 0;
    cut_capacity[a] = 0;
  }
}

void Params::reset_cuts(int axis, int capacity) {
  delete[] cuts[axis];
  if (capacity < 1) capacity = 1;
  cuts[axis] = new double[static_cast<std::size_t>(capacity)];
  cut_capacity[axis] = capacity;
  n_cuts[axis] = 0;
}

void Params::report_progress(int step, const char* text, int limit) {
  if (messages_muted || !show_progress) return;
  progress_percent += step;
  // At 40 percent, a step of 30 with limit 60 gives 60, and the next report counts on from there.
  if (limit != 0 && progress_percent > limit) progress_percent = limit;
  if (progress_percent > 100) progress_percent = 100;
  message_print_fn("@@@%d %s\n", progress_percent, text ? text : "");
  std::fflush(stdout);
}

void copy_path(char (&field)[params_path_size], const char* value) {
  if (!value) {
    field[0] = '\0';
    return;
  }
  std::strncpy(field, value, params_path_size - 1);
  // strncpy writes no terminator when value has 255 characters or more.
  field[params_path_size - 1] = '\0';
}

}  // namespace gridbrick
