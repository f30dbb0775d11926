// Curve topology benchmark: bench_curve_topology [vertices [repeats]].
#include <cstdlib>

#include "curve_topology.h"

// Runs the vertex merge alone, refusing fewer than two vertices or one repeat before any work
// starts.
int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 5;
  if (n < 2 || repeats < 1) return 1;
  return gridbrick::run_merge_part(n, repeats);
}
