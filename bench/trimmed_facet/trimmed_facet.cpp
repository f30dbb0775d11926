// Benchmark of the faceting of trimmed B-spline surfaces: writes N trimmed bicubic patches (wavy,
// several circular B-spline holes each, every fifth one a tube closed in u) in four families into
// a private temporary directory, loads them (the set-up: loops oriented, chains, scanned grid) and
// walks every triangle (the tree of pieces and their triangulation on first use). Prints surfaces,
// triangles, seconds of set-up and of tree plus triangulation, triangles a second and peak
// resident bytes a triangle (medians of the runs); then the tree builds of the four families on
// one thread and on four, and the speed-up.
//
// Last, the pcurve computation: n_surfaces / 10 patches trimmed by their edge curves without
// pcurves, loaded with and without MORVIK_QUICK_IMPORT (the load less that of the same patches
// with polyline pcurves is the projection's time).
//
//   bench_trimmed_facet [n_surfaces [holes [runs [points_per_edge]]]]   (defaults 10000 3 3 50)
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "geometry/model.h"
#include "geometry/param_surface.h"
#include "geometry/pcurve_compute.h"
#include "geometry/read_model.h"
#include "geometry/surface.h"
#include "geometry/surface_command.h"
#include "geometry/trim_setup.h"
#include "utils/family_table.h"

#include "../models/timing.h"
#include "../models/trimmed_patches.h"

using namespace gridbrick;

