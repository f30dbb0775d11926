// The run parameters record filled from the command line, with the progress lines of
// -show_progress.
#pragma once

#include <cstdint>

namespace gridbrick {

constexpr int params_path_size = 256;

enum input_kind : int32_t {
  input_none = 0,
  input_geodef = 1,
  input_uns = 3,
  input_in_memory = 4,
};

struct Params {
  char geometry_file[params_path_size];
  char uns_file[params_path_size];
  char out_file[params_path_size];
  char grid_file[params_path_size];
  char cart_file[params_path_size];
  char bg_mesh_file[params_path_size];
  int32_t input_type;
  int32_t cleanup;
  int32_t n_cuts[3];
  double* cuts[3];  // owned; room for cut_capacity[axis] positions
  int32_t show_progress;
  int32_t progress_percent;
  int32_t cut_capacity[3];

  // Empties the names and zeroes everything; also clears messages_muted.
  Params();
  // Frees the cut arrays; clears `params` when this is the record it holds.
  ~Params();
  Params(const Params&) = delete;
  Params& operator=(const Params&) = delete;

  // Progress line "@@@%d %s": adds step to the running percentage, caps it at limit (when not 0)
  // and at 100, and prints through message_print_fn. Nothing while muted or without show_progress.
  void report_progress(int step, const char* text, int limit);

  // Replaces the positions of one cut axis with room for capacity values.
  void reset_cuts(int axis, int capacity);
  void free_cuts();
};

// The one run parameters record (created by init_singletons).
extern Params* params;

// Copies a file name into a name field: at most 255 characters, always terminated.
void copy_path(char (&field)[params_path_size], const char* value);

}  // namespace gridbrick
