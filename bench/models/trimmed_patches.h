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

namespace bench_models {

// A rational quadratic circle of radius r round (cu, cv) as a B-spline pcurve coedge, clockwise
// (a hole).
inline void write_circle_pcurve(FILE* f, double cu, double cv, double r) {
  const double w = std::sqrt(0.5);
  const double pts[9][3] = {{1, 0, 1}, {1, -1, w}, {0, -1, 1}, {-1, -1, w}, {-1, 0, 1},
                            {-1, 1, w}, {0, 1, 1},  {1, 1, w},   {1, 0, 1}};
  std::fputs("loop n_curves 1\nbspline\n9,3,1\n0,0,0,0.25,0.25,0.5,0.5,0.75,0.75,1,1,1\n", f);
  for (const auto& p : pts) {
    const double u = cu + r * p[0], v = cv + r * p[1];
    std::fprintf(f, "%.14g,%.14g,%.14g\n", u * p[2], v * p[2], p[2]);
  }
}

// Patch k of family `family` at (i, j): a wavy bicubic patch over its unit square with `holes`
// circular holes in a row, or (closed) a bicubic tube of 7 x 4 control points whose rows end where
// they start, trimmed by its parameter square and the holes. 0, or 1 once the stream has failed.
inline int write_geodef_holed_patch(FILE* f, int i, int j, int holes, bool closed, const char* family) {
  std::fprintf(f, "define_surface name patch_%d_%d family %s\n", i, j, family);
  std::fprintf(f, "trim_surface n_loops %d\n", 1 + holes);
  std::fputs("loop n_curves 1\npolyline n_points 5\n0 0\n1 0\n1 1\n0 1\n0 0\n", f);
  for (int h = 0; h < holes; ++h) write_circle_pcurve(f, (h + 0.5) / holes, 0.5, 0.3 / holes);
  if (!closed) {
    std::fputs("bspline\n4,4,4,4,0\n0,0,0,0,1\n1,1,1\n0,0,0,0,1\n1,1,1\n", f);
    for (int b = 0; b < 4; ++b)
      for (int a = 0; a < 4; ++a) {
        const double x = i + a / 3.0, y = j + b / 3.0;
        std::fprintf(f, "%.14g,%.14g,%.14g\n", x, y, 0.1 * std::sin(3 * x) * std::cos(3 * y));
      }
  } else {
    std::fputs("bspline\n7,4,4,4,0\n0,0,0,0,0.25,0.5,0.75,1\n1,1,1\n0,0,0,0,1\n1,1,1\n", f);
    for (int b = 0; b < 4; ++b)
      for (int a = 0; a < 7; ++a) {
        const double t = 2 * M_PI * (a % 6) / 6.0;
        std::fprintf(f, "%.14g,%.14g,%.14g\n", i + 0.5 + 0.4 * std::cos(t), j + 0.5 + 0.4 * std::sin(t), b / 3.0);
      }
  }
  return std::ferror(f) ? 1 : 0;
}

// The height of the wavy bicubic patch (i, j) at (u, v): its Bezier form over the control heights
// 0.1 sin(3x) cos(3y) at x = i + a/3, y = j + b/3.
inline double wavy_patch_height(int i, int j, double u, double v) {
  auto bern = [](int k, double t) {
    const double c[4] = {1, 3, 3, 1};
    return c[k] * std::pow(t, k) * std::pow(1 - t, 3 - k);
  };
  double z = 0;
  for (int b = 0; b < 4; ++b)
    for (int a = 0; a < 4; ++a) z += bern(a, u) * bern(b, v) * 0.1 * std::sin(3 * (i + a / 3.0)) * std::cos(3 * (j + b / 3.0));
  return z;
}

// Patch (i, j) like write_geodef_holed_patch's open patch with one square hole, but trimmed by
// its eight edges given as mesh curves of `points` points on the surface (defined before it) and
// coedges without pcurves, so that loading projects every pcurve. 0, or 1 once the stream failed.
inline int write_geodef_curve_trimmed_patch(FILE* f, int i, int j, int points, const char* family) {
  const double corners[2][4][2] = {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{.25, .25}, {.25, .75}, {.75, .75}, {.75, .25}}};
  for (int l = 0; l < 2; ++l)
    for (int e = 0; e < 4; ++e) {
      const double* a = corners[l][e];
      const double* b = corners[l][(e + 1) % 4];
      std::fprintf(f, "define_curve family %s name e_%d_%d_%d_%d\nunstruct_curve n_points %d n_edges %d\n", family, i, j, l,
                   e, points, points - 1);
      for (int k = 0; k < points; ++k) {
        const double t = static_cast<double>(k) / (points - 1);
        const double u = a[0] + t * (b[0] - a[0]), v = a[1] + t * (b[1] - a[1]);
        std::fprintf(f, "%.9g %.9g %.9g\n", i + u, j + v, wavy_patch_height(i, j, u, v));
      }
      for (int k = 0; k + 1 < points; ++k) std::fprintf(f, "%d %d\n", k, k + 1);
    }
  std::fprintf(f, "define_surface name patch_%d_%d family %s\ntrim_surface n_loops 2\n", i, j, family);
  for (int l = 0; l < 2; ++l) {
    std::fputs("loop n_curves 4\n", f);
    for (int e = 0; e < 4; ++e) std::fprintf(f, "coedge 3dcurve e_%d_%d_%d_%d\nnull_pcurve\n", i, j, l, e);
  }
  std::fputs("bspline\n4,4,4,4,0\n0,0,0,0,1\n1,1,1\n0,0,0,0,1\n1,1,1\n", f);
  for (int b = 0; b < 4; ++b)
    for (int a = 0; a < 4; ++a) {
      const double x = i + a / 3.0, y = j + b / 3.0;
      std::fprintf(f, "%.14g,%.14g,%.14g\n", x, y, 0.1 * std::sin(3 * x) * std::cos(3 * y));
    }
  return std::ferror(f) ? 1 : 0;
}

}  // namespace bench_models
