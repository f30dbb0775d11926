// The unit sphere of the trimmed-solid models (one rational surface, poles at v = 0 and 1) as
// model-file text, for the tests of closed and pole-capped surfaces.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "models/trimmed_solids.h"

namespace gridbrick {

inline std::string trimmed_unit_sphere_text(const char* family) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  if (!f) return "";
  const double c[3] = {0, 0, 0};
  (void)bench_models::write_geodef_trimmed_sphere(f, c, 1.0, family);
  std::fclose(f);
  std::string s(buf, len);
  std::free(buf);
  return s;
}

}  // namespace gridbrick
