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

using namespace gridbrick;

namespace {

// A latitude-longitude sphere of radius r at (cx, 0, 0) with about 2 * n * n triangles.
void sphere(int n, float r, float cx, std::vector<float>* p, std::vector<int>* t) {
  p->clear();
  t->clear();
  int rows = n, cols = 2 * n;
  for (int i = 1; i < rows; ++i)
    for (int j = 0; j < cols; ++j) {
      double th = 3.141592653589793 * i / rows, ph = 2 * 3.141592653589793 * j / cols;
      p->insert(p->end(), {float(cx + r * std::sin(th) * std::cos(ph)), float(r * std::sin(th) * std::sin(ph)),
                           float(r * std::cos(th))});
    }
  int north = static_cast<int>(p->size() / 3);
  p->insert(p->end(), {cx, 0, r});
  int south = north + 1;
  p->insert(p->end(), {cx, 0, -r});
  auto id = [&](int i, int j) { return (i - 1) * cols + (j % cols); };
  for (int j = 0; j < cols; ++j) {
    t->insert(t->end(), {north, id(1, j), id(1, j + 1)});
    t->insert(t->end(), {south, id(rows - 1, j + 1), id(rows - 1, j)});
  }
  for (int i = 1; i < rows - 1; ++i)
    for (int j = 0; j < cols; ++j) {
      int a = id(i, j), b = id(i, j + 1), c = id(i + 1, j + 1), d = id(i + 1, j);
      t->insert(t->end(), {a, d, c, a, c, b});
    }
}

unstruct_surface* make_surface(const std::vector<float>& p, const std::vector<int>& t, int k) {
  auto* s = proj_make<unstruct_surface>();
  s->npnts = static_cast<int>(p.size() / 3);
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
  std::vector<float> p;
  std::vector<int> t;
  std::vector<unstruct_surface*> surfaces;
  long total = 0;
  for (int k = 0; total < target; ++k) {
    sphere(per_surface_n, 1.0f, 3.0f * float(k), &p, &t);
    surfaces.push_back(make_surface(p, t, k));
    total += static_cast<long>(t.size() / 3);
  }
  auto t0 = std::chrono::steady_clock::now();
  for (unstruct_surface* s : surfaces) subsurface(s);
  double trees = seconds_since(t0);
  t0 = std::chrono::steady_clock::now();
  for (unstruct_surface* s : surfaces) unstruct_surface_set_natural_size(s, 0.001f);
  double sizes = seconds_since(t0);
  float smallest = 1e30f;
  for (unstruct_surface* s : surfaces) smallest = std::fmin(smallest, s->root.minms);
  std::printf("surfaces %zu triangles %ld tree_seconds %.3f curvature_size_seconds %.3f smallest_size %.4g\n",
              surfaces.size(), total, trees, sizes, double(smallest));
  pj_delete_model(0);
  return 0;
}
