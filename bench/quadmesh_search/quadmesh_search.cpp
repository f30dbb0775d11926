// Benchmark of the splitting-line searches of the surface mesher: loops of 100 to 4,000 nodes
// (circle, square, zig-zag), the fast search and the general search on 1 and 4 threads. Prints
// nodes, lines, median seconds of 3 runs, the bytes of the fast search's candidate marks and the
// process's peak memory.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "quadmesh/sl_context.h"
#include "quadmesh/sl_search.h"
#include "quadmesh/sl_shell.h"

using namespace gridbrick;

namespace {

// Builds closed loops of nodes and times two splitting-line searches on them. make_loop fills a
// loop_data whose arrays go straight to the search; main runs each variant three times, with a
// fresh context and the returned lines freed each time. xyz points into coords, so a copied
// loop_data would still point at the original's buffer; returning it by value builds it in place
// or moves the buffer, which keeps the pointers valid.
struct loop_data {
  std::vector<double> coords;
  std::vector<double*> xyz;
  // The node count comes first, then the node indices: three nodes would give 3, 0, 1, 2.
  std::vector<int> loop;
};

loop_data make_loop(const std::string& kind, int n) {
  loop_data d;
  d.coords.resize(std::size_t(3 * n));
  for (int i = 0; i < n; i++) {
    double t = double(i) / n, x = 0, y = 0;
    if (kind == "circle") {
      x = std::cos(2 * M_PI * t);
      y = std::sin(2 * M_PI * t);
    } else if (kind == "square") {
      double s = 4 * t;
      // t is below 1, so side is at most 3. For n = 100 and i = 30, s = 1.2 gives side 1, f = 0.2
      // and the point (1, 0.2).
      int side = int(s);
      double f = s - side;
      double xs[4] = {f, 1, 1 - f, 0}, ys[4] = {0, f, 1, 1 - f};
      x = xs[side];
      y = ys[side];
    } else {
      // A comb: the lower side zig-zags, the upper side is straight.
      if (i < n / 2) {
        x = double(i) / (n / 2);
        y = (i % 2) ? 0.05 : 0;
      } else {
        // The way back along the top stops short of x = 0, so the loop closes without a repeated
        // node: with n = 100, i = 50 gives (1, 1) and i = 99 gives (0.02, 1).
        x = 1 - double(i - n / 2) / (n - n / 2);
        y = 1;
      }
    }
    d.coords[std::size_t(3 * i)] = x;
    d.coords[std::size_t(3 * i + 1)] = y;
    d.coords[std::size_t(3 * i + 2)] = 0;
  }
  for (int i = 0; i < n; i++) d.xyz.push_back(&d.coords[std::size_t(3 * i)]);
  d.loop.push_back(n);
  for (int i = 0; i < n; i++) d.loop.push_back(i);
  return d;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

long peak_kb() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  // The high-water mark of the whole process never falls, so each row also carries the peak of the
  // rows before it.
  return u.ru_maxrss;
}

}  // namespace

int main() {
  std::printf("%-7s %-8s %6s %8s %9s %10s %11s\n", "loop", "search", "nodes", "lines", "seconds", "marks_kb", "peak_mb");
  for (const char* kind : {"circle", "square", "zigzag"}) {
    for (int n : {100, 500, 1000, 2000, 4000}) {
      loop_data d = make_loop(kind, n);
      for (int variant = 0; variant < 3; variant++) {
        if (variant > 0 && n > 1000) continue;  // the general search is quadratic per candidate
        std::vector<double> times;
        int lines = 0;
        for (int run = 0; run < 3; run++) {
          SL_context ctx;
          SL_context_init(&ctx);
          ctx.p.progress_reporting = 0;
          ctx.p.search_threads = variant == 2 ? 4 : 1;
          int ns = 0, status = 0;
          int* sl = nullptr;
          double ratio = 0;
          auto t0 = std::chrono::steady_clock::now();
          try {
            if (variant == 0) SL_fast_search(d.loop.data(), d.xyz.data(), &ns, &sl, &ctx, &ratio, &status);
            else SL_general_search(d.loop.data(), d.xyz.data(), &ns, &sl, nullptr, &ctx, 0, 0, &ratio, &status,
                                   nullptr, 0);
          } catch (const sl_stop& stop) {
            std::fprintf(stderr, "stopped with %d\n", stop.code);
            return 1;
          }
          auto t1 = std::chrono::steady_clock::now();
          times.push_back(std::chrono::duration<double>(t1 - t0).count());
          lines = ns;
          std::free(sl);
        }
        // Worked out from the node count, not measured: (n - 3) * (n - 2) bits, so n = 100 gives
        // 9,506 bits or about 1.2 kB.
        double marks_kb = variant == 0 ? double(n - 3) * (n - 2) / 8 / 1024 : 0;
        std::printf("%-7s %-8s %6d %8d %9.4f %10.1f %11.1f\n", kind,
                    variant == 0 ? "fast" : variant == 1 ? "general1" : "general4", n, lines, median(times), marks_kb,
                    peak_kb() / 1024.0);
      }
    }
  }
  return 0;
}
