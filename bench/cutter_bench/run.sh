#!/bin/sh
# The cutter benchmark: nested cubes of N^3 cubes (six tetrahedra each) for N = 20, 40, 60, cut
# by gbcut in batch three times each on 1 and 4 threads; prints tetrahedra, seconds, tetrahedra
# per second and peak bytes per tetrahedron per run (report the medians). The opaque pass (the
# faces are derived from the geometry) runs on the thread count given, and is also timed alone.
# Then, for N in HOLED_SIZES (default 40), the mesh with its faces and a one-face hole in the inner
# box is cut with the automatic orphan search beside the plain run of the same mesh, and the
# spike repair is timed on 1 and 4 threads. Last, the spike marking pass alone on a chessboard of two
# regions (every inner node a spike) of SPIKE_SIZE^3 cubes (default 40) on 1 and 4 threads.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$root/build-rel}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target gbcut bench_cutter_model bench_cutter_opaque bench_cutter_spikes >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for n in ${SIZES:-20 40 60}; do
  "$build/bench/cutter_bench/bench_cutter_model" "$n" "$work" >/dev/null
  tets=$((n * n * n * 6))
  for t in 1 4; do
    : >"$work/runs"
    for r in 1 2 3; do
      start=$(date +%s.%N)
      (cd "$work" && /usr/bin/time -v "$build/src/cutter/gbcut" -batch -no_auto_orphan -threads "$t" \
        -geodef nested.geodef -uns nested.uns -out cut.uns >"$work/log" 2>"$work/time") ||
        { echo "N=$n: run failed"; tail "$work/log"; exit 1; }
      end=$(date +%s.%N)
      rss=$(awk -F: '/Maximum resident/ {gsub(/ /, "", $2); print $2}' "$work/time")
      awk -v s="$start" -v e="$end" -v r="$rss" 'BEGIN {print e - s, r}' >>"$work/runs"
    done
    # The median run by seconds, with its peak memory.
    sort -n "$work/runs" | sed -n 2p | awk -v n="$tets" -v t="$t" \
      '{printf "tets %d threads %d: %.3f s, %.0f tets/s, %.0f B/tet (median of 3)\n", n, t, $1, n / $1, $2 * 1024 / n}'
  done
  "$build/bench/cutter_bench/bench_cutter_opaque" "$work/nested.geodef" "$work/nested.uns" | sed "s/^/tets $tets /"
done

# median_of_3 label gbcut-arguments...: the median seconds of three batch runs.
median_of_3() {
  label=$1
  shift
  : >"$work/runs"
  for r in 1 2 3; do
    start=$(date +%s.%N)
    (cd "$work" && "$build/src/cutter/gbcut" -batch -no_auto_volume -no_prepare_surface -geodef nested.geodef \
      -uns nested.uns -out cut.uns "$@" >"$work/log" 2>&1) || { echo "$label: run failed"; tail "$work/log"; exit 1; }
    end=$(date +%s.%N)
    awk -v s="$start" -v e="$end" 'BEGIN {print e - s}' >>"$work/runs"
  done
  sort -n "$work/runs" | sed -n 2p | awk -v l="$label" '{printf "%s: %.3f s (median of 3)\n", l, $1}'
}
for n in ${HOLED_SIZES:-40}; do
  "$build/bench/cutter_bench/bench_cutter_model" "$n" "$work" holed >/dev/null
  tets=$((n * n * n * 6))
  median_of_3 "holed tets $tets plain" -no_auto_orphan
  median_of_3 "holed tets $tets auto_orphan" 
  median_of_3 "holed tets $tets auto_orphan fix_spikes threads 1" -fix_spikes -threads 1
  median_of_3 "holed tets $tets auto_orphan fix_spikes threads 4" -fix_spikes -threads 4
done
"$build/bench/cutter_bench/bench_cutter_spikes" "${SPIKE_SIZE:-40}"
