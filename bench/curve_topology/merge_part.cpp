// The vertex-merge part of the curve topology benchmark: n scattered vertices in a unit cube,
// every second one a twin 1e-5 from its predecessor, merged by merge_close_vertices at tolerance
// 1e-4 (the median of the repeats is printed).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "curve_topology.h"
#include "geometry/model.h"
#include "geometry/pre_point.h"
#include "geometry/vertex_merge.h"

namespace gridbrick {

int run_merge_part(int n, int repeats) {
  std::vector<double> times;
  int merges = 0;
  for (int r = 0; r < repeats; ++r) {
    pj_delete_model(0);
    pj_set_current_model(pj_new_model());
    std::mt19937_64 rng(12345);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    double at[3] = {0, 0, 0};
    char name[32];
    for (int i = 0; i < n; ++i) {
      if (i % 2 == 0) {
        for (double& x : at) x = u(rng);
      } else {
        at[0] += 1e-5;
      }
      std::snprintf(name, sizeof name, "v%d", i);
      if (pj_new_pre_point(at, 0, name, -1) < 0) return 1;
    }
    auto t0 = std::chrono::steady_clock::now();
    merges = merge_close_vertices(1e-4, nullptr);
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(times.begin(), times.end());
  std::printf("merge: vertices %d merges %d seconds %.4f (median of %d)\n", n, merges, times[times.size() / 2],
              repeats);
  pj_delete_model(0);
  return 0;
}

}  // namespace gridbrick
