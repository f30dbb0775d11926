// Small closed triangle models for the octree tests, from the shared model library: a lat-long
// sphere and an axis-aligned box (optionally with one side left open), installed as the faceted
// geometry with the box tree.
#pragma once

#include <gtest/gtest.h>

#include <utility>

#include "cartesian/cart_mesh.h"
#include "models/boxes.h"
#include "models/faceted.h"
#include "models/spheres.h"

namespace gridbrick {
namespace test_models {

using soup = bench_models::triangle_soup;
using bench_models::add_box;

inline void add_sphere(soup& s, const double c[3], double r, int n_lat, int family) {
  bench_models::add_lat_long_sphere(s, c, r, n_lat, family);
}

// Makes s the faceted geometry of the run (as from a domain file: owners are families) with its
// tree.
inline void install(CartMesh& mesh, soup& s) {
  FacetedGeometry& g = mesh.geometry;
  g.reset();
  EXPECT_EQ(bench_models::install(g, std::move(s), mesh.settings.hexcore), 0);
  g.compute_triangle_bboxes();
  g.build_tree();
}

}  // namespace test_models
}  // namespace gridbrick
