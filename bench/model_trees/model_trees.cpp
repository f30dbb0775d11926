// Builds the triangle trees and the curvature sizes of a model of about a million triangles (a
// set of finely meshed spheres) and prints the seconds each step takes.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "geometry/model.h"
#include "geometry/proj_malloc.h"
#include "geometry/surface.h"
#include "geometry/tri_tree.h"

#include "../models/spheres.h"

using namespace gridbrick;

namespace {

// Fills a new model with equal spheres until the triangle target is reached, then times two passes
// over them: subsurface on every sphere first, unstruct_surface_set_natural_size on every sphere
// second. make_surface turns one triangle soup into a surface and adds it to the current model,
// which must therefore exist beforehand.
unstruct_surface* make_surface(const std::vector<float>& p, const std::vector<int>& t, int k) {
  auto* s = proj_make<unstruct_surface>();
  s->npnts = static_cast<int>(p.size() / 3);
  // Points and triangles are copied into arrays of the surface's own, because the caller's soup is
  // gone after each turn of its loop.
  s->pnts = static_cast<float*>(proj_malloc(sizeof(float) * p.size()));
  std::copy(p.begin(), p.end(), s->pnts);
  int* tr = static_cast<int*>(proj_malloc(sizeof(int) * t.size()));
  std::copy(t.begin(), t.end(), tr);
  unstruct_surface_set_triangles(s, static_cast<int>(t.size() / 3), tr);
  char name[32];
  std::snprintf(name, sizeof name, "ball%d", k);
  (void)pj_add_surface(s, name, -1, 1);
  return s;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  long target = argc > 1 ? std::atol(argv[1]) : 1000000;
  const int per_surface_n = 160;  // about 51000 triangles per sphere
  pj_set_current_model(pj_new_model());
  pj_current_model()->natural_size = 0.01f;
  std::vector<unstruct_surface*> surfaces;
  long total = 0;
  // The last sphere may overshoot the target: at about 51,000 triangles each, a million takes 20
  // spheres.
  for (int k = 0; total < target; ++k) {
    bench_models::triangle_soup s;
    // Unit spheres with centres 3 apart leave a gap of 1 between neighbours.
    const double centre[3] = {3.0 * k, 0.0, 0.0};
    bench_models::add_lat_long_sphere(s, centre, 1.0, per_surface_n, 1);
    surfaces.push_back(make_surface(s.float_points(), s.tri, k));
    total += s.n_tris();
  }
  auto t0 = std::chrono::steady_clock::now();
  for (unstruct_surface* s : surfaces) subsurface(s);
  double trees = seconds_since(t0);
  t0 = std::chrono::steady_clock::now();
  for (unstruct_surface* s : surfaces) unstruct_surface_set_natural_size(s, 0.001f);
  double sizes = seconds_since(t0);
  // Stays at 1e30 when a target of 0 or less has produced no spheres.
  float smallest = 1e30f;
  for (unstruct_surface* s : surfaces) smallest = std::fmin(smallest, s->root.minms);
  std::printf("surfaces %zu triangles %ld tree_seconds %.3f curvature_size_seconds %.3f smallest_size %.4g\n",
              surfaces.size(), total, trees, sizes, double(smallest));
  pj_delete_model(0);
  return 0;
}
