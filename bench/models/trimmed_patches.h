// Trimmed bicubic B-spline patches as model-file text: an n x n array of unit patches with a wavy
// height, each trimmed by its outer square and a square hole (two loops of polylines).
#pragma once

#include <cmath>
#include <cstdio>

namespace bench_models {

// Patch (i, j) as one define_surface block of family WALL; 0, or 1 once the stream has failed.
inline int write_geodef_trimmed_patch(FILE* f, int i, int j) {
  std::fprintf(f, "define_surface name patch_%d_%d family WALL\n", i, j);
  std::fputs("trim_surface n_loops 2\nloop n_curves 1\npolyline n_points 5\n0 0\n1 0\n1 1\n0 1\n0 0\n", f);
  std::fputs("loop n_curves 1\npolyline n_points 5\n.25 .25\n.25 .75\n.75 .75\n.75 .25\n.25 .25\n", f);
  std::fputs("bspline\n4,4,4,4,0\n0,0,0,0,1\n1,1,1\n0,0,0,0,1\n1,1,1\n", f);
  for (int b = 0; b < 4; ++b)
    for (int a = 0; a < 4; ++a) {
      const double x = i + a / 3.0, y = j + b / 3.0;
      std::fprintf(f, "%.14g,%.14g,%.14g\n", x, y, 0.1 * std::sin(x) * std::cos(y));
    }
  return std::ferror(f) ? 1 : 0;
}

}  // namespace bench_models
