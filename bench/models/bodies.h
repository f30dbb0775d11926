// Models of several bodies: spheres in a row inside a closed box, each sphere a family of its own.
#pragma once

#include "boxes.h"
#include "spheres.h"
#include "triangle_soup.h"

namespace bench_models {

// About n_tris triangles in all. One body: the unit sphere, family 1. Several: n_bodies spheres of
// radius 0.8 / n_bodies on a line along x (each a little higher than the last, so no grid plane
// meets them all alike), families 2, 3, ..., inside the cube [-1.2, 1.2]^3 of family 1.
inline void add_spheres_in_box(triangle_soup& s, int n_tris, int n_bodies) {
  if (n_bodies <= 1) {
    const double c[3] = {0.0, 0.0, 0.0};
    add_lat_long_sphere(s, c, 1.0, lat_rings_for(n_tris), 1);
    return;
  }
  const double r = 0.8 / n_bodies;
  for (int k = 0; k < n_bodies; ++k) {
    const double c[3] = {-1.0 + (2 * k + 1) * (2.0 / (2 * n_bodies)), 0.05 * k, 0.0};
    add_lat_long_sphere(s, c, r, lat_rings_for(n_tris / n_bodies), 2 + k);
  }
  add_welded_cube(s, -1.2, 1.2, 1);
}

}  // namespace bench_models
