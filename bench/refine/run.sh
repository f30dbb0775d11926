#!/bin/sh
# Builds the refinement benchmark in an optimised build directory and runs it a few times on a
# sphere and on spheres in a box; the median of the runs is the figure to report.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$root/build-bench}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target bench_refine >/dev/null
for args in "-tris 20000 -ref 8" "-tris 200000 -spheres 4 -ref 8"; do
  echo "== $args"
  for run in 1 2 3; do "$build/bench/refine/bench_refine" $args; done
done
