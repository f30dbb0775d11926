// The cutter's options record, the state of a cutter run that every cutter operation reads, and
// the reduction of winding numbers. The element hooks the cutter registers carry no user data,
// so the state is one instance for the process; a run (batch or console) owns it from its start
// to its end.
#pragma once

#include <cstdint>
#include <string>

#include "utils/messages.h"

namespace gridbrick {

class smoother_mesh;
class element;
struct mp_containment;

// The optional test whether a location lies inside the model: 0 means outside.
using inside_test_fn = int (*)(const float* location, printer_fn printer, int* flag);

struct cutter_options {
  smoother_mesh* mesh = nullptr;  // borrowed
  int batch = -1;
  int auto_orphan = -1;
  int auto_volume = -1;
  int no_projection = -1;
  int do_repair = -1;
  int fix_spikes = -1;
  const char* geodef_path = nullptr;
  const char* output_path = nullptr;
  int threads = 1;
  int prepare_surface = -1;
  int keep_all_faces = -1;
  int max_bar_elements = 0;
  int interactive = 1;
  int delete_added_points = 0;
  int edge_flag = 0;
  const float* bbox = nullptr;  // min x y z, max x y z; null: the first geometry set's box
  printer_fn printer = &myprintf;
  inside_test_fn inside_test = nullptr;
};

void cutter_options_init(cutter_options& o);
// Every field 0 (auto_orphan 1); owns nothing, frees nothing.
void cutter_options_clear(cutter_options& o);

struct cutter_state {
  smoother_mesh* mesh = nullptr;
  printer_fn printer = &myprintf;
  int auto_volume = 0;
  int do_repair = 1;
  int keep_all_faces = 0;
  int keep_all_faces_default = 0;
  int max_bar_elements = 0;
  int threads = 1;
  int edge_flag = 0;
  std::string output_path;
  std::string geodef_path;
  int model_modified = 0;
  int has_copy_surfaces = 0;
  int periodic_count = 0;
  float periodic_rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  float periodic_translation[3] = {0, 0, 0};
  float inverse_rotation[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  float inverse_translation[3] = {0, 0, 0};
  int winding_resolved = 0;
  int regions_discovered = 0;
  float region_box[6] = {0, 0, 0, 0, 0, 0};
  int diagnostic_handle = 0;
  // Face swaps whose point found no surface: the first is printed with its point, the count at
  // the end of the run.
  int projection_failures = 0;
  mp_containment* containment = nullptr;
  // Fill state: 0 none, -1 a leak was repaired during the current wave, -2 two paths of one
  // material with different winding numbers met and nothing was repaired.
  int conflict = 0;
  int winding_conflict = 0;
  // Set while an edge recovery of the box repair runs: new tetrahedra then take their face bits
  // from the faces present on them instead of invalidating the bits.
  int recovery = 0;
  // The last selection of write_cut_mesh (one byte per family), empty before the first write.
  std::string last_selection;
  int last_selection_valid = 0;
  // The marker forest of the last console fill stays until the next fill or the console's end.
  int keep_forest = 0;
};

cutter_state& the_cutter_state();

// The winding reduction by the periodic copy count n (values from steps of +-1 stay in
// (-n/2, n/2]; n <= 0 leaves the value alone).
[[nodiscard]] int16_t normalize_winding_n(int value, int n);
[[nodiscard]] int16_t normalize_winding(int value);

}  // namespace gridbrick
