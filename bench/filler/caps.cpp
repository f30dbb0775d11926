// Benchmark of the filler's walls and caps on a closed box of lone shell quadrilaterals (no
// volume element): every quad is capped on the side its crossing parity calls inside. Prints the
// quads per second of find_cavity_walls with build_caps_and_triangles, the median of three runs.
//
//   bench_filler_caps [N]     (N = 60 by default: 6 N^2 = 21,600 quads)
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "filler/cavity.h"
#include "mesh/element_type.h"
#include "models/timing.h"
#include "utils/messages.h"

using namespace gridbrick;

namespace {

int quiet(const char*, ...) { return 0; }

// The surface of the box [0, n]^3 as n x n quads a face, nodes shared, cycles facing out.
cavity quad_box(int n) {
  cavity c;
  const int m = n + 1;
  std::vector<int> id(static_cast<size_t>(m) * m * m, -1);
  auto node = [&](int i, int j, int k) {
    int& s = id[(static_cast<size_t>(k) * m + j) * m + i];
    if (s < 0) {
      s = static_cast<int>(c.nodes.size());
      c.nodes.emplace_back(i, j, k);
    }
    return s;
  };
  for (int axis = 0; axis < 3; ++axis)
    for (int at = 0; at < 2; ++at)
      for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b) {
          cavity_element e;
          e.type = QUAD_4;
          e.pid = 1;
          e.n = 4;
          const int da[4] = {0, 1, 1, 0}, db[4] = {0, 0, 1, 1};
          for (int k = 0; k < 4; ++k) {
            int x[3];
            x[axis] = at * n;
            x[(axis + 1) % 3] = a + da[k];
            x[(axis + 2) % 3] = b + db[k];
            e.nodes[at ? 3 - k : k] = node(x[0], x[1], x[2]);
          }
          c.shell_file_index.push_back(static_cast<int>(c.shells.size()));
          c.shells.push_back(e);
        }
  c.surface_nodes = static_cast<int>(c.nodes.size());
  c.family_names = {"", "OUTER"};
  c.families = {{"OUTER", false}};
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 60;
  if (n < 1 || n > 400) {
    std::fprintf(stderr, "usage: bench_filler_caps [N], 1 <= N <= 400\n");
    return 1;
  }
  message_print_fn = &quiet;
  std::vector<double> runs;
  size_t quads = 0, caps = 0;
  for (int r = 0; r < 3; ++r) {
    cavity c = quad_box(n);
    quads = c.shells.size();
    const auto t0 = std::chrono::steady_clock::now();
    if (find_cavity_walls(c) != 0 || build_caps_and_triangles(c) != 0) {
      std::fprintf(stderr, "bench_filler_caps: the box was refused\n");
      return 1;
    }
    runs.push_back(bench_models::seconds_since(t0));
    caps = c.caps.size();
  }
  const double s = bench_models::median(runs);
  std::printf("walls and caps of %zu lone shell quads (%zu caps) in %8.4f s: %8.3f million quads/s\n", quads, caps, s,
              quads / s / 1e6);
  return caps == quads ? 0 : 1;
}
