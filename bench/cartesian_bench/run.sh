#!/bin/sh
# The default meshing run end to end at several sizes: models from the refinement benchmark's
# generator (written as domain files of triangles), meshed by gridbrick -uns with -ref levels.
# Prints per case the triangles, output cells, wall seconds, output cells per second and peak
# resident memory per output cell, each the median of 3 runs (from /usr/bin/time -v).
# NCPUS=n runs gridbrick with -ncpus n (default: one core). Then the dense case (a bumpy body
# with fins of 500,000 small irregular triangles, several times smaller than the finest cells)
# at 1, 4 and 8 threads, with the peak bytes per model triangle of a run stopped at level 0.
#
# MODE=hexcore runs gridbrick -hexcore with the real cavfill on spheres of the same generator and
# prints the elements by type, wall seconds, elements per second of the whole run, gridbrick's peak
# bytes per element, and cavfill's and TetGen's peak bytes per tetrahedron (medians of 3 runs).
#
# MODE=marching_cubes meshes the spheres with -marching_cubes -uniform (the dual mesh of
# the cells), MODE=blocking dualises a generated block of about a million hexahedra beside a
# sphere (-bodyfit -uns); both print output elements, wall seconds, elements per second and peak
# bytes per element (medians of 3 runs). MODE=bodyfit_dual meshes the sample body in a box with
# -bodyfit -conformal at two cell sizes and prints the same columns; MODE=bodyfit does the same on
# the morphing road (-bodyfit on the graded grid), then sets the body-fitted runs of the dense body
# (-bodyfit, and -bodyfit -conformal as bodyfit_dual) against the default run of the same surface
# and grid at 1 and 4 threads (CPU seconds, cells per CPU second, peak bytes per cell; DENSE_REFS="4 5"
# and DENSE_THREADS="1 4" by default).
#
# MODE=shrinkwrap wraps the spheres with -shrinkwrap and prints the refined cells, the envelope
# faces, wall seconds, refined cells per second of the whole run, envelope faces times iterations
# per second of the smoothing alone (the run against the same run with -nsmooth 0), peak bytes
# per refined cell, and the same above the peak of the model alone (a -ref 1 -nsmooth 0 run), the
# part that grows with the cells (medians of 3 runs).
#
# MODE=pure_cart builds the uniform grid of one byte per cell on the spheres (-pure_cart, levels,
# fill and the -cart file) and prints cells, cut cells, wall seconds, cells per second and peak
# bytes per cell (medians of 3 runs). MODE=volfrac adds -volfrac 0.5 and prints the cut cells per
# second of the fractions (the run against the same run without them).
#
# MODE=wrapfit meshes a sphere model with -uniform -bodyfit (the dual of the pure Cartesian grid)
# at -ncpus ${NCPUS:-1} and prints elements, wall seconds, elements per second and peak bytes per
# element (medians of 3 runs); then the minimiser pass alone at 1, 2, 4 and 8 threads with its
# speed-up (bench_wrapfit_minimiser).
#
# THREADS="1 4 8" runs the chosen mode once per thread count (as NCPUS=n would, every mode
# passing -ncpus n to gridbrick), one table per count; in the default and bodyfit modes the dense
# case then runs once, at those counts (DENSE_THREADS; bodyfit alone: 1 and 4). RUNS=n takes the
# medians of n runs in place of 3 (n = 1 for a quick look on a busy machine). The tables of the
# hexcore, shrinkwrap and dual-mesh modes also give the run's CPU seconds (user + system, the
# cavfill run of -hexcore included), and
# those of the dual-mesh modes output elements per CPU second: on a shared machine the wall time
# of several threads says little.
set -eu
if [ -n "${THREADS:-}" ]; then
  for threads in $THREADS; do
    NCPUS=$threads THREADS= SKIP_DENSE=1 sh "$0"
    echo
  done
  case "${MODE:-default}" in
    default | bodyfit) DENSE_THREADS=$THREADS ONLY_DENSE=1 THREADS= sh "$0" ;;
  esac
  exit 0
fi
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$root/build-bench}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGB_TESTS=OFF >/dev/null
cmake --build "$build" --target bench_refine bench_dense_model bench_element_counts gridbrick cavfill \
  bench_hex_block_file bench_wrapfit_minimiser >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
median() { sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

if [ "${MODE:-default}" = hexcore ]; then
  # cavfill's own report (elements, its and TetGen's peak memory) goes to a log the bench reads.
  cat >"$work/cavfill" <<EOS
#!/bin/sh
"$build/src/filler/cavfill" "\$@" >>"$work/cavfill.log" 2>&1
EOS
  chmod 755 "$work/cavfill"
  export CAVFILL_BIN="$work/cavfill"
  echo "gridbrick -hexcore -ncpus ${NCPUS:-1}"
  printf "%-26s %8s %8s %9s %8s %10s %8s %10s %9s %9s %8s\n" case HEXA_8 PYRA_5 TETRA_4 seconds elements/s \
    B/elem cavfill_B/t tetgen_B/t cpu
  for bench_case in "20000 1 5" "20000 1 6" "20000 1 7"; do
    set -- $bench_case
    model="$work/model_$1_$2.uns"
    "$build/bench/refine/bench_refine" -tris "$1" -spheres "$2" -ref 1 -write "$model" >/dev/null
    : >"$work/runs"
    for run in $(seq "${RUNS:-3}"); do
      rm -f "$work/out.uns" "$work/cavfill.log"
      /usr/bin/time -v "$build/src/app/gridbrick" -hexcore -uns "$model" -out "$work/out.uns" -ref "$3" \
        ${NCPUS:+-ncpus "$NCPUS"} >"$work/log" 2>"$work/time"
      "$build/bench/cartesian_bench/bench_element_counts" "$work/out.uns" >"$work/counts"
      count() { awk -v t="$1" '$1 == t {print $2; f=1} END {if (!f) print 0}' "$work/counts"; }
      wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time" |
        awk -F: '{s=0; for (i=1;i<=NF;i++) s=s*60+$i; print s}')
      rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time")
      filled=$(sed -n 's/^cavfill: [0-9]* pyramids, \([0-9]*\) tetrahedra.*/\1/p' "$work/cavfill.log")
      mem=$(sed -n 's/^cavfill: peak memory \([0-9]*\) kB, tetgen \([0-9]*\) kB/\1 \2/p' "$work/cavfill.log")
      cpu=$(awk -F': ' '/User time|System time/ {s += $2} END {print s}' "$work/time")
      echo "$(count HEXA_8) $(count PYRA_5) $(count TETRA_4) $(count total) $wall $rss $filled $mem $cpu" >>"$work/runs"
    done
    col() { awk -v c="$1" '{print $c}' "$work/runs" | median; }
    awk -v c="sphere $1 tris, ref $3" -v h="$(col 1)" -v p="$(col 2)" -v t="$(col 3)" -v n="$(col 4)" \
      -v w="$(col 5)" -v r="$(col 6)" -v f="$(col 7)" -v cm="$(col 8)" -v tm="$(col 9)" -v u="$(col 10)" \
      'BEGIN {printf "%-26s %8d %8d %9d %8.2f %10.0f %8.0f %10.0f %9.0f %8.2f\n", c, h, p, t, w, (w > 0 ? n / w : 0),
              r * 1024 / n, (f > 0 ? cm * 1024 / f : 0), (f > 0 ? tm * 1024 / f : 0), u}'
  done
  exit 0
