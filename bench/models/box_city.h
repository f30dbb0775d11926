// A city of boxes as geodef text: n boxes on a square grid of plots, each box either six bilinear
// trimmed faces whose loops are four curve-less coedges, or six triangulated faces (two triangles
// each) with a mesh curve along every box edge.
#pragma once

#include <cstdio>
#include <string>

namespace gridbrick::bench_models {

inline std::string box_city(int n_boxes, bool triangulated) {
  std::string out = "set_triangulation_tolerance 0.001\n";
  char line[512];
  int side = 1;
  while (side * side < n_boxes) ++side;
  for (int b = 0; b < n_boxes; ++b) {
    const double x0 = 2.0 * (b % side), y0 = 2.0 * (b / side), z0 = 0.0;
    const double h = 1.0 + 0.25 * (b % 3);
    // The corners of the box, then each face as (origin corner, u corner, v corner, far corner)
    // with du x dv pointing out.
    const double c[8][3] = {{x0, y0, z0},         {x0 + 1, y0, z0},     {x0, y0 + 1, z0},     {x0 + 1, y0 + 1, z0},
                            {x0, y0, z0 + h},     {x0 + 1, y0, z0 + h}, {x0, y0 + 1, z0 + h}, {x0 + 1, y0 + 1, z0 + h}};
    static const int faces[6][4] = {{0, 2, 1, 3}, {4, 5, 6, 7}, {0, 4, 2, 6}, {1, 3, 5, 7}, {0, 1, 4, 5}, {2, 6, 3, 7}};
    for (int f = 0; f < 6; ++f) {
      const int* q = faces[f];
      if (!triangulated) {
        std::snprintf(line, sizeof line, "define_surface name b%d_f%d family WALL\ntrim_surface n_loops 1\nloop n_curves 4\n", b, f);
        out += line;
        out += "polyline n_points 2\n0 0\n1 0\npolyline n_points 2\n1 0\n1 1\npolyline n_points 2\n1 1\n0 1\n"
               "polyline n_points 2\n0 1\n0 0\nbspline\n2,2,2,2,0\n0,0,1,1\n0,0,1,1\n";
        for (int k : {q[0], q[1], q[2], q[3]}) {
          std::snprintf(line, sizeof line, "%.17g,%.17g,%.17g\n", c[k][0], c[k][1], c[k][2]);
          out += line;
        }
      } else {
        std::snprintf(line, sizeof line, "define_surface name b%d_f%d family WALL\nunstruct_mesh n_points 4 n_triangles 2\n", b, f);
        out += line;
        for (int k : {q[0], q[1], q[3], q[2]}) {
          std::snprintf(line, sizeof line, "%.17g %.17g %.17g\n", c[k][0], c[k][1], c[k][2]);
          out += line;
        }
        out += "0 1 2\n0 2 3\n";
      }
    }
    if (triangulated) {
      static const int edges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3}, {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
      for (int e = 0; e < 12; ++e) {
        const double* a = c[edges[e][0]];
        const double* d = c[edges[e][1]];
        std::snprintf(line, sizeof line,
                      "define_curve name b%d_e%d family EDGE\nunstruct_curve n_points 2 n_edges 1\n%.17g %.17g %.17g\n"
                      "%.17g %.17g %.17g\n0 1\n",
                      b, e, a[0], a[1], a[2], d[0], d[1], d[2]);
        out += line;
      }
    }
  }
  return out;
}

}  // namespace gridbrick::bench_models
