// QEF solves per second: the minimiser of cut cells' crossing points (a plane, an edge and a
// corner of planes, 4 to 12 points each, the sizes of one cell's edges), median of 5 runs.
//
//   bench_qef [-n SOLVES]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "cartesian/dual/qef_minimiser.h"

using namespace gridbrick;

int main(int argc, char** argv) {
  int n = 1000000;
  for (int i = 1; i + 1 < argc; i += 2)
    if (!std::strcmp(argv[i], "-n")) n = std::atoi(argv[i + 1]);
  if (n < 1) return 1;
  // A pool of point sets: crossings of planes through a unit cell with jittered normals.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  constexpr int pool = 1024;
  std::vector<edge_crossing> points(pool * 12);
  std::vector<int> count(pool);
  for (int s = 0; s < pool; ++s) {
    const int planes = 1 + s % 3;
    count[s] = 4 + s % 9;
    for (int k = 0; k < count[s]; ++k) {
      edge_crossing& e = points[static_cast<std::size_t>(s) * 12 + k];
      const int plane = k % planes;
      float nrm[3] = {plane == 0 ? 1.0f : 0.1f * u(random), plane == 1 ? 1.0f : 0.1f * u(random),
                      plane == 2 ? 1.0f : 0.1f * u(random)};
      const float len = std::sqrt(nrm[0] * nrm[0] + nrm[1] * nrm[1] + nrm[2] * nrm[2]);
      for (int a = 0; a < 3; ++a) {
        e.normal[a] = nrm[a] / len;
        e.point[a] = 0.5f + 0.5f * u(random);
      }
    }
  }
  std::vector<double> rates;
  double sink = 0.0;
  for (int run = 0; run < 5; ++run) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
      const int s = i % pool;
      const edge_crossing* list[12];
      for (int k = 0; k < count[s]; ++k) list[k] = &points[static_cast<std::size_t>(s) * 12 + k];
      double start[3] = {0.5, 0.5, 0.5}, out[3];
      if (compute_minQEF(0, list, count[s], out, start) == 0) sink += out[0];
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    rates.push_back(n / secs);
  }
  std::sort(rates.begin(), rates.end());
  std::printf("QEF solves %d per run  median %.0f solves/s  (checksum %.3f)\n", n, rates[2], sink);
  return 0;
}