fi
# One dual-mesh run per line of "$work/runs": output elements, wall seconds, peak kB.
measure_elements() {
  : >"$work/runs"
  for run in $(seq "${RUNS:-3}"); do
    rm -f "$work/out.uns"
    # A run that refuses its mesh (exit 1, no file) counts 0 elements instead of ending the bench.
    /usr/bin/time -v "$build/src/app/gridbrick" "$@" -out "$work/out.uns" >"$work/log" 2>"$work/time" || true
    elements=0
    if [ -f "$work/out.uns" ]; then
      elements=$("$build/bench/cartesian_bench/bench_element_counts" "$work/out.uns" |
        awk '$1 == "TETRA_4" || $1 == "PYRA_5" || $1 == "PENTA_6" || $1 == "HEXA_8" {n += $2} END {print n + 0}')
    fi
    wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time" |
      awk -F: '{s=0; for (i=1;i<=NF;i++) s=s*60+$i; print s}')
    rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time")
    cpu=$(awk -F': ' '/User time|System time/ {s += $2} END {print s}' "$work/time")
    echo "$elements $wall $rss $cpu" >>"$work/runs"
  done
}
report_elements() {
  elements=$(awk '{print $1}' "$work/runs" | median)
  wall=$(awk '{print $2}' "$work/runs" | median)
  rss=$(awk '{print $3}' "$work/runs" | median)
  cpu=$(awk '{print $4}' "$work/runs" | median)
  awk -v c="$1" -v n="$elements" -v w="$wall" -v r="$rss" -v u="$cpu" \
    'BEGIN {printf "%-34s %10d %8.2f %12.0f %10.0f %8.2f %12.0f\n", c, n, w, (w > 0 ? n / w : 0), (n > 0 ? r * 1024 / n : 0), u,
            (u > 0 ? n / u : 0)}'
}
case "${MODE:-default}" in
  pure_cart)
    echo "gridbrick -pure_cart -ncpus ${NCPUS:-1}"
    printf "%-34s %11s %9s %8s %12s %10s\n" case cells cut seconds cells/s bytes/cell
    for bench_case in "20000 1 7" "20000 1 8" "200000 4 8"; do
      set -- $bench_case
      model="$work/model_$1_$2.uns"
      "$build/bench/refine/bench_refine" -tris "$1" -spheres "$2" -ref 1 -write "$model" >/dev/null
      : >"$work/runs"
      for run in $(seq "${RUNS:-3}"); do
        rm -f "$work/out.bin"
        /usr/bin/time -v "$build/src/app/gridbrick" -pure_cart -uns "$model" -ref "$3" -cart "$work/out.bin" \
          ${NCPUS:+-ncpus "$NCPUS"} >"$work/log" 2>"$work/time"
        cells=$(sed -n 's/^Total Num. of cells = //p' "$work/log" | tail -n 1)
        cut=$(sed -n 's/^Num. intersected cells = //p' "$work/log" | tail -n 1)
        wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time" |
          awk -F: '{s=0; for (i=1;i<=NF;i++) s=s*60+$i; print s}')
        rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time")
        echo "$cells $cut $wall $rss" >>"$work/runs"
      done
      col() { awk -v c="$1" '{print $c}' "$work/runs" | median; }
      awk -v c="$1 tris, $2 bodies, ref $3" -v n="$(col 1)" -v x="$(col 2)" -v w="$(col 3)" -v r="$(col 4)" \
        'BEGIN {printf "%-34s %11d %9d %8.2f %12.0f %10.2f\n", c, n, x, w, (w > 0 ? n / w : 0), r * 1024 / n}'
    done
    exit 0
    ;;
  volfrac)
    echo "gridbrick -pure_cart -volfrac 0.5 -ncpus ${NCPUS:-1}"
    printf "%-34s %9s %8s %8s %12s %10s\n" case cut seconds frac_s cut_cells/s bytes/cell
    for bench_case in "20000 1 6" "20000 1 7"; do
      set -- $bench_case
      model="$work/model_$1_$2.uns"
      "$build/bench/refine/bench_refine" -tris "$1" -spheres "$2" -ref 1 -write "$model" >/dev/null
      : >"$work/runs"
      for run in $(seq "${RUNS:-3}"); do
        for frac in yes no; do
          rm -f "$work/out.bin"
          if [ "$frac" = yes ]; then extra="-volfrac 0.5"; else extra=""; fi
          /usr/bin/time -v "$build/src/app/gridbrick" -pure_cart -uns "$model" -ref "$3" -cart "$work/out.bin" \
            $extra ${NCPUS:+-ncpus "$NCPUS"} >"$work/log" 2>"$work/time"
          wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time" |
            awk -F: '{s=0; for (i=1;i<=NF;i++) s=s*60+$i; print s}')
          if [ "$frac" = yes ]; then
            cells=$(sed -n 's/^Total Num. of cells = //p' "$work/log" | tail -n 1)
            cut=$(sed -n 's/^Num. intersected cells = //p' "$work/log" | tail -n 1)
            rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time")
            full=$wall
          fi
        done
        echo "$cut $full $wall $rss $cells" >>"$work/runs"
      done
      col() { awk -v c="$1" '{print $c}' "$work/runs" | median; }
      awk -v c="$1 tris, $2 bodies, ref $3" -v x="$(col 1)" -v w="$(col 2)" -v w0="$(col 3)" -v r="$(col 4)" \
        -v n="$(col 5)" 'BEGIN {s = w - w0; printf "%-34s %9d %8.2f %8.2f %12.0f %10.2f\n", c, x, w, s,
        (s > 0 ? x / s : 0), r * 1024 / n}'
    done
    exit 0
    ;;
  wrapfit)
    echo "gridbrick -uniform -bodyfit -ncpus ${NCPUS:-1}"
    printf "%-34s %10s %8s %12s %10s %8s %12s\n" case elements seconds elements/s bytes/elem cpu elements/cpu_s
    "$build/bench/dual/bench_hex_block_file" -n 1 -origin 0 0 0 -write "$work/unused.uns" \
      -sphere 0 0 0 1 "$work/sphere.geodef" >/dev/null
    for ref in 5 6 7; do
      measure_elements -uniform -bodyfit -geodef "$work/sphere.geodef" -ref "$ref" ${NCPUS:+-ncpus "$NCPUS"}
      report_elements "sphere, ref $ref"
    done
    echo "minimiser pass alone (sphere of 40,000 triangles, ref 7)"
    "$build/bench/cartesian_bench/bench_wrapfit_minimiser" -ref 7 -lat 100 | sed -n '/^threads/,$p'
    exit 0
    ;;
  marching_cubes)
    echo "gridbrick -marching_cubes -uniform -ncpus ${NCPUS:-1}"
    printf "%-34s %10s %8s %12s %10s %8s %12s\n" case elements seconds elements/s bytes/elem cpu elements/cpu_s
    for bench_case in "20000 1 6" "20000 1 7" "200000 4 7"; do
      set -- $bench_case
      model="$work/model_$1_$2.uns"
      "$build/bench/refine/bench_refine" -tris "$1" -spheres "$2" -ref 1 -write "$model" >/dev/null
      measure_elements -marching_cubes -uniform -uns "$model" -ref "$3" ${NCPUS:+-ncpus "$NCPUS"}
      report_elements "$1 tris, $2 bodies, ref $3"
    done
    exit 0
    ;;
  bodyfit_dual)
    # The sample's cube and sphere in a box at falling cell sizes, on the dual road (-conformal).
    echo "gridbrick -bodyfit -conformal -ncpus ${NCPUS:-1}"
    printf "%-34s %10s %8s %12s %10s %8s %12s\n" case elements seconds elements/s bytes/elem cpu elements/cpu_s
    for size in 0.05 0.025; do
      measure_elements -bodyfit -conformal -geodef "$root/samples/body_in_box.geodef" -minsize "$size" \
        ${NCPUS:+-ncpus "$NCPUS"}
      report_elements "body in box, minsize $size"
    done
    exit 0
    ;;
  bodyfit)
    # The same sizes on the morphing road: the graded grid's staircase pulled onto the geometry.
    if [ -z "${ONLY_DENSE:-}" ]; then
    echo "gridbrick -bodyfit -ncpus ${NCPUS:-1}"
    printf "%-34s %10s %8s %12s %10s %8s %12s\n" case elements seconds elements/s bytes/elem cpu elements/cpu_s
    for size in 0.05 0.025; do
      measure_elements -bodyfit -geodef "$root/samples/body_in_box.geodef" -minsize "$size" ${NCPUS:+-ncpus "$NCPUS"}
      report_elements "body in box, minsize $size"
    done
    fi
    [ -n "${SKIP_DENSE:-}" ] && exit 0
    # The dense body (DENSE_TRIS triangles, default 100,000) in a box half as wide again on every
    # side at -ref 4 and 5: the default run of its surface and the body-fitted runs of it as a model
    # (the morphing road, and the dual road of -conformal), at 1 and 4 threads, with CPU seconds (user + system; the wall time of a loaded machine says
    # little) and output cells per CPU second. A run that refuses its mesh shows 0 cells and exit 1.
    dense="$work/dense.uns"
    "$build/bench/cartesian_bench/bench_dense_model" -tris "${DENSE_TRIS:-100000}" -write "$dense" \
      -geodef "$work/dense.geodef" >/dev/null
    box="-bbox -3.7 -3.7 -2.2 3.7 3.7 2.2"
    for ref in ${DENSE_REFS:-4 5}; do
    echo
    echo "dense body, ${DENSE_TRIS:-100000} triangles, ref $ref (medians of 3 runs)"
    printf "%-10s %8s %10s %8s %8s %12s %10s %s\n" run threads cells wall cpu cells/cpu_s bytes/cell exit
    for threads in ${DENSE_THREADS:-1 4}; do
      for road in default bodyfit bodyfit_dual; do
        : >"$work/runs"
        for run in $(seq "${RUNS:-3}"); do
          rm -f "$work/out.uns"
          case $road in
            default) input="-uns $dense" ;;
            bodyfit) input="-bodyfit -geodef $work/dense.geodef" ;;
            *) input="-bodyfit -conformal -geodef $work/dense.geodef" ;;
          esac
          status=0
          /usr/bin/time -v "$build/src/app/gridbrick" $input $box -ref "$ref" -ncpus "$threads" \
            -out "$work/out.uns" >"$work/log" 2>"$work/time" || status=$?
          cells=0
          if [ -f "$work/out.uns" ]; then
            cells=$("$build/bench/cartesian_bench/bench_element_counts" "$work/out.uns" |
              awk '$1 == "TETRA_4" || $1 == "PYRA_5" || $1 == "PENTA_6" || $1 == "HEXA_8" {n += $2} END {print n + 0}')
          fi
          wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time" |
            awk -F: '{s=0; for (i=1;i<=NF;i++) s=s*60+$i; print s}')
          cpu=$(awk -F': ' '/User time|System time/ {s += $2} END {print s}' "$work/time")
          rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time")
          echo "$cells $wall $cpu $rss $status" >>"$work/runs"
        done
        col() { awk -v c="$1" '{print $c}' "$work/runs" | median; }
        awk -v r="$road" -v t="$threads" -v n="$(col 1)" -v w="$(col 2)" -v c="$(col 3)" -v m="$(col 4)" \
          -v x="$(col 5)" 'BEGIN {printf "%-10s %8d %10d %8.2f %8.2f %12.0f %10.0f %d\n", r, t, n, w, c,
          (c > 0 ? n / c : 0), (n > 0 ? m * 1024 / n : 0), x}'
      done
    done
    done
    exit 0
    ;;
  shrinkwrap)
    echo "gridbrick -shrinkwrap -ncpus ${NCPUS:-1}"
    printf "%-34s %10s %9s %8s %12s %14s %10s %12s %8s\n" case cells faces seconds cells/s face_iter/s bytes/cell \
      net_bytes/cell cpu
    for bench_case in "20000 1 6" "20000 1 7" "200000 4 8" "200000 4 10"; do
      set -- $bench_case
      model="$work/model_$1_$2.uns"
      "$build/bench/refine/bench_refine" -tris "$1" -spheres "$2" -ref 1 -write "$model" >/dev/null
      /usr/bin/time -v "$build/src/app/gridbrick" -shrinkwrap -uns "$model" -ref 1 -nsmooth 0 >/dev/null 2>"$work/time"
      base=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time")
      : >"$work/runs"
      for run in $(seq "${RUNS:-3}"); do
        for n in 5 0; do
          rm -f "$work/out.uns"
          /usr/bin/time -v "$build/src/app/gridbrick" -shrinkwrap -uns "$model" -out "$work/out.uns" -ref "$3" \
            -nsmooth "$n" ${NCPUS:+-ncpus "$NCPUS"} >"$work/log" 2>"$work/time"
          wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time" |
            awk -F: '{s=0; for (i=1;i<=NF;i++) s=s*60+$i; print s}')
          if [ "$n" = 5 ]; then
            cells=$(sed -n 's/^Num. cells = //p' "$work/log" | tail -n 1)
            faces=$("$build/bench/cartesian_bench/bench_element_counts" "$work/out.uns" | awk '$1 == "total" {print $2}')
            rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time")
            cpu=$(awk -F': ' '/User time|System time/ {s += $2} END {print s}' "$work/time")
            full=$wall
          fi
        done
        echo "$cells $faces $full $wall $rss $cpu" >>"$work/runs"
      done
      col() { awk -v c="$1" '{print $c}' "$work/runs" | median; }
      awk -v c="$1 tris, $2 bodies, ref $3" -v n="$(col 1)" -v f="$(col 2)" -v w="$(col 3)" -v w0="$(col 4)" \
        -v r="$(col 5)" -v r0="$base" -v u="$(col 6)" 'BEGIN {s = w - w0;
        printf "%-34s %10d %9d %8.2f %12.0f %14.0f %10.0f %12.0f %8.2f\n",
        c, n, f, w, (w > 0 ? n / w : 0), (s > 0 ? 5 * f / s : 0), r * 1024 / n, (r - r0) * 1024 / n, u}'
    done
    exit 0
    ;;
  blocking)
    echo "gridbrick -bodyfit -uns (dual blocking) -ncpus ${NCPUS:-1}"
    printf "%-34s %10s %8s %12s %10s %8s %12s\n" case elements seconds elements/s bytes/elem cpu elements/cpu_s
    for n in 50 100; do
      "$build/bench/dual/bench_hex_block_file" -n "$n" -origin 0 0 0 -write "$work/block.uns" \
        -sphere "$((n / 2))" "$((n / 2))" "$((n - n / 8))" "$((n / 8))" "$work/sphere.geodef" >/dev/null
      measure_elements -bodyfit -uns "$work/block.uns" -geodef "$work/sphere.geodef" ${NCPUS:+-ncpus "$NCPUS"}
      report_elements "block $n^3 hexahedra"
    done
    exit 0
    ;;
