// The minimiser pass of the body-fitted mesh from pure Cartesian cells alone: the uniform grid of
// a sphere is built in process, the edge crossings of its cut cells found, and the minimiser
// positions computed with 1, 2, 4 and 8 worker threads. Prints the cut cells, the pass's seconds
// (median of 5) per thread count, its cut cells per second and its speed-up over one thread, the
// processor seconds the process spent in that run (cpu over wall is how many threads were busy: a
// speed-up short of it means the work grew on more threads; cpu over wall below the thread count,
// that they waited for a core), and whether every thread count gave the same positions.
//
//   bench_wrapfit_minimiser [-ref LEVEL] [-lat N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include <sys/resource.h>

#include "cartesian/cart_mesh.h"
#include "cartesian/dual/edge_crossings.h"
#include "cartesian/modes/pure_cart/pure_grid.h"
#include "cartesian/modes/wrapfit/wrapfit_mesh.h"
#include "utils/messages.h"
#include "utils/params.h"

#include "../models/faceted.h"
#include "../models/spheres.h"

using namespace gridbrick;

int main(int argc, char** argv) {
  int ref = 6, lat = 100;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "-ref")) ref = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "-lat")) lat = std::atoi(argv[i + 1]);
    else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 1;
    }
  }
  if (ref < 1 || ref > 9 || lat < 4) return 1;
  set_messages_enabled(0);
  params = new Params();
  create_cart_mesh();
  CartMesh& mesh = *cart_mesh;
  bench_models::triangle_soup soup;
  const double c[3] = {0, 0, 0};
  bench_models::add_lat_long_sphere(soup, c, 1.0, lat, 1);
  if (bench_models::install_with_tree(mesh.geometry, std::move(soup)) != 0) return 1;
  for (int a = 0; a < 3; ++a) {
    mesh.resolved.bbox[0][a] = -1.2;
    mesh.resolved.bbox[1][a] = 1.2;
  }
  mesh.settings.bbox_given = 1;
  mesh.resolved.volume_family_mode = 0;
  mesh.resolved.volume_family_number = 1;
  mesh.resolved.max_refinement = ref;
  PureCartGrid grid(mesh);
  if (grid.build() != 0) return 1;
  std::vector<Hex*> xcarts = grid.xcart_list();
  std::sort(xcarts.begin(), xcarts.end(), [](const Hex* a, const Hex* b) { return a->family < b->family; });
  dual_edge_table table;
  for (Hex* h : xcarts) hex_find_edge_intersections(mesh, h, table);
  const int n = static_cast<int>(xcarts.size());
  std::vector<double> first(3 * static_cast<std::size_t>(n)), pos(first.size());
  std::vector<uint8_t> failed(static_cast<std::size_t>(n));
  std::printf("%-8s %10s %10s %12s %8s %8s %6s\n", "threads", "cut cells", "seconds", "cut cells/s", "speedup", "cpu s",
              "same");
  auto cpu_seconds = [] {
    rusage u{};
    (void)getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
  };
  double one = 0;
  // One pass uncounted first: the first touch of the crossing records and of the output would
  // otherwise fall on the one-thread runs alone and inflate every speed-up.
  xcart_minimizer_positions(mesh, table, xcarts.data(), n, pos.data(), failed.data(), 1);
  for (int threads : {1, 2, 4, 8}) {
    std::vector<std::pair<double, double>> times;  // wall, cpu
    for (int run = 0; run < 5; ++run) {
      const double c0 = cpu_seconds();
      const auto t0 = std::chrono::steady_clock::now();
      xcart_minimizer_positions(mesh, table, xcarts.data(), n, pos.data(), failed.data(), threads);
      times.emplace_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(),
                         cpu_seconds() - c0);
    }
    std::sort(times.begin(), times.end());
    const double t = times[2].first;
    if (threads == 1) {
      one = t;
      first = pos;
    }
    std::printf("%-8d %10d %10.4f %12.0f %8.2f %8.4f %6s\n", threads, n, t, t > 0 ? n / t : 0.0, t > 0 ? one / t : 0.0,
                times[2].second, pos == first ? "yes" : "no");
  }
  return 0;
}
