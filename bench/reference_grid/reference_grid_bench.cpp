// A reference surface in grid mode (a gently curved plate the CAD system gives no triangulation
// for, sampled on n x n grid lines) trimmed by its outer square and a circular hole of h pcurve
// points. Times the read and tree build, and projections of points above the plate without CAD
// refinement (a foot on a cell the loops cross comes from that cell's trimmed triangles), and
// prints their rate (medians of 3 runs).
//   bench_reference_grid [grid lines, default 400] [hole points, default 4000] [queries, default 200000]
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "geometry/cad_interface.h"
#include "geometry/model.h"
#include "geometry/projection.h"
#include "geometry/read_model.h"
#include "utils/family_table.h"

#include "../models/timing.h"
#include "../models/triangle_soup.h"

using namespace gridbrick;

namespace {

int g_lines = 400;
int g_cell = 1;

int quiet_printer(const char*, ...) { return 0; }

using bench_models::median;
using bench_models::seconds_since;

// The plate z = 0.05 sin(pi u) sin(pi v) over the unit square.
void plate(double u, double v, double p[3], double du[3], double dv[3]) {
  const double pi = 3.14159265358979323846;
  p[0] = u, p[1] = v, p[2] = 0.05 * std::sin(pi * u) * std::sin(pi * v);
  du[0] = 1, du[1] = 0, du[2] = 0.05 * pi * std::cos(pi * u) * std::sin(pi * v);
  dv[0] = 0, dv[1] = 1, dv[2] = 0.05 * pi * std::sin(pi * u) * std::cos(pi * v);
}

void* find(unsigned id) { return id == 7 ? &g_cell : nullptr; }
int kind(void*) { return 1; }  // a kind whose sampling is the CAD system's grid lines
int grid_lines(void*, int counts[2], double** u, double** v, cad_alloc_fn alloc) {
  counts[0] = counts[1] = g_lines;
  *u = static_cast<double*>(alloc(4, g_lines));
  *v = static_cast<double*>(alloc(4, g_lines));
  for (int k = 0; k < g_lines; ++k) (*u)[k] = (*v)[k] = static_cast<double>(k) / (g_lines - 1);
  return 0;
}
int no_tessellation(void*, int*, float**, int*, int**, double**, cad_alloc_fn, projection_context*) { return 1; }
int limit(unsigned, int, int end, double* value) {
  *value = end ? 1.0 : 0.0;
  return 1;
}
int open_side(unsigned, int) { return 0; }
int not_degenerate(unsigned, int, int) { return 0; }
int eval(void*, double u, double v, double p[3], double du[3], double dv[3], double*, double*, double*) {
  plate(u, v, p, du, dv);
  return 1;
}
int deviation(void*, double* d, projection_context*) {
  *d = 0.001;
  return 1;
}
int no_control_points(void*, int*, double**, cad_alloc_fn) { return 1; }
int no_node_params(void*, int*, double**, cad_alloc_fn, projection_context*) { return 1; }
int trim_test_right(void*, double, int, int, projection_context*) { return 1000; }
void box(void*, double lo[3], double hi[3]) {
  lo[0] = lo[1] = 0, lo[2] = 0;
  hi[0] = hi[1] = 1, hi[2] = 0.05;
}

cad_interface plate_cad() {
  cad_interface c = unattached_cad_interface();
  c.find_cell = find;
  c.find_surface = find;
  c.kind = kind;
  c.grid_lines = grid_lines;
  c.tessellate = no_tessellation;
  c.param_limit = limit;
  c.is_closed = open_side;
  c.is_degenerate = not_degenerate;
  c.eval = eval;
  c.deviation = deviation;
  c.box = box;
  c.check_inversion = trim_test_right;
  c.node_params = no_node_params;
  c.control_points = no_control_points;
  return c;
}

void write_loop(FILE* f, const std::vector<double>& uv) {
  std::fprintf(f, "loop n_curves 1\npolyline n_points %zu\n", uv.size() / 2 + 1);
  for (size_t k = 0; k + 1 < uv.size(); k += 2) std::fprintf(f, "%.17g %.17g\n", uv[k], uv[k + 1]);
  std::fprintf(f, "%.17g %.17g\n", uv[0], uv[1]);
}

}  // namespace

int main(int argc, char** argv) {
  g_lines = argc > 1 ? std::max(4, std::atoi(argv[1])) : 400;
  const int hole = argc > 2 ? std::max(8, std::atoi(argv[2])) : 4000;
  const int queries = argc > 3 ? std::max(1, std::atoi(argv[3])) : 200000;
  char dir[] = "/tmp/bench_reference_grid_XXXXXX";
  if (!mkdtemp(dir)) return 1;
  // The model file goes with its directory on every way out, so repeated runs leave nothing behind.
  struct remove_on_exit {
    const char* dir;
    ~remove_on_exit() {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    }
  } cleanup{dir};
  const std::string path = std::string(dir) + "/plate.geodef";
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return 1;
  std::fputs("set_triangulation_tolerance 0.001\ndefine_surface name plate family W\niproj_surface id 7 n_loops 2\n", f);
  write_loop(f, {0.01, 0.01, 0.99, 0.01, 0.99, 0.99, 0.01, 0.99});
  std::vector<double> circle;
  for (int k = 0; k < hole; ++k) {
    const double a = -6.28318530717958647692 * k / hole;  // clockwise: a hole
    circle.push_back(0.5 + 0.3 * std::cos(a));
    circle.push_back(0.5 + 0.3 * std::sin(a));
  }
  write_loop(f, circle);
  std::fputs("return\n", f);
  if (std::fclose(f) != 0) return 1;

  const cad_interface cad = plate_cad();
  install_cad_interface(&cad);
  // Points above the plate, from a fixed sequence.
  bench_models::uniform_sequence sequence(2468);
  std::vector<double> q(3 * static_cast<size_t>(queries));
  for (double& x : q) x = sequence.next();
  for (int i = 0; i < queries; ++i) q[3 * static_cast<size_t>(i) + 2] = 0.1 * q[3 * static_cast<size_t>(i) + 2];

  std::vector<double> load_s, project_s;
  long found = 0;
  pj_set_current_model(pj_new_model());
  for (int r = 0; r < 3; ++r) {
    pj_delete_model(0);
    clear_family_table();
    auto t0 = std::chrono::steady_clock::now();
    if (read_model(path.c_str(), 0.0, quiet_printer, 0, 0, 1, nullptr) != 0) {
      std::fprintf(stderr, "the model did not load\n");
      return 1;
    }
    load_s.push_back(seconds_since(t0));
    found = 0;
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < queries; ++i) {
      double foot[3], normal[3], params[4];
      int id = -1;
      found += pj_project_to_surfaces(&q[3 * static_cast<size_t>(i)], DBL_MAX, foot, normal, &id, params,
                                      PROJECTION_NO_REFINE, 0);
    }
    project_s.push_back(seconds_since(t0));
  }
  pj_delete_model(0);
  install_cad_interface(nullptr);
  const double p = median(project_s);
  std::printf("grid %d x %d lines, hole of %d points, %d queries (%ld feet)\n", g_lines, g_lines, hole, queries, found);
  std::printf("read and tree: %.3f s\n", median(load_s));
  std::printf("projections: %.3f s, %.0f per second\n", p, p > 0 ? queries / p : 0.0);
  return 0;
}