esac
if [ -z "${ONLY_DENSE:-}" ]; then
echo "gridbrick -ncpus ${NCPUS:-1}"
printf "%-34s %9s %10s %8s %12s %10s\n" case triangles cells seconds cells/s bytes/cell
for bench_case in "20000 1 6" "20000 1 7" "200000 4 8"; do
  set -- $bench_case
  model="$work/model_$1_$2.uns"
  "$build/bench/refine/bench_refine" -tris "$1" -spheres "$2" -ref 1 -write "$model" >/dev/null
  : >"$work/runs"
  for run in $(seq "${RUNS:-3}"); do
    rm -f "$work/out.uns"
    /usr/bin/time -v "$build/src/app/gridbrick" -uns "$model" -out "$work/out.uns" -ref "$3" \
      ${NCPUS:+-ncpus "$NCPUS"} >"$work/log" 2>"$work/time"
    tris=$(sed -n 's/^Total Num. tris = //p' "$work/log" | tail -n 1)
    cells=$(sed -n 's/^Num. cells = //p' "$work/log" | tail -n 1)
    wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time" |
      awk -F: '{s=0; for (i=1;i<=NF;i++) s=s*60+$i; print s}')
    rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time")
    echo "$tris $cells $wall $rss" >>"$work/runs"
  done
  tris=$(awk '{print $1}' "$work/runs" | median)
  cells=$(awk '{print $2}' "$work/runs" | median)
  wall=$(awk '{print $3}' "$work/runs" | median)
  rss=$(awk '{print $4}' "$work/runs" | median)
  awk -v c="$1 tris, $2 bodies, ref $3" -v t="$tris" -v n="$cells" -v w="$wall" -v r="$rss" \
    'BEGIN {printf "%-34s %9d %10d %8.2f %12.0f %10.0f\n", c, t, n, w, (w > 0 ? n / w : 0), r * 1024 / n}'
