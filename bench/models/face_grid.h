// A model of B-spline curves and face surfaces: a grid of nx by ny unit cells in the plane z = 0
// whose cell edges are cubic B-spline curves (bowed a little upwards) and whose cells are face
// surfaces of four coedges each, every coedge with a straight polyline pcurve; and n_free more
// B-spline curves across the cells that no face uses.
#pragma once

#include <cstdio>

namespace bench_models {

// Curves: the horizontal edges h<i>_<j> and the vertical ones v<i>_<j>.
inline int write_face_grid(FILE* f, int nx, int ny, int n_free = 0) {
  int rc = 0;
  auto spline = [&](const char* name, double x0, double y0, double x1, double y1) {
    rc |= std::fprintf(f, "define_curve family EDGE name %s\nbspline\n4,4,0\n0,0,0,0,1\n1,1,1\n", name) < 0;
    for (int k = 0; k < 4; ++k) {
      const double t = k / 3.0;
      const double bow = (k == 1 || k == 2) ? 0.01 : 0.0;
      rc |= std::fprintf(f, "%.14g,%.14g,%.14g\n", x0 + t * (x1 - x0), y0 + t * (y1 - y0), bow) < 0;
    }
  };
  char name[64];
  for (int j = 0; j <= ny; ++j)
    for (int i = 0; i < nx; ++i) {
      std::snprintf(name, sizeof name, "h%d_%d", i, j);
      spline(name, i, j, i + 1, j);
    }
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i <= nx; ++i) {
      std::snprintf(name, sizeof name, "v%d_%d", i, j);
      spline(name, i, j, i, j + 1);
    }
  for (int k = 0; k < n_free; ++k) {
    std::snprintf(name, sizeof name, "free%d", k);
    spline(name, k % nx, k / nx, k % nx + 1, k / nx + 0.5);
  }
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      rc |= std::fprintf(f,
                         "define_surface name f%d_%d family FACE\nface_surface n_loops 1\nloop n_curves 4\n"
                         "coedge 3dcurve h%d_%d\npolyline n_points 2\n0,0\n1,0\n"
                         "coedge 3dcurve v%d_%d\npolyline n_points 2\n1,0\n1,1\n"
                         "coedge 3dcurve - h%d_%d\npolyline n_points 2\n1,1\n0,1\n"
                         "coedge 3dcurve - v%d_%d\npolyline n_points 2\n0,1\n0,0\n",
                         i, j, i, j, i + 1, j, i, j + 1, i, j) < 0;
    }
  return rc;
}

}  // namespace bench_models