namespace {

int quiet_printer(const char*, ...) { return 0; }

using bench_models::median;
using bench_models::seconds_since;

long peak_rss_bytes() {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss * 1024L;
}

int count_triangle(const float*, const float*, const float*, float, void* user) {
  ++*static_cast<long*>(user);
  return 0;
}

int load(const std::string& path) {
  pj_delete_model(0);
  clear_family_table();
  set_triangulation_tolerance(0.0f, 1);
  return read_model(path.c_str(), 0.0, quiet_printer, 0, 0, 1, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
  const int holes = argc > 2 ? std::max(0, std::atoi(argv[2])) : 3;
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  char dir[] = "/tmp/bench_trimmed_facet_XXXXXX";
  if (!mkdtemp(dir)) return 1;
  const std::string path = std::string(dir) + "/patches.geodef";
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return 1;
  std::fputs("set_triangulation_tolerance 0.001\n", f);
  const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
  int rc = 0;
  const char* families[4] = {"F0", "F1", "F2", "F3"};
  for (int k = 0; k < n; ++k) rc |= bench_models::write_geodef_holed_patch(f, k % side, k / side, holes, k % 5 == 4, families[k % 4]);
  std::fputs("return\n", f);
  rc |= std::fclose(f);
  if (rc) return 1;

  std::vector<double> setup, facet;
  long triangles = 0, loaded_rss = 0;
  pj_set_current_model(pj_new_model());
  for (int r = 0; r < runs; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    if (load(path) != 0) {
      std::fprintf(stderr, "the model did not load\n");
      return 1;
    }
    setup.push_back(seconds_since(t0));
    if (r == 0) loaded_rss = peak_rss_bytes();
    triangles = 0;
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < pj_n_surfaces(); ++i) (void)pj_traverse_surface_triangles_f(i, 0, count_triangle, &triangles);
    facet.push_back(seconds_since(t0));
  }
  const double tf = median(facet);
  std::printf("peak resident bytes after the first load %ld\n", loaded_rss);
  std::printf("surfaces %d, triangles %ld\n", pj_n_surfaces(), triangles);
  std::printf("set-up %.3f s, tree + triangulation %.3f s, %.0f triangles/s, %.0f peak bytes/triangle\n", median(setup), tf,
              tf > 0 ? triangles / tf : 0.0, triangles ? static_cast<double>(peak_rss_bytes()) / triangles : 0.0);

  // The trees of the four families: one thread for all, then one thread a family.
  std::vector<double> one, four;
  for (int r = 0; r < runs; ++r) {
    for (int threads : {1, 4}) {
      if (load(path) != 0) return 1;
      std::vector<std::vector<param_surface*>> fam(4);
      for (int i = 0; i < pj_n_surfaces(); ++i)
        if (param_surface* s = as_param_surface(pj_surface(i))) fam[static_cast<size_t>(i % 4)].push_back(s);
      auto build = [](const std::vector<param_surface*>& list) {
        for (param_surface* s : list) (void)param_surface_subsurface(s, nullptr);
      };
      const auto t0 = std::chrono::steady_clock::now();
      if (threads == 1) {
        for (const auto& l : fam) build(l);
      } else {
        std::vector<std::thread> workers;
        for (const auto& l : fam) workers.emplace_back(build, std::cref(l));
        for (std::thread& w : workers) w.join();
      }
      (threads == 1 ? one : four).push_back(seconds_since(t0));
    }
  }
  std::printf("family trees: 1 thread %.3f s, 4 threads %.3f s, speed-up %.2f\n", median(one), median(four),
              median(four) > 0 ? median(one) / median(four) : 0.0);

  // Pcurves projected from the edge curves at load.
  const int points = argc > 4 ? std::max(2, std::atoi(argv[4])) : 50;
  const int m = std::max(1, n / 10), mside = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(m))));
  const std::string curves_path = std::string(dir) + "/curve_patches.geodef";
  const std::string plain_path = std::string(dir) + "/plain_patches.geodef";
  FILE* fc = std::fopen(curves_path.c_str(), "w");
  FILE* fp = std::fopen(plain_path.c_str(), "w");
  if (!fc || !fp) return 1;
  std::fputs("set_triangulation_tolerance 0.001\n", fc);
  std::fputs("set_triangulation_tolerance 0.001\n", fp);
  rc = 0;
  for (int k = 0; k < m; ++k) {
    rc |= bench_models::write_geodef_curve_trimmed_patch(fc, k % mside, k / mside, points, "WALL");
    rc |= bench_models::write_geodef_holed_patch(fp, k % mside, k / mside, 0, false, "WALL");
  }
  std::fputs("return\n", fc);
  std::fputs("return\n", fp);
  rc |= std::fclose(fc);
  rc |= std::fclose(fp);
  if (rc) return 1;
  auto timed_load = [&](const std::string& p) {
    std::vector<double> t;
    for (int r = 0; r < runs; ++r) {
      const auto t0 = std::chrono::steady_clock::now();
      if (load(p) != 0) return -1.0;
      t.push_back(seconds_since(t0));
    }
    return median(t);
  };
  unsetenv("MORVIK_QUICK_IMPORT");
  const double plain = timed_load(plain_path);
  const double marching = timed_load(curves_path);
  setenv("MORVIK_QUICK_IMPORT", "1", 1);
  const double quick = timed_load(curves_path);
  unsetenv("MORVIK_QUICK_IMPORT");
  if (plain < 0 || marching < 0 || quick < 0) {
    std::fprintf(stderr, "the curve-trimmed patches did not load\n");
    return 1;
  }
  std::printf("pcurves: %d patches, %d pcurves of %d points; load %.3f s (polyline pcurves %.3f s), "
              "with MORVIK_QUICK_IMPORT %.3f s\n",
              m, 8 * m, points, marching, plain, quick);
  // The projections alone: every coedge's pcurve made again from its curve.
  if (load(curves_path) != 0) return 1;
  auto project_all = [&]() {
    std::vector<double> t;
    for (int r = 0; r < runs; ++r) {
      const auto t0 = std::chrono::steady_clock::now();
      for (int i = 0; i < pj_n_surfaces(); ++i) {
        surface_record* sr = pj_surface(i);
        for (int l = 0; sr && l < sr->n_loops; ++l)
          for (const std::unique_ptr<coedge>& c : sr->loops[l]->coedges)
            if (c->curve) (void)compute_pcurve(c->curve, sr, c->sense == 1, 1, nullptr, nullptr, 0, 0);
      }
      t.push_back(seconds_since(t0));
    }
    return median(t);
  };
  const double full = project_all();
  setenv("MORVIK_QUICK_IMPORT", "1", 1);
  const double fast = project_all();
  unsetenv("MORVIK_QUICK_IMPORT");
  std::printf("pcurve computation: %.3f s (%.1f us a pcurve), with MORVIK_QUICK_IMPORT %.3f s (%.1f us)\n", full,
              1e6 * full / (8 * m), fast, 1e6 * fast / (8 * m));
  pj_delete_model(0);
  unlink(curves_path.c_str());
  unlink(plain_path.c_str());
  unlink(path.c_str());
  rmdir(dir);
  return 0;
}