done
fi
[ -n "${SKIP_DENSE:-}" ] && exit 0

# One gridbrick run per line of "$work/runs": cells, wall seconds, peak kB.
measure() {
  : >"$work/runs"
  for run in $(seq "${RUNS:-3}"); do
    rm -f "$work/out.uns"
    /usr/bin/time -v "$build/src/app/gridbrick" "$@" -out "$work/out.uns" >"$work/log" 2>"$work/time"
    cells=$(sed -n 's/^Num. cells = //p' "$work/log" | tail -n 1)
    wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time" |
      awk -F: '{s=0; for (i=1;i<=NF;i++) s=s*60+$i; print s}')
    rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time")
    echo "$cells $wall $rss" >>"$work/runs"
  done
}
dense="$work/dense.uns"
"$build/bench/cartesian_bench/bench_dense_model" -tris 500000 -write "$dense" >/dev/null
measure -uns "$dense" -ref 0
tris=$(sed -n 's/^Total Num. tris = //p' "$work/log" | tail -n 1)
model_rss=$(awk '{print $3}' "$work/runs" | median)
echo
echo "dense case: $tris triangles, ref 7; $(awk -v r="$model_rss" -v t="$tris" 'BEGIN {printf "%.0f", r * 1024 / t}') bytes per model triangle (run stopped at level 0)"
printf "%-10s %10s %8s %12s %10s\n" threads cells seconds cells/s bytes/cell
for threads in ${DENSE_THREADS:-1 4 8}; do
  measure -uns "$dense" -ref 7 -ncpus "$threads"
  cells=$(awk '{print $1}' "$work/runs" | median)
  wall=$(awk '{print $2}' "$work/runs" | median)
  rss=$(awk '{print $3}' "$work/runs" | median)
  awk -v c="$threads" -v n="$cells" -v w="$wall" -v r="$rss" \
    'BEGIN {printf "%-10s %10d %8.2f %12.0f %10.0f\n", c, n, w, (w > 0 ? n / w : 0), r * 1024 / n}'
done
