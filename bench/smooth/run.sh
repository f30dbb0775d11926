#!/bin/sh
# The smoothing benchmark: builds gbsmooth and the model generator in an optimised build
# directory, writes a perturbed box of about a million tetrahedra and a hexa-core model, runs the
# volume smoother on them three times each and prints elements per second per iteration (pyramids
# per second for create_pyramids) and the peak bytes per element; report the medians. NPROCS lists
# the worker counts of the volume rows (default 1 2 4).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$root/build-rel}
n=${N:-55}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target gbsmooth bench_smooth_model >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/smooth/bench_smooth_model" kuhn "$n" "$work/kuhn.uns"
"$build/bench/smooth/bench_smooth_model" hexcore "$n" "$work/hexcore.uns"
# The hexa-core model gets its pyramids once; the vector then runs on the result.
"$build/src/smoothing/gbsmooth" -in "$work/hexcore.uns" -out "$work/hexcore_pyr.uns" \
  -c "create_pyramids -no_smooth" >/dev/null

# run <label> <input> <unused> <iterations or 0 for pyramids> <command>; elements: the volume elements read
run() {
  label=$1; in=$2; elements=$3; iters=$4; cmd=$5
  for r in 1 2 3; do
    /usr/bin/time -v "$build/src/smoothing/gbsmooth" -in "$in" -out "$work/out.uns" -c "$cmd" \
      >"$work/log" 2>"$work/time" || { echo "$label: run failed"; cat "$work/log"; return; }
    secs=$(awk '/: [0-9.]+ seconds/ {s = $(NF-1)} END {print s}' "$work/log")
    elements=$(awk '/input quality/ {on = 1} /result quality/ {on = 0}
      on && ($1 == "TETRA_4" || $1 == "PYRA_5" || $1 == "PENTA_6" || $1 == "HEXA_8") {e += $2} END {print e}' "$work/log")
    rss=$(awk -F: '/Maximum resident/ {gsub(/ /, "", $2); print $2}' "$work/time")
    # CPU seconds of the whole run (reading and writing included): the rate a quiet core gives.
    cpu=$(awk -F: '/User time|System time/ {c += $2} END {print c}' "$work/time")
    if [ "$iters" = 0 ]; then
      pyr=$(awk '/result quality/ {on = 1} on && $1 == "PYRA_5" {print $2}' "$work/log")
      awk -v s="$secs" -v p="${pyr:-0}" -v r="$rss" -v e="$elements" -v l="$label" \
        -v c="$cpu" 'BEGIN {printf "%s: %.3f s, %.0f pyramids/s, cpu %.2f s, %.0f B/element\n", l, s, p / s, c, r * 1024 / e}'
    else
      awk -v s="$secs" -v i="$iters" -v r="$rss" -v e="$elements" -v l="$label" \
        -v c="$cpu" 'BEGIN {printf "%s: %.3f s, %.0f elements/s per iteration, cpu %.2f s, %.0f B/element\n", l, s, e * i / s, c, r * 1024 / e}'
    fi
  done
}
kt=$((6 * n * n * n))
# The output is the same at every worker count (compare the written files past their header).
for w in ${NPROCS:-1 2 4}; do
  run "relocation nproc $w" "$work/kuhn.uns" $kt 3 "smooth 0.3 3 all_elements no_swap no_collapse nproc $w"
done
for w in ${NPROCS:-1 2 4}; do
  run "full passes nproc $w" "$work/kuhn.uns" $kt 3 "smooth 0.3 3 all_elements nproc $w"
done
ht=$((n * n * n * 4))
run "hexa-core vector" "$work/hexcore_pyr.uns" $ht 5 \
  "smooth_elements 0.20 5 smooth TETRA_4 freeze QUAD_4 freeze TRI_3 float HEXA_8 freeze PENTA_6 smooth PYRA_5 prism_warp_weight 0.5"
run "create_pyramids -no_smooth" "$work/hexcore.uns" $ht 0 "create_pyramids -no_smooth"
