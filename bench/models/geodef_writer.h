// Writes soups as model files: the header, a soup as one triangulated surface, material points
// and the closing model definition. Each answers 0, or 1 once the stream has failed.
#pragma once

#include <cstdio>

#include "triangle_soup.h"

namespace bench_models {

inline int write_geodef_header(FILE* f, double triangulation_tolerance) {
  std::fprintf(f, "// geodef file version 1.1\nset_triangulation_tolerance %g\n", triangulation_tolerance);
  return std::ferror(f) ? 1 : 0;
}

// Every triangle of the soup in one surface of the given family (the soup's own families are not
// written); points with eight significant digits.
inline int write_geodef_surface(FILE* f, const triangle_soup& s, const char* name, const char* family,
                                double tetra_size) {
  std::fprintf(f, "define_surface name %s family %s tetra_size %g\n", name, family, tetra_size);
  std::fprintf(f, "unstruct_mesh n_points %d n_triangles %d\n", s.n_points(), s.n_tris());
  for (std::size_t i = 0; i + 2 < s.xyz.size(); i += 3)
    std::fprintf(f, "%.8g %.8g %.8g\n", s.xyz[i], s.xyz[i + 1], s.xyz[i + 2]);
  for (std::size_t t = 0; t + 2 < s.tri.size(); t += 3) std::fprintf(f, "%d %d %d\n", s.tri[t], s.tri[t + 1], s.tri[t + 2]);
  return std::ferror(f) ? 1 : 0;
}

inline int write_geodef_material_point(FILE* f, double x, double y, double z, const char* name, const char* family) {
  std::fprintf(f, "material_point %g %g %g name %s family %s\n", x, y, z, name, family);
  return std::ferror(f) ? 1 : 0;
}

inline int write_geodef_end(FILE* f, double natural_size) {
  std::fprintf(f, "define_model %g\nreturn\n", natural_size);
  return std::ferror(f) ? 1 : 0;
}

}  // namespace bench_models
