#!/bin/sh
# The surface smoothing benchmark: builds gbsmooth and the model generator in an optimised build
# directory, writes a quad sphere of about a million shells (a triangle band on the x faces, nodes
# moved along the surface) and a triangulated sphere model, runs the Cartesian surface vector
# (Laplace) and smooth 0.3 5 (worst elements) at nproc 1 and 4 three times each and prints shells
# per second per iteration and the peak bytes per shell; report the medians.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$root/build-rel}
n=${N:-354}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target gbsmooth bench_shell_model >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/surface_smooth/bench_shell_model" "$n" "$work/shell.uns" "$work/sphere.geodef"

# run <label> <iterations> <command>
run() {
  label=$1; iters=$2; cmd=$3
  for r in 1 2 3; do
    /usr/bin/time -v "$build/src/smoothing/gbsmooth" -in "$work/shell.uns" -geodef "$work/sphere.geodef" \
      -out "$work/out.uns" -c "$cmd" >"$work/log" 2>"$work/time" || { echo "$label: run failed"; tail "$work/log"; return; }
    secs=$(awk '/: [0-9.]+ seconds/ {s = $(NF-1)} END {print s}' "$work/log")
    elements=$(awk '/input quality/ {on = 1} /result quality/ {on = 0}
      on && ($1 == "TRI_3" || $1 == "QUAD_4") {e += $2} END {print e}' "$work/log")
    done_iters=$(grep -c "^iteration .* completed" "$work/log" || true)
    [ "$done_iters" -gt 0 ] || done_iters=$iters
    rss=$(awk -F: '/Maximum resident/ {gsub(/ /, "", $2); print $2}' "$work/time")
    cpu=$(awk -F: '/User time|System time/ {c += $2} END {print c}' "$work/time")
    awk -v s="$secs" -v i="$done_iters" -v r="$rss" -v e="$elements" -v l="$label" -v c="$cpu" \
      'BEGIN {printf "%s: %.3f s, %d iterations, %.0f shells/s per iteration, cpu %.2f s, %.0f B/shell\n", l, s, i, e * i / s, c, r * 1024 / e}'
  done
}
vector="smooth_elements 0.20 5 smooth TRI_3 smooth QUAD_4 float TETRA_4 float HEXA_8 float PENTA_6 float PYRA_5 laplace prism_warp_weight 0.5"
run "laplace nproc 1" 5 "$vector nproc 1"
run "laplace nproc 4" 5 "$vector nproc 4"
run "worst elements nproc 1" 5 "smooth 0.3 5 nproc 1"
run "worst elements nproc 4" 5 "smooth 0.3 5 nproc 4"
