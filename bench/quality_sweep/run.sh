#!/bin/sh
# Element quality sweeps on one core over a 100 x 100 x 100 block of perturbed hexahedra, its
# six-tetrahedra split and its 10-node tetrahedra (Release build). Each figure is the median of
# three sweeps, in elements per second; the checksums show that two runs computed the same.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$root/build-rel}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGB_TESTS=OFF >/dev/null
cmake --build "$build" --target bench_quality_sweep >/dev/null
taskset -c "${CPU:-0}" "$build/bench/quality_sweep/bench_quality_sweep" -n "${N:-100}"
