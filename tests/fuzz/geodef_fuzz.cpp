// Fuzz target over the model-file reader: any bytes as a geodef stream into a fresh model.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "geometry/model.h"
#include "geometry/read_model.h"
#include "geometry/surface.h"
#include "geometry/surface_command.h"
#include "utils/family_table.h"
#include "utils/gridbrick_error.h"
#include "utils/messages.h"

using namespace gridbrick;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    // The reader reports every complaint on standard output; the fuzzer only cares about crashes.
    if (!std::freopen("/dev/null", "w", stdout)) return false;
    set_messages_enabled(0);
    return true;
  }();
  (void)once;
  std::vector<char> buf(data, data + size);
  buf.push_back('\n');
  FILE* f = fmemopen(buf.data(), buf.size(), "r");
  if (!f) return 0;
  pj_delete_model(0);
  clear_family_table();
  set_triangulation_tolerance(0.0f, 1);
  try {
    if (read_model(nullptr, 0.0, silent_printer, 0, 0, 1, f) == 0) {
      // Walk what was loaded as the mesher would.
      for (int i = 0; i < pj_n_surfaces(); ++i) {
        int nt = 0, np = 0;
        const int* t = nullptr;
        const float* p = nullptr;
        if (!pj_surface_triangle_arrays(i, &nt, &t, &np, &p)) continue;
        float sum = 0.0f;
        for (int k = 0; k < 3 * nt; ++k) sum += p[3 * t[k]];
        (void)sum;
      }
      pj_model_surface_tree(0);
      double o[3] = {0, 0, 0}, d[3] = {1, 0, 0};
      pj_max_distance_from_line(o, d);
      // And write it back as the model writer would (trim heads, loops and spline blocks).
      if (FILE* out = std::fopen("/dev/null", "w")) {
        (void)write_geodef_stream(out, "fuzz", 0, 182);
        std::fclose(out);
      }
    }
  } catch (const GridbrickError&) {
    // A broken invariant is a finding only when it crashes; assertions throw and are fine.
  }
  std::fclose(f);
  return 0;
}
