// The cutter options' defaults, the process's cutter state and the winding reduction.
#include "cutter/cutter_state.h"

namespace gridbrick {

void cutter_options_init(cutter_options& o) { o = cutter_options{}; }

// Starts from the defaults, then overwrites those that are not zero. cutter_run later turns the
// null printer into myprintf and raises threads to 1.
void cutter_options_clear(cutter_options& o) {
  o = cutter_options{};
  o.batch = 0;
  o.auto_orphan = 1;
  o.auto_volume = 0;
  o.no_projection = 0;
  o.do_repair = 0;
  o.fix_spikes = 0;
  o.threads = 0;
  o.prepare_surface = 0;
  o.keep_all_faces = 0;
  o.interactive = 0;
  o.printer = nullptr;
}

cutter_state& the_cutter_state() {
  static cutter_state state;
  return state;
}

// With n = 4, 3 becomes -1, -2 becomes 2, and 2 stays. A negative value gets n added only once, so
// -7 ends at -3.
int16_t normalize_winding_n(int value, int n) {
  if (n <= 0) return int16_t(value);
  int v = int16_t(value);
  if (v < 0 && 2 * v + n <= 0) v += n;
  while (v > 0 && n - v < v) v -= n;
  return int16_t(v);
}

int16_t normalize_winding(int value) { return normalize_winding_n(value, the_cutter_state().periodic_count); }

}  // namespace gridbrick
