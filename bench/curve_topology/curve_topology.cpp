// Topology building on many curves and vertices: a grid of crossing mesh lines cut by curve
// intersection passes until a pass cuts nothing. Prints the passes, the points made and the
// seconds of each part.
//   bench_curve_topology [lines per direction (30) [vertices to merge (100000) [repeats (5)]]]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "curve_topology.h"
#include "geometry/curve.h"
#include "geometry/curve_intersect.h"
#include "geometry/model.h"
#include "geometry/pre_point.h"
#include "geometry/surface_command.h"
#include "curve_topology.h"
#include "utils/family_table.h"

using namespace gridbrick;

namespace {

int quiet(const char*, ...) { return 0; }

void fresh_model() {
  pj_delete_model(0);
  clear_family_table();
  set_triangulation_tolerance(0.0f, 1);
  pj_set_current_model(pj_new_model());
}

// n lines along x and n along y, one unit apart; their points lie half-way between the crossings,
// so that every crossing falls inside a segment.
void grid_of_lines(int n) {
  std::vector<float> pts;
  std::vector<int> edges;
  for (int dir = 0; dir < 2; ++dir)
    for (int j = 0; j < n; ++j) {
      pts.clear();
      edges.clear();
      for (int i = 0; i <= n; ++i) {
        const float along = static_cast<float>(i) - 0.5f;
        pts.push_back(dir == 0 ? along : static_cast<float>(j));
        pts.push_back(dir == 0 ? static_cast<float>(j) : along);
        pts.push_back(0.0f);
        if (i > 0) {
          edges.push_back(i - 1);
          edges.push_back(i);
        }
      }
      char name[64];
      std::snprintf(name, sizeof name, "%s%d", dir == 0 ? "h" : "v", j);
      if (define_mesh_curve(name, 0, n + 1, n, pts.data(), edges.data(), 0) < 0) std::exit(1);
    }
}

void grid_intersection(int n) {
  fresh_model();
  grid_of_lines(n);
  const int points_before = pj_n_pre_points();
  const auto t0 = std::chrono::steady_clock::now();
  int passes = 0;
  for (; passes < 100; ++passes) {
    const int count_before = pj_n_pre_points();
    (void)intersect_all_curves(0, 0.001f, quiet, 0);
    if (pj_n_pre_points() == count_before) break;
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("grid %d x %d: passes %d, points made %d (crossings %d), curves %d, seconds %.3f\n", n, n, passes + 1,
              pj_n_pre_points() - points_before, n * n, pj_n_curves(), s);
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 30;
  const int n_vertices = argc > 2 ? std::atoi(argv[2]) : 100000;
  const int repeats = argc > 3 ? std::atoi(argv[3]) : 5;
  if (n < 1 || n > 2000 || n_vertices < 2 || repeats < 1) {
    std::fprintf(stderr, "usage: bench_curve_topology [lines per direction, 1..2000 [vertices >= 2 [repeats >= 1]]]\n");
    return 1;
  }
  grid_intersection(n);
  pj_delete_model(0);
  return run_merge_part(n_vertices, repeats);
}
